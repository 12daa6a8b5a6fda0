// Query latency on the indexes a build run left: the same 200 query strings, drawn from the corpus's
// vocabulary in five classes, through libksift (as the archive queries), Xapian and FTS5. One timed run
// is the hit count plus the first 100 hits; each query is warmed up once and then timed 5 times.
#include <sqlite3.h>
#include <xapian.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>

#include "bench/search_bench/engines.h"
#include "search/tools/index_folder.h"

namespace qpbench {

namespace {

// TimeAll adds the warm-up run to these, so each query runs six times per engine.
constexpr int kRepetitions = 5;
// The FTS5 statement has the same number written into its SQL as LIMIT 100; change both together.
constexpr ULONG kFirstPage = 100;

// Accepts lowercase ASCII letters only. Empty words and those with digits, capitals, inner
// punctuation or bytes beyond ASCII are refused, which keeps phrase queries to plain words.
bool Alphabetic(const std::string& w)
{
    return !w.empty() &&
           std::all_of(w.begin(), w.end(), [](unsigned char c) { return c >= 'a' && c <= 'z'; });
}

// The words of a message as the corpus wrote them (punctuation dropped), in order.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> words;
    std::string w;
    // The added space closes the last word. "see you, then?" gives see, you, then.
    for (const char c : text + " ") {
        if (c == ' ') {
            while (!w.empty() && (w.back() == ',' || w.back() == '.' || w.back() == '?' || w.back() == '!'))
                w.pop_back();
            // Two spaces in a row, or punctuation standing alone, give an empty word here. It
            // keeps its place in the list, and Alphabetic keeps it out of the pairs.
            words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return words;
}

using Timer = std::function<long(const std::string&)>;  // runs one query, returns its hit count

// Times in milliseconds are pooled per class, while counts holds one entry per query in query
// order. That order lets RunQueries compare the engines index by index.
struct Timing {
    std::vector<double> byClass[5];
    std::vector<long> counts;
};

Timing TimeAll(const std::vector<std::pair<int, std::string>>& queries, const Timer& run)
{
    Timing t;
    for (const auto& [cls, q] : queries) {
        // The count is taken from the untimed run; the results of the timed runs are dropped.
        t.counts.push_back(run(q));  // warm-up
        for (int r = 0; r < kRepetitions; ++r) {
            const double start = Now();
            run(q);
            t.byClass[cls].push_back((Now() - start) * 1000);
        }
    }
    return t;
}

}  // namespace

// Builds 80 single common words, 40 rare words, 40 rare and common pairs, 20 phrases and 20
// prefixes, 200 in all, numbered as classes 0 to 4. The order of the draws matters: an extra or
// missing draw changes every later query. The same input repeats the list only with the same
// standard library, since uniform_int_distribution may differ between them.
std::vector<std::pair<int, std::string>> MakeQueries(const ConversationCorpus& corpus,
                                                     std::size_t conversations, std::uint64_t seed)
{
    // Maps each word to its position in the vocabulary; that position, not a count of occurrences,
    // decides below what is rare.
    std::unordered_map<std::string, std::size_t> rank;
    for (std::size_t r = 0; r < corpus.Vocabulary().size(); ++r)
        rank[corpus.Vocabulary()[r]] = r;
    std::set<std::string> rare;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Rare words and pairs come from at most the first 2000 conversations, so they are known to
    // occur in the corpus.
    const std::size_t sample = std::min<std::size_t>(conversations, 2000);
    for (std::size_t n = 0; n < sample; ++n)
        for (const std::string& m : corpus.Make(n).messages) {
            const std::vector<std::string> w = Split(m);
            for (std::size_t i = 0; i < w.size(); ++i) {
                const auto it = rank.find(w[i]);
                // The set keeps each rare word once, so all are equally likely to be drawn. The
                // pairs keep their repeats, so a pair that occurs often is drawn more often.
                if (it != rank.end() && it->second >= 20000) rare.insert(w[i]);
                if (i + 1 < w.size() && Alphabetic(w[i]) && Alphabetic(w[i + 1]))
                    pairs.emplace_back(w[i], w[i + 1]);
            }
        }
    std::vector<std::string> rares(rare.begin(), rare.end());
    std::mt19937_64 random(seed ^ 0x5EA4C4);
    // Returns an index from 0 to n - 1. With n = 0 the bound would wrap round, which is why the
    // loops over rares and pairs test for empty lists first.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    // The draws below index up to 4999, so the vocabulary must hold at least 5000 words.
    const auto& words = corpus.Vocabulary();
    std::vector<std::pair<int, std::string>> queries;
    for (int i = 0; i < 80; ++i)
        queries.emplace_back(0, words[pick(1000)]);
    // Without any rare word, classes 1 and 2 stay empty and the list shrinks by 80.
    for (int i = 0; i < 40 && !rares.empty(); ++i)
        queries.emplace_back(1, rares[pick(rares.size())]);
    for (int i = 0; i < 40 && !rares.empty(); ++i)
        queries.emplace_back(2, rares[pick(rares.size())] + " " + words[pick(1000)]);
    for (int i = 0; i < 20 && !pairs.empty(); ++i) {
        const auto& [a, b] = pairs[pick(pairs.size())];
        // The quotes make it a phrase query: the two words must stand next to each other, as they
        // did in the sampled message.
        queries.emplace_back(3, "\"" + a + " " + b + "\"");
    }
    // The counter moves only when a word is accepted, so short words are drawn again and do not
    // cost a query. A word such as "order" becomes "orde*", so the prefix is always shorter than
    // the word it came from.
    for (int i = 0; i < 20;) {
        const std::string& w = words[pick(5000)];
        if (w.size() < 5) continue;
        queries.emplace_back(4, w.substr(0, 4) + "*");
        ++i;
    }
    return queries;
}

namespace {

// libksift through the file host, as the archive queries: a fresh query object per query, the
// retrieve object and the index pair kept open.
class KsiftSearch {
  public:
    // Keeps a reference to the tools and hands out a pointer to its own repository, so the tools
    // must outlive the object and the object must stay where it is. The main index is required;
    // the second index of the pair is not checked.
    KsiftSearch(const std::string& folder, const kshost::EngineTools& tools)
        : m_tools(tools), m_repository(folder, nullptr, tools.convert.Get(), tools.detect.Get())
    {
        m_ok = SUCCEEDED(kshost::OpenIndexPair(folder, &m_pair)) && m_pair.main;
        m_retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
        m_ok = m_ok && m_retrieve && SUCCEEDED(m_retrieve->Init(&m_repository, 1, nullptr));
    }
    bool Ok() const { return m_ok; }
    // Returns the hit count reported by EnumHits, or -1 if the call fails.
    long Run(const std::string& q)
    {
        std::u16string text(q.begin(), q.end());
        auto query = ksift::ComPtr<IKSQuery>::Adopt(KSCreateIKSQuery217());
        query->Init(m_tools.convert.Get(), nullptr);
        query->ClearContent();
        query->AddContent(reinterpret_cast<unsigned short*>(text.data()), 100);
        ULONG count = 0;
        ksift::ComPtr<IEnumKSDataItem> hits;
        if (FAILED(m_retrieve->EnumHits(m_pair.main.Get(), m_pair.inc.Get(), query.Get(), nullptr, &count,
                                        hits.Put())))
            return -1;
        // Fetches up to 100 hits one at a time, releasing each before the next, and stops early
        // when the enumerator runs out. The items are not used; fetching them is part of what is
        // timed.
        for (ULONG i = 0; hits && i < kFirstPage; ++i) {
            ksift::ComPtr<IKSDataItem> item;
            ULONG fetched = 0;
            if (hits->Next(1, item.Put(), &fetched) != S_OK || fetched == 0) break;
        }
        return static_cast<long>(count);
    }

