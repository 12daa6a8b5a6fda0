// search_bench: builds full-text indexes of the same conversation corpus with libksift, Xapian and
// SQLite FTS5 and reports speed, size, distinct terms and peak memory, with libksift/peer ratios.
// Each engine runs in a child process of its own (its peak memory is the child's). A benchmark, never
// a test: CI builds it and does not run it.
//
//   search_bench [--conversations N] [--seed S] [--batch B] [--squeeze-every K] [--engines ksift,xapian,fts5]
//                [--folder DIR] [--squeeze-update 0|1] [--ksift-feed xml|text]
//                (--ksift-feed text: libksift given the peers' names and message texts instead of the XML)
//   search_bench --queries 1 [--cold 1] [--folder DIR] [--conversations N] [--only-class C]   times queries on
//                the indexes of an earlier run (--cold 1: also a first page after dropping the page cache, where
//                allowed; --only-class common|rare|AND|phrase|prefix: that class alone, for a profile)
//   search_bench --months M [--per-month P] [--folder DIR]   times one query over 1, 12 and 24 month indexes
//                that the archive's own code fills (DIR/months)
//   search_bench --write-corpus DIR [--conversations N] [--seed S]   writes the records as DIR/N.xml instead
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/search_bench/engines.h"

namespace {

using qpbench::Figures;

// ok needs two things to agree: the child's own last line and a normal exit with status 0. It
// starts as false, so a run that never got going counts as failed.
struct Result {
    bool ok = false;
    Figures figures;
    double peakRss = 0;  // bytes
};

// Runs `build` in a child process; its figures come back over a pipe.
Result RunChild(const std::string& name, const qpbench::ConversationCorpus& corpus,
                qpbench::BuildSettings settings,
                bool (*build)(const qpbench::ConversationCorpus&, const qpbench::BuildSettings&, Figures*))
{
    Result result;
    // Whatever an earlier run left in this folder is deleted, since the engines expect an empty
    // one. Callers must pass a folder that belongs to this engine alone.
    std::filesystem::remove_all(settings.folder);
    std::filesystem::create_directories(settings.folder);
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Figures figures;
        const bool ok = build(corpus, settings, &figures);
        std::ostringstream text;
        // Seventeen digits bring a double through text unchanged. The default of six would turn a
        // byte count of 123456789 into 1.23457e+08.
        text.precision(17);
        // One pair per line, split by a blank. The parent reads with the stream operator, so a
        // figure's name must not contain white space.
        for (const auto& [key, value] : figures)
            text << key << ' ' << value << '\n';
        text << "ok " << (ok ? 1 : 0) << '\n';
        const std::string s = text.str();
        // A pipe may take only part of the text in one call, so the loop goes on from where the
        // last write stopped.
        for (std::size_t done = 0; done < s.size();) {
            const ssize_t n = write(fds[1], s.data() + done, s.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // _exit leaves without running exit handlers or flushing the stdio buffers copied at the
        // fork, which could otherwise print the parent's pending output a second time.
        _exit(ok ? 0 : 1);
    }
    // The parent must give up its own copy of the write end. With it open, the read loop would
    // never see the end of the data, even after the child is gone.
    close(fds[1]);
    std::string text;
    char buf[4096];
    // Reading to the end comes before waiting. In the other order, a child with more text than the
    // pipe holds would block in write while the parent blocks in wait.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 returns the usage of this one child, so an engine run earlier does not influence the
    // figure. Linux gives ru_maxrss in kilobytes.
    wait4(pid, &status, 0, &usage);
    result.peakRss = static_cast<double>(usage.ru_maxrss) * 1024;
    std::istringstream in(text);
    for (std::string key; in >> key;)
        in >> result.figures[key];
    // If the child died before its last line, the lookup creates ok with 0 and the run counts as
    // failed. The exit status also catches a child that was killed by a signal.
    result.ok = result.figures["ok"] == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.ok) std::fprintf(stderr, "%s failed\n", name.c_str());
    return result;
}

double Mb(double bytes)
{
    return bytes / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    qpbench::BuildSettings settings;
    std::uint64_t seed = 31;
    std::string engines = "ksift,xapian,fts5";
    std::string folder = "/tmp/qp-search-bench";
    std::string corpusFolder;
    bool queries = false, cold = false;
    std::string onlyClass;
    int months = 0;
    std::size_t perMonth = 400;
    // Options are read strictly in pairs, so switches need a value as well, as in --cold 1. A name
    // left over at the end is refused.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 == argc) {
            std::fprintf(stderr, "option %s without its value\n", arg.c_str());
            return 2;
        }
        const std::string value = argv[i + 1];
        if (arg == "--conversations")
            settings.conversations = std::stoul(value);
        else if (arg == "--seed")
            seed = std::stoull(value);
        else if (arg == "--batch")
            settings.batch = std::stoul(value);
        else if (arg == "--squeeze-every")
            settings.squeezeEvery = std::stoul(value);
        else if (arg == "--engines")
            engines = value;
        else if (arg == "--folder")
            folder = value;
        else if (arg == "--write-corpus")
            corpusFolder = value;
        else if (arg == "--ksift-feed")
            settings.ksiftPlainText = value == "text";
        else if (arg == "--squeeze-update")
            settings.squeezeUpdate = value == "1";
        else if (arg == "--queries")
            queries = value == "1";
        else if (arg == "--cold")
            cold = value == "1";
        else if (arg == "--months")
            months = std::stoi(value);
        else if (arg == "--only-class")
            onlyClass = value;
        else if (arg == "--per-month")
            perMonth = std::stoul(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    // A batch of 0 would keep the build loop from ever advancing, and both it and squeezeEvery are
    // used as divisors.
    if (settings.batch == 0 || settings.squeezeEvery == 0 || settings.conversations == 0) return 2;
    qpbench::ConversationCorpus corpus;
    // Loaded once before any fork, so each engine's child inherits the same corpus. The seed also
    // shapes the query strings, so a --queries run needs the seed and conversation count of the
    // build it measures.
    if (!corpus.Load(seed)) {
        std::fprintf(stderr, "cannot read the word list %s (Debian's wamerican)\n", qpbench::kWordListPath);
        return 1;
    }

    // The modes exclude each other in this order: queries, months, writing the corpus, and
    // otherwise the build. The first one asked for wins and the others are ignored.
    if (queries) return qpbench::RunQueries(corpus, settings.conversations, seed, folder, cold, onlyClass);
    if (months > 0) {
        if (perMonth == 0) return 2;
        // RunMonths deletes the folder it is given, so it gets one of its own and the engine
        // indexes beside it survive.
        return qpbench::RunMonths(corpus, months, perMonth, seed, folder + "/months");
    }
    if (!corpusFolder.empty()) {
        std::filesystem::create_directories(corpusFolder);
        for (std::size_t n = 0; n < settings.conversations; ++n) {
            const qpbench::Conversation c = corpus.Make(n);
            std::FILE* f = std::fopen((corpusFolder + "/" + std::to_string(n) + ".xml").c_str(), "wb");
            if (f == nullptr ||
                std::fwrite(c.document.data(), 1, c.document.size(), f) != c.document.size()) {
                std::fprintf(stderr, "cannot write into %s\n", corpusFolder.c_str());
                if (f != nullptr) std::fclose(f);
                return 1;
            }
            std::fclose(f);
        }
        std::printf("wrote %zu conversation records into %s\n", settings.conversations, corpusFolder.c_str());
        return 0;
    }

    struct Engine {
        const char* name;
        bool (*build)(const qpbench::ConversationCorpus&, const qpbench::BuildSettings&, Figures*);
    };
    // The order of this table, not that of --engines, decides the order of the runs and of the
    // rows printed.
    const Engine all[] = {
        {"ksift", qpbench::BuildKsift}, {"xapian", qpbench::BuildXapian}, {"fts5", qpbench::BuildFts5}};
    std::vector<std::pair<std::string, Result>> results;
    for (const Engine& e : all) {
        // Commas around both the list and the name make only whole names match: in ",ksift,fts5,"
        // the search for ",fts5," succeeds, while a list with just "fts" selects nothing.
        if (("," + engines + ",").find(std::string(",") + e.name + ",") == std::string::npos) continue;
        settings.folder = folder + "/" + e.name;
        results.emplace_back(e.name, RunChild(e.name, corpus, settings, e.build));
    }

    std::printf("conversations %zu, seed %llu, batch %zu\n\n", settings.conversations,
                static_cast<unsigned long long>(seed), settings.batch);
    std::printf("%-7s %10s %8s %10s %10s %12s %10s %10s\n", "engine", "docs/s", "MB/s", "build s",
                "compact s", "size MB", "terms", "peak MB");
    // A figure the engine did not deliver reads as 0 here, so a failed engine still gets its row,
    // marked at the end.
    for (auto& [name, r] : results) {
        Figures& f = r.figures;
        const double seconds = f["build_seconds"];
        std::printf("%-7s %10.0f %8.2f %10.2f %10.2f %12.2f %10.0f %10.1f%s\n", name.c_str(),
                    settings.conversations / seconds, Mb(f["input_bytes"]) / seconds, seconds,
                    f["compact_seconds"], Mb(f["size_bytes"]), f["terms"], Mb(r.peakRss),
                    r.ok ? "" : "  (failed)");
    }
    // The pointer refers into results, which must not grow from here on, as a reallocation would
    // leave it dangling.
    const Result* ksift = nullptr;
    for (auto& [name, r] : results)
        if (name == "ksift") ksift = &r;
    if (ksift != nullptr) {
        Figures f = ksift->figures;
        std::printf("\nlibksift/peer ratios (docs/s, size, terms, peak memory)\n");
        for (auto& [name, r] : results) {
            if (name == "ksift") continue;
            Figures& p = r.figures;
            // The speed ratio is turned round because both engines indexed the same number of
            // conversations: a peer's 30 s against libksift's 20 s gives 1.50, so above 1 libksift
            // is faster. In the other three, above 1 means libksift needs more.
            std::printf("  vs %-7s %8.2f %8.2f %8.2f %8.2f\n", name.c_str(),
                        p["build_seconds"] / f["build_seconds"], f["size_bytes"] / p["size_bytes"],
                        f["terms"] / p["terms"], ksift->peakRss / r.peakRss);
        }
        std::printf("\nlibksift alone\n");
        std::printf(
            "  input %.1f MB of %s; context words %.0f of %.0f terms (%.1f %%), %.1f %% of hit bytes\n",
            Mb(f["input_bytes"]), settings.ksiftPlainText ? "the peers' text" : "conversation XML", f["context_terms"], f["terms"], 100 * f["context_terms"] / f["terms"],
            100 * f["context_hit_bytes"] / f["all_hit_bytes"]);
        std::printf("  packets MB:");
        for (const char* p : {"groups", "items", "granules", "hits", "words", "word_index", "deletes"})
            std::printf(" %s %.2f", p, Mb(f[std::string("packet_") + p + "_bytes"]));
        std::printf("\n  partial indexes %.0f; peak RSS of a batch %.1f MB; check %.2f s (%s)\n",
                    f["partial_indexes"], Mb(f["batch_peak_bytes"]), f["check_seconds"],
                    f["check_sound"] == 1 ? "sound" : "FINDINGS");
        // The factor compares everything written during the build with the final index: 300 MB in
        // batches and 100 MB in squeezes for an index of 50 MB print as 8.00.
        std::printf("  bytes written: batches %.1f MB, squeezes %.1f MB, together %.2f times the index; read calls "
                    "in the batches %.0f; write calls %.0f\n",
                    Mb(f["batch_written_bytes"]), Mb(f["squeeze_written_bytes"]),
                    (f["batch_written_bytes"] + f["squeeze_written_bytes"]) / f["size_bytes"], f["batch_read_calls"],
                    f["write_calls"]);
        std::printf("  Squeeze(4) as the main index grows:");
        // The name is cut out between the 11 characters of the prefix and the 8 of _seconds, 19
        // together: squeeze_at_10000_seconds has 24 characters, which leaves the 5 of 10000.
        for (const auto& [key, value] : f)
            if (key.rfind("squeeze_at_", 0) == 0)
                std::printf(" %s=%.2fs", key.substr(11, key.size() - 19).c_str(), value);
        std::printf("\n  update +1 %% / -10 %%: %.2f s (incremental index %.2f MB), then Squeeze(4) %.2f s\n",
                    f["update_seconds"], Mb(f["update_inc_bytes"]), f["update_squeeze_seconds"]);
        std::printf("  peak RSS per batch MB:");
        // Counting up and looking each key up keeps the batches in order, since the map sorts as
        // text and would put batch_10 before batch_2. The first number without a figure ends the
        // list.
        for (std::size_t b = 0;; ++b) {
            const auto it = f.find("batch_" + std::to_string(b) + "_peak_bytes");
            if (it == f.end()) break;
            std::printf(" %.0f", Mb(it->second));
        }
        std::printf("\n");
    }
    return 0;
}
