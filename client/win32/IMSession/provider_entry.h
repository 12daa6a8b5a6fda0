// One discovered provider: its kind, its interface, the CLSID text of its registry subkey, and the
// sink through which the session hears its events. The sink counts its own references, so that a
// provider still firing on another thread while the session goes keeps it valid; it then relays
// nothing.
#pragma once

#include <mutex>
#include <string>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpca {

class Session;

enum class ProviderKind { kInstantMessaging = 1, kVoice = 2 };

class ProviderEntry : public qpcom::ComObject<ProviderEntry, IDispatch> {
  public:
    ProviderEntry(Session* session, qpcom::ComPtr<IQPIMProvider> provider, std::wstring clsidText, ProviderKind kind)
        : provider_(std::move(provider)), clsidText_(std::move(clsidText)), kind_(kind), session_(session)
    {
    }

    HRESULT QueryExtra(REFIID iid, void** out);

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override;

    // Connects to the provider's event point; without one the entry stays, without relayed events.
    void Connect();
    // Disconnects and stops relaying (the session is going).
    void Disconnect();

    ProviderKind Kind() const { return kind_; }
    IQPIMProvider* Provider() const { return provider_.Get(); }

  private:
    qpcom::ComPtr<IQPIMProvider> provider_;
    std::wstring clsidText_;
    ProviderKind kind_;
    qpcom::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    std::mutex lock_;
    Session* session_;  // no reference: the session owns the entry; null once it goes
};

}  // namespace qpca
