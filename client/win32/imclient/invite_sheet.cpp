// The invite sheet and its contact-list page; the find-user pages are embedded as they are.
#include "client/win32/imclient/invite_sheet.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/contact_picker_page.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/find_user_state.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"
#include "client/win32/imclient/wizard_header.h"

namespace qpcl {

namespace {

// Runs the wizard in which people are picked, then acts on the choice. RunInviteSheet prepares the
// find-user state, builds three pages that carry the request in their lParam and, when the wizard
// returns 1, hands FoundContacts() to SendEmail or InviteChosen. The contact page works through
// one static InvitePage, which WM_INITDIALOG fills and RunInviteSheet empties after the sheet.
// That object and the find-user state are shared, so two sheets must not run at once.
constexpr size_t kMostNamesShown = 8;

// The contact-list page's own state, for the one sheet that runs at a time.
struct InvitePage : ContactPickerPage {
    // Borrowed from the caller of RunInviteSheet; set in OnInitDialog and null again once the
    // sheet has closed.
    CInviteRequest* request = nullptr;
};

InvitePage& Page()
{
    static InvitePage page;
    return page;
}

bool Unreachable(IQPContact* contact)
{
    return IsUnreachablePresence(wrap::GetAvailability(contact));
}

// Finish is offered while the page's list has contacts selected and no folder among them (the page
// invites every selected contact).
void UpdateFinish(HWND page)
{
    CContactListWnd* list = Page().list.get();
    const bool contacts = list != nullptr && !list->IsFolderSelected() && list->GetNextSelectedContact(true) != nullptr;
    // Posted, not sent, so the sheet changes its buttons after the current message is done.
    // PSWIZB_DISABLEDFINISH keeps the button visible but greyed.
    PostMessageW(GetParent(page), PSM_SETWIZBUTTONS, 0, contacts ? PSWIZB_FINISH : PSWIZB_DISABLEDFINISH);
}

// The main list's selected contacts become the page list's selection (invite mode: only when one of
// them can be reached).
void Preselect(CContactListWnd& list, const CInviteRequest& request)
{
    const int count = CClientFacade::GetSelectedContactCount();
    if (count < 1) return;
    // One reachable contact is enough to carry over the whole selection: of three selected with
    // one reachable, all three are added below. With none reachable the page list's own selection
    // stays untouched.
    if (request.mode == 0) {
        bool reachable = false;
        for (int i = 0; i < count; ++i)
            if (IQPContact* contact = CClientFacade::GetSelectedContact(i)) reachable = reachable || !Unreachable(contact);
        if (!reachable) return;
    }
    list.ClearSelection();
    for (int i = 0; i < count; ++i) {
        IQPContact* contact = CClientFacade::GetSelectedContact(i);
        if (contact == nullptr) continue;
        qpcom::ComPtr<IQPFolder> folder;
        std::wstring folderName;
        // The folder name stays empty for a contact directly under the root, and also when its
        // parent can't be fetched.
        if (SUCCEEDED(wrap::GetParentFolder(contact, folder.Out())) && folder && wrap::GetIsRoot(folder.Get()) == 0)
            folderName = wrap::GetName(folder.Get()).Text();
        list.AddToSelection(folderName.c_str(), wrap::GetUserID(contact).Text());
    }
}

void OnInitDialog(HWND page, const PROPSHEETPAGEW* description)
{
    InvitePage& p = Page();
    // For a property page the lParam of WM_INITDIALOG is its PROPSHEETPAGEW, and the lParam inside
    // that is the request RunInviteSheet put there.
    p.request = reinterpret_cast<CInviteRequest*>(description->lParam);
    p.updateFinish = UpdateFinish;
    if (CreatePickerPane(p, page, kContactListId) == nullptr) return;
    if (p.request->mode == 0) p.list->SetFilterMode(1);
    p.list->Reload();
    // If the filter leaves no rows, the list is loaded again with filter mode 0. Selecting and
    // sizing wait until the final rows are in.
    if (p.list->IsEmpty()) {
        p.list->SetFilterMode(0);
        p.list->Reload();
    }
    p.list->SnapHeightToRows();
    Preselect(*p.list, *p.request);
    CenterInWorkArea(GetParent(page));
}

int SendEmail(const std::vector<qpcom::ComPtr<IQPContact>>& chosen)
{
    std::wstring addresses;
    // The comma goes in front of every address but the first, so there is none at the end. With
    // nobody chosen, ComposeEmail gets an empty string.
    for (size_t i = 0; i < chosen.size(); ++i)
        addresses += (i == 0 ? L"" : L",") + std::wstring(wrap::GetEMailAddress(chosen[i].Get()).Text());
    ComposeEmail(addresses);
    return 1;
}

// One contact into the request's conversation, or a new conversation with it that later contacts join.
bool InviteOne(CInviteRequest& request, IQPContact* contact, bool several)
{
    // A contact joining an existing conversation must be reachable; a new conversation is tried
    // whatever the presence. The new window is stored in the request, so the next contact of the
    // same run takes this branch and joins it.
    if (request.window != nullptr) {
        if (Unreachable(contact)) return false;
        return request.window->InviteUser(contact);
    }
    request.window = CClientFacade::StartConversationWithContact(contact, L"", several);
    return request.window != nullptr;
}

// Asks about the participant limit, then about unreachable people, and only then invites, so any
// answer but Yes ends with 0 before anybody is invited. A result of 1 means at least one contact
// was invited, not that all were.
int InviteChosen(CInviteRequest& request, const std::vector<qpcom::ComPtr<IQPContact>>& chosen)
{
    const size_t n = chosen.size();
    if (request.window != nullptr) {
        const long limit = wrap::GetMaxParticipants(request.window->Conference());
        // With a limit of 10 and 8 participants, 3 chosen contacts give 10 < 11 and the question
        // is asked; 2 give 10 < 10 and it is not. Unreachable contacts count here although they
        // are skipped later.
        if (limit < static_cast<long>(n) + request.window->Participants().Count()) {
            // wsprintfW writes at most 1024 characters, which this buffer can hold.
            wchar_t text[1025] = {};
            wsprintfW(text, LoadResString(IDS_INVITE_LIMIT).c_str(), static_cast<int>(limit));
            if (AskYesNo(text) != IDYES) return 0;
        }
    }
    // Only a group is checked here. A single unreachable contact goes straight to InviteOne, which
    // refuses it for an existing window but tries a new conversation with it.
    if (n >= 2) {
        std::vector<std::wstring> names;
        bool reachable = false;
        for (const auto& contact : chosen) {
            if (Unreachable(contact.Get())) names.emplace_back(GetContactDisplayName(contact.Get()).Text());
            else reachable = true;
        }
        if (!names.empty()) {
            std::wstring text = UnreachableNamesText(LoadResString(IDS_CONV_NOT_ONLINE), names, kMostNamesShown);
            if (!reachable) {
                ShowMessageBoxEx(text, MB_ICONWARNING);
                return 0;
            }
            text += LoadResString(IDS_CONV_CONTINUE);
            if (AskYesNo(text) != IDYES) return 0;
        }
    }
    if (n >= 1) {
        int result = 0;
        for (const auto& contact : chosen) {
            // Presence is asked again, so a contact that became unreachable while the question was
            // open is skipped too, without having been named.
            if (n != 1 && Unreachable(contact.Get())) continue;
            if (InviteOne(request, contact.Get(), n > 1)) result = 1;
        }
        return result;
    }
    // Nobody was chosen from a list, so the user id typed on the find-user page is looked up
    // instead.
    const auto found = qpcom::ComPtr<IQPContact>::Adopt(CClientSession::Global().LookupUser(FoundTypedUserId().c_str()));
    if (!found) {
        ShowMessageByIdEx(IDS_INVITE_USER_NOT_FOUND, MB_ICONHAND);
        return 0;
    }
    return InviteOne(request, found.Get(), false) ? 1 : 0;
}

}  // namespace

INT_PTR CALLBACK InviteContactsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        OnInitDialog(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam));
        return TRUE;
    }
    return HandlePickerMessage(Page(), page, message, wParam, lParam);
}

