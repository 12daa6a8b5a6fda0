// The archive worker thread: queue file -> deciphered record -> stored segment.
//
// A queue file's states and who moves it on:
//   being received  "x..." temporary name           the receiver (never taken by the queue)
//   queued          final name in the queue folder  the receiver's rename; the worker takes it
//   stored          deleted                         Finish, after its group's segments and index entries
//                                                   are on disk (one sync for the group)
//   duplicate       deleted                         ProcessGroup, when its sid was stored already (its
//                                                   stored copy handed to the index again first)
//   problem         moved to "problem"              Load or Finish, for files that can never be stored
//   left            stays queued                    Load, Finish or ProcessGroup; retaken after the pause
#include "server/aa/archive/archive_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "server/aa/archive/archive_messages.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_error_map.h"
#include "server/aa/store/archive_result_codes.h"
#include "server/base/blowfish.h"
#include "server/base/event_log.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/semaphore.h"
#include "server/base/text_cipher.h"
#include "server/base/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kStackSize = 49152;
constexpr uint16_t kReadPiece = 32768;

template <typename... Args>
void Say(const ArchiveWorker* w, uint16_t level, const char* category, uint16_t number, Args... args)
{
    if (w->settings.log != nullptr && w->settings.language != nullptr)
        ZdpLogWriteMessage(w->settings.log, level, category, w->settings.language, number, args...);
}

void Count(ArchiveWorker* w, uint32_t counter)
{
    (counter == ARC_COUNTER_STORED ? w->stored : w->failed)++;
    if (w->settings.count != nullptr) w->settings.count(counter);
}

// The transfer cipher's key: text-cipher key 2, the key the messaging agent enciphers with.
constexpr TextCipherKey kTransferKey = 2;

enum class Outcome { Stored, Problem, Left, Dropped };

Outcome MoveToProblem(ArchiveWorker* w, const std::string& path, const std::string& name)
{
    const std::string target = w->problemFolder + "/" + name;
    const RESULT rc = KtrioMove(path.c_str(), target.c_str());
    if (rc == 0)
        Say(w, 1, "MTP", MSG_ARC_PROBLEM_MOVED, path.c_str(), target.c_str());
    else
        Say(w, 1, "MTP", MSG_ARC_PROBLEM_MOVE_FAILED, path.c_str(), target.c_str(), unsigned(rc));
    ++w->setAside;
    Count(w, ARC_COUNTER_FAILED);
    return rc == 0 ? Outcome::Problem : Outcome::Left;
}

// A store that failed for want of room says so plainly: the file waits for space, nothing is lost.
void ReportIfDiskFull(ArchiveWorker* w, RESULT rc, const std::string& name, uint32_t size)
{
    if (rc != ARC_ERR_WRITE && rc != ARC_ERR_NEW_FILE && rc != ARC_ERR_FILE) return;
    std::error_code error;
    const auto space = std::filesystem::space(w->settings.module->storeFolder, error);
    if (!error && space.available < uint64_t{size} + 65536) Say(w, 1, "ARC", MSG_ARC_DISK_FULL, name.c_str());
}

// A queue file read and deciphered, waiting for its group's store.
struct Loaded {
    std::string name;
    std::string path;
    uint32_t size = 0;
    std::vector<uint8_t> data;
    std::string sid;
    ~Loaded() { BlowFishWipe(data.data(), data.size()); }
};

