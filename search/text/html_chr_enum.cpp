// CKSHTMLChrEnum: set-up, decoders, the character loop, references and the attribute text handed
// out after a tag. Tags themselves are read in html_tags.cpp.
#include "search/text/html_chr_enum.h"

#include "search/convert/table_file.h"
#include "search/include/ks_results.h"
#include "search/text/html_tables.h"
#include "search/text/latin1_names.h"

#include <new>

namespace {

const HRESULT kNoStream = KSFailure(KS_COMP_INDEX, KS_CODE_BAD_FORMAT);      // 0x8004F039
const HRESULT kNoMemory = KSFailure(KS_COMP_INDEX, KS_CODE_MEMORY);          // 0x8004F000
const HRESULT kNoDecoder = KSFailure(0x85, KS_CODE_INVALID_ARG);             // 0x8085F03A
const HRESULT kNoDecoderMemory = KSFailure(0x85, KS_CODE_MEMORY);            // 0x8085F000
constexpr unsigned short kFromStart = STREAM_SEEK_SET;
// Zero-width space, handed out where a tag or the end of an attribute text separates words. The
// blank collapsing in GetNextHTMLChr treats it like a blank that has already been given.
constexpr std::uint32_t kSeparator = 0x200B;

bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A negative charSet has become a large unsigned number by the time it gets here and is refused,
// as are gaps such as 29, 30 and 32.
bool HasDecoder(unsigned short set)
{
    // Single-byte tables 0..24 and 28, ISO 8859-1 (2), double-byte 25..27 and 31, Japanese, Unicode.
    return set <= 28 || set == 31 || set == 33 || set == 55 || set == 59 || (set >= 64 && set <= 66);
}

}  // namespace

// The character set is kept twice: m_charSet changes when a byte-order mark picks another decoder,
// and Reset goes back to m_initialCharSet. A null stream is accepted here and reported by Init.
CKSHTMLChrEnum::CKSHTMLChrEnum(const KSChrEnumArgs& args)
    : m_initialCharSet(static_cast<unsigned short>(args.charSet)),
      m_charSet(static_cast<unsigned short>(args.charSet)),
      m_language(ksift::html::ChrSetToLangID(args.charSet)),
      m_wordFlags(args.settings != nullptr ? args.settings->wordFlags : 0),
      m_convert(ksift::ComPtr<IKSCharConvert>::Share(args.convert)),
      m_detect(ksift::ComPtr<IKSDetect>::Share(args.detect)),
      m_stream(ksift::ComPtr<IStream>::Share(args.stream))
{
}

CKSHTMLChrEnum::~CKSHTMLChrEnum() = default;

HRESULT CKSHTMLChrEnum::SetChrStrmType(unsigned short charSet)
{
    if (!HasDecoder(charSet)) return kNoDecoder;
    // The new decoder is complete before the old one is replaced, so on failure the previous
    // decoder and m_charSet remain a matching pair.
    std::unique_ptr<ChrStrm> decoder = CreateChrStrm(static_cast<short>(charSet), m_buffer.Get(), m_convert.Get());
    if (!decoder) return kNoDecoderMemory;
    m_decoder = std::move(decoder);
    m_charSet = charSet;
    return KS_OK;
}

HRESULT CKSHTMLChrEnum::Init()
{
    if (!m_stream) return kNoStream;
    auto* buffer = new (std::nothrow) CKSIOStrmBuffer(m_stream.Get());
    if (buffer == nullptr) return kNoMemory;
    m_buffer = ksift::ComPtr<CKSIOStrmBuffer>::Adopt(buffer);
    // From here on the document is read through the buffer alone. As m_stream is now empty, a
    // second Init returns kNoStream; use Reset to start again.
    m_stream.Reset();
    return Start();
}

// The decoder by byte-order mark or by the character set, at the first character.
HRESULT CKSHTMLChrEnum::Start()
{
    if (const HRESULT hr = m_buffer->Seek(0, kFromStart, nullptr); FAILED(hr)) return hr;
    const int b0 = m_buffer->GetByte();
    const int b1 = b0 < 0 ? -1 : m_buffer->GetByte();
    // GetByte gives a negative value both at the end and on a failed read, and LastFailure tells
    // them apart. A document of fewer than two bytes counts as holding no text and gets no
    // decoder.
    if (b1 < 0) return FAILED(m_buffer->LastFailure()) ? m_buffer->LastFailure() : KS_RESERVATION;
    // No Seek follows for UTF-16, so the buffer stays behind the two bytes of the mark and the
    // mark is not handed out as a character.
    if (b0 == 0xFF && b1 == 0xFE) return SetChrStrmType(64);
    if (b0 == 0xFE && b1 == 0xFF) return SetChrStrmType(65);
    if (const HRESULT hr = SetChrStrmType(m_charSet); FAILED(hr)) return hr;
    // Without a mark the two bytes just tested belong to the text, so reading goes back to offset
    // 0.
    return m_decoder->Seek(0, kFromStart, nullptr);
}

