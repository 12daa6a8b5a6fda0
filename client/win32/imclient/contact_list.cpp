// The contact list pane: its header band with the filter menu, the tree it carries, and the broadcasts
// over every live tree.
#include "client/win32/imclient/contact_list.h"

#include <commctrl.h>

#include <algorithm>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_info_dialog.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/ptr_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// The key colour of the filter pictures: it marks the parts that let the header or menu background
// through.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// Every live pane's tree, in the order the panes were created.
CPtrList& LiveTrees()
{
    // The list borrows its pointers: each tree belongs to its pane, which enters it in OnCreate
    // and takes it out in OnDestroy.
    static CPtrList trees;
    return trees;
}

std::vector<CContactTreeWnd*> Trees()
{
    // Broadcasts walk this copy, so a pane added or removed by a handler does not shift the
    // indexes under the loop. The pointers are still borrowed and good only while their panes
    // live.
    std::vector<CContactTreeWnd*> trees;
    for (int i = 0; i < LiveTrees().Count(); ++i)
        trees.push_back(static_cast<CContactTreeWnd*>(LiveTrees().GetAt(i)));
    return trees;
}

HFONT MakeUiFont(int weight)
{
    // The caller owns the new font and must delete it; CreateTree hands both of its fonts to
    // CGdiHandle members.
    return CreateFontW(PointsToFontHeight(0), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                       GetDefaultFontName().c_str());
}

}  // namespace

// The tree object exists before any window does, so the modes, the conference and the forwarded
// calls have a target even before Create.
CContactListWnd::CContactListWnd() : tree_(std::make_unique<CContactTreeWnd>()) {}

CContactListWnd::~CContactListWnd()
{
    if (IsWindow()) KillTimer(hwnd_, kFilterMenuTimer);
}

qpcom::WindowClass& CContactListWnd::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPContacts", 0, nullptr, nullptr};
    return cls;
}

HWND CContactListWnd::Create(HWND owner, const RECT& rect, bool mainList, bool header, const wchar_t* caption)
{
    // These are stored first because creating the window already sends messages to the handlers,
    // and OnSize, for one, reads header_.
    owner_ = owner;
    mainList_ = mainList;
    header_ = header;
    caption_ = qpcom::Bstr(caption != nullptr ? caption : L"");
    DWORD style = WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP;
    if (inDialog_) style |= WS_BORDER;
    if (WindowImpl::Create(owner, rect, nullptr, style, 0, kContactListId) == nullptr) return nullptr;
    // When the tree cannot be made the pane's window is still returned, so code that uses the
    // tree's handle tests tree_->IsWindow() first.
    CreateTree();
    return hwnd_;
}

