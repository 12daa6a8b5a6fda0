// The change-password dialog and the order of BSTR holders it compares the new texts with.
#include "client/win32/imclient/change_password_dialog.h"

#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "client/win32/imclient/banner_paint.h"
#include "client/win32/imclient/bstr_compare.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Leads the user through a password change in two stages. At first only the old password can be
// typed; Tab or Enter there runs VerifyOldPassword, which on success locks that field and opens
// the two new ones. UpdateOkButton then watches both, and OnOK compares them and asks for the
// change. The banner and the old-password field are subclassed and find their dialog object
// through a window property, which must be there for as long as their replaced procedures run.
constexpr wchar_t kOwnerProperty[] = L"QPChangePasswordDlg";
constexpr int kPasswordLimit = 258;

CChangePasswordDlg* OwnerOf(HWND window)
{
    // Null once OnDestroy has removed the property; the window procedures then fall back to
    // DefWindowProcW.
    return static_cast<CChangePasswordDlg*>(GetPropW(window, kOwnerProperty));
}

qpcom::Bstr ReadItem(HWND dialog, int id)
{
    // One place more than the limit, for the terminating null.
    wchar_t text[kPasswordLimit + 1] = {};
    GetDlgItemTextW(dialog, id, text, kPasswordLimit + 1);
    qpcom::Bstr result(text);
    // Wipes the stack copy of the password; unlike a plain memset this call is not optimised away.
    // The returned holder still contains the text.
    SecureZeroMemory(text, sizeof(text));
    return result;
}

void Enable(HWND dialog, std::initializer_list<int> ids, bool on)
{
    for (int id : ids) EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE);
}

}  // namespace

int BstrCompare(const qpcom::Bstr* a, const qpcom::Bstr* b)
{
    if (a == b) return 0;
    const BSTR left = a != nullptr ? a->Get() : nullptr;
    const BSTR right = b != nullptr ? b->Get() : nullptr;
    // A null text and an empty one are not equal here: null sorts first although both have length
    // 0.
    if (left == nullptr || right == nullptr) return left == right ? 0 : left == nullptr ? -1 : 1;
    // The stored lengths are used, so a null character inside a text does not end the comparison.
    // "ab" against "abc" agrees for two units and then gives -1 by length; "b" against "abc" gives
    // 1 at the first unit.
    const UINT leftLength = SysStringLen(left), rightLength = SysStringLen(right);
    for (UINT i = 0; i < leftLength && i < rightLength; ++i)
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    return leftLength == rightLength ? 0 : leftLength < rightLength ? -1 : 1;
}

INT_PTR CChangePasswordDlg::DoModal(HWND owner)
{
    if (!user_) return IDCANCEL;
    const INT_PTR result = DialogBoxParamW(State().languageLibrary, MAKEINTRESOURCEW(IDD_CHANGE_PASSWORD), owner,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    // DialogBoxParamW gives 0 or -1 when it fails; both become IDCANCEL, so callers need to tell
    // only two results apart.
    return result == IDOK ? IDOK : IDCANCEL;
}

INT_PTR CALLBACK CChangePasswordDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CChangePasswordDlg*>(lParam);
        // Stored before OnInitDialog, because setting up the controls already sends messages that
        // come back to this procedure.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->hwnd_ = dialog;
        self->OnInitDialog();
        return TRUE;
    }
    auto* self = reinterpret_cast<CChangePasswordDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when there is no object yet.
    if (self == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: self->OnOK(); return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        case IDC_PASSWORD_NEW:
        case IDC_PASSWORD_CONFIRM:
            if (HIWORD(wParam) == EN_CHANGE) self->UpdateOkButton();
            return TRUE;
        default: return FALSE;
        }
    case WM_DESTROY: self->OnDestroy(); return FALSE;
    default: return FALSE;
    }
}

void CChangePasswordDlg::OnInitDialog()
{
    font_.ApplyDialogFont(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    HWND banner = GetDlgItem(hwnd_, IDC_PASSWORD_BANNER);
    HWND old = GetDlgItem(hwnd_, IDC_PASSWORD_OLD);
    // The property goes on before the procedures are swapped; without it they could not reach the
    // previous procedure and would treat the control as a bare window.
    for (HWND window : {banner, old}) SetPropW(window, kOwnerProperty, this);
    bannerPrevious_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(banner, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BannerProc)));
    oldPasswordPrevious_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(old, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OldPasswordProc)));
    // First stage: neither the new fields nor OK can be used until the old password has been
    // accepted.
    Enable(hwnd_, {IDC_PASSWORD_NEW, IDC_PASSWORD_NEW_LABEL, IDC_PASSWORD_CONFIRM, IDC_PASSWORD_CONFIRM_LABEL, IDOK},
           false);
    // Shown only once its controls are in their first stage.
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    SetActiveWindow(hwnd_);
}

void CChangePasswordDlg::OnDestroy()
{
    const struct {
        int id;
        WNDPROC procedure, previous;
    } subclassed[] = {{IDC_PASSWORD_BANNER, BannerProc, bannerPrevious_},
                      {IDC_PASSWORD_OLD, OldPasswordProc, oldPasswordPrevious_}};
    for (const auto& s : subclassed) {
        // A window gets WM_DESTROY before its children do, so both controls can still be found
        // here.
        HWND window = GetDlgItem(hwnd_, s.id);
        if (window == nullptr) continue;
        // The previous procedure is put back only if ours is still the current one; otherwise a
        // later subclass on top would be cut out of the chain.
        if (s.previous != nullptr && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == s.procedure)
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s.previous));
        RemovePropW(window, kOwnerProperty);
        DestroyWindow(window);
    }
    bannerPrevious_ = oldPasswordPrevious_ = nullptr;
    user_.Reset();
}