HRESULT CKSHTMLChrEnum::Reset()
{
    if (!m_buffer) return KS_E_INVALIDARG;
    m_charSet = m_initialCharSet;
    m_lastChr = 0;
    m_language = ksift::html::ChrSetToLangID(m_initialCharSet);
    m_tagTextMode = m_languageFromDocument = m_entryStarted = false;
    m_field = m_style = 0;
    m_entryCount = m_cursor = 0;
    m_failure = 0;
    m_tagEnd = 0xFFFFFFFFu;
    const HRESULT hr = Start();
    // A document too short for text is no error for Reset; the next GetNextChrInfo reports its
    // end.
    return hr == KS_RESERVATION ? KS_OK : hr;
}

int CKSHTMLChrEnum::Chr()
{
    // The failure is stored because a negative character looks the same at the end and after a
    // failed read. It stays set until Reset, and GetNextHTMLChr checks it before each step.
    const int c = m_decoder->GetChr();
    if (c < 0 && FAILED(m_buffer->LastFailure())) m_failure = m_buffer->LastFailure();
    return c;
}

HRESULT CKSHTMLChrEnum::Seek(ULONG offset)
{
    const HRESULT hr = m_decoder->Seek(static_cast<LONG>(offset), kFromStart, nullptr);
    if (FAILED(hr)) m_failure = hr;
    return hr;
}

int CKSHTMLChrEnum::NextNonBlank()
{
    int c = Chr();
    // Stops at the end of the tag, so the result can still be a blank, or negative at the end of
    // the document.
    while (IsBlank(c) && InTag())
        c = Chr();
    return c;
}

HRESULT CKSHTMLChrEnum::GetNextChrInfo(KS_CHR_INFO* info)
{
    if (info == nullptr) return KS_E_INVALIDARG;
    int c = 0;
    std::uint32_t attributes = 0;
    const HRESULT hr = m_decoder ? GetNextHTMLChr(&c, &attributes) : KS_RESERVATION;
    if (hr != KS_OK) {
        info->chr = 0xFFFF;
        info->attributes = 0;
        info->language = m_language;
        info->style = m_style;
        info->field = m_field;
        return hr;
    }
    // Break characters arrive with attributes set by the enumerator, and these must not be
    // overwritten by the converter's bits.
    if (attributes == 0 && m_convert) {
        unsigned short bits = 0;
        m_convert->UnicodeChrAttrib(static_cast<unsigned short>(c), &bits);
        attributes = bits;
    }
    m_lastChr = c;
    info->chr = static_cast<std::uint16_t>(c);
    info->attributes = attributes;
    info->language = m_language;
    info->style = m_style;
    info->field = m_field;
    return KS_OK;
}

HRESULT CKSHTMLChrEnum::GetNextHTMLChr(int* out, std::uint32_t* attributes)
{
    for (;;) {
        if (FAILED(m_failure)) return m_failure;
        int c = 0;
        *attributes = 0;
        if (m_tagTextMode) {
            if (const HRESULT hr = GetTagChr(&c, attributes); hr != KS_OK) return hr;
            if (c == kEnd) continue;
        } else {
            c = Chr();
            if (c < 0) return FAILED(m_failure) ? m_failure : KS_RESERVATION;
            if (c == '<') {
                std::uint32_t tagFlags = 0;
                if (const HRESULT hr = ProcessTag(&tagFlags); FAILED(hr)) return hr;
                if (FAILED(m_failure)) return m_failure;
                // Zero flags mean that the tag breaks nothing, and reading goes on. If it left
                // attribute text, the tag text branch picks that up on the next round.
                if (tagFlags == 0) continue;
                *out = (tagFlags & kschr::ATTR_PARAGRAPH) != 0 ? '\t' : static_cast<int>(kSeparator);
                *attributes = tagFlags;
                return KS_OK;
            }
            if (c == '&') {
                // A character from a reference is past the test for "<", so &lt; comes out as text
                // and cannot open a tag.
                c = GetRefChr();
                if (c == 0) continue;
            }
        }
        if (*attributes == 0 && IsBlank(c)) {
            // Runs of blanks shrink to one space: "x\r\n\r\ny" gives "x y". m_lastChr is the last
            // character handed out, so skipped blanks leave it alone.
            if (IsBlank(m_lastChr) || m_lastChr == static_cast<int>(kSeparator)) continue;
            c = ' ';
        }
        *out = c;
        return KS_OK;
    }
}

