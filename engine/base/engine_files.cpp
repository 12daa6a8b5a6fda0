// Mapping of the engine's open flags onto the base library's file layer.
#include "engine/base/engine_files.h"

#include "server/base/result_codes.h"

namespace qpenv {

// Create mode is read-write throughout, so QPIO_READ_ONLY counts only for an existing file. With
// `existing` false, 0x48 gives read-write, create, truncate and make-folders.
uint16_t BaseOpenFlags(uint16_t flags, bool existing)
{
    uint16_t base = 0;
    if (existing) {
        base |= (flags & QPIO_READ_ONLY) ? KTRIO_OPEN_READ : KTRIO_OPEN_READ_WRITE;
    } else {
        base |= KTRIO_OPEN_READ_WRITE | KTRIO_OPEN_CREATE;
        if (flags & QPIO_NEW_ONLY) base |= KTRIO_OPEN_EXCLUSIVE;
    }
    if (flags & QPIO_TRUNCATE) base |= KTRIO_OPEN_TRUNCATE;
    if (flags & QPIO_MAKE_FOLDERS) base |= KTRIO_OPEN_MAKE_FOLDERS;
    // The stricter denial wins when both sharing bits are set: 0x300 denies all.
    if (flags & QPIO_NO_SHARING)
        base |= KTRIO_SHARE_DENY_ALL;
    else if (flags & QPIO_SHARE_READ)
        base |= KTRIO_SHARE_DENY_WRITE;
    return base;
}

RESULT EngineOpen(const char* path, uint16_t flags, KTRIO_HANDLE* file, int openExisting)
{
    // QPIO_CREATE outweighs openExisting, and the mode settled here drives both the flags and the
    // last argument of _KtrioOpen.
    const bool existing = openExisting && !(flags & QPIO_CREATE);
    if (!existing && (flags & QPIO_READ_ONLY)) return KTRIO_ERR_ACCESS;
    return _KtrioOpen(path, BaseOpenFlags(flags, existing), file, existing ? 1 : 0);
}

}  // namespace qpenv
