// The session object (coclass QPSession): finds the installed providers under HKLM
// "SOFTWARE\Varden\Quillpost" once, at the first GetIMProvider, creates each in process, relays every
// event of every provider to the session's own sinks, returns the instant-messaging provider and hands
// out local settings objects. Apartment-threaded; the relay runs on whatever thread a provider fires on.
#pragma once

#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"

namespace qpca {

class ProviderEntry;

class Session
    : public qpcom::ComObject<Session, qpcom::DispatchThroughTypeInfo<IQPSession>, IConnectionPointContainer> {
  public:
    Session();
    ~Session() override;

    HRESULT QueryExtra(REFIID iid, void** out);

    // IQPSession
    STDMETHODIMP GetIMProvider(IQPIMProvider** ppProvider) override;
    STDMETHODIMP GetLocalSettings(IQPLocalSettings** ppSettings) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // Passes one provider event to the session's sinks (any thread); see session.cpp.
    void Relay(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
               EXCEPINFO* exception, UINT* argError);

  private:
    void Discover();

    bool discovered_ = false;
    std::vector<qpcom::ComPtr<ProviderEntry>> entries_;  // in discovery order
    qpcom::ConnectionPoint events_;
};

}  // namespace qpca
