// CQueryParser: the parser object around the query reader and the table builder.
#include "search/query/query_parser.h"

#include "search/base/wide_string.h"
#include "search/base/memory.h"
#include "search/query/keyword_language.h"
#include "search/query/parse_table_build.h"
#include "search/query/query_language.h"
#include "search/query/query_reader.h"

#include <cstring>
#include <memory>
#include <new>

// Takes a query text through fixed stages and hands back a parse table, a rewritten text or a
// failure code. ParseQuery copies the text, prepares it with KSPrescanQuery and KSKanjiSeqBreak,
// picks the keyword lists and lets KSReadQuery fill a KSParseOutput. The result then goes to
// KSBuildParseTable or, in conversion mode, to StoreConversion. Between calls the object keeps its
// reference count and the converter given to Init.
CQueryParser::CQueryParser() = default;
CQueryParser::~CQueryParser() = default;

HRESULT CQueryParser::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return KSFailure(KS_COMP_INDEX, KS_CODE_NOT_SUPPORTED);  // 0x8004F038
}

ULONG CQueryParser::AddRef()
{
    return static_cast<ULONG>(++m_refs);
}

ULONG CQueryParser::Release()
{
    const LONG left = --m_refs;
    // The count is returned from a local because m_refs is gone after the delete.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT CQueryParser::Init(IKSCharConvert* convert)
{
    if (convert == nullptr) return KSQ_E_INVALIDARG;
    // Giving the same converter again leaves its reference count alone.
    if (convert != m_convert.Get()) m_convert = ksift::ComPtr<IKSCharConvert>::Share(convert);
    return KS_OK;
}

namespace {

// The keywords of a language context's tables, locked for one parse and unlocked after it.
class ContextKeywords {
  public:
    explicit ContextKeywords(void* ctx) : m_ctx(ctx) {}
    ~ContextKeywords()
    {
        for (ULONG i = 0; i < 3; ++i) dmeDyntUnxTable(i, 1, 0, m_ctx);
    }
    ContextKeywords(const ContextKeywords&) = delete;
    ContextKeywords& operator=(const ContextKeywords&) = delete;

    HRESULT Lock()
    {
        std::vector<KSKeyword>* lists[3] = {&m_keywords.switches, &m_keywords.ops, &m_keywords.fields};
        for (ULONG i = 0; i < 3; ++i) {
            KSDyntEntry* table = nullptr;
            IKSLangCodes* lang = nullptr;
            const HRESULT hr = dmsPartaLockTable(i, &table, m_ctx, &lang);
            if (hr < 0) return KSQ_E_TABLE_MEMORY;
            // An entry with number 0 ends the table. A null text becomes an empty string because
            // Reader::Find compares texts without a null test.
            for (; table->number != 0; ++table)
                lists[i]->push_back({table->text != nullptr ? table->text : kEmpty, table->value, table->number});
        }
        return KS_OK;
    }
    const KSKeywords& Keywords() const { return m_keywords; }

  private:
    static constexpr unsigned short kEmpty[1] = {0};
    void* m_ctx;
    KSKeywords m_keywords;
};

}  // namespace

HRESULT CQueryParser::ParseQuery(unsigned short* text, void** table, ULONG* errorPos, ULONG indexBits,
                                 ULONG parseFlags, void* langContext, void* conversion)
{
    if (table != nullptr) *table = nullptr;
    // A null text is parsed as an empty one, which the reader answers with KSQ_E_NO_WORD.
    std::u16string copy;
    if (text != nullptr) {
        try {
            copy.assign(reinterpret_cast<const char16_t*>(text), ks_wcslen(text));
        } catch (const std::bad_alloc&) {
            return KSQ_E_MEMORY;
        }
    }
    try {
        // Blanking comes first, so that the second step sees cleaned text. The reader's error
        // positions count in this prepared text, which may have gained spaces and quotes.
        copy = KSPrescanQuery(copy, m_convert.Get());
        copy = KSKanjiSeqBreak(copy, m_convert.Get());
        // Declared outside the if so that the tables stay locked until reading is done: the
        // keyword lists hold pointers to the tables' strings, not copies.
        std::unique_ptr<ContextKeywords> context;
        const KSKeywords* keywords = &KSStandardKeywords();
        if (langContext != nullptr) {
            context = std::make_unique<ContextKeywords>(langContext);
            if (HRESULT hr = context->Lock(); hr < 0) return hr;
            keywords = &context->Keywords();
        }
        auto* record = static_cast<KSConversionRecord*>(conversion);
        KSConversion converting;
        const bool convertMode = record != nullptr && (record->flags & 1);
        if (convertMode) {
            converting.target = record->target;
            converting.out.reserve(2 * copy.size() + 51);
        }
        KSParseOutput parsed;
        const HRESULT hr = KSReadQuery(copy, m_convert.Get(), indexBits, parseFlags, *keywords,
                                       convertMode ? &converting : nullptr, parsed, errorPos);
        if (hr < 0) return hr;
        // Conversion builds no parse table, so *table stays null.
        if (convertMode) return StoreConversion(converting, *record);
        if (table == nullptr) return KS_OK;
        return KSBuildParseTable(parsed, table);
    } catch (const std::bad_alloc&) {
        return KSQ_E_TABLE_MEMORY;
    }
}

HRESULT CQueryParser::StoreConversion(const KSConversion& converted, KSConversionRecord& record)
{
    const size_t length = converted.out.size();
    // Keeps the byte count within 32 bits: the longest accepted length, 0x7FFFFFFE, needs
    // 0xFFFFFFFE bytes with its terminator.
    if (length >= 0x7FFFFFFF) return KSQ_E_TABLE_MEMORY;
    void* handle = nullptr;
    auto* out = static_cast<unsigned short*>(dmeMemAlloc(&handle, static_cast<ULONG>((length + 1) * 2)));
    if (out == nullptr) return KSQ_E_TABLE_MEMORY;
    std::memcpy(out, converted.out.data(), length * 2);
    out[length] = 0;
    if (record.handle != nullptr) *record.handle = handle;
    if (record.out != nullptr) {
        *record.out = out;
    } else {
        dmeMemDealloc(handle, out);
    }
    // Capacity counts the terminating zero and length does not: five characters give 6 and 5.
    record.capacity = static_cast<ULONG>(length + 1);
    record.length = static_cast<ULONG>(length);
    record.complete = static_cast<ULONG>(converted.copied);
    return KS_OK;
}

extern "C" CQueryParser* KSCreateIKSQueryParser()
{
    return new (std::nothrow) CQueryParser();
}
