// CClientSession: the client's one handle on the server. It holds the session library's session object,
// the provider it found, the connection of the client's event sink to the provider's events, the
// logged-in user and the provider's cached log-in. Every window that needs the logged-in user asks
// GetUser; the log-in dialog, the main window's log-in and reconnect and the archive log-in log in
// through it.
//
// The session lives on the main thread. Login, AutoLogin, Reconnect and ArchiveLogin also run on the
// short log-in, reconnect and archive workers while the main thread pumps messages and leaves the session
// alone; provider events reach the main window only through the sink's posted messages. Nothing is
// locked.
#pragma once

#include <memory>
#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/login_record.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

class CProviderEventSink;

class CClientSession {
  public:
    CClientSession();
    ~CClientSession();
    CClientSession(const CClientSession&) = delete;
    CClientSession& operator=(const CClientSession&) = delete;

    // The one session of the process.
    static CClientSession& Global();

    // Keeps `session` and asks it for its provider; false, after message 10, when it has none.
    bool Connect(IQPSession* session);
    // Disconnects the events and releases the cached log-in, the sink, the user, the provider and its name
    // (the session object is kept).
    void Disconnect();
    // A new event sink bound to `window` (the old one unadvised and deleted), advised on the provider's
    // _IQPIMProviderEvents; false (no connection, no cookie) when that fails.
    bool Advise(HWND window);
    bool AdviseWindow(HWND window) { return Advise(window); }
    bool IsAdvised() const { return cookie_ != 0; }

    // The provider's cached log-in, read from it the first time and whenever `refresh` is set.
    const CLoginRecord& GetCachedLogin(bool refresh);
    long GetSavePassword();
    // Stores the cached log-in without password and with the save-password flag clear.
    void ForgetPassword();
    // True when the provider stored the record and password.
    bool UpdateCachedLogin(const CLoginRecord& record, const wchar_t* password);

    // "VHBMW/1.0.5 ", given to the provider before every log-in.
    static const wchar_t* GetClientIdentity();

    // Log-ins: the provider's result. On success the session holds the user (a reference of its own) and
    // *user carries the provider's reference for the caller; on failure *user is null and the reason is
    // GetLastError. Login and ArchiveLogin show the wait cursor meanwhile.
    HRESULT Login(const CLoginRecord& record, const wchar_t* password, IQPUser** user);
    HRESULT AutoLogin(IQPUser** user);
    HRESULT Reconnect(IQPUser** user);
    HRESULT ArchiveLogin(IQPUser* user, const wchar_t* server, long port, IQPUser** archiveUser);

    // The logged-in user (no reference added) or null: the client's test for being logged in.
    IQPUser* GetUser() const { return user_.Get(); }
    void ReleaseUser() { user_.Reset(); }
    // The directory's user of that ID through the logged-in user; null when nobody is logged in or the
    // directory has none. The caller owns the reference.
    IQPContact* LookupUser(const wchar_t* userId);

    // The provider's last error code and its raw engine value; both raise E_POINTER (ComError) when no
    // provider is held. A failed provider call gives 0.
    QPErrorCode GetLastError() const;
    long GetLastErrorValue() const;

    // The session library's object and the provider (either may be null); for the start-up and for tests
    // that set up a session of their own.
    void SetSession(IQPSession* session) { session_ = session; }
    IQPSession* Session() const { return session_.Get(); }
    void SetProvider(IQPIMProvider* provider) { provider_ = provider; }
    IQPIMProvider* Provider() const { return provider_.Get(); }
    const std::wstring& ProviderName() const { return providerName_; }
    // Holds `user` (a reference of the session's own) unless it is the one held.
    void HoldUser(IQPUser* user);

  private:
    void Unadvise();
    void DropSink();

    qpcom::ComPtr<IQPSession> session_;
    std::unique_ptr<CLoginRecord> cachedLogin_;
    qpcom::ComPtr<IQPIMProvider> provider_;
    DWORD cookie_ = 0;
    std::unique_ptr<CProviderEventSink> sink_;
    qpcom::ComPtr<IQPUser> user_;
    std::wstring providerName_;
};

}  // namespace qpcl
