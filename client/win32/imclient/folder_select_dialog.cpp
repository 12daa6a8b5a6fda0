// The folder selection dialog (folder_select_dialog.h).
#include "client/win32/imclient/folder_select_dialog.h"

#include <vector>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

// Asks for one of the user's folders in a modal list and passes the picked name to the pane. Run
// fetches the root before DoModal because OnInitDialog fills the list from it; OnList keeps
// chosen_ in step with the selection, and OnClose ends the dialog with the button's id. An empty
// name means the root, which is also what a user without folders gets.
int CFolderSelectDlg::Run(HWND owner)
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return 0;
    root_.Reset();
    if (FAILED(wrap::GetRootFolder(user, root_.Out())) || !root_) return 0;
    chosen_.clear();
    if (wrap::GetFolderCount(root_.Get()) > 0 && DoModal(State().languageLibrary, IDD_FOLDER_SELECT, owner) != IDOK)
        return 0;
    // Exit may begin while the modal dialog is up; the pane is then left alone.
    if (State().shuttingDown) return 1;
    return pane_.AddSelectedToFolder(chosen_.c_str());
}

LRESULT CFolderSelectDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    dialogFont_.ApplyDialogFont(hwnd_);
    CenterInWorkArea(hwnd_);
    HWND list = Item(IDC_FOLDER_LIST);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(IDS_ROOT_FOLDER).c_str()));
    int selected = 0;
    const long folders = wrap::GetFolderCount(root_.Get());
    for (long i = 0; i < folders; ++i) {
        qpcom::ComPtr<IQPFolder> folder;
        // A folder that cannot be read is left out of the list and the rest still appear.
        if (FAILED(wrap::GetFolder(root_.Get(), i, folder.Out())) || !folder) continue;
        const qpcom::Bstr name = wrap::GetName(folder.Get());
        const auto at = static_cast<int>(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.Text())));
        if (selected == 0 && !chosen_.empty() && chosen_ == name.Text()) selected = at;
    }
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    return TRUE;
}

LRESULT CFolderSelectDlg::OnList(WORD code, WORD, HWND list, BOOL&)
{
    if (code == LBN_SELCHANGE) {
        const auto at = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        chosen_.clear();
        // Item 0 is the root and LB_ERR is negative, so both leave the name empty.
        if (at > 0) {
            // The length excludes the terminator: a name of 6 characters needs 7.
            std::vector<wchar_t> text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, at, 0)) + 1);
            SendMessageW(list, LB_GETTEXT, at, reinterpret_cast<LPARAM>(text.data()));
            chosen_ = text.data();
        }
    } else if (code == LBN_DBLCLK) {
        EndDialog(IDOK);
    }
    return 0;
}

LRESULT CFolderSelectDlg::OnClose(WORD, WORD id, HWND, BOOL&)
{
    EndDialog(id);
    return 0;
}

}  // namespace qpcl
