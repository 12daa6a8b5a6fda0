// libksift's latency for one query over a range of month indexes, the way the archive answers a range:
// the corpus's conversations, spread over months of their own, are stored through conversation storage
// into an archive module whose month indexes take them; the indexes are updated and compressed; then each
// query is asked over the newest 1, 12 and 24 months with the index manager's count (KSAdmin::CountHits)
// and its first page of 100 hits, newest first (KSAdmin::Search).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "bench/search_bench/engines.h"
#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/store/archive_module.h"
#include "server/base/dates.h"

namespace qpbench {

namespace {

namespace fs = std::filesystem;

constexpr int kFirstYear = 2024;
constexpr std::uint32_t kPageHits = 100;
constexpr int kQueriesPerClass = 10;

// Seconds since 1970 at the start of month `m` counted from January of kFirstYear.
std::uint32_t MonthStart(int m)
{
    // The month field counts from 0 and the day from 1: m = 14 gives the year 2025 and month 2,
    // which is March. The braces zero the remaining fields, so the time is midnight.
    DATIM d{};
    d.wYear = static_cast<std::uint16_t>(kFirstYear + m / 12);
    d.bMonth = static_cast<std::uint8_t>(m % 12);
    d.bDay = 1;
    std::uint32_t secs = 0;
    KtrdateDate2Secs(&d, &secs);
    return secs;
}

std::string ArchiveQuery(std::uint32_t start, std::uint32_t end, const std::string& text)
{
    // The clause has a fixed length of 43 characters, as both times are padded to eight hex
    // digits, so it fits the buffer. The query text gets parentheses of its own so that operators
    // inside it cannot bind to the time clause.
    char clause[64];
    std::snprintf(clause, sizeof clause, "((/summary = <conv<time >%08X<%08X)", start, end);
    return std::string(clause) + " & (" + text + "))";
}

struct ModuleCloser {
    void operator()(ArchiveModule* m) const { QPArcModuleStop(m); }
};

}  // namespace

int RunMonths(const ConversationCorpus& corpus, int months, std::size_t perMonth, std::uint64_t seed,
              const std::string& folder)
{
    // A private root that holds the conversion table where the archive looks for it.
    fs::remove_all(folder);
    const fs::path lib = fs::path(folder) / "root/opt/varden/lib";
    fs::create_directories(lib);
    fs::copy_file(KSIFT_CHAR_TABLES_PATH, lib / "kschr215.dat");
    // This has to happen before the archive module starts, so that the module and all that follows
    // run against the private root.
    setenv("QP_ROOT", (fs::path(folder) / "root").c_str(), 1);
    // The setting below holds only a pointer into this string, so the string has to stay alive and
    // unchanged while the setting is in use.
    const std::string store = folder + "/store";
    const ArcModuleSetting settings[] = {{"AM_StorePath", store.c_str()}};
    ArchiveModule* raw = nullptr;
    if (const RESULT rc = QPArcModuleStart(&raw, "/", settings, 1, nullptr); rc != 0) {
        std::fprintf(stderr, "archive module: 0x%X\n", static_cast<unsigned>(rc));
        return 1;
    }
    // Owned outside the inner block on purpose: the indexing object inside it is destroyed first,
    // on the early returns too, and only then is the module stopped.
    std::unique_ptr<ArchiveModule, ModuleCloser> module(raw);
    {
        ArchiveIndexing indexing;
        if (const RESULT rc = indexing.Start(module.get()); rc != 0) {
            std::fprintf(stderr, "month indexes: 0x%X\n", static_cast<unsigned>(rc));
            return 1;
        }
        KSAdmin* admin = indexing.Admin();

        // Conversations spread over the first 27 days of each month.
        const std::uint32_t spacing = static_cast<std::uint32_t>(27u * 86400u / perMonth);
        double start = Now();
        for (int m = 0; m < months; ++m)
            for (std::size_t k = 0; k < perMonth; ++k) {
                // The numbers run on across the months, so no conversation is stored twice: with
                // 400 a month, k = 5 in month 2 is number 805.
                const std::size_t n = static_cast<std::size_t>(m) * perMonth + k;
                const Conversation c =
                    corpus.Make(n, MonthStart(m) + 3600 + static_cast<std::uint32_t>(k) * spacing);
                std::string bytes = c.document;
                // The record is filled up with zero bytes to a multiple of 8: 1001 bytes become
                // 1008, while 1000 stay as they are.
                bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
                if (const RESULT rc =
                        QPArcStoreSession(module.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
                    rc != 0) {
                    std::fprintf(stderr, "storing conversation %zu: 0x%X\n", n, static_cast<unsigned>(rc));
                    return 1;
                }
            }
        // This time includes generating the conversations, since corpus.Make runs inside the loop.
        const double stored = Now() - start;
        start = Now();
        if (const IndexLayerStatus rc = admin->UpdateIndexes(); rc != 0)
            std::fprintf(stderr, "update: 0x%X\n", static_cast<unsigned>(rc));
        const double updated = Now() - start;
        start = Now();
        if (const IndexLayerStatus rc = admin->CompressIndexes(); rc != 0)
            std::fprintf(stderr, "compress: 0x%X\n", static_cast<unsigned>(rc));
        const double compressed = Now() - start;
        std::printf("%d months of %zu conversations: stored in %.1f s, indexes updated in %.1f s, compressed in "
                    "%.1f s, %.1f MB of month indexes\n\n",
                    months, perMonth, stored, updated, compressed,
                    static_cast<double>(DiskBytes(store + "/ksidx")) / 1e6);

        // The first ten queries of each class are kept, in the order MakeQueries gives them. They
        // are drawn from the vocabulary of all months together, so over a short range some may
        // find little or nothing.
        std::vector<std::pair<int, std::string>> queries;
        std::map<int, int> taken;
        for (const auto& q : MakeQueries(corpus, static_cast<std::size_t>(months) * perMonth, seed))
            if (taken[q.first]++ < kQueriesPerClass) queries.push_back(q);

        std::vector<char> buffer(16 << 20);
        std::printf("%-7s %6s %10s %10s %10s %10s %12s\n", "class", "months", "count p50", "p95", "page p50",
                    "p95", "mean hits");
        for (const int range : {1, 12, 24}) {
            if (range > months) break;
            // The range ends with the last second of the newest month: with 24 months stored, a
            // range of 12 runs from the start of month 12, January 2025, to the end of December
            // 2025.
            const std::uint32_t from = MonthStart(months - range), to = MonthStart(months) - 1;
            std::vector<double> countMs[5], pageMs[5];
            double hits[5] = {};
            int asked[5] = {};
            for (const auto& [cls, text] : queries) {
                const std::string q = ArchiveQuery(from, to, text);
                const auto length = static_cast<std::uint32_t>(q.size());
                std::uint32_t count = 0, written = 0;
                auto page = [&] {
                    // The size is passed by address, so it is set to the full buffer again before
                    // each call and cannot carry over from the previous one.
                    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
                    return admin->Search(q.c_str(), length, 1, kPageHits, &written, buffer.data(), &size);
                };
                // This first round is not timed. It sorts out queries that fail, which then enter
                // no figure at all, and it means the timed rounds repeat a query already asked
                // once.
                if (const IndexLayerStatus rc = admin->CountHits(q.c_str(), length, &count); rc != 0 || page() != 0) {
                    std::fprintf(stderr, "query %s failed: 0x%X\n", q.c_str(), static_cast<unsigned>(rc));
                    continue;
                }
                hits[cls] += count;
                ++asked[cls];
                // Five timed rounds for each of up to ten queries give at most 50 samples per
                // class and range for the percentiles.
                for (int r = 0; r < 5; ++r) {
                    double t0 = Now();
                    admin->CountHits(q.c_str(), length, &count);
                    countMs[cls].push_back((Now() - t0) * 1000);
                    t0 = Now();
                    page();
                    pageMs[cls].push_back((Now() - t0) * 1000);
                }
            }
            // The index is the class number, so it must match the order of kQueryClasses. The
            // divisor is at least 1, which makes the mean 0 for a class in which no query
            // succeeded.
            for (int c = 0; c < 5; ++c)
                std::printf("%-7s %6d %10.3f %10.3f %10.3f %10.3f %12.1f\n", kQueryClasses[c], range,
                            Percentile(countMs[c], 0.5), Percentile(countMs[c], 0.95), Percentile(pageMs[c], 0.5),
                            Percentile(pageMs[c], 0.95), hits[c] / std::max(1, asked[c]));
        }
    }
    return 0;
}

}  // namespace qpbench
