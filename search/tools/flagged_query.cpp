// The host's query object that adds parse flags to the engine's parser (flagged_query.h).
#include "search/tools/flagged_query.h"

namespace kshost {

// Puts one object with two interface faces over a single wrapped query: content, title and
// language calls go to m_query, parser calls to m_syntax, which is the IKSSyntax pointer obtained
// from that same query at creation. Both pointers are held until the last Release, so the
// forwarding methods need no null checks. Parse alone alters an argument; the other forwarded
// calls pass theirs on and return the wrapped object's result as it is.
HRESULT FlaggedQuery::Create(IKSQuery* query, ULONG parseFlags, IKSQuery** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (query == nullptr) return E_POINTER;
    ksift::ComPtr<IKSSyntax> syntax;
    // A success result that leaves the pointer null is turned into E_NOINTERFACE, so m_syntax is
    // never null in an object that exists.
    if (const HRESULT hr = query->QueryInterface(IID_IKSSyntax, reinterpret_cast<void**>(syntax.Put()));
        FAILED(hr) || !syntax)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    *out = new FlaggedQuery(ksift::ComPtr<IKSQuery>::Share(query), std::move(syntax), parseFlags);
    return S_OK;
}

HRESULT FlaggedQuery::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The two bases have different addresses, so IID_IUnknown must go through the same one every
    // time: COM compares object identity by that pointer.
    if (iid == IID_IUnknown || iid == IID_IKSQuery)
        *out = static_cast<IKSQuery*>(this);
    else if (iid == IID_IKSSyntax)
        *out = static_cast<IKSSyntax*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG FlaggedQuery::Release()
{
    // The count is copied first because m_refCount is gone after `delete this`.
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT FlaggedQuery::InitContext(IKSLangCodes* codes, void** context)
{
    return m_syntax->InitContext(codes, context);
}

HRESULT FlaggedQuery::CloseContext(void* context)
{
    return m_syntax->CloseContext(context);
}

HRESULT FlaggedQuery::Parse(unsigned short* text, void** table, ULONG* errorPos, ULONG indexBits,
                            ULONG parseFlags, void* langContext, void* conversion)
{
    // Flags can only be added: a caller's 0 with m_flags 1 gives 1, and a caller cannot switch an
    // added flag off.
    return m_syntax->Parse(text, table, errorPos, indexBits, parseFlags | m_flags, langContext, conversion);
}

HRESULT FlaggedQuery::AddContent(unsigned short* text, unsigned short weight)
{
    return m_query->AddContent(text, weight);
}

HRESULT FlaggedQuery::ClearContent()
{
    return m_query->ClearContent();
}

HRESULT FlaggedQuery::GetNextContent(LONG length, LONG* got, unsigned short* text, unsigned short* weight)
{
    return m_query->GetNextContent(length, got, text, weight);
}

HRESULT FlaggedQuery::GetTitle(LONG length, LONG* got, unsigned short* text)
{
    return m_query->GetTitle(length, got, text);
}

HRESULT FlaggedQuery::GetQueryInfo(LONG* info)
{
    return m_query->GetQueryInfo(info);
}

HRESULT FlaggedQuery::Init(IKSCharConvert* convert, IKSNotifySite* site)
{
    return m_query->Init(convert, site);
}

HRESULT FlaggedQuery::RewindContent()
{
    return m_query->RewindContent();
}

HRESULT FlaggedQuery::SetLanguage(IKSLangCodes* codes)
{
    return m_query->SetLanguage(codes);
}

HRESULT FlaggedQuery::SetTitle(unsigned short* title)
{
    return m_query->SetTitle(title);
}

}  // namespace kshost
