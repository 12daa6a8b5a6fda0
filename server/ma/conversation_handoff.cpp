// Conversation hand-off: encipher, write the queue file, name it, queue it; keep what cannot be written.
#include "server/ma/conversation_handoff.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "server/base/blowfish.h"
#include "server/base/event_log.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/text_cipher.h"
#include "server/ma/conversation_xml.h"

namespace {

constexpr int kCreateTries = 350;
constexpr uint32_t kChunk = 32768;
// Final naming gives up after this many candidates (about 5 s of waiting) and keeps the record.
constexpr int kRenameTries = 480;

// Owns a Blowfish session.
class CipherSession {
public:
    CipherSession() { rc_ = BlowFishInitializeSession(&session_); }
    ~CipherSession() { BlowFishReleaseSession(&session_); }
    CipherSession(const CipherSession&) = delete;
    CipherSession& operator=(const CipherSession&) = delete;
    RESULT rc() const { return rc_; }
    MM_VOID get() const { return session_; }

private:
    MM_VOID session_ = nullptr;
    RESULT rc_ = 0;
};

// Closes a file handle and, unless released, deletes the file.
class TemporaryFile {
public:
    ~TemporaryFile()
    {
        if (KtrioIsFileOpen(&handle)) KtrioClose(&handle);
        if (!path.empty() && !keep) KtrioDelete(path.c_str());
    }
    KTRIO_HANDLE handle{};
    std::string path;
    bool keep = false;
};

// Creates "x" + 7 hex digits + ".tmp" exclusively in the folder.
RESULT CreateTemporary(const std::string& folder, TemporaryFile* file)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int i = 0; i < kCreateTries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "x%07X.tmp", static_cast<unsigned>(random() & 0xFFFFFFF));
        const std::string path = folder + "/" + name;
        const RESULT rc = _KtrioCreate(path.c_str(), KTRIO_OPEN_EXCLUSIVE, 0, &file->handle);
        if (rc == 0) {
            file->path = path;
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

std::string HexTime(uint32_t seconds)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", seconds);
    return text;
}

}  // namespace

RESULT EncipherConversation(std::span<uint8_t> bytes)
{
    CipherSession session;
    if (session.rc() != 0) return session.rc();
    if (const RESULT rc = XMLStreamInit(session.get(), 2); rc != 0) return rc;
    BlowFishEncryptBlock(session.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return 0;
}

RESULT AppQueueFileRename(const std::string& temporaryPath, std::string* finalPath)
{
    const size_t slash = temporaryPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : temporaryPath.substr(0, slash);
    uint32_t seconds = static_cast<uint32_t>(std::time(nullptr));
    uint32_t counter = 0;
    RESULT rc = 0;
    for (int tries = 0; tries < kRenameTries; ++tries) {
        if (tries > 0 && tries % 24 == 0) {
            if (tries >= 48) KtrioTimeDelay(250);
            seconds = static_cast<uint32_t>(std::time(nullptr));
        }
        char name[16];
        std::snprintf(name, sizeof name, "%s.%03X", HexTime(seconds).c_str(), counter);
        const std::string candidate = folder + "/" + name;
        rc = KtrioMove(temporaryPath.c_str(), candidate.c_str());
        if (rc == 0) {
            *finalPath = candidate;
            return 0;
        }
        // A full disk or a vanished folder will not be mended by another name.
        if (rc == KTRIO_ERR_DISK_FULL || rc == KTRIO_ERR_NOT_FOUND) return rc;
        counter = (counter + 1) % 48;
    }
    return rc;
}

ConversationArchive::ConversationArchive(ZdpQueue* queue, std::string folder, MM_VOID log)
    : queue_(queue), folder_(std::move(folder)), log_(log)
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
        Log(1, "Archive hand-off: " + std::to_string(left) + " conversation records could not be written "
                "to the archive queue folder before shutdown");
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

void ConversationArchive::Log(uint16_t level, const std::string& text)
{
    if (log_ != nullptr) ZdpLogWriteText(log_, level, "ARC", text.c_str(), text.size());
}

RESULT ConversationArchive::WriteQueueFile(const std::vector<uint8_t>& bytes)
{
    TemporaryFile file;
    if (const RESULT rc = CreateTemporary(folder_, &file); rc != 0) return rc;
    RESULT rc = writeHook_ ? writeHook_(bytes) : 0;
    if (rc == 0) rc = WriteChunks(&file.handle, bytes);
    if (rc != 0) return rc;  // the partial temporary file is removed; the record stays in memory
    if (rc = KtrioClose(&file.handle); rc != 0) return rc;
    std::string finalPath;
    if (rc = AppQueueFileRename(file.path, &finalPath); rc != 0) return rc;
    file.keep = true;
    ++transferred_;
    // 2: the ring is full; the file stays in the folder and the queue's reload brings it back.
    rc = ArchiveQueueAddFile(queue_, finalPath.c_str(), static_cast<uint32_t>(bytes.size()));
    return rc == ZDPQ_FULL ? 0 : rc;
}

RESULT ConversationArchive::FlushLocked()
{
    while (!pending_.empty()) {
        const RESULT rc = WriteQueueFile(pending_.front());
        if (rc != 0) return rc;
        pending_.pop_front();
        if (pending_.empty()) Log(1, "Archive hand-off: every kept conversation record is now in the queue folder");
    }
    return 0;
}

RESULT ConversationArchive::RetryPending()
{
    std::lock_guard guard(lock_);
    return FlushLocked();
}

RESULT ConversationArchive::Archive(FIELD* record)
{
    std::string xml;
    ConversationXmlReport report;
    WriteConversationXml(record, &xml, &report);
    if (report.piecesLeftOut > 0)
        Log(1, "Archive hand-off: " + std::to_string(report.piecesLeftOut) +
                   " pieces of a conversation record were left out for lack of memory");
    std::vector<uint8_t> bytes(xml.begin(), xml.end());
    if (const RESULT rc = EncipherConversation(bytes); rc != 0) return rc;

    std::lock_guard guard(lock_);
    RESULT rc = FlushLocked();
    if (rc == 0) rc = WriteQueueFile(bytes);
    if (rc == 0) return 0;
    ++writeFailures_;
    char code[16];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(rc));
    Log(1, std::string("Archive hand-off: a conversation record could not be written to the archive queue "
                       "folder (") + code + "); it is kept in memory and written later (" +
               std::to_string(pending_.size() + 1) + " kept)");
    pending_.push_back(std::move(bytes));
    wake_.notify_all();
    return rc;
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
