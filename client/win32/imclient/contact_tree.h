// CContactTreeWnd: the rows of one contact list pane and the window that shows them. The pane creates a
// system tree-view window ("SysTreeView32", id 100) and this object subclasses it: the control's own
// items and painting are never used; the tree keeps its rows in two lists (every row in creation order,
// and the displayed rows in sort order), keeps them in step with the logged-in user's folders and
// contacts and their presence, paints them off screen, handles keys, mouse and scrolling, and answers
// the tree-view messages (TVM_GETNEXTITEM, TVM_GETITEMW ...) with its own rows, whose handles are the
// row objects. A participants list (SetConference) holds the rows a conversation adds instead.
// Main thread.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/contact_rename_edit.h"
#include "client/win32/imclient/contact_tip.h"
#include "client/win32/imclient/contact_tree_item.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/link_button.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/ptr_list.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

// The tree's timers and child ids.
constexpr UINT_PTR kTreeHoverTimer = 88;
constexpr UINT_PTR kTreeAlertTimer = 91;
constexpr UINT kTreeAlertDelayMs = 5000;
constexpr int kContactTreeId = 100;
constexpr int kTreeIndent = 21;

class CContactTreeDropTarget;

class CContactTreeWnd : public qpcom::WindowImpl {
  public:
    CContactTreeWnd();
    ~CContactTreeWnd() override;

    // Takes over the pane's tree-view window; false when it cannot.
    bool Attach(HWND treeWindow) { return SubclassWindow(treeWindow); }
    // After Attach: the logged-in user, the row tooltip, the alert timer, the empty-list hint, the row
    // height.
    void Initialize();
    void SetOwner(HWND owner) { owner_ = owner; }
    HWND Owner() const { return owner_; }
    void SetMainList(bool on) { mainList_ = on; }
    bool IsMainList() const { return mainList_; }
    void EnableContextMenu(bool on) { contextMenu_ = on; }
    // Makes this a conversation's participants list.
    void SetConference(IQPConference* conference);
    bool IsParticipantsList() const { return participants_; }

    // Loading and clearing.
    void Reload();
    void OnLoggedIn();
    void OnLoggedOut();
    void RemoveAllRows();
    void Refresh();

    // Order, filter and expansion.
    void SetSortMode(int mode);
    int GetSortMode() const { return sortMode_; }
    void ToggleSortMode();
    void Sort();
    void RereadSequencesAndSort();
    void SetFilterMode(int mode);
    int GetFilterMode() const { return filterMode_; }
    void RebuildDisplayList();
    void SetExpanded(CContactTreeItem* row, bool expanded, bool noRebuild);
    void ExpandFolder(const wchar_t* name);
    void CollapseFolder(const wchar_t* name);
    int IsFolderExpanded(const wchar_t* name);
    void ToggleSelectedFolder();
    void RestoreExpandedStates();
    void SaveFolderStates();

    // Presence. OnPresenceChanged: 1 when the tree window is gone or the event was taken, 0 when nobody is
    // logged in or the contact is not in the list.
    int OnPresenceChanged(IQPContact* contact);
    void UpdateItemPresence(CContactTreeItem* row);
    void ComposeRowText(CContactTreeItem* row);
    void AlertPresenceChange(IQPContact* contact, QPPresenceState oldState, QPPresenceState newState);
    bool AlertsArmed() const { return alertsArmed_; }

    // Participants-list rows.
    void AddContactRow(IQPContact* contact);
    int RemoveContactRow(IQPContact* contact);
    bool IsRowInvited(IQPContact* contact);
    void SetRowInvitedMark(IQPContact* contact, bool on);

    // Look-ups and counts.
    CContactTreeItem* DisplayedRowByUserId(const wchar_t* userId);
    CContactTreeItem* FolderRowByName(const wchar_t* name);
    CContactTreeItem* ContactRowOfFolder(const CContactTreeItem* folderRow, const wchar_t* userId);
    // The displayed contact row of `userId` directly under `folderRow` (null: the root), or null.
    CContactTreeItem* ContactRowIn(CContactTreeItem* folderRow, const wchar_t* userId);
    int CountContactRows(const CContactTreeItem* folderRow);
    int CountFolderRows();
    int CountOnlineContactRows(const CContactTreeItem* folderRow);
    std::vector<CContactTreeItem*> DisplayRows() { return Snapshot(display_); }
    std::vector<CContactTreeItem*> AllRows() { return Snapshot(rows_); }
    bool IsLoaded() const { return loaded_; }
    bool IsEmpty() const { return display_.Count() == 0; }

    // Selection.
    int GetSelectedCount();
    std::vector<CContactTreeItem*> SelectedRows();
    void SelectSingle(CContactTreeItem* row);
    void AddRowToSelection(CContactTreeItem* row);
    void SelectAll();
    void ClearSelection();
    void SelectRange(CContactTreeItem* row, CContactTreeItem* anchor);
    void ExtendSelection(bool up, int count);
    // The contact's row in the named folder alone, else that folder's row.
    void SelectContact(const wchar_t* folderName, const wchar_t* userId);
    // Adds the contact row of `userId` in folder `folderName` (empty: the root) to the selection;
    // nothing when there is none.
    void AddToSelection(const wchar_t* folderName, const wchar_t* userId);
    CContactTreeItem* Anchor() const { return anchor_; }