HWND CContactListWnd::CreateInPlaceOf(HWND dialog, int controlId, bool mainList, bool header, const wchar_t* caption)
{
    HWND placeholder = GetDlgItem(dialog, controlId);
    RECT rect{};
    // The rectangle is read before the control is destroyed and mapped from screen to dialog
    // coordinates, in which a child is placed. Without such a control it stays empty and the pane
    // starts with no size.
    if (placeholder != nullptr) {
        GetWindowRect(placeholder, &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        DestroyWindow(placeholder);
    }
    // Set before Create, which reads it to add the border.
    inDialog_ = true;
    return Create(dialog, rect, mainList, header, caption);
}

void CContactListWnd::CreateTree()
{
    const RECT client = ClientRect();
    // The tree fills what lies below the band: with a header and a client height of 200 it starts
    // at 18 and is 182 high. A pane lower than the band gives it height 0, not a negative one.
    const int top = header_ ? kContactHeaderHeight : 0;
    HWND tree = CreateWindowExW(WS_EX_TRANSPARENT, WC_TREEVIEWW, L"QPContactsTree", 0x520100B0, 0, top, client.right,
                                std::max<LONG>(client.bottom - top, 0), hwnd_,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kContactTreeId)), nullptr, nullptr);
    if (tree == nullptr || !tree_->Attach(tree)) return;
    // A control does not own the font it is given, so the pane keeps the handle in a member for as
    // long as the tree may draw with it. The caption font is used by PaintHeader alone.
    treeFont_.Reset(MakeUiFont(500));
    captionFont_.Reset(MakeUiFont(700));
    SendMessageW(tree, WM_SETFONT, reinterpret_cast<WPARAM>(treeFont_.Get()), 0);
    tree_->Initialize();
    SetFocus(tree);
    tree_->SetOwner(owner_);
    if (mainList_) tree_->SetMainList(true);

    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | WS_BORDER | TTS_NOPREFIX, 0, 0, 0, 0, hwnd_,
                               nullptr, nullptr, nullptr);
    if (tooltip_ != nullptr) {
        const std::wstring text = LoadResString(IDS_HEADER_TIP);
        // The tool is a rectangle of the pane, not a window of its own, and is not subclassed, so
        // the tooltip learns of the mouse only through the messages OnMouse relays. The 1 by 1
        // rectangle is a placeholder until OnSize sets the band's.
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = hwnd_;
        tool.uId = kHeaderToolId;
        tool.rect = RECT{0, 0, 1, 1};
        tool.lpszText = const_cast<wchar_t*>(text.c_str());
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // The size message sent during creation came before the tree and the tooltip existed, so the
    // layout is run once more by hand.
    BOOL handled = TRUE;
    OnSize(WM_SIZE, 0, 0, handled);
}

LRESULT CContactListWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    // From here until OnDestroy the broadcasts reach this tree, even while it has no window yet;
    // those that need a handle therefore test IsWindow.
    LiveTrees().AddTail(tree_.get());
    return 0;
}

LRESULT CContactListWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    // A parent gets WM_DESTROY before its children are destroyed, so the tree's window can still
    // be used here. It is hidden first to keep the removal of the rows off the screen.
    if (tree_->IsWindow()) ShowWindow(tree_->Handle(), SW_HIDE);
    tree_->RemoveAllRows();
    // Taken out before the pane can delete the tree, or the next broadcast would call into a dead
    // object.
    LiveTrees().Remove(tree_.get());
    KillTimer(hwnd_, kFilterMenuTimer);
    return 0;
}

void CContactListWnd::SetConference(IQPConference* conference)
{
    tree_->SetConference(conference);
    // From now on the contact queries ignore folders, the information dialog opens read-only and
    // OnPassToOwner sends nothing.
    participants_ = true;
}

void CContactListWnd::SetSortMode(int mode)
{
    // The tree takes the mode before the options are saved. Without a current facade the mode
    // still applies but is not stored.
    tree_->SetSortMode(mode);
    if (CClientFacade* facade = CClientFacade::Current()) facade->SaveViewOptions();
}

void CContactListWnd::SetFilterMode(int mode)
{
    if (IsWindow()) InvalidateRect(hwnd_, nullptr, FALSE);
    tree_->SetFilterMode(mode);
    // The picture in the cached band depends on the mode, while the band's size does not change;
    // without the reset OnPaint would copy the old picture again.
    headerCache_.Reset();
    if (CClientFacade* facade = CClientFacade::Current()) facade->SaveViewOptions();
}

void CContactListWnd::SnapHeightToRows()
{
    // At least 1, so that a tree without a row height cannot cause a division by zero below.
    const int row = std::max(tree_->RowHeight(), 1);
    RECT client = ClientRect();
    const int top = client.top + (header_ ? kContactHeaderHeight : 0) + 3;
    // With a client height of 200, a header and rows of 16, top is 21 and 179 % 16 leaves 3. The
    // pane shrinks to 197, which holds exactly 11 rows.
    const int remainder = (client.bottom - top) % row;
    if (remainder == 0) return;
    RECT window{};
    GetWindowRect(hwnd_, &window);
    // MoveWindow places a child in its parent's client coordinates, while GetWindowRect answers in
    // screen coordinates.
    MapWindowPoints(nullptr, GetParent(hwnd_), reinterpret_cast<POINT*>(&window), 2);
    MoveWindow(hwnd_, window.left, window.top, window.right - window.left, window.bottom - window.top - remainder, TRUE);
}

