// The contact list pane's editing: the checks it makes before the tree's edits, the commands of the
// tree's context menu (e-mail to the selection among them), and the participants it adds to the main list.
#include <windows.h>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/folder_select_dialog.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Puts checks in front of the tree's edits: they reach tree_ only while the session has a user,
// and creating folders, renaming and deleting also need a list that may be modified. The context
// menu's commands arrive in OnEditCommand, which calls the same methods as other callers. The
// selection is walked with GetNextSelectedContact, started with true and continued with false
// until it returns null. Contacts added from a selection go to the list CClientFacade returns,
// which need not be this pane.
IQPUser* User()
{
    return CClientSession::Global().GetUser();
}

// Also false when there is no user, so callers that test only this need no null check of their
// own.
bool MayModify()
{
    IQPUser* user = User();
    return user != nullptr && wrap::CanModifyContactList(user) != 0;
}

}  // namespace

int CContactListWnd::AddContactByUserID(const wchar_t* userId, const wchar_t* folderName)
{
    if (userId == nullptr || userId[0] == 0 || User() == nullptr) return 0;
    return tree_->AddContactByUserID(userId, folderName);
}

int CContactListWnd::AddContact(IQPContact* contact, const wchar_t* folderName)
{
    if (contact == nullptr || User() == nullptr) return 0;
    return tree_->AddContact(contact, folderName);
}

int CContactListWnd::AddMultipleContacts(IQPContact** contacts, long count, const wchar_t* folderName)
{
    if (contacts == nullptr || count <= 0 || User() == nullptr) return 0;
    return tree_->AddMultipleContacts(contacts, count, folderName);
}

int CContactListWnd::CreateFolder(const wchar_t* name, bool renameAfter)
{
    // Tested apart from MayModify, which is false for a missing user too: without this line that
    // case would show the locked-list message.
    if (User() == nullptr) return 0;
    if (!MayModify()) {
        ShowMessageByIdEx(IDS_LIST_LOCKED, MB_ICONWARNING);
        return 0;
    }
    return tree_->CreateFolder(name, renameAfter);
}

int CContactListWnd::RenameContact(const wchar_t* userId, const wchar_t* folderName, const wchar_t* newName)
{
    if (!MayModify()) return 0;
    return tree_->RenameContact(userId, folderName, newName);
}

void CContactListWnd::BeginRename()
{
    // A locked list offers no rename; the provider would refuse it anyway.
    if (!participants_ && MayModify()) tree_->BeginRename();
}

int CContactListWnd::DeleteSelection()
{
    if (participants_ || !MayModify()) return 0;
    // Only a selection holding a folder with contacts is confirmed first; any other is deleted
    // without a question.
    if (IsNonEmptyFolderSelected()) {
        UINT style = MB_OKCANCEL;
        if (State().rightToLeft) style |= MB_RTLREADING;
        const std::wstring text = LoadResString(IDS_DELETE_FOLDERS_WITH_CONTACTS), title = GetProductName();
        if (MessageBoxW(nullptr, text.c_str(), title.c_str(), style) == IDCANCEL) return 0;
    }
    return tree_->DeleteSelection();
}

int CContactListWnd::AddContactWizard()
{
    IQPUser* user = User();
    if (user == nullptr) return 0;
    // A failing call leaves both at 1: the list counts as full.
    long count = 1, most = 1;
    wrap::GetContactListLimits(user, &count, &most);
    int result = 0;
    // With 199 of 200 contacts the wizard may run; at 200 of 200 the full message appears.
    // Fullness is tested first, so a list both full and locked is reported as full.
    if (count < most) {
        if (wrap::CanModifyContactList(user) != 0) {
            SetFindUserSearchText(LoadResString(IDS_ADD_CONTACT_FINISH).c_str());
            HWND owner = GetParent(hwnd_);
            result = CFindUserWizard::Run(owner, false);
            if (result != 0) UpdateWindow(owner);
        } else {
            ShowMessageByIdEx(IDS_LIST_LOCKED, MB_ICONWARNING);
        }
    } else {
        // wsprintfW writes at most 1024 characters, which this buffer holds with its terminator.
        wchar_t text[1025] = {};
        wsprintfW(text, LoadResString(IDS_LIST_FULL).c_str(), static_cast<int>(most));
        ShowMessageBoxEx(text, MB_ICONWARNING);
    }
    // Reached whether the wizard ran, was cancelled or was refused, so found contacts do not carry
    // over to the next use.
    ClearFoundContacts();
    return result;
}

int CContactListWnd::AddSelectedToFolder(const wchar_t* folderName)
{
    CContactListWnd* main = CClientFacade::GetContactList();
    if (main == nullptr) return 0;
    // One refused contact turns the result to 0 but the loop goes on: with three selected and the
    // second refused, the first and third are still added. An empty selection returns 1.
    int result = 1;
    for (IQPContact* contact = GetNextSelectedContact(true); contact != nullptr; contact = GetNextSelectedContact(false))
        if (main->AddContact(contact, folderName) == 0) result = 0;
    if (participants_) RedrawAllContactLists();
    return result;
}

std::wstring CContactListWnd::SelectedEMailAddresses()
{
    std::wstring addresses;
    // Contacts with the addresses a, b and c give "a,b,c"; an empty selection gives an empty
    // string.
    bool first = true;
    for (IQPContact* contact = GetNextSelectedContact(true); contact != nullptr; contact = GetNextSelectedContact(false)) {
        if (!first) addresses += L",";
        addresses += wrap::GetEMailAddress(contact).Text();
        first = false;
    }
    return addresses;
}

void CContactListWnd::ComposeEmail()
{
    // The qualified name reaches the free function; unqualified, the lookup would stop at this
    // member, which takes no argument.
    qpcl::ComposeEmail(SelectedEMailAddresses());
}

LRESULT CContactListWnd::OnEditCommand(WORD, WORD id, HWND, BOOL&)
{
    switch (id) {
    case ID_ADD_CONTACT: AddContactWizard(); break;
    case ID_DELETE_SELECTION: DeleteSelection(); break;
    case ID_RENAME_SELECTION: BeginRename(); break;
    case ID_CONTACT_PROPERTIES: ShowProperties(); break;
    case ID_COMPOSE_EMAIL: ComposeEmail(); break;
    case ID_ADD_TO_CONTACT_LIST:
        // Acts only in a participants pane; elsewhere the command does nothing.
        if (participants_) CFolderSelectDlg(*this).Run(hwnd_);
        break;
    default: break;
    }
    return 0;
}

}  // namespace qpcl
