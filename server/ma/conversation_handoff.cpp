// Conversation hand-off: encipher, write the queue file, name it, queue it; keep what cannot be written.
#include "server/ma/conversation_handoff.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include "server/base/blowfish.h"
#include "server/base/event_log.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/text_cipher.h"
#include "server/ma/archive_messages.h"
#include "server/ma/conversation_xml.h"

namespace {

constexpr int kCreateTries = 350;
constexpr uint32_t kChunk = 32768;
// Final naming gives up after this many taken names (never waiting) and keeps the record.
constexpr int kRenameTries = 1000;
constexpr uint32_t kSequenceLimit = 0x1000000;  // six hex digits
// Queue lengths reported once each as they are passed (again after the queue fell below half of one).
constexpr std::array<uint32_t, 4> kGrowthThresholds = {1000, 10000, 100000, 1000000};

// Creates "x" + 7 hex digits + ".tmp" exclusively in the folder.
RESULT CreateTemporary(const std::string& folder, KtrioTemporaryFile* file)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int i = 0; i < kCreateTries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "x%07X.tmp", static_cast<unsigned>(random() & 0xFFFFFFF));
        const std::string path = folder + "/" + name;
        const RESULT rc = _KtrioCreate(path.c_str(), KTRIO_OPEN_EXCLUSIVE, 0, &file->handle);
        if (rc == 0) {
            file->path = path;
            // Conversations are for the agent's user alone; the file is still empty here.
            if (::fchmod(file->handle.fd, S_IRUSR | S_IWUSR) != 0) return KTRIO_ERR_ACCESS;
            return 0;
        }
        if (rc == KTRIO_ERR_DISK_FULL || rc == KTRIO_ERR_NOT_FOUND) return rc;
    }
    return KTRIO_ERR_MAKE;
}

RESULT WriteChunks(KTRIO_HANDLE* handle, std::span<const uint8_t> data)
{
    for (size_t offset = 0; offset < data.size(); offset += kChunk) {
        const auto size = static_cast<uint16_t>(std::min<size_t>(kChunk, data.size() - offset));
        if (const RESULT rc = KtrioWrite(handle, 1, 0, size, data.data() + offset, nullptr); rc != 0) return rc;
    }
    return 0;
}

// The next final name's second and sequence number: one clock for every writer of the process.
std::pair<uint32_t, uint32_t> NextNameParts()
{
    static std::mutex lock;
    static uint32_t second = 0;
    static uint32_t next = 0;
    std::lock_guard guard(lock);
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    if (now > second) {
        second = now;
        next = 0;
    }
    // A clock set back keeps counting in the last second named, so names never sort out of order.
    if (next >= kSequenceLimit) {
        ++second;
        next = 0;
    }
    return {second, next++};
}

// Writes `bytes` as a new file of `folder`: temporary name, 0600, synced, final name, folder synced.
RESULT WriteRecordFile(const std::string& folder, std::span<const uint8_t> bytes,
                       const ConversationArchive::WriteHook& hook, std::string* finalPath)
{
    KtrioTemporaryFile file;
    if (const RESULT rc = CreateTemporary(folder, &file); rc != 0) return rc;
    RESULT rc = hook ? hook(bytes) : 0;
    if (rc == 0) rc = WriteChunks(&file.handle, bytes);
    // A power loss after the rename must not leave an empty or partial file under the final name.
    if (rc == 0) rc = KtrioSync(&file.handle);
    if (rc != 0) return rc;  // the partial temporary file is removed; the record stays in memory
    if (rc = KtrioClose(&file.handle); rc != 0) return rc;
    if (rc = AppQueueFileRename(file.path, finalPath); rc != 0) return rc;
    file.keep = true;
    // The new name must survive a power loss too. A folder that cannot be synced still holds the whole
    // file under its name: writing the record again would only send it twice.
    KtrioSyncFolder(folder.c_str());
    return 0;
}

}  // namespace

