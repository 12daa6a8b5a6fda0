// CQueryParser: the parser object around the query reader and the table builder.
#include "search/query/query_parser.h"

#include "search/base/wide_string.h"
#include "search/query/parse_table_build.h"
#include "search/query/query_language.h"
#include "search/query/query_reader.h"

#include <new>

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
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT CQueryParser::Init(IKSCharConvert* convert)
{
    if (convert == nullptr) return KSQ_E_INVALIDARG;
    if (convert != m_convert.Get()) m_convert = ksift::ComPtr<IKSCharConvert>::Share(convert);
    return KS_OK;
}

HRESULT CQueryParser::ParseQuery(unsigned short* text, void** table, ULONG* errorPos, ULONG indexBits,
                                 ULONG parseFlags, void* /*langContext*/, void* /*conversion*/)
{
    if (table != nullptr) *table = nullptr;
    std::u16string copy;
    if (text != nullptr) {
        try {
            copy.assign(reinterpret_cast<const char16_t*>(text), ks_wcslen(text));
        } catch (const std::bad_alloc&) {
            return KSQ_E_MEMORY;
        }
    }
    try {
        copy = KSPrescanQuery(copy, m_convert.Get());
        copy = KSKanjiSeqBreak(copy, m_convert.Get());
        KSParseOutput parsed;
        const HRESULT hr = KSReadQuery(copy, m_convert.Get(), indexBits, parseFlags, parsed, errorPos);
        if (hr < 0) return hr;
        if (table == nullptr) return KS_OK;
        return KSBuildParseTable(parsed, table);
    } catch (const std::bad_alloc&) {
        return KSQ_E_TABLE_MEMORY;
    }
}

extern "C" CQueryParser* KSCreateIKSQueryParser()
{
    return new (std::nothrow) CQueryParser();
}
