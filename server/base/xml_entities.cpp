// The five predefined XML entities, decoded (XMLToString) and encoded (StringToXML, XmlAppendText), and
// the characters XML 1.0 cannot carry.
#include <cstddef>
#include <cstring>

#include "server/base/utf8.h"
#include "server/base/xml_scanner.h"

namespace {

struct Entity {
    const char* text;
    size_t length;
    char character;
};

// The entities decoded only when written out in full.
constexpr Entity kWholeEntities[] = {{"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}};

// 1 when p holds the whole entity text, -1 when the terminator cuts it short (p is a proper prefix of it),
// 0 otherwise. Reads no further than the terminator.
int MatchEntity(const char* p, const Entity& e)
{
    for (size_t i = 0; i < e.length; ++i) {
        if (p[i] == '\0') return -1;
        if (p[i] != e.text[i]) return 0;
    }
    return 1;
}

// Decodes the "&" sequence at p into o, moving both on; false when the end of the text cuts it short.
bool DecodeAmpersand(const char*& p, char*& o)
{
    for (const Entity& e : kWholeEntities) {
        const int match = MatchEntity(p, e);
        if (match < 0) return false;
        if (match > 0) {
            *o++ = e.character;
            p += e.length;
            return true;
        }
    }
    if (p[1] == '\0') return false;
    if (p[1] == 'g' || p[1] == 'l') {
        if (p[2] == '\0') return false;
        if (p[2] == 't') *o++ = p[1] == 'g' ? '>' : '<';
        // "&gt" and "&lt", and "&g"/"&l" before another character (which give nothing), take three
        // characters and a following ";".
        p += 3;
        if (*p == ';') ++p;
        return true;
    }
    *o++ = p[1];  // "&" and any other character: that character
    p += 2;
    return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool XmlCharacter(uint32_t c)
{
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF;  // surrogates never decode
}

void AppendCharacters(std::string* out, std::string_view text, bool entities)
{
    out->reserve(out->size() + text.size());
    while (!text.empty()) {
        uint32_t c = 0;
        size_t length = UTF8DecodeStrict(text, &c);
        if (length == 0) {
            // Not UTF-8: the byte as a Latin-1 character.
            length = 1;
            c = static_cast<uint8_t>(text[0]);
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (!XmlCharacter(c)) {
            out->append(kReplacement);
        } else if (entities && c == '&') {
            out->append("&amp;");
        } else if (entities && c == '<') {
            out->append("&lt;");
        } else if (entities && c == '>') {
            out->append("&gt;");
        } else if (entities && c == '"') {
            out->append("&quot;");
        } else if (entities && c == '\'') {
            out->append("&apos;");
        } else {
            out->append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
}

}  // namespace

char* XMLToString(const char* in, char* out)
{
    if (out == nullptr) return out;
    char* o = out;  // never ahead of p, so `out` may be `in`
    for (const char* p = in; p != nullptr && *p != '\0';) {
        if (*p != '&') {
            *o++ = *p++;
        } else if (!DecodeAmpersand(p, o)) {
            break;
        }
    }
    *o = '\0';
    return out;
}

char* StringToXML(const char* in, char* out)
{
    if (out == nullptr) return out;
    std::string encoded;
    if (in != nullptr) XmlAppendText(&encoded, in);
    std::memcpy(out, encoded.c_str(), encoded.size() + 1);
    return out + encoded.size();
}

void XmlAppendText(std::string* out, std::string_view text)
{
    AppendCharacters(out, text, true);
}

void XmlAppendCharacters(std::string* out, std::string_view text)
{
    AppendCharacters(out, text, false);
}
