// The archive worker: one thread "QPAA-Archive-Worker_0" that takes the files the MTP receiver put into
// the archive queue, deciphers each with the transfer key, checks that it is a conversation record and
// stores it through conversation storage. The files queued at once are stored as a group with one sync; a
// stored file is deleted only after its segment and index entry are on disk; a conversation stored already
// (its sid among the newest stored) is not stored again: its stored copy is handed to the month indexes
// again (a crash may have come between its store and its hand-off) and its file is deleted; a file that can
// never be stored goes to the queue's "problem" subfolder; any other file stays and is tried again after a
// growing pause (1 s doubling up to 5 min), without a restart.
//
// The agent's MTPWorkerStart and MTPWorkerStop (server/aa/aa_receiving.h) create and destroy it; the
// receiver's callback adds files through ArchiveQueueAddFile on the worker's queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "server/aa/archive/conversation_storage.h"
#include "server/aa/store/archive_module.h"
#include "server/agent/archive_queue/archive_queue.h"
#include "server/base/types.h"

inline constexpr const char* ARC_WORKER_THREAD_NAME = "QPAA-Archive-Worker_0";
inline constexpr const char* ARC_PROBLEM_FOLDER = "problem";
inline constexpr RESULT ARC_ERR_NOT_A_RECORD = 0x8213;  // size not whole blocks, or no "<?xml" after deciphering

// The statistics counters the worker moves (the agent's counter numbers).
inline constexpr uint32_t ARC_COUNTER_STORED = 7;
inline constexpr uint32_t ARC_COUNTER_FAILED = 9;

struct ArchiveWorkerSettings {
    std::string queueFolder;
    ArchiveModule* module = nullptr;
    MM_VOID log = nullptr;       // event log and language module; lines need both
    MM_VOID language = nullptr;
    void (*count)(uint32_t counter) = nullptr;  // the agent's counters, may be null
    uint32_t firstRetryMs = 1000;
    uint32_t longestRetryMs = 300000;
    // A group stored with one sync: the files queued when the worker takes one, up to these bounds.
    uint32_t groupFiles = 64;
    uint64_t groupBytes = 4 * 1024 * 1024;
    // Sids of the newest stored conversations the worker remembers (read back from the store at start), so
    // that a copy sent again after a crash is not stored twice.
    size_t recentSids = 4096;
};

// The conversations stored last, each with where it is stored, the oldest forgotten first. The worker
// thread's own.
class RecentConversations {
public:
    explicit RecentConversations(size_t capacity = 4096) : capacity_(capacity) {}
    // Where the conversation `sid` is stored; null when it is not remembered.
    const ArcStoredConversation* Find(const std::string& sid) const
    {
        const auto it = places_.find(sid);
        return it == places_.end() ? nullptr : &it->second;
    }
    // Remembers a stored conversation; one remembered already takes its newer place.
    void Add(const ArcStoredConversation& stored)
    {
        if (stored.sid.empty() || capacity_ == 0) return;
        const auto [it, added] = places_.insert_or_assign(stored.sid, stored);
        if (!added) return;
        order_.push_back(stored.sid);
        if (order_.size() > capacity_) {
            places_.erase(order_.front());
            order_.pop_front();
        }
    }

private:
    size_t capacity_;
    std::unordered_map<std::string, ArcStoredConversation> places_;
    std::deque<std::string> order_;
};

struct ArchiveWorker {
    ArchiveWorkerSettings settings;
    std::string problemFolder;
    ZdpQueue* queue = nullptr;
    MM_VOID thread = nullptr;
    std::atomic<uint64_t> stored{0}, failed{0}, setAside{0};
    std::atomic<uint64_t> duplicates{0};  // queue files removed because their conversation was stored
    RecentConversations recent;
};

// Makes the queue folder and its problem folder (0700), the archive queue over it (asked to rescan, so
// files of an earlier run come first) and the worker thread. Logs 871; a failure logs 869/870/874 and is
// returned (the agent then stops). *worker is null on failure.
RESULT ArcWorkerCreate(ArchiveWorker** worker, const ArchiveWorkerSettings& settings);
// Stops the thread, waits for it (logging 882 while it runs), destroys the queue and frees the worker.
void ArcWorkerDestroy(ArchiveWorker** worker);
