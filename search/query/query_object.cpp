// The query object and the keyword conversion of query texts.
#include "search/query/query_object.h"

#include "search/base/memory.h"
#include "search/base/wide_string.h"
#include "search/query/keyword_language.h"
#include "search/query/query_language.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Stores a query's weighted texts, title and keyword language, and gives callers parsing through a
// shared parser. Texts are decoded when added and, if a language is set, converted to the built-in
// keywords each time they are fetched. InitContext has to precede Parse because it creates the
// parser, and each context should be closed to give its parser reference back. Keyword conversion
// is itself a parse, run on a short-lived parser of its own with a conversion record in place of a
// table.
constexpr HRESULT kNoText = KSFailure(KS_COMP_OBJECT, 0x39);
constexpr HRESULT kSmallBuffer = KSFailure(KS_COMP_OBJECT, 0x45);
constexpr HRESULT kNoContextSlot = KSFailure(0x80, 0xAE);
constexpr HRESULT kContextMemory = KSFailure(0x80, 0x3E);
constexpr unsigned short kMaxWeight = 100;

constexpr char16_t kHexPrefix[] = u"KS_UNICODE_STRING";
// Must equal the length of kHexPrefix without its terminator.
constexpr size_t kHexPrefixLength = 17;

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The text of a "KS_UNICODE_STRING" hex form, or the text itself when it is not one or a group
// holds something other than four hexadecimal digits.
std::u16string DecodeContent(const std::u16string& text)
{
    if (text.size() <= kHexPrefixLength || text.compare(0, kHexPrefixLength, kHexPrefix) != 0 ||
        text.compare(text.size() - 4, 4, u"0000") != 0)
        return text;
    std::u16string decoded;
    for (size_t i = kHexPrefixLength; i < text.size();) {
        // Spaces may separate the groups but not split one: a space among the four digits makes
        // the whole text count as plain.
        if (text[i] == u' ') {
            ++i;
            continue;
        }
        if (i + 4 > text.size()) return text;
        unsigned value = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int digit = HexDigit(text[i + k]);
            if (digit < 0) return text;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        i += 4;
        // The first zero group ends the text and whatever follows is ignored. "KS_UNICODE_STRING
        // 0041 0042 0000" gives "AB"; with 0000 alone the result is empty.
        if (value == 0) return decoded;
        decoded.push_back(static_cast<char16_t>(value));
    }
    return text;
}

struct DeallocText {
    // The handle that came with the text, needed again to free it.
    void* handle;
    void operator()(unsigned short* p) const { dmeMemDealloc(handle, p); }
};

}  // namespace

CKSQuery::~CKSQuery()
{
    ClearContent();
    // Contexts still open each stand for one parser reference, so all of those are given back
    // here.
    if (m_parser != nullptr) {
        while (m_parserRefs-- > 0) m_parser->Release();
    }
}

HRESULT CKSQuery::Init(IKSCharConvert* convert, IKSNotifySite* site)
{
    if (convert == nullptr) return KS_E_INVALIDARG;
    m_convert = ksift::ComPtr<IKSCharConvert>::Share(convert);
    // A plain pointer: no reference is taken on the site.
    m_site = site;
    // Until Init or SetTitle sets this, GetTitle answers success with size 0. A repeated Init
    // clears the title but keeps the contents.
    m_titleBuffer = true;
    m_titleCapacity = 100;
    m_title.clear();
    return KS_OK;
}

HRESULT CKSQuery::AddContent(unsigned short* text, unsigned short weight)
{
    if (text == nullptr || text[0] == 0) return kNoText;
    try {
        const std::u16string given(reinterpret_cast<const char16_t*>(text), ks_wcslen(text));
        m_content.push_back({DecodeContent(given), std::min(weight, kMaxWeight)});
    } catch (const std::bad_alloc&) {
        // Exceptions must not cross the interface. A failed push_back leaves the list as it was.
        return KS_E_OUTOFMEMORY;
    }
    return KS_OK;
}