    // Editing (contact_tree_edit.cpp). Every change goes to the provider first and is then mirrored in
    // the rows; a refused create or add is shown (ShowListError) and answers 0.
    // A folder of the root named `name`, made unique among the folder rows by an appended 2, 3, ...;
    // with `renameAfter` its in-place rename follows at once. 1 on success.
    int CreateFolder(const wchar_t* name, bool renameAfter);
    // Into the folder row of that shown name, else the root; 1 on success.
    int AddContactByUserID(const wchar_t* userId, const wchar_t* folderName);
    int AddContact(IQPContact* contact, const wchar_t* folderName);
    int AddMultipleContacts(IQPContact** contacts, long count, const wchar_t* folderName);
    // Deletes the selected rows (a selected folder with all its contacts) and selects the row beside
    // the anchor in its folder. A row whose removal the provider refused stays. Returns 1.
    int DeleteSelection();
    // The in-place rename of the single selected row; returns when it was committed or cancelled (a
    // message loop runs meanwhile). The commit renames the row the rename began on.
    void BeginRename();
    // Commits an open rename now.
    void EndRename();
    // The editor's commit: 1 when the row took `text`, 0 for an empty text, a refusal or a row gone.
    int ApplyRename(const wchar_t* text);
    bool IsRenaming() const { return renaming_; }
    // Sets the shown name of the contact row with `userId` in the folder row named `folderName`
    // without telling the provider; 0 when there is no such row (a contact of the root is never found).
    int RenameContact(const wchar_t* userId, const wchar_t* folderName, const wchar_t* newName);
    // The single selected contact row takes its contact's display name again.
    void RefreshSelectedName();
    // The user's own order: each selected row one place up (from the first; a row at 0 stays) or down
    // (from the last), through the provider, which renumbers the rest; then every row's number is read
    // again and the rows re-sorted. Nothing without a selection.
    void MoveSelectionUp() { MoveSelection(true); }
    void MoveSelectionDown() { MoveSelection(false); }
    // Drop checks: whether the row may go into `folder` (null: the root) with user ID `userId` (null:
    // its own), whether its shown name `name` (null: its own) is free there, whether it may be renamed
    // to `name`.
    bool CanMoveContactTo(CContactTreeItem* row, IQPFolder* folder, const wchar_t* userId);
    bool CanUseNameIn(CContactTreeItem* row, IQPFolder* folder, const wchar_t* name);
    bool CanRenameTo(CContactTreeItem* row, const wchar_t* name);
    // Shows code `code` (0: the session's last error): the list limits and an unknown user in the
    // tree's own words, anything else as the provider's error.
    void ShowListError(QPErrorCode code);

    // The context menu (contact_tree_menu.cpp): menu 298 with its items adjusted to the selection and
    // the user's rights; the caller destroys it. Null when the menu is disabled or nothing is selected.
    HMENU CreateContextMenu();
    // At `position` (client coordinates; -1, -1: at the first selected row), owned by the pane.
    void ShowContextMenu(POINT position);
    // The plug-in items of the last context menu made (commands 567...).
    const CPluginMenuMap& PluginMenu() const { return pluginMenu_; }
    // While a tree's context menu is open (no hover tip and no second menu meanwhile).
    static bool ContextMenuOpen();

    // Geometry and painting.
    void EnsureVisible(CContactTreeItem* row);
    CContactTreeItem* HitTest(POINT point);
    bool GetRowRect(CContactTreeItem* row, bool textOnly, RECT* rect);
    void Invalidate(bool erase);
    void InvalidateRow(CContactTreeItem* row);
    void UpdateHint(bool force);
    void UpdateVerticalScroll();
    int RowHeight(HDC dc = nullptr);
    int ScrollPosition() const { return topIndex_; }
    CLinkButton& Hint() { return hint_; }
    CContactTipWnd& Tip() { return tip_; }

