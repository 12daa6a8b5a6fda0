// CContactListWnd: the contact list pane (window class "QPContacts", control id 223) that the main
// window, the conversation's participants pane and the dialogs embed: an optional 18-pixel header band
// with a caption and the filter button over one contact tree (contact_tree.h). Every live pane's tree
// is in one process-wide list, so that log-in, log-out, presence and font changes reach them all at
// once through the broadcast functions below. Main thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

constexpr int kContactListId = 223;
constexpr int kContactHeaderHeight = 18;
constexpr UINT_PTR kFilterMenuTimer = 552;
constexpr UINT_PTR kHeaderToolId = 59;

class CContactListWnd : public qpcom::WindowImpl {
  public:
    CContactListWnd();
    ~CContactListWnd() override;

    // Creates the pane and its tree as a child of `owner`; the pane's window, or null.
    HWND Create(HWND owner, const RECT& rect, bool mainList, bool header, const wchar_t* caption);
    // Creates the pane in place of dialog control `controlId`, which it destroys.
    HWND CreateInPlaceOf(HWND dialog, int controlId, bool mainList, bool header, const wchar_t* caption);
    void SetConference(IQPConference* conference);
    void EnableContextMenu(bool on) { tree_->EnableContextMenu(on); }
    // Both store the main list's modes through the facade ("Sort" and "Filter").
    void SetSortMode(int mode);
    int GetSortMode() const { return tree_->GetSortMode(); }
    void SetFilterMode(int mode);
    int GetFilterMode() const { return tree_->GetFilterMode(); }
    void SnapHeightToRows();
    void SetFocusToTree();
    void SetCaption(const wchar_t* text);

    // Forwarded to the tree.
    void Reload() { tree_->Reload(); }
    void ExpandFolder(const wchar_t* name) { tree_->ExpandFolder(name); }
    void CollapseFolder(const wchar_t* name) { tree_->CollapseFolder(name); }
    int IsFolderExpanded(const wchar_t* name) { return tree_->IsFolderExpanded(name); }
    void ToggleSelectedFolder() { tree_->ToggleSelectedFolder(); }
    void SaveFolderStates() { tree_->SaveFolderStates(); }
    void SelectContact(const wchar_t* folderName, const wchar_t* userId) { tree_->SelectContact(folderName, userId); }
    void AddToSelection(const wchar_t* folderName, const wchar_t* userId) { tree_->AddToSelection(folderName, userId); }
    void SelectAll() { tree_->SelectAll(); }
    void ClearSelection() { tree_->ClearSelection(); }
    void AddContactRow(IQPContact* contact) { tree_->AddContactRow(contact); }
    int RemoveContactRow(IQPContact* contact) { return tree_->RemoveContactRow(contact); }
    void SetRowInvitedMark(IQPContact* contact, bool on) { tree_->SetRowInvitedMark(contact, on); }
    void RemoveAllRows() { tree_->RemoveAllRows(); }
    int GetSelectedCount() { return tree_->GetSelectedCount(); }
    int CountFolders() { return tree_->CountFolderRows(); }
    bool IsEmpty() { return tree_->IsEmpty(); }

    // Editing (contact_list_edit.cpp). Each needs a logged-in user (0 without) and answers the tree's
    // result. CreateFolder, RenameContact, DeleteSelection and BeginRename also need the right to change
    // the list; CreateFolder tells a user without it so (string 815).
    int AddContactByUserID(const wchar_t* userId, const wchar_t* folderName);
    int AddContact(IQPContact* contact, const wchar_t* folderName);
    int AddMultipleContacts(IQPContact** contacts, long count, const wchar_t* folderName);
    int CreateFolder(const wchar_t* name, bool renameAfter);
    int RenameContact(const wchar_t* userId, const wchar_t* folderName, const wchar_t* newName);
    // Not in a participants list; returns when the rename is over.
    void BeginRename();
    void EndRename() { tree_->EndRename(); }
    bool IsRenaming() const { return tree_->IsRenaming(); }
    // Not in a participants list (0); a selected folder holding contacts asks first (string 166), and
    // Cancel answers 0.
    int DeleteSelection();
    void ShowContextMenu() { tree_->ShowContextMenu(POINT{-1, -1}); }
    // The user's own order, one place up or down for the selected rows (contact_tree.h).
    void MoveSelectionUp() { tree_->MoveSelectionUp(); }
    void MoveSelectionDown() { tree_->MoveSelectionDown(); }
    // The e-mail addresses of the selected contacts joined by "," (empty ones kept); the iteration ends
    // at a selected folder.
    std::wstring SelectedEMailAddresses();
    // Opens "mailto:" with those addresses through the shell.
    void ComposeEmail();
    // The find-user wizard over the pane's parent, adding what it finds to the selection's folder; a
    // full list (string 205) or one the user may not change (815) is told instead. The wizard's result.
    int AddContactWizard();
    // A participants list: its selected participants go into the main list's folder `folderName`
    // (empty: the root), and every list is redrawn. 1 when each was added.
    int AddSelectedToFolder(const wchar_t* folderName);

