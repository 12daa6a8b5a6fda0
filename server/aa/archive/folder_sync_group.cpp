// One folder sync for the names made while the previous one ran.
#include "server/aa/archive/folder_sync_group.h"

#include "server/base/files.h"

RESULT FolderSyncGroup::Sync()
{
    std::unique_lock guard(lock_);
    const uint64_t ticket = ++asked_;
    while (synced_ < ticket) {
        if (running_) {
            done_.wait(guard);
            continue;
        }
        // This thread syncs for every ticket handed out so far; later ones wait for the next round.
        running_ = true;
        const uint64_t covers = asked_;
        guard.unlock();
        const RESULT rc = KtrioSyncFolder(folder_.c_str());
        guard.lock();
        running_ = false;
        ++runs_;
        if (rc == 0 && covers > synced_) synced_ = covers;
        done_.notify_all();
        // The others of a failed round try again themselves; the one that ran it reports the failure.
        if (rc != 0) return rc;
    }
    return 0;
}

uint64_t FolderSyncGroup::Runs() const
{
    std::lock_guard guard(lock_);
    return runs_;
}

uint64_t FolderSyncGroup::Asked() const
{
    std::lock_guard guard(lock_);
    return asked_;
}