HRESULT CKSQuery::ClearContent()
{
    m_content.clear();
    // A cursor left at 3 would skip the first three texts added next.
    m_cursor = 0;
    return KS_OK;
}

HRESULT CKSQuery::RewindContent()
{
    m_cursor = 0;
    return KS_OK;
}

HRESULT CKSQuery::GetNextContent(LONG bufBytes, LONG* needed, unsigned short* out, unsigned short* weight)
{
    if (needed == nullptr) return KS_E_INVALIDARG;
    // The end and a buffer that is too small both answer 1. A size of 0 marks the end, since even
    // an empty text needs 2 bytes.
    if (m_cursor >= m_content.size()) {
        *needed = 0;
        if (out != nullptr) out[0] = 0;
        return 1;
    }
    const Node& node = m_content[m_cursor];
    std::u16string text = node.text;
    // The conversion is repeated on every call, so asking for the size and then fetching the text
    // converts it twice.
    if (m_lang) {
        void* ctx = KSPSYN_InitContext(m_lang.Get());
        if (ctx == nullptr) return KS_E_OUTOFMEMORY;
        void* handle = nullptr;
        unsigned short* converted = nullptr;
        std::u16string source = text;
        const HRESULT hr = KSPSYN_LanguageConvert(reinterpret_cast<unsigned short*>(source.data()), ctx, &handle,
                                                  &converted, nullptr, nullptr);
        KSPSYN_CloseContext(ctx);
        if (hr < 0) {
            // The low byte holds the parser's code: 0x00 and 0x3E are its memory failures, and
            // others, such as 0x0B for an unknown switch, become an invalid argument.
            const ULONG low = static_cast<ULONG>(hr) & 0xFF;
            return low == 0x00 || low == 0x3E ? KS_E_OUTOFMEMORY : KS_E_INVALIDARG;
        }
        std::unique_ptr<unsigned short, DeallocText> owned(converted, DeallocText{handle});
        text.assign(reinterpret_cast<const char16_t*>(converted), ks_wcslen(converted));
    }
    const size_t bytes = (text.size() + 1) * 2;
    if (bytes > 0x7FFFFFFF) return KS_E_OUTOFMEMORY;
    *needed = static_cast<LONG>(bytes);
    // The cursor stays put, so a caller can pass a null `out`, allocate the size reported and call
    // again for the same text.
    if (out == nullptr || bufBytes < static_cast<LONG>(bytes)) return 1;
    std::memcpy(out, text.c_str(), bytes);
    if (weight != nullptr) *weight = node.weight;
    ++m_cursor;
    return KS_OK;
}

HRESULT CKSQuery::GetTitle(LONG bufBytes, LONG* needed, unsigned short* out)
{
    if (needed == nullptr) return KS_E_INVALIDARG;
    if (!m_titleBuffer) {
        *needed = 0;
        return KS_OK;
    }
    const size_t bytes = (m_title.size() + 1) * 2;
    *needed = static_cast<LONG>(bytes);
    // Tested before `out`, so a call with size 0 and a null `out` still learns the size. An empty
    // title needs 2 bytes.
    if (bufBytes < static_cast<LONG>(bytes)) return kSmallBuffer;
    if (out == nullptr) return KS_E_INVALIDARG;
    std::memcpy(out, m_title.c_str(), bytes);
    return KS_OK;
}

HRESULT CKSQuery::GetQueryInfo(LONG* info)
{
    if (info == nullptr) return KS_E_INVALIDARG;
    *info = (m_title.empty() ? 0 : 1) | (m_content.empty() ? 0 : 2);
    return KS_OK;
}

HRESULT CKSQuery::SetTitle(unsigned short* title)
{
    try {
        const size_t length = ks_wcslen(title);
        m_title.assign(reinterpret_cast<const char16_t*>(title == nullptr ? u"" : reinterpret_cast<char16_t*>(title)),
                       length);
        m_titleBuffer = true;
        // The recorded capacity only grows: after Init's 100, a title of 10 units (22 bytes)
        // leaves it alone and one of 60 units makes it 122.
        m_titleCapacity = std::max<ULONG>(m_titleCapacity, static_cast<ULONG>((length + 1) * 2));
    } catch (const std::bad_alloc&) {
        return KS_E_OUTOFMEMORY;
    }
    return KS_OK;
}