// Reads and checks the entry's file into *out; anything but Outcome::Stored is the file's outcome already
// (it goes no further).
Outcome Load(ArchiveWorker* w, const BlowFishSessionGuard& cipher, const ZdpQueueEntry& entry, Loaded* out)
{
    out->name.assign(entry.name, strnlen(entry.name, sizeof entry.name));
    out->path = w->settings.queueFolder + "/" + out->name;
    out->size = entry.size;
    const std::string& name = out->name;
    const std::string& path = out->path;
    const uint32_t size = entry.size;
    if (size == 0 || size % 8 != 0) {
        Say(w, 1, "ARC", MSG_ARC_SESSION_ERROR, unsigned(ARC_ERR_NOT_A_RECORD));
        return MoveToProblem(w, path, name);
    }
    std::vector<uint8_t>& buffer = out->data;
    try {
        buffer.assign(size_t{size} + 1, 0);
    } catch (const std::bad_alloc&) {
        return Outcome::Left;
    }
    {
        KtrioFileGuard file;
        if (RESULT rc = _KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &file.handle, 1); rc != 0) {
            if (rc == KTRIO_ERR_NOT_FOUND || rc == KTRIO_ERR_ACCESS) return Outcome::Dropped;
            Say(w, 1, "ARC", MSG_ARC_OPEN_ERROR, name.c_str(), unsigned(rc));
            return Outcome::Left;
        }
        for (uint32_t at = 0; at < size;) {
            const auto piece = static_cast<uint16_t>(std::min<uint32_t>(kReadPiece, size - at));
            uint16_t got = 0;
            RESULT rc = KtrioRead(&file.handle, -1, piece, buffer.data() + at, &got);
            if (rc == 0 && got != piece) rc = KTRIO_ERR_EOF;
            if (rc != 0) {
                Say(w, 1, "ARC", MSG_ARC_READ_ERROR, name.c_str(), unsigned(rc));
                return Outcome::Left;
            }
            at += got;
        }
    }
    BlowFishDecryptBlock(cipher.get(), buffer.data(), size);
    buffer[size] = 0;
    if (std::memcmp(buffer.data(), "<?xml", 5) != 0) {
        Say(w, 1, "ARC", MSG_ARC_SESSION_ERROR, unsigned(ARC_ERR_NOT_A_RECORD));
        Say(w, 1, "ARC", MSG_ARC_NOT_A_RECORD, name.c_str());
        Count(w, ARC_COUNTER_FAILED);
        return Outcome::Left;
    }
    out->sid = ArcRecordSid(reinterpret_cast<const char*>(buffer.data()), size);
    return Outcome::Stored;
}

// What became of a loaded file after its group's store.
Outcome Finish(ArchiveWorker* w, const Loaded& file, RESULT rc)
{
    if (rc == 0 || rc == ARC_ERR_INDEX_ADD) {
        // The segment is on disk (an index refusal only flagged it not indexed): the queue copy may go.
        if (rc != 0) Say(w, 1, "ARC", MSG_ARC_SESSION_ERROR, unsigned(ArcMapModuleError(rc)));
        KtrioDelete(file.path.c_str());
        Count(w, ARC_COUNTER_STORED);
        Say(w, 2, "ARC", MSG_ARC_SESSION_STORED, file.name.c_str(), unsigned(file.size));
        return Outcome::Stored;
    }
    const uint16_t code = ArcMapModuleError(rc);
    Say(w, 1, "ARC", MSG_ARC_SESSION_ERROR, unsigned(code));
    if (code == ARCP_ERR_MALFORMED_RECORD || code == ARCP_ERR_NO_SID) return MoveToProblem(w, file.path, file.name);
    ReportIfDiskFull(w, rc, file.name, file.size);
    Count(w, ARC_COUNTER_FAILED);
    return Outcome::Left;
}

// A loaded file whose conversation is stored already: its stored copy goes to the index again, since a
// crash may have come between that store and its hand-off, and the file is deleted. True when the file is
// done with; false when the stored copy cannot be read, and this one is to be stored instead.
bool DropDuplicate(ArchiveWorker* w, const Loaded& file, const ArcStoredConversation& stored)
{
    const RESULT rc = QPArcIndexStoredAgain(w->settings.module, stored.path, stored.key);
    // The stored copy cannot be read: this copy is stored instead rather than lost (the index counts it
    // once, by sid). One removed since it was stored is not brought back.
    if (rc != 0 && rc != ARC_ERR_INDEX_ADD && rc != ARC_ERR_DELETED) {
        Say(w, 1, "ARC", MSG_ARC_SESSION_ERROR, unsigned(ArcMapModuleError(rc)));
        return false;
    }
    // Refused by the index: the stored copy is flagged not indexed, so verification hands it on later.
    if (rc == ARC_ERR_INDEX_ADD) Say(w, 1, "ARC", MSG_ARC_SESSION_ERROR, unsigned(ArcMapModuleError(rc)));
    KtrioDelete(file.path.c_str());
    ++w->duplicates;
    Say(w, 2, "ARC", MSG_ARC_DUPLICATE, file.name.c_str());
    return true;
}

