// The standard initial Blowfish tables that every key schedule starts from. Read-only: shared by all
// threads without a lock.
#pragma once

#include "server/base/blowfish.h"

// P-array beginning 0x243F6A88, first S-box beginning 0xD1310BA6.
extern const BlowFishSession kBlowFishInitialTables;