int RunInviteSheet(CInviteRequest& request, HWND parent, bool addFound)
{
    if (request.window != nullptr && request.window->Disconnected()) return 0;
    ResetFindUserPages(false, addFound, 3);
    SetCurrentSearch(nullptr);
    PROPSHEETPAGEW pages[3] = {};
    pages[0].dwSize = sizeof(PROPSHEETPAGEW);
    pages[0].dwFlags = PSP_HIDEHEADER;
    pages[0].hInstance = State().languageLibrary;
    pages[0].pszTemplate = MAKEINTRESOURCEW(IDD_INVITE_CONTACTS);
    pages[0].pfnDlgProc = InviteContactsPageProc;
    pages[0].lParam = reinterpret_cast<LPARAM>(&request);
    if (request.mode != 0) {
        pages[0].dwFlags |= PSP_USETITLE;
        pages[0].pszTitle = MAKEINTRESOURCEW(IDS_EMAIL_SHEET_TITLE);
    }
    PROPSHEETPAGEW find[2];
    MakeFindUserPages(find, reinterpret_cast<LPARAM>(&request));
    // The page structures hold plain values, so copying them is enough to give the wizard one
    // array of three.
    pages[1] = find[0];
    pages[2] = find[1];
    int result = 0;
    if (RunWizardSheet(parent, pages, 3) == 1) {
        // Paints what the sheet uncovered now, before the work and message boxes below hold up the
        // parent's own painting.
        UpdateWindow(parent);
        if (FoundCheckboxChecked()) AddFoundContacts();
        result = request.mode != 0 ? SendEmail(FoundContacts()) : InviteChosen(request, FoundContacts());
    }
    // The page object is static: without this it would keep the list, and a pointer to the
    // caller's request, after this function returns. It runs however the sheet ended.
    Page().list.reset();
    Page().request = nullptr;
    return result;
}

}  // namespace qpcl
