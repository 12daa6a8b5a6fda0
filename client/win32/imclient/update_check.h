// The client update check: after a log-in, a reconnect or on the user's request it fetches the server's
// client-version policy, tells the user with one of the update notices (dialogs 457-462), counts the
// grace log-ins left in HKCU "Software\Varden\Quillpost\Login" "UpdateSettings" (a key opened, never
// created), and starts the updater "qpau.exe" of the program folder when asked. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/dialog.h"

namespace qpcl {

// The server's policy as IQPUser::GetAutoUpdateSettings gives it: the oldest client still allowed, the
// newest available, a description and the number of grace log-ins.
struct UpdatePolicy {
    std::wstring requiredVersion, requiredDate, currentVersion, currentDate, description;
    long graceLogins = 0;
};

struct UpdateOutcome {
    bool available = false;   // the server names a newer client
    bool accepted = false;    // the user pressed OK in a notice
    bool mustLogOut = false;  // the client may not stay logged in (too old, or updating)
};

// One of the notices 457-462 (the template decides which), modal over its owner.
class CUpdateNoticeDlg : public qpcom::Dialog {
  public:
    // `loginsLeft` is shown by 459 and 460, `description` by 458, 460 and 462.
    CUpdateNoticeDlg(std::wstring description, long loginsLeft)
        : description_(std::move(description)), loginsLeft_(loginsLeft) {}

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_COMMAND_ID_HANDLER(IDOK, OnEnd)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnEnd)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEnd(WORD, WORD id, HWND, BOOL&);

    CGdiHandle dialogFont_;
    std::wstring description_;
    long loginsLeft_;
};

// The decision of the check for a fetched policy: shows the notice (or message 879 when the agent found
// this client too old at log-in, `tooOld`, and no newer client is named), keeps the grace counter, and
// gives the outcome. `manual` checks never lower the counter. Runs the notices modally over `owner`.
UpdateOutcome ApplyUpdatePolicy(UpdatePolicy policy, bool tooOld, bool manual, HWND owner);

// The whole check for the logged-in user. The three flags start false and end as ApplyUpdatePolicy gives
// them; nothing is shown when the policy cannot be fetched (unless the log-in found the client too old).
// `destroyFirst`, when not null, is destroyed before any notice shows. Without a logged-in user nothing
// happens.
void CheckForClientUpdate(bool manual, bool* updateAvailable, bool* updateAccepted, bool* mustLogOut, HWND owner,
                          HWND destroyFirst);

// Starts `program` with the command line "\"program\" -ipa server -ipp port" and waits for it without
// handling messages; true with its exit code in *exitCode once it ended, false when it cannot start.
bool StartUpdaterAndWait(const std::wstring& program, const wchar_t* server, long port, DWORD* exitCode);

// Starts the program folder's "qpau.exe" for the logged-in user's server and waits for it. True when the
// update went ahead (any exit code but 1); otherwise message 206 and false.
bool RunUpdater();

}  // namespace qpcl
