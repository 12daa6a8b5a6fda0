// CKSXMLChrEnum: set-up, reading with push-back, character data, references and the tag state
// machine. Declarations (DTD, comments, CDATA, IGNORE) are in xml_declarations.cpp.
#include "search/text/xml_chr_enum.h"

#include "search/convert/table_file.h"
#include "search/decode/unicode_filters.h"
#include "search/detect/stream_type.h"
#include "search/include/ks_results.h"
#include "search/text/latin1_names.h"

#include <algorithm>
#include <array>
#include <new>

namespace {

// Turns an XML byte stream into one character record per call, with a field number that tells text
// from tag names and attributes. Init comes first: it picks a decoder from the leading bytes and
// reads past the declaration. GetNextChrInfo then asks GetNextXMLChr, which draws units through
// GetNextChr, from the push-back stack before the decoder. Inside a tag, GetElementTagChr hands
// out one stored part at a time, and m_tagState is both its state and the reported field. Entity
// text met in character data goes onto the stack and is parsed like the document's own.
const HRESULT kNoStream = KSFailure(KS_COMP_INDEX, KS_CODE_NO_STREAM);  // 0x8004F03C
const HRESULT kNoMemory = KSFailure(KS_COMP_INDEX, KS_CODE_MEMORY);     // 0x8004F000
const HRESULT kBadEncoding = KSFailure(KS_COMP_INDEX, 0xDC);            // 0x8004F0DC

constexpr unsigned short kFromStart = STREAM_SEEK_SET;
// Serves both as the size of Init's first read and as the cap inside DetectXMLEncoding, so
// detection does not depend on how much a caller passes.
constexpr std::size_t kDetectBytes = 50;
constexpr std::size_t kMaxLeadingBlanks = 38;

bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The predefined references of XML.
char16_t Predefined(const std::u16string& name)
{
    // Names match in exact case. GetRefValue asks here before it looks at declared entities, so a
    // document cannot give "lt" or "amp" another meaning.
    if (name == u"lt") return u'<';
    if (name == u"gt") return u'>';
    if (name == u"amp") return u'&';
    if (name == u"apos") return u'\'';
    if (name == u"quot") return u'"';
    return 0;
}

}  // namespace

CKSXMLChrEnum::CKSXMLChrEnum(const KSChrEnumArgs& args)
    : m_wordFlags(args.settings != nullptr ? args.settings->wordFlags : 0),
      m_stream(ksift::ComPtr<IStream>::Share(args.stream)),
      m_convert(ksift::ComPtr<IKSCharConvert>::Share(args.convert))
{
}

CKSXMLChrEnum::~CKSXMLChrEnum() = default;

// Blanks are skipped byte by byte, at most 38 of them, which leaves at least 12 of a full 50 bytes
// for the declaration test. The cast needs the Encoding numbers to stay equal to the answers of
// XMLDeclarationAt.
CKSXMLChrEnum::Encoding CKSXMLChrEnum::DetectXMLEncoding(const std::uint8_t* bytes, std::size_t count)
{
    count = std::min(count, kDetectBytes);
    std::size_t p = 0;
    while (p < count && p < kMaxLeadingBlanks && IsBlank(bytes[p]))
        ++p;
    // After its own blanks, the declaration is the stream detector's test, whose answers are these
    // encodings.
    return static_cast<Encoding>(XMLDeclarationAt(bytes, static_cast<ULONG>(count), static_cast<ULONG>(p)));
}

