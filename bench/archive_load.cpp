// Load program of the archive path in one process: N conversation records put into the messaging agent's
// archive queue go through its real MTP sender, the archive agent's receiver and worker into an archive
// store (syncs on). Reports conversations/s from queue to stored, archive bytes per conversation, and
// where the worker's time goes, with and without an archive passphrase.
//
//   archive_load [--records N] [--kbytes K]     records of about K KB of message text each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/aa/archive/archive_worker.h"
#include "server/aa/archive/mtp_receiver.h"
#include "server/aa/store/archive_module.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/ma/mtp/mtp_sender.h"
#include "tests/fixtures/ports/free_port.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> QueueFile(int i, size_t textBytes)
{
    char sid[40];
    std::snprintf(sid, sizeof sid, "[00112233-44556677-8899AABB-%04X-%04X]", i >> 16 & 0xFFFF, i & 0xFFFF);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><conv time=\"5F5E1000\" cid=\"c\" sid=\"" +
                      std::string(sid) + "\" ><qpsd d=\"d7\" m=\"m3\" /><part><usr uid=\"a\" dn=\"cn=a\" pidx=\"1\" />"
                      "<usr uid=\"b\" dn=\"cn=b\" pidx=\"2\" /></part>";
    for (size_t n = 0; n < textBytes; n += 60)
        xml += "<evt type=\"6\" time=\"5F5E1001\" pidx=\"1\"><txt>a line of conversation number " +
               std::to_string(i) + " in the load</txt></evt>";
    xml += "</conv>";
    std::vector<uint8_t> bytes(xml.begin(), xml.end());
    bytes.resize((bytes.size() / 8 + 1) * 8, 0);
    MM_VOID session = nullptr;
    BlowFishInitializeSession(&session);
    XMLStreamInit(session, 2);
    BlowFishEncryptBlock(session, bytes.data(), static_cast<uint32_t>(bytes.size()));
    BlowFishReleaseSession(&session);
    return bytes;
}

void Added(const char* path, uint32_t length, uintptr_t user)
{
    ArchiveQueueAddFile(reinterpret_cast<ArchiveWorker*>(user)->queue, path, length);
}

uint64_t FolderBytes(const fs::path& folder, const char* extension)
{
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && (extension == nullptr || e.path().extension() == extension)) total += e.file_size();
    return total;
}

void Run(const fs::path& base, int records, size_t textBytes, bool passphrase, bool workerOnly)
{
    fs::remove_all(base);
    const fs::path aaQueue = base / "aa-queue", store = base / "store";
    // The worker alone takes the files from its own queue folder: the store's share of the time.
    const fs::path maQueue = workerOnly ? aaQueue : base / "ma-queue";
    fs::create_directories(maQueue);
    for (int i = 0; i < records; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "5F5E1000.%06X", i);
        const std::vector<uint8_t> bytes = QueueFile(i, textBytes);
        std::ofstream(maQueue / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    }
    const uint64_t queued = FolderBytes(maQueue, nullptr);

    std::string cipher;
    if (passphrase) {
        char* out = nullptr;
        EncryptEncodeAttribute(0, "load passphrase", &out);
        cipher = out;
        void* block = out;
        MemFree_t(&block);
    }
    const std::string storePath = store.string();
    const ArcModuleSetting settings[] = {{"AM_StorePath", storePath.c_str()}, {"AM_Passphrase", cipher.c_str()}};
    ArchiveModule* module = nullptr;
    if (RESULT rc = QPArcModuleStart(&module, "/", settings, 2, nullptr); rc != 0) {
        std::fprintf(stderr, "archive module: 0x%X (QP_ROOT needs opt/varden/lib/kschr215.dat)\n", unsigned(rc));
        std::exit(1);
    }
    ArchiveWorkerSettings workerSettings;
    workerSettings.queueFolder = aaQueue.string();
    workerSettings.module = module;
    ArchiveWorker* worker = nullptr;
    auto start = Clock::now();
    ArcWorkerCreate(&worker, workerSettings);
    if (workerOnly) {
        while (worker->stored.load() < static_cast<uint64_t>(records))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ArcWorkerDestroy(&worker);
        QPArcModuleStop(module);
        std::printf("| %s | worker only | %d | %.0f | %.1f | %.0f | %.0f |\n", passphrase ? "yes" : "no", records,
                    double(queued) / records, seconds, records / seconds,
                    double(FolderBytes(store, ".maf") + FolderBytes(store, ".mai")) / records);
        return;
    }
    const uint16_t port = qptest::FreePort();
    MTPReceiverContext context;
    context.user = reinterpret_cast<uintptr_t>(worker);
    MTPReceiver* receiver = nullptr;
    MTPReceiverCreate(&receiver, "127.0.0.1", port, 1, 20, 40, Added, aaQueue.c_str(), "load", 0, nullptr, nullptr,
                      context);

    start = Clock::now();
    ZdpQueue* queue = nullptr;
    MTPQueueStart(maQueue.string(), nullptr, &queue);
    MtpSenderRecord sender;
    sender.settings.connect = {"127.0.0.1", port, 5, 20};
    sender.queue = queue;
    MTPSenderStart(&sender);
    while (worker->stored.load() < static_cast<uint64_t>(records))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    MTPSenderShutdown(&sender);
    MTPSenderStop(&sender);
    ZdpQueueDestroy(&queue);
    MTPReceiverDestroy(&receiver);
    ArcWorkerDestroy(&worker);
    QPArcModuleStop(module);
    const uint64_t archived = FolderBytes(store, ".maf") + FolderBytes(store, ".mai");
    std::printf("| %s | sender to store | %d | %.0f | %.1f | %.0f | %.0f |\n", passphrase ? "yes" : "no", records,
                double(queued) / records, seconds, records / seconds, double(archived) / records);
}

}  // namespace

int main(int argc, char** argv)
{
    int records = 2000;
    size_t kbytes = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--records") == 0) records = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--kbytes") == 0) kbytes = std::strtoul(argv[i + 1], nullptr, 10);
    }
    MemoryInit();
    const fs::path base = fs::temp_directory_path() / ("qp_archive_load_" + std::to_string(getpid()));
    fs::create_directories(base / "root/opt/varden/lib");
    std::ofstream(base / "root/opt/varden/lib/kschr215.dat") << "table";
    setenv("QP_ROOT", (base / "root").c_str(), 1);
    std::printf("| passphrase | path | records | queue file bytes | seconds | conversations/s | archive bytes/conversation |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (bool workerOnly : {false, true})
        for (bool passphrase : {false, true}) Run(base / "run", records, kbytes * 1024, passphrase, workerOnly);
    fs::remove_all(base);
    MemoryCleanup();
    return 0;
}
