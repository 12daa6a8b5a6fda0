// The five predefined XML entities, decoded (XMLToString) and encoded (StringToXML).
#include <cstddef>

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
    char* o = out;
    for (const char* p = in; p != nullptr && *p != '\0'; ++p) {
        const char* entity = nullptr;
        switch (*p) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            default:
                *o++ = *p;
                continue;
        }
        while (*entity != '\0')
            *o++ = *entity++;
    }
    *o = '\0';
    return o;
}
