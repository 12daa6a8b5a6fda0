// Load program of the archive path in one process (bench/archive_path.h): conversation records put into
// the messaging agent's archive queue go through its real MTP sender, the archive agent's receiver and
// worker into an archive store (syncs on).
//
//   archive_load [--records N] [--kbytes K] [--rows SxC,...]
//       N synthetic records of about K KB of message text each, with and without an archive passphrase,
//       sender to store (one messaging agent's sender over one and over four connections, four senders
//       over one each) and worker alone, without and with the hand-off to the month indexes' update lists
//       (as the agent stores): conversations/s from queue to stored, archive bytes per conversation.
//       --rows keeps the rows without month indexes of the listed senders x connections ("0x0": the
//       worker alone), e.g. "1x1,4x1".
//   archive_load --corpus N [--seed S] [--passphrase 0|1] [--page P] [--repeat R] [--folder DIR] [--keep 1]
//                [--update-seconds U] [--connections C] [--searches-only 1]
//       N conversations of the benchmarks' corpus over the twelve months of a year, until they are
//       searchable after the month indexes' update (with U, also every U seconds as they arrive), sent
//       over C sender connections (1); then search latency (bench/archive_corpus_run.h). With
//       --searches-only 1, only the search latency over what an earlier run kept in DIR.
//   archive_load --corpus N [--seed S] [--page P] [--repeat R] --port PORT --ca FILE --user NAME
//                (--password PW | --password-file FILE) [--host ADDRESS] [--max M] [--fresh 0|1]
//       only the search latency through a running archive agent's search service over TLS whose store
//       holds that corpus, logged in once as qparc logs in (M: qparc's --max, 100); with --fresh 1 (the
//       default) each timed search is pushed out of what the agent keeps of recent queries first.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/archive_corpus_run.h"
#include "bench/archive_path.h"
#include "server/aa/archive/archive_indexing.h"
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

// How the records travel: `senders` messaging agents' senders over `connections` each; none: the worker
// alone takes the files from its own queue folder (the store's share of the time).
struct Way {
    uint32_t senders;
    uint32_t connections;
    bool indexes = false;  // each stored conversation handed to its month index's update list, as the agent does
};

void Run(const fs::path& base, int records, size_t textBytes, bool passphrase, Way way)
{
    fs::remove_all(base);
    const fs::path aaQueue = base / "aa-queue", store = base / "store";
    const bool workerOnly = way.senders == 0;
    std::vector<fs::path> maQueues;
    for (uint32_t i = 0; i < std::max<uint32_t>(way.senders, 1); ++i)
        maQueues.push_back(workerOnly ? aaQueue : base / ("ma-queue-" + std::to_string(i)));
    for (const fs::path& folder : maQueues) fs::create_directories(folder);
    // The records dealt out to the senders in turn.
    for (int i = 0; i < records; ++i)
        archpath::WriteQueueFile(maQueues[static_cast<size_t>(i) % maQueues.size()], kRecordTime,
                                 static_cast<uint32_t>(i), archpath::QueueFileBytes(SyntheticRecord(i, textBytes)));
    uint64_t queued = 0;
    for (const fs::path& folder : maQueues) queued += archpath::FolderBytes(folder, nullptr);

    const std::string cipher = passphrase ? archpath::PassphraseSetting("load passphrase") : "";
    const std::string storePath = store.string();
    const ArcModuleSetting settings[] = {{"AM_StorePath", storePath.c_str()}, {"AM_Passphrase", cipher.c_str()}};
    ArchiveModule* module = nullptr;
    if (RESULT rc = QPArcModuleStart(&module, "/", settings, 2, nullptr); rc != 0) {
        std::fprintf(stderr, "archive module: 0x%X (QP_ROOT needs opt/varden/lib/kschr215.dat)\n", unsigned(rc));
        std::exit(1);
    }
    double seconds = 0;
    uint64_t stored = 0;
    {
        ArchiveIndexing indexing;
        if (way.indexes && indexing.Start(module) != 0) {
            std::fprintf(stderr, "month indexes cannot start\n");
            std::exit(1);
        }
        const auto start = Clock::now();
        archpath::ArchivePath path(module, aaQueue);
        if (path.Ok() && (workerOnly || path.StartSenders(maQueues, way.connections)))
            path.WaitStored(static_cast<uint64_t>(records));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        stored = path.Ok() ? path.Worker().stored.load() : 0;
    }
    QPArcModuleStop(module);
    const uint64_t archived = archpath::FolderBytes(store, ".maf") + archpath::FolderBytes(store, ".mai");
    const std::string how = (workerOnly ? "worker only"
                                        : std::to_string(way.senders) + (way.senders == 1 ? " sender" : " senders") +
                                              " x " + std::to_string(way.connections) + " to store") +
                            (way.indexes ? ", month indexes" : "");
    std::printf("| %s | %s | %d | %llu | %.0f | %.1f | %.0f | %.0f |\n", passphrase ? "yes" : "no", how.c_str(),
                records, static_cast<unsigned long long>(stored), double(queued) / records, seconds, records / seconds,
                double(archived) / records);
}

}  // namespace

