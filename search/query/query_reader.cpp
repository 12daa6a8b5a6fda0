// Reading a query text into words and postfix operators. Groups recurse (at most 64 levels);
// operators within one statement are ordered with an explicit stack, so a long chain of terms
// costs no stack depth.
#include "search/query/query_reader.h"

#include "search/base/wide_string.h"
#include "search/query/parse_table.h"
#include "search/query/query_language.h"

#include <algorithm>

namespace {

// Turns a query text into a list of words and a postfix list of operators, or into a failure code
// with a position. KSPrescanQuery and KSKanjiSeqBreak prepare the text, and KSReadQuery runs a
// Reader over it. In the Reader, Statement alternates between Item and ReadOperator and reads
// switches before each; Item goes down to Group, Phrase or Word, and Group calls Statement again.
// These methods share the cursor m_pos, the token mark used for error positions and m_state, the
// switch settings in force. Finished words and operators are appended to m_out at once, so the
// order of the calls is the postfix order.
constexpr char16_t kTagMark = 0xE001;
constexpr char16_t kNameMark = 0xE000;
constexpr char16_t kRangeMark = 0xE002;

// Stream selection bits.
constexpr ULONG kStreamText = 0x1;
constexpr ULONG kStreamFirstPages = 0x2;
constexpr ULONG kStreamFields = 0x4;
constexpr ULONG kStreamAll = 0xF;

// Characters below 128 are classed by the built-in table and do not reach the converter. Without a
// converter the others count as KSC_ALNUM and so stay in words; when the converter fails, class 0
// makes KSPrescanQuery blank the character.
unsigned short ClassOf(char16_t c, IKSCharConvert* convert)
{
    if (c < 128) return chartype[c];
    if (convert == nullptr) return KSC_ALNUM;
    unsigned short attribute = 0;
    if (convert->UnicodeChrAttrib(c, &attribute) < 0) return 0;
    return attribute;
}

// Needs a converter, which KSKanjiSeqBreak makes sure of before its first call. Unlike ClassOf, it
// asks the converter about characters below 128 too.
unsigned short AttributeOf(char16_t c, IKSCharConvert* convert)
{
    unsigned short attribute = 0;
    if (convert->UnicodeChrAttrib(c, &attribute) < 0) return 0;
    return attribute;
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Changes a to z alone, so that keyword matching gives the same result with and without a
// converter.
std::u16string Upper(const std::u16string& s)
{
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return out;
}

// Case forms through the converter when there is one (full Unicode), else ASCII only.
std::u16string Fold(const std::u16string& s, IKSCharConvert* convert, bool upper)
{
    std::u16string out(s);
    // The converter takes lengths as 16-bit numbers. The limit leaves room for the extra
    // character: 65534 characters give a capacity of 65535, which still fits. Longer texts, and
    // calls that fail, fall through to the ASCII loop.
    if (convert != nullptr && !s.empty() && s.size() < 0xFFFF) {
        std::u16string buffer(s.size() + 1, u'\0');
        auto* src = reinterpret_cast<unsigned short*>(out.data());
        auto* dst = reinterpret_cast<unsigned short*>(buffer.data());
        const auto length = static_cast<unsigned short>(s.size());
        const auto capacity = static_cast<unsigned short>(buffer.size());
        const HRESULT hr = upper ? convert->UppercaseUnicodeStr(length, src, capacity, dst)
                                 : convert->LowercaseUnicodeStr(length, src, capacity, dst);
        if (hr >= 0) {
            buffer.resize(s.size());
            return buffer;
        }
    }
    for (auto& c : out) {
        if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return out;
}

// The switch state that groups and phrases save and restore.
struct SwitchState {
    // Granularity codes grow with the span, from 1 for KSW_LINE to 8 for the document, so std::max
    // of two codes picks the wider one. A proximity of 0 means that none is set.
    ULONG granularity = 8;
    ULONG proximity = 0;
    ULONG wordFlags = KSWF_NOCASE | KSWF_LITERAL;
    ULONG streams = kStreamAll;
    ULONG firstPages = 0;
    ULONG field = 0;
    bool fieldSearch = false;
    bool prefix = false;
    bool partial = false;
    std::u16string fieldText;
};

// An operator waiting on Statement's stack, with the proximity and granularity that were in force
// when it was read. Later switches do not change it.
struct Pending {
    ULONG type;
    ULONG proximity;
    ULONG granularity;
};

// A higher rank binds tighter: ordered, then AND, then OR. For a | b & c the AND outranks the
// waiting OR, so b and c are joined first and the postfix order is a b c & |.
int Rank(ULONG type)
{
    return type == KSOP_ORDERED ? 3 : type == KSOP_AND ? 2 : 1;
}

// Whether `next` binds tighter than `pending`, so that it takes the last operand first.
bool Tighter(const Pending& next, const Pending& pending)
{
    if (Rank(next.type) != Rank(pending.type)) return Rank(next.type) > Rank(pending.type);
    // Among operators of equal rank the smaller proximity goes first, 10 before 100 or before
    // none, and then the smaller granularity. A full tie gives false, so the waiting operator is
    // emitted and a & b & c groups from the left.
    if (next.proximity != 0 && (pending.proximity == 0 || next.proximity < pending.proximity)) return true;
    return next.granularity < pending.granularity;
}

class Reader {
  public:
    // In conversion mode the index bits are dropped, so Checks() is false and the text is not
    // measured against an index. The text, the keywords and the output are held by reference and
    // must outlive the Reader.
    Reader(const std::u16string& text, IKSCharConvert* convert, ULONG indexBits, ULONG parseFlags,
           const KSKeywords& keywords, KSConversion* conversion, KSParseOutput& out)
        : m_s(text), m_convert(convert), m_indexBits(conversion != nullptr ? 0 : indexBits & 0x3FFF),
          m_defaultOr(parseFlags & 1), m_keywords(keywords), m_conversion(conversion), m_out(out)
    {
    }

    HRESULT Run()
    {
        HRESULT hr = Statement(0, false);
        if (hr >= 0 && m_out.words.empty()) hr = KSQ_E_NO_WORD;
        // Statement reports an empty or blank text as KSQ_E_END. As no word was read, the more
        // telling code replaces it.
        if (hr == KSQ_E_END && m_out.words.empty()) hr = KSQ_E_NO_WORD;
        return hr;
    }

    ULONG ErrorPosition() const { return m_tokenStart == kNoToken ? static_cast<ULONG>(m_s.size()) : m_tokenStart; }

  private:
    static constexpr ULONG kNoToken = 0xFFFFFFFF;

    bool IndexMode() const { return (m_indexBits & 0xFF) != 0; }
    bool Checks() const { return m_indexBits != 0; }

    void SkipSpaces()
    {
        while (m_pos < m_s.size() && m_s[m_pos] == u' ') ++m_pos;
    }

    // A failure is reported at the last mark, so a step that fails over some other place must move
    // the mark before it returns.
    void MarkToken(size_t at) { m_tokenStart = static_cast<ULONG>(at); }

    HRESULT NextToken(char16_t stop, std::u16string& token)
    {
        // The result may be an empty token with KS_OK, when the cursor stands on a terminator;
        // callers have to test for that. A slash does not end a token unless it is given as
        // `stop`.
        SkipSpaces();
        MarkToken(m_pos);
        token.clear();
        while (m_pos < m_s.size()) {
            const char16_t c = m_s[m_pos];
            if (c == u' ' || c == u'!' || c == u'"' || c == u'&' || c == u'(' || c == u')' || c == u'|' ||
                c == u';')
                break;
            // One dot may stand inside a token, as in 3.14, but two end it: a..b gives the token a
            // and leaves the dots for ReadOperator.
            if (c == u'.' && m_pos + 1 < m_s.size() && m_s[m_pos + 1] == u'.') break;
            if (stop != 0 && c == stop) break;
            // Tested before the append, so a token of exactly KSQ_MAX_TOKEN characters still
            // passes.
            if (token.size() >= KSQ_MAX_TOKEN) return KSQ_E_TOO_LONG;
            token.push_back(c);
            ++m_pos;
        }
        if (!token.empty() && token.back() == u'.') token.pop_back();
        // Lets spaces stand before the equals sign of a switch. The cursor moves to the sign if
        // there is one and otherwise stays, so Switch can simply test the character under it.
        if (stop == u'=') {
            size_t p = m_pos;
            while (p < m_s.size() && m_s[p] == u' ') ++p;
            if (p < m_s.size() && m_s[p] == u'=') m_pos = p;
        }
        return KS_OK;
    }

    // Whether `token` is the operator keyword at `position` (0 OR, 1 NOT, 2 AND); in conversion
    // mode a match is rewritten.
    HRESULT IsKeyword(const std::u16string& token, ULONG position, bool& match)
    {
        match = false;
        // A language context may supply fewer than three operator keywords; a missing one just
        // does not match.
        if (position >= m_keywords.ops.size()) return KS_OK;
        const KSKeyword& k = m_keywords.ops[position];
        const std::u16string upper = Upper(token);
        match = k.text != nullptr &&
                ks_wcscmp(reinterpret_cast<const unsigned short*>(upper.c_str()), k.text) == 0;
        return match ? Convert(k.number) : KS_OK;
    }

    // Binary search of an upper-cased token in a sorted keyword list.
    const KSKeyword* Find(const std::vector<KSKeyword>& list, const std::u16string& token) const
    {
        const std::u16string upper = Upper(token);
        const auto* key = reinterpret_cast<const unsigned short*>(upper.c_str());
        // Relies on the list being sorted in ks_wcscmp order with upper-case texts. In a list
        // sorted in another way, keywords that are present could be missed.
        auto it = std::lower_bound(list.begin(), list.end(), key, [](const KSKeyword& k, const unsigned short* t) {
            return ks_wcscmp(k.text, t) < 0;
        });
        if (it == list.end() || ks_wcscmp(it->text, key) != 0) return nullptr;
        return &*it;
    }

    // Conversion mode: the source up to the token just read, the target's string for `number`,
    // and the character that ended the token.
    HRESULT Convert(ULONG number)
    {
        if (m_conversion == nullptr) return KS_OK;
        void* handle = nullptr;
        unsigned short* text = nullptr;
        if (m_conversion->target == nullptr || m_conversion->target->GetString(number, &handle, &text) == 0 ||
            text == nullptr)
            return KSQ_E_UNKNOWN;
        std::u16string& out = m_conversion->out;
        // `copied` is how far the source has been dealt with, and it can be one past the cursor;
        // the max keeps the length below from wrapping. In "cat AND dog" the token starts at 4:
        // "cat " is copied, the target's string follows, then the space at 7, and `copied` becomes
        // 8.
        const size_t start = std::max<size_t>(m_tokenStart, m_conversion->copied);
        out.append(m_s, m_conversion->copied, start - m_conversion->copied);
        out.append(reinterpret_cast<const char16_t*>(text), ks_wcslen(text));
        // The string is released after it has been appended, and not before, since `text` was
        // obtained together with this handle.
        m_conversion->target->FreeString(handle);
        size_t end = m_pos;
        if (end < m_s.size()) out.push_back(m_s[end++]);
        m_conversion->copied = end;
        return KS_OK;
    }

    // Statement: items joined by operators, up to ")" in a group or the end of the text.
    HRESULT Statement(int depth, bool inGroup)
    {
        // Operators wait here until one arrives that does not bind tighter. The operands
        // themselves are already in m_out.ops, so just their granularities are tracked. After each
        // item there is one more operand than waiting operators, which is what lets Emit pop two
        // without a test.
        std::vector<Pending> stack;
        std::vector<ULONG> operands;  // granularity of each operand on hand
        bool anyItem = false;
        for (;;) {
            bool switched = false;
            if (HRESULT hr = Switches(switched); hr < 0) return hr;
            SkipSpaces();
            if (m_pos >= m_s.size()) {
                MarkToken(m_s.size());
                // A switch must be followed by something it can act on, so a trailing one has its
                // own code.
                return switched ? KSQ_E_SWITCH_LAST : KSQ_E_END;
            }
            if (m_s[m_pos] == u')') {
                MarkToken(m_pos);
                if (switched) return KSQ_E_SWITCH_LAST;
                // Tells an empty group from a dangling operator: () gives the first-position code,
                // (a &) the after-operator code.
                return anyItem ? KSQ_E_CLOSE_AFTER_OP : KSQ_E_CLOSE_FIRST;
            }
            if (HRESULT hr = Item(depth); hr < 0) return hr;
            anyItem = true;
            // The entry appended last is the item's topmost operator, or its single word, and so
            // carries the granularity of the whole item.
            operands.push_back(m_out.ops.back().granularity);

            switched = false;
            if (HRESULT hr = Switches(switched); hr < 0) return hr;
            SkipSpaces();
            if (m_pos >= m_s.size()) {
                MarkToken(m_s.size());
                if (switched) return KSQ_E_SWITCH_LAST;
                // The text ended while a parenthesis was still open. At the top level the same end
                // is the normal way out.
                if (inGroup) return KSQ_E_END;
                break;
            }
            if (m_s[m_pos] == u')') {
                MarkToken(m_pos);
                if (switched) return KSQ_E_SWITCH_LAST;
                if (!inGroup) return KSQ_E_CLOSE_AFTER_OP;
                ++m_pos;
                break;
            }
            // Carries either an operator type or, when negative, a failure code.
            const HRESULT type = ReadOperator();
            if (type < 0) return type;
            // Switches between two items belong to the operator that joins them. In "a /10 b" the
            // 10 has just been stored in m_state, so the implied operator takes proximity 10. The
            // setting stays in force for later operators.
            Pending next{static_cast<ULONG>(type), m_state.proximity, m_state.granularity};
            // For a & b | c the OR does not bind tighter than the waiting AND, so the AND is
            // emitted first and the postfix order is a b & c |.
            while (!stack.empty() && !Tighter(next, stack.back())) {
                if (HRESULT hr = Emit(stack, operands); hr < 0) return hr;
            }
            stack.push_back(next);
        }
        while (!stack.empty())
            if (HRESULT hr = Emit(stack, operands); hr < 0) return hr;
        return KS_OK;
    }

    // The operator's type, or a failure of conversion.
    HRESULT ReadOperator()
    {
        MarkToken(m_pos);
        if (m_s.compare(m_pos, 2, u"..") == 0) {
            m_pos += 2;
            return KSOP_ORDERED;
        }
        if (m_s[m_pos] == u'|') {
            ++m_pos;
            return KSOP_OR;
        }
        if (m_s[m_pos] == u'&') {
            ++m_pos;
            return KSOP_AND;
        }
        // The next token may be an operator keyword or already the next item. If it is no keyword
        // the cursor goes back and the default operator is used. An overlong token is passed over
        // here, because Item reads it again and reports it.
        const size_t saved = m_pos;
        std::u16string token;
        bool match = false;
        if (NextToken(0, token) >= 0) {
            if (HRESULT hr = IsKeyword(token, 0, match); hr < 0) return hr;
            if (match) return KSOP_OR;
            if (HRESULT hr = IsKeyword(token, 2, match); hr < 0) return hr;
            if (match) return KSOP_AND;
        }
        m_pos = saved;
        return m_defaultOr ? KSOP_OR : KSOP_AND;
    }

    HRESULT Emit(std::vector<Pending>& stack, std::vector<ULONG>& operands)
    {
        const Pending op = stack.back();
        stack.pop_back();
        // The right operand was pushed last and comes off first.
        const ULONG right = operands.back();
        operands.pop_back();
        const ULONG left = operands.back();
        operands.pop_back();
        // A result is at least as wide as its parts: an operator of granularity 1 over operands of
        // 3 and 1 gives 3, and that value is pushed back as the operand for the next operator.
        const ULONG granularity = std::max({op.granularity, left, right});
        operands.push_back(granularity);
        ULONG proximity = op.proximity;
        if (op.type == KSOP_ORDERED && proximity == 0) proximity = 100;
        // The last argument tests the operator's own proximity, so the default of 100 does not
        // count towards smallestProximity.
        return AddOperator(op.type, proximity, granularity, op.proximity != 0);
    }

    // `written`: the proximity was given in the query (not the ordered default).
    HRESULT AddOperator(ULONG type, ULONG proximity, ULONG granularity, bool written)
    {
        if (type == KSOP_ORDERED) m_out.hasOrdered = true;
        // Zero stands for no proximity seen so far and must not win the minimum.
        if (written && proximity != 0)
            m_out.smallestProximity =
                m_out.smallestProximity == 0 ? proximity : std::min(m_out.smallestProximity, proximity);
        if (Checks()) {
            if (HRESULT hr = OperatorCheck(type, proximity, granularity); hr < 0) return hr;
        }
        m_out.ops.push_back({KSOP_ID_OPERATOR, type, proximity, granularity});
        return KS_OK;
    }

    HRESULT OperatorCheck(ULONG type, ULONG proximity, ULONG granularity)
    {
        const ULONG indexGranularity = m_indexBits & 0xF;
        if (type == KSOP_ORDERED || proximity != 0) m_out.opFlags |= KSOT_SCAN;
        // The first operator's granularity is the yardstick; a later operator with another one
        // makes the query mixed, even if it matches the index.
        const bool mixed = m_firstOpGranularity != kNoToken && m_firstOpGranularity != granularity;
        if (m_firstOpGranularity == kNoToken) m_firstOpGranularity = granularity;
        // With an index granularity of 3, an operator of 8 sets KSOT_GRAN_DIFFERS alone, while one
        // of 1 also sets KSOT_SCAN.
        if (granularity != indexGranularity || mixed) {
            if (indexGranularity != 8) m_out.opFlags |= KSOT_GRAN_DIFFERS;
            if (granularity != 8) m_out.opFlags |= KSOT_SCAN;
        }
        // An index with neither text nor fields can answer at document level at most. An ordered
        // operator is refused here too, since its proximity is at least the default by now.
        if ((m_indexBits & (0x100 | 0x200)) == 0 && (proximity != 0 || granularity != 8))
            return KSQ_E_NO_PROXIMITY;
        return KS_OK;
    }

    // Any number of switches; `switched` tells whether one was read.
    HRESULT Switches(bool& switched)
    {
        // `switched` is raised here but not cleared, so the caller sets it to false first.
        for (;;) {
            SkipSpaces();
            if (m_pos >= m_s.size() || m_s[m_pos] != u'/') return KS_OK;
            MarkToken(m_pos);
            ++m_pos;
            if (HRESULT hr = Switch(); hr < 0) return hr;
            switched = true;
        }
    }

    HRESULT Switch()
    {
        if (m_pos >= m_s.size() || m_s[m_pos] == u' ') return KSQ_E_NO_SWITCH;
        std::u16string token;
        if (HRESULT hr = NextToken(u'=', token); hr < 0) return hr;
        if (token.empty()) return KSQ_E_NO_SWITCH;
        // A switch that starts with a digit is the short form of within: /10 sets proximity 10.
        if (IsDigit(token[0])) return Within(token);
        const KSKeyword* keyword = Find(m_keywords.switches, token);
        if (keyword == nullptr) return KSQ_E_UNKNOWN;
        if (HRESULT hr = Convert(keyword->number); hr < 0) return hr;
        const ULONG value = keyword->value;
        const bool equals = m_pos < m_s.size() && m_s[m_pos] == u'=';
        SwitchState& st = m_state;
        auto endFieldSearch = [&st] {
            st.field = 0;
            st.fieldSearch = false;
            st.fieldText.clear();
            st.wordFlags &= ~KSWF_FILENAME;
        };
        // Values below 0x10000 are field numbers, so a switch keyword can name a field directly.
        // An equals sign after it is optional and is consumed here.
        if (value < 0x10000) {
            st.field = value;
            st.fieldSearch = true;
            st.fieldText.clear();
            st.streams = kStreamFields;
            if (equals) ++m_pos;
            return KS_OK;
        }
        // Indexed by the distance from KSW_LINE, so the five values handled below must be
        // consecutive. KSW_LINE itself becomes granularity 1 when the index bits have a non-zero
        // low byte, and otherwise proximity 10.
        static constexpr ULONG kProximityOf[] = {10, 10, 100, 500, 500};
        switch (value) {
        case KSW_CASE:  // accepted; changes nothing
            break;
        case KSW_NOCASE:
            st.wordFlags |= KSWF_NOCASE;
            break;
        case KSW_LINE:
        case KSW_SENTENCE:
        case KSW_PARAGRAPH:
        case KSW_PAGE:
        case KSW_HARDPAGE:
            if (IndexMode())
                st.granularity = value - KSW_LINE + 1;
            else
                st.proximity = kProximityOf[value - KSW_LINE];
            break;
        case KSW_FIELD:
            if (equals) return KSQ_E_SYNTAX;
            st.granularity = 6;
            break;
        case KSW_RECORD:
            st.granularity = 7;
            break;
        case KSW_DOCUMENT:
            st.granularity = 8;
            break;
        case KSW_ENTIRE:
            endFieldSearch();
            st.streams = kStreamAll;
            st.firstPages = 0;
            break;
        case KSW_TEXT_ONLY:
            endFieldSearch();
            st.streams = kStreamText;
            st.firstPages = 0;
            break;
        case KSW_FIRSTPAGES:
            endFieldSearch();
            st.streams = kStreamText | kStreamFirstPages;
            st.firstPages = 1;
            break;
        case KSW_SUMMARY:
            st.field = 0;
            st.fieldSearch = true;
            st.fieldText.clear();
            st.streams = kStreamFields;
            if (equals) {
                ++m_pos;
                return FieldName();
            }
            break;
        case KSW_WITHIN: {
            if (!equals) return KSQ_E_WITHIN;
            ++m_pos;
            std::u16string number;
            if (HRESULT hr = NextToken(0, number); hr < 0) return hr;
            return Within(number);
        }
        case KSW_NOWITHIN:
            st.proximity = 0;
            break;
        case KSW_NOWILDCARD:
            // Literal words exclude prefix and partial matching. The conflict is tested in both
            // directions, here and where those two are switched on, so the order of the switches
            // does not matter.
            if (st.prefix || st.partial) return KSQ_E_WILDCARDS;
            st.wordFlags |= KSWF_NOWILDCARD;
            break;
        case KSW_WILDCARD:
            st.wordFlags &= ~KSWF_NOWILDCARD;
            break;
        case KSW_PREFIX:
            if (st.wordFlags & KSWF_NOWILDCARD) return KSQ_E_WILDCARDS;
            st.prefix = true;
            break;
        case KSW_NOPREFIX:
            st.prefix = false;
            break;
        case KSW_NOSCAN:
            // Stored in the output and not in m_state, so it holds for the whole query even when
            // it is given inside a group.
            m_out.noScan = true;
            break;
        case KSW_FILENAME:
            st.wordFlags |= KSWF_FILENAME;
            // A file name search selects no stream; Word then clears the matching stream bits of
            // the table.
            st.streams = 0;
            break;
        case KSW_PARTIAL_WORD:
            if (st.wordFlags & KSWF_NOWILDCARD) return KSQ_E_WILDCARDS;
            st.partial = true;
            break;
        case KSW_NOPARTIAL_WORD:
            st.partial = false;
            st.prefix = false;
            break;
        case KSW_TITLESTREAM:
            st.wordFlags |= KSWF_TITLESTREAM;
            break;
        default:
            return KSQ_E_UNKNOWN;
        }
        return KS_OK;
    }

    HRESULT Within(const std::u16string& token)
    {
        if (token.empty() || !IsDigit(token[0])) return KSQ_E_PROXIMITY;
        ULONG n = 0;
        for (char16_t c : token) {
            if (!IsDigit(c)) break;
            // The cap also prevents overflow: 0x7FFFFFF times 10 plus 9 still fits in 32 bits.
            // Reading stops at the first character that is no digit, so 10x gives 10.
            n = std::min<ULONG>(n * 10 + (c - u'0'), 0x7FFFFFF);
        }
        m_state.proximity = n;
        return KS_OK;
    }

    // The value after SUMMARY=: a field number, a known field name or a user field.
    HRESULT FieldName()
    {
        SkipSpaces();
        MarkToken(m_pos);
        if (m_pos >= m_s.size()) return KSQ_E_SUMMARY;
        std::u16string token;
        const bool number = IsDigit(m_s[m_pos]);
        // After a number a slash ends the token, so that the next switch may follow without a
        // space. In a name the slash is an ordinary character.
        if (HRESULT hr = NextToken(number ? u'/' : 0, token); hr < 0) return hr;
        if (token.empty()) return KSQ_E_SUMMARY;
        SwitchState& st = m_state;
        if (number) {
            ULONG n = 0;
            for (char16_t c : token) {
                if (!IsDigit(c)) break;
                n = std::min<ULONG>(n * 10 + (c - u'0'), 0xFFFF);
            }
            st.field = n;
            return KS_OK;
        }
        const std::u16string upper = Upper(token);
        if (const KSKeyword* keyword = Find(m_keywords.fields, token)) {
            st.field = keyword->value;
            return Convert(keyword->number);
        }
        if (upper.size() > KSQ_MAX_USER_FIELD) return KSQ_E_TOO_LONG;
        // User fields have no number of their own. The name travels in fieldText, and Word puts it
        // in front of each word: <to becomes TO between two tag marks under field 105, and author
        // becomes AUTHOR between two name marks under field 102.
        if (upper[0] == u'<') {
            st.field = 105;
            st.fieldText = upper;
            std::replace(st.fieldText.begin(), st.fieldText.end(), u'<', kTagMark);
            st.fieldText.push_back(kTagMark);
        } else {
            st.field = 102;
            st.fieldText = kNameMark + upper + kNameMark;
        }
        return KS_OK;
    }

    // An optional NOT and a group, phrase or word.
    HRESULT Item(int depth)
    {
        // Statement has made sure that the cursor is on a character other than a closing
        // parenthesis. After a NOT the same two tests are repeated below, because the cursor has
        // moved.
        bool negate = false;
        if (m_s[m_pos] == u'!') {
            MarkToken(m_pos);
            ++m_pos;
            negate = true;
        } else {
            const size_t saved = m_pos;
            std::u16string token;
            bool match = false;
            if (NextToken(0, token) >= 0) {
                if (HRESULT hr = IsKeyword(token, 1, match); hr < 0) return hr;
            }
            if (match)
                negate = true;
            else
                m_pos = saved;
        }
        if (negate) {
            // NOT has no second operand to be near to, so it is refused while a proximity is in
            // force.
            if (m_state.proximity != 0) return KSQ_E_SYNTAX;
            SkipSpaces();
            if (m_pos >= m_s.size()) {
                MarkToken(m_s.size());
                return KSQ_E_END;
            }
            if (m_s[m_pos] == u')') {
                MarkToken(m_pos);
                return KSQ_E_CLOSE_AFTER_OP;
            }
        }
        HRESULT hr = KS_OK;
        if (m_s[m_pos] == u'(') {
            MarkToken(m_pos);
            ++m_pos;
            hr = Group(depth + 1);
        } else if (m_s[m_pos] == u'"') {
            MarkToken(m_pos);
            ++m_pos;
            hr = Phrase();
        } else {
            // An operator sign where an item is due yields an empty token, which Word turns into
            // KSQ_E_EMPTY_WORD; "a & | b" fails this way.
            std::u16string token;
            hr = NextToken(0, token);
            if (hr >= 0) hr = Word(token, false);
        }
        if (hr < 0 || !negate) return hr;
        const ULONG granularity = std::max(m_state.granularity, m_out.ops.back().granularity);
        m_out.hasNot = true;
        m_out.highestNotGranularity = std::max(m_out.highestNotGranularity, granularity);
        // NOT is appended right behind its operand, before any joining operator is read, and so
        // binds tighter than all of them.
        return AddOperator(KSOP_NOT, 0, granularity, false);
    }

    HRESULT Group(int depth)
    {
        // Bounds the recursion from Statement through Item and back to Group, so nested input
        // cannot use up the stack.
        if (depth > KSQ_MAX_NESTING) return KSQ_E_TOO_DEEP;
        // Switches given inside the parentheses end with them.
        const SwitchState saved = m_state;
        const size_t before = m_out.ops.size();
        HRESULT hr = Statement(depth, true);
        m_state = saved;
        if (hr < 0) return hr;
        KSParsedOp& last = m_out.ops.back();
        if (m_out.ops.size() - before == 1)
            last.granularity = saved.granularity;  // a switch on a single item has no effect
        else if (last.type != KSOP_WORD)
            last.granularity = std::max(last.granularity, saved.granularity);
        return KS_OK;
    }

    HRESULT Phrase()
    {
        const SwitchState saved = m_state;
        // Words of a phrase belong closer together than anywhere in a document, so the default of
        // 8 is narrowed to 3. A narrower setting made by the user is kept.
        if (m_state.granularity == 8) m_state.granularity = 3;
        const size_t before = m_out.ops.size();
        int words = 0;
        for (;;) {
            SkipSpaces();
            // A phrase without its closing quote ends with the text and is accepted.
            if (m_pos >= m_s.size()) break;
            if (m_s[m_pos] == u'"') {
                ++m_pos;
                break;
            }
            std::u16string token;
            // Tokens in quotes go straight to Word, without the keyword test, so "AND" in quotes
            // is a word like any other.
            if (HRESULT hr = NextToken(0, token); hr < 0) return hr;
            if (token.empty()) {
                ++m_pos;  // a lone terminator inside the quotes
                continue;
            }
            if (HRESULT hr = Word(token, true); hr < 0) return hr;
            // From the second word on, each word is followed by an ordered operator of proximity
            // 1: three words a b c give a b op c op.
            if (++words >= 2) {
                if (HRESULT hr = AddOperator(KSOP_ORDERED, 1, m_state.granularity, true); hr < 0) return hr;
            }
        }
        m_state = saved;
        if (words == 0) return KSQ_E_EMPTY_PHRASE;
        // One word in quotes is treated as a plain word: it loses the phrase mark and takes back
        // the granularity from outside the quotes.
        if (words == 1) {
            m_out.words.back().flags &= ~KSWF_PHRASE;
            m_out.ops[before].granularity = saved.granularity;
        } else {
            KSParsedOp& last = m_out.ops.back();
            last.granularity = std::max(last.granularity, saved.granularity);
        }
        return KS_OK;
    }

    bool Kept(char16_t c) { return (ClassOf(c, m_convert) & 0xA03E) != 0; }

    HRESULT Word(std::u16string word, bool inPhrase)
    {
        // Takes at most one character off each end per round and repeats until both ends are of a
        // kept class. A word can vanish entirely, hence the test after the loop.
        for (bool stripped = true; stripped && !word.empty();) {
            stripped = false;
            if (!Kept(word.front())) {
                word.erase(word.begin());
                stripped = true;
            }
            if (!word.empty() && !Kept(word.back())) {
                word.pop_back();
                stripped = true;
            }
        }
        if (word.empty()) return KSQ_E_EMPTY_WORD;
        const SwitchState& st = m_state;
        ULONG flags = st.wordFlags;
        // With partial matching cat becomes *cat*, with prefix matching cat*. A star already at
        // the end is not doubled. Words in a phrase are left as written.
        if (!inPhrase && !(flags & KSWF_NOWILDCARD)) {
            if (st.partial) word.insert(word.begin(), u'*');
            if ((st.partial || st.prefix) && word.back() != u'*') word.push_back(u'*');
        }
        // Must come before the field text is put in front, as the comparison sign is recognised by
        // its place at the start of the word.
        if (word[0] == u'<' || word[0] == u'>') {
            if (HRESULT hr = Range(word, flags); hr < 0) return hr;
        }
        if (st.field == 102 || st.field == 105) {
            // Field text and word together can exceed the token limit although each was checked
            // alone; the surplus is cut off the end.
            word = st.fieldText + word;
            if (word.size() > KSQ_MAX_TOKEN) word.resize(KSQ_MAX_TOKEN);
        }
        if (!(flags & KSWF_NOWILDCARD)) {
            if (word.find(u'?') != std::u16string::npos) flags |= KSWF_QUESTION;
            if (word.find(u'*') != std::u16string::npos) flags |= KSWF_STAR;
            if (flags & (KSWF_QUESTION | KSWF_STAR)) flags &= ~KSWF_LITERAL;
        } else {
            m_out.literalWord = true;
        }
        ULONG field = st.field;
        if (st.fieldSearch) {
            if (field == 100)
                ;  // TITLE keeps its number without the field-search flag
            else
                flags |= KSWF_FIELD;
            // The tag is already part of the word's text, so the number is dropped while the
            // field-search flag stays.
            if (field == 105) field = 0;
        }
        if (st.streams == kStreamText) flags |= KSWF_TEXT_ONLY;
        if (st.proximity != 0) flags |= KSWF_PROXIMITY;
        if (inPhrase) flags |= KSWF_PHRASE;

        KSParsedWord entry;
        entry.flags = flags;
        entry.field = field;
        entry.firstPages = st.firstPages;
        entry.form1 = Fold(word, m_convert, false);
        entry.form2 = (flags & KSWF_CASE) ? std::u16string() : Fold(word, m_convert, true);
        entry.form3 = entry.form1;
        // Checked before anything is appended, so a refused word does not enter the lists.
        if (Checks()) {
            if (HRESULT hr = WordCheck(entry); hr < 0) return hr;
        }
        // Stream bits of the operator table.
        m_out.opFlags |= st.streams & 0xF;
        // Bits are cleared and not set again, so one word is enough to remove them. If opFlags
        // starts as 0x80008070, a word with the default streams adds 0xF and clears 0x10, 0x20 and
        // 0x40, leaving 0x8000800F; a word limited to fields keeps 0x40 and leaves 0x80008044.
        if (!st.firstPages) m_out.opFlags &= ~0x10u;
        if (st.streams == 0) m_out.opFlags &= ~0x60u;
        if (st.streams & (kStreamFirstPages | kStreamFields)) m_out.opFlags &= ~0x20u;
        if (st.streams & (kStreamText | kStreamFirstPages)) m_out.opFlags &= ~0x40u;
        // Compared after the field text was added, so a star searched in a user field does not
        // count as matching everything.
        if (word == u"*") m_out.matchAll = true;
        m_out.words.push_back(std::move(entry));
        // The size is taken after the push, so word numbers start at 1.
        m_out.ops.push_back({static_cast<ULONG>(m_out.words.size()), KSOP_WORD, 0, st.granularity});
        return KS_OK;
    }

    HRESULT WordCheck(const KSParsedWord& w)
    {
        // Called when at least one index bit is given. KSOT_SCAN marks what the index cannot
        // settle by itself; a failure code marks what it cannot answer at all.
        const bool text = m_indexBits & KSIB_TEXT_BIT;
        const bool fields = m_indexBits & KSIB_FIELDS_BIT;
        if (w.firstPages) m_out.opFlags |= KSOT_SCAN;
        if (w.flags & KSWF_FIELD) {
            if (fields) {
                // Without the complete bit a field search is still accepted, but its hits have to
                // be verified by scanning.
                if (!(m_indexBits & KSIB_COMPLETE_BIT)) m_out.opFlags |= KSOT_SCAN;
            } else {
                m_out.opFlags |= KSOT_SCAN;
                return KSQ_E_NO_FIELDS;
            }
        } else if (w.flags & KSWF_FILENAME) {
            if (text || fields) return KSQ_E_FILENAME;
        } else {
            if (!text) {
                m_out.opFlags |= KSOT_SCAN;
                return KSQ_E_NO_TEXT;
            }
            if ((w.flags & KSWF_TEXT_ONLY) && fields) m_out.opFlags |= KSOT_SCAN;
        }
        if (!(w.flags & KSWF_NOCASE)) m_out.opFlags |= KSOT_SCAN;
        if (w.flags & KSWF_NOWILDCARD) return KSQ_E_LITERAL;
        return KS_OK;
    }

    // <5, <=5, >2<9 ...: the comparisons go into the flags, the word keeps the values.
    HRESULT Range(std::u16string& word, ULONG& flags)
    {
        // One position runs through the word and is shared by both lambdas. For >2<9 they set
        // KSWF_RANGE_GT1, take 2, set KSWF_RANGE_LT2 and take 9, and the word becomes 2 and 9 with
        // kRangeMark between them. For <=5 the flags are LT1 and EQ1 and the word is 5.
        size_t i = 0;
        auto comparison = [&](ULONG lt, ULONG gt, ULONG eq) {
            flags |= word[i] == u'<' ? lt : gt;
            ++i;
            if (i < word.size() && word[i] == u'=') {
                flags |= eq;
                ++i;
            }
        };
        auto value = [&] {
            const size_t start = i;
            while (i < word.size() && (ClassOf(word[i], m_convert) & 0xBE)) ++i;
            return word.substr(start, i - start);
        };
        comparison(KSWF_RANGE_LT1, KSWF_RANGE_GT1, KSWF_RANGE_EQ1);
        std::u16string result = value();
        if (result.empty()) return KSQ_E_SYNTAX;
        if (i < word.size()) {
            if (word[i] != u'<' && word[i] != u'>') return KSQ_E_SYNTAX;
            comparison(KSWF_RANGE_LT2, KSWF_RANGE_GT2, KSWF_RANGE_EQ2);
            std::u16string second = value();
            // A second comparison needs its own value, so >2< is a syntax error.
            if (second.empty()) return KSQ_E_SYNTAX;
            result = result + kRangeMark + second;
        }
        word = result;
        return KS_OK;
    }

    static constexpr ULONG KSIB_TEXT_BIT = 0x100;
    static constexpr ULONG KSIB_FIELDS_BIT = 0x200;
    static constexpr ULONG KSIB_COMPLETE_BIT = 0x400;

    const std::u16string& m_s;
    IKSCharConvert* m_convert;
    ULONG m_indexBits;
    bool m_defaultOr;
    const KSKeywords& m_keywords;
    KSConversion* m_conversion;
    KSParseOutput& m_out;
    size_t m_pos = 0;
    ULONG m_tokenStart = kNoToken;
    ULONG m_firstOpGranularity = kNoToken;
    // Changed by Switch and put back by Group and Phrase. At the top level a setting lasts until
    // another switch changes it or the text ends.
    SwitchState m_state;
};

}  // namespace

// Replaces unwanted characters with spaces and removes none, so positions and length stay the
// same. A quote is kept and switches to the stricter mask used inside phrases.
std::u16string KSPrescanQuery(const std::u16string& text, IKSCharConvert* convert)
{
    std::u16string out(text);
    bool phrase = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'"') {
            phrase = !phrase;
            continue;
        }
        const unsigned short cls = ClassOf(c, convert);
        if (cls & (phrase ? 0x803E : 0xE03E)) continue;
        bool keep = false;
        if (cls & KSC_JOINER) {
            // Neighbours are read from the source and not from `out`, so blanks already written do
            // not affect the decision. A joiner at either end of the text has class 0 on that side
            // and is dropped. A comma also needs digits on both sides: 1,000 stays whole, while a
            // comma between letters becomes a space.
            const unsigned short before = i > 0 ? ClassOf(text[i - 1], convert) : 0;
            const unsigned short after = i + 1 < text.size() ? ClassOf(text[i + 1], convert) : 0;
            keep = (before & KSC_ALNUM) && (after & KSC_ALNUM);
            if (c == u',') keep = keep && (before & KSC_DIGIT) && (after & KSC_DIGIT);
        }
        if (!keep) out[i] = u' ';
    }
    return out;
}