RESULT EncipherConversation(std::span<uint8_t> bytes)
{
    BlowFishSessionGuard session;
    if (const RESULT rc = SelectSessionKey(session, 2); rc != 0) return rc;
    BlowFishEncryptBlock(session.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return 0;
}

RESULT AppQueueFileRename(const std::string& temporaryPath, std::string* finalPath)
{
    const size_t slash = temporaryPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : temporaryPath.substr(0, slash);
    RESULT rc = 0;
    for (int tries = 0; tries < kRenameTries; ++tries) {
        const auto [seconds, sequence] = NextNameParts();
        char name[16];
        std::snprintf(name, sizeof name, "%08X.%06X", static_cast<unsigned>(seconds), static_cast<unsigned>(sequence));
        const std::string candidate = folder + "/" + name;
        rc = KtrioMove(temporaryPath.c_str(), candidate.c_str());
        if (rc == 0) {
            *finalPath = candidate;
            return 0;
        }
        // Only a taken name is mended by another name (0x8201); anything else ends the naming.
        if (rc != KTRIO_ERR_ACCESS) return rc;
    }
    return rc;
}

RESULT AppRequeueHeldRecords(const std::string& fallbackFolder, const std::string& queueFolder, MM_VOID log,
                             MM_VOID language)
{
    std::error_code error;
    if (!std::filesystem::is_directory(fallbackFolder, error)) return 0;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(fallbackFolder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(typeError) && !name.empty() && name[0] != 'x' && name[0] != 'X') names.push_back(name);
    }
    std::sort(names.begin(), names.end());  // the time order they were named in
    uint32_t moved = 0;
    RESULT first = error ? KTRIO_ERR_NOT_FOUND : 0;
    for (const std::string& name : names) {
        const std::string from = fallbackFolder + "/" + name;
        RESULT rc = KtrioMove(from.c_str(), (queueFolder + "/" + name).c_str());
        if (rc == KTRIO_ERR_ACCESS) {
            // The name is taken there: in under a temporary name, then a new final one (or back again).
            const std::string temporary = queueFolder + "/x" + name;
            rc = KtrioMove(from.c_str(), temporary.c_str());
            std::string ignored;
            if (rc == 0 && (rc = AppQueueFileRename(temporary, &ignored)) != 0) KtrioMove(temporary.c_str(), from.c_str());
        }
        if (rc == 0)
            ++moved;
        else if (first == 0)
            first = rc;
    }
    if (moved > 0) KtrioSyncFolder(queueFolder.c_str());
    const auto left = static_cast<uint32_t>(names.size() - moved);
    if (log != nullptr && language != nullptr) {
        if (moved > 0) ZdpLogWriteMessage(log, 1, "ARC", language, MSG_REQUEUED, moved, fallbackFolder.c_str());
        if (left > 0)
            ZdpLogWriteMessage(log, 1, "ARC", language, MSG_REQUEUE_FAILED, left, fallbackFolder.c_str(),
                               unsigned(first));
    }
    return first;
}

ConversationArchive::ConversationArchive(ZdpQueue* queue, std::string folder, MM_VOID log, MM_VOID language)
    : queue_(queue), folder_(std::move(folder)), log_(log), language_(language)
{
    retryThread_ = std::jthread([this](std::stop_token stop) { RetryLoop(stop); });
}

ConversationArchive::~ConversationArchive()
{
    retryThread_.request_stop();
    wake_.notify_all();
    if (retryThread_.joinable()) retryThread_.join();
    RetryPending();
    if (const size_t left = PendingCount(); left > 0)
        Say(1, MSG_HELD_LOST, uint32_t(left));
}

void ConversationArchive::SetWriteHook(WriteHook hook)
{
    std::lock_guard guard(lock_);
    writeHook_ = std::move(hook);
}

void ConversationArchive::SetRetryInterval(uint32_t milliseconds)
{
    retryMilliseconds_ = milliseconds;
    wake_.notify_all();
}

size_t ConversationArchive::PendingCount()
{
    std::lock_guard guard(lock_);
    return pending_.size();
}

template <typename... Args>
void ConversationArchive::Say(uint16_t level, uint16_t number, Args... args)
{
    if (log_ != nullptr && language_ != nullptr) ZdpLogWriteMessage(log_, level, "ARC", language_, number, args...);
}

RESULT ConversationArchive::WriteQueueFile(const std::vector<uint8_t>& bytes, const WriteHook& hook)
{
    std::string finalPath;
    if (const RESULT rc = WriteRecordFile(folder_, bytes, hook, &finalPath); rc != 0) return rc;
    ++transferred_;
    // 2: the ring is full; the file stays in the folder and the queue's reload brings it back.
    const RESULT rc = ArchiveQueueAddFile(queue_, finalPath.c_str(), static_cast<uint32_t>(bytes.size()));
    ReportQueueLength();
    return rc == ZDPQ_FULL ? 0 : rc;
}

// A queue that only grows means no archive agent takes the files: say so once per threshold passed.
void ConversationArchive::ReportQueueLength()
{
    uint32_t count = 0, kilobytes = 0;
    if (ZdpQueueGetStats(queue_, &count, &kilobytes) != 0) return;
    const size_t level = std::upper_bound(kGrowthThresholds.begin(), kGrowthThresholds.end(), count) -
                         kGrowthThresholds.begin();
    size_t reported = reportedLevel_.load();
    if (level > reported) {
        if (reportedLevel_.compare_exchange_strong(reported, level))
            Say(1, MSG_QUEUE_GROWING, count, kGrowthThresholds[level - 1]);
    } else if (reported > 0 && count < kGrowthThresholds[reported - 1] / 2) {
        reportedLevel_.compare_exchange_strong(reported, level);
    }
}