  private:
    const kshost::EngineTools& m_tools;
    kshost::FileRepository m_repository;
    kshost::IndexPair m_pair;
    // Declared after the repository and the index pair, so it is released while both still exist.
    ksift::ComPtr<IKSRetrieve> m_retrieve;
    bool m_ok = false;
};

// Xapian: AND as the default operator, phrases and trailing wildcards; the first page, then the estimate.
class XapianSearch {
  public:
    // Opens the compacted copy that BuildXapian wrote last. There is no Ok() here: a database that
    // cannot be opened throws.
    explicit XapianSearch(const std::string& folder) : m_db(folder + "/xapian/compact")
    {
        // The parser expands a trailing wildcard from the terms of this database and cannot do so
        // without it.
        m_parser.set_database(m_db);
        // Xapian would otherwise join words with OR, and "rare common" would match far more than
        // in FTS5, where words side by side mean AND.
        m_parser.set_default_op(Xapian::Query::OP_AND);
    }
    long Run(const std::string& q)
    {
        Xapian::Enquire enquire(m_db);
        enquire.set_query(
            m_parser.parse_query(q, Xapian::QueryParser::FLAG_PHRASE | Xapian::QueryParser::FLAG_WILDCARD));
        const Xapian::MSet page = enquire.get_mset(0, kFirstPage);
        // Only the first page is asked for, so this may be an estimate and can differ from the
        // exact FTS5 count.
        return static_cast<long>(page.get_matches_estimated());
    }