void CContactListWnd::SetFocusToTree()
{
    if (tree_->IsWindow()) SetFocus(tree_->Handle());
}

void CContactListWnd::SetCaption(const wchar_t* text)
{
    caption_ = qpcom::Bstr(text != nullptr ? text : L"");
    // The caption is drawn into the cached band, so the old bitmap must go for the new text to
    // show.
    headerCache_.Reset();
    if (IsWindow()) InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT CContactListWnd::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    // The handler serves WM_MOVE too, whose parameters are a position, so the size is read from
    // the window and not from the message.
    const RECT client = ClientRect();
    const int top = header_ ? kContactHeaderHeight : 0;
    if (tree_->IsWindow())
        SetWindowPos(tree_->Handle(), nullptr, 0, top, client.right, std::max<LONG>(client.bottom - top, 0),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    if (tooltip_ != nullptr) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = hwnd_;
        tool.uId = kHeaderToolId;
        // Without a header top is 0, which makes the tool's rectangle empty, so no tip appears.
        tool.rect = RECT{0, 0, client.right, top};
        SendMessageW(tooltip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return 0;
}

LRESULT CContactListWnd::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&)
{
    // The pane has no keyboard handling of its own, so the focus moves on to the tree.
    SetFocusToTree();
    return 0;
}

void CContactListWnd::PaintHeader(HDC dc, const RECT& band)
{
    const bool system = State().useWindowsColors;
    const COLORREF background = system ? GetSysColor(COLOR_APPWORKSPACE) : State().frameColor;
    const COLORREF text = system ? GetSysColor(COLOR_CAPTIONTEXT) : RGB(255, 255, 255);
    CGdiHandle brush(CreateSolidBrush(background));
    FillRect(dc, &band, static_cast<HBRUSH>(brush.Get()));
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, background);
    SetTextColor(dc, text);
    HGDIOBJ old = SelectObject(dc, captionFont_.Get());
    // After the size come a tab length of 3, a left margin of 2 and a right margin of 1.
    DRAWTEXTPARAMS params{sizeof params, 3, 2, 1, 0};
    RECT r = band;
    DrawTextExW(dc, const_cast<wchar_t*>(caption_.Text()), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS,
                &params);
    // The old font goes back in before the DC is given up, so captionFont_ is not left selected in
    // it.
    SelectObject(dc, old);
    CBitmapImage filter;
    filter.LoadFromResource(State().languageLibrary, GetFilterMode() == 0 ? IDB_FILTER_ALL : IDB_FILTER_ONLINE);
    int width = 0, height = 0;
    // Drawn last and flush right: in a band 200 wide, a picture of 20 covers 180 to 200, over the
    // end of a long caption. When no size can be had, the band stays without a picture.
    if (filter.GetSize(&width, &height))
        filter.DrawTransparent(dc, RECT{band.right - width, 0, band.right, band.bottom}, kMagenta);
}

LRESULT CContactListWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even without a header, because they validate the update region;
    // otherwise Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(hwnd_, &ps);
    if (header_) {
        const RECT client = ClientRect();
        const RECT band{0, 0, client.right, kContactHeaderHeight};
        if (!headerCache_ || !EqualRect(&band, &headerRect_) || ps.fErase) {
            // The bitmap is made for the window's DC, since one made for a fresh memory DC would
            // be monochrome. The width is at least 1 because a pane may have no width yet.
            headerCache_.Reset(CreateCompatibleBitmap(dc, std::max<LONG>(band.right, 1), band.bottom));
            MemoryDc memory(dc);
            memory.Select(headerCache_.Get());
            PaintHeader(memory, band);
            headerRect_ = band;
        }
        // The memory DC of the block above is gone by now, which matters because a bitmap can be
        // selected into only one DC at a time.
        MemoryDc memory(dc);
        memory.Select(headerCache_.Get());
        BitBlt(dc, 0, 0, band.right, band.bottom, memory, 0, 0, SRCCOPY);
    }
    EndPaint(hwnd_, &ps);
    return 0;
}

