// The invitation dialog (invitation_dialog.h).
#include "client/win32/imclient/invitation_dialog.h"

#include <utility>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/date_time.h"
#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// The header buffer of the invitation, its terminating zero included.
constexpr size_t kHeaderLimit = 260;
// The longest header format read from the template.
constexpr int kHeaderFormatLimit = 519;

}  // namespace

std::wstring FormatInvitationHeader(const std::wstring& format, const std::wstring& inviterName)
{
    return FormatText(format, kHeaderLimit, inviterName.c_str());
}

// Destroying the window here lets WM_DESTROY still reach OnDestroy while this class's map and
// members exist.
CInvitationDlg::~CInvitationDlg()
{
    if (IsWindow()) DestroyWindow(hwnd_);
}

HWND CInvitationDlg::Open()
{
    return Create(State().languageLibrary, IDD_INVITATION, GetDesktopWindow());
}

LRESULT CInvitationDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    // Paired with the removal in OnDestroy.
    AddDialogToMessageHook(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));

    header_.SetLeftBitmap(IDB_HEADER_INVITATION);
    SubclassHeaderBitmap(header_, hwnd_, IDC_INVITATION_HEADER);
    wchar_t format[kHeaderFormatLimit + 1] = {};
    // The template's own control text is the format, so it must be read before the finished header
    // replaces it.
    GetDlgItemTextW(hwnd_, IDC_INVITATION_HEADER, format, kHeaderFormatLimit + 1);
    SetDlgItemTextW(hwnd_, IDC_INVITATION_HEADER, FormatInvitationHeader(format, inviterName_).c_str());

    // When no time can be formatted, the line keeps the text it has.
    if (const auto now = CurrentDateTime().Format(0, LOCALE_USER_DEFAULT))
        SetDlgItemTextW(hwnd_, IDC_INVITATION_TIME, now->c_str());

    PlayArrivalSound();
    CenterWindowOnOwner(hwnd_, owner_);
    ShowForAttention();
    // Focus on Join now only when the dialog came to the front: the dialog manager's default focus would
    // activate it. An inactive dialog gives Join (its first tab stop) the focus when it is activated.
    if (GetForegroundWindow() == hwnd_) SetFocus(Item(IDYES));
    return FALSE;
}

void CInvitationDlg::PlayArrivalSound()
{
    IQPUser* user = CClientSession::Global().GetUser();
    // Without a user there is no availability to judge by, so the dialog stays silent.
    if (user == nullptr) return;
    CClientSettings& settings = CClientSettings::Global();
    if (IncomingSoundFor(true, false, wrap::GetAvailability(user), settings.GetQuietUnlessAvailable(), true) ==
        IncomingSound::kFirstMessage)
        PlaySoundFile(settings.GetFirstMessageInSound());
}

void CInvitationDlg::ShowForAttention()
{
    const bool muted = IsSoundMuted();
    const bool ownerInFront = owner_ != nullptr && GetForegroundWindow() == owner_;
    // Only this case activates the dialog, and it needs no flashing.
    if (ownerInFront && !muted) {
        ShowWindow(hwnd_, SW_SHOW);
        return;
    }
    // SetWindowPos puts the dialog just below the window named here: behind the owner normally, at
    // the very bottom when sounds are muted or there is no owner. It is shown without taking the
    // focus from the user's work.
    HWND after = muted || owner_ == nullptr ? HWND_BOTTOM : owner_;
    SetWindowPos(hwnd_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    StartFlashing();
}

void CInvitationDlg::StartFlashing()
{
    if (GetForegroundWindow() == hwnd_) return;
    flashOn_ = true;
    FlashWindow(hwnd_, TRUE);
    // A full flash period: a caret blink time of 530 ms gives a tick every 1060 ms. The stored id
    // is also what Flashing() tests.
    flashTimer_ = SetTimer(hwnd_, IDT_INVITATION_FLASH, 2 * GetCaretBlinkTime(), nullptr);
}

LRESULT CInvitationDlg::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id != IDT_INVITATION_FLASH) {
        handled = FALSE;
        return 0;
    }
    // Activation is noticed at the next tick, so Flashing() can stay true for up to one period
    // after the dialog came to the front.
    if (GetForegroundWindow() == hwnd_) {
        KillTimer(hwnd_, IDT_INVITATION_FLASH);
        flashTimer_ = 0;
        flashOn_ = false;
        return 0;
    }
    flashOn_ = !flashOn_;
    FlashWindow(hwnd_, flashOn_ ? TRUE : FALSE);
    return 0;
}

LRESULT CInvitationDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    if (flashTimer_ != 0) KillTimer(hwnd_, IDT_INVITATION_FLASH);
    flashTimer_ = 0;
    // Gives up the conference with the window, even if the object lives on.
    conference_.Reset();
    RemoveDialogFromMessageHook(hwnd_);
    handled = FALSE;
    return 0;
}

LRESULT CInvitationDlg::OnAccept(WORD, WORD, HWND, BOOL&)
{
    // Join and Decline share this flag. It is set before the facade is called, so a second press
    // arriving during that call finds true and returns.
    if (std::exchange(answered_, true)) return 0;
    // Read only on Join: a ticked box changes nothing when the user declines.
    if (IsDlgButtonChecked(hwnd_, IDC_INVITATION_ALWAYS) == BST_CHECKED) CClientSettings::Global().SetAlwaysAccept(true);
    if (CClientFacade* facade = CClientFacade::Current()) facade->JoinConversation(conference_.Get());
    return 0;
}

LRESULT CInvitationDlg::OnDecline(WORD, WORD, HWND, BOOL&)
{
    if (std::exchange(answered_, true)) return 0;
    // The close box and Esc arrive here as IDCANCEL, so they reject the invitation just as Decline
    // does.
    if (CClientFacade* facade = CClientFacade::Current()) facade->RejectConversation(conference_.Get());
    return 0;
}

}  // namespace qpcl