std::u16string KSKanjiSeqBreak(const std::u16string& text, IKSCharConvert* convert)
{
    // Without a converter ideographs cannot be told apart from other characters, so the text is
    // returned unchanged.
    if (convert == nullptr || text.empty()) return text;
    // (a) characters of attribute 1 go.
    std::u16string a;
    a.reserve(text.size());
    for (char16_t c : text)
        if (AttributeOf(c, convert) != 1) a.push_back(c);
    // (b) a space where the script changes.
    std::u16string b;
    b.reserve(a.size() * 2);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) {
            const unsigned short p = AttributeOf(a[i - 1], convert) & 0x1E;
            const unsigned short q = AttributeOf(a[i], convert) & 0x1E;
            // Characters with none of the masked bits belong to no script here, so no space is put
            // next to them.
            if (p != 0 && q != 0 && p != q) b.push_back(u' ');
        }
        b.push_back(a[i]);
    }
    // (c) ideographs apart; outside phrases a run of two or more becomes a phrase.
    auto ideograph = [convert](char16_t c) { return (AttributeOf(c, convert) & 0x18) != 0; };
    std::u16string out;
    // A run of n ideographs grows to 2n + 1 characters: three become a quote, three characters
    // with two spaces and a quote, seven in all.
    out.reserve(b.size() * 2 + 2);
    bool quoted = false;
    for (size_t i = 0; i < b.size();) {
        if (b[i] == u'"') quoted = !quoted;
        if (!ideograph(b[i])) {
            out.push_back(b[i++]);
            continue;
        }
        size_t end = i;
        while (end < b.size() && ideograph(b[end])) ++end;
        // A wrapped run is read by Phrase as neighbouring words in order. A single ideograph needs
        // no quotes, and within a phrase a new quote would end the phrase early.
        const bool wrap = !quoted && end - i >= 2;
        if (wrap) out.push_back(u'"');
        for (size_t k = i; k < end; ++k) {
            if (k > i) out.push_back(u' ');
            out.push_back(b[k]);
        }
        if (wrap) out.push_back(u'"');
        i = end;
    }
    return out;
}