LRESULT CContactListWnd::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id != kFilterMenuTimer) {
        handled = FALSE;
        return 0;
    }
    // A window timer repeats until killed; this one is meant to fire once after each menu.
    KillTimer(hwnd_, kFilterMenuTimer);
    menuJustClosed_ = false;
    return 0;
}

LRESULT CContactListWnd::OnSetCursor(UINT, WPARAM window, LPARAM, BOOL& handled)
{
    // The tree's cursor messages are offered to its parent first. Leaving them unhandled lets the
    // tree choose its own cursor.
    if (reinterpret_cast<HWND>(window) != hwnd_) {
        handled = FALSE;
        return 0;
    }
    POINT point{};
    GetCursorPos(&point);
    ScreenToClient(hwnd_, &point);
    HCURSOR hand = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER));
    // Rows 0 to 17 of the client area are the band. If the hand cursor cannot be loaded the arrow
    // is shown there too.
    const bool overBand = header_ && point.y <= kContactHeaderHeight - 1 && hand != nullptr;
    SetCursor(overBand ? hand : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    return TRUE;
}

LRESULT CContactListWnd::OnMouse(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    if (tooltip_ != nullptr) {
        MSG relay{hwnd_, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
        SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relay));
    }
    // The tooltip above gets its messages in any case; only the clicks stop here without a header
    // or while the menu is up.
    if (!header_ || menuOpen_) return 0;
    // The cast keeps the sign, as a position above the client area is negative.
    const int y = static_cast<short>(HIWORD(lParam));
    // A left click opens the menu only on the band and not just after it was closed, or the click
    // that dismisses the menu would open it again. A right click on the pane opens it regardless
    // of both.
    if (message == WM_LBUTTONUP && y <= kContactHeaderHeight && !menuJustClosed_) ShowFilterMenu(false);
    else if (message == WM_RBUTTONUP) ShowFilterMenu(true);
    return 0;
}

void CContactListWnd::ShowFilterMenu(bool rightButton)
{
    HMENU menu = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(IDM_CONTACT_FILTER));
    if (menu == nullptr) return;
    HMENU popup = GetSubMenu(menu, 0);
    // A menu does not own its item bitmaps, so these holders must outlive both the tracking and
    // the DestroyMenu below.
    CGdiHandle allPicture, onlinePicture;
    const auto setPicture = [&](UINT id, UINT bitmap, CGdiHandle& holder) {
        CBitmapImage image;
        image.LoadFromResource(State().languageLibrary, bitmap);
        holder.Reset(image.CreateOpaqueCopy(kMagenta, GetSysColor(COLOR_MENU)));
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_BITMAP;
        info.hbmpItem = holder.Bitmap();
        SetMenuItemInfoW(popup, id, FALSE, &info);
    };
    setPicture(ID_FILTER_ALL, IDB_FILTER_ALL, allPicture);
    setPicture(ID_FILTER_ONLINE, IDB_FILTER_ONLINE, onlinePicture);
    CheckMenuRadioItem(popup, ID_FILTER_ALL, ID_FILTER_ALL + 3, GetFilterMode() == 1 ? ID_FILTER_ONLINE : ID_FILTER_ALL,
                       MF_BYCOMMAND);
    const RECT client = ClientRect();
    // The menu hangs from the band's lower right corner: TPM_RIGHTALIGN puts its right edge at
    // this x, and TrackPopupMenu wants screen coordinates.
    POINT corner{client.right, kContactHeaderHeight};
    ClientToScreen(hwnd_, &corner);
    // TrackPopupMenu returns only once the menu is closed and dispatches messages meanwhile, hence
    // the flag for OnMouse. The choice is not its result here but arrives as a WM_COMMAND for
    // OnFilterCommand.
    menuOpen_ = true;
    TrackPopupMenu(popup, TPM_RIGHTALIGN | (rightButton ? TPM_RIGHTBUTTON : 0), corner.x, corner.y, 0, hwnd_, nullptr);
    menuOpen_ = false;
    // A loaded menu that is attached to no window has to be destroyed by its user; the popup goes
    // with it.
    DestroyMenu(menu);
    menuJustClosed_ = true;
    // OnTimer clears the flag after one double-click time; until then left clicks on the band are
    // ignored.
    SetTimer(hwnd_, kFilterMenuTimer, GetDoubleClickTime(), nullptr);
}

