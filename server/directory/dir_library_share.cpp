// Handing a pool's loaded back-end library to the program around it, and unloading such a library later:
// a program that opens several pools over the same back-end keeps one copy of its library loaded.
#include "server/directory/dir_backend.h"
#include "server/directory/dir_pool_internal.h"
#include "server/directory/directory.h"

RESULT DirTakeLibrary(DirHandle* dir, void** library)
{
    if (!dir || !library) return DIR_ERR_MISSING_ARGUMENT;
    *library = nullptr;
    DirPool* pool = dir->pool.get();
    if (!pool || !pool->library || pool->libraryShared) return 0;
    *library = pool->library;
    // The pool keeps using the library until it is destroyed, but no longer unloads it.
    pool->libraryShared = true;
    return 0;
}

RESULT DirUnloadLibrary(uint16_t type, void** library)
{
    if (!library) return DIR_ERR_MISSING_ARGUMENT;
    if (!*library) return 0;
    const DirBackEnd* backEnd = DirBackEndFor(type);
    if (!backEnd || !backEnd->unload) return DIR_ERR_NOT_AVAILABLE;
    return backEnd->unload(library);
}
