// Cutting the store's paths out of the search results a client is given.
#include "server/aa/search/client_results.h"

#include <algorithm>
#include <cstddef>

namespace {

// Keeps what follows the last slash or backslash, whichever comes later, so "d:/arc\a.x" gives
// "a.x". A name without either is returned as it is, so cutting twice does no harm. The result is
// a view into the caller's text.
std::string_view FileName(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The value of the element `tag` written at `at` as "<tag len=\"N\">\n" + N bytes + "\n</tag>", and where
// the element ends.
bool ElementValue(std::string_view text, size_t at, std::string_view tag, std::string_view* value,
                  size_t* end)
{
    const std::string open = "<" + std::string(tag) + " len=\"";
    if (text.compare(at, open.size(), open) != 0) return false;
    size_t p = at + open.size(), n = 0;
    const size_t digits = p;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        n = n * 10 + static_cast<size_t>(text[p] - '0');
        // Checked after each digit, so a long run of digits is refused before the multiplication
        // could overflow.
        if (n > text.size()) return false;
    }
    if (p == digits || text.compare(p, 3, "\">\n") != 0) return false;
    p += 3;
    // The match above proves that p lies within the text, so the subtraction cannot wrap, and the
    // compare below starts inside the text.
    if (n > text.size() - p) return false;
    *value = text.substr(p, n);
    const std::string close = "\n</" + std::string(tag) + ">";
    if (text.compare(p + n, close.size(), close) != 0) return false;
    *end = p + n + close.size();
    return true;
}

std::string Element(std::string_view tag, std::string_view value)
{
    // The length is counted afresh from the new value; the old one would no longer match once the
    // path is cut.
    return "<" + std::string(tag) + " len=\"" + std::to_string(value.size()) + "\">\n" + std::string(value) +
           "\n</" + std::string(tag) + ">";
}

// A session summary with its "<file>" cut to the file name.
std::string SummaryForClient(std::string_view summary)
{
    const size_t open = summary.find("<file>");
    const size_t close = open == std::string_view::npos ? open : summary.find("</file>", open);
    if (close == std::string_view::npos) return std::string(summary);
    const size_t start = open + 6;
    return std::string(summary.substr(0, start)) +
           std::string(FileName(summary.substr(start, close - start))) + std::string(summary.substr(close));
}

}  // namespace

bool ArcResultsForClient(std::string_view results, std::string* out)
{
    out->clear();
    out->reserve(results.size());
    constexpr std::string_view kGroup = "group", kInfo = "iteminfo";
    for (size_t from = 0;;) {
        const size_t group = results.find("<group len=\"", from);
        const size_t info = results.find("<iteminfo len=\"", from);
        // npos is the largest size_t, so the minimum is the nearer element, and npos only when
        // neither is left.
        const size_t at = std::min(group, info);
        if (at == std::string_view::npos) {
            out->append(results.substr(from));
            return true;
        }
        const std::string_view tag = at == group ? kGroup : kInfo;
        std::string_view value;
        size_t end = 0;
        // One malformed element voids the whole document, so no partly cut result reaches the
        // caller.
        if (!ElementValue(results, at, tag, &value, &end)) {
            out->clear();
            return false;
        }
        out->append(results.substr(from, at - from));
        out->append(tag == kGroup ? Element(tag, FileName(value)) : Element(tag, SummaryForClient(value)));
        // Going on from the element's end means that tag text inside a value is never taken for
        // another element.
        from = end;
    }
}