// The order matters: the buffer takes over the stream, the first bytes choose the decoder, and
// only then can the declaration be read as characters. Until a decoder exists, GetNextChrInfo
// reports the end and Reset returns KS_E_INVALIDARG.
HRESULT CKSXMLChrEnum::Init()
{
    if (!m_stream) return kNoStream;
    auto* buffer = new (std::nothrow) CKSIOStrmBuffer(m_stream.Get());
    if (buffer == nullptr) return kNoMemory;
    m_buffer = ksift::ComPtr<CKSIOStrmBuffer>::Adopt(buffer);
    // From here on the stream is reached through m_buffer only. A second Init finds m_stream empty
    // and returns kNoStream.
    m_stream.Reset();
    if (const HRESULT hr = m_buffer->Seek(0, kFromStart, nullptr); FAILED(hr)) return hr;

    std::array<std::uint8_t, kDetectBytes> head{};
    // A short document simply gives a smaller count, so a read failure has to be asked for
    // separately through LastFailure.
    const unsigned short got = m_buffer->Read(reinterpret_cast<char*>(head.data()), kDetectBytes);
    if (FAILED(m_buffer->LastFailure())) return m_buffer->LastFailure();
    m_encoding = DetectXMLEncoding(head.data(), got);
    if (m_encoding == kNotXml) return KS_RESERVATION;

    if (m_encoding == kUtf8)
        m_decoder.reset(new (std::nothrow) CUTF8ChrFilter(m_buffer.Get()));
    else
        m_decoder.reset(new (std::nothrow) CUCChrFilter(
            m_buffer.Get(), m_encoding == kUtf16LE ? CUCChrFilter::kLittleEndian : CUCChrFilter::kBigEndian));
    if (!m_decoder) return kNoMemory;
    try {
        // SetStrmChr and SetStrmData stop at this same depth, so their pushes do not reallocate
        // the stack.
        m_pushBack.reserve(kPushBackDepth);
        m_token.reserve(kTokenLimit);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // Detection has already consumed up to 50 bytes of the shared buffer, so the decoder has to
    // start again at offset 0.
    if (const HRESULT hr = m_decoder->Seek(0, kFromStart, nullptr); FAILED(hr)) return hr;
    return ReadDeclaration(true);
}

// Reads past "<?xml" (any case) and the ">" that ends the declaration; with `checkEncoding`, the
// value after "encoding" must name UTF-8 or UTF-16.
HRESULT CKSXMLChrEnum::ReadDeclaration(bool checkEncoding)
{
    static constexpr std::u16string_view kOpen = u"<?xml";
    static constexpr std::u16string_view kEncoding = u"encoding";
    std::size_t matched = 0;
    // Text before "<?xml" is passed over. A mismatch falls back to 1 if the character is itself
    // "<", so "<<?xml" still matches; this simple restart is enough because "<" occurs only at the
    // start of the pattern.
    while (matched < kOpen.size()) {
        int c = GetNextChr();
        // An end without a read failure counts as success; the caller then meets the end at its
        // first character.
        if (c == kEnd) return FAILED(m_failure) ? m_failure : KS_OK;
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c == kOpen[matched])
            ++matched;
        else
            matched = c == kOpen[0] ? 1 : 0;
    }
    matched = 0;
    for (;;) {
        const int c = GetNextChr();
        if (c == kEnd) return FAILED(m_failure) ? m_failure : KS_OK;
        if (c == '>') return KS_OK;
        // Unlike "<?xml", "encoding" is matched in exact case. The restart below works for the
        // same reason as above: "e" occurs only once in the word.
        if (c == kEncoding[matched]) {
            if (++matched < kEncoding.size()) continue;
            matched = 0;
            // Reset passes false because Init has already judged the value; the rest is then only
            // scanned for the closing ">".
            if (!checkEncoding) continue;
            // "=" and a quoted or unquoted value.
            if (!SkipBlanks() || GetNextChr() != '=') continue;
            if (!SkipBlanks()) continue;
            const int quote = GetNextChr();
            m_token.clear();
            if (quote == '"' || quote == '\'') {
                GetQuotedToken(static_cast<char16_t>(quote));
            } else {
                // An unquoted value starts with the character just read, so it goes back before
                // the loop collects the value.
                SetStrmChr(static_cast<char16_t>(quote));
                for (int v = GetNextChr(); v != kEnd; v = GetNextChr()) {
                    if (IsBlank(v) || v == '?' || v == '>') {
                        // The character that ends the value is put back so that the outer loop can
                        // see a ">" and finish the declaration.
                        SetStrmChr(static_cast<char16_t>(v));
                        break;
                    }
                    if (m_token.size() < kTokenLimit) m_token.push_back(static_cast<char16_t>(v));
                }
            }
            if (m_token.empty()) continue;
            for (char16_t& u : m_token) {
                // `lower` starts as the character itself, so without a converter the value is
                // compared as written and has to be in lower case already.
                unsigned short lower = u;
                if (m_convert) m_convert->LowercaseUnicodeChr(u, &lower);
                u = lower;
            }
            // Only the name is checked, not whether it agrees with m_encoding; the decoder was
            // chosen from the bytes before this point.
            if (m_token != u"utf8" && m_token != u"utf-8" && m_token != u"utf16" && m_token != u"utf-16")
                return kBadEncoding;
        } else {
            matched = c == kEncoding[0] ? 1 : 0;
        }
    }
}

