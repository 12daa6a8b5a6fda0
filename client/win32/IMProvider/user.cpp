/*
 * Puts a COM object in front of one engine user session. CreateEngineUser makes the handle,
 * LoginEngine opens the session on it, and the interface methods then pass that handle to the
 * engine and turn its result codes into HRESULTs. Folders, contacts, conferences and searches come
 * back from the engine as handles, which are wrapped in COM objects of their own before the caller
 * gets them. Logout or the destructor ends the session, and a call that needs one must come
 * between login and that point. The settings object is made on first request and shared by later
 * requests until the connection is lost.
 */
#include "client/win32/IMProvider/user.h"

#include "client/win32/IMProvider/archive_objects.h"
#include "client/win32/IMProvider/conference.h"
#include "client/win32/IMProvider/contact_link.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/events.h"
#include "client/win32/IMProvider/folder.h"
#include "client/win32/IMProvider/handle_object.h"
#include "client/win32/IMProvider/provider.h"
#include "client/win32/IMProvider/user_search.h"
#include "client/win32/IMProvider/user_settings.h"

namespace qpcp {

namespace {

using qpcom::ComPtr;

// The plain number Subscribe returns for an object without an engine session.
constexpr HRESULT kNoSession = 1244;
// The buffer of the DN read after a login.
constexpr uint32_t kTextUnits = 256;

}  // namespace

// {F5A6B381-26FD-4E03-A5DB-3DF1ACF0B919}
const IID ComUser::kOwnIid = {0xf5a6b381, 0x26fd, 0x4e03, {0xa5, 0xdb, 0x3d, 0xf1, 0xac, 0xf0, 0xb9, 0x19}};

HRESULT ComUser::QueryExtra(REFIID iid, void** out)
{
    return AnswerOwnIid(this, iid, out);
}

// The object takes over the handle, which may be null, and ends its session at the latest in the
// destructor. The archive flag selects the logout function there.
ComUser::ComUser(ComProvider* provider, bool archive, QPUserHandle handle)
    : provider_(provider), handle_(handle), archive_(archive)
{
}

ComUser::~ComUser()
{
    // As Logout: the agent closes the connection after "logout", and the session's listener thread would
    // report that as a lost connection to this object while it is being destroyed.
    loggedOut_.store(true);
    // The cached settings object was created with this user handle, so its reference is dropped
    // while the session still exists.
    settings_.Reset();
    EndSession();
    provider_->ForgetUser(this);
}

// Shared by Logout and the destructor, so it may run twice on one object; the second run finds a
// null handle and does nothing.
void ComUser::EndSession()
{
    if (handle_ == nullptr) return;
    if (archive_)
        QPArcLogout(&handle_);
    else
        QPLogout(&handle_);
    handle_ = nullptr;
}

// Keeps an existing handle and reports success (0), so calling it again does not leak the first
// engine user.
QPResultCode ComUser::CreateEngineUser()
{
    if (handle_ != nullptr) return 0;
    return QPCreateUser(&handle_);
}

// Needs a handle from the constructor or CreateEngineUser, otherwise it fails before reaching the
// engine. The dn parameter works both ways: empty on entry means none is given, and after a
// successful login it holds the DN the engine reports. Server, user ID and port are stored before
// the attempt, so GetServer returns them even if the login fails.
HRESULT ComUser::LoginEngine(const std::wstring& userId, const std::wstring& password, std::wstring& dn,
                             const std::wstring& server, long port)
{
    server_ = server;
    userId_ = userId;
    port_ = port;
    if (handle_ == nullptr) return E_FAIL;
    // An earlier Logout on this object leaves the flag set. It is cleared before QPLogin, because
    // that call hands the engine the callback.
    loggedOut_.store(false);
    // The engine gets this object's address as callback context, so the object must outlive the
    // session; the destructor guarantees that by ending it. The port is cut to 16 bits: 70758
    // would become 5222.
    const QPResultCode rc = QPLogin(userId.c_str(), password.c_str(), dn.empty() ? nullptr : dn.c_str(), server.c_str(),
                                    static_cast<uint16_t>(port), &ProviderEngineCallback,
                                    reinterpret_cast<uintptr_t>(this), &handle_);
    TranslateEngineError(rc);
    // Two nonzero codes also count as logged in. The handle is checked again because QPLogin
    // receives its address and can change it.
    if ((rc == 0 || rc == QP_W_LOGIN_WARNING || rc == QP_E_LOGIN_REFUSED_KEPT) && handle_ != nullptr) {
        // The agent names the DN it found: the cached login keeps that one, not the (maybe empty) given one.
        wchar_t found[kTextUnits + 1] = {};
        // If the DN cannot be read, dn stays as the caller gave it. The buffer has one unit more
        // than the size passed, and starts zeroed, so the text is terminated.
        if (QPGetUserDN(handle_, found, kTextUnits) == 0) dn = found;
        provider_->SetConnectionLost(false);
        return S_OK;
    }
    return E_FAIL;
}

// Drops only this object's reference: a caller still holding the old settings object keeps it
// alive, while the next GetUserSettings creates a new one.
void ComUser::OnConnectionLost() { settings_.Reset(); }

// These inherited contact slots fail without touching their outputs, so a caller must not read
// them afterwards.
STDMETHODIMP ComUser::SetDisplayName(BSTR) { return E_FAIL; }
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
STDMETHODIMP ComUser::GetIPAddress(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP ComUser::Logout()
{
    // Set before the session ends, for the reason given in the destructor.
    loggedOut_.store(true);
    EndSession();
    provider_->SetConnectionLost(false);
    return S_OK;
}

// 1244 is a positive HRESULT, so SUCCEEDED accepts it; a caller has to compare with S_OK to notice
// the missing session.
STDMETHODIMP ComUser::Subscribe() { return handle_ != nullptr ? S_OK : kNoSession; }

STDMETHODIMP ComUser::GetRootFolder(IQPFolder** ppFolder)
{
    if (ppFolder == nullptr) return E_POINTER;
    *ppFolder = nullptr;
    QPFolderHandle root = nullptr;
    if (FAILED(TranslatedResult(QPGetRootFolder(handle_, &root)))) return E_FAIL;
    return ComFolder::Make(root, ppFolder);
}

STDMETHODIMP ComUser::FindFolder(BSTR strName, IQPFolder** ppFolder)
{
    if (ppFolder == nullptr) return E_POINTER;
    *ppFolder = nullptr;
    QPFolderHandle folder = nullptr;
    if (FAILED(TranslatedResult(QPFindFolder(handle_, strName, &folder)))) return E_FAIL;
    return ComFolder::Make(folder, ppFolder);
}

STDMETHODIMP ComUser::FindContactByDisplayName(BSTR strDisplayName, IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle contact = nullptr;
    // No match is answered with S_OK and a null contact, unlike FindContactByUserID, which returns
    // E_FAIL. Callers must test the pointer, not the result.
    if (FAILED(TranslatedResult(QPFindContactByName(handle_, strDisplayName, &contact)))) return S_OK;
    return NewContactObject(contact, ppContact);
}

STDMETHODIMP ComUser::FindContactByUserID(BSTR strUserID, IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle contact = nullptr;
    if (FAILED(TranslatedResult(QPFindContactByID(handle_, strUserID, &contact)))) return E_FAIL;
    return NewContactObject(contact, ppContact);
}
// An empty text goes to the engine as none.
STDMETHODIMP ComUser::SetAvailability(QPPresenceState state, BSTR strStatus, BSTR strAutoReply)
{
    // The presence decides both the engine status and which of the two texts may go with it.
    const AvailabilityRequest request = AvailabilityForPresence(state);
    // SysStringLen is 0 for a null BSTR as well as for an empty one, so both reach the engine as
    // nullptr.
    const auto given = [](bool with, BSTR text) { return with && SysStringLen(text) != 0 ? text : nullptr; };
    return TranslatedResult(QPSetUserStatus(handle_, static_cast<uint16_t>(request.status),
                                            given(request.withStatusText, strStatus),
                                            given(request.withAutoReply, strAutoReply)));
}

STDMETHODIMP ComUser::GetConferenceCount(LONG* plCount)
{
    return TranslatedNumber(plCount, 0, [&](uint32_t* count) { return QPGetConferenceCount(handle_, count); });
}

STDMETHODIMP ComUser::GetConference(LONG lIndex, IQPConference** ppConference)
{
    if (ppConference == nullptr) return E_POINTER;
    *ppConference = nullptr;
    QPConferenceHandle conference = nullptr;
    // A negative index wraps: -1 becomes 4294967295, which the engine refuses like any index past
    // the end.
    if (FAILED(TranslatedResult(QPGetConference(handle_, static_cast<uint32_t>(lIndex), &conference)))) return E_FAIL;
    return ComConference::Make(conference, handle_, ppConference);
}

STDMETHODIMP ComUser::CreateConference(IQPConference** ppConference)
{
    if (ppConference == nullptr) return E_POINTER;
    *ppConference = nullptr;
    QPConferenceHandle conference = nullptr;
    if (QPCreateConference(handle_, &conference) != 0 || conference == nullptr) return E_FAIL;
    return ComConference::Make(conference, handle_, ppConference);
}
STDMETHODIMP ComUser::CreateUserSearch(IQPUserSearch** ppSearch)
{
    if (ppSearch == nullptr) return E_POINTER;
    *ppSearch = nullptr;
    QPSearchHandle search = nullptr;
    if (FAILED(TranslatedResult(QPCreateSearch(handle_, &search)))) return E_FAIL;
    // The search handle is passed on together with the engine function that releases it.
    return AdoptHandle<ComUserSearch>(&QPReleaseSearch, E_FAIL, ppSearch, search);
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
    // Checked before the cache, so a settings object still kept after Logout is not handed out.
    if (handle_ == nullptr) return E_ACCESSDENIED;
    if (!settings_) {
        QPUserHandle settings = nullptr;
        if (FAILED(TranslatedResult(QPGetUserSettings(handle_, &settings))) || settings == nullptr) return E_FAIL;
        settings_ = qpcom::ComPtr<IQPUserSettings>::Adopt(ComUserSettings::Create(settings, handle_));
        if (!settings_) return E_FAIL;
    }
    // The caller gets a reference of its own, and the cached one stays here.
    settings_.CopyTo(ppSettings);
    return S_OK;
}

// Returns what the last LoginEngine was given, also after a logout; before any login there is no
// such value.
STDMETHODIMP ComUser::GetServer(BSTR* pstrServer, LONG* plPort)
{
    if (pstrServer == nullptr || plPort == nullptr) return E_POINTER;
    *pstrServer = SysAllocString(server_.c_str());
    *plPort = port_;
    return *pstrServer ? S_OK : E_OUTOFMEMORY;
}

// An engine failure still gives S_OK, so the caller cannot tell it from a list that is locked.
STDMETHODIMP ComUser::CanModifyContactList(LONG* pbAllowed)
{
    if (pbAllowed == nullptr) return E_POINTER;
    // A failed call writes no answer: the list is then taken as not modifiable.
    uint32_t allowed = 0;
    if (FAILED(TranslatedResult(QPCanModifyContactList(handle_, &allowed)))) allowed = 0;
    *pbAllowed = static_cast<LONG>(allowed);
    return S_OK;
}
STDMETHODIMP ComUser::CreateArchiveSearch(IQPArchiveSearch** ppSearch)
{
    if (ppSearch == nullptr) return E_POINTER;
    *ppSearch = nullptr;
    QPArcSearchHandle search = nullptr;
    if (FAILED(TranslatedResult(QPArcCreateSearch(handle_, &search)))) return E_FAIL;
    return AdoptHandle<ComArchiveSearch>(&QPArcReleaseSearch, E_FAIL, ppSearch, search);
}
STDMETHODIMP ComUser::LookupUser(BSTR strUserID, IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle contact = nullptr;
    if (FAILED(TranslatedResult(QPGetContact(handle_, strUserID, &contact)))) return E_FAIL;
    return NewContactObject(contact, ppContact);
}

STDMETHODIMP ComUser::IsSecure(LONG* pbSecure)
{
    // The helper does the null check and the error translation; 0 is the value passed for a failed
    // call.
    return TranslatedNumber(pbSecure, 0, [&](uint32_t* secure) { return QPIsUserSecure(handle_, secure); });
}

STDMETHODIMP ComUser::KeepAlive() { return TranslatedResult(QPPing(handle_)); }

STDMETHODIMP ComUser::GetServerKeepAlive(LONG* plMinutes)
{
    return TranslatedNumber(plMinutes, 0,
                            [&](uint32_t* minutes) { return QPGetServerKeepAlive(handle_, minutes); });
}

}  // namespace qpcp
