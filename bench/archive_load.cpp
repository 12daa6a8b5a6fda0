// Load program of the archive path in one process (bench/archive_path.h): conversation records put into
// the messaging agent's archive queue go through its real MTP sender, the archive agent's receiver and
// worker into an archive store (syncs on).
//
//   archive_load [--records N] [--kbytes K]
//       N synthetic records of about K KB of message text each, with and without an archive passphrase,
//       sender to store and worker alone: conversations/s from queue to stored, archive bytes per
//       conversation.
//   archive_load --corpus N [--seed S] [--passphrase 0|1] [--page P] [--repeat R] [--folder DIR] [--keep 1]
//       N conversations of the benchmarks' corpus over the twelve months of a year, until they are
//       searchable after the month indexes' update; then search latency (bench/archive_corpus_run.h).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/archive_corpus_run.h"
#include "bench/archive_path.h"
#include "server/base/field_allocator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRecordTime = 0x5F5E1000;

std::string SyntheticRecord(int i, size_t textBytes)
{
    char sid[40];
    std::snprintf(sid, sizeof sid, "[00112233-44556677-8899AABB-%04X-%04X]", i >> 16 & 0xFFFF, i & 0xFFFF);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><conv time=\"5F5E1000\" cid=\"c\" sid=\"" +
                      std::string(sid) + "\" ><qpsd d=\"d7\" m=\"m3\" /><part><usr uid=\"a\" dn=\"cn=a\" pidx=\"1\" />"
                      "<usr uid=\"b\" dn=\"cn=b\" pidx=\"2\" /></part>";
    for (size_t n = 0; n < textBytes; n += 60)
        xml += "<evt type=\"6\" time=\"5F5E1001\" pidx=\"1\"><txt>a line of conversation number " +
               std::to_string(i) + " in the load</txt></evt>";
    return xml + "</conv>";
}

void Run(const fs::path& base, int records, size_t textBytes, bool passphrase, bool workerOnly)
{
    fs::remove_all(base);
    const fs::path aaQueue = base / "aa-queue", store = base / "store";
    // The worker alone takes the files from its own queue folder: the store's share of the time.
    const fs::path maQueue = workerOnly ? aaQueue : base / "ma-queue";
    fs::create_directories(maQueue);
    for (int i = 0; i < records; ++i)
        archpath::WriteQueueFile(maQueue, kRecordTime, static_cast<uint32_t>(i),
                                 archpath::QueueFileBytes(SyntheticRecord(i, textBytes)));
    const uint64_t queued = archpath::FolderBytes(maQueue, nullptr);

    const std::string cipher = passphrase ? archpath::PassphraseSetting("load passphrase") : "";
    const std::string storePath = store.string();
    const ArcModuleSetting settings[] = {{"AM_StorePath", storePath.c_str()}, {"AM_Passphrase", cipher.c_str()}};
    ArchiveModule* module = nullptr;
    if (RESULT rc = QPArcModuleStart(&module, "/", settings, 2, nullptr); rc != 0) {
        std::fprintf(stderr, "archive module: 0x%X (QP_ROOT needs opt/varden/lib/kschr215.dat)\n", unsigned(rc));
        std::exit(1);
    }
    double seconds = 0;
    {
        const auto start = Clock::now();
        archpath::ArchivePath path(module, aaQueue);
        if (path.Ok() && (workerOnly || path.StartSender(maQueue))) path.WaitStored(static_cast<uint64_t>(records));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    QPArcModuleStop(module);
    const uint64_t archived = archpath::FolderBytes(store, ".maf") + archpath::FolderBytes(store, ".mai");
    std::printf("| %s | %s | %d | %.0f | %.1f | %.0f | %.0f |\n", passphrase ? "yes" : "no",
                workerOnly ? "worker only" : "sender to store", records, double(queued) / records, seconds,
                records / seconds, double(archived) / records);
}

}  // namespace

int main(int argc, char** argv)
{
    int records = 2000;
    size_t kbytes = 2;
    archcorpus::CorpusRunSettings corpus;
    corpus.conversations = 0;
    corpus.folder = fs::temp_directory_path() / ("qp_archive_load_" + std::to_string(getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* value = argv[i + 1];
        if (std::strcmp(argv[i], "--records") == 0) records = std::atoi(value);
        if (std::strcmp(argv[i], "--kbytes") == 0) kbytes = std::strtoul(value, nullptr, 10);
        if (std::strcmp(argv[i], "--corpus") == 0) corpus.conversations = std::strtoul(value, nullptr, 10);
        if (std::strcmp(argv[i], "--seed") == 0) corpus.seed = std::strtoull(value, nullptr, 10);
        if (std::strcmp(argv[i], "--passphrase") == 0) corpus.passphrase = std::atoi(value) != 0;
        if (std::strcmp(argv[i], "--page") == 0) corpus.pageHits = static_cast<uint32_t>(std::atoi(value));
        if (std::strcmp(argv[i], "--repeat") == 0) corpus.repeat = std::atoi(value);
        if (std::strcmp(argv[i], "--folder") == 0) corpus.folder = value;
        if (std::strcmp(argv[i], "--keep") == 0) corpus.keep = std::atoi(value) != 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
    MemoryInit();
    int rc = 0;
    if (corpus.conversations > 0) {
        rc = archcorpus::RunCorpus(corpus);
    } else {
        const fs::path base = corpus.folder;
        fs::create_directories(base / "root/opt/varden/lib");
        std::ofstream(base / "root/opt/varden/lib/kschr215.dat") << "table";
        setenv("QP_ROOT", (base / "root").c_str(), 1);
        std::printf("| passphrase | path | records | queue file bytes | seconds | conversations/s | archive bytes/conversation |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        for (bool workerOnly : {false, true})
            for (bool passphrase : {false, true}) Run(base / "run", records, kbytes * 1024, passphrase, workerOnly);
        fs::remove_all(base);
    }
    MemoryCleanup();
    return rc;
}
