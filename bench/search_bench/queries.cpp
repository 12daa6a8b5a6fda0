// Query latency on the indexes a build run left: the same 200 query strings, drawn from the corpus's
// vocabulary in five classes, through libksift (as the archive queries), Xapian and FTS5. One timed run
// is the hit count plus the first 100 hits; each query is warmed up once and then timed 5 times.
#include <sqlite3.h>
#include <xapian.h>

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

constexpr int kRepetitions = 5;
constexpr ULONG kFirstPage = 100;
constexpr const char* kClasses[] = {"common", "rare", "AND", "phrase", "prefix"};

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
    for (const char c : text + " ") {
        if (c == ' ') {
            while (!w.empty() && (w.back() == ',' || w.back() == '.' || w.back() == '?' || w.back() == '!'))
                w.pop_back();
            words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return words;
}

using Timer = std::function<long(const std::string&)>;  // runs one query, returns its hit count

struct Timing {
    std::vector<double> byClass[5];
    std::vector<long> counts;
};

Timing TimeAll(const std::vector<std::pair<int, std::string>>& queries, const Timer& run)
{
    Timing t;
    for (const auto& [cls, q] : queries) {
        t.counts.push_back(run(q));  // warm-up
        for (int r = 0; r < kRepetitions; ++r) {
            const double start = Now();
            run(q);
            t.byClass[cls].push_back((Now() - start) * 1000);
        }
    }
    return t;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

std::vector<std::pair<int, std::string>> MakeQueries(const ConversationCorpus& corpus,
                                                     std::size_t conversations, std::uint64_t seed)
{
    std::unordered_map<std::string, std::size_t> rank;
    for (std::size_t r = 0; r < corpus.Vocabulary().size(); ++r)
        rank[corpus.Vocabulary()[r]] = r;
    std::set<std::string> rare;
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::size_t sample = std::min<std::size_t>(conversations, 2000);
    for (std::size_t n = 0; n < sample; ++n)
        for (const std::string& m : corpus.Make(n).messages) {
            const std::vector<std::string> w = Split(m);
            for (std::size_t i = 0; i < w.size(); ++i) {
                const auto it = rank.find(w[i]);
                if (it != rank.end() && it->second >= 20000) rare.insert(w[i]);
                if (i + 1 < w.size() && Alphabetic(w[i]) && Alphabetic(w[i + 1]))
                    pairs.emplace_back(w[i], w[i + 1]);
            }
        }
    std::vector<std::string> rares(rare.begin(), rare.end());
    std::mt19937_64 random(seed ^ 0x5EA4C4);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const auto& words = corpus.Vocabulary();
    std::vector<std::pair<int, std::string>> queries;
    for (int i = 0; i < 80; ++i)
        queries.emplace_back(0, words[pick(1000)]);
    for (int i = 0; i < 40 && !rares.empty(); ++i)
        queries.emplace_back(1, rares[pick(rares.size())]);
    for (int i = 0; i < 40 && !rares.empty(); ++i)
        queries.emplace_back(2, rares[pick(rares.size())] + " " + words[pick(1000)]);
    for (int i = 0; i < 20 && !pairs.empty(); ++i) {
        const auto& [a, b] = pairs[pick(pairs.size())];
        queries.emplace_back(3, "\"" + a + " " + b + "\"");
    }
    for (int i = 0; i < 20;) {
        const std::string& w = words[pick(5000)];
        if (w.size() < 5) continue;
        queries.emplace_back(4, w.substr(0, 4) + "*");
        ++i;
    }
    return queries;
}

int RunQueries(const ConversationCorpus& corpus, std::size_t conversations, std::uint64_t seed,
               const std::string& folder)
{
    const auto queries = MakeQueries(corpus, conversations, seed);

    // libksift through the file host, as the archive queries.
    kshost::EngineTools tools;
    if (FAILED(kshost::LoadEngineTools(KSIFT_CHAR_TABLES_PATH, &tools))) return 1;
    kshost::FileRepository repository(folder + "/ksift", nullptr, tools.convert.Get(), tools.detect.Get());
    kshost::IndexPair pair;
    if (FAILED(kshost::OpenIndexPair(folder + "/ksift", &pair)) || !pair.main) return 1;
    auto retrieve = ksift::ComPtr<IKSRetrieve>::Adopt(KSCreateIKSRetrieve217());
    retrieve->Init(&repository, 1, nullptr);
    const Timing ks = TimeAll(queries, [&](const std::string& q) -> long {
        std::u16string text(q.begin(), q.end());
        auto query = ksift::ComPtr<IKSQuery>::Adopt(KSCreateIKSQuery217());
        query->Init(tools.convert.Get(), nullptr);
        query->ClearContent();
        query->AddContent(reinterpret_cast<unsigned short*>(text.data()), 100);
        ULONG count = 0;
        ksift::ComPtr<IEnumKSDataItem> hits;
        if (FAILED(retrieve->EnumHits(pair.main.Get(), pair.inc.Get(), query.Get(), nullptr, &count,
                                      hits.Put())))
            return -1;
        for (ULONG i = 0; hits && i < kFirstPage; ++i) {
            ksift::ComPtr<IKSDataItem> item;
            ULONG fetched = 0;
            if (hits->Next(1, item.Put(), &fetched) != S_OK || fetched == 0) break;
        }
        return static_cast<long>(count);
    });

    Xapian::Database xdb(folder + "/xapian/compact");
    Xapian::QueryParser parser;
    parser.set_database(xdb);
    parser.set_default_op(Xapian::Query::OP_AND);
    const Timing xa = TimeAll(queries, [&](const std::string& q) -> long {
        Xapian::Enquire enquire(xdb);
        enquire.set_query(
            parser.parse_query(q, Xapian::QueryParser::FLAG_PHRASE | Xapian::QueryParser::FLAG_WILDCARD));
        const Xapian::MSet page = enquire.get_mset(0, kFirstPage);
        return static_cast<long>(page.get_matches_estimated());
    });

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2((folder + "/fts5/fts5.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 1;
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt *firstRaw = nullptr, *countRaw = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT rowid FROM conv WHERE conv MATCH ?1 LIMIT 100", -1, &firstRaw,
                       nullptr);
    sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM conv WHERE conv MATCH ?1", -1, &countRaw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> first(firstRaw, sqlite3_finalize),
        count(countRaw, sqlite3_finalize);
    const Timing ft = TimeAll(queries, [&](const std::string& q) -> long {
        sqlite3_bind_text(first.get(), 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
        while (sqlite3_step(first.get()) == SQLITE_ROW) {
        }
        sqlite3_reset(first.get());
        sqlite3_bind_text(count.get(), 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
        long n = sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0) : -1;
        sqlite3_reset(count.get());
        return n;
    });

    std::printf(
        "queries on %s (%zu queries, %d timed runs each after one warm-up; count + first %u hits)\n\n",
        folder.c_str(), queries.size(), kRepetitions, static_cast<unsigned>(kFirstPage));
    std::printf("%-7s %9s %9s %9s %9s %9s %9s %8s %8s %12s %12s\n", "class", "ksift p50", "p95", "xapian p50",
                "p95", "fts5 p50", "p95", "vs xap", "vs fts5", "differ xap", "differ fts5");
    for (int c = 0; c < 5; ++c) {
        int differX = 0, differF = 0;
        for (std::size_t i = 0; i < queries.size(); ++i)
            if (queries[i].first == c) {
                differX += ks.counts[i] != xa.counts[i];
                differF += ks.counts[i] != ft.counts[i];
            }
        const double k50 = Percentile(ks.byClass[c], 0.5), x50 = Percentile(xa.byClass[c], 0.5),
                     f50 = Percentile(ft.byClass[c], 0.5);
        std::printf("%-7s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %8.2f %8.2f %12d %12d\n", kClasses[c], k50,
                    Percentile(ks.byClass[c], 0.95), x50, Percentile(xa.byClass[c], 0.95), f50,
                    Percentile(ft.byClass[c], 0.95), k50 / x50, k50 / f50, differX, differF);
    }
    std::printf("\nfirst count differences (query: ksift / xapian estimate / fts5):\n");
    int shown = 0;
    for (std::size_t i = 0; i < queries.size() && shown < 12; ++i)
        if (ks.counts[i] != ft.counts[i]) {
            std::printf("  %-7s %-28s %8ld %8ld %8ld\n", kClasses[queries[i].first],
                        queries[i].second.c_str(), ks.counts[i], xa.counts[i], ft.counts[i]);
            ++shown;
        }
    return 0;
}

}  // namespace qpbench