int main(int argc, char** argv)
{
    int records = 2000;
    size_t kbytes = 2;
    archcorpus::CorpusRunSettings corpus;
    corpus.conversations = 0;
    corpus.folder = fs::temp_directory_path() / ("qp_archive_load_" + std::to_string(getpid()));
    std::string rows;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* value = argv[i + 1];
        if (std::strcmp(argv[i], "--rows") == 0) rows = std::string(",") + value + ",";
        if (std::strcmp(argv[i], "--records") == 0) records = std::atoi(value);
        if (std::strcmp(argv[i], "--kbytes") == 0) kbytes = std::strtoul(value, nullptr, 10);
        if (std::strcmp(argv[i], "--corpus") == 0) corpus.conversations = std::strtoul(value, nullptr, 10);
        if (std::strcmp(argv[i], "--seed") == 0) corpus.seed = std::strtoull(value, nullptr, 10);
        if (std::strcmp(argv[i], "--passphrase") == 0) corpus.passphrase = std::atoi(value) != 0;
        if (std::strcmp(argv[i], "--page") == 0) corpus.pageHits = static_cast<uint32_t>(std::atoi(value));
        if (std::strcmp(argv[i], "--repeat") == 0) corpus.repeat = std::atoi(value);
        if (std::strcmp(argv[i], "--folder") == 0) corpus.folder = value;
        if (std::strcmp(argv[i], "--keep") == 0) corpus.keep = std::atoi(value) != 0;
        if (std::strcmp(argv[i], "--searches-only") == 0) corpus.searchesOnly = std::atoi(value) != 0;
        if (std::strcmp(argv[i], "--connections") == 0) corpus.connections = std::strtoul(value, nullptr, 10);
        if (std::strcmp(argv[i], "--host") == 0) corpus.service.host = value;
        if (std::strcmp(argv[i], "--port") == 0) corpus.service.port = static_cast<uint16_t>(std::atoi(value));
        if (std::strcmp(argv[i], "--ca") == 0) corpus.service.ca = value;
        if (std::strcmp(argv[i], "--user") == 0) corpus.service.user = value;
        if (std::strcmp(argv[i], "--password") == 0) corpus.service.password = value;
        if (std::strcmp(argv[i], "--password-file") == 0) std::getline(std::ifstream(value), corpus.service.password);
        if (std::strcmp(argv[i], "--max") == 0) corpus.service.maxHits = std::strtoul(value, nullptr, 10);
        if (std::strcmp(argv[i], "--fresh") == 0) corpus.freshSearches = std::atoi(value) != 0;
        if (std::strcmp(argv[i], "--update-seconds") == 0) corpus.updateSeconds = std::strtoul(value, nullptr, 10);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
    MemoryInit();
    int rc = 0;
    if (corpus.conversations > 0) {
        rc = archcorpus::RunCorpus(corpus);
    } else {
        const fs::path base = corpus.folder;
        fs::create_directories(base / "root/opt/varden/lib");
        fs::copy_file(KSIFT_CHAR_TABLES_PATH, base / "root/opt/varden/lib/kschr215.dat",
                      fs::copy_options::overwrite_existing);
        setenv("QP_ROOT", (base / "root").c_str(), 1);
        std::printf("| passphrase | path | records | stored | queue file bytes | seconds | conversations/s | "
                    "archive bytes/conversation |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const Way way : {Way{1, 1}, Way{1, 4}, Way{4, 1}, Way{0, 0}, Way{1, 4, true}, Way{4, 1, true},
                              Way{0, 0, true}}) {
            const std::string name = "," + std::to_string(way.senders) + "x" + std::to_string(way.connections) + ",";
            if (!rows.empty() && (way.indexes || rows.find(name) == std::string::npos)) continue;
            for (bool passphrase : {false, true}) Run(base / "run", records, kbytes * 1024, passphrase, way);
        }
        fs::remove_all(base);
    }
    MemoryCleanup();
    return rc;
}