HRESULT CKSQuery::SetLanguage(IKSLangCodes* codes)
{
    if (codes == nullptr) return KS_E_INVALIDARG;
    m_lang = ksift::ComPtr<IKSLangCodes>::Share(codes);
    return KS_OK;
}

HRESULT CKSQuery::InitContext(IKSLangCodes* codes, void** context)
{
    if (context == nullptr) return kNoContextSlot;
    *context = KSPSYN_InitContext(codes);
    if (*context == nullptr) return kContextMemory;
    if (m_parser == nullptr) {
        m_parser = KSCreateIKSQueryParser();
        if (m_parser == nullptr) {
            KSPSYN_CloseContext(*context);
            *context = nullptr;
            return kContextMemory;
        }
        m_parserRefs = 1;
        // The converter is passed on only when the parser is created, so Init should come before
        // the first InitContext; a later Init does not reach a parser already in use.
        if (m_convert) m_parser->Init(m_convert.Get());
    } else {
        m_parser->AddRef();
        ++m_parserRefs;
    }
    return KS_OK;
}

HRESULT CKSQuery::CloseContext(void* context)
{
    KSPSYN_CloseContext(context);
    // The count keeps surplus closes from releasing references this object does not hold.
    if (m_parser != nullptr && m_parserRefs > 0) {
        --m_parserRefs;
        // Once the last reference is gone the pointer must be cleared: Parse then refuses, and the
        // next InitContext creates a new parser.
        if (m_parser->Release() == 0 || m_parserRefs == 0) m_parser = nullptr;
    }
    return KS_OK;
}

HRESULT CKSQuery::Parse(unsigned short* text, void** table, ULONG* errorPos, ULONG indexBits, ULONG parseFlags,
                        void* langContext, void* conversion)
{
    if (m_parser == nullptr) return KS_E_INVALIDARG;
    return m_parser->ParseQuery(text, table, errorPos, indexBits, parseFlags, langContext, conversion);
}

HRESULT CKSQuery::LanguageConvert(unsigned short* text, void* context)
{
    void* handle = nullptr;
    unsigned short* out = nullptr;
    const HRESULT hr = KSPSYN_LanguageConvert(text, context, &handle, &out, nullptr, nullptr);
    if (out != nullptr) dmeMemDealloc(handle, out);
    // The result is negative even on success: 0 becomes 0x80000000, and 0x8083F00B becomes
    // 0x8000F00B.
    return static_cast<HRESULT>(0x80000000u | (static_cast<ULONG>(hr) & 0xFFFF));
}

HRESULT KSPSYN_LanguageConvert(unsigned short* text, void* ctx, void** handle, unsigned short** out,
                               IKSLangCodes* target, ULONG* errorPos)
{
    std::unique_ptr<CQueryParser, void (*)(CQueryParser*)> parser(KSCreateIKSQueryParser(),
                                                                  [](CQueryParser* p) {
                                                                      if (p != nullptr) p->Release();
                                                                  });
    if (!parser) return KSQ_E_TABLE_MEMORY;
    // Held here until the parse has ended, because the record carries only a plain pointer to the
    // language.
    ksift::ComPtr<IKSLangCodes> language = ksift::ComPtr<IKSLangCodes>::Share(target);
    if (!language) {
        language = ksift::ComPtr<IKSLangCodes>::Share(CreateStandardLanguage());
        if (!language) return KSFailure(KS_COMP_INDEX, 0x3E);
    }
    KSConversionRecord record{1, handle, out, language.Get(), 0, 0, 0};
    // The null table argument goes with the record, through which the converted text and its
    // handle come back.
    return parser->ParseQuery(text, nullptr, errorPos, 0, 0, ctx, &record);
}
