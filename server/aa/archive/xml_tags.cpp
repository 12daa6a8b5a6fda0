// The tag routines: a forward scan for a tag name, a quote-aware walk over its start tag.
#include "server/aa/archive/xml_tags.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace xmltags {
namespace {

// Unlike isspace, this takes a plain char of any value, negative ones included, and does not
// depend on the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A name must be followed by one of these to count as whole, so a search for "hit" passes over
// "<hits>" but accepts "<hit>", "<hit/>" and "<hit number=...".
bool EndsName(char c) { return IsSpace(c) || c == '>' || c == '/'; }

// One past the start tag's '>' that begins at `at`, skipping quoted values; npos when it never ends.
size_t StartTagEnd(std::string_view text, size_t at)
{
    // Holds the quote character that opened the current value, or 0 outside values. Only the same
    // character closes it, so in <a t="x>y"> the '>' at 7 is skipped and the one at 10 gives 11.
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            // Outside quotes, a new '<' or a NUL means that the tag was cut off before its '>'.
            return i + 1;
        } else if (c == '<' || c == '\0') {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// Calls `visit(name, value, quote)` for each attribute of the start tag; stops when it returns false.
void ForEachAttribute(std::string_view text, const Element& e, std::string_view tag,
                      const std::function<bool(std::string_view, std::string_view, char)>& visit)
{
    // For <a x="1"> at offset 0, startEnd is 9, so the walk covers 2 up to 8: the name is found at
    // 3, the value at 6, and the walk ends at the '>'.
    size_t i = e.start + 1 + tag.size();
    const size_t end = e.startEnd - 1;  // the '>'
    while (i < end) {
        while (i < end && (IsSpace(text[i]) || text[i] == '/')) ++i;
        const size_t nameStart = i;
        while (i < end && text[i] != '=' && !IsSpace(text[i]) && text[i] != '/') ++i;
        const std::string_view name = text.substr(nameStart, i - nameStart);
        while (i < end && IsSpace(text[i])) ++i;
        if (name.empty() || i >= end || text[i] != '=') {
            ++i;
            continue;  // a bare word: no value to report
        }
        ++i;
        while (i < end && IsSpace(text[i])) ++i;
        // A '=' with nothing after it ends the walk without reporting the name.
        if (i >= end) return;
        const char quote = text[i];
        size_t valueStart = i;
        if (quote == '"' || quote == '\'') {
            valueStart = ++i;
            while (i < end && text[i] != quote) ++i;
        } else {
            while (i < end && !IsSpace(text[i])) ++i;
        }
        if (!visit(name, text.substr(valueStart, i - valueStart), quote)) return;
        // Steps over the closing quote, which would otherwise be read as the start of the next
        // name.
        ++i;
    }
}

}  // namespace

// Takes the first start tag named exactly `tag` at or after `from`. The match is case-sensitive,
// and *element is written only on success. All positions in it are offsets into `text`, so they
// stay valid for any view of the same characters.
RESULT Find(std::string_view text, std::string_view tag, Element* element, size_t from)
{
    if (tag.empty()) return XML_ERR_NO_TAG;
    for (size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (text.compare(at + 1, tag.size(), tag) != 0) continue;
        const size_t after = at + 1 + tag.size();
        if (after < text.size() && !EndsName(text[after])) continue;
        Element e;
        e.start = at;
        e.startEnd = StartTagEnd(text, at);
        // A matching tag that never ends fails the whole search; later matches are not tried.
        if (e.startEnd == std::string_view::npos) return XML_ERR_TEXT;
        e.selfClosing = text[e.startEnd - 2] == '/';
        // Starts with empty content, which stands for a self-closing element and for one whose end
        // tag is not found below.
        e.contentEnd = e.end = e.startEnd;
        if (!e.selfClosing) {
            // The first end tag with the whole name closes the element; nested elements of the
            // same name are not counted.
            for (size_t close = text.find("</", e.startEnd); close != std::string_view::npos;
                 close = text.find("</", close + 2)) {
                const size_t nameEnd = close + 2 + tag.size();
                if (text.compare(close + 2, tag.size(), tag) != 0 || nameEnd >= text.size()) continue;
                if (text[nameEnd] != '>' && !IsSpace(text[nameEnd])) continue;
                const size_t gt = text.find('>', nameEnd);
                // An end tag without its '>' leaves the element unclosed, with its content still
                // empty.
                if (gt == std::string_view::npos) break;
                e.contentEnd = close;
                e.end = gt + 1;
                e.closed = true;
                break;
            }
        }
        *element = e;
        return 0;
    }
    return XML_ERR_NO_TAG;
}

// The first attribute with this exact name wins. *value is a view into `text`, with entities left
// as they are, and is untouched when the result is false.
bool Attribute(std::string_view text, const Element& element, std::string_view name, std::string_view* value)
{
    bool found = false;
    // The tag's own length: from after '<' up to the first character that ends a name.
    size_t n = 0;
    while (element.start + 1 + n < element.startEnd && !EndsName(text[element.start + 1 + n])) ++n;
    ForEachAttribute(text, element, text.substr(element.start + 1, n), [&](auto key, auto v, char) {
        if (key != name) return true;
        *value = v;
        found = true;
        return false;
    });
    return found;
}

// Writes the tag in one uniform form: one space before each attribute, double quotes, no closing
// slash. <a  x='1' /> becomes <a x="1">.
std::string RebuildStartTag(std::string_view text, const Element& element, std::string_view tag)
{
    std::string out = "<";
    out += tag;
    ForEachAttribute(text, element, tag, [&](auto name, auto value, char) {
        out += ' ';
        out += name;
        out += "=\"";
        for (char c : value) {
            // A value that was in single quotes may hold a double quote, which would end the
            // rewritten value early.
            if (c == '"') out += "&quot;";
            else out += c;
        }
        out += '"';
        return true;
    });
    out += '>';
    return out;
}

}  // namespace xmltags