// Clears what belongs to one pass, including the expansion budget and a stored failure. Collected
// entities and attribute defaults stay, which matters when the restart offset lies behind the
// declarations that gave them.
HRESULT CKSXMLChrEnum::Reset()
{
    if (!m_decoder) return KS_E_INVALIDARG;
    // Entries may point into entity strings and belong to the old read position, so none may
    // survive the seek.
    m_pushBack.clear();
    m_expanded = 0;
    m_tagState = 0;
    m_inTag = m_inCData = m_lost = m_addingDefaults = m_seenElement = m_emptyElement = false;
    m_element.clear();
    m_defaults = nullptr;
    m_fixed = nullptr;
    m_part.clear();
    m_partPos = 0;
    m_failure = 0;
    m_window.Clear();
    // With a known restart offset the seek goes straight there, and the XML declaration is not
    // read again.
    if (m_restartKnown) return m_decoder->Seek(static_cast<LONG>(m_restartOffset), kFromStart, nullptr);
    if (const HRESULT hr = m_decoder->Seek(0, kFromStart, nullptr); FAILED(hr)) return hr;
    return ReadDeclaration(false);
}

// ---- Reading with push-back --------------------------------------------------------------------

int CKSXMLChrEnum::GetNextChr()
{
    // The entry pushed last is read first. A used-up entry is removed only at the next read, so it
    // still occupies one of the 50 places while something is pushed above it.
    while (!m_pushBack.empty()) {
        PushBack& top = m_pushBack.back();
        if (top.position < top.length) {
            const std::uint32_t i = top.position++;
            return top.data != nullptr ? top.data[i] : top.single;
        }
        m_pushBack.pop_back();
    }
    return GetStrmChr();
}

int CKSXMLChrEnum::GetStrmChr()
{
    // A stored failure is sticky: each later read gives kEnd without touching the decoder until
    // Reset clears it. Callers see only kEnd and have to look at m_failure to tell a failure from
    // a plain end.
    if (m_failure != 0) return kEnd;
    const int c = m_decoder->GetChr();
    if (c < 0) {
        m_failure = m_buffer->LastFailure();
        return kEnd;
    }
    return c;
}

void CKSXMLChrEnum::SetStrmChr(char16_t c)
{
    if (m_pushBack.size() < kPushBackDepth) m_pushBack.push_back({nullptr, 1, 0, c});
}

// The entry keeps a pointer, not a copy, so `text` must outlive it unchanged. GetNextXMLChr passes
// values held in m_entities, which a rehash of the map does not move.
void CKSXMLChrEnum::SetStrmData(const std::u16string& text)
{
    if (m_pushBack.size() < kPushBackDepth && !text.empty())
        m_pushBack.push_back({text.data(), static_cast<std::uint32_t>(text.size()), 0, 0});
}

