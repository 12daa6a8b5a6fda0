// The placeholder grammar of message texts: splits a text into literal runs, closing brackets and
// placeholders, numbering the placeholders that carry no argument number.
#include <cstring>

#include "server/base/double_byte_text.h"
#include "server/base/message_format_internal.h"
#include "server/base/result_codes.h"

namespace zdpfmt {

namespace {

// KindOf reads each letter here except s, p and t as a number, so a new letter that takes a
// pointer needs its own case there. "h" is missing because it is a prefix, parsed before the
// letter.
constexpr const char* kConversions = "spWwgduDxXrbeBtc";
constexpr const char* kPairLetters = "aeotuy";
// Widths beyond any buffer are held at this value.
constexpr int kWidthLimit = 9999;

// strchr also finds the set's terminator. Without the NUL test the end of a text would pass as a
// letter, and the parser would step past it.
bool IsOneOf(char c, const char* set)
{
    return c != '\0' && std::strchr(set, c) != nullptr;
}

}  // namespace

ArgKind KindOf(const Placeholder& placeholder)
{
    switch (placeholder.conversion) {
        case 's':
        case 'p':
            return placeholder.handle ? ArgKind::Handle : ArgKind::Text;
        case 't':
            return ArgKind::Time;
        default:
            return ArgKind::Number;
    }
}

RESULT WalkMessage(const char* text, int language, TextVisitor& visitor)
{
    int implicitNumber = 1;
    int count = 0;
    const char* run = text;
    const char* p = text;
    const auto flush = [&]() {
        if (p > run) visitor.Literal(run, static_cast<size_t>(p - run));
    };
    while (*p != '\0') {
        if (*p == ']') {
            flush();
            visitor.CloseBracket();
            run = ++p;
            continue;
        }
        if (*p != '%') {
            // Moving by whole characters keeps a trail byte equal to "%" or "]" from being read as
            // syntax.
            p = _KtrioGetNextChar(p, language);
            continue;
        }
        flush();
        const char* q = p + 1;
        Placeholder ph;
        bool decorated = false;
        if (*q == '?') {
            ph.conditional = true;
            decorated = true;
            ++q;
        }
        if (*q == '-' || *q == '0' || *q == '#') {
            ph.flag = *q++;
            decorated = true;
        }
        // A leading 0 was already taken as the flag, so "%05d" has flag 0 and width 5. Holding the
        // value at each digit keeps a long run of digits from overflowing the int.
        if (*q >= '1' && *q <= '9') {
            for (; *q >= '0' && *q <= '9'; ++q)
                ph.width =
                    ph.width * 10 + (*q - '0') > kWidthLimit ? kWidthLimit : ph.width * 10 + (*q - '0');
            decorated = true;
        }
        if (*q == 'h') {
            ph.handle = true;
            decorated = true;
            ++q;
        }
        if (!IsOneOf(*q, kConversions)) {
            if (decorated) return ZDPLANG_ERR_BAD_PLACEHOLDER;
            // "%" before any other character writes that character; a final "%" stands for itself.
            if (*q == '\0') {
                run = p;
                p = q;
            } else {
                // The run restarts after the "%", which drops it, and p moves past the next
                // character so that the second "%" of "%%" or the "]" of "%]" stays literal.
                run = q;
                p = _KtrioGetNextChar(q, language);
            }
            continue;
        }
        ph.conversion = *q++;
        if (ph.conversion == 'B') {
            if (!IsOneOf(*q, kPairLetters)) return ZDPLANG_ERR_BAD_PLACEHOLDER;
            ph.pairLetter = *q++;
        }
        // An explicit number leaves the counter alone: "%d%2s%d" yields the numbers 1, 2 and 2. A
        // 9 or 0 here stays literal text.
        if (*q >= '1' && *q <= '8')
            ph.number = *q++ - '0';
        else
            ph.number = implicitNumber++;
        // Only the "[" is consumed here. The text behind it arrives as ordinary pieces, and its
        // end as CloseBracket.
        if (ph.conditional) {
            if (*q != '[') return ZDPLANG_ERR_BAD_PLACEHOLDER;
            ++q;
        }
        if (++count > kMaxPlaceholders) return ZDPLANG_ERR_TOO_MANY_ARGS;
        visitor.Field(ph);
        run = p = q;
    }
    flush();
    return QP_OK;
}

}  // namespace zdpfmt