namespace {

// Copies `piece` and a NUL when it fits in *length bytes; *length becomes its size plus 1 either way.
RESULT Deliver(const std::string& piece, char* buffer, uint32_t* length)
{
    const uint32_t needed = static_cast<uint32_t>(piece.size() + 1);
    // Read before *length is overwritten with the needed size.
    const uint32_t capacity = *length;
    *length = needed;
    // A null buffer asks for the size only and succeeds: "abc" gives 4.
    if (buffer == nullptr) return 0;
    if (capacity < needed) return XML_ERR_BUFFER_SMALL;
    std::memcpy(buffer, piece.data(), piece.size());
    buffer[piece.size()] = '\0';
    return 0;
}

RESULT FindIn(const char* text, const char* tag, std::string_view* view, xmltags::Element* e)
{
    // Checked first because a string_view cannot be built from a null pointer.
    if (text == nullptr || tag == nullptr) return XML_ERR_TEXT;
    *view = text;
    return xmltags::Find(*view, tag, e);
}

// The "<iteminfo" element that follows the "<hit" numbered `hit`.
RESULT FindHitInfo(std::string_view results, uint32_t hit, xmltags::Element* info)
{
    xmltags::Element e;
    // Goes on after the start tag, not after the element, so each round moves forward and hits
    // inside another hit are seen too.
    for (size_t from = 0; xmltags::Find(results, "hit", &e, from) == 0; from = e.startEnd) {
        std::string_view number;
        if (!xmltags::Attribute(results, e, "number", &number)) continue;
        // The copy gives strtoul the terminating NUL that the view lacks.
        if (std::strtoul(std::string(number).c_str(), nullptr, 10) != hit) continue;
        return xmltags::Find(results, "iteminfo", info, e.startEnd) == 0 ? 0 : XML_ERR_HIT_NOT_FOUND;
    }
    return XML_ERR_HIT_NOT_FOUND;
}

}  // namespace

