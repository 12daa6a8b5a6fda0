// The user object: one engine session with the messaging agent (or, marked archive, with the archive
// agent). It owns the engine user handle, is the context of the engine callback for its session, and
// holds a reference on its provider so that no event of the session reaches a provider that is gone.
#pragma once

#include <atomic>
#include <string>

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

class ComProvider;

class ComUser : public qpcom::ComObject<ComUser, IQPUser> {
  public:
    // `handle`: an engine handle the object takes over (an archive session), else none yet.
    ComUser(ComProvider* provider, bool archive, QPUserHandle handle = nullptr);
    ~ComUser() override;

    // Answered with the object itself, so that the provider knows its own user objects.
    static const IID kOwnIid;
    HRESULT QueryExtra(REFIID iid, void** out);

    // Makes the engine user (QPCreateUser); the engine result.
    QPResultCode CreateEngineUser();
    // Logs the engine user in; `dn` may be replaced by the one the agent returns. S_OK for a login
    // the agent accepted (also with a warning or an outdated client), else E_FAIL; the engine result
    // is translated.
    HRESULT LoginEngine(const std::wstring& userId, const std::wstring& password, std::wstring& dn,
                        const std::wstring& server, long port);
    QPUserHandle Handle() const { return handle_; }
    // Takes the handle away (the archive logout freed it).
    QPUserHandle TakeHandle() { return std::exchange(handle_, nullptr); }
    bool IsArchive() const { return archive_; }
    bool LoggedOut() const { return loggedOut_.load(); }
    ComProvider* Provider() const { return provider_.Get(); }
    // The connection-loss event: drops the cached settings object.
    void OnConnectionLost();

    // IQPContact
    STDMETHODIMP GetUserID(BSTR* pstrVal) override;
    STDMETHODIMP GetDisplayName(BSTR* pstrVal) override;
    STDMETHODIMP SetDisplayName(BSTR pstrVal) override;
    STDMETHODIMP GetFirstName(BSTR* pstrVal) override;
    STDMETHODIMP GetLastName(BSTR* pstrVal) override;
    STDMETHODIMP GetFullName(BSTR* pstrVal) override;
    STDMETHODIMP GetDisplayUserID(BSTR* pstrVal) override;
    STDMETHODIMP GetAvailability(QPPresenceState* pState) override;
    STDMETHODIMP GetAvailabilityText(BSTR* pstrtVal) override;
    STDMETHODIMP GetProperties(LONG* plCount) override;
    STDMETHODIMP GetProperty(LONG lIndex, BSTR* pstrName, BSTR* pstrValue) override;
    STDMETHODIMP GetParentFolder(IQPFolder** ppFolder) override;
    STDMETHODIMP ApproveContactAdd(LONG bAllow) override;
    STDMETHODIMP IsInContactList(LONG* pbIs) override;
    STDMETHODIMP GetTitle(BSTR* pstrVal) override;
    STDMETHODIMP GetDepartment(BSTR* pstrVal) override;
    STDMETHODIMP GetEMailAddress(BSTR* pstrVal) override;
    STDMETHODIMP GetSequence(LONG* plSequence) override;
    STDMETHODIMP SetSequence(LONG lSequence) override;
    STDMETHODIMP GetUserDN(BSTR* pstrVal) override;
    STDMETHODIMP GetIPAddress(BSTR* pstrAddress) override;

    // IQPUser
    STDMETHODIMP Logout() override;
    STDMETHODIMP Subscribe() override;
    STDMETHODIMP GetRootFolder(IQPFolder** ppFolder) override;
    STDMETHODIMP FindFolder(BSTR strName, IQPFolder** ppFolder) override;
    STDMETHODIMP FindContactByDisplayName(BSTR strDisplayName, IQPContact** ppContact) override;
    STDMETHODIMP FindContactByUserID(BSTR strUserID, IQPContact** ppContact) override;
    STDMETHODIMP SetAvailability(QPPresenceState state, BSTR strStatus, BSTR strAutoReply) override;
    STDMETHODIMP GetConferenceCount(LONG* plCount) override;
    STDMETHODIMP GetConference(LONG lIndex, IQPConference** ppConference) override;
    STDMETHODIMP CreateConference(IQPConference** ppConference) override;
    STDMETHODIMP CreateUserSearch(IQPUserSearch** ppSearch) override;
    STDMETHODIMP GetProvider(IQPIMProvider** ppProvider) override;
    STDMETHODIMP GetUserSettings(IQPUserSettings** ppSettings) override;
    STDMETHODIMP GetServer(BSTR* pstrServer, LONG* plPort) override;
    STDMETHODIMP CanModifyContactList(LONG* pbAllowed) override;
    STDMETHODIMP GetAutoUpdateSettings(BSTR* pstrClientVersion, BSTR* pstrClientDate, BSTR* pstrAvailVersion,
                                       BSTR* pstrAvailDate, BSTR* pstrDescription, LONG* plGraceLogins) override;
    STDMETHODIMP CreateArchiveSearch(IQPArchiveSearch** ppSearch) override;
    STDMETHODIMP CanSearchArchive(LONG* pbCanSearch) override;
    STDMETHODIMP GetContactListLimits(LONG* plTotal, LONG* plMax) override;
    STDMETHODIMP CanSearch(LONG* pbAllowed) override;
    STDMETHODIMP GetContactFolderLimits(LONG* plTotal, LONG* plMax) override;
    STDMETHODIMP LookupUser(BSTR strUserID, IQPContact** ppContact) override;
    STDMETHODIMP ValidatePassword(BSTR strPassword) override;
    STDMETHODIMP CanModifyPassword(LONG* pbCanModifyPassword) override;
    STDMETHODIMP ChangePassword(BSTR strOldPassword, BSTR strNewPassword) override;
    STDMETHODIMP IsSecure(LONG* pbSecure) override;
    STDMETHODIMP GetArchiveServer(BSTR* pstrServer, LONG* plPort) override;
    STDMETHODIMP KeepAlive() override;
    STDMETHODIMP GetServerKeepAlive(LONG* plMinutes) override;

  private:
    void EndSession();

    qpcom::ComPtr<ComProvider> provider_;  // first member: released after the session has ended
    QPUserHandle handle_ = nullptr;
    bool archive_;
    std::atomic<bool> loggedOut_{false};
    std::wstring server_;
    std::wstring userId_;
    long port_ = 0;
    qpcom::ComPtr<IQPUserSettings> settings_;
};

}  // namespace qpcp
