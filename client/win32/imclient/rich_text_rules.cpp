/*
 * Does the arithmetic and text scanning behind the rich-text views, holding no state between
 * calls. For printing, pixel sizes become twips, a margin box and header boxes, and a loop then
 * drives a caller's page callback through a character range. For received RTF, a brace matcher
 * finds where a group ends, and the object filter uses it to cut object groups out while calling
 * itself on the result text it keeps.
 */
#include "client/win32/imclient/rich_text_rules.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace qpcl {

// Listed sizes come back unchanged. In between, the integer midpoint decides, and a tie goes up:
// 13 lies between 12 and 14 with midpoint 13, so it gives 14, while 20 is under the midpoint 21
// and gives 18.
int SnapFontSizeValue(int points)
{
    static constexpr std::array<int, 7> kSizes{8, 10, 12, 14, 18, 24, 36};
    const int magnitude = std::abs(points);
    const int sign = points < 0 ? -1 : 1;
    for (int size : kSizes)
        if (size == magnitude) return points;
    if (magnitude < kSizes.front()) return kSizes.front();
    if (magnitude > kSizes.back()) return kSizes.front() * sign;
    for (size_t i = 1; i < kSizes.size(); ++i) {
        const int lo = kSizes[i - 1], hi = kSizes[i];
        if (magnitude < hi) return (magnitude >= (lo + hi) / 2 ? hi : lo) * sign;
    }
    return points;
}

int PageTwips(int pixels, int pixelsPerInch)
{
    // Dividing first drops any part of an inch: 2550 pixels at 300 per inch count as 8 inches,
    // 11520 twips.
    return pixelsPerInch > 0 ? pixels / pixelsPerInch * 1440 : 0;
}

PrintBox PrintTextRect(int widthTwips, int heightTwips)
{
    return {1440, 1440, widthTwips - 1440, heightTwips - 1440};
}

int HeaderFontHeight(int pixelsPerInch)
{
    // A negative height asks GDI for character height without internal leading. One seventh of an
    // inch is about 10 points; 600 pixels per inch give -85.
    return -(pixelsPerInch / 7);
}

// For a page 820 wide, line height 20 and extent 1700, the title box is 10,10 to 810,30. The width
// of 800 gives 1700 / 800 + 1 = 3 lines, so the second box runs from 50 to 110.
HeaderBoxes LayOutPrintHeader(int pageWidth, int lineHeight, int secondExtent)
{
    HeaderBoxes boxes;
    boxes.title = {10, 10, pageWidth - 10, lineHeight + 10};
    const int width = boxes.title.right - boxes.title.left;
    const int lines = (width > 0 ? secondExtent / width : 0) + 1;
    const int top = boxes.title.top + boxes.title.bottom + 10;
    boxes.second = {boxes.title.left, top, boxes.title.right, top + lines * lineHeight};
    return boxes;
}

int PrintPageRange(long first, long last, const std::function<long(long)>& page)
{
    int pages = 0;
    while (first < last) {
        const long next = page(first);
        ++pages;
        if (next <= first) break;
        first = next;
    }
    return pages;
}

namespace {

// Where the group opening at `open` ('{') ends: the index after its closing brace, or the end.
// Escaped braces and backslashes and \binN data do not count.
size_t GroupEnd(std::string_view rtf, size_t open)
{
    int depth = 0;
    size_t i = open;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '\\') {
            // The N bytes after \binN are raw and may contain braces, so they are jumped over by
            // count. In "{\bin2 }}}" the first two closing braces are data and the third ends the
            // group.
            if (rtf.compare(i + 1, 3, "bin") == 0) {
                size_t j = i + 4;
                long count = 0;
                while (j < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[j])))
                    count = count * 10 + (rtf[j++] - '0');
                if (j < rtf.size() && rtf[j] == ' ') ++j;
                i = j + static_cast<size_t>(count);
                continue;
            }
            i += 2;
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) return i + 1;
        ++i;
    }
    return rtf.size();
}

// True when a group opening at `at` starts with control word `word` (not a longer word).
bool GroupStartsWith(std::string_view rtf, size_t at, std::string_view word)
{
    if (rtf.compare(at, word.size(), word) != 0) return false;
    const size_t after = at + word.size();
    // A letter after the word means a longer control word; a digit, space, backslash or brace ends
    // it.
    return after >= rtf.size() || !std::isalpha(static_cast<unsigned char>(rtf[after]));
}

}  // namespace

// For example, "a{\object{\objdata 01}{\result b}}c" becomes "abc".
std::string DropEmbeddedObjects(std::string_view rtf)
{
    std::string out;
    out.reserve(rtf.size());
    size_t i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '\\' && i + 1 < rtf.size()) {
            // The pair is copied whole so that an escaped brace is not taken for the start of a
            // group.
            out.append(rtf.substr(i, 2));
            i += 2;
            continue;
        }
        if (c == '{' && GroupStartsWith(rtf, i, "{\\object")) {
            const size_t end = GroupEnd(rtf, i);
            // Keep what the object showed: the inner text of its {\result ...} group, cleaned again.
            const std::string_view group = rtf.substr(i, end - i);
            for (size_t j = 1; j < group.size(); ++j) {
                if (group[j] == '\\') {
                    ++j;
                    continue;
                }
                if (group[j] != '{') continue;
                const size_t inner = GroupEnd(group, j);
                if (GroupStartsWith(group, j, "{\\result")) {
                    size_t body = j + 8;
                    if (body < group.size() && group[body] == ' ') ++body;  // the control word's delimiter
                    const size_t bodyEnd = inner > body && group[inner - 1] == '}' ? inner - 1 : inner;
                    // The result may itself hold objects, so it goes through the same filter.
                    if (bodyEnd > body) out += DropEmbeddedObjects(group.substr(body, bodyEnd - body));
                    break;
                }
                // Steps over a whole nested group, so only a \result directly inside this object
                // counts; the loop's ++j then lands just past it.
                j = inner - 1;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

bool IsRtfText(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t\r\n");
    // The npos test must come first, because substr throws on it when the text is empty or blank.
    return start != std::string_view::npos && text.substr(start, 5) == "{\\rtf";
}

}  // namespace qpcl
