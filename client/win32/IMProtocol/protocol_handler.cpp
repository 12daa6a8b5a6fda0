#include "client/win32/IMProtocol/protocol_handler.h"

#include <cwctype>

namespace qpcg {

// The client program's automation class and the contexts it may be made in (a local server starts the
// client when it is not running). Not the in-process handler the class is registered with: the system's
// default handler runs the object through IOleObject, which an automation object does not have, and
// gives no IQPClient.
constexpr DWORD kClientContext = CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

bool IsAcceptableUrl(std::wstring_view url)
{
    constexpr std::wstring_view scheme = L"qpim:";
    if (url.size() < scheme.size() || url.size() > kMaxUrlLength) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::towlower(url[i]) != scheme[i]) return false;
    for (wchar_t c : url)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    return true;
}

HRESULT ProtocolHandler::QueryExtra(REFIID iid, void** out)
{
    if (iid != IID_IInternetProtocolRoot) return E_NOINTERFACE;
    *out = static_cast<IInternetProtocolRoot*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP ProtocolHandler::Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo*, DWORD,
                                    HANDLE_PTR)
{
    return qpcom::Guarded([&] {
        client_.Reset();
        if (szUrl == nullptr || !IsAcceptableUrl(szUrl)) return INET_E_INVALID_URL;
        if (FAILED(CoCreateInstance(CLSID_QPClient, nullptr, kClientContext, IID_IQPClient,
                                    reinterpret_cast<void**>(client_.Out()))))
            return CO_E_OBJNOTREG;
        const qpcom::Bstr url(szUrl);
        if (url.Get() == nullptr) return E_OUTOFMEMORY;
        const HRESULT command = client_->URLCommand(url.Get());
        if (pOIProtSink) pOIProtSink->ReportResult(S_OK, static_cast<DWORD>(command), nullptr);
        return S_OK;
    });
}

STDMETHODIMP ProtocolHandler::Abort(HRESULT, DWORD)
{
    client_.Reset();
    return S_OK;
}

STDMETHODIMP ProtocolHandler::Terminate(DWORD)
{
    client_.Reset();
    return S_OK;
}

STDMETHODIMP ProtocolHandler::Read(void*, ULONG, ULONG* pcbRead)
{
    if (pcbRead) *pcbRead = 0;
    return S_OK;
}

}  // namespace qpcg