// After "&": the character of the reference, "&" itself, or 0 for nothing.
int CKSHTMLChrEnum::GetRefChr()
{
    std::string name;
    std::size_t length = 0;
    bool wide = false;
    int ender = 0;
    ULONG before = Offset();
    int c = Chr();
    if (c < 0) return 0;
    const auto isLetter = [](int x) { return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z'); };
    if (c != '#' && !isLetter(c)) {
        Seek(before);
        return '&';
    }
    for (;;) {
        if (c == ';') {
            ender = ';';
            break;
        }
        if (c == ' ' || c == '&' || c == '\t' || c == '\r' || c == '\n') {
            // Only ";" belongs to the reference. A blank or "&" is put back, so in "&amp&lt" the
            // second reference is still read.
            Seek(before);
            ender = c;
            break;
        }
        ++length;
        // Only 24 characters are stored, but length counts on, so that an overlong name can be
        // told from a stored one that merely looks complete.
        if (name.size() < 24) {
            name.push_back(static_cast<char>(c & 0xFF));
            if (c > 0xFF) wide = true;
        }
        before = Offset();
        c = Chr();
        if (c < 0) break;
    }
    if (name.empty()) return ender;
    if (name[0] == '#') {
        // At most five digits are accepted, with a digit directly after "#"; otherwise the
        // terminator is the result, so &#x41; gives ";". Values wrap at 16 bits: &#65601; gives
        // 65, "A".
        if (length > 6 || name.size() < 2 || name[1] < '0' || name[1] > '9') return ender;
        std::uint32_t value = 0;
        for (std::size_t i = 1; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
            value = (value * 10 + static_cast<std::uint32_t>(name[i] - '0')) & 0xFFFF;
        return static_cast<int>(value);
    }
    // Characters above 0xFF were cut to their low byte and could spell a known name by accident,
    // so no lookup is made.
    if (wide) return ' ';
    if (name == "quot") return '"';
    if (name == "amp") return '&';
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    const std::uint16_t latin1 = length <= 24 ? ksift::Latin1ByName(name) : 0;
    // An unknown name turns into a blank: "AT&T rocks" gives "AT rocks", because the space that
    // was put back is then dropped as a repeated blank.
    return latin1 != 0 ? latin1 : ' ';
}

// The recorded attribute text, entry by entry, a separator between entries and after the last.
// kEnd in *c: nothing to hand out this time.
HRESULT CKSHTMLChrEnum::GetTagChr(int* c, std::uint32_t* attributes)
{
    TagText& entry = m_entries[m_cursor];
    if (!m_entryStarted) {
        // Saved only for the first entry, before the decoder moves away; at later entries the
        // offset lies inside attribute text.
        if (m_cursor == 0) m_resume = Offset();
        m_field = entry.field;
        m_entryStarted = true;
        // Entries are offsets into the document, read again from there. If the seek fails, the
        // entry is treated as empty and just its separator follows.
        if (FAILED(m_decoder->Seek(static_cast<LONG>(entry.start), kFromStart, nullptr))) entry.end = 0;
    }
    // The end offset is exclusive. This text skips the tests for "<" and "&", so references in it
    // are handed out as written.
    if (Offset() < entry.end) {
        *c = Chr();
        if (*c >= 0) return KS_OK;
        if (FAILED(m_failure)) return m_failure;
    }
    // Separators between and after the entries end words: they carry the delimiter bit themselves.
    *attributes = kschr::ATTR_DELIMITER;
    *c = static_cast<int>(kSeparator);
    m_entryStarted = false;
    if (m_cursor + 1 < m_entryCount) {
        ++m_cursor;
        return KS_OK;
    }
    m_entryCount = m_cursor = 0;
    // Cleared before the character record is filled in, so the last separator already carries the
    // body field, while those between entries carry the field of the entry they close.
    m_field = 0;
    m_tagTextMode = false;
    return Seek(m_resume);
}
