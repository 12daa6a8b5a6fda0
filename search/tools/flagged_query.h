// A query object of the host that hands the engine's parser extra parse flags. The retrieve object
// parses a query's contents through the query's IKSSyntax face with parse flags 0; this object
// wraps the engine's own query (made by KSCreateIKSQuery217) and adds its flags to every Parse, so
// that `ksift query --or` reads side-by-side words as OR (parse flag bit 0) through the archive's
// very calls. Everything else goes to the wrapped query unchanged. One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/ksift.h"

namespace kshost {

inline constexpr ULONG kParseDefaultOr = 0x1;  // parse flag bit 0: OR where no operator is written

class FlaggedQuery final : public IKSQuery, public IKSSyntax {
  public:
    // Wraps `query` (its IKSSyntax face is required); *out carries one reference. E_POINTER for a
    // null argument, the query's own failure when it has no IKSSyntax face.
    static HRESULT Create(IKSQuery* query, ULONG parseFlags, IKSQuery** out);

    // IKSQuery and IKSSyntax answer with this object; IID_IUnknown with its IKSQuery face.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;

    HRESULT InitContext(IKSLangCodes* codes, void** context) override;
    HRESULT CloseContext(void* context) override;
    // The wrapped parser with `parseFlags` | the flags given at creation.
    HRESULT Parse(unsigned short* text, void** table, ULONG* errorPos, ULONG indexBits, ULONG parseFlags,
                  void* langContext, void* conversion) override;

    HRESULT AddContent(unsigned short* text, unsigned short weight) override;
    HRESULT ClearContent() override;
    HRESULT GetNextContent(LONG length, LONG* got, unsigned short* text, unsigned short* weight) override;
    HRESULT GetTitle(LONG length, LONG* got, unsigned short* text) override;
    HRESULT GetQueryInfo(LONG* info) override;
    HRESULT Init(IKSCharConvert* convert, IKSNotifySite* site) override;
    HRESULT RewindContent() override;
    HRESULT SetLanguage(IKSLangCodes* codes) override;
    HRESULT SetTitle(unsigned short* title) override;

  private:
    FlaggedQuery(ksift::ComPtr<IKSQuery> query, ksift::ComPtr<IKSSyntax> syntax, ULONG flags)
        : m_query(std::move(query)), m_syntax(std::move(syntax)), m_flags(flags)
    {
    }
    ~FlaggedQuery() = default;

    ksift::ComPtr<IKSQuery> m_query;
    ksift::ComPtr<IKSSyntax> m_syntax;
    ULONG m_flags;
    ULONG m_refCount = 1;
};

}  // namespace kshost
