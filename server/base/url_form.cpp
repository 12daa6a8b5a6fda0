// Form encoding and decoding of URL query values.
#include "server/base/url_form.h"

namespace {

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string UrlFormEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsAsciiAlnum(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string UrlFormDecode(std::string_view text)
{
    std::string out;
    UrlFormDecodeInto(text, &out);
    return out;
}

void UrlFormDecodeInto(std::string_view text, std::string* out)
{
    out->clear();
    out->reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain bytes are copied whole.
        size_t runEnd = i;
        while (runEnd < text.size() && text[runEnd] != '+' && text[runEnd] != '%') ++runEnd;
        out->append(text.data() + i, runEnd - i);
        i = runEnd;
        if (i == text.size()) break;
        const char c = text[i];
        if (c == '+') {
            out->push_back(' ');
        } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out->push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out->push_back(c);
        }
        ++i;
    }
}