RESULT ConversationArchive::FlushLocked()
{
    size_t written = 0;
    RESULT rc = 0;
    while (!pending_.empty()) {
        if (rc = WriteQueueFile(pending_.front(), writeHook_); rc != 0) break;
        pending_.pop_front();
        ++written;
    }
    if (written > 0) Say(1, MSG_HELD_WRITTEN, uint32_t(written), uint32_t(pending_.size()));
    return rc;
}

RESULT ConversationArchive::RetryPending()
{
    std::lock_guard guard(lock_);
    return FlushLocked();
}

// Keeps a record that could not be written (the lock is held) and says how many are held now.
RESULT ConversationArchive::Hold(std::vector<uint8_t> bytes, RESULT rc)
{
    ++writeFailures_;
    pending_.push_back(std::move(bytes));
    const auto held = uint32_t(pending_.size());
    Say(1, rc == KTRIO_ERR_DISK_FULL ? MSG_HELD_DISK_FULL : MSG_HELD_WRITE_FAILED, unsigned(rc), held);
    wake_.notify_all();
    return rc;
}

RESULT ConversationArchive::Archive(FIELD* record)
{
    std::string xml;
    ConversationXmlReport report;
    WriteConversationXml(record, &xml, &report);
    if (report.piecesLeftOut > 0) Say(1, MSG_PIECES_LEFT_OUT, uint32_t(report.piecesLeftOut));
    std::vector<uint8_t> bytes(xml.begin(), xml.end());
    if (const RESULT rc = EncipherConversation(bytes); rc != 0) return rc;

    WriteHook hook;
    {
        std::lock_guard guard(lock_);
        // Kept records go first; while they cannot, the new one joins them.
        if (const RESULT rc = FlushLocked(); rc != 0) return Hold(std::move(bytes), rc);
        hook = writeHook_;
    }
    // Written outside the lock: engine threads hand records over side by side, each waiting only for
    // its own file to reach the disk.
    const RESULT rc = WriteQueueFile(bytes, hook);
    if (rc == 0) return 0;
    std::lock_guard guard(lock_);
    return Hold(std::move(bytes), rc);
}

size_t ConversationArchive::WriteHeldInto(const std::string& folder, RESULT* rc)
{
    std::lock_guard guard(lock_);
    size_t written = 0;
    *rc = AppMakePrivateFolder(folder);
    while (*rc == 0 && !pending_.empty()) {
        std::string finalPath;
        // The write hook stands for the queue folder's disk only.
        if (*rc = WriteRecordFile(folder, pending_.front(), WriteHook(), &finalPath); *rc != 0) break;
        pending_.pop_front();
        ++written;
    }
    return written;
}

void ConversationArchive::DrainForShutdown(std::chrono::milliseconds wait, const std::string& fallbackFolder,
                                           std::chrono::milliseconds retry)
{
    if (PendingCount() == 0) return;
    Say(1, MSG_SHUTDOWN_WAITING, uint32_t(PendingCount()),
        uint32_t(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto pause = std::min<std::chrono::milliseconds>(retry, std::chrono::milliseconds(500));
    while (RetryPending() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(pause);
    bool refused = false;
    auto lastSaid = std::chrono::steady_clock::now();
    while (PendingCount() > 0) {
        // The queue folder may have room again by now; else the fallback folder takes them.
        RESULT rc = RetryPending();
        if (rc != 0) {
            if (const size_t written = WriteHeldInto(fallbackFolder, &rc); written > 0)
                Say(1, MSG_SHUTDOWN_FALLBACK, uint32_t(written), fallbackFolder.c_str());
        }
        if (PendingCount() == 0) break;
        const auto now = std::chrono::steady_clock::now();
        if (!refused || now - lastSaid >= std::chrono::minutes(1)) {
            Say(1, MSG_SHUTDOWN_REFUSED, uint32_t(PendingCount()), unsigned(rc));
            refused = true;
            lastSaid = now;
        }
        std::this_thread::sleep_for(retry);
    }
}

void ConversationArchive::RetryLoop(std::stop_token stop)
{
    std::unique_lock guard(lock_);
    while (!stop.stop_requested()) {
        wake_.wait_for(guard, stop, std::chrono::milliseconds(retryMilliseconds_.load()),
                       [] { return false; });
        if (stop.stop_requested()) break;
        if (!pending_.empty()) FlushLocked();
    }
}

RESULT AppArchiveConversation(ConversationArchive* archive, FIELD** record)
{
    if (archive == nullptr || record == nullptr) return 3;
    return archive->Archive(*record);
}
