// Line searcher: matching lines in small and window-crossing files, pattern limits and file errors.
#include "server/net/line_searcher/line_searcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/base/result_codes.h"
#include "server/base/tests/temp_folder.h"

namespace {

// Runs the BMSearch line searcher over files written to a temporary folder and compares the lines
// it returns. Search drives one full cycle of create, open and repeated next-line calls and hands
// back copies, while Expected computes the same list with a simple line-by-line model for content
// too large to spell out. The pattern test calls create directly to look at its result code and
// handle. The reset test keeps a single searcher through several opens and resets, because there
// the order of calls is what matters.
struct SearchDeleter {
    void operator()(BMSearch* s) const { BMSearchDestroy(s); }
};
using SearchPtr = std::unique_ptr<BMSearch, SearchDeleter>;

std::string Lower(std::string s)
{
    // Only the bytes A to Z are folded, so other bytes compare exactly and the result does not
    // depend on the locale.
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The lines a searcher should return, found the slow way.
std::vector<std::string> Expected(const std::string& content, const std::string& primary,
                                  const std::vector<std::string>& further)
{
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin < content.size()) {
        size_t lf = content.find('\n', begin);
        const bool ended = lf != std::string::npos;
        if (!ended) lf = content.size();
        std::string line = content.substr(begin, lf - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty primary accepts only lines that end in a line feed, while a non-empty one also
        // accepts an unended last line. For "a\nb" an empty primary gives just "a", yet the
        // primary "b" gives "b".
        const bool hit = primary.empty() ? ended : Lower(line).find(Lower(primary)) != std::string::npos;
        // The further patterns are alternatives: one of them in the line is enough, and an empty
        // list filters nothing.
        const bool anyFurther = further.empty() || std::any_of(further.begin(), further.end(), [&](auto& f) {
                                    return Lower(line).find(Lower(f)) != std::string::npos;
                                });
        if (hit && anyFurther) out.push_back(line);
        // For an unended last line lf is content.size(), so begin passes the end and the loop
        // stops.
        begin = lf + 1;
    }
    return out;
}

std::vector<std::string> Search(const std::string& path, const char* primary,
                                const std::vector<std::string>& further)
{
    // These pointers borrow the strings in further, which outlive the searcher made here.
    std::vector<const char*> texts;
    for (auto& f : further)
        texts.push_back(f.c_str());
    BMSearch* raw = nullptr;
    EXPECT_EQ(BMSearchCreate(&raw, primary, texts.data(), static_cast<uint16_t>(texts.size())), 0);
    SearchPtr search(raw);
    std::vector<std::string> lines;
    // The failed create is already recorded above; returning here avoids opening a file on a null
    // searcher.
    if (!search) return lines;
    EXPECT_EQ(BMSearchOpenFile(search.get(), path.c_str()), 0);
    while (const char* line = BMSearchNextLine(search.get())) {
        // Copied at once, so the result does not depend on how long the searcher keeps the
        // returned text.
        lines.emplace_back(line);
        if (lines.size() > 100000) break;  // a runaway search must not hang the test
    }
    return lines;
}

TEST(LineSearcher, FindsMatchingLines)
{
    struct Case {
        const char* name;
        std::string content;
        const char* primary;
        std::vector<std::string> further;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"any case",
         "ok\nan ERROR here\nError: x\nfine\nmy error\n",
         "error",
         {},
         {"an ERROR here", "Error: x", "my error"}},
        {"every line with a further word",
         "SPL start\nnothing\ntcp up\nboth SPL TCP\n",
         nullptr,
         {"SPL", "TCP"},
         {"SPL start", "tcp up", "both SPL TCP"}},
        {"empty primary is every line", "a\nb\n", "", {}, {"a", "b"}},
        {"last line without end", "one\ntwo match", "match", {}, {"two match"}},
        {"CR LF lines", "x hit\r\ny\r\nhit z\r\n", "HIT", {}, {"x hit", "hit z"}},
        {"further patterns filter", "key a\nkey b\nkey c\n", "key", {"B", "c"}, {"key b", "key c"}},
        {"repeated match in one line", "aaaa\nbaaab\n", "aa", {}, {"aaaa", "baaab"}},
        {"no match", "abc\n", "abd", {}, {}},
        {"empty file", "", "x", {}, {}},
        {"empty file, every line", "", nullptr, {}, {}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "log.txt";
        WriteFile(path, c.content);
        EXPECT_EQ(Search(path, c.primary, c.further), c.lines);
    }
}

TEST(LineSearcher, MatchesAcrossWindowBoundaries)
{
    // Has to equal the searcher's own window, which also caps a returned line in
    // LineLongerThanWindowIsCut. With another value the deltas below would no longer fall around
    // the border.
    constexpr size_t kWindow = 262144;
    TempFolder folder;
    const std::string path = folder / "big.txt";
    // Place a match so that it starts a few bytes before, on, or after the window's end, inside a line
    // that crosses it; plus matches in both windows and a line longer than a whole window's tail.
    for (int delta : {-40, -7, -3, -1, 0, 1, 3, 60}) {
        SCOPED_TRACE(delta);
        std::string content;
        int n = 0;
        // Stopping about 200 bytes short leaves room for the filler below; its length is an
        // unsigned subtraction that would wrap if content had already come too close to the
        // window's end.
        while (content.size() < kWindow - 200) {
            content += (n % 97 == 0 ? "line NeEdLe " : "line filler ") + std::to_string(n) + "\n";
            ++n;
        }
        // Brings content to kWindow + delta - 20 bytes. The needle follows 17 bytes later, so it
        // starts at kWindow + delta - 3: delta -3 ends it exactly at the border, 0 splits it in
        // the middle and 3 starts it on the border.
        content += std::string(kWindow + delta - content.size() - 20, 'x');
        content += " padding padding nEEDLE tail\n";
        for (int i = 0; i < 3000; ++i)
            content += i % 500 == 0 ? "after needle " + std::to_string(i) + "\n" : "after\n";
        content += "final needle";
        WriteFile(path, content);
        const auto expected = Expected(content, "needle", {});
        // Keeps the comparison from passing on two nearly empty lists should the generated content
        // go wrong.
        ASSERT_GT(expected.size(), 20u);
        EXPECT_EQ(Search(path, "needle", {}), expected);
        // A null primary is modelled by an empty one. The unended last line, which that rule
        // drops, holds neither further pattern.
        EXPECT_EQ(Search(path, nullptr, {"padding", "after needle 2500"}),
                  Expected(content, "", {"padding", "after needle 2500"}));
    }
}

TEST(LineSearcher, LineLongerThanWindowIsCut)
{
    TempFolder folder;
    const std::string path = folder / "long.txt";
    std::string content = "hit " + std::string(300000, 'y') + "\nsecond hit\n";
    WriteFile(path, content);
    const auto lines = Search(path, "hit", {});
    ASSERT_EQ(lines.size(), 2u);
    // The line has 300004 bytes and is cut to 262144. The 37860 bytes left over are only y, so the
    // second result has to come from the next line.
    EXPECT_EQ(lines[0].size(), 262144u);
    EXPECT_EQ(lines[1], "second hit");
}

TEST(LineSearcher, RefusesBadPatterns)
{
    const std::string longest(BM_MAX_PATTERN, 'a');
    const std::string tooLong(BM_MAX_PATTERN + 1, 'a');
    const char* furtherTooLong[] = {tooLong.c_str()};
    const char* furtherNull[] = {nullptr};
    const char* furtherEmpty[] = {""};
    struct Case {
        const char* name;
        const char* primary;
        const char* const* further;
        uint16_t count;
        RESULT rc;
    };
    const Case cases[] = {
        {"127 bytes", longest.c_str(), nullptr, 0, 0},
        {"128 bytes", tooLong.c_str(), nullptr, 0, BMSEARCH_ERR_BUILD},
        {"further of 128 bytes", "x", furtherTooLong, 1, BMSEARCH_ERR_BUILD},
        {"null further", "x", furtherNull, 1, BMSEARCH_ERR_BUILD},
        {"empty further", "x", furtherEmpty, 1, BMSEARCH_ERR_BUILD},
        {"count without array", "x", nullptr, 2, BMSEARCH_ERR_BUILD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy to prove that a refused create writes null itself. Otherwise
        // the dummy would reach BMSearchDestroy through the SearchPtr.
        BMSearch* raw = reinterpret_cast<BMSearch*>(1);
        EXPECT_EQ(BMSearchCreate(&raw, c.primary, c.further, c.count), c.rc);
        SearchPtr search(raw);
        EXPECT_EQ(raw != nullptr, c.rc == 0);
    }
    EXPECT_EQ(BMSearchCreate(nullptr, "x", nullptr, 0), BMSEARCH_ERR_BUILD);
}

TEST(LineSearcher, ResetAndFileErrors)
{
    TempFolder folder;
    const std::string path = folder / "log.txt";
    WriteFile(path, "alpha one\nbeta two\nalpha three\n");
    BMSearch* raw = nullptr;
    ASSERT_EQ(BMSearchCreate(&raw, "alpha", nullptr, 0), 0);
    SearchPtr search(raw);
    EXPECT_EQ(BMSearchNextLine(search.get()), nullptr);  // no file yet
    EXPECT_EQ(BMSearchOpenFile(search.get(), (folder / "missing.txt").c_str()), KTRIO_ERR_NOT_FOUND);
    EXPECT_EQ(BMSearchNextLine(search.get()), nullptr);
    ASSERT_EQ(BMSearchOpenFile(search.get(), path.c_str()), 0);
    // Takes only the first match, so the refused reset below has a position in mid-file to keep.
    EXPECT_STREQ(BMSearchNextLine(search.get()), "alpha one");

    // A refused reset keeps the old patterns and position; a good one restarts from the top.
    const std::string tooLong(BM_MAX_PATTERN + 1, 'b');
    EXPECT_EQ(BMSearchReset(search.get(), tooLong.c_str(), nullptr, 0), BMSEARCH_ERR_BUILD);
    EXPECT_STREQ(BMSearchNextLine(search.get()), "alpha three");
    ASSERT_EQ(BMSearchReset(search.get(), "TWO", nullptr, 0), 0);
    EXPECT_STREQ(BMSearchNextLine(search.get()), "beta two");
    EXPECT_EQ(BMSearchNextLine(search.get()), nullptr);

    // Reopening starts over.
    ASSERT_EQ(BMSearchOpenFile(search.get(), path.c_str()), 0);
    // The pattern "TWO" from the last reset is still in force, so opening a file changes the
    // position but not the patterns.
    EXPECT_STREQ(BMSearchNextLine(search.get()), "beta two");
}

}  // namespace