    // Queries about the selection and the rows; the objects returned are the rows' own (no reference is
    // added for the caller), valid while the rows are.
    // The contact of the n-th selected row in display order; null for a folder row or past the end.
    IQPContact* GetSelectedContact(int n);
    // The folder of the n-th selected row: a folder row's own, a contact row's containing folder.
    IQPFolder* GetSelectedFolder(int n);
    // The selected rows' contacts one by one (one position for the whole process; `restart` begins
    // again); null at the end or at a selected folder row.
    IQPContact* GetNextSelectedContact(bool restart);
    // The contact when exactly one row is selected and it is a contact, else null.
    IQPContact* GetSingleSelectedContact();
    // The folder of the first selected row when that row is a folder, else null.
    IQPFolder* GetFirstSelectedFolder();
    bool IsFolderSelected();
    // A selected folder holds contacts (as the provider counts them).
    bool IsNonEmptyFolderSelected();
    // The name of the n-th displayed folder row; empty past the end.
    std::wstring GetFolderNameAt(int n);
    // The contact rows of the named folder (empty: the root; a participants list: every contact row).
    int CountContactsInFolder(const wchar_t* folderName);
    // The n-th displayed contact row of the named folder (a participants list: of all rows), or null.
    CContactTreeItem* GetContactRowAt(const wchar_t* folderName, int n);

    // The information dialog for the single selected contact, editable unless this is a participants
    // list; after OK the row shows the contact's new name (the rows keep their order). The dialog's
    // result: 1 unless it ended with Cancel, 0 when nothing was shown.
    int ShowProperties();

    CContactTreeWnd& Tree() { return *tree_; }
    bool HasHeader() const { return header_; }
    HWND Tooltip() const { return tooltip_; }
    bool FilterMenuJustClosed() const { return menuJustClosed_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_MOVE, OnSize)
        QP_MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_SETFONT, OnIgnore)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouse)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnMouse)
        QP_MESSAGE_HANDLER(WM_RBUTTONDOWN, OnMouse)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnMouse)
        QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnMouse)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        QP_COMMAND_ID_HANDLER(ID_FILTER_ALL, OnFilterCommand)
        QP_COMMAND_ID_HANDLER(ID_FILTER_ONLINE, OnFilterCommand)
        QP_COMMAND_ID_HANDLER(ID_START_CONVERSATION, OnPassToOwner)
        QP_COMMAND_ID_HANDLER(ID_ADD_CONTACT, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_DELETE_SELECTION, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_RENAME_SELECTION, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_ADD_TO_CONTACT_LIST, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONTACT_PROPERTIES, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_COMPOSE_EMAIL, OnEditCommand)
        QP_COMMAND_RANGE_HANDLER(kPluginCommandFirst, kPluginCommandLast, OnPluginCommand)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnIgnore(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouse(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnFilterCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnPassToOwner(WORD, WORD, HWND, BOOL&);
    LRESULT OnEditCommand(WORD, WORD, HWND, BOOL&);
    // A plug-in item of the tree's context menu: its action, with the pane as the shell's parent.
    LRESULT OnPluginCommand(WORD, WORD id, HWND, BOOL&)
    {
        tree_->PluginMenu().RunAction(id - static_cast<int>(kPluginCommandFirst), hwnd_);
        return 0;
    }

    void CreateTree();
    void PaintHeader(HDC dc, const RECT& band);
    void ShowFilterMenu(bool rightButton);

    std::unique_ptr<CContactTreeWnd> tree_;
    HWND owner_ = nullptr;
    bool header_ = false;
    bool mainList_ = false;
    bool inDialog_ = false;
    bool participants_ = false;
    qpcom::Bstr caption_;
    CGdiHandle treeFont_;
    CGdiHandle captionFont_;
    HWND tooltip_ = nullptr;
    bool menuOpen_ = false;
    bool menuJustClosed_ = false;
    CGdiHandle headerCache_;
    RECT headerRect_{};
};

// Broadcasts to every live contact tree. Log-in: each tree takes the user and (unless a participants
// list) loads its rows; log-out: each forgets them.
void LoadAllContactLists();
void ClearAllContactLists();
// Passes a contact's presence change to every tree; returns 1.
int UpdatePresenceInAllContactLists(IQPContact* contact);
// Fonts rebuilt from the settings and rows reloaded; `pane` (may be null) is invalidated with erase first.
void ApplyFontToAllContactLists(CContactListWnd* pane);
// Rows reloaded from the provider and repainted.
void RedrawAllContactLists();
// The number of live trees.
int LiveContactTreeCount();

}  // namespace qpcl
