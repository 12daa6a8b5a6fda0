// Form encoding and decoding of URL query values.
#include "server/base/url_form.h"

namespace {

// Plain ranges that don't depend on the C locale: a byte from 0x80 up is never a letter here, so
// UrlFormEncode escapes it.
bool IsAsciiAlnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Gives -1 for a non-digit because 0 is a real digit's value; the decoder tests for >= 0 before
// combining two digits.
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
    // Unsigned, so that c >> 4 stays within 0 to 15 as an index into kHex.
    for (unsigned char c : text) {
        if (IsAsciiAlnum(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            // A literal "+" (0x2B) becomes "%2b", so decoding can't mistake it for a blank.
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
    // Decoding never lengthens the text: written in place, then cut to what was written.
    out->resize(text.size());
    char* to = out->data();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            *to++ = ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            *to++ = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // Skips both digits, and the loop's ++i passes the "%": "%41" gives 4 * 16 + 1 = 65,
            // 'A'.
            i += 2;
        } else {
            *to++ = c;
        }
    }
    out->resize(size_t(to - out->data()));
}
