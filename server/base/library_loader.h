// Shared libraries loaded by path at run time (the directory back-ends load their SDKs through these):
// the dynamic loader on Linux, LoadLibrary on Windows.
#pragma once

#include "server/base/types.h"

// Handle of a loaded library (pointer width); a variable that holds none is null.
using VHB_LIBRARY = void*;

// Loads the library at `path`, resolving every symbol at once and making them global. The caller unloads
// it with VhbLibFree. Returns 0, or 0x8A01 when it cannot be loaded (then *library is null); KTRMM_ERR_MEMORY for a
// null `library`. Any thread.
RESULT VhbLibLoad(const char* path, VHB_LIBRARY* library);
// Unloads a library loaded by VhbLibLoad. Returns 0, or 0x8A01 when the system reports a failure (also for
// a null handle). Any thread.
RESULT VhbLibFree(VHB_LIBRARY library);
// Looks up `symbol` in the library into *address (valid while the library stays loaded). Returns 0, or
// 0x8A01 when it is missing (then *address is null); KTRMM_ERR_MEMORY for a null `address`. Any thread.
RESULT VhbLibGetProc(VHB_LIBRARY library, const char* symbol, void** address);