// The first non-blank goes back on the stack, so after true the next GetNextChr returns that
// character.
bool CKSXMLChrEnum::SkipBlanks()
{
    for (;;) {
        const int c = GetNextChr();
        if (c == kEnd) return false;
        if (!IsBlank(c)) {
            SetStrmChr(static_cast<char16_t>(c));
            return true;
        }
    }
}

// Reads up to and including `text` (exact case); false when the end came first.
bool CKSXMLChrEnum::SkipPast(std::u16string_view text)
{
    std::u16string window;
    for (;;) {
        const int c = GetNextChr();
        if (c == kEnd) return false;
        window.push_back(static_cast<char16_t>(c));
        if (window.size() > text.size()) window.erase(0, 1);
        if (window == text) return true;
    }
}

// Counts `length` characters against the pass's budget; false (nothing counted) when they do not fit.
bool CKSXMLChrEnum::Expand(std::size_t length)
{
    // An empty replacement costs 1, so repeating an empty entity also uses up the budget. The test
    // subtracts rather than adds and so cannot overflow: with 1048570 spent, a cost of 6 fits and
    // a cost of 7 is refused.
    const std::size_t cost = std::max<std::size_t>(length, 1);
    if (m_expanded >= kExpansionBudget || cost > kExpansionBudget - m_expanded) return false;
    m_expanded += static_cast<std::uint32_t>(cost);
    return true;
}

// ---- Character data and references -------------------------------------------------------------

HRESULT CKSXMLChrEnum::GetNextXMLChr(int* out)
{
    for (;;) {
        // Once set, m_lost makes each further call report the end without reading, until Reset.
        if (m_lost) return KS_RESERVATION;
        if (m_inTag) {
            const HRESULT hr = GetElementTagChr(out);
            if (hr == KS_OK) return KS_OK;
            continue;  // the tag ended the document (m_lost) or was left without a character
        }
        const int c = GetNextChr();
        if (c == kEnd) {
            m_lost = true;
            return KS_RESERVATION;
        }
        if (m_inCData) {
            // In CDATA only "]]>" has a meaning, and it becomes one space; "<" and "&" are handed
            // out as they stand. For "]]]>" the first "]" is returned as text, and the other three
            // characters then close the section.
            if (c == ']') {
                const int d = GetNextChr();
                if (d == ']') {
                    const int e = GetNextChr();
                    if (e == '>') {
                        m_inCData = false;
                        *out = ' ';
                        return KS_OK;
                    }
                    // The later character is pushed first, so that the stack gives back `d` and
                    // then `e` in document order.
                    if (e != kEnd) SetStrmChr(static_cast<char16_t>(e));
                }
                if (d != kEnd) SetStrmChr(static_cast<char16_t>(d));
            }
            *out = c;
            return KS_OK;
        }
        if (c == '<') {
            // InitTagProc may already have set m_tagState, so this space is reported in the field
            // of the new tag; after a skipped comment it merely separates words.
            InitTagProc();
            *out = ' ';
            return KS_OK;
        }
        if (c == '&') {
            const int d = GetNextChr();
            // "&&" gives one "&", and "&<" gives a "<" that does not open a tag.
            if (d == '<' || d == '&') {
                *out = d;
                return KS_OK;
            }
            if (d != kEnd) SetStrmChr(static_cast<char16_t>(d));
            const RefValue value = GetRefValue(GetRefName());
            if (value.kind == RefValue::Char) {
                *out = value.ch;
                return KS_OK;
            }
            // Declared text is read again, so its references and markup count; nothing is handed
            // out for the reference itself. Past the budget a reference gives nothing.
            if (value.kind == RefValue::Text && Expand(value.text->size())) SetStrmData(*value.text);
            // The loop goes on to read the pushed text or, for an unknown name, whatever follows
            // the reference. An entity that refers to itself stacks one entry per round until the
            // depth limit drops the next.
            continue;
        }
        *out = c;
        return KS_OK;
    }
}

