// Shared-library loading over dlopen (Linux) and LoadLibraryA (Windows).
#include "server/base/library_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "server/base/result_codes.h"

// Wraps the platform's dynamic loader behind one handle type and one error code. A load clears the
// output first, so a failed call leaves null there; the handle then serves symbol lookups until it
// is freed. Null or empty input is turned away before the system is called.
RESULT VhbLibLoad(const char* path, VHB_LIBRARY* library)
{
    if (library == nullptr) return KTRMM_ERR_MEMORY;
    *library = nullptr;
    if (path == nullptr || *path == '\0') return VHB_ERR_LIBRARY;
#if defined(_WIN32)
    *library = reinterpret_cast<VHB_LIBRARY>(LoadLibraryA(path));
#else
    *library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
#endif
    return *library != nullptr ? QP_OK : VHB_ERR_LIBRARY;
}

RESULT VhbLibFree(VHB_LIBRARY library)
{
    if (library == nullptr) return VHB_ERR_LIBRARY;
#if defined(_WIN32)
    return FreeLibrary(static_cast<HMODULE>(library)) ? QP_OK : VHB_ERR_LIBRARY;
#else
    // dlclose reports success with zero, FreeLibrary with a nonzero value, hence the opposite
    // tests.
    return dlclose(library) == 0 ? QP_OK : VHB_ERR_LIBRARY;
#endif
}

RESULT VhbLibGetProc(VHB_LIBRARY library, const char* symbol, void** address)
{
    if (address == nullptr) return KTRMM_ERR_MEMORY;
    *address = nullptr;
    if (library == nullptr || symbol == nullptr) return VHB_ERR_LIBRARY;
#if defined(_WIN32)
    *address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
#else
    *address = dlsym(library, symbol);
#endif
    return *address != nullptr ? QP_OK : VHB_ERR_LIBRARY;
}
