// Start and stop of the memory handle manager behind the engine's handles: in the library its memory-test
// mode (from the options of the environment), in the native build of the engine's rules nothing more than
// the base library does by itself.
#pragma once

#include "server/base/types.h"

namespace qpenv {

RESULT StartEngineMemory();
void StopEngineMemory();

}  // namespace qpenv
