// Tests of the ksift tool: the built program runs on folders of plain text, HTML and conversation
// records, and the engine's own verification and enumeration check what it left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "search/index/index_verify.h"
#include "search/tools/file_host.h"
#include "search/tools/index_folder.h"
#include "server/base/tests/temp_folder.h"
#include "server/ma/conversation_xml.h"
#include "server/ma/tests/conversation_test_records.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A sanitizer's report ends the program with this code, so it cannot pass for the tool's own 1.
constexpr int kSanitizerExit = 86;

struct ToolRun {
    int exitCode = -1;  // -1: ended by a signal
    std::string out, err;
};

// Runs the tool with `args`, its output collected in `folder`.
ToolRun RunTool(const TempFolder& folder, const std::vector<std::string>& args)
{
    std::vector<std::string> all{KSIFT_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).substr(0, 13) != "ASAN_OPTIONS=" &&
            std::string_view(*e).substr(0, 14) != "UBSAN_OPTIONS=")
            env.emplace_back(*e);
    env.push_back("ASAN_OPTIONS=exitcode=" + std::to_string(kSanitizerExit));
    env.push_back("UBSAN_OPTIONS=exitcode=" + std::to_string(kSanitizerExit) + ":print_stacktrace=1");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = folder / "tool.out", errPath = folder / "tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ToolRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

// The value of the info number `name` that stats printed for the index file `file`, or -1.
long StatsNumber(const std::string& stats, const std::string& file, const std::string& name)
{
    const std::size_t start = stats.find(file + ":");
    if (start == std::string::npos) return -1;
    const std::size_t end = stats.find("\nmain.", start);
    const std::string section =
        stats.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Numbers are printed in a 24-character column, packets in a 12-character one.
    const std::string label = "\n    " + name + std::string(24 - name.size(), ' ') + " ";
    const std::size_t at = section.find(label);
    return at == std::string::npos ? -1 : std::stol(section.substr(at + label.size()));
}

const char* const kConversation =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n<!-- 24 hour based time -->\r\n"
    "<conv time=\"5F5E1000\" cid=\"[0A1B2C3D-11111111-22222222-3333-0000]\" "
    "sid=\"[0A1B2C3D-11111111-22222222-3333-0002]\" >\r\n"
    "<part><usr uid=\"jsmith\" dn=\"cn=jsmith,o=acme\" fn=\"John\" ln=\"Smith\" name=\"John Smith\" "
    "pidx=\"1\" />\r\n"
    "<usr uid=\"ann\" dn=\"cn=ann,o=acme\" ln=\"Neil\" pidx=\"2\" />\r\n</part>\r\n"
    "<evt type=\"6\" time=\"5F000010\" pidx=\"1\">\r\n"
    "<robots_noindex>\r\n<![CDATA[{\\rtf1 budget "
    "meeting}]]>\r\n<msg_type>1</msg_type>\r\n</robots_noindex>\r\n"
    "<txt>budget meeting tomorrow</txt>\r\n</evt>\r\n"
    "</conv>\r\n";

class KsiftToolTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        fs::create_directories(folder / "docs/notes");
        WriteFile(folder / "docs/plain.txt", "Lanterns glow over the harbour at dusk.\n");
        WriteFile(folder / "docs/notes/page.html",
                  "<html><head><title>Tides</title></head><body><p>Spring tides &amp; neap "
                  "tides</p></body></html>\n");
        WriteFile(folder / "docs/notes/talk.xml", kConversation);
        index = folder / "index";
    }

    ToolRun Tool(std::vector<std::string> args) { return RunTool(folder, args); }

    // Checks the folder's pair with the engine's own verification: every check, both indexes.
    HRESULT Verify()
    {
        kshost::IndexPair pair;
        EXPECT_EQ(kshost::OpenIndexPair(index, &pair), S_OK);
        __MIDL_IKSIndexer_0002 options{0, 5, 0x0FFF, pair.inc ? 0x30000u : 0x10000u};
        return KSCheckIndexes(pair.main.Get(), pair.inc.Get(), nullptr, nullptr, &options);
    }

    // The item IDs of the main index by group, through the indexer's enumerators.
    std::set<std::string> MainItems()
    {
        kshost::IndexPair pair;
        EXPECT_EQ(kshost::OpenIndexPair(index, &pair), S_OK);
        kshost::EngineTools tools;
        EXPECT_EQ(kshost::LoadEngineTools(KSIFT_CHAR_TABLES_PATH, &tools), S_OK);
        kshost::FileRepository repository(index, nullptr, tools.convert.Get(), tools.detect.Get());
        auto indexer = ksift::ComPtr<IKSIndexer>::Adopt(KSCreateIKSIndexer217());
        EXPECT_TRUE(SUCCEEDED(indexer->Init(pair.main.Get(), pair.inc.Get(), &repository, 6,
                                            kshost::kArchiveBudget, nullptr, tools.convert.Get())));
        std::set<std::string> items;
        ksift::ComPtr<IVNQXEnumGroups> groups;
        if (FAILED(indexer->EnumGroup(groups.Put()))) return items;
        const auto text = [](const __tagVARLENDATA* v) {
            return std::string(reinterpret_cast<char*>(v->data), v->length);
        };
        for (;;) {
            __tagVARLENDATA *id = nullptr, *info = nullptr;  // the enumerator's own buffers
            ULONG fetched = 0;
            if (groups->Next(1, &id, &info, &fetched) != S_OK || fetched == 0) break;
            __tagVARLENDATA group = *id;
            const std::string folderName = fs::path(text(id)).filename().string();
            const std::string groupID = text(id);
            group.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(groupID.data()));
            ksift::ComPtr<IVNQXEnumItems> list;
            if (const HRESULT hr = indexer->EnumItem(&group, list.Put()); FAILED(hr) || !list) continue;
            while (list->Next(1, &id, &info, &fetched) == S_OK && fetched == 1)
                items.insert(folderName + "/" + text(id) + " " + text(info));
        }
        return items;
    }

    // The file names (without folders) of the hits of `query`.
    std::set<std::string> FoundNames(const std::string& query)
    {
        const ToolRun run = Tool({"query", index, query, "--limit", "100"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::istringstream lines(run.out);
        std::string first;
        std::getline(lines, first);
        std::set<std::string> found;
        for (std::string line; std::getline(lines, line);)
            found.insert(fs::path(line.substr(line.find_first_not_of(' ', 6))).filename().string());
        EXPECT_EQ(first, std::to_string(found.size()) + (found.size() == 1 ? " hit" : " hits"));
        return found;
    }

    TempFolder folder;
    std::string index;
};

TEST_F(KsiftToolTest, IndexesReindexesRemovesAndSqueezes)
{
    const std::string docs = folder / "docs";
    const std::string plain = folder / "docs/plain.txt";
    ToolRun run = Tool({"index", index, docs});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "indexed 3 files into " + index + "\n");
    EXPECT_EQ(Verify(), KS_INDEX_OK);
    const auto rel = [&](const std::string& p) {
        return fs::path(docs + "/" + p).lexically_normal().string();
    };
    EXPECT_EQ(MainItems(), (std::set<std::string>{"docs/plain.txt " + rel("plain.txt"),
                                                  "notes/page.html " + rel("notes/page.html"),
                                                  "notes/talk.xml " + rel("notes/talk.xml")}));
    run = Tool({"check", index});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("the index is sound"), std::string::npos);
    run = Tool({"stats", index});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(StatsNumber(run.out, "main.idx", "items"), 3);
    EXPECT_EQ(StatsNumber(run.out, "main.idx", "groups"), 2);
    EXPECT_NE(run.out.find("wordFlags 1, indexFlags"), std::string::npos);

    // A changed file replaces its old item: deleted in the main index, added to the incremental one.
    WriteFile(plain, "Lighthouse keepers count the ships.\n");
    run = Tool({"index", index, plain});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Verify(), KS_INDEX_OK);
    EXPECT_EQ(Tool({"check", index}).exitCode, 0);
    run = Tool({"stats", index});
    EXPECT_EQ(StatsNumber(run.out, "main.inc", "items"), 1);
    EXPECT_EQ(StatsNumber(run.out, "main.inc", "deleted main items"), 1);

    run = Tool({"remove", index, folder / "docs/notes/page.html"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Verify(), KS_INDEX_OK);
    EXPECT_EQ(StatsNumber(Tool({"stats", index}).out, "main.inc", "deleted main items"), 2);

    run = Tool({"squeeze", index});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(Exists(index + "/main.inc"));
    EXPECT_EQ(Verify(), KS_INDEX_OK);
    EXPECT_EQ(Tool({"check", index}).exitCode, 0);
    EXPECT_EQ(StatsNumber(Tool({"stats", index}).out, "main.idx", "items"), 2);
    EXPECT_EQ(MainItems(), (std::set<std::string>{"docs/plain.txt " + rel("plain.txt"),
                                                  "notes/talk.xml " + rel("notes/talk.xml")}));
    // Only the index pair is left in the folder: every temporary stream went.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(index))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"main.idx"});
    EXPECT_EQ(Tool({"squeeze", index}).out, index + " has nothing to squeeze\n");
}