// *value points into the caller's `text`, so it lives only as long as that does and has no NUL at
// its end. *length is the size plus 1, or 0 for an empty value: "abc" gives 4.
RESULT XmlGetAttribute(const char* text, const char* tag, const char* attribute, const char** value,
                       uint32_t* length)
{
    if (attribute == nullptr || value == nullptr || length == nullptr) return XML_ERR_TEXT;
    std::string_view view;
    xmltags::Element e;
    if (RESULT rc = FindIn(text, tag, &view, &e); rc != 0) return rc;
    std::string_view found;
    if (!xmltags::Attribute(view, e, attribute, &found)) return XML_ERR_NO_ATTRIBUTE;
    *value = found.data();
    *length = found.empty() ? 0 : static_cast<uint32_t>(found.size() + 1);
    return 0;
}

// Content that does not fit is cut, not refused. With "hello" and *length 4, the buffer gets "hel"
// and a NUL, and *length stays 4.
RESULT XmlGetElementText(const char* text, const char* tag, char* buffer, uint32_t* length)
{
    // A zero *length must be refused here, or *length - 1 below would wrap round to a huge count.
    if (buffer == nullptr || length == nullptr || *length == 0) return XML_ERR_TEXT;
    std::string_view view;
    xmltags::Element e;
    if (RESULT rc = FindIn(text, tag, &view, &e); rc != 0) return rc;
    if (!e.closed) return XML_ERR_NO_CONTENT;
    const std::string_view content = xmltags::Content(view, e);
    const size_t n = std::min<size_t>(content.size(), *length - 1);
    std::memcpy(buffer, content.data(), n);
    buffer[n] = '\0';
    *length = static_cast<uint32_t>(n + 1);
    return 0;
}

// Can be called with a null buffer to learn the size first, then again with one that large.
RESULT XmlRebuildStartTag(const char* text, const char* tag, char* buffer, uint32_t* length)
{
    if (length == nullptr) return XML_ERR_TEXT;
    std::string_view view;
    xmltags::Element e;
    if (RESULT rc = FindIn(text, tag, &view, &e); rc != 0) return rc;
    return Deliver(xmltags::RebuildStartTag(view, e, tag), buffer, length);
}

RESULT XmlCopyElement(const char* text, const char* tag, char* buffer, uint32_t* length)
{
    if (length == nullptr) return XML_ERR_TEXT;
    std::string_view view;
    xmltags::Element e;
    if (RESULT rc = FindIn(text, tag, &view, &e); rc != 0) return rc;
    // A self-closing element is accepted: its start tag is rebuilt without the slash, so the end
    // tag added below is needed.
    if (!e.closed && !e.selfClosing) return XML_ERR_NO_CONTENT;
    std::string whole = xmltags::RebuildStartTag(view, e, tag);
    whole += xmltags::Content(view, e);
    whole += "</";
    whole += tag;
    whole += '>';
    return Deliver(whole, buffer, length);
}

// The length comes from the "len" attribute, not from measuring the content: 10 gives 13, while a
// missing or zero one gives 0.
RESULT XmlHitItemInfoLength(const char* results, uint32_t hit, uint32_t* length)
{
    if (results == nullptr || length == nullptr) return XML_ERR_TEXT;
    xmltags::Element info;
    if (RESULT rc = FindHitInfo(results, hit, &info); rc != 0) return rc;
    std::string_view len;
    const uint32_t n = xmltags::Attribute(results, info, "len", &len)
                           ? static_cast<uint32_t>(std::strtoul(std::string(len).c_str(), nullptr, 10))
                           : 0;
    *length = n == 0 ? 0 : n + 3;
    return 0;
}

// Cuts the content to capacity - 1 bytes and reports success without telling the caller that it
// was cut.
RESULT XmlHitItemInfo(const char* results, uint32_t hit, char* buffer, uint32_t capacity)
{
    if (results == nullptr || buffer == nullptr || capacity == 0) return XML_ERR_TEXT;
    const std::string_view view(results);
    xmltags::Element info;
    if (RESULT rc = FindHitInfo(view, hit, &info); rc != 0) return rc;
    if (!info.closed) return XML_ERR_NO_CONTENT;
    const std::string_view content = xmltags::Content(view, info);
    const size_t n = std::min<size_t>(content.size(), capacity - 1);
    std::memcpy(buffer, content.data(), n);
    buffer[n] = '\0';
    return 0;
}