  private:
    Xapian::Database m_db;
    Xapian::QueryParser m_parser;
};

// FTS5: MATCH ... LIMIT 100, then count(*).
class Fts5Search {
  public:
    explicit Fts5Search(const std::string& folder)
    {
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2((folder + "/fts5/fts5.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and that handle must be
            // closed too.
            sqlite3_close(raw);
            return;
        }
        m_db.reset(raw);
        sqlite3_stmt *first = nullptr, *count = nullptr;
        sqlite3_prepare_v2(raw, "SELECT rowid FROM conv WHERE conv MATCH ?1 LIMIT 100", -1, &first, nullptr);
        sqlite3_prepare_v2(raw, "SELECT count(*) FROM conv WHERE conv MATCH ?1", -1, &count, nullptr);
        m_first.reset(first);
        m_count.reset(count);
    }
    // Both statements stay null if the file does not open, and one stays null if its SQL does not
    // compile, for instance without a conv table.
    bool Ok() const { return m_first && m_count; }
    long Run(const std::string& q)
    {
        sqlite3_bind_text(m_first.get(), 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
        // Stepping through the rows is the work being timed; the row ids are not read.
        while (sqlite3_step(m_first.get()) == SQLITE_ROW) {
        }
        sqlite3_reset(m_first.get());
        sqlite3_bind_text(m_count.get(), 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
        // Gives -1 if no row comes back, as when FTS5 rejects the query text.
        const long n = sqlite3_step(m_count.get()) == SQLITE_ROW ? sqlite3_column_int64(m_count.get(), 0) : -1;
        sqlite3_reset(m_count.get());
        return n;
    }

  private:
    struct DbCloser {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    struct StmtCloser {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    std::unique_ptr<sqlite3, DbCloser> m_db;
    std::unique_ptr<sqlite3_stmt, StmtCloser> m_first, m_count;  // finalized before the database closes
};

constexpr int kColdPerClass = 4;

// Writes back and drops the kernel's page cache; false where the machine does not let us.
bool DropPageCache()
{
    // The kernel drops only clean pages, so changed ones are written back first.
    sync();
    std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("3", f) >= 0;
    // The text sits in the stdio buffer until fclose, so a refused write may show up only there.
    // fclose stands first so that it runs even if fputs failed.
    return std::fclose(f) == 0 && ok;
}

// A cold first page: the page cache dropped, then the index opened and one query run, timed together
// (ms, per class), for the first kColdPerClass queries of each class.
template <class Search, class... Args>
std::vector<double> ColdRun(const std::vector<std::pair<int, std::string>>& queries, bool* dropped,
                            Args&... args)
{
    std::vector<double> byClass[5];
    for (const auto& [cls, q] : queries) {
        if (static_cast<int>(byClass[cls].size()) >= kColdPerClass) continue;
        if (!DropPageCache()) {
            *dropped = false;
            return {};
        }
        const double start = Now();
        // Opening the index is inside the timed span, closing it is not. The object ends with each
        // pass, so no index is open when the cache is dropped again.
        Search search(args...);
        search.Run(q);
        byClass[cls].push_back((Now() - start) * 1000);
    }
    std::vector<double> p50;
    for (auto& v : byClass)
        p50.push_back(Percentile(v, 0.5));
    return p50;
}

}  // namespace

// Expects the subfolders ksift, xapian and fts5 under folder. Returns 1 if the tools, the libksift
// index or the FTS5 database cannot be opened.
int RunQueries(const ConversationCorpus& corpus, std::size_t conversations, std::uint64_t seed,
               const std::string& folder, bool cold, const std::string& onlyClass)
{
    auto queries = MakeQueries(corpus, conversations, seed);
    // The filter runs after all queries are made, so a single class gets the same queries as in a
    // full run.
    if (!onlyClass.empty())
        std::erase_if(queries, [&](const auto& q) { return onlyClass != kQueryClasses[q.first]; });
    kshost::EngineTools tools;
    if (FAILED(kshost::LoadEngineTools(KSIFT_CHAR_TABLES_PATH, &tools))) return 1;
    const std::string ksiftFolder = folder + "/ksift";
    Timing ks, xa, ft;
    {
        // Each engine lives in its own block and is closed before the next one opens.
        KsiftSearch search(ksiftFolder, tools);
        if (!search.Ok()) return 1;
        ks = TimeAll(queries, [&](const std::string& q) { return search.Run(q); });
    }
    {
        XapianSearch search(folder);
        xa = TimeAll(queries, [&](const std::string& q) { return search.Run(q); });
    }
    {
        Fts5Search search(folder);
        if (!search.Ok()) return 1;
        ft = TimeAll(queries, [&](const std::string& q) { return search.Run(q); });
    }

    std::printf(
        "queries on %s (%zu queries, %d timed runs each after one warm-up; count + first %u hits)\n\n",
        folder.c_str(), queries.size(), kRepetitions, static_cast<unsigned>(kFirstPage));
    std::printf("%-7s %9s %9s %9s %9s %9s %9s %8s %8s %12s %12s\n", "class", "ksift p50", "p95", "xapian p50",
                "p95", "fts5 p50", "p95", "vs xap", "vs fts5", "differ xap", "differ fts5");
    for (int c = 0; c < 5; ++c) {
        int differX = 0, differF = 0;
        for (std::size_t i = 0; i < queries.size(); ++i)
            if (queries[i].first == c) {
                // Adds 1 for each query whose counts differ: 12, 12 and 11 hits add 0 for Xapian
                // and 1 for FTS5.
                differX += ks.counts[i] != xa.counts[i];
                differF += ks.counts[i] != ft.counts[i];
            }
        const double k50 = Percentile(ks.byClass[c], 0.5), x50 = Percentile(xa.byClass[c], 0.5),
                     f50 = Percentile(ft.byClass[c], 0.5);
        // The last ratios divide the libksift median by the peer's: 0.50 means libksift took half
        // the time.
        std::printf("%-7s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %8.2f %8.2f %12d %12d\n", kQueryClasses[c], k50,
                    Percentile(ks.byClass[c], 0.95), x50, Percentile(xa.byClass[c], 0.95), f50,
                    Percentile(ft.byClass[c], 0.95), k50 / x50, k50 / f50, differX, differF);
    }
    // Every libksift count in query order, so that two builds can be compared on one index.
    std::printf("\nksift counts:");
    for (std::size_t i = 0; i < queries.size(); ++i)
        std::printf(" %ld", static_cast<long>(ks.counts[i]));
    std::printf("\n");
    std::printf("\ncount differences (class, query: ksift / xapian estimate / fts5):\n");
    for (std::size_t i = 0; i < queries.size(); ++i)
        if (ks.counts[i] != ft.counts[i] || ks.counts[i] != xa.counts[i])
            std::printf("  %-7s %-28s %8ld %8ld %8ld\n", kQueryClasses[queries[i].first], queries[i].second.c_str(),
                        ks.counts[i], xa.counts[i], ft.counts[i]);

    if (!cold) return 0;
    // Cleared by the first ColdRun that cannot drop the cache; the remaining engines are then
    // skipped.
    bool dropped = true;
    const std::vector<double> coldKs = ColdRun<KsiftSearch>(queries, &dropped, ksiftFolder, tools);
    const std::string& where = folder;
    const std::vector<double> coldXa = dropped ? ColdRun<XapianSearch>(queries, &dropped, where) : std::vector<double>();
    const std::vector<double> coldFt = dropped ? ColdRun<Fts5Search>(queries, &dropped, where) : std::vector<double>();
    // Lacking the right to drop the cache is not a failure: the warm figures are already printed
    // and the result stays 0.
    if (!dropped) {
        std::printf("\nthe page cache cannot be dropped here: no cold figures\n");
        return 0;
    }
    std::printf("\ncold first page (page cache dropped, index opened, one query; p50 of %d queries per class, ms)\n",
                kColdPerClass);
    std::printf("%-7s %10s %10s %10s %8s %8s\n", "class", "ksift", "xapian", "fts5", "vs xap", "vs fts5");
    for (int c = 0; c < 5; ++c)
        std::printf("%-7s %10.2f %10.2f %10.2f %8.2f %8.2f\n", kQueryClasses[c], coldKs[c], coldXa[c], coldFt[c],
                    coldKs[c] / coldXa[c], coldKs[c] / coldFt[c]);
    return 0;
}

}  // namespace qpbench