    // Drag and drop (contact_tree_drop.cpp). RegisterDropTarget makes and registers the tree's drop
    // target (false when it cannot); the tree revokes it when its window goes. DoDragContacts runs the
    // OLE drag of the selected rows from pointer (x, y); 1 when a drop took an effect.
    bool RegisterDropTarget();
    void RevokeDropTarget();
    int DoDragContacts(int x, int y);
    // Where a drop at `point` (client coordinates) lands with `dragged` (the single dragged row or
    // null): the row under it, the insertion index (-1: no position) and the target folder.
    struct DropPlace {
        CContactTreeItem* row = nullptr;
        long index = -1;
        IQPFolder* folder = nullptr;
    };
    DropPlace GetDropPlace(POINT point, const CContactTreeItem* dragged);
    // Moves, copies or invites the selected rows of `source` at `point`, as the keys (MK_CONTROL) say.
    void DropContacts(CContactTreeWnd* source, POINT point, DWORD keys);
    // Adds (or, in a participants list, invites) one person at `point`; 1 on success.
    int AddDroppedUser(const wchar_t* userId, const wchar_t* name, POINT point);
    // Imports every card of a zero-terminated vCard block at `point`; 0 only for a null block.
    int DropVCardText(const char* block, POINT point);
    // The y of the drop's insertion line, -50 for none.
    int DropLine() const { return dropLineY_; }
    CContactTreeItem* DropHighlight() const { return dropHighlight_; }
    // The registered drop target (no reference added), or null.
    IDropTarget* DropTarget() const;

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_MOVE, OnSize)
        QP_MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
        QP_MESSAGE_HANDLER(WM_HSCROLL, OnHScroll)
        QP_MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
        QP_MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
        QP_MESSAGE_HANDLER(WM_KEYUP, OnSwallow)
        QP_MESSAGE_HANDLER(WM_CHAR, OnSwallow)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
        QP_MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDoubleClick)
        QP_MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRButtonDown)
        QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnRButtonUp)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        QP_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
        QP_MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
        QP_MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
        QP_MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
        QP_MESSAGE_HANDLER(WM_USER + 50, OnGetBackBuffer)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
        QP_COMMAND_ID_HANDLER(32788, OnHintCommand)
        QP_MESSAGE_RANGE_HANDLER(0x1100, 0x1200, OnTreeViewMessage)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    friend class CContactTreeDropTarget;
    HIMAGELIST MakeDragImage(CContactTreeItem* row, POINT pointer);
    void MoveSelection(bool up);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetFont(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnVScroll(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHScroll(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseWheel(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSwallow(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonDoubleClick(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnFocus(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShowWindow(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnGetBackBuffer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHintCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnTreeViewMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnContextMenu(UINT, WPARAM, LPARAM, BOOL&);

    static std::vector<CContactTreeItem*> Snapshot(CPtrList& list);
    CContactTreeItem* MakeContactRow(IQPContact* contact, IQPFolder* folder, CContactTreeItem* parent);
    CContactTreeItem* MakeFolderRow(IQPFolder* folder);
    void DeleteAllRows();
    bool IsDisplayed(const CContactTreeItem* row);
    int DisplayIndex(const CContactTreeItem* row);
    void NotifySelectionChanged(CContactTreeItem* oldRow, CContactTreeItem* newRow);
    void CreateFonts();
    void PaintRows(HDC dc, const RECT& client);
    void PaintRow(HDC dc, CContactTreeItem* row, const RECT& rect);
    void ScrollTo(int bar, int position);
    void HideTip();
    void ShowTipForCursor();
    void ResolvePlaceholder(CContactTreeItem* row);
    bool Owns(const CContactTreeItem* row);
    void DeleteRow(CContactTreeItem* row);
    CContactTreeItem* RowAfterDeletion();
    CContactTreeItem* ShowNewContact(IQPContact* contact, IQPFolder* folder, CContactTreeItem* folderRow);
    CContactTreeItem* TargetFolderRow(IQPFolder* folder);

    // The model.
    CPtrList rows_;     // owns every row, in creation order
    CPtrList display_;  // the displayed rows, in sort order
    qpcom::ComPtr<IQPUser> user_;
    qpcom::ComPtr<IQPFolder> root_;
    qpcom::ComPtr<IQPConference> conference_;
    int sortMode_ = 1;
    int filterMode_ = 0;
    bool mainList_ = false;
    bool participants_ = false;
    bool loaded_ = false;
    bool loading_ = false;
    bool alertsArmed_ = false;
    bool contextMenu_ = true;
    CPluginMenuMap pluginMenu_;
    int widest_ = 0;

    // The window side.
    HWND owner_ = nullptr;
    int rowHeight_ = 18;
    int topIndex_ = 0;     // the first on-screen display row
    int hScroll_ = 0;      // pixels
    CContactTreeItem* anchor_ = nullptr;
    CContactTreeItem* focusEnd_ = nullptr;
    POINT clickPoint_{};
    bool buttonDownOnRow_ = false;
    bool deferredSingleSelect_ = false;
    bool trackingMouse_ = false;
    bool dragging_ = false;
    CContactTreeItem* dropHighlight_ = nullptr;
    CContactTreeDropTarget* dropTarget_ = nullptr;  // one reference while registered
    int dropLineY_ = -50;
    CGdiHandle normalFont_;
    CGdiHandle boldFont_;
    CGdiHandle offlineFont_;
    CGdiHandle backBuffer_;
    CBitmapImage icons_;
    CContactTipWnd tip_;
    RECT tippedRect_{};
    CLinkButton hint_;

    // The rename.
    CContactRenameEdit renameEdit_;
    CContactTreeItem* renameRow_ = nullptr;  // the row the open rename began on
    bool renaming_ = false;
};

}  // namespace qpcl
