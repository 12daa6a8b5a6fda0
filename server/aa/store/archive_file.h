// One open archive file: its data file, its index file and the lock that serialises every operation on the
// pair. The store folder's cache owns these objects and counts their users.
#pragma once

#include <cstdint>
#include <string>

#include "server/aa/store/archive_format.h"
#include "server/base/files.h"
#include "server/base/semaphore.h"

struct ArchiveFile {
    std::string path;  // the ".maf" path
    KTRIO_HANDLE data;
    KTRIO_HANDLE index;
    VHB_MSEM lock = nullptr;
    uint32_t refCount = 0;
};

// The index file's path: the data file's path with its last character replaced by 'i'.
std::string ArcIndexPath(const std::string& dataPath);
