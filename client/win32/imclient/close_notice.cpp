// The close notice and the stored choice behind it.
#include "client/win32/imclient/close_notice.h"

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {
namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kShowCloseMessage[] = L"ShowCloseMessage";

// A failed read, a stored "1", or a typed value without data shows the notice.
bool NoticeWanted(CRegistryKey& key)
{
    // Room for one digit and its terminator, 4 bytes, which is the size ShowCloseNoticeIfWanted
    // writes.
    wchar_t data[2] = {};
    DWORD type = 0;
    DWORD size = sizeof data;
    if (!key.QueryValue(kShowCloseMessage, &type, data, &size)) return true;
    // With no data the type decides: an empty REG_SZ (type 1) shows the notice, an empty REG_NONE
    // (type 0) does not.
    if (size == 0) return type != 0;
    return data[0] == L'1';
}

}  // namespace

LRESULT CCloseNoticeDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    showAgain_ = true;
    FormatWindowTitle(hwnd_);
    FormatWindowTitle(Item(IDC_CLOSE_NOTICE_TEXT));
    CheckDlgButton(hwnd_, IDC_CLOSE_NOTICE_DONT_SHOW, BST_UNCHECKED);
    return 1;
}

LRESULT CCloseNoticeDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    // The box is read now because ShowAgain() is asked after DoModal has returned, when the
    // control no longer exists.
    if (IsDlgButtonChecked(hwnd_, IDC_CLOSE_NOTICE_DONT_SHOW) == BST_CHECKED) showAgain_ = false;
    EndDialog(IDOK);
    return 0;
}

// Leaves showAgain_ true even if the box is ticked, so the caller stores "1" and the notice comes
// again.
LRESULT CCloseNoticeDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

void ShowCloseNoticeIfWanted(HWND mainWindow)
{
    ShowWindow(mainWindow, SW_HIDE);
    CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
    if (key.Handle() != nullptr && NoticeWanted(key)) {
        CCloseNoticeDlg notice;
        notice.DoModal(State().languageLibrary, IDD_CLOSE_NOTICE, mainWindow);
        const wchar_t* choice = notice.ShowAgain() ? L"1" : L"0";
        // REG_SZ data counts its terminator: two characters, 4 bytes.
        key.SetValue(kShowCloseMessage, REG_SZ, choice, 2 * sizeof(wchar_t));
    }
    SetFocus(GetDesktopWindow());
}

}  // namespace qpcl