HRESULT KSReadQuery(const std::u16string& text, IKSCharConvert* convert, ULONG indexBits, ULONG parseFlags,
                    const KSKeywords& keywords, KSConversion* conversion, KSParseOutput& out, ULONG* errorPos)
{
    out.text = text;
    // Set before reading starts, because Word and the checks then add and clear single bits of
    // this value.
    if (parseFlags & 0x2u) out.opFlags = 0x80008070;
    // The Reader refers to the copy in `out`, which lives as long as the output does.
    Reader reader(out.text, convert, indexBits, parseFlags, keywords, conversion, out);
    const HRESULT hr = reader.Run();
    if (hr < 0 && errorPos != nullptr) *errorPos = reader.ErrorPosition();
    // Convert copies the source up to the last keyword; this adds the rest. The error position
    // above is written on failure alone, so a successful parse leaves the caller's value as it
    // was.
    if (hr >= 0 && conversion != nullptr) conversion->out.append(out.text, conversion->copied);
    return hr;
}

const KSKeywords& KSStandardKeywords()
{
    // Built at the first call and kept until the program ends, so the reference handed out stays
    // valid.
    static const KSKeywords keywords = [] {
        KSKeywords k;
        // Keeps the order of the pair lists and sorts nothing. Find's binary search and the fixed
        // positions 0, 1 and 2 used by IsKeyword both depend on that order.
        auto add = [](std::vector<KSKeyword>& list, const KSKeywordPair* pairs, ULONG count) {
            for (ULONG i = 0; i < count; ++i)
                list.push_back({KSKeywordString(pairs[i].number), pairs[i].value, pairs[i].number});
        };
        add(k.switches, dmelng_search_switch(), KS_SEARCH_SWITCHES);
        add(k.ops, dmelng_search_ops, KS_SEARCH_OPS);
        add(k.fields, dmelng_search_summ_fields(), KS_SEARCH_SUMM_FIELDS);
        return k;
    }();
    return keywords;
}