// The characters after "&" up to ";", a space or the end (consumed); at most 99 are kept.
std::u16string CKSXMLChrEnum::GetRefName()
{
    // Units beyond the limit are still consumed, so the tail of an overlong name does not turn up
    // as text.
    std::u16string name;
    for (int c = GetNextChr(); c != kEnd && c != ';' && c != ' '; c = GetNextChr())
        if (name.size() < kRefNameLimit) name.push_back(static_cast<char16_t>(c));
    return name;
}

CKSXMLChrEnum::RefValue CKSXMLChrEnum::GetRefValue(const std::u16string& name) const
{
    // The order sets precedence: predefined names, declared entities, numbers, then Latin-1
    // letters. A document can therefore redefine "eacute" but not "lt". A Text result points into
    // m_entities rather than holding a copy.
    RefValue value;
    if (name.empty()) return value;
    if (const char16_t c = Predefined(name); c != 0) {
        value.kind = RefValue::Char;
        value.ch = c;
        return value;
    }
    if (const auto it = m_entities.find(name); it != m_entities.end()) {
        value.kind = RefValue::Text;
        value.text = &it->second;
        return value;
    }
    if (name[0] == '#') {
        std::uint32_t number = 0;
        int digits = 0;
        if (name.size() > 1 && name[1] == 'x') {
            // Four hex digits at most keep the number within 16 bits: "#x41" gives 4 * 16 + 1 =
            // 65, "A". Only a lower-case "x" is taken as hex; "#X41" goes to the decimal branch,
            // finds no digit and resolves to nothing.
            for (std::size_t i = 2; i < name.size() && digits < 4; ++i, ++digits) {
                const char16_t h = name[i];
                const int v = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
                if (v < 0) break;
                number = number * 16 + static_cast<std::uint32_t>(v);
            }
        } else {
            // Masking at each step keeps the low 16 bits, so a long run of digits cannot overflow.
            for (std::size_t i = 1; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits)
                number = (number * 10 + static_cast<std::uint32_t>(name[i] - '0')) & 0xFFFF;
        }
        if (digits == 0) return value;
        value.kind = RefValue::Char;
        value.ch = static_cast<char16_t>(number & 0xFFFF);
        return value;
    }
    // The longest letter name has six characters, so cutting at nine cannot turn a longer name
    // into a match. Only letters are looked up: "nbsp" gives nothing unless the document declares
    // it.
    std::string narrow;
    for (std::size_t i = 0; i < name.size() && i < 9; ++i)
        narrow.push_back(static_cast<char>(name[i] & 0xFF));
    if (const std::uint16_t c = ksift::Latin1LetterByName(narrow); c != 0) {
        value.kind = RefValue::Char;
        value.ch = c;
    }
    return value;
}

// After "&" inside a tag token: the reference's replacement is copied in unchanged.
void CKSXMLChrEnum::AppendRef(std::u16string& token)
{
    // Here the replacement goes straight into the token, not onto the push-back stack. A quote or
    // ">" inside it therefore cannot end the value, and references inside it are not resolved.
    const RefValue value = GetRefValue(GetRefName());
    if (value.kind == RefValue::Char) {
        if (token.size() < kTokenLimit) token.push_back(value.ch);
    } else if (value.kind == RefValue::Text && Expand(value.text->size())) {
        // The count is the room left: a token of 510 units takes 2 more. The min keeps the
        // subtraction from wrapping, and the budget is charged for the whole text even when it is
        // cut.
        token.append(*value.text, 0, kTokenLimit - std::min(kTokenLimit, token.size()));
    }
}

// ---- Tags --------------------------------------------------------------------------------------

