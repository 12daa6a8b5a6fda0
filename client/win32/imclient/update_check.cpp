// The update check's flow, its notices, the grace counter and the start of the updater.
#include "client/win32/imclient/update_check.h"

#include <cwchar>
#include <utility>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/update_rules.h"
#include "client/win32/imclient/window_helpers.h"
#include "platform/com/com_ptr.h"

namespace qpcl {
namespace {

constexpr wchar_t kLoginKey[] = L"Software\\Varden\\Quillpost\\Login";
constexpr wchar_t kGraceValue[] = L"UpdateSettings";

// The grace log-ins left: the number stored, -1 when the value is absent or empty. A text that is not a
// number reads as 0 (no grace log-in left).
long ReadGraceCounter(CRegistryKey& key)
{
    wchar_t text[256] = {};
    DWORD type = 0;
    DWORD size = sizeof text - sizeof(wchar_t);  // room for the terminator the stored text lacks
    // The size is in bytes, so fewer than two means that not even one character is stored.
    if (!key.QueryValue(kGraceValue, &type, text, &size) || size < sizeof(wchar_t)) return -1;
    // With the 510 bytes offered above, the index is at most 255, the last element of the buffer.
    text[size / sizeof(wchar_t)] = L'\0';
    return wcstol(text, nullptr, 10);
}

void WriteGraceCounter(CRegistryKey& key, long count)
{
    // The byte count leaves out the terminator: a count of 3 is passed as 2 bytes, and
    // ReadGraceCounter puts the terminator back when it reads.
    const std::wstring text = std::to_wstring(count);
    key.SetValue(kGraceValue, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

// Runs one notice to its end. OnEnd closes the dialog with the ID of the button pressed, which
// comes back here; a result other than IDOK counts as a refusal.
bool ShowNotice(UINT templateId, const std::wstring& description, long loginsLeft, HWND owner)
{
    CUpdateNoticeDlg notice(description, loginsLeft);
    return notice.DoModal(State().languageLibrary, templateId, owner) == IDOK;
}

// Puts a carriage return before each line feed, since a Windows edit control breaks lines at the
// pair. Expects bare line feeds: "a\nb" becomes "a\r\nb".
std::wstring ExpandLineBreaks(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

}  // namespace

LRESULT CUpdateNoticeDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    FormatWindowTitle(hwnd_);
    // The notice templates share this handler and differ in their controls, so a control that a
    // template lacks is passed over here and below.
    if (HWND text = Item(IDC_UPDATE_TEXT)) FormatWindowTitle(text);
    if (HWND hidden = Item(IDC_UPDATE_HIDDEN)) ShowWindow(hidden, SW_HIDE);
    if (HWND description = Item(IDC_UPDATE_DESCRIPTION)) SetWindowTextW(description, description_.c_str());
    if (HWND grace = Item(IDC_UPDATE_GRACE_TEXT)) {
        // The template's own text serves as the format, filled with the product name and then the
        // log-ins left. GetWindowTextW also writes a terminator, hence the extra character, which
        // the resize drops again.
        const int length = GetWindowTextLengthW(grace);
        std::wstring format(static_cast<size_t>(length) + 1, L'\0');
        GetWindowTextW(grace, format.data(), length + 1);
        format.resize(static_cast<size_t>(length));
        SetWindowTextW(grace, FormatText(format, 1024, GetProductName().c_str(), loginsLeft_).c_str());
    }
    CenterInWorkArea(hwnd_);
    return 1;
}

LRESULT CUpdateNoticeDlg::OnEnd(WORD, WORD id, HWND, BOOL&)
{
    EndDialog(id);
    return 0;
}

// Settles three questions in turn: whether the server names a newer client, whether this client is
// below the required one, and whether grace log-ins remain. The answers pick the notice, and the
// user's reply sets the rest of the outcome.
UpdateOutcome ApplyUpdatePolicy(UpdatePolicy policy, bool tooOld, bool manual, HWND owner)
{
    UpdateOutcome outcome;
    CRegistryKey counterKey(HKEY_CURRENT_USER, kLoginKey);
    const std::wstring description = ExpandLineBreaks(policy.description);
    // Without a newer client there is nothing to offer: no notice is shown and the grace counter
    // stays as it is. An empty policy also ends here.
    if (!IsServerClientNewer(policy.currentVersion.c_str(), policy.currentDate.c_str())) {
        if (tooOld) {
            outcome.mustLogOut = true;
            ShowMessageByIdEx(IDS_PROTOCOL_ERROR, MB_ICONEXCLAMATION);
        }
        return outcome;
    }
    outcome.available = true;
    const bool described = !description.empty();
    if (IsServerClientNewer(policy.requiredVersion.c_str(), policy.requiredDate.c_str())) {
        long left = ReadGraceCounter(counterKey);
        // -1 (no counter yet) passes this test and starts the count below; 0 means the grace
        // log-ins are used up. With an allowance of 3 and no counter, three refusals at log-in
        // show 3, 2 and 1 and store 2, 1 and 0; the fourth check then takes the else branch.
        if (policy.graceLogins != 0 && left != 0) {
            if (left < 0) {
                left = policy.graceLogins;
                // Stored before the modal notice, so the count has begun even if the client ends
                // while the notice is open.
                WriteGraceCounter(counterKey, left);
            } else if (left > policy.graceLogins) {
                // The server may have lowered its allowance since the counter was stored: 5 stored
                // against an allowance of 3 continues from 3.
                left = policy.graceLogins;
            }
            outcome.accepted = ShowNotice(described ? IDD_UPDATE_GRACE_DESCRIBED : IDD_UPDATE_GRACE, description, left,
                                          owner);
            // Accepting removes the counter, so a later required version starts again from the
            // full allowance. A refusal in a manual check stores the number just shown, without
            // using up a log-in.
            if (outcome.accepted)
                counterKey.DeleteValue(kGraceValue);
            else
                WriteGraceCounter(counterKey, manual ? left : left - 1);
        } else {
            // Set before the notice is shown, because refusing it does not let the user stay
            // logged in.
            outcome.mustLogOut = true;
            if (ShowNotice(described ? IDD_UPDATE_REQUIRED_DESCRIBED : IDD_UPDATE_REQUIRED, description, 0, owner)) {
                counterKey.DeleteValue(kGraceValue);
                outcome.accepted = true;
            }
        }
    } else {
        // An optional update: refusing it has no consequence and leaves the counter alone.
        outcome.accepted =
            ShowNotice(described ? IDD_UPDATE_AVAILABLE_DESCRIBED : IDD_UPDATE_AVAILABLE, description, 0, owner);
    }
    // An accepted update ends the session whichever notice offered it.
    if (outcome.accepted) outcome.mustLogOut = true;
    return outcome;
}

void CheckForClientUpdate(bool manual, bool* updateAvailable, bool* updateAccepted, bool* mustLogOut, HWND owner,
                          HWND destroyFirst)
{
    *updateAvailable = *updateAccepted = *mustLogOut = false;
    CClientSession& session = CClientSession::Global();
    IQPUser* user = session.GetUser();
    if (user == nullptr) return;
    const bool tooOld = session.GetLastError() == QPUnsupportedClientVersion;
    qpcom::Bstr required, requiredDate, current, currentDate, description;
    UpdatePolicy policy;
    if (FAILED(wrap::GetAutoUpdateSettings(user, required.Out(), requiredDate.Out(), current.Out(), currentDate.Out(),
                                           description.Out(), &policy.graceLogins))) {
        if (!tooOld) return;
        // The failed call may have filled in graceLogins, so the policy starts afresh. Its empty
        // texts name no newer client, which takes ApplyUpdatePolicy to the protocol error message
        // and a forced log-out.
        policy = UpdatePolicy{};
    } else {
        policy.requiredVersion = required.Text();
        policy.requiredDate = requiredDate.Text();
        policy.currentVersion = current.Text();
        policy.currentDate = currentDate.Text();
        policy.description = description.Text();
        // The server has already refused this client, so a grace log-in would be of no use; with
        // 0, a required update goes to the notice without grace.
        if (tooOld) policy.graceLogins = 0;
    }
    // The early returns above leave this window standing. The owner is still used afterwards, so
    // it must not be this window or one destroyed along with it.
    if (destroyFirst != nullptr) DestroyWindow(destroyFirst);
    const UpdateOutcome outcome = ApplyUpdatePolicy(std::move(policy), tooOld, manual, owner);
    *updateAvailable = outcome.available;
    *updateAccepted = outcome.accepted;
    *mustLogOut = outcome.mustLogOut;
}

bool StartUpdaterAndWait(const std::wstring& program, const wchar_t* server, long port, DWORD* exitCode)
{
    // The path is quoted so that a folder name with blanks cannot make another program the one started.
    std::wstring commandLine = L"\"" + program + L"\" -ipa " + (server ? server : L"") + L" -ipp " +
                               std::to_wstring(port);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. Naming
    // the program separately as well keeps Windows from searching for it.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    // The exit code is read while the process handle is still open; both handles are then closed
    // whether or not that worked.
    const bool read = GetExitCodeProcess(process.hProcess, &code) != FALSE;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // An exit code that cannot be read counts as a failure too, and *exitCode keeps its old value.
    if (!read) return false;
    *exitCode = code;
    return true;
}

bool RunUpdater()
{
    qpcom::Bstr server;
    long port = 0;
    DWORD exitCode = 1;
    IQPUser* user = CClientSession::Global().GetUser();
    // The steps stop at the first that fails, and each failure ends in the same message below, as
    // does an updater that returns 1.
    const bool ran = user != nullptr && SUCCEEDED(wrap::GetServer(user, server.Out(), &port)) &&
                     StartUpdaterAndWait(MakeModulePath(L"qpau.exe"), server.Text(), port, &exitCode);
    if (ran && exitCode != 1) return true;
    ShowMessageById(IDS_UPDATER_FAILED);
    return false;
}

}  // namespace qpcl
