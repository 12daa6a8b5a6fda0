// The move-contact dialog (move_contact_dialog.h).
#include "client/win32/imclient/move_contact_dialog.h"

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// The logged-in user's root folder, or null.
qpcom::ComPtr<IQPFolder> RootFolder()
{
    qpcom::ComPtr<IQPFolder> root;
    if (IQPUser* user = CClientSession::Global().GetUser()) wrap::GetRootFolder(user, root.Out());
    return root;
}

// The first folder of `root` called `name` (case-sensitive), or null.
qpcom::ComPtr<IQPFolder> FolderNamed(IQPFolder* root, const std::wstring& name)
{
    // A folder that cannot be read is passed over, so one failure does not end the search.
    const long count = wrap::GetFolderCount(root);
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPFolder> folder;
        if (SUCCEEDED(wrap::GetFolder(root, i, folder.Out())) && folder && name == wrap::GetName(folder.Get()).Text())
            return folder;
    }
    return {};
}

}  // namespace

int CMoveContactDlg::Run(CContactListWnd* pane)
{
    if (pane == nullptr) return 0;
    CMoveContactDlg dialog(pane);
    if (dialog.DoModal(State().languageLibrary, IDD_MOVE_CONTACT, GetActiveWindow()) != IDOK) return 0;
    RedrawAllContactLists();
    return 1;
}

// Takes the selection once, at opening: OnOK later moves what is in contacts_ and does not ask the
// pane again. FillFolders must come after the loop because it looks at how many contacts there
// are.
LRESULT CMoveContactDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    for (IQPContact* contact = pane_->GetNextSelectedContact(true); contact != nullptr;
         contact = pane_->GetNextSelectedContact(false))
        contacts_.emplace_back(contact);
    std::wstring names;
    if (!contacts_.empty()) names = GetContactDisplayName(contacts_.front().Get()).Text();
    // Only the first contact is named; three contacts starting with Ann show as "Ann, ...".
    if (contacts_.size() > 1) names += L", ...";
    SetDlgItemTextW(hwnd_, IDC_MOVE_NAMES, names.c_str());
    FillFolders();
    return TRUE;
}

void CMoveContactDlg::FillFolders()
{
    HWND list = Item(IDC_MOVE_FOLDERS);
    const qpcom::ComPtr<IQPFolder> root = RootFolder();
    // A single contact is not offered the folder it already sits in.
    bool rootEntry = true;
    std::wstring excluded;
    // A flag of its own, because an empty `excluded` could also be the name of a folder.
    bool exclude = false;
    if (contacts_.size() == 1) {
        qpcom::ComPtr<IQPFolder> parent;
        if (SUCCEEDED(wrap::GetParentFolder(contacts_.front().Get(), parent.Out())) && parent) {
            if (wrap::GetIsRoot(parent.Get())) {
                rootEntry = false;
            } else {
                excluded = wrap::GetName(parent.Get()).Text();
                exclude = true;
            }
        }
    }
    // The root goes in before the folders. The temporary string lives until SendMessageW returns,
    // by which time the combo box has copied it.
    if (rootEntry) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(IDS_ROOT_FOLDER).c_str()));
    if (root) {
        const long count = wrap::GetFolderCount(root.Get());
        for (long i = 0; i < count; ++i) {
            qpcom::ComPtr<IQPFolder> folder;
            if (FAILED(wrap::GetFolder(root.Get(), i, folder.Out())) || !folder) continue;
            const qpcom::Bstr name = wrap::GetName(folder.Get());
            if (exclude && excluded == name.Text()) continue;
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.Text()));
        }
    }
    // In an empty list this selects nothing, and ChosenFolder then answers with the root.
    SendMessageW(list, CB_SETCURSEL, 0, 0);
}

// Goes by the entry's text and not by its index, because FillFolders may leave out the root, the
// contact's present folder or an unreadable one, so list positions need not match the provider's.
qpcom::ComPtr<IQPFolder> CMoveContactDlg::ChosenFolder()
{
    qpcom::ComPtr<IQPFolder> root = RootFolder();
    if (!root) return root;
    HWND list = Item(IDC_MOVE_FOLDERS);
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return root;
    // CB_GETLBTEXTLEN does not count the terminating zero that CB_GETLBTEXT writes, hence the
    // extra character; the resize below cuts it off again.
    std::wstring text(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
    text.resize(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()))));
    if (text == LoadResString(IDS_ROOT_FOLDER)) return root;
    qpcom::ComPtr<IQPFolder> folder = FolderNamed(root.Get(), text);
    // A folder that was renamed or removed while the dialog was open is no longer found, and the
    // contacts go to the root.
    return folder ? folder : root;
}

LRESULT CMoveContactDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    // Without a logged-in user there is nowhere to move to: the dialog waits for Cancel.
    const qpcom::ComPtr<IQPFolder> target = ChosenFolder();
    if (!target) return 0;
    for (const auto& contact : contacts_)
        wrap::MoveContact(target.Get(), contact.Get());
    // Reached whatever the single moves returned, so a refused move does not keep the dialog open.
    EndDialog(IDOK);
    return 0;
}

LRESULT CMoveContactDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(IDCANCEL);
    return 0;
}

}  // namespace qpcl
