// The provider object (coclass VardenQuillpostProvider): starts the client engine, logs users in
// (interactively, from the cached login, again after a connection loss), keeps the cached login in
// the registry and is the connection-point container of the provider events. Apartment-threaded; the
// engine's threads reach it only to read its sinks and to set the connection-lost flag.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "client/win32/IMProvider/cached_login.h"
#include "client/win32/IMProvider/provider_types.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"

namespace qpcp {

class ComUser;

class ComProvider
    : public qpcom::ComObject<ComProvider, IQPIMProvider, IConnectionPointContainer, ISupportErrorInfo> {
  public:
    ComProvider();
    ~ComProvider() override;

    // IQPIMProvider
    STDMETHODIMP GetName(BSTR* pstrName) override;
    STDMETHODIMP GetCachedLogin(QPLoginStruct* pLogin) override;
    STDMETHODIMP AutoLogin(IQPUser** ppIUser) override;
    STDMETHODIMP Login(QPLoginStruct* pLogin, BSTR strPassword, IQPUser** ppIUser) override;
    STDMETHODIMP UpdateCachedLogin(QPLoginStruct* pLogin, BSTR strPassword) override;
    STDMETHODIMP GetLastError(QPErrorCode* pdwError) override;
    STDMETHODIMP GetLastErrorValue(LONG* plError) override;
    STDMETHODIMP Reconnect(IQPUser** ppIUser) override;
    STDMETHODIMP ArchiveLogin(IQPUser* pUser, BSTR strServer, LONG lPort, IQPUser** ppArchiveUser) override;
    STDMETHODIMP ArchiveLogout(IQPUser* pArchiveUser) override;
    STDMETHODIMP GetVersion(LONG* plMajor, LONG* plMinor, LONG* plSub) override;
    STDMETHODIMP SetClientName(BSTR strName) override;
    STDMETHODIMP SetClientVersion(LONG lMajor, LONG lMinor, LONG lSub) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    // ISupportErrorInfo: a failed login leaves the engine's words for its result (GetErrorInfo).
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    // For the user objects and the engine callback (any thread).
    const qpcom::ConnectionPoint& Events() const { return events_; }
    void SetConnectionLost(bool lost) { connectionLost_.store(lost); }
    bool ConnectionLost() const { return connectionLost_.load(); }
    // A user object going: the provider forgets it when it is the last login's.
    void ForgetUser(ComUser* user);

  private:
    void StartEngine();
    // A new user object with an engine user and the client name as its user agent, recorded as the
    // last login's; E_FAIL when either fails.
    HRESULT NewUser(qpcom::ComPtr<ComUser>* out);
    void RememberUser(ComUser* user);
    std::wstring DecipheredPassword() const;

    std::wstring logonName_;
    bool engineStarted_ = false;
    std::atomic<bool> connectionLost_{false};
    CachedLogin cached_;
    std::wstring clientName_;
    std::mutex userLock_;
    ComUser* lastUser_ = nullptr;  // no reference: the caller of the login owns it
    qpcom::ConnectionPoint events_;
};

}  // namespace qpcp