// Stores the group of queue entries: each file read and checked, the records stored with one sync, then
// each stored file deleted. A record whose sid was stored already (a file sent again after a crash before
// its confirmation, or left in the queue by a crash after its store) is not stored twice: its stored copy
// is handed to the index again and its file goes. Returns whether any file was left in place.
bool ProcessGroup(ArchiveWorker* w, const BlowFishSessionGuard& cipher, const std::vector<ZdpQueueEntry>& entries)
{
    bool left = false;
    std::vector<std::unique_ptr<Loaded>> files;
    std::vector<ArcSessionToStore> sessions;
    for (const ZdpQueueEntry& entry : entries) {
        auto file = std::make_unique<Loaded>();
        const Outcome outcome = Load(w, cipher, entry, file.get());
        if (outcome == Outcome::Left) left = true;
        if (outcome != Outcome::Stored) continue;
        if (const ArcStoredConversation* stored = file->sid.empty() ? nullptr : w->recent.Find(file->sid);
            stored != nullptr && DropDuplicate(w, *file, *stored))
            continue;
        // A second copy within the group waits for the next group, which then knows the first.
        bool twice = false;
        for (const auto& other : files)
            twice = twice || (!file->sid.empty() && other->sid == file->sid);
        if (twice) {
            left = true;
            continue;
        }
        files.push_back(std::move(file));
    }
    sessions.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        sessions[i].data = files[i]->data.data();
        sessions[i].n = files[i]->size;
    }
    QPArcStoreSessions(w->settings.module, sessions);
    for (size_t i = 0; i < files.size(); ++i) {
        if (sessions[i].rc == 0 || sessions[i].rc == ARC_ERR_INDEX_ADD)
            w->recent.Add({files[i]->sid, sessions[i].path, sessions[i].key});
        if (Finish(w, *files[i], sessions[i].rc) == Outcome::Left) left = true;
    }
    return left;
}

uint32_t WorkerThread(MM_VOID thread, uintptr_t arg1, uintptr_t, uintptr_t)
{
    auto* w = reinterpret_cast<ArchiveWorker*>(arg1);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    VhbWaitSemaphore wait;
    BlowFishSessionGuard cipher;
    RESULT rc = !wait.ok() ? RESULT(KTRMM_ERR_MEMORY) : SelectSessionKey(cipher, kTransferKey);
    if (rc != 0) {
        Say(w, 1, "ARC", MSG_ARC_WORKER_INIT_FAILURE, unsigned(rc));
        return 0;
    }
    // Files left in place wait for a pause that doubles while they keep failing.
    uint32_t pauseMs = 0;
    bool leftBehind = false;
    Clock::time_point retryAt{};
    std::vector<ZdpQueueEntry> group;
    for (;;) {
        uint32_t command = 0;
        VhbThrdGetCommand(thread, &command);
        if ((command & VHB_THREAD_CMD_STOP) != 0) break;
        if (leftBehind && Clock::now() >= retryAt) {
            ZdpQueueReload(w->queue);
            leftBehind = false;
        }
        ZdpQueueEntry entry{};
        if (leftBehind) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt - Clock::now()).count();
            rc = ArchiveQueueTakeWithin(w->queue, &entry, wait.get(),
                                        static_cast<uint32_t>(std::max<int64_t>(left, 1)));
        } else {
            rc = ZdpQueueGetNext(w->queue, 0, 0, 0, &entry, wait.get());
        }
        if (rc == ZDPQ_STOP || rc == ZDPQ_CHANNEL_FULL) break;
        if (rc != ZDPQ_ENTRY) continue;
        // What else is queued already joins this group, up to its bounds: one sync for them all. A group
        // goes into one archive file, so it stays well below the file size limit.
        group.assign(1, entry);
        uint64_t bytes = entry.size;
        const uint64_t groupBytes =
            std::min<uint64_t>(w->settings.groupBytes, std::max<uint64_t>(w->settings.module->owner.maxFileSize / 4, 1));
        while (group.size() < w->settings.groupFiles && bytes < groupBytes &&
               ZdpQueueGetNext(w->queue, 0, 0, 0, &entry, nullptr) == ZDPQ_ENTRY) {
            group.push_back(entry);
            bytes += entry.size;
        }
        if (ProcessGroup(w, cipher, group)) {
            pauseMs = pauseMs == 0 ? w->settings.firstRetryMs : std::min(pauseMs * 2, w->settings.longestRetryMs);
            if (!leftBehind) retryAt = Clock::now() + std::chrono::milliseconds(pauseMs);
            leftBehind = true;
        } else if (!leftBehind) {
            pauseMs = 0;
        }
    }
    return 0;
}

}  // namespace

