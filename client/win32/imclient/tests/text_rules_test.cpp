// The client's rich-text rules without windows (natively under the sanitizers, and under Wine): font
// sizes, print pages and header boxes, emoticon codes, emoticon pictures in RTF, embedded objects.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "client/win32/imclient/emoticon_codes.h"
#include "client/win32/imclient/rich_text_rules.h"

namespace {

using namespace qpcl;

TEST(TextRules, SnapFontSizeKeepsListedSizesAndSnapsTheRest)
{
    struct Case {
        int in, out;
    };
    const Case cases[] = {{-13, -14}, {5, 8}, {40, 8}, {-40, -8}, {-5, 8}, {9, 10}, {11, 12}, {15, 14},
                          {16, 18},   {21, 24}, {8, 8}, {36, 36}, {-12, -12}, {30, 36}, {0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(SnapFontSizeValue(c.in), c.out);
    }
}

TEST(TextRules, PrintPagesAreWholeInchesWithOneInchMargins)
{
    // A4 at 600 pixels per inch: 4960 × 7016 pixels are 8 × 11 whole inches.
    EXPECT_EQ(PageTwips(4960, 600), 8 * 1440);
    EXPECT_EQ(PageTwips(7016, 600), 11 * 1440);
    EXPECT_EQ(PageTwips(7016, 0), 0);
    EXPECT_EQ(PrintTextRect(8 * 1440, 11 * 1440), (PrintBox{1440, 1440, 7 * 1440, 10 * 1440}));
    EXPECT_EQ(HeaderFontHeight(600), -85);
}

TEST(TextRules, TheHeaderSecondBoxSitsTwentyPixelsBelowTheTitleAndWraps)
{
    struct Case {
        int width, line, extent;
        PrintBox title, second;
    };
    const Case cases[] = {
        {1000, 30, 0, {10, 10, 990, 40}, {10, 60, 990, 90}},
        {1000, 30, 979, {10, 10, 990, 40}, {10, 60, 990, 90}},
        {1000, 30, 980, {10, 10, 990, 40}, {10, 60, 990, 120}},
        {1000, 30, 2950, {10, 10, 990, 40}, {10, 60, 990, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extent);
        const HeaderBoxes boxes = LayOutPrintHeader(c.width, c.line, c.extent);
        EXPECT_EQ(boxes.title, c.title);
        EXPECT_EQ(boxes.second, c.second);
    }
}

TEST(TextRules, PagesArePrintedUntilTheRangeEndsOrAPageMakesNoProgress)
{
    std::vector<long> starts;
    // Three pages of 100 characters for 250 characters from 20.
    EXPECT_EQ(PrintPageRange(20, 270, [&](long start) {
                  starts.push_back(start);
                  return start + 100;
              }),
              3);
    EXPECT_EQ(starts, (std::vector<long>{20, 120, 220}));
    // A control that formats nothing (returns where it began, or 0) prints one empty page and stops.
    EXPECT_EQ(PrintPageRange(0, 500, [](long) { return 0L; }), 1);
    EXPECT_EQ(PrintPageRange(40, 500, [](long) { return 0L; }), 1);
    EXPECT_EQ(PrintPageRange(10, 10, [](long) { return 99L; }), 0);
}

// The emoticon found by the scan of `text`'s last code start, as "index@start+length", or "none".
std::string LastCode(const std::wstring& text)
{
    const wchar_t* candidate = FindCodeStart(text.c_str());
    if (!candidate) return "none";
    const wchar_t* start = nullptr;
    int length = 0;
    const int index = MatchEmoticonCode(text.c_str(), candidate, &start, &length);
    if (index < 0) return "no match at " + std::to_string(candidate - text.c_str());
    return std::to_string(index) + "@" + std::to_string(start - text.c_str()) + "+" + std::to_string(length);
}

TEST(TextRules, EmoticonCodesAreFoundFromTheEnd)
{
    struct Case {
        const wchar_t* text;
        const char* found;
    };
    const Case cases[] = {
        {L"hi :)", "0@3+2"},
        {L"hi :-)", "0@3+3"},
        {L"a :'( b", "7@2+3"},
        {L"sure ;-)", "2@5+3"},
        {L"see http://host", "no match at 8"},
        {L"see :/", "5@4+2"},
        {L":/", "5@0+2"},
        {L"a :/x", "5@2+2"},
        {L"see ://", "5@4+2"},
        {L"O:)", "8@0+3"},
        {L"x O:-)", "8@2+4"},
        {L":O:)", "3@0+2"},
        {L"wow :O", "3@4+2"},
        {L"wow :-O", "3@4+3"},
        {L"ok ;) Oslo", "2@3+2"},
        {L"ok ;) then O", "2@3+2"},
        {L"no code", "none"},
        {L":o and :x", "no match at 7"},
        {L"end:", "no match at 3"},
        {L"a :-X", "10@2+3"},
        {L"a :!", "11@2+2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
        EXPECT_EQ(LastCode(c.text), c.found);
    }
}

TEST(TextRules, AColonBeforeACandidateOIsNotReadBeforeTheText)
{
    // The surprised special cases look one and two characters back: at the text's start they fail.
    const std::wstring text = L"O:x";
    const wchar_t* start = nullptr;
    int length = 0;
    EXPECT_EQ(MatchEmoticonCode(text.c_str(), text.c_str(), &start, &length), -1);
    const std::wstring shortText = L"-O";
    EXPECT_EQ(MatchEmoticonCode(shortText.c_str(), shortText.c_str() + 1, &start, &length), -1);
}

TEST(TextRules, EmoticonPicturesBecomeTheirShortCodes)
{
    const std::string smile = "{\\pict\\wmetafile8 0102\r\n}";
    struct Case {
        std::string rtf;
        std::map<int, long> users;  // missing: -1 (no such object)
        std::string out;
    };
    const Case cases[] = {
        {"{\\rtf1 a" + smile + "b}", {{0, 0}}, "{\\rtf1 a :)b}"},
        {"{\\rtf1 " + smile + smile + "}", {{0, 11}, {1, 7}}, "{\\rtf1  :! :'(}"},
        // A picture that is no emoticon (user value 12, or 0x80000000) stays, and counts.
        {"{\\rtf1 " + smile + smile + "}", {{0, 12}, {1, 2}}, "{\\rtf1 " + smile + " ;)}"},
        // More picture groups than objects: the extra ones stay as they are.
        {"{\\rtf1 " + smile + smile + "}", {{0, 1}}, "{\\rtf1  :(" + smile + "}"},
        // A picture group that never ends is copied as it is.
        {"{\\rtf1 {\\pict 0102}", {{0, 0}}, "{\\rtf1 {\\pict 0102}"},
        {"", {}, ""},
        {"{\\pict", {{0, 3}}, "{\\pict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        const std::string out = ReplaceEmoticonPictures(c.rtf, [&](int i) {
            auto found = c.users.find(i);
            return found == c.users.end() ? -1L : found->second;
        });
        EXPECT_EQ(out, c.out);
        EXPECT_LE(out.size(), c.rtf.size());
    }
}

TEST(TextRules, EmbeddedObjectsAreDroppedAndTheirShownResultKept)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"{\\rtf1 before{\\object\\objemb{\\*\\objclass Package}{\\*\\objdata 0102ab}}after}",
         "{\\rtf1 beforeafter}"},
        {"{\\rtf1 a{\\object\\objemb{\\*\\objdata 01}{\\result {\\pict\\wmetafile8 ff}}}b}",
         "{\\rtf1 a{\\pict\\wmetafile8 ff}b}"},
        // Escaped braces inside the object do not end it early; \bin data is skipped by its count.
        {"{\\rtf1 a{\\object{\\*\\objdata \\} \\{ }{\\*\\x \\bin3 }}}}}b}", "{\\rtf1 ab}"},
        // Text and pictures outside objects stay; a longer control word is no object.
        {"{\\rtf1 {\\pict 01}\\objectx {\\objattph x}}", "{\\rtf1 {\\pict 01}\\objectx {\\objattph x}}"},
        {"{\\rtf1 \\{\\object literal\\}}", "{\\rtf1 \\{\\object literal\\}}"},
        // An object that never closes is dropped to the end.
        {"{\\rtf1 keep{\\object\\objemb{\\*\\objdata 0102", "{\\rtf1 keep"},
        // An object in an object's result goes too.
        {"x{\\object{\\result {\\object{\\result y}}z}}w", "xyzw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DropEmbeddedObjects(c.in), c.out);
    }
}

}  // namespace
