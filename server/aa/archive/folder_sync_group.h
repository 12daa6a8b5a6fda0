// Group commit of a folder's names: threads that each made a name in the folder (a file moved to its queue
// name) ask for the folder to be synced, and one sync serves every name made before it began. So a burst
// of files received on several connections costs one folder sync, and none is confirmed before its name is
// on disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "server/base/types.h"

class FolderSyncGroup {
public:
    explicit FolderSyncGroup(std::string folder) : folder_(std::move(folder)) {}
    // Returns once a sync of the folder that began after this call succeeded (0), or with the failed
    // sync's code when the one this thread ran failed. Any thread; it may run the sync for the others.
    RESULT Sync();
    // Folder syncs run so far, and the calls of Sync so far (for tests).
    uint64_t Runs() const;
    uint64_t Asked() const;

private:
    std::string folder_;
    mutable std::mutex lock_;
    std::condition_variable done_;
    uint64_t asked_ = 0;   // tickets handed out, guarded by lock_
    uint64_t synced_ = 0;  // every ticket up to this one is on disk, guarded by lock_
    bool running_ = false;  // a thread runs a sync, guarded by lock_
    uint64_t runs_ = 0;     // guarded by lock_
};
