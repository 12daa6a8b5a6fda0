// Translation of archive result codes into the codes of the archive search protocol.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// The protocol code of an archive result code: 0 for 0, 0xD206 ("unknown error") for any code without one.
uint16_t ArcMapModuleError(RESULT code);
