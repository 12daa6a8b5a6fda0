// The facade's rows that the automation objects ask for: the posted dialogs, the contact list's and the
// user's state, the view switches, the frame colour and background, notifications and named settings.
#include "client/win32/imclient/client_facade.h"

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_exporter.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/invitation_list.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/notify_popup.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

// Serves automation requests by queued messages or direct calls. The dialog methods only post a
// command or message, so they return before the dialog opens. View switches, presence and
// conversations call the main window object at once and do nothing without it. Questions about the
// user go to the session's current user and give an empty answer when there is none. Colour and
// background are written to State() first and then repainted. The facade holds two pictures for
// others to draw from: background_, shared through State(), and notifyBitmap_, used by the popup.
void CClientFacade::AboutDlg() const
{
    Post(WM_COMMAND, ID_HELP_ABOUT, 0);
}

void CClientFacade::AddContactDlg() const
{
    Post(WM_COMMAND, ID_ADD_CONTACT, 0);
}

void CClientFacade::CustomStatusDlg() const
{
    Post(WM_COMMAND, ID_CUSTOM_STATUSES, 0);
}

void CClientFacade::ExportDlg() const
{
    Post(WM_COMMAND, ID_EXPORT_CONTACTS, 0);
}

void CClientFacade::MoveDlg() const
{
    Post(WM_COMMAND, ID_MOVE_CONTACT, 0);
}

void CClientFacade::OrganizeDlg() const
{
    Post(WM_COMMAND, ID_ORGANIZE_CONTACTS, 0);
}

void CClientFacade::ShowHelp() const
{
    Post(WM_COMMAND, ID_HELP_TOPICS, 0);
}

void CClientFacade::PropertiesDlg() const
{
    // The message carries no row, which leaves finding the selected one to the window that handles
    // it.
    Post(WM_QP_PROPERTIES, 0, 0);
}

void CClientFacade::AddFolder(const wchar_t* name) const
{
    CMainWnd* main = MainWindowObject();
    IQPUser* user = CClientSession::Global().GetUser();
    // The order counts: the user must be known to exist before it is asked for its rights.
    // CreateFolder goes to the list without these checks.
    if (main == nullptr || user == nullptr || wrap::CanModifyContactList(user) == 0) return;
    if (main->TabShown()) {
        MessageBeep(MB_OK);
        return;
    }
    main->ContactList().CreateFolder(name, false);
}

int CClientFacade::IsFolderExpanded(const wchar_t* name)
{
    CContactListWnd* list = GetContactList();
    // The list object is part of the main window object and can exist without a window of its own,
    // so a non-null pointer is not enough.
    return list != nullptr && list->IsWindow() ? list->IsFolderExpanded(name) : 0;
}

void CClientFacade::SelectContact(const wchar_t* userId, const wchar_t* folderName)
{
    CContactListWnd* list = GetContactList();
    // The list takes the folder first and the user second, the reverse of this method. Both are
    // plain text pointers, so the compiler would not notice a swap.
    if (list != nullptr && list->IsWindow()) list->SelectContact(folderName, userId);
}

void CClientFacade::SetAvailability(QPPresenceState state, const wchar_t* status, const wchar_t* autoReply) const
{
    if (CMainWnd* main = MainWindowObject()) main->SetAvailability(state, status, autoReply);
}

// Both outputs must point to real variables; they are written without a null test once a user is
// found.
int CClientFacade::GetAvailability(QPPresenceState* state, std::wstring* text)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return 0;
    *state = wrap::GetAvailability(user);
    *text = GetContactAvailabilityText(user).Text();
    return 1;
}

CConversationWnd* CClientFacade::StartConversation(const std::wstring& userId, const std::wstring& text) const
{
    if (userId.empty()) {
        InviteDlg(nullptr);
        return nullptr;
    }
    CMainWnd* main = MainWindowObject();
    // Unlike StartConversationWithDraft, the text goes along with the start and is sent.
    return main != nullptr ? main->StartConversationWithUserID(userId, text) : nullptr;
}

int CClientFacade::ComposeEmail(const wchar_t* address)
{
    // The qualifier is needed: inside the class the bare name means this method, which would call
    // itself without end. A null address becomes an empty one.
    qpcl::ComposeEmail(address != nullptr ? address : L"");
    return 1;
}

int CClientFacade::ExportFile(const wchar_t* path) const
{
    return main_ != nullptr ? CContactExporter(main_).ExportFile(path) : 0;
}