// After "<": a start or end tag, a declaration, a processing instruction or "<>".
void CKSXMLChrEnum::InitTagProc()
{
    // Decides what follows "<". Only the start-tag and end-tag cases enter the tag state; the
    // others leave m_inTag false, so reading goes on with character data.
    if (!SkipBlanks()) return;
    const int c = GetNextChr();
    switch (c) {
        case '>':
            return;
        case '!':
            ProcDec();
            return;
        case '?':
            SkipPast(u"?>");
            return;
        case '/':
            GetTextToken();
            if (m_token.empty()) return LostInTag();
            m_defaults = nullptr;
            // The name is reported in the same field as the rest of a tag. With ExpectEnd,
            // anything but blanks and ">" after it makes the document end there.
            EnterTag(m_token, KS_FIELD_TAG_REST);
            m_phase = TagPhase::ExpectEnd;
            return;
        default:
            SetStrmChr(static_cast<char16_t>(c));
            GetTextToken();
            if (m_token.empty()) return LostInTag();
            if (m_token == u"robots_noindex") {
                // Everything up to the exact end tag is dropped, attributes and nested markup
                // included. No tag state is entered, so neither name is handed out.
                SkipPast(u"</robots_noindex>");
                return;
            }
            m_seenElement = true;
            m_defaults = nullptr;
            // Once the budget is spent, declared defaults are ignored for the tag, #FIXED values
            // included.
            if (m_expanded < kExpansionBudget) {
                if (const auto it = m_elementDefaults.find(m_token); it != m_elementDefaults.end()) {
                    m_defaults = &it->second;
                    // The defaults are shared by all tags of this name, so the marks of the
                    // previous one have to be cleared.
                    for (AttributeDefault& a : m_defaults->attributes)
                        a.seen = false;
                }
            }
            // Attributes will overwrite m_token, and an empty element needs its name again at its
            // end.
            m_element = m_token;
            EnterTag(m_token, KS_FIELD_START_TAG);
            m_phase = TagPhase::Defaults;
            return;
    }
}

// Does not set m_phase; both callers do so right after, and GetElementTagChr relies on it once the
// tag's own parts are done.
void CKSXMLChrEnum::EnterTag(std::u16string part, std::uint32_t state)
{
    m_inTag = true;
    m_addingDefaults = false;
    m_emptyElement = false;
    m_fixed = nullptr;
    m_part = std::move(part);
    m_partPos = 0;
    m_tagState = state;
}

// There is no recovery from a tag that cannot be followed: m_lost ends the document for this pass.
void CKSXMLChrEnum::LostInTag()
{
    m_inTag = false;
    m_lost = true;
    m_tagState = 0;
}

// The attribute name in m_token: marks its declared default seen; a #FIXED one gives its value.
void CKSXMLChrEnum::NoteAttributeName()
{
    // Cleared first, so that a #FIXED value of the previous attribute cannot reach this one.
    m_fixed = nullptr;
    if (m_defaults == nullptr) return;
    if (const auto it = m_defaults->byName.find(m_token); it != m_defaults->byName.end()) {
        AttributeDefault& a = m_defaults->attributes[it->second];
        a.seen = true;
        if (a.fixed) m_fixed = &a;
    }
}

// Moves to the next declared default the tag did not give; false when none is left (or the pass's
// budget cannot take it).
bool CKSXMLChrEnum::NextDefault()
{
    // Stops at the default it found and charges its name and value at once. The caller has to move
    // m_defaultCursor on before asking again, or the same default would be found and charged
    // twice.
    if (m_defaults == nullptr) return false;
    for (; m_defaultCursor < m_defaults->attributes.size(); ++m_defaultCursor) {
        const AttributeDefault& a = m_defaults->attributes[m_defaultCursor];
        if (a.seen) continue;
        if (!Expand(a.name.size() + a.value.size())) return false;
        return true;
    }
    return false;
}