// Every mistake gets a clear message and an exit code, and leaves the index as it was.
TEST_F(KsiftToolTest, ErrorsGiveAMessageAndAnExitCode)
{
    ASSERT_EQ(Tool({"index", index, folder / "docs"}).exitCode, 0);
    const std::string before = ReadFile(index + "/main.idx");
    fs::create_symlink("loop", folder / "loop");
    fs::create_directories(folder / "empty");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"index", index, folder / "missing"}, 1, "cannot read "},
        {{"index", index, folder / "loop"}, 1, "Too many levels of symbolic links"},
        {{"index", index, folder / "docs", folder / "nowhere/file.txt"}, 1, "No such file or directory"},
        {{"--tables", folder / "none.dat", "index", index, folder / "docs"},
         1,
         "cannot load the conversion tables"},
        {{"--colour", "index", index, folder / "docs"}, 2, "unknown option '--colour'"},
        {{"--budget", "lots", "index", index, folder / "docs"}, 2, "--budget needs a byte count"},
        {{"--budget"}, 2, "--budget needs a value"},
        {{"index", index}, 2, "index needs at least one PATH"},
        {{"stats", index, "extra"}, 2, "stats takes only DIR"},
        {{"shuffle", index}, 2, "unknown command 'shuffle'"},
        {{}, 2, "no command"},
        {{"check", folder / "empty"}, 1, "no index in "},
        {{"remove", index, folder / "docs/unknown.txt"}, 1, "not in the index: "},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err.rfind("ksift: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(index + "/main.idx"), before);
        EXPECT_FALSE(Exists(index + "/main.inc"));
    }
    // Files the tool's user cannot read (the superuser reads everything).
    if (geteuid() != 0) {
        const std::string locked = folder / "docs/plain.txt";
        chmod(locked.c_str(), 0);
        const ToolRun run = Tool({"index", index, folder / "docs"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    }
}

// A damaged main index is reported with an error, never crashes the tool, and is never replaced.
TEST_F(KsiftToolTest, DamagedIndexGivesAnError)
{
    ASSERT_EQ(Tool({"index", index, folder / "docs"}).exitCode, 0);
    const std::string good = ReadFile(index + "/main.idx");
    struct Damage {
        const char* name;
        std::size_t offset;  // where garbage goes; npos: cut the file there instead
        std::size_t cut;
    };
    const Damage damages[] = {
        {"cut inside the packet table", std::string::npos, 100},
        {"cut inside the info packet", std::string::npos, 300},
        {"cut inside the packets", std::string::npos, good.size() - 40},
        {"garbage in the info packet", 200, 0},
        {"garbage in the word list", good.size() - 120, 0},
        {"empty file", std::string::npos, 0},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string bad = good;
        if (d.offset == std::string::npos)
            bad.resize(d.cut);
        else
            for (std::size_t i = 0; i < 16 && d.offset + i < bad.size(); ++i)
                bad[d.offset + i] = static_cast<char>(0xA5 ^ i);
        WriteFile(index + "/main.idx", bad);
        const ToolRun check = Tool({"check", index});
        EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
        EXPECT_NE(check.err.find("ksift: "), std::string::npos);
        for (std::vector<std::string> args : {std::vector<std::string>{"stats", index},
                                              {"squeeze", index},
                                              {"words", index},
                                              {"query", index, "harbour"}}) {
            const std::string command = args[0];
            const ToolRun run = Tool(args);
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << command << ": " << run.err;
        }
        const ToolRun again = Tool({"index", index, folder / "docs/plain.txt"});
        EXPECT_TRUE(again.exitCode == 0 || again.exitCode == 1) << again.err;
        if (again.exitCode != 0) {
            EXPECT_EQ(ReadFile(index + "/main.idx"), bad);
        }
        fs::remove(index + "/main.inc");
    }
}

// The plain words of a text: letters only, lower-cased, in order.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char ch : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(ch))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// A query's hits equal the documents a plain evaluator finds: all of the terms (any of them with
// --or, | or OR), none of the negated ones (! or NOT), a phrase as adjacent words, a trailing star as
// a prefix.
TEST_F(KsiftToolTest, QueryFindsWhatAPlainEvaluatorFinds)
{
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"a.txt", "The harbour master counts ships at dawn."},
        {"b.txt", "Ships leave the harbour; the master stays."},
        {"c.txt", "Dawn light over the hills, no ships today."},
        {"d.txt", "Harbour lights and harbour walls."},
    };
    fs::create_directories(folder / "q");
    for (const auto& [name, text] : documents)
        WriteFile(folder / ("q/" + name), text);
    ASSERT_EQ(Tool({"index", index, folder / "q"}).exitCode, 0);

    struct Case {
        std::string query;
        std::vector<std::string> all;     // words that must all occur
        std::vector<std::string> phrase;  // adjacent words
        std::string prefix;
        bool any = false;  // --or: one of `all` is enough
        std::vector<std::string> none = {};  // words that must not occur
        bool written = false;                // `any` by the query's own operators, without --or
    };
    const Case cases[] = {
        {"harbour", {"harbour"}, {}, ""},
        {"ships dawn", {"ships", "dawn"}, {}, ""},
        {"\"harbour master\"", {}, {"harbour", "master"}, ""},
        {"\"the harbour\"", {}, {"the", "harbour"}, ""},
        {"ligh*", {}, {}, "ligh"},
        {"nowhere", {"nowhere"}, {}, ""},
        {"walls dawn", {"walls", "dawn"}, {}, "", true},
        {"nowhere hills master", {"nowhere", "hills", "master"}, {}, "", true},
        {"harbour", {"harbour"}, {}, "", true},
        {"ships AND dawn", {"ships", "dawn"}, {}, ""},
        {"ships and dawn", {"ships", "dawn"}, {}, ""},
        {"walls OR dawn", {"walls", "dawn"}, {}, "", true, {}, true},
        {"walls | hills", {"walls", "hills"}, {}, "", true, {}, true},
        {"harbour !master", {"harbour"}, {}, "", false, {"master"}},
        {"harbour NOT master", {"harbour"}, {}, "", false, {"master"}},
        {"ships & !(hills | master)", {"ships"}, {}, "", false, {"hills", "master"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::set<std::string> expected;
        for (const auto& [name, text] : documents) {
            const std::vector<std::string> w = Words(text);
            bool match = !c.any;
            for (const std::string& term : c.all) {
                const bool present = std::find(w.begin(), w.end(), term) != w.end();
                match = c.any ? match || present : match && present;
            }
            for (const std::string& term : c.none)
                match = match && std::find(w.begin(), w.end(), term) == w.end();
            if (!c.phrase.empty())
                match = std::search(w.begin(), w.end(), c.phrase.begin(), c.phrase.end()) != w.end();
            if (!c.prefix.empty())
                match = std::any_of(w.begin(), w.end(),
                                    [&](const std::string& x) { return x.rfind(c.prefix, 0) == 0; });
            if (match) expected.insert(fs::path(folder / ("q/" + name)).lexically_normal().string());
        }
        std::vector<std::string> args = {"query", index, c.query, "--limit", "100"};
        if (c.any && !c.written) args.push_back("--or");
        const ToolRun run = Tool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::istringstream lines(run.out);
        std::string first;
        std::getline(lines, first);
        EXPECT_EQ(first, std::to_string(expected.size()) + (expected.size() == 1 ? " hit" : " hits"));
        std::set<std::string> found;
        for (std::string line; std::getline(lines, line);)
            found.insert(line.substr(line.find_first_not_of(' ', 6)));
        EXPECT_EQ(found, expected);
    }

    // A query the parser cannot read: its code, what is wrong, and a marker under where it stopped.
    const ToolRun bad = Tool({"query", index, "ships & (dawn"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("ksift: the query cannot be read: 0x"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("(a \"(\" is not closed with \")\")"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("\n  ships & (dawn\n  "), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("^"), std::string::npos);
    const ToolRun badOr = Tool({"query", index, "ships | (dawn", "--or"});
    EXPECT_EQ(badOr.exitCode, 1);
    EXPECT_NE(badOr.err.find("ksift: the query cannot be read: 0x"), std::string::npos) << badOr.err;

    const ToolRun words = Tool({"words", index});
    EXPECT_EQ(words.exitCode, 0) << words.err;
    EXPECT_NE(words.out.find("main.idx: "), std::string::npos);
}

// A query that cannot be searched as written is refused with what is wrong in words and a marker
// under the place: the parser's failures, and the marks the query language would otherwise drop
// without a word (a leading "-", a wildcard inside a phrase), which would find nothing or too much.
TEST_F(KsiftToolTest, QueryMistakesAreExplained)
{
    ASSERT_EQ(Tool({"index", index, folder / "docs"}).exitCode, 0);
    struct Case {
        std::string query;
        const char* message;
        long column;  // of the marker; -1: not checked
    };
    const Case cases[] = {
        {"harbour -dusk",
         "\"-\" is not an operator: to leave out the documents that hold a word, write !word", 8},
        {"-dusk", "\"-\" is not an operator", 0},
        {"harbour - dusk", "\"-\" is not an operator", 8},
        {"\"lanterns gl*\"", "a wildcard (* or ?) cannot stand inside a phrase", 12},
        {"\"lantern? glow\"", "a wildcard (* or ?) cannot stand inside a phrase", 8},
        {"(harbour | tides", "0x8083F007 (a \"(\" is not closed with \")\")", -1},
        {"harbour AND", "0x8083F007 (the query ends where a word is still needed", -1},
        {"harbour & )", "0x8083F02D (\")\" right after an operator: a word is missing)", -1},
        {"()", "0x8083F030 (\")\" where a word should begin", -1},
        {"\"\"", "0x8083F01D (an empty phrase", -1},
        {"/nosuch harbour", "0x8083F00B (unknown switch name after \"/\")", -1},
        {"harbour /page", "0x8083F00A (a switch (/name) must be followed by a word)", -1},
        {"/within harbour", "0x8083F019 (/within needs \"=\" and a number", -1},
        {"NOT", "0x8083F02A (the query holds no word to search for)", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ToolRun run = Tool({"query", index, "--", c.query});  // "--": a query may begin with "-"
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("ksift: the query cannot be read: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.column >= 0) {
            const std::string marked = "\n  " + c.query + "\n  " + std::string(c.column, ' ') + "^\n";
            EXPECT_NE(run.err.find(marked), std::string::npos) << run.err;
        }
    }
    // Joined words, a hyphen at a word's end, and wildcards and "!" outside phrases are read.
    for (const char* query : {"harbour-master", "dusk-", "\"lanterns glow\" harb*", "lantern? !tides"}) {
        SCOPED_TRACE(query);
        const ToolRun run = Tool({"query", index, query});
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
}

// An empty element ends its place in the element path as its end tag would: the words after it, at
// its level and below its siblings, are found under their own paths and not under the empty element's.
TEST_F(KsiftToolTest, EmptyElementsLeaveTheElementPath)
{
    const std::string decl = "<?xml version=\"1.0\"?>\n";
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"a.xml", decl + "<conv><qpsd d=\"d9\" m=\"m8\"/><part><usr uid=\"jdoe\"/><usr uid=\"ann\" />"
                         "</part><evt><txt>hello</txt></evt></conv>"},
        {"b.xml", decl + "<r><s><t/><u k=\"blue\">green</u></s><v>red</v></r>"},
        {"c.xml", decl + "<r><s k=\"blue\"/>green<s><u>red</u></s></r>"},
    };
    fs::create_directories(folder / "x");
    for (const auto& [name, text] : documents)
        WriteFile(folder / ("x/" + name), text);
    ASSERT_EQ(Tool({"index", index, folder / "x"}).exitCode, 0);

    struct Case {
        const char* query;
        std::set<std::string> found;
    };
    const Case cases[] = {
        {"/summary = <conv<qpsd<m m8", {"a.xml"}},
        {"/summary = <conv<part<usr<uid jdoe", {"a.xml"}},
        {"/summary = <conv<part<usr<uid ann", {"a.xml"}},
        {"/summary = <conv<qpsd<part<usr<uid jdoe", {}},
        {"/summary = <conv<part<usr<usr<uid ann", {}},
        {"/summary = <conv<evt<txt hello", {"a.xml"}},
        {"/summary = <r<s<u<k blue", {"b.xml"}},
        {"/summary = <r<s<u green", {"b.xml"}},
        {"/summary = <r<s<t<u green", {}},
        {"/summary = <r<v red", {"b.xml"}},
        {"/summary = <r<s<k blue", {"c.xml"}},
        {"/summary = <r green", {"c.xml"}},
        {"/summary = <r<s<u red", {"c.xml"}},
        {"/summary = <r<s<s<u red", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(FoundNames(c.query), c.found);
    }
}

// Plain-text and HTML files are found by their words whatever their encoding: UTF-8 (with a mark or
// without, also when the first non-ASCII character comes late), UTF-16 with its mark, and Latin-1.
TEST_F(KsiftToolTest, TextFilesAreReadInTheirEncoding)
{
    const auto utf16 = [](const std::u16string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t c : text) {
            const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
            out += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"utf8.txt", "Ferries leave Z\xC3\xBCrich harbour at dawn.\n"},
        {"utf8-mark.txt", "\xEF\xBB\xBFZ\xC3\xBCrich harbour lights\n"},
        {"utf8-late.txt", std::string(2000, '.') + " Z\xC3\xBCrich harbour\n"},
        {"utf8.html", "<html><body><p>Z\xC3\xBCrich harbour</p></body></html>\n"},
        {"utf16le.txt", utf16(u"Z\u00FCrich harbour at night\n", false)},
        {"utf16be.txt", utf16(u"Z\u00FCrich harbour\n", true)},
        {"latin1.txt", "Z\xFCrich harbour in winter\n"},
        {"other.txt", "Zurich harbour without the umlaut\n"},
        // Begins with x, m and l a letter apart, as a UTF-16 XML declaration without a mark would.
        {"xemil.txt", "xemilio2187 Xingu Emilio\nZ\xC3\xBCrich harbour\n"},
    };
    fs::create_directories(folder / "enc");
    std::set<std::string> all;
    for (const auto& [name, text] : documents) {
        WriteFile(folder / ("enc/" + name), text);
        if (name != "other.txt") all.insert(name);
    }
    ASSERT_EQ(Tool({"index", index, folder / "enc"}).exitCode, 0);

    EXPECT_EQ(FoundNames("Z\xC3\xBCrich"), all);
    EXPECT_EQ(FoundNames("z\xC3\xBCrich"), all);
    EXPECT_EQ(FoundNames("\"Z\xC3\xBCrich harbour\""), all);   // a phrase: hits are verified in the files
    EXPECT_TRUE(FoundNames("Z\xC3\x83\xC2\xBCrich").empty());  // the UTF-8 bytes read as Latin-1
    EXPECT_EQ(FoundNames("Zurich"), std::set<std::string>{"other.txt"});
    EXPECT_EQ(FoundNames("night"), std::set<std::string>{"utf16le.txt"});
    EXPECT_EQ(FoundNames("xemilio2187"), std::set<std::string>{"xemil.txt"});
}

// A conversation record as the messaging agent writes it is found by its participants and its month
// under the paths the archive searches with.
TEST_F(KsiftToolTest, ConversationRecordFoundByParticipantAndMonth)
{
    using namespace convtest;
    const std::vector<User> users = {{"cn=jsmith,o=acme", "John", "Smith", "John Smith"},
                                     {"cn=ann,o=acme", "", "Neil", ""}};
    std::vector<Event> events(2);
    events[0] = {.type = 1, .dn = "cn=jsmith,o=acme", .user = users[0]};
    events[1] = {.type = 6, .dn = "cn=ann,o=acme", .body = "{\\rtf1 hi}", .messageType = 1, .text = "hello"};
    FieldArray record = Record(kId, 0x5F5E1000, users, events);  // September 2020
    std::string document;
    ASSERT_EQ(WriteConversationXml(record.get(), &document), 0);
    ASSERT_NE(document.find("<qpsd d=\"d13\" m=\"m9\" />"), std::string::npos) << document;
    fs::create_directories(folder / "archive");
    WriteFile(folder / "archive/conv.xml", document);
    ASSERT_EQ(Tool({"index", index, folder / "archive"}).exitCode, 0);

    const std::set<std::string> record1{"conv.xml"};
    EXPECT_EQ(FoundNames("/summary = <conv<part<usr<uid jsmith"), record1);
    EXPECT_EQ(FoundNames("/summary = <conv<part<usr<uid ann"), record1);
    EXPECT_EQ(FoundNames("/summary = <conv<qpsd<m m9"), record1);
    EXPECT_EQ(FoundNames("(/summary = <conv<qpsd<m m9) & (/summary = <conv<part<usr<uid jsmith)"), record1);
    EXPECT_EQ(FoundNames("/summary = <conv<evt<txt hello"), record1);
    EXPECT_TRUE(FoundNames("/summary = <conv<qpsd<part<usr<uid jsmith").empty());
}

// An index pair made by an earlier build of the engine (40 text files, 10 more into the incremental
// index, two of them removed; words in several cases, numbers, phrases) opens and gives every query
// of its answer file the same count and hits, in the same order, as that build did.
TEST_F(KsiftToolTest, EarlierIndexAnswersAsItDid)
{
    const fs::path kept = KSIFT_OLD_INDEX_DIR;
    fs::create_directories(index);
    for (const char* name : {"main.idx", "main.inc"})
        fs::copy_file(kept / name, fs::path(index) / name);
    std::istringstream answers(ReadFile(kept / "answers.txt"));
    std::vector<std::pair<std::string, std::string>> cases;  // query, its output and exit code
    for (std::string line; std::getline(answers, line);) {
        if (line.rfind("> ", 0) == 0)
            cases.emplace_back(line.substr(2), "");
        else if (!cases.empty())
            cases.back().second += line + "\n";
    }
    ASSERT_GE(cases.size(), 20u);
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        const ToolRun run = Tool({"query", "--limit", "100", index, "--", query});
        EXPECT_EQ(run.out + run.err + "rc " + std::to_string(run.exitCode) + "\n", expected);
    }
}

}  // namespace
