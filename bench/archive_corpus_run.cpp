// The corpus through the archive path into searchable month indexes.
#include "bench/archive_corpus_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/archive_path.h"
#include "bench/archive_search_latency.h"
#include "bench/conversation_corpus.h"
#include "bench/load_util.h"
#include "server/aa/archive/archive_indexing.h"
#include "server/aa/maint/archive_maintenance.h"
#include "server/base/dates.h"

namespace archcorpus {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The one corpus year. Conversation start times, the date ranges of the queries and the
// maintenance clock all derive from it, so they move together when it changes.
constexpr uint16_t kYear = 2025;

// Gives the first second of a day: the time fields of `d` stay zero. Months are passed from 1 but
// DATIM counts them from 0, so March goes in as 2. Callers get the last second of a period by
// subtracting 1 from the start of the next, as in Secs(kYear + 1, 1, 1) - 1 for the end of 31
// December.
uint32_t Secs(uint16_t year, int month, int day)
{
    DATIM d{};
    d.wYear = year;
    d.bMonth = static_cast<uint8_t>(month - 1);
    d.bDay = static_cast<uint8_t>(day);
    uint32_t secs = 0;
    KtrdateDate2Secs(&d, &secs);
    return secs;
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The name form that QuerySet's DN query searches by. The expected count is still looked up by the
// bare uid, because that is the key of CorpusFacts::byUser.
std::string Dn(const std::string& uid)
{
    return "cn=" + uid + ",ou=users,o=quillpost";
}

// Lets a unique_ptr own the started module, so the early returns of RunCorpus stop it too.
struct ModuleCloser {
    void operator()(ArchiveModule* m) const { QPArcModuleStop(m); }
};

// ArcMaintenanceStop wants the address of a pointer. It gets that of the parameter, a local copy,
// so whatever it writes there doesn't reach the owning unique_ptr.
struct MaintenanceStopper {
    void operator()(ArcMaintenance* m) const { ArcMaintenanceStop(&m); }
};

// The maintenance thread on a clock that stands still at midnight, so its timetable (first tasks at 04:00)
// never runs in the bench: only the updates on arrival do.
std::unique_ptr<ArcMaintenance, MaintenanceStopper> StartMaintenance(ArchiveModule* module, uint32_t seconds)
{
    // Set before the start, so that the thread finds its interval from the beginning.
    module->updateSeconds = seconds;
    ArcMaintenanceSettings settings;
    // bMonth stays 0, which is January, so the clock reads 1 January of the year after the corpus.
    settings.clock = [] {
        DATIM d{};
        d.wYear = kYear + 1;
        d.bDay = 1;
        return d;
    };
    // Null at first, so a start that fails without setting it hands the caller a null pointer,
    // which RunCorpus takes as the failure.
    ArcMaintenance* raw = nullptr;
    if (const RESULT rc = ArcMaintenanceStart(&raw, module, settings); rc != 0)
        std::fprintf(stderr, "maintenance thread: 0x%X\n", unsigned(rc));
    return std::unique_ptr<ArcMaintenance, MaintenanceStopper>(raw);
}

// What the written corpus holds, to check the searches' counts against.
struct CorpusFacts {
    // One entry per conversation, in the order of their numbers.
    std::vector<uint32_t> starts;
    // Conversations by participant uid: the hit count expected of a search for that user.
    std::map<std::string, long> byUser;
    uint64_t queuedBytes = 0, documentBytes = 0;

    // Both ends count, so `to` must be the last second wanted and not the first one after it.
    long Between(uint32_t from, uint32_t to) const
    {
        long n = 0;
        for (uint32_t s : starts) n += s >= from && s <= to ? 1 : 0;
        return n;
    }
};

// Conversation n begins at an even share of the year, in arrival order as the messaging agent queues them.
uint32_t StartOf(std::size_t n, std::size_t total)
{
    // The margins keep every start inside the year: the first lies ten minutes after midnight on 1
    // January, and all lie more than an hour before the year's end, as n stays below total.
    const uint32_t from = Secs(kYear, 1, 1) + 600, to = Secs(kYear + 1, 1, 1) - 3600;
    // Multiplied as doubles, since the product would overflow 32 bits. The 365 days less both
    // margins are 31,531,800 seconds, so with 100,000 conversations the starts lie about 315.3
    // seconds apart and conversation 1 begins 315 seconds after conversation 0.
    return from + static_cast<uint32_t>(double(to - from) * double(n) / double(total));
}

// The corpus's facts, and with `write` its queue files in `folder`.
CorpusFacts WriteQueue(const qpbench::ConversationCorpus& corpus, std::size_t total, const fs::path& folder,
                       bool write)
{
    if (write) fs::create_directories(folder);
    CorpusFacts facts;
    for (std::size_t n = 0; n < total; ++n) {
        const uint32_t start = StartOf(n, total);
        // Made and enciphered even when nothing is written: the expected counts and byte sums must
        // come out the same for a run that only searches an existing store.
        const qpbench::Conversation c = corpus.Make(n, start);
        const std::vector<uint8_t> bytes = archpath::QueueFileBytes(c.document);
        // The number n serves as the serial, which keeps the file names apart when several
        // conversations begin in the same second.
        if (write) archpath::WriteQueueFile(folder, start, static_cast<uint32_t>(n), bytes);
        facts.starts.push_back(start);
        for (const qpbench::Participant* p : c.participants) ++facts.byUser[p->uid];
        facts.queuedBytes += bytes.size();
        facts.documentBytes += c.document.size();
    }
    return facts;
}

// Two words that stand side by side in a message of conversation n, as a quoted phrase.
std::string PhraseOf(const qpbench::ConversationCorpus& corpus, std::size_t n)
{
    // Only words of three or more lower-case letters qualify. A word with punctuation or a capital
    // is passed over, so the quoted phrase holds nothing but letters and one space.
    auto plain = [](const std::string& w) {
        return w.size() > 2 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    };
    for (const std::string& m : corpus.Make(n).messages) {
        // Starts empty for each message, so a phrase never joins the end of one message to the
        // start of the next.
        std::string previous;
        for (std::size_t at = 0; at <= m.size();) {
            // Without a further space find returns npos, and min turns that into the message's
            // end. `at` then becomes size + 1, which ends the loop.
            const std::size_t end = std::min(m.find(' ', at), m.size());
            const std::string word = m.substr(at, end - at);
            // In "the report, was sent today" the comma rules out "report,", and with it both
            // pairs it belongs to, so the result is "was sent".
            if (plain(previous) && plain(word)) return "\"" + previous + " " + word + "\"";
            previous = word;
            at = end + 1;
        }
    }
    return "";
}

// A word of the vocabulary's rank `from` or beyond that conversation n uses.
std::string RareWordOf(const qpbench::ConversationCorpus& corpus, std::size_t n, std::size_t from)
{
    const auto& words = corpus.Vocabulary();
    std::map<std::string, std::size_t> rank;
    // Serves as a set of the rare words; only whether a key exists is asked below. With a
    // vocabulary of `from` words or fewer it stays empty, and the last word is returned.
    for (std::size_t r = from; r < words.size(); ++r) rank[words[r]] = r;
    for (const std::string& m : corpus.Make(n).messages)
        for (std::size_t at = 0; at <= m.size();) {
            const std::size_t end = std::min(m.find(' ', at), m.size());
            if (rank.count(m.substr(at, end - at)) != 0) return m.substr(at, end - at);
            at = end + 1;
        }
    // Reached when conversation n uses no word that rare. The word returned then need not occur in
    // that conversation.
    return words.back();
}

// Builds the same queries for the same corpus and total, so runs can be compared. Each entry is
// label, first and last second, user, text and, where the facts supply it, the expected hit count;
// the three text queries leave that count at its default. The sample conversations are picked at
// fixed fractions: of 100,000 they are numbers 50,000 and 25,000 for the users, 33,333 for the
// rare word and 20,000 for the phrase.
std::vector<archsearch::LatencyQuery> QuerySet(const qpbench::ConversationCorpus& corpus, const CorpusFacts& facts,
                                               std::size_t total)
{
    const uint32_t from = Secs(kYear, 1, 1), to = Secs(kYear + 1, 1, 1) - 1;
    const std::string frequent = corpus.Vocabulary()[1];
    const std::string rare = RareWordOf(corpus, total / 3, 30000);
    const qpbench::Conversation user = corpus.Make(total / 2), other = corpus.Make(total / 4);
    auto known = [&](const std::string& uid) {
        const auto it = facts.byUser.find(uid);
        return it != facts.byUser.end() ? it->second : 0;
    };
    // Covers April and May whole and March and June in part, so month indexes must be cut at both
    // ends of the range.
    const uint32_t rangeFrom = Secs(kYear, 3, 15), rangeTo = Secs(kYear, 6, 15) - 1;
    return {
        {"frequent word `" + frequent + "`", from, to, "", frequent},
        {"rare AND frequent `" + rare + " " + frequent + "`", from, to, "", rare + " " + frequent},
        {"phrase `" + PhraseOf(corpus, total / 5) + "`", from, to, "", PhraseOf(corpus, total / 5)},
        {"user id `" + user.participants[0]->uid + "`", from, to, user.participants[0]->uid, "",
         known(user.participants[0]->uid)},
        {"DN `" + Dn(other.participants[0]->uid) + "`", from, to, Dn(other.participants[0]->uid), "",
         known(other.participants[0]->uid)},
        {"range 15 Mar - 14 Jun, no text", rangeFrom, rangeTo, "", "", facts.Between(rangeFrom, rangeTo)},
    };
}

}  // namespace

// Runs in one of three ways: the full path into a new store, searches over a kept store, or
// searches through a running service when a port is set. The facts are computed in all three,
// because the searches are checked against them.
int RunCorpus(const CorpusRunSettings& settings)
{
    const fs::path& base = settings.folder;
    // Guards all changes to the folder up to the module's start; the other two ways must leave an
    // existing store alone.
    const bool writes = !settings.searchesOnly && settings.service.port == 0;
    if (writes) {
        // Leftovers of an earlier run would spoil the counts of stored, remaining and found
        // conversations.
        fs::remove_all(base);
        const fs::path lib = base / "root/opt/varden/lib";
        fs::create_directories(lib);
        fs::copy_file(KSIFT_CHAR_TABLES_PATH, lib / "kschr215.dat");
    }
    // Must precede QPArcModuleStart. A searches-only run relies on the root folder that the
    // earlier run left in `base`.
    setenv("QP_ROOT", (base / "root").c_str(), 1);

    qpbench::ConversationCorpus corpus;
    if (!corpus.Load(settings.seed)) {
        std::fprintf(stderr, "the word list %s cannot be read\n", qpbench::kWordListPath);
        return 1;
    }
    const std::size_t total = settings.conversations;
    const fs::path maQueue = base / "ma-queue", aaQueue = base / "aa-queue", store = base / "store";
    // This first timing includes making and enciphering the conversations, not just writing them.
    // The clock is started anew before the path runs.
    auto start = Clock::now();
    const CorpusFacts facts = WriteQueue(corpus, total, maQueue, writes);
    std::printf("load average at the start: %s\n", loadutil::LoadAverage().c_str());
    std::printf("corpus: %zu conversations (seed %llu) written as queue files in %.1f s: %.0f bytes of XML, "
                "%.0f bytes of queue file per conversation\n",
                total, static_cast<unsigned long long>(settings.seed), Seconds(start),
                double(facts.documentBytes) / double(total), double(facts.queuedBytes) / double(total));

    if (settings.service.port != 0) {
        // Queries of other words in front of each timed search push it out of what the months keep.
        std::vector<archsearch::LatencyQuery> pushOut;
        const auto& words = corpus.Vocabulary();
        // Takes up to eight words from the end of the vocabulary; the second condition keeps the
        // index at 1 or above in a short list.
        for (std::size_t n = 1; n <= 8 && n < words.size(); ++n)
            pushOut.push_back({"push-out", Secs(kYear, 1, 1), Secs(kYear + 1, 1, 1) - 1, "", words[words.size() - n]});
        const bool ok = archsearch::TimeTlsQueries(settings.service, QuerySet(corpus, facts, total),
                                                   {settings.pageHits, settings.repeat},
                                                   settings.freshSearches ? pushOut : std::vector<archsearch::LatencyQuery>{});
        std::printf("\nload average at the end: %s\n", loadutil::LoadAverage().c_str());
        return ok ? 0 : 1;
    }
    const std::string storePath = store.string(), cipher = settings.passphrase ? archpath::PassphraseSetting("load passphrase") : "";
    // The settings hold bare pointers into `storePath` and `cipher`, which is why both are named
    // variables that outlive the start call.
    const ArcModuleSetting moduleSettings[] = {{"AM_StorePath", storePath.c_str()}, {"AM_Passphrase", cipher.c_str()}};
    ArchiveModule* raw = nullptr;
    if (RESULT rc = QPArcModuleStart(&raw, "/", moduleSettings, 2, nullptr); rc != 0) {
        std::fprintf(stderr, "archive module: 0x%X\n", unsigned(rc));
        return 1;
    }
    std::unique_ptr<ArchiveModule, ModuleCloser> module(raw);
    int failures = 0;
    {
        // Declared in an inner block so that it is destroyed before module.reset() stops the
        // module it works on.
        ArchiveIndexing indexing;
        if (RESULT rc = indexing.Start(module.get()); rc != 0) {
            std::fprintf(stderr, "month indexes: 0x%X\n", unsigned(rc));
            return 1;
        }
        double storedSeconds = 0;
        // A searches-only run stores nothing, so `stored` is preset to the total for the check
        // further down to hold.
        uint64_t stored = settings.searchesOnly ? total : 0, failed = 0, setAside = 0;
        start = Clock::now();
        if (!settings.searchesOnly) {
            // Declared before `path` and so destroyed after it: the path stops first, then the
            // maintenance thread, both before the final update.
            auto maintenance = settings.updateSeconds != 0 ? StartMaintenance(module.get(), settings.updateSeconds)
                                                           : nullptr;
            if (settings.updateSeconds != 0 && maintenance == nullptr) return 1;
            archpath::ArchivePath path(module.get(), aaQueue);
            if (!path.Ok() || !path.StartSenders({maQueue}, settings.connections)) return 1;
            // A stall counts as a failure but doesn't end the run, so the tables still show how
            // far it got.
            if (!path.WaitStored(total)) ++failures;
            storedSeconds = Seconds(start);
            // The counters belong to the worker, which is gone once `path` leaves this block.
            stored = path.Worker().stored.load();
            failed = path.Worker().failed.load();
            setAside = path.Worker().setAside.load();
        }
        // The month indexes' update, as the maintenance thread and the console's update action run it: all
        // of them, or what the updates on arrival left waiting (the thread ends with the path, after the
        // update it runs: counted from the last conversation stored).
        const IndexLayerStatus updated = settings.searchesOnly ? 0 : indexing.Admin()->UpdateIndexes();
        // The difference also contains the time to stop the path and the thread. With everything
        // stored after 40 s and searchable after 55 s, it is 15 s.
        const double endToEnd = Seconds(start), updateSeconds = endToEnd - storedSeconds;
        if (updated != 0) {
            std::fprintf(stderr, "update: 0x%X\n", unsigned(updated));
            ++failures;
        }

        // Counted back: stored by the worker, nothing left or set aside, and every one found in its month.
        const long found = archsearch::CountHits(
            module.get(), {"all", Secs(kYear, 1, 1), Secs(kYear + 1, 1, 1) - 1, "", "", long(total)});
        // FolderFiles doesn't descend, so files in the problem folder below `aaQueue` are counted
        // only in `problems`. A folder that doesn't exist counts as 0.
        const uint64_t left = archpath::FolderFiles(maQueue) + archpath::FolderFiles(aaQueue),
                       problems = archpath::FolderFiles(aaQueue / ARC_PROBLEM_FOLDER);
        if (stored != total || failed != 0 || setAside != 0 || left != 0 || problems != 0 || found != long(total))
            ++failures;
        const uint64_t maf = archpath::FolderBytes(store, ".maf"), mai = archpath::FolderBytes(store, ".mai"),
                       index = archpath::FolderBytes(module->indexFolder, nullptr, true);
        std::printf("load average after the update: %s\n\n", loadutil::LoadAverage().c_str());
        std::printf("| passphrase | sender connections | updates on arrival | conversations | queue to stored s | stored to searchable s | "
                    "end to end s | conversations/s end to end | stored/s | stored | failed | left in queues | "
                    "found by search |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        const std::string onArrival =
            settings.updateSeconds == 0 ? "no" : "every " + std::to_string(settings.updateSeconds) + " s";
        std::printf("| %s | %u | %s | %zu | %.1f | %.1f | %.1f | %.0f | %.0f | %llu | %llu | %llu | %ld |\n\n",
                    settings.passphrase ? "yes" : "no", unsigned(settings.connections), onArrival.c_str(), total, storedSeconds, updateSeconds, endToEnd,
                    double(total) / endToEnd, double(total) / storedSeconds, static_cast<unsigned long long>(stored),
                    static_cast<unsigned long long>(failed + setAside + problems),
                    static_cast<unsigned long long>(left), found);
        std::printf("| bytes per conversation | archive files .maf | archive index .mai | month indexes | all |\n");
        std::printf("|---|---|---|---|---|\n");
        std::printf("| | %.0f | %.0f | %.0f | %.0f |\n\n", double(maf) / double(total), double(mai) / double(total),
                    double(index) / double(total), double(maf + mai + index) / double(total));
        std::fflush(stdout);

        // Latencies over an incomplete store would mean little, so any failure so far skips the
        // timing; a failure here also skips the service queries below.
        if (failures == 0 && !archsearch::TimeQueries(module.get(), QuerySet(corpus, facts, total),
                                                      {settings.pageHits, settings.repeat}))
            ++failures;
        std::printf("\nThrough the archive search service, as qparc asks it:\n\n");
        if (failures == 0 && !archsearch::TimeServiceQueries(module.get(), QuerySet(corpus, facts, total),
                                                             {settings.pageHits, settings.repeat}))
            ++failures;
        std::printf("\nload average at the end: %s\n", loadutil::LoadAverage().c_str());
    }
    // The module has to let go of its store before the folder is deleted.
    module.reset();
    if (!settings.keep && !settings.searchesOnly) fs::remove_all(base);
    if (failures != 0) std::fprintf(stderr, "conversations were lost or a step failed\n");
    return failures == 0 ? 0 : 1;
}

}  // namespace archcorpus
