// HTTP engine: URL normalisation and handler lookup, query fields, view-text segments and percent
// encoding.
#include <cctype>
#include <cstring>

#include "server/base/url_form.h"
#include "server/net/http/http_internal.h"

namespace zdphttp {

// Brings request addresses into one form, finds their handler and takes queries and view texts
// apart. TransformUri turns backslashes into slashes and drops the leading ones, so "\docs\a.htm"
// becomes "docs/a.htm", while an empty or all-slash address becomes "/". The segment functions
// work on text that still has its backslashes, so they can't take its result. The form lookup
// reads queries such as the one ReceiveUpload builds with ZdpHttpPercentEncode.
std::string TransformUri(std::string_view url)
{
    std::string out(url);
    for (char& c : out)
        if (c == '\\') c = '/';
    const size_t first = out.find_first_not_of('/');
    out.erase(0, first == std::string::npos ? out.size() : first);
    if (out.empty()) return std::string(1, '/');
    return out;
}

// Doesn't stop at a match, so the last matching slot wins. The default slot is used only when none
// matches and it has a handler; otherwise the result is null.
const UrlSlot* CheckRegistered(const Engine* engine, std::string_view uri)
{
    const UrlSlot* found = nullptr;
    for (const auto& slot : engine->slots) {
        // The used slots stand at the front, so the first free one ends the search.
        if (!slot.used) break;
        const size_t n = std::min(slot.path.size(), uri.size());
        if (n == 0 || !EqualsNoCase(slot.path.substr(0, n), uri.substr(0, n))) continue;
        if (slot.flags & ZDPHTTP_URI_EXACT) {
            if (n != slot.path.size()) continue;
            if (uri.size() > n && uri[n] != '?') continue;
        }
        found = &slot;
    }
    if (found == nullptr && engine->defaultSlot.handler != nullptr) found = &engine->defaultSlot;
    return found;
}

}  // namespace zdphttp

// Returns 0 for a whole value, 1 when nothing is found and 2 when the value was cut to fit. Case
// is ignored in names: in "?a=1&A=2" the second "a" is "2".
int ZdpHttpGetFormValueOccurence(const char* text, const char* name, int occurrence, char* out, uint32_t size)
{
    if (text == nullptr || name == nullptr || out == nullptr || size == 0) return 1;
    out[0] = '\0';
    std::string_view all(text);
    const size_t question = all.find('?');
    if (question == std::string_view::npos) return 1;
    const std::string_view key(name);
    const int wanted = occurrence <= 1 ? 1 : occurrence;
    int seen = 0;
    size_t pos = question + 1;
    while (pos <= all.size()) {
        size_t end = all.find('&', pos);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view field = all.substr(pos, end - pos);
        if (field.size() > key.size() && field[key.size()] == '=' && StartsWithNoCase(field, key) &&
            ++seen == wanted) {
            std::string_view value = field.substr(key.size() + 1);
            value = value.substr(0, std::min(value.find('\r'), value.find('\n')));
            // Decoding follows the splitting, so an encoded "&" inside a value doesn't end it.
            const std::string decoded = UrlFormDecode(value);
            const size_t kept = std::min<size_t>(decoded.size(), size - 1);
            std::memcpy(out, decoded.data(), kept);
            out[kept] = '\0';
            return decoded.size() > kept ? 2 : 0;
        }
        pos = end + 1;
    }
    return 1;
}

// In "\a\b?x" segment 2 is "b". A segment that doesn't fit with its ending zero gives -1 and isn't
// cut.
int GetURISegment(const char* view, int number, char* out, uint32_t size)
{
    if (view == nullptr || view[0] != '\\' || number <= 0 || out == nullptr) return -1;
    std::string_view text(view);
    text = text.substr(0, text.find('?'));
    int index = 0;
    size_t pos = 0;
    while (pos < text.size() && text[pos] == '\\') {
        size_t end = text.find('\\', pos + 1);
        if (end == std::string_view::npos) end = text.size();
        if (++index == number) {
            const std::string_view segment = text.substr(pos + 1, end - pos - 1);
            if (segment.size() + 1 > size) return -1;
            std::memcpy(out, segment.data(), segment.size());
            out[segment.size()] = '\0';
            return 0;
        }
        pos = end;
    }
    return -1;
}

// For a text that begins with a backslash, the count is the highest number GetURISegment can find.
int CountURISegments(const char* view)
{
    if (view == nullptr) return 0;
    int count = 0;
    for (const char* p = view; *p != '\0' && *p != '?'; ++p)
        if (*p == '\\') ++count;
    return count;
}

std::string ZdpHttpPercentEncode(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes of 128 and more from turning negative, which isalnum and the
    // table index can't take. A space, 0x20, becomes "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