RESULT ArcWorkerCreate(ArchiveWorker** out, const ArchiveWorkerSettings& settings)
{
    if (out == nullptr || settings.module == nullptr) return 3;
    *out = nullptr;
    auto worker = std::make_unique<ArchiveWorker>();
    worker->settings = settings;
    worker->problemFolder = settings.queueFolder + "/" + ARC_PROBLEM_FOLDER;
    ArchiveWorker* w = worker.get();
    Say(w, 1, "ARC", MSG_ARC_QUEUE_INIT);
    if (RESULT rc = AppMakePrivateFolder(settings.queueFolder); rc != 0) {
        Say(w, 1, "MTP", MSG_ARC_QUEUE_INIT_FAILURE, unsigned(rc));
        Say(w, 1, "MTP", MSG_ARC_QUEUE_PATH_ERROR, settings.queueFolder.c_str());
        return rc;
    }
    if (RESULT rc = AppMakePrivateFolder(w->problemFolder); rc != 0) {
        Say(w, 1, "MTP", MSG_ARC_PROBLEM_PATH_ERROR, unsigned(rc));
        Say(w, 1, "MTP", MSG_ARC_QUEUE_INIT_FAILURE, unsigned(rc));
        Say(w, 1, "MTP", MSG_ARC_QUEUE_PATH_ERROR, w->problemFolder.c_str());
        return rc;
    }
    if (RESULT rc = ZdpQueueCreate(&w->queue, 0, 100, 0, 1, nullptr, settings.queueFolder.c_str(), 0); rc != 0) {
        Say(w, 1, "MTP", MSG_ARC_QUEUE_INIT_FAILURE, unsigned(rc));
        return rc;
    }
    ZdpQueueReload(w->queue);
    // The newest stored conversations, newest first: remembered oldest first, so the oldest go first.
    w->recent = RecentConversations(settings.recentSids);
    std::vector<ArcStoredConversation> stored;
    QPArcRecentSids(settings.module, settings.recentSids, &stored);
    for (auto s = stored.rbegin(); s != stored.rend(); ++s)
        w->recent.Add(*s);
    if (RESULT rc = VhbThrdCreate(&w->thread, 0, ARC_WORKER_THREAD_NAME, WorkerThread, nullptr, kStackSize,
                                  reinterpret_cast<uintptr_t>(w), 0, 0);
        rc != 0) {
        Say(w, 1, "ARC", MSG_ARC_WORKER_INIT_FAILURE, unsigned(rc));
        ZdpQueueDestroy(&w->queue);
        return rc;
    }
    *out = worker.release();
    return 0;
}

void ArcWorkerDestroy(ArchiveWorker** worker)
{
    if (worker == nullptr || *worker == nullptr) return;
    std::unique_ptr<ArchiveWorker> w(*worker);
    *worker = nullptr;
    if (w->thread != nullptr) {
        VhbThrdSetCommand(w->thread, VHB_THREAD_CMD_STOP);
        for (int checks = 0;; ++checks) {
            uint32_t status = 0;
            if (VhbThrdGetStatus(w->thread, &status) != 0 || (status & VHB_THREAD_STATUS_ENDED) != 0) break;
            // Posted each time: the thread may have begun to wait after the previous post.
            ZdpQueuePost(w->queue, ZDPQ_STOP);
            if (checks % 10 == 0) Say(w.get(), 2, "MTP", MSG_ARC_WAITING, ARC_WORKER_THREAD_NAME);
            KtrioTimeDelay(100);
        }
        VhbThrdDestroy(&w->thread);
    }
    ZdpQueueDestroy(&w->queue);
}