LRESULT CALLBACK CChangePasswordDlg::BannerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CChangePasswordDlg* self = OwnerOf(window);
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // The banner is painted entirely here, so WM_PAINT must not go on to the control, which would
    // draw its own content over it.
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        self->PaintBanner(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    return CallWindowProcW(self->bannerPrevious_, window, message, wParam, lParam);
}

LRESULT CALLBACK CChangePasswordDlg::OldPasswordProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CChangePasswordDlg* self = OwnerOf(window);
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // Claiming Tab and Enter stops the dialog manager from moving the focus or pressing the
    // default button, so they arrive below as WM_CHAR. `lParam` is null when the query is not
    // about a particular message.
    if (message == WM_GETDLGCODE) {
        const auto* asked = reinterpret_cast<const MSG*>(lParam);
        if (asked != nullptr && asked->message == WM_KEYDOWN && (asked->wParam == VK_TAB || asked->wParam == VK_RETURN))
            return DLGC_WANTALLKEYS;
    } else if (message == WM_CHAR) {
        if (wParam == L'\t' || wParam == L'\r') {
            self->VerifyOldPassword();
            // The character is swallowed, so the edit control never handles the Tab or Enter
            // itself.
            return 0;
        }
        // 27 is the Escape character; it ends the dialog just as Cancel does.
        if (wParam == 27) {
            EndDialog(self->hwnd_, IDCANCEL);
            return 0;
        }
    }
    return CallWindowProcW(self->oldPasswordPrevious_, window, message, wParam, lParam);
}

void CChangePasswordDlg::PaintBanner(HWND banner, HDC dc)
{
    CGdiHandle band(LoadBrandBitmap(IDB_LOGIN_BANNER));
    PaintBrandBanner(hwnd_, banner, dc, band.Bitmap());
}

void CChangePasswordDlg::VerifyOldPassword()
{
    const qpcom::Bstr old = ReadItem(hwnd_, IDC_PASSWORD_OLD);
    if (!old.Empty()) {
        HRESULT hr = E_FAIL;
        {
            // The inner block ends the wait cursor as soon as the check returns, before the
            // controls change.
            WaitCursor wait;
            hr = wrap::ValidatePassword(user_.Get(), old.Text());
        }
        if (SUCCEEDED(hr)) {
            // Disabling the old field also freezes its text, so OnOK later reads exactly the
            // password that was accepted here.
            Enable(hwnd_, {IDC_PASSWORD_OLD, IDC_PASSWORD_OLD_LABEL}, false);
            Enable(hwnd_, {IDC_PASSWORD_NEW, IDC_PASSWORD_NEW_LABEL, IDC_PASSWORD_CONFIRM, IDC_PASSWORD_CONFIRM_LABEL}, true);
            // This has to follow the enabling, since a disabled window cannot take the keyboard
            // focus.
            SetFocus(GetDlgItem(hwnd_, IDC_PASSWORD_NEW));
            return;
        }
    }
    // Reached for an empty or refused password: the stage does not change, and the user can type
    // again.
    SetFocus(GetDlgItem(hwnd_, IDC_PASSWORD_OLD));
}

void CChangePasswordDlg::UpdateOkButton()
{
    // Only the presence of text counts here: "abc" and "abd" enable OK, and OnOK finds the
    // difference.
    const bool both = GetWindowTextLengthW(GetDlgItem(hwnd_, IDC_PASSWORD_NEW)) > 0 &&
                      GetWindowTextLengthW(GetDlgItem(hwnd_, IDC_PASSWORD_CONFIRM)) > 0;
    EnableWindow(GetDlgItem(hwnd_, IDOK), both ? TRUE : FALSE);
}

void CChangePasswordDlg::OnOK()
{
    // Enter reaches OK through the dialog manager only once the new fields are enabled and filled.
    if (!IsWindowEnabled(GetDlgItem(hwnd_, IDOK))) return;
    const qpcom::Bstr typed = ReadItem(hwnd_, IDC_PASSWORD_NEW);
    const qpcom::Bstr confirmed = ReadItem(hwnd_, IDC_PASSWORD_CONFIRM);
    if (BstrCompare(&typed, &confirmed) != 0) {
        ShowMessageByIdEx(IDS_PASSWORDS_DIFFER, MB_ICONEXCLAMATION);
        // The dialog stays open with both texts in place, so either can be corrected.
        return;
    }
    const qpcom::Bstr old = ReadItem(hwnd_, IDC_PASSWORD_OLD);
    HRESULT hr = E_FAIL;
    {
        WaitCursor wait;
        hr = wrap::ChangePassword(user_.Get(), old.Text(), typed.Text());
    }
    // After a failed change the dialog stays open in its second stage, and OK can be pressed
    // again.
    if (SUCCEEDED(hr)) EndDialog(hwnd_, IDOK);
}

INT_PTR ShowChangePasswordDialog(HWND owner, IQPUser* user)
{
    if (user == nullptr) user = CClientSession::Global().GetUser();
    if (user == nullptr) return IDCANCEL;
    // A local object is enough, because DoModal returns only when the dialog window, which holds
    // pointers to it, is gone.
    CChangePasswordDlg dialog;
    dialog.SetUser(user);
    return dialog.DoModal(owner);
}

}  // namespace qpcl