LRESULT CContactListWnd::OnNotify(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    const auto* header = reinterpret_cast<NMHDR*>(lParam);
    // The owner hears only of selection changes and deleted items, and its answer goes back to the
    // tree. Other notifications are answered with 0.
    if (header != nullptr && header->idFrom == static_cast<UINT_PTR>(kContactTreeId) &&
        (header->code == TVN_SELCHANGEDW || header->code == TVN_DELETEITEMW) && owner_ != nullptr)
        return SendMessageW(owner_, WM_NOTIFY, wParam, lParam);
    return 0;
}

LRESULT CContactListWnd::OnFilterCommand(WORD, WORD id, HWND, BOOL&)
{
    SetFilterMode(id == ID_FILTER_ONLINE ? 1 : 0);
    return 0;
}

// Conversations from a participants list come with the conversation windows.
LRESULT CContactListWnd::OnPassToOwner(WORD, WORD, HWND, BOOL&)
{
    // The owner gets ID_SEND_MESSAGE, not the command that came in, in the form of a menu command:
    // no notification code and no control handle.
    if (!participants_ && owner_ != nullptr) SendMessageW(owner_, WM_COMMAND, ID_SEND_MESSAGE, 0);
    return 0;
}

IQPContact* CContactListWnd::GetSelectedContact(int n)
{
    const auto selected = tree_->SelectedRows();
    if (n < 0 || n >= static_cast<int>(selected.size())) return nullptr;
    CContactTreeItem* row = selected[static_cast<size_t>(n)];
    return row->IsContact() ? row->contact.Get() : nullptr;
}

IQPFolder* CContactListWnd::GetSelectedFolder(int n)
{
    const auto selected = tree_->SelectedRows();
    if (n < 0 || n >= static_cast<int>(selected.size())) return nullptr;
    return selected[static_cast<size_t>(n)]->folder.Get();
}

IQPContact* CContactListWnd::GetNextSelectedContact(bool restart)
{
    // One position serves all panes, so a walk should end before another begins. The selection is
    // read anew on each call, and a folder row does not advance the position: with contact A,
    // folder F and contact B selected the answers are A, null, null.
    static int position = 0;
    if (restart) position = 0;
    const auto selected = tree_->SelectedRows();
    if (position >= static_cast<int>(selected.size())) return nullptr;
    CContactTreeItem* row = selected[static_cast<size_t>(position)];
    if (row->IsFolder()) return nullptr;
    ++position;
    return row->contact.Get();
}

int CContactListWnd::ShowProperties()
{
    if (CContactInfoDlg::RunForSelection(this, !participants_) == 0) return 0;
    // The selection is read again because messages ran while the dialog was open and the rows may
    // have changed. Only the text of the row is rebuilt, which keeps its place.
    const auto selected = tree_->SelectedRows();
    if (selected.size() == 1 && selected[0]->IsContact()) {
        CContactTreeItem* row = selected[0];
        row->name = GetContactDisplayName(row->contact.Get());
        tree_->ComposeRowText(row);
        tree_->InvalidateRow(row);
    }
    return 1;
}

