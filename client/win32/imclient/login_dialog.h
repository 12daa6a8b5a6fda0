// CLoginDlg: one complete log-in for the main window. It starts from the provider's cached log-in,
// applies the log-in values of the command line once, shows the log-in dialog (316 of the language
// library) when it needs credentials, logs in on a worker thread while the modeless connecting dialog
// shows and the main thread pumps messages every 100 ms, and handles cancel, failure, an expired
// password and the update check after the log-in (a user who accepts an update or whose client is too
// old is logged out again; an update that went ahead ends the client). The main window disables itself
// meanwhile and makes a new object for every log-in.
//
// The password is held only in memory, for this object's life, and wiped when it goes; it is never
// logged or stored by the client (the provider alone keeps a saved password).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/connecting_dialog.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/login_record.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/dialog.h"

namespace qpcl {

class CLoginDlg : public qpcom::Dialog {
  public:
    CLoginDlg() = default;
    ~CLoginDlg() override;

    // Runs the log-in; the logged-in user with one reference for the caller, or null (cancelled in the
    // log-in dialog; WM_QUIT during the log-in; an update accepted or required after the log-in). `showConnecting` shows the connecting dialog also for a
    // log-in without the log-in dialog; `force` shows the log-in dialog even with a known password (not
    // when a user ID came on the command line).
    IQPUser* Run(HWND parent, bool showConnecting, bool force);

    // The record as it stands (for the tests and the main window).
    const CLoginRecord& Record() const { return record_; }
    // The connecting dialog's window while it shows, else null.
    HWND ConnectingWindow() const { return connecting_.IsWindow() ? connecting_.Handle() : nullptr; }

    // Applies the command line's log-in values (each used once: emptied there); true when one changed
    // the record (a password always counts).
    bool ApplyCommandLineOverrides();
    // Empties the record's user DN when its user ID is not the cached log-in's.
    void ClearStaleUserDN();

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_COMMAND_ID_HANDLER(IDC_LOGIN_ADVANCED, OnAdvanced)
        QP_COMMAND_ID_HANDLER(IDOK, OnOk)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    QP_ALT_MSG_MAP(1)  // the banner
        QP_MESSAGE_HANDLER(WM_PAINT, OnBannerPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnBannerErase)
    QP_END_MSG_MAP()

  private:
    struct Work;

    void LoadFromCachedLogin();
    bool ShowDialog(HWND parent, bool force);
    IQPUser* RunLoginThread(bool useDialog);
    void CheckPasswordExpired(IQPUser* user);
    void CloseConnecting() { connecting_.Destroy(); }
    void LayoutAdvanced(bool initial);

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnAdvanced(WORD, WORD, HWND, BOOL&);
    LRESULT OnOk(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    LRESULT OnBannerPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnBannerErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    CLoginRecord record_;
    std::wstring password_;
    bool advanced_ = false;
    bool ok_ = false;
    CConnectingDlg connecting_;
    CGdiHandle font_;
    qpcom::ContainedWindow banner_{this, 1};
    CGdiHandle bannerPicture_;  // bitmap 330, kept while the dialog shows
};

}  // namespace qpcl