// One character of the tag: the part being handed out, or a space at the step to the next part.
// 0 with a character; 1 when the tag is left or the document ends (m_lost).
HRESULT CKSXMLChrEnum::GetElementTagChr(int* c)
{
    // For <a b="c"/> the calls give space and "a" in the start-tag field, space and "b" as
    // attribute name, space and "c" as value, then two spaces and "a" in the tag-rest field, and a
    // last space in field 0.
    if (m_partPos < m_part.size()) {
        *c = m_part[m_partPos++];
        return KS_OK;
    }
    // The state changes before the space is returned, so the separator already carries the field
    // of the part that follows.
    const auto step = [&](std::uint32_t state, std::u16string part) {
        m_tagState = state;
        m_part = std::move(part);
        m_partPos = 0;
        *c = ' ';
        return KS_OK;
    };
    // Defaults alternate between name and value without reading input. When none is left,
    // ExpectEnd keeps the tag-rest state from starting them again.
    if (m_addingDefaults) {
        const AttributeDefault& a = m_defaults->attributes[m_defaultCursor];
        if (m_tagState == KS_FIELD_ATTR_NAME) return step(KS_FIELD_ATTR_VALUE, a.value);
        ++m_defaultCursor;
        if (NextDefault()) return step(KS_FIELD_ATTR_NAME, m_defaults->attributes[m_defaultCursor].name);
        m_addingDefaults = false;
        m_phase = TagPhase::ExpectEnd;
        return step(KS_FIELD_TAG_REST, {});
    }
    switch (m_tagState) {
        case KS_FIELD_START_TAG:
        case KS_FIELD_ATTR_VALUE:
            switch (GetNextElementToken()) {
                case Token::TagEnd:
                    // The ">" goes back because declared defaults may still come first; the
                    // tag-rest state reads it afterwards.
                    SetStrmChr(u'>');
                    return step(KS_FIELD_TAG_REST, {});
                case Token::EmptyEnd:
                    m_emptyElement = true;
                    return step(KS_FIELD_TAG_REST, {});
                case Token::Name:
                    NoteAttributeName();
                    return step(KS_FIELD_ATTR_NAME, m_token);
                default:
                    LostInTag();
                    return KS_RESERVATION;
            }
        case KS_FIELD_ATTR_NAME:
            // A name has to be followed by "=" and a value. An attribute without one, as in <a b>,
            // ends the document here.
            if (GetNextElementToken() != Token::Value) {
                LostInTag();
                return KS_RESERVATION;
            }
            // A #FIXED default replaces whatever value the tag wrote.
            return step(KS_FIELD_ATTR_VALUE, m_fixed != nullptr ? m_fixed->value : m_token);
        default:  // KS_FIELD_TAG_REST
            if (m_phase == TagPhase::Defaults) {
                m_defaultCursor = 0;
                if (NextDefault()) {
                    m_addingDefaults = true;
                    return step(KS_FIELD_ATTR_NAME, m_defaults->attributes[m_defaultCursor].name);
                }
                m_phase = TagPhase::ExpectEnd;
            }
            if (m_emptyElement) {
                // "<a/>" closes the element as "</a>" would: after the defaults, its name as an
                // end tag's, so that the element path ends here too.
                m_emptyElement = false;
                // The flag is cleared before this step, so the name comes once; the ">" that
                // GetNextElementToken left then ends the tag.
                return step(KS_FIELD_TAG_REST, m_element);
            }
            if (GetNextElementToken() != Token::TagEnd) {
                LostInTag();
                return KS_RESERVATION;
            }
            // Leaving the tag returns a space in field 0, which parts the tag's last word from the
            // text after it.
            m_inTag = false;
            m_defaults = nullptr;
            m_tagState = 0;
            *c = ' ';
            return KS_OK;
    }
}

