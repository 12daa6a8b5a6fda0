/*
 * Receives the events of one provider and passes them to the session for as long as it lives.
 * Connect subscribes at the provider's event point, and Invoke then forwards each call to
 * Session::Relay. Disconnect, called from the session's destructor, clears the session pointer
 * under the lock that Invoke takes to read it.
 */
#include "client/win32/IMSession/provider_entry.h"

#include "client/win32/IMSession/session.h"

namespace qpca {

HRESULT ProviderEntry::QueryExtra(REFIID iid, void** out)
{
    if (iid != DIID__IQPIMProviderEvents) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP ProviderEntry::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    qpcom::ComPtr<Session> session;
    {
        std::lock_guard guard(lock_);
        if (session_ == nullptr || !session_->TryAddRef()) return S_OK;
        // Adopts the reference TryAddRef took, which keeps the session alive through the relay
        // after the lock is released.
        session = qpcom::ComPtr<Session>::Adopt(session_);
    }
    return qpcom::Guarded([&] {
        session->Relay(id, iid, locale, flags, params, result, exception, argError);
        return S_OK;
    });
}

void ProviderEntry::Connect()
{
    qpcom::ComPtr<IConnectionPointContainer> container;
    if (FAILED(provider_.As(&container))) return;
    qpcom::ComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(DIID__IQPIMProviderEvents, point.Out()))) return;
    if (FAILED(point->Advise(static_cast<IDispatch*>(this), &cookie_))) return;
    // Kept only once Advise has succeeded, so Disconnect never passes Unadvise an unset cookie.
    point_ = std::move(point);
}

void ProviderEntry::Disconnect()
{
    {
        std::lock_guard guard(lock_);
        session_ = nullptr;
    }
    if (point_) point_->Unadvise(cookie_);
    point_.Reset();
    provider_.Reset();
}

}  // namespace qpca
