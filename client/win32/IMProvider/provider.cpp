/*
 * Logs users in through the engine and keeps the login record that later logins reuse. Login,
 * AutoLogin and Reconnect start the engine if needed, obtain a user object, run LoginEngine on it
 * and hand their reference to the caller. Login fills cached_ after a success and AutoLogin
 * reloads it from storage; Reconnect and ArchiveLogin use it as it stands, so one of the first two
 * has to come before them. lastUser_ is a pointer without a reference, guarded by userLock_, which
 * lets Reconnect find the user object again.
 */
#include "client/win32/IMProvider/provider.h"

#include <lmcons.h>
#include <olectl.h>

#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/events.h"
#include "client/win32/IMProvider/handle_object.h"
#include "client/win32/IMProvider/saved_password.h"
#include "client/win32/IMProvider/user.h"

namespace qpcp {

namespace {

using qpcom::Bstr;
using qpcom::ComPtr;
using qpcom::Guarded;

// The plain number (not an HRESULT) the cached-login methods return for a missing record.
constexpr HRESULT kInvalidParameter = 87;

std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

std::wstring WindowsLogonName()
{
    // The size includes the terminator, so up to 200 characters fit; if the call fails, the name
    // is empty. The same name goes to both SavedPasswordEncrypt and SavedPasswordDecrypt, so it
    // must not change between them.
    wchar_t name[201] = {};
    DWORD size = 201;
    if (!GetUserNameW(name, &size)) return {};
    return name;
}

}  // namespace

ComProvider::ComProvider() : logonName_(WindowsLogonName()), events_(this, DIID__IQPIMProviderEvents) {}

ComProvider::~ComProvider()
{
    // The sinks are dropped before the engine is shut down, since engine threads read them. The
    // shutdown is skipped when no login ever started the engine.
    events_.Clear();
    if (engineStarted_) QPDeInitialize();
}

void ComProvider::StartEngine()
{
    // The engine starts with the first login call and only once per provider, so methods such as
    // GetName and UpdateCachedLogin work without it.
    if (engineStarted_) return;
    QPInitialize();
    engineStarted_ = true;
    QPSetTextEncoding(1);
}

HRESULT ComProvider::NewUser(ComPtr<ComUser>* out)
{
    auto user = ComPtr<ComUser>::Adopt(ComUser::Create(this, false));
    if (!user) return E_FAIL;
    // Recorded before the engine user exists. If a later step fails, the ComPtr lets the object
    // go, and the record is cleared by the ForgetUser call that goes with it.
    RememberUser(user.Get());
    if (user->CreateEngineUser() != 0) return E_FAIL;
    QPSetUserAgent(user->Handle(), clientName_.c_str());
    *out = std::move(user);
    return S_OK;
}

void ComProvider::RememberUser(ComUser* user)
{
    std::lock_guard guard(userLock_);
    lastUser_ = user;
}

void ComProvider::ForgetUser(ComUser* user)
{
    std::lock_guard guard(userLock_);
    // The comparison protects a newer login: if user A logs in, then B, the later end of A leaves
    // lastUser_ at B.
    if (lastUser_ == user) lastUser_ = nullptr;
}

std::wstring ComProvider::DecipheredPassword() const
{
    // Having no saved text and failing to decrypt it both end as an empty password, with which the
    // login is still attempted.
    return SavedPasswordDecrypt(logonName_, cached_.passwordText.empty() ? nullptr : cached_.passwordText.c_str())
        .value_or(std::wstring());
}

STDMETHODIMP ComProvider::GetName(BSTR* pstrName)
{
    if (pstrName == nullptr) return E_POINTER;
    *pstrName = SysAllocString(L"Varden Quillpost");
    return *pstrName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ComProvider::GetCachedLogin(QPLoginStruct* pLogin)
{
    if (pLogin == nullptr) return kInvalidParameter;
    return Guarded([&] {
        // Read into a local record, so that looking at the stored login leaves cached_, and with
        // it Reconnect, unchanged. The strings are new BSTRs for the caller to free, and the
        // password is not among the fields filled.
        CachedLogin login;
        ReadCachedLogin(login);
        pLogin->strServerAddress = SysAllocString(login.address.c_str());
        pLogin->lServerPort = login.port;
        pLogin->strUserID = SysAllocString(login.userId.c_str());
        pLogin->strUserDN = SysAllocString(login.userDn.c_str());
        pLogin->bSavePassword = login.savePassword;
        return S_OK;
    });
}

STDMETHODIMP ComProvider::Login(QPLoginStruct* pLogin, BSTR strPassword, IQPUser** ppIUser)
{
    if (ppIUser == nullptr || pLogin == nullptr) return E_POINTER;
    *ppIUser = nullptr;
    return Guarded([&] {
        StartEngine();
        ComPtr<ComUser> user;
        if (FAILED(NewUser(&user))) return E_FAIL;
        // Two copies are kept: dn goes through LoginEngine and is what gets cached afterwards,
        // while givenDn remembers whether the caller supplied one.
        const std::wstring givenDn = Text(pLogin->strUserDN);
        std::wstring dn = givenDn;
        const HRESULT hr = user->LoginEngine(Text(pLogin->strUserID), Text(strPassword), dn,
                                             Text(pLogin->strServerAddress), pLogin->lServerPort);
        if (FAILED(hr)) {
            // Only a failed login that used a caller's DN clears the cached one. The user is then
            // forgotten so that Reconnect does not pick it up.
            if (!givenDn.empty()) ClearCachedUserDn();
            ForgetUser(user.Get());
            return hr;
        }
        // cached_ changes only after success, so a failed attempt leaves the previous login
        // available to Reconnect. The password text is set whatever bSavePassword says, because
        // Reconnect and ArchiveLogin decipher it from here; if encryption fails it is empty and
        // the login still succeeds.
        cached_.savePassword = pLogin->bSavePassword;
        cached_.port = pLogin->lServerPort;
        cached_.address = Text(pLogin->strServerAddress);
        cached_.userId = Text(pLogin->strUserID);
        cached_.userDn = dn;
        cached_.passwordText = SavedPasswordEncrypt(logonName_, strPassword).value_or(L"");
        WriteCachedLogin(cached_);
        *ppIUser = user.Detach();
        return S_OK;
    });
}

STDMETHODIMP ComProvider::AutoLogin(IQPUser** ppIUser)
{
    if (ppIUser == nullptr) return E_POINTER;
    *ppIUser = nullptr;
    return Guarded([&] {
        StartEngine();
        // Cleared first so that a password from an earlier login cannot linger if the stored
        // record has none.
        cached_.passwordText.clear();
        ReadCachedLogin(cached_);
        ComPtr<ComUser> user;
        if (FAILED(NewUser(&user))) return E_FAIL;
        std::wstring dn = cached_.userDn;
        const HRESULT hr = user->LoginEngine(cached_.userId, DecipheredPassword(), dn, cached_.address, cached_.port);
        if (FAILED(hr)) {
            ForgetUser(user.Get());
            return hr;
        }
        *ppIUser = user.Detach();
        return S_OK;
    });
}

STDMETHODIMP ComProvider::Reconnect(IQPUser** ppIUser)
{
    if (ppIUser == nullptr) return E_POINTER;
    *ppIUser = nullptr;
    return Guarded([&] {
        StartEngine();
        ComPtr<ComUser> user;
        {
            // lastUser_ may be on its way out, so a reference is only tried for, under the lock
            // ForgetUser also takes. Adopt then takes over that reference without adding another.
            // The block must end before NewUser, because RememberUser locks the same non-recursive
            // mutex.
            std::lock_guard guard(userLock_);
            if (lastUser_ != nullptr && lastUser_->TryAddRef()) user = ComPtr<ComUser>::Adopt(lastUser_);
        }
        if (!user && FAILED(NewUser(&user))) return E_FAIL;
        // The record in memory is used, not the stored one, so a change made through
        // UpdateCachedLogin does not affect a reconnect.
        std::wstring dn = cached_.userDn;
        const HRESULT hr = user->LoginEngine(cached_.userId, DecipheredPassword(), dn, cached_.address, cached_.port);
        if (FAILED(hr)) return hr;
        *ppIUser = user.Detach();
        return S_OK;
    });
}

STDMETHODIMP ComProvider::UpdateCachedLogin(QPLoginStruct* pLogin, BSTR strPassword)
{
    if (pLogin == nullptr) return kInvalidParameter;
    return Guarded([&] {
        // Only the stored login is written; cached_ keeps the running session's values. AutoLogin
        // picks the new ones up when it next reads the record.
        CachedLogin login;
        login.address = Text(pLogin->strServerAddress);
        login.port = pLogin->lServerPort;
        login.userId = Text(pLogin->strUserID);
        login.userDn = Text(pLogin->strUserDN);
        login.savePassword = pLogin->bSavePassword;
        login.passwordText = SavedPasswordEncrypt(logonName_, strPassword).value_or(L"");
        WriteCachedLogin(login);
        return S_OK;
    });
}

STDMETHODIMP ComProvider::GetLastError(QPErrorCode* pdwError)
{
    if (pdwError == nullptr) return E_POINTER;
    *pdwError = static_cast<QPErrorCode>(LastErrorCode());
    return S_OK;
}

STDMETHODIMP ComProvider::GetLastErrorValue(LONG* plError)
{
    if (plError == nullptr) return E_POINTER;
    *plError = LastErrorValue();
    return S_OK;
}

// The archive agent's session, logged in with the cached login of the main session.
STDMETHODIMP ComProvider::ArchiveLogin(IQPUser* pUser, BSTR strServer, LONG lPort, IQPUser** ppArchiveUser)
{
    if (ppArchiveUser == nullptr) return E_POINTER;
    *ppArchiveUser = nullptr;
    return Guarded([&] {
        StartEngine();
        // The callback's context is the main user object, when it is one of this provider's; it is used
        // only while the login waits for the connection, during this call.
        const ComPtr<ComUser> context = OwnObject<ComUser>(pUser);
        // The archive server gets the main session's user ID, password and DN from cached_; only
        // the server and port come from the caller.
        const std::wstring password = DecipheredPassword();
        const std::wstring server = Text(strServer);
        QPArcUserHandle handle = nullptr;
        const QPResultCode rc = QPArcLogin(cached_.userId.c_str(), password.c_str(),
                                           cached_.userDn.empty() ? nullptr : cached_.userDn.c_str(), server.c_str(),
                                           static_cast<uint16_t>(lPort), &ProviderEngineCallback,
                                           reinterpret_cast<uintptr_t>(context.Get()), &handle);
        // An expired password still logs in (the engine hands out the user): the warning is recorded.
        TranslateEngineError(rc);
        // The handle, not the result code, decides success. The new user object is not recorded in
        // lastUser_, so Reconnect does not return an archive user.
        if (handle == nullptr) return E_FAIL;
        ComUser* user = ComUser::Create(this, true, handle);
        if (user == nullptr) {
            // No object exists to own the session, so it has to be logged out here.
            QPArcLogout(&handle);
            return E_FAIL;
        }
        *ppArchiveUser = user;
        return S_OK;
    });
}

STDMETHODIMP ComProvider::ArchiveLogout(IQPUser* pArchiveUser)
{
    if (pArchiveUser == nullptr) return E_POINTER;
    // Only this library's archive users: their handle is taken, so that their release logs out no more.
    const ComPtr<ComUser> user = OwnObject<ComUser>(pArchiveUser);
    if (!user || !user->IsArchive()) return E_INVALIDARG;
    QPArcUserHandle handle = user->TakeHandle();
    // Null means no session is left to log out, as on a second call for the same user.
    if (handle == nullptr) return E_FAIL;
    return TranslatedResult(QPArcLogout(&handle));
}

STDMETHODIMP ComProvider::GetVersion(LONG* plMajor, LONG* plMinor, LONG* plSub)
{
    // All three are checked before any is written, so a failing call changes nothing.
    if (plMajor == nullptr || plMinor == nullptr || plSub == nullptr) return E_POINTER;
    *plMajor = 1;
    *plMinor = 0;
    *plSub = 5;
    return S_OK;
}

STDMETHODIMP ComProvider::SetClientName(BSTR strName)
{
    return Guarded([&] {
        // NewUser reads this name, so it applies to users created afterwards; one that Reconnect
        // reuses keeps the agent it was given.
        clientName_ = Text(strName);
        return S_OK;
    });
}

// The version is accepted and ignored.
STDMETHODIMP ComProvider::SetClientVersion(LONG, LONG, LONG) { return S_OK; }

STDMETHODIMP ComProvider::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    return qpcom::EnumPoints({&events_}, out);
}

STDMETHODIMP ComProvider::InterfaceSupportsErrorInfo(REFIID iid)
{
    return iid == IID_IQPIMProvider ? S_OK : S_FALSE;
}

STDMETHODIMP ComProvider::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != events_.Iid()) return CONNECT_E_NOCONNECTION;
    *out = &events_;
    // The pointer leads to a member of the provider, so the caller's reference has to be added by
    // hand.
    events_.AddRef();
    return S_OK;
}

}  // namespace qpcp