CKSXMLChrEnum::Token CKSXMLChrEnum::GetNextElementToken()
{
    // Blanks are skipped before each token, so b = "c" reads the same as b="c".
    m_token.clear();
    if (!SkipBlanks()) return Token::End;
    const int c = GetNextChr();
    if (c == '>') return Token::TagEnd;
    if (c == '/') {
        const int d = GetNextChr();
        if (d == '>') {
            SetStrmChr(u'>');  // left for the tag end that follows
            return Token::EmptyEnd;
        }
        if (d != kEnd) SetStrmChr(static_cast<char16_t>(d));
        return Token::Other;
    }
    if (c == '=') {
        SkipBlanks();
        const int q = GetNextChr();
        if (q == '"' || q == '\'') {
            GetQuotedToken(static_cast<char16_t>(q));
        } else {
            // An unquoted value keeps its first character, which GetTextToken has to see because
            // it may be "&" or a delimiter.
            if (q != kEnd) SetStrmChr(static_cast<char16_t>(q));
            GetTextToken();
        }
        return Token::Value;
    }
    SetStrmChr(static_cast<char16_t>(c));
    GetTextToken();
    // An empty token means the first character was one that cannot start a name, such as a quote
    // or "<"; the caller treats Other as a lost tag.
    return m_token.empty() ? Token::Other : Token::Name;
}

// A name or unquoted value into m_token: word characters, digits, join characters, other
// characters that cannot end a tag part, and references; up to a blank, "/", "=", ">", "<", a
// quote or the end (left unread).
void CKSXMLChrEnum::GetTextToken()
{
    m_token.clear();
    for (int c = GetNextChr(); c != kEnd; c = GetNextChr()) {
        if (c == '&') {
            AppendRef(m_token);
            continue;
        }
        if (IsBlank(c) || c == '/' || c == '=' || c == '>' || c == '<' || c == '"' || c == '\'') {
            // The delimiter stays unread because the next token depends on it: "=" starts a value,
            // and "/" or ">" ends the tag.
            SetStrmChr(static_cast<char16_t>(c));
            return;
        }
        if (m_token.size() < kTokenLimit) m_token.push_back(static_cast<char16_t>(c));
    }
}

// A quoted value into m_token (references resolved), up to the closing quote or the end.
void CKSXMLChrEnum::GetQuotedToken(char16_t quote)
{
    // The closing quote is consumed. Blanks, "<", ">" and the other kind of quote are ordinary
    // characters of the value.
    m_token.clear();
    for (int c = GetNextChr(); c != kEnd && c != quote; c = GetNextChr()) {
        if (c == '&') {
            AppendRef(m_token);
            continue;
        }
        if (m_token.size() < kTokenLimit) m_token.push_back(static_cast<char16_t>(c));
    }
}

// ---- The character records ---------------------------------------------------------------------

HRESULT CKSXMLChrEnum::GetNextChrInfo(KS_CHR_INFO* info)
{
    if (info == nullptr) return KS_E_INVALIDARG;
    info->attributes = 0;
    info->style = 0;
    info->language = 0;
    if (!m_decoder) {
        info->chr = 0xFFFF;
        info->field = 0;
        return KS_RESERVATION;
    }
    int c = 0;
    HRESULT hr = KS_RESERVATION;
    try {
        hr = GetNextXMLChr(&c);
    } catch (const std::bad_alloc&) {
        // Stored as the failure, so later calls keep returning it until Reset rather than going on
        // from a half-finished step.
        m_failure = kNoMemory;
    }
    // The parser sees a read failure only as an end, or may return a character after a failed
    // look-ahead. Testing m_failure last lets the failure win in both cases.
    if (FAILED(m_failure)) hr = m_failure;
    if (hr != KS_OK) {
        info->chr = 0xFFFF;
        info->field = 0;
        return hr;
    }
    unsigned short attributes = 0;
    if (m_convert) m_convert->UnicodeChrAttrib(static_cast<unsigned short>(c), &attributes);
    std::uint32_t bits = attributes;
    // The paragraph rule runs only with this flag; otherwise the converter's bits pass unchanged.
    // It sees each unit handed out, including the spaces that stand for tags.
    if ((m_wordFlags & 8) != 0) bits = m_window.Apply(static_cast<std::uint16_t>(c), bits);
    info->chr = static_cast<std::uint16_t>(c);
    info->attributes = bits;
    // Read after GetNextXMLChr, which may have moved to another part of the tag during this call.
    info->field = m_tagState;
    return KS_OK;
}
