// The "qpim" URL protocol handler object (coclass ProtocolHandler): the URL moniker layer calls its
// Start with a "qpim:" link, and the handler hands the whole link to the running Windows client through
// the client's automation object (QPClient, IQPClient::URLCommand). It returns no data. A link arrives
// from any web page, so only a plausible "qpim:" text is passed on.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <string_view>

#include "VardenQuillpostClient.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcg {

// Whether `url` may be passed to the client: it begins with "qpim:" (any case), holds no control
// character and is at most kMaxUrlLength characters long.
inline constexpr size_t kMaxUrlLength = 4096;
bool IsAcceptableUrl(std::wstring_view url);

class ProtocolHandler : public qpcom::ComObject<ProtocolHandler, IInternetProtocol> {
  public:
    HRESULT QueryExtra(REFIID iid, void** out);

    // IInternetProtocolRoot
    STDMETHODIMP Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo* pOIBindInfo, DWORD grfPI,
                       HANDLE_PTR dwReserved) override;
    STDMETHODIMP Continue(PROTOCOLDATA*) override { return S_OK; }
    STDMETHODIMP Abort(HRESULT, DWORD) override;
    STDMETHODIMP Terminate(DWORD) override;
    STDMETHODIMP Suspend() override { return E_NOTIMPL; }
    STDMETHODIMP Resume() override { return E_NOTIMPL; }

    // IInternetProtocol
    STDMETHODIMP Read(void*, ULONG, ULONG* pcbRead) override;
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
    STDMETHODIMP LockRequest(DWORD) override { return S_OK; }
    STDMETHODIMP UnlockRequest() override { return S_OK; }

  private:
    qpcom::ComPtr<IQPClient> client_;  // made by the last Start
};

}  // namespace qpcg
