// The client session: provider, events, cached log-in and the logged-in user.
#include "client/win32/imclient/client_session.h"

#include <ocidl.h>

#include "client/win32/imclient/com_error.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_event_sink.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Looks the connection point up afresh for each use. A null provider, a provider without
// connection points and one without this event interface all give an empty pointer, which the
// callers test.
qpcom::ComPtr<IConnectionPoint> EventsPoint(IQPIMProvider* provider)
{
    qpcom::ComPtr<IConnectionPointContainer> container;
    qpcom::ComPtr<IConnectionPoint> point;
    if (provider == nullptr ||
        FAILED(provider->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(container.Out()))) ||
        FAILED(container->FindConnectionPoint(DIID__IQPIMProviderEvents, point.Out())))
        return {};
    return point;
}

}  // namespace

// Defined here and not in the header, where CProviderEventSink is only declared: the unique_ptr
// member needs the complete type to be able to delete it.
CClientSession::CClientSession() = default;

// The process-wide session outlives the COM libraries at exit: what it still holds then is left, not
// released into unloaded code.
CClientSession::~CClientSession()
{
    session_.Detach();
    provider_.Detach();
    user_.Detach();
    sink_.release();
}

CClientSession& CClientSession::Global()
{
    static CClientSession session;
    return session;
}

bool CClientSession::Connect(IQPSession* session)
{
    // Kept even when no provider is found below, so the local settings, which need only the
    // session object, can still be reached.
    session_ = session;
    provider_.Reset();
    providerName_.clear();
    if (session != nullptr && SUCCEEDED(wrap::GetIMProvider(session, provider_.Out())) && provider_) {
        providerName_ = wrap::GetName(provider_.Get()).Text();
        return true;
    }
    provider_.Reset();
    ShowMessageBoxEx(FormatText(LoadResString(IDS_NO_SESSION), 1025, GetProductName().c_str()),
                     MB_ICONEXCLAMATION);
    return false;
}

void CClientSession::Disconnect()
{
    cachedLogin_.reset();
    // Must come before the provider is released, because the connection point is found through it,
    // and before DropSink, because the connection itself holds a reference to the sink that
    // DropSink would wait for.
    Unadvise();
    DropSink();
    user_.Reset();
    provider_.Reset();
    providerName_.clear();
}

void CClientSession::Unadvise()
{
    // Cookie 0 means not connected, which makes a second call harmless. The cookie is cleared
    // below even when the connection point can no longer be found.
    if (cookie_ == 0) return;
    if (const auto point = EventsPoint(provider_.Get())) point->Unadvise(cookie_);
    cookie_ = 0;
}

// The provider calls its sinks through references of its own: a sink still in use by a provider thread
// is waited for (up to 2 s) and else left, never deleted under it.
void CClientSession::DropSink()
{
    if (!sink_) return;
    // Waits at most 200 * 10 ms = 2 s for the count to fall to the session's own reference. Sleep
    // pumps no messages, so the calling thread stands still meanwhile.
    for (int k = 0; k < 200 && sink_->References() > 1; ++k) Sleep(10);
    if (sink_->References() > 1) {
        sink_.release();
        return;
    }
    sink_.reset();
}

bool CClientSession::Advise(HWND window)
{
    Unadvise();
    DropSink();
    // Stored before the connection is tried. If a later step fails the sink stays held with
    // cookie_ at 0, and the next Advise or Disconnect drops it.
    sink_ = std::make_unique<CProviderEventSink>(window);
    const auto point = EventsPoint(provider_.Get());
    if (!point) return false;
    qpcom::ComPtr<IDispatch> dispatch;
    // This reference lasts only until the function returns; after that the provider's own
    // reference keeps the connection alive.
    if (FAILED(sink_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.Out())))) return false;
    DWORD cookie = 0;
    if (FAILED(point->Advise(dispatch.Get(), &cookie))) return false;
    cookie_ = cookie;
    return true;
}

const CLoginRecord& CClientSession::GetCachedLogin(bool refresh)
{
    // The first call creates the record even without a provider; such a default record stays until
    // a call with refresh set. The returned reference is valid until Disconnect, and a refresh
    // overwrites the record behind it.
    const bool fresh = !cachedLogin_;
    if (fresh) cachedLogin_ = std::make_unique<CLoginRecord>();
    if ((fresh || refresh) && provider_) {
        ReceivedLoginStruct login;
        wrap::GetCachedLogin(provider_.Get(), login.Get());
        *cachedLogin_ = CLoginRecord::FromStruct(*login.Get());
    }
    return *cachedLogin_;
}