IQPContact* CContactListWnd::GetSingleSelectedContact()
{
    const auto selected = tree_->SelectedRows();
    return selected.size() == 1 && selected[0]->IsContact() ? selected[0]->contact.Get() : nullptr;
}

IQPFolder* CContactListWnd::GetFirstSelectedFolder()
{
    const auto selected = tree_->SelectedRows();
    return !selected.empty() && selected[0]->IsFolder() ? selected[0]->folder.Get() : nullptr;
}

bool CContactListWnd::IsFolderSelected()
{
    for (CContactTreeItem* row : tree_->SelectedRows())
        if (row->IsFolder()) return true;
    return false;
}

bool CContactListWnd::IsNonEmptyFolderSelected()
{
    // The provider's count is asked, not the displayed rows, so contacts without a row at present
    // count as well.
    for (CContactTreeItem* row : tree_->SelectedRows())
        if (row->IsFolder() && wrap::GetContactCount(row->folder.Get()) > 0) return true;
    return false;
}

std::wstring CContactListWnd::GetFolderNameAt(int n)
{
    // Only folder rows count n down: for n = 1 the first folder lowers it to 0 and the second is
    // the match. A negative n matches nothing.
    for (CContactTreeItem* row : tree_->DisplayRows())
        if (row->IsFolder() && n-- == 0) return row->name.Text();
    return {};
}

int CContactListWnd::CountContactsInFolder(const wchar_t* folderName)
{
    const bool root = folderName == nullptr || folderName[0] == 0;
    CContactTreeItem* folderRow = root ? nullptr : tree_->FolderRowByName(folderName);
    // A null folder row stands for the root, so an unknown name has to leave here or the root's
    // contacts would be counted for it. A participants list goes on, as folders play no part
    // there.
    if (!root && folderRow == nullptr && !participants_) return 0;
    return tree_->CountContactRows(folderRow);
}

CContactTreeItem* CContactListWnd::GetContactRowAt(const wchar_t* folderName, int n)
{
    const bool root = folderName == nullptr || folderName[0] == 0;
    CContactTreeItem* folderRow = root ? nullptr : tree_->FolderRowByName(folderName);
    if (!root && folderRow == nullptr && !participants_) return nullptr;
    for (CContactTreeItem* row : tree_->DisplayRows()) {
        // Rows of other folders are passed over without lowering n. A contact directly under the
        // root has a null parent, which equals the null folderRow of the root.
        if (!row->IsContact() || (!participants_ && row->parent != folderRow)) continue;
        if (n-- == 0) return row;
    }
    return nullptr;
}

void LoadAllContactLists()
{
    for (CContactTreeWnd* tree : Trees()) tree->OnLoggedIn();
}

void ClearAllContactLists()
{
    for (CContactTreeWnd* tree : Trees()) tree->OnLoggedOut();
}

int UpdatePresenceInAllContactLists(IQPContact* contact)
{
    for (CContactTreeWnd* tree : Trees()) tree->OnPresenceChanged(contact);
    return 1;
}

void ApplyFontToAllContactLists(CContactListWnd* pane)
{
    // The header band belongs to the pane's window and not to the tree's, so refreshing the trees
    // would not repaint it.
    if (pane != nullptr && pane->IsWindow()) InvalidateRect(pane->Handle(), nullptr, TRUE);
    for (CContactTreeWnd* tree : Trees()) {
        if (tree->IsWindow()) SendMessageW(tree->Handle(), WM_SETFONT, 0, 0);
        tree->Refresh();
    }
}

void RedrawAllContactLists()
{
    for (CContactTreeWnd* tree : Trees()) {
        tree->Refresh();
        // UpdateWindow paints at once, so the new rows show even if the caller keeps the thread
        // busy afterwards.
        if (tree->IsWindow()) UpdateWindow(tree->Handle());
    }
}

int LiveContactTreeCount()
{
    return LiveTrees().Count();
}

}  // namespace qpcl
