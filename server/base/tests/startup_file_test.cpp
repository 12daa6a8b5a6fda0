/*
 * Runs the command-line parser on arguments of the form @path, which pull further switches in from
 * a file. The fixture supplies a folder for such files, Parse calls ZdpParseCmdLine with a table
 * whose rows point into a Targets object, and the tests then look at those variables and at the
 * returned Outcome. StartupCommandText and _ReadConfigFile are also called directly, the first on
 * text in memory, the second with a chosen depth.
 */
#include "server/base/switch_parse_internal.h"
#include "server/base/switch_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A fresh folder for the test's start-up files, removed with everything in it at the end.
class StartupFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder_ = fs::temp_directory_path() /
                  ("qp-startup-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        // create_directories returns false for a folder that already exists, so a name clash stops
        // the test instead of mixing its files with others.
        ASSERT_TRUE(fs::create_directories(folder_));
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    // Writes `contents` (bytes as given) to the file `name` of the folder and returns its path.
    std::string Write(const std::string& name, const std::string& contents)
    {
        const std::string path = Path(name);
        // Binary mode keeps \r\n and \n as given. The temporary stream closes at the end of the
        // statement, so the contents are written out before the path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

// The table points into its own object: a copied Targets would have rows that still write to the
// first one, so pass it by reference. The row with a null name ends the table.
struct Targets {
    char ip[32] = "";
    char home[64] = "";
    uint32_t port = 0;
    uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    uint32_t toggle = 0;
    const ZDP_SWITCH table[10] = {
        {"ip", ZDP_SWITCH_TEXT, ip, sizeof ip},
        {"home", ZDP_SWITCH_TEXT, home, sizeof home},
        {"port", ZDP_SWITCH_NUMBER, &port, 0},
        {"a", ZDP_SWITCH_SET, &a, 0},
        {"b", ZDP_SWITCH_SET, &b, 0},
        {"c", ZDP_SWITCH_SET, &c, 0},
        {"d", ZDP_SWITCH_SET, &d, 0},
        {"e", ZDP_SWITCH_SET, &e, 0},
        {"toggle", ZDP_SWITCH_TOGGLE, &toggle, 0},
        {nullptr, 0, nullptr, 0},
    };
};

struct Outcome {
    RESULT rc;
    std::string error;
    std::string startup;
};

Outcome Parse(const std::string& args, Targets& t)
{
    uint32_t help = 0;
    char startup[ZDP_ARG_SIZE];
    char error[ZDP_ARG_SIZE] = "";
    const RESULT rc = ZdpParseCmdLine(args.c_str(), t.table, &help, startup, error, sizeof error);
    // The error text is kept only for a nonzero code, so an empty `error` on success says nothing
    // of what the parser wrote.
    return {rc, rc ? error : "", startup};
}

TEST_F(StartupFile, CommentsAndQuotedValues)
{
    const std::string path = Write("a.cfg", "; comment\n/ip 10.0.0.1\n/home \"/opt/x y\"\n");
    Targets t;
    const Outcome out = Parse("@" + path + " /port=5", t);
    EXPECT_EQ(out.rc, 0);
    EXPECT_STREQ(t.ip, "10.0.0.1");
    EXPECT_STREQ(t.home, "/opt/x y");
    EXPECT_EQ(t.port, 5u);
    EXPECT_EQ(out.startup, path);
}

TEST_F(StartupFile, CommandTextOfAFile)
{
    struct Case {
        std::string contents;
        std::string text;
    };
    // Tokens are joined by single blanks. A semicolon starts a comment only at the start of a
    // token: "/a;b ;c /e" keeps "/a;b" and drops the rest of the line.
    const Case cases[] = {
        {"", ""},
        {"; only a comment", ""},
        {"  /a \t/b\n\n;x /c\n/d", "/a /b /d"},
        {"/a;b ;c /e\n/d", "/a;b /d"},
        {"/home \"/opt/x y\"\r\n/port 5\r\n", "/home \"/opt/x y\" /port 5"},
        {"/home \"a b\nc", "/home \"a b c"},  // a line end ends a token even within quotes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        std::stringbuf contents(c.contents);
        EXPECT_EQ(zdpswitch::StartupCommandText(contents), c.text);
    }

    // The text is cut after 32,758 characters, whatever the file holds beyond.
    std::string big;
    // Makes 80,000 characters. The cut ignores token borders: 32,758 is 4094 * 8 + 6, so the text
    // ends in "/abcde".
    for (int i = 0; i < 10000; ++i)
        big += "/abcdef\n";
    std::stringbuf contents(big);
    const std::string text = zdpswitch::StartupCommandText(contents);
    EXPECT_EQ(text.size(), zdpswitch::kMaxStartupText);
    EXPECT_EQ(text.substr(0, 16), "/abcdef /abcdef ");
}

TEST_F(StartupFile, NestsFourDeep)
{
    // Written from the innermost out, because each file needs the path of the next.
    const std::string e = Write("e.cfg", "/e");
    const std::string d = Write("d.cfg", "/d @" + e);
    const std::string c = Write("c.cfg", "/c @" + d);
    const std::string b = Write("b.cfg", "/b @" + c);
    const std::string a = Write("a.cfg", "/a @" + b);
    Targets t;
    // Files a, b, c and d are read; @e inside d would be the fifth and is refused before its /e is
    // seen. Switches set on the way stay set.
    const Outcome out = Parse("@" + a, t);
    EXPECT_EQ(out.rc, ZDPPARSE_ERR_NESTING);
    EXPECT_EQ(out.error, "@" + e);
    EXPECT_EQ(out.startup, a);  // the first file named, not the later ones
    EXPECT_EQ(t.a + t.b + t.c + t.d, 4u);
    EXPECT_EQ(t.e, 0u);

    // Read directly at depth 2, the same chain stops one file earlier.
    Targets direct;
    char startup[ZDP_ARG_SIZE] = "";
    char error[ZDP_ARG_SIZE] = "";
    // Starting at 2 uses up one level: a, b and c are read and @d is refused.
    EXPECT_EQ(_ReadConfigFile(a.c_str(), error, nullptr, startup, direct.table, 2), ZDPPARSE_ERR_NESTING);
    EXPECT_EQ(std::string(error), "@" + d);
    EXPECT_EQ(std::string(startup), a);
    EXPECT_EQ(direct.a + direct.b + direct.c, 3u);
    EXPECT_EQ(direct.d, 0u);
}

TEST_F(StartupFile, AFileThatNamesItselfStopsAtTheDepthLimit)
{
    const std::string self = Path("self.cfg");
    Write("self.cfg", "/toggle @" + self);
    Targets t;
    const Outcome out = Parse("/toggle @" + self, t);
    EXPECT_EQ(out.rc, ZDPPARSE_ERR_NESTING);
    EXPECT_EQ(out.error, "@" + self);
    // Five flips from 0 end at 1; one read more or fewer would leave 0.
    EXPECT_EQ(t.toggle, 1u);  // toggled once on the command line and once in each of four reads
}

TEST_F(StartupFile, FilesThatCannotBeOpened)
{
    const std::string missing = Path("missing.cfg");
    Targets t;
    // A failed open does not stop the parser: the /port after it still takes effect. The error is
    // the bare path, while a nesting error keeps the @.
    Outcome out = Parse("@" + missing + " /port 5", t);
    EXPECT_EQ(out.rc, ZDPPARSE_ERR_FILE);
    EXPECT_EQ(out.error, missing);
    EXPECT_EQ(out.startup, missing);  // recorded before the open
    EXPECT_EQ(t.port, 5u);

    const std::string folder = folder_.string();
    out = Parse("@" + folder, t);
    EXPECT_EQ(out.rc, ZDPPARSE_ERR_FILE);
    EXPECT_EQ(out.error, folder);

    out = Parse("@", t);
    EXPECT_EQ(out.rc, ZDPPARSE_ERR_FILE);
}

TEST_F(StartupFile, FailuresInAFileAreReportedLikeTheCommandLines)
{
    const std::string path = Write("f.cfg", "/bogus\n/port 7\n");
    const std::string empty = Write("empty.cfg", "\n; nothing here\n");
    struct Case {
        std::string args;
        RESULT rc;
        std::string error;
    };
    // Parsing goes on after a failure and a later one replaces the code and text, so the order of
    // junk and the file decides the result. A file without switches is no failure.
    const Case cases[] = {
        {"@" + path, ZDPPARSE_ERR_UNKNOWN, "/bogus"},
        {"junk @" + path, ZDPPARSE_ERR_UNKNOWN, "/bogus"},  // the last failure counts
        {"@" + path + " junk", ZDPPARSE_ERR_SYNTAX, "junk"},
        {"@" + empty, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Targets t;
        const Outcome out = Parse(c.args, t);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.error, c.error);
    }
}

}  // namespace