long CClientSession::GetSavePassword()
{
    return GetCachedLogin(false).savePassword;
}

void CClientSession::ForgetPassword()
{
    // Called for its effect: it makes sure cachedLogin_ exists before the next line uses it.
    GetCachedLogin(false);
    cachedLogin_->savePassword = 0;
    UpdateCachedLogin(*cachedLogin_, L"");
}

bool CClientSession::UpdateCachedLogin(const CLoginRecord& record, const wchar_t* password)
{
    if (!provider_) RaiseComError(E_POINTER);
    LoginStructCopy login(record);
    qpcom::Bstr secret;
    BstrAssign(secret, password);
    const HRESULT hr = wrap::UpdateCachedLogin(provider_.Get(), login.Get(), secret.Get());
    // Clears the local copy before its memory is given back, whether or not the call succeeded.
    // Length counts characters, hence the factor for bytes.
    SecureZeroMemory(secret.Get(), secret.Length() * sizeof(wchar_t));
    return SUCCEEDED(hr);
}

const wchar_t* CClientSession::GetClientIdentity()
{
    return L"VHBMW/1.0.5 ";
}

void CClientSession::HoldUser(IQPUser* user)
{
    if (user != user_.Get()) user_ = user;
}

HRESULT CClientSession::Login(const CLoginRecord& record, const wchar_t* password, IQPUser** user)
{
    *user = nullptr;
    if (!provider_) RaiseComError(E_POINTER);
    WaitCursor wait;
    wrap::SetClientName(provider_.Get(), GetClientIdentity());
    LoginStructCopy login(record);
    qpcom::Bstr secret;
    BstrAssign(secret, password);
    const HRESULT hr = wrap::Login(provider_.Get(), login.Get(), secret.Get(), user);
    SecureZeroMemory(secret.Get(), secret.Length() * sizeof(wchar_t));
    // On failure a user held from an earlier log-in stays held, since only HoldUser replaces it.
    if (FAILED(hr)) return hr;
    HoldUser(*user);
    return hr;
}

HRESULT CClientSession::AutoLogin(IQPUser** user)
{
    *user = nullptr;
    if (!provider_) RaiseComError(E_POINTER);
    wrap::SetClientName(provider_.Get(), GetClientIdentity());
    const HRESULT hr = wrap::AutoLogin(provider_.Get(), user);
    if (FAILED(hr)) return hr;
    HoldUser(*user);
    return hr;
}

HRESULT CClientSession::Reconnect(IQPUser** user)
{
    *user = nullptr;
    if (!provider_) RaiseComError(E_POINTER);
    const HRESULT hr = wrap::Reconnect(provider_.Get(), user);
    if (FAILED(hr)) return hr;
    // A reconnect may succeed without handing out a user; the one already held then stays.
    if (*user != nullptr) HoldUser(*user);
    return hr;
}

HRESULT CClientSession::ArchiveLogin(IQPUser* user, const wchar_t* server, long port, IQPUser** archiveUser)
{
    *archiveUser = nullptr;
    if (!provider_) RaiseComError(E_POINTER);
    WaitCursor wait;
    // The archive user goes to the caller alone. The session keeps its own logged-in user, so
    // GetUser is unaffected.
    return wrap::ArchiveLogin(provider_.Get(), user, server, port, archiveUser);
}

IQPContact* CClientSession::LookupUser(const wchar_t* userId)
{
    if (!user_) return nullptr;
    IQPContact* contact = nullptr;
    // The result is not needed: contact starts as null and is returned as the call left it.
    wrap::LookupUser(user_.Get(), userId, &contact);
    return contact;
}

QPErrorCode CClientSession::GetLastError() const
{
    if (!provider_) RaiseComError(E_POINTER);
    return wrap::GetLastError(provider_.Get());
}

long CClientSession::GetLastErrorValue() const
{
    if (!provider_) RaiseComError(E_POINTER);
    return wrap::GetLastErrorValue(provider_.Get());
}

}  // namespace qpcl
