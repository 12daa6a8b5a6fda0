// The archive path of the load programs: queue files, sender, receiver and worker in one process.
#include "bench/archive_path.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "tests/fixtures/ports/free_port.h"

namespace archpath {

namespace fs = std::filesystem;

// Copies the text, pads the copy and enciphers it in place, so the result is a little longer than
// the XML.
std::vector<uint8_t> QueueFileBytes(const std::string& xml)
{
    std::vector<uint8_t> bytes(xml.begin(), xml.end());
    // Adds at least one zero byte even when the length is already a multiple of 8: 13 bytes become
    // 16, and 16 become 24. The deciphered text therefore always ends in a zero.
    bytes.resize((bytes.size() / 8 + 1) * 8, 0);
    BlowFishSessionGuard session;
    SelectSessionKey(session, 2);
    BlowFishEncryptBlock(session.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// The folder must already exist. The stream is a temporary, so the file is closed when the
// statement ends.
void WriteQueueFile(const fs::path& folder, uint32_t secs, uint32_t serial, const std::vector<uint8_t>& bytes)
{
    char name[16];
    // Eight digits, a dot and six digits fill the buffer exactly with the final zero. The mask
    // holds the serial to six digits: time 5F5E1000 and serial 10 give "5F5E1000.00000A", while
    // serial 16,777,216 starts again at 000000.
    std::snprintf(name, sizeof name, "%08X.%06X", secs, serial & 0xFFFFFFu);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string PassphraseSetting(const char* text)
{
    char* out = nullptr;
    if (EncryptEncodeAttribute(0, text, &out) != 0) return "";
    // Copied before the block is released, since the encoder allocated it and the caller has to
    // free it.
    std::string setting = out;
    void* block = out;
    MemFree_t(&block);
    return setting;
}

uint64_t FolderBytes(const fs::path& folder, const char* extension, bool recursive)
{
    uint64_t total = 0;
    // The extension is compared with its dot, as in ".maf"; folders and other special entries add
    // nothing.
    auto add = [&](const fs::directory_entry& e) {
        if (e.is_regular_file() && (extension == nullptr || e.path().extension() == extension))
            total += e.file_size();
    };
    // With an error code the iterator of a missing folder is simply empty, so the sum is 0 instead
    // of an exception.
    std::error_code ec;
    if (recursive) {
        for (const auto& e : fs::recursive_directory_iterator(folder, ec)) add(e);
    } else {
        for (const auto& e : fs::directory_iterator(folder, ec)) add(e);
    }
    return total;
}

uint64_t FolderFiles(const fs::path& folder)
{
    uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

namespace {

// Called by the receiver for a file that has arrived; `user` carries the worker's address, set in
// StartSenders, and the file joins that worker's queue.
void Added(const char* path, uint32_t length, uintptr_t user)
{
    ArchiveQueueAddFile(reinterpret_cast<ArchiveWorker*>(user)->queue, path, length);
}

}  // namespace

// A constructor can't return the error, so callers must ask Ok() before they use Worker(), which
// dereferences the pointer.
ArchivePath::ArchivePath(ArchiveModule* module, const fs::path& aaQueue) : aaQueue_(aaQueue)
{
    ArchiveWorkerSettings settings;
    settings.queueFolder = aaQueue.string();
    settings.module = module;
    if (RESULT rc = ArcWorkerCreate(&worker_, settings); rc != 0)
        std::fprintf(stderr, "archive worker: 0x%X\n", unsigned(rc));
}

bool ArchivePath::StartSender(const fs::path& maQueue)
{
    return StartSenders({maQueue}, 1);
}

bool ArchivePath::StartSenders(const std::vector<fs::path>& maQueues, uint32_t connections)
{
    const uint16_t port = qptest::FreePort();
    MTPReceiverContext context;
    // Filled in before the receiver is created, because Added needs the worker from the first file
    // on.
    context.user = reinterpret_cast<uintptr_t>(worker_);
    // One receiver serves all senders and is up before the first of them starts.
    if (RESULT rc = MTPReceiverCreate(&receiver_, "127.0.0.1", port, 1, 20, 40, Added, aaQueue_.c_str(), "load", 0,
                                      nullptr, nullptr, context);
        rc != 0) {
        std::fprintf(stderr, "receiver: 0x%X\n", unsigned(rc));
        return false;
    }
    for (const fs::path& maQueue : maQueues) {
        ZdpQueue* queue = nullptr;
        if (RESULT rc = MTPQueueStart(maQueue.string(), nullptr, &queue); rc != 0) {
            std::fprintf(stderr, "archive queue: 0x%X\n", unsigned(rc));
            return false;
        }
        // Recorded before the sender is started, so the destructor releases the queue even if that
        // start fails.
        queues_.push_back(queue);
        auto sender = std::make_unique<MtpSenderRecord>();
        sender->settings.connect = {"127.0.0.1", port, 5, 20};
        sender->settings.connections = connections;
        sender->queue = queue;
        if (RESULT rc = MTPSenderStart(sender.get()); rc != 0) {
            std::fprintf(stderr, "sender: 0x%X\n", unsigned(rc));
            return false;
        }
        // Only started senders get here, so the destructor shuts down no others.
        senders_.push_back(std::move(sender));
    }
    return true;
}

// Polls the worker's counter. The time limit runs from the last progress, not from the call, so a
// long run passes as long as files keep being stored. Failed files don't count: if 1 of 1,000
// fails, the counter rests at 999 and the call returns false after the stall time.
bool ArchivePath::WaitStored(uint64_t records, int stallSeconds) const
{
    using Clock = std::chrono::steady_clock;
    uint64_t seen = worker_->stored.load();
    auto moved = Clock::now();
    while (seen < records) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t now = worker_->stored.load();
        if (now != seen) {
            seen = now;
            moved = Clock::now();
        } else if (Clock::now() - moved > std::chrono::seconds(stallSeconds)) {
            std::fprintf(stderr, "stalled at %llu of %llu stored (%llu failed, %llu set aside)\n",
                         static_cast<unsigned long long>(seen), static_cast<unsigned long long>(records),
                         static_cast<unsigned long long>(worker_->failed.load()),
                         static_cast<unsigned long long>(worker_->setAside.load()));
            return false;
        }
    }
    return true;
}

// Goes from the sending end to the storing end: senders stop before the queues they read are
// destroyed, and the receiver goes before the worker, whose address its callback uses.
ArchivePath::~ArchivePath()
{
    for (auto& sender : senders_) {
        MTPSenderShutdown(sender.get());
        MTPSenderStop(sender.get());
    }
    for (ZdpQueue*& queue : queues_)
        ZdpQueueDestroy(&queue);
    MTPReceiverDestroy(&receiver_);
    ArcWorkerDestroy(&worker_);
}

}  // namespace archpath
