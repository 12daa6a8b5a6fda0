// The log-in progress dialog.
#include "client/win32/imclient/connecting_dialog.h"

#include <commctrl.h>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

void OpenConnectingAnimation(HWND dialog)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&controls);
    // The choice depends on which library is loaded, not on which one holds the animation.
    HMODULE module = State().brandingLibrary != nullptr ? State().brandingLibrary : State().languageLibrary;
    HWND animation = GetDlgItem(dialog, IDC_CONNECTING_ANIMATION);
    if (animation == nullptr || module == nullptr) return;
    SendMessageW(animation, ACM_OPENW, reinterpret_cast<WPARAM>(module),
                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_CONNECTING_ANIMATION)));
    // A repeat count of -1 loops until stopped; the range runs from frame 0 to -1, meaning the
    // last frame.
    SendMessageW(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, -1));
}

void CConnectingDlg::SetPort(long port)
{
    // The longest 32-bit value, "-2147483648", takes 11 characters and a terminator.
    wchar_t text[16] = {};
    wsprintfW(text, L"%ld", port);
    port_ = text;
}

// Server and port must be set before this call, since OnInitDialog builds the status line while
// the window is being created.
HWND CConnectingDlg::Open(HWND owner)
{
    return Create(State().languageLibrary, IDD_CONNECTING, owner);
}

void CConnectingDlg::Destroy()
{
    if (IsWindow()) DestroyWindow(hwnd_);
}

LRESULT CConnectingDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    FormatWindowTitle(hwnd_);
    // The template's text serves as prefix: server "alpha" with port 1234 adds "alpha:1234".
    // Without a server it stays as it is.
    if (!server_.empty()) {
        wchar_t text[521] = {};
        GetDlgItemTextW(hwnd_, IDC_CONNECTING_STATUS, text, 521);
        const std::wstring status = std::wstring(text) + server_ + L":" + port_;
        SetDlgItemTextW(hwnd_, IDC_CONNECTING_STATUS, status.c_str());
    }
    OpenConnectingAnimation(hwnd_);
    CenterWindowOnOwner(hwnd_, nullptr);
    return 1;
}

// Only asks for the end of the attempt: the flag is atomic because other threads read it, and the
// dialog stays open, showing the cancelling text, until Destroy. The disabled button prevents a
// second click.
LRESULT CConnectingDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    State().loginCancel.store(true);
    SetDlgItemTextW(hwnd_, IDC_CONNECTING_STATUS, LoadResString(IDS_CANCELLING).c_str());
    EnableWindow(GetDlgItem(hwnd_, IDCANCEL), FALSE);
    return 0;
}

}  // namespace qpcl
