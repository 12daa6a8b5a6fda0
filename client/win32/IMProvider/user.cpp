#include "client/win32/IMProvider/user.h"

#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/events.h"
#include "client/win32/IMProvider/provider.h"

namespace qpcp {

namespace {

using qpcom::ComPtr;

// The plain number Subscribe returns for an object without an engine session.
constexpr HRESULT kNoSession = 1244;

// E_FAIL for a non-zero engine result, which becomes the provider's last error.
HRESULT Translated(QPResultCode rc)
{
    TranslateEngineError(rc);
    return rc == 0 ? S_OK : E_FAIL;
}

HRESULT Clear(BSTR* out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return S_OK;
}

}  // namespace

ComUser::ComUser(ComProvider* provider, bool archive, QPUserHandle handle)
    : provider_(provider), handle_(handle), archive_(archive)
{
}

ComUser::~ComUser()
{
    // As Logout: the agent closes the connection after "logout", and the session's listener thread would
    // report that as a lost connection to this object while it is being destroyed.
    loggedOut_.store(true);
    settings_.Reset();
    EndSession();
    provider_->ForgetUser(this);
}

void ComUser::EndSession()
{
    if (handle_ == nullptr) return;
    // The archive session's logout joins with the engine's archive client; it is released here.
    if (archive_)
        QPReleaseUser(&handle_);
    else
        QPLogout(&handle_);
    handle_ = nullptr;
}

QPResultCode ComUser::CreateEngineUser()
{
    if (handle_ != nullptr) return 0;
    return QPCreateUser(&handle_);
}

HRESULT ComUser::LoginEngine(const std::wstring& userId, const std::wstring& password, std::wstring& dn,
                             const std::wstring& server, long port)
{
    server_ = server;
    userId_ = userId;
    port_ = port;
    if (handle_ == nullptr) return E_FAIL;
    loggedOut_.store(false);
    const QPResultCode rc = QPLogin(userId.c_str(), password.c_str(), dn.empty() ? nullptr : dn.c_str(), server.c_str(),
                                    static_cast<uint16_t>(port), &ProviderEngineCallback,
                                    reinterpret_cast<uintptr_t>(this), &handle_);
    TranslateEngineError(rc);
    if ((rc == 0 || rc == QP_W_LOGIN_WARNING || rc == QP_E_LOGIN_REFUSED_KEPT) && handle_ != nullptr) {
        provider_->SetConnectionLost(false);
        return S_OK;
    }
    return E_FAIL;
}

void ComUser::OnConnectionLost() { settings_.Reset(); }

// Details of the user join with the engine's user-details functions.
STDMETHODIMP ComUser::GetUserID(BSTR* pstrVal) { return FAILED(Clear(pstrVal)) ? E_POINTER : E_NOTIMPL; }
STDMETHODIMP ComUser::GetDisplayName(BSTR* pstrVal) { return FAILED(Clear(pstrVal)) ? E_POINTER : E_NOTIMPL; }
STDMETHODIMP ComUser::SetDisplayName(BSTR) { return E_FAIL; }
STDMETHODIMP ComUser::GetFirstName(BSTR* pstrVal) { return FAILED(Clear(pstrVal)) ? E_POINTER : E_NOTIMPL; }
STDMETHODIMP ComUser::GetLastName(BSTR* pstrVal) { return FAILED(Clear(pstrVal)) ? E_POINTER : E_NOTIMPL; }
STDMETHODIMP ComUser::GetFullName(BSTR* pstrVal) { return GetDisplayName(pstrVal); }
STDMETHODIMP ComUser::GetDisplayUserID(BSTR* pstrVal) { return FAILED(Clear(pstrVal)) ? E_POINTER : E_NOTIMPL; }
STDMETHODIMP ComUser::GetAvailability(QPPresenceState*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::GetAvailabilityText(BSTR* pstrtVal) { return FAILED(Clear(pstrtVal)) ? E_POINTER : E_NOTIMPL; }
STDMETHODIMP ComUser::GetProperties(LONG*) { return E_FAIL; }
STDMETHODIMP ComUser::GetProperty(LONG, BSTR*, BSTR*) { return E_FAIL; }
STDMETHODIMP ComUser::GetParentFolder(IQPFolder**) { return E_FAIL; }
STDMETHODIMP ComUser::ApproveContactAdd(LONG) { return E_FAIL; }

STDMETHODIMP ComUser::IsInContactList(LONG* pbIs)
{
    if (pbIs == nullptr) return E_POINTER;
    *pbIs = 0;
    return S_OK;
}

STDMETHODIMP ComUser::GetTitle(BSTR*) { return E_FAIL; }
STDMETHODIMP ComUser::GetDepartment(BSTR*) { return E_FAIL; }
STDMETHODIMP ComUser::GetEMailAddress(BSTR*) { return E_FAIL; }
STDMETHODIMP ComUser::GetSequence(LONG*) { return E_FAIL; }
STDMETHODIMP ComUser::SetSequence(LONG) { return E_FAIL; }
STDMETHODIMP ComUser::GetUserDN(BSTR* pstrVal) { return FAILED(Clear(pstrVal)) ? E_POINTER : E_NOTIMPL; }
STDMETHODIMP ComUser::GetIPAddress(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP ComUser::Logout()
{
    loggedOut_.store(true);
    EndSession();
    provider_->SetConnectionLost(false);
    return S_OK;
}

STDMETHODIMP ComUser::Subscribe() { return handle_ != nullptr ? S_OK : kNoSession; }

// The contact list, conferences, searches, settings, rights and passwords join with the engine's
// functions for them.
STDMETHODIMP ComUser::GetRootFolder(IQPFolder** ppFolder)
{
    if (ppFolder) *ppFolder = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::FindFolder(BSTR, IQPFolder** ppFolder)
{
    if (ppFolder) *ppFolder = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::FindContactByDisplayName(BSTR, IQPContact** ppContact)
{
    if (ppContact) *ppContact = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::FindContactByUserID(BSTR, IQPContact** ppContact)
{
    if (ppContact) *ppContact = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::SetAvailability(QPPresenceState, BSTR, BSTR) { return E_NOTIMPL; }
STDMETHODIMP ComUser::GetConferenceCount(LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::GetConference(LONG, IQPConference** ppConference)
{
    if (ppConference) *ppConference = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::CreateConference(IQPConference** ppConference)
{
    if (ppConference) *ppConference = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::CreateUserSearch(IQPUserSearch** ppSearch)
{
    if (ppSearch) *ppSearch = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP ComUser::GetProvider(IQPIMProvider** ppProvider)
{
    if (ppProvider == nullptr) return E_POINTER;
    *ppProvider = provider_.Get();
    (*ppProvider)->AddRef();
    return S_OK;
}

STDMETHODIMP ComUser::GetUserSettings(IQPUserSettings** ppSettings)
{
    if (ppSettings == nullptr) return E_POINTER;
    *ppSettings = nullptr;
    if (handle_ == nullptr) return E_ACCESSDENIED;
    if (settings_) {
        settings_.CopyTo(ppSettings);
        return S_OK;
    }
    return E_NOTIMPL;
}

STDMETHODIMP ComUser::GetServer(BSTR* pstrServer, LONG* plPort)
{
    if (pstrServer == nullptr || plPort == nullptr) return E_POINTER;
    *pstrServer = SysAllocString(server_.c_str());
    *plPort = port_;
    return *pstrServer ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ComUser::CanModifyContactList(LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::GetAutoUpdateSettings(BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::CreateArchiveSearch(IQPArchiveSearch** ppSearch)
{
    if (ppSearch) *ppSearch = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::CanSearchArchive(LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::GetContactListLimits(LONG*, LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::CanSearch(LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::GetContactFolderLimits(LONG*, LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::LookupUser(BSTR, IQPContact** ppContact)
{
    if (ppContact) *ppContact = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP ComUser::ValidatePassword(BSTR) { return E_NOTIMPL; }
STDMETHODIMP ComUser::CanModifyPassword(LONG*) { return E_NOTIMPL; }
STDMETHODIMP ComUser::ChangePassword(BSTR, BSTR) { return E_NOTIMPL; }

STDMETHODIMP ComUser::IsSecure(LONG* pbSecure)
{
    if (pbSecure == nullptr) return E_POINTER;
    *pbSecure = 0;
    uint32_t secure = 0;
    const HRESULT hr = Translated(QPIsUserSecure(handle_, &secure));
    if (SUCCEEDED(hr)) *pbSecure = static_cast<LONG>(secure);
    return hr;
}

STDMETHODIMP ComUser::GetArchiveServer(BSTR* pstrServer, LONG*)
{
    if (pstrServer) *pstrServer = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP ComUser::KeepAlive() { return Translated(QPPing(handle_)); }

STDMETHODIMP ComUser::GetServerKeepAlive(LONG* plMinutes)
{
    if (plMinutes == nullptr) return E_POINTER;
    uint32_t minutes = 0;
    const HRESULT hr = Translated(QPGetServerKeepAlive(handle_, &minutes));
    if (SUCCEEDED(hr)) *plMinutes = static_cast<LONG>(minutes);
    return hr;
}

}  // namespace qpcp