int CClientFacade::LogOut() const
{
    // Conversations come first because one of them may stay open. The method then stops before the
    // invitations and the log-in are touched.
    if (CConversationList::Global().CloseAll() == 0) return 0;
    CInvitationList::Global().DestroyAll();
    if (CMainWnd* main = MainWindowObject())
        main->LogOut(nullptr);
    else
        CClientSession::Global().ReleaseUser();
    return 1;
}

void CClientFacade::AlwaysOnTop(long on) const
{
    if (CMainWnd* main = MainWindowObject()) main->SetAlwaysOnTop(on != 0);
}

void CClientFacade::ShowActionsPane(long on) const
{
    if (CMainWnd* main = MainWindowObject()) main->ShowActionsPane(on != 0);
}

void CClientFacade::ShowOnlyOnlineContacts(long on) const
{
    // The switch becomes a mode number: 0 gives 0, and a non-zero value such as 5 gives 1.
    if (CMainWnd* main = MainWindowObject()) main->SetFilterMode(on != 0 ? 1 : 0);
}

void CClientFacade::SortContacts(long mode) const
{
    if (CMainWnd* main = MainWindowObject()) main->SetSortMode(static_cast<int>(mode));
}

std::wstring CClientFacade::GetUserDisplayName()
{
    IQPUser* user = CClientSession::Global().GetUser();
    return user != nullptr ? GetContactDisplayName(user).Text() : std::wstring();
}

std::wstring CClientFacade::GetUserDN()
{
    IQPUser* user = CClientSession::Global().GetUser();
    return user != nullptr ? wrap::GetUserDN(user).Text() : std::wstring();
}

std::wstring CClientFacade::GetIPAddress(const wchar_t* userId)
{
    // Adopt takes over the reference that the lookup returned, and it is released on return. The
    // text is already in the result by then.
    const auto contact = qpcom::ComPtr<IQPContact>::Adopt(CClientSession::Global().LookupUser(userId));
    return contact ? wrap::GetIPAddress(contact.Get()).Text() : std::wstring();
}

std::wstring CClientFacade::GetLanguage()
{
    // ClientMain fills the codes from the command line before a library is loaded, so the codes
    // alone do not show that a language is in use. "ZH" and "TW" are joined to "ZHTW".
    if (State().languageLibrary == nullptr) return L"";
    return State().languageCode + State().countryCode;
}

void CClientFacade::SetFrameColor(COLORREF color) const
{
    State().frameColorSet = true;
    State().frameColor = color;
    State().useWindowsColors = false;
    if (CMainWnd* main = MainWindowObject()) main->RepaintAll();
}

void CClientFacade::ResetFrameColor() const
{
    // A COLORREF holds blue, green and red from high to low byte: 0x94 is blue 148, 0x63 green 99,
    // and red is 0. This is the RGB(0, 99, 148) that RunMainWindow sets at the start.
    State().frameColor = 0x946300;
    State().frameColorSet = false;
    State().useWindowsColors = false;
    if (CMainWnd* main = MainWindowObject()) main->RepaintAll();
}

void CClientFacade::SetBackgroundImage(HBITMAP bitmap)
{
    background_.Reset(bitmap != nullptr ? bitmap : LoadBrandBitmap(IDB_MAIN_BACKGROUND));
    // Reset has replaced the old picture, so the shared copy must be renewed before the repaint
    // draws from it.
    State().background = background_.Bitmap();
    if (CMainWnd* main = MainWindowObject()) main->RepaintAll();
}

void CClientFacade::Notify(const std::wstring& caption, const std::wstring& text, HBITMAP bitmap, IDispatch* callback)
{
    CNotifyPopup* popup = MainNotifyPopup();
    if (popup == nullptr) {
        // The bitmap belongs to this method from the call on, so it is deleted even when there is
        // no popup to show it.
        if (bitmap != nullptr) DeleteObject(bitmap);
        return;
    }
    // The popup draws from the picture until the next notification replaces it.
    CGdiHandle previous(notifyBitmap_.Detach());
    // The old picture stays in `previous` until the method returns, by which time the popup has
    // been given the new one. Callers must therefore hand over a new bitmap each time.
    notifyBitmap_.Reset(bitmap);
    popup->ShowCustom(caption, text, bitmap, 0, callback);
}

// The two setting methods need neither a facade nor a main window; the settings object decides
// which names it knows.
std::optional<std::wstring> CClientFacade::GetSetting(const std::wstring& name)
{
    return CClientSettings::Global().GetSetting(name);
}

void CClientFacade::SetSetting(const std::wstring& name, const std::wstring& value)
{
    CClientSettings::Global().SetSetting(name, value);
}

}  // namespace qpcl
