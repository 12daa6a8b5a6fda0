// Contacts dragged out of a contact tree and dropped onto one: the tree's drop target, the start of a
// drag, and what a drop of contact rows, vCard text or ".vcf" files does to the tree.
#include "client/win32/imclient/contact_tree_drop.h"

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/save_prompt.h"
#include "client/win32/imclient/vcard.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {
namespace {

// Runs an OLE drag of the selected rows and turns drops into moves, copies, invitations or vCard
// imports. During a drag the drop target calls GetDropPlace for the row, index and folder under
// the pointer, and shows the result through the tree's dropHighlight_ and dropLineY_, which the
// tree's painting shares. Drop clears that feedback first and then hands the data to DropContacts
// or DropVCardText, which work out the place again from the same point. Changes go to the provider
// before the rows follow, and the display list is rebuilt last.
constexpr int kNoLine = -50;
constexpr int kScrollBand = 20;
constexpr DWORD kScrollDelayMs = 200;

// Folders are told apart by name, as the tree's folder rows are.
bool SameFolder(IQPFolder* a, IQPFolder* b)
{
    // Two null pointers count as the same folder, while a null and a real folder do not. The name
    // comparison ignores case.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return lstrcmpiW(wrap::GetName(a).Text(), wrap::GetName(b).Text()) == 0;
}

// The text of a locked block, read no further than the block's size.
std::string BlockText(HGLOBAL block)
{
    std::string text;
    // A block that cannot be locked gives an empty text. The copy also guarantees the terminating
    // zero that DropVCardText needs, even when the block itself has none.
    if (const auto* bytes = static_cast<const char*>(GlobalLock(block))) {
        text.assign(bytes, strnlen(bytes, GlobalSize(block)));
        GlobalUnlock(block);
    }
    return text;
}

}  // namespace

// ---- The tree's side.

bool CContactTreeWnd::RegisterDropTarget()
{
    // OLE refuses a second registration of the same window, so an earlier target has to go first.
    RevokeDropTarget();
    CContactTreeDropTarget* target = CContactTreeDropTarget::Create(this);  // the tree's reference
    if (target == nullptr) return false;
    GetContactDragFormats();
    if (!target->Register(hwnd_)) {
        target->Release();
        return false;
    }
    dropTarget_ = target;
    return true;
}

void CContactTreeWnd::RevokeDropTarget()
{
    // Safe to call repeatedly: dropTarget_ is null unless a registration succeeded. The target
    // leaves OLE before the tree gives up its own reference.
    if (dropTarget_ == nullptr) return;
    dropTarget_->Revoke();
    dropTarget_->Release();
    dropTarget_ = nullptr;
}

IDropTarget* CContactTreeWnd::DropTarget() const
{
    return dropTarget_;
}

// Finds where a drop lands. Index -1 means no particular position, which is what a contact gets
// over a folder row or over the empty area below the rows.
CContactTreeWnd::DropPlace CContactTreeWnd::GetDropPlace(POINT point, const CContactTreeItem* dragged)
{
    DropPlace place;
    place.row = HitTest(point);
    const bool folderDragged = dragged != nullptr && dragged->IsFolder();
    if (place.row != nullptr && (place.row->IsContact() || folderDragged)) {
        const RECT& r = place.row->rect;
        // The lower half of a row means the place after it. For a row from 40 to 58 with sequence
        // 3 the middle is 49, so y = 49 gives index 3 and y = 50 gives 4.
        place.index = place.row->sequence + (point.y > (r.top + r.bottom) / 2 ? 1 : 0);
    } else if (place.row != nullptr) {
        place.index = -1;
    } else {
        // Outside the rows, the top three pixels (y below 3) stand for the first place.
        place.index = point.y < 3 ? 0 : -1;
    }
    // A folder row carries its own folder and a contact row the folder it lies in, so both name
    // the target directly; without a row the target is the root.
    place.folder = place.row != nullptr ? place.row->folder.Get() : root_.Get();
    return place;
}

// DoDragDrop runs its own message loop and returns when the drag has ended, so the lines after it
// are the clean-up for a drop and a cancel alike.
int CContactTreeWnd::DoDragContacts(int x, int y)
{
    if (!user_ || !wrap::CanModifyContactList(user_.Get())) return 0;
    const std::vector<CContactTreeItem*> selected = SelectedRows();
    if (selected.empty()) return 0;
    // Only a single dragged row is passed on as such; with several rows the drop target gets no
    // row and skips the checks that need one.
    CContactTreeItem* single = selected.size() == 1 ? selected[0] : nullptr;
    auto source = qpcom::ComPtr<CContactDropSource>::Adopt(CContactDropSource::Create());
    auto data = qpcom::ComPtr<CContactDataObject>::Adopt(
        CContactDataObject::Create(this, static_cast<int>(selected.size()), single));
    if (!source || !data) return 0;
    if (single != nullptr && !State().rightToLeft) data->SetDragImage(MakeDragImage(single, POINT{x, y}));
    dragging_ = true;
    dropHighlight_ = nullptr;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result = DoDragDrop(data.Get(), source.Get(), DROPEFFECT_MOVE | DROPEFFECT_COPY, &effect);
    dragging_ = false;
    dropHighlight_ = nullptr;
    ImageList_EndDrag();
    // A drop that the target refused also ends with DRAGDROP_S_DROP, so the effect has to be
    // checked as well.
    return result == DRAGDROP_S_DROP && effect != DROPEFFECT_NONE ? 1 : 0;
}

// Draws icon and name on magenta, which becomes the transparent colour, and starts the image-list
// drag that DoDragContacts ends with ImageList_EndDrag. Returns null, with no drag begun, when the
// icons have no size or the image list cannot be made.
HIMAGELIST CContactTreeWnd::MakeDragImage(CContactTreeItem* row, POINT pointer)
{
    int stripWidth = 0, cell = 0;
    if (!icons_.GetSize(&stripWidth, &cell) || cell <= 0) return nullptr;
    HDC screen = GetDC(hwnd_);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ oldFont = SelectObject(dc, normalFont_.Get());
    RECT measure{};
    DrawTextW(dc, row->name.Text(), -1, &measure, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    // The name starts kTreeIndent (21) pixels in, so a name 80 pixels wide gives a picture 101
    // wide, one icon cell high.
    const int width = (measure.right - measure.left) + kTreeIndent, height = cell;
    CGdiHandle bitmap(CreateCompatibleBitmap(screen, width, height));
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap.Get());
    RECT all{0, 0, width, height};
    CGdiHandle magenta(CreateSolidBrush(RGB(255, 0, 255)));
    FillRect(dc, &all, static_cast<HBRUSH>(magenta.Get()));
    RECT icon{0, 0, cell, cell};
    icons_.DrawCellTransparent(dc, icon, RGB(255, 0, 255), IconCell(*row));
    RECT text{kTreeIndent, 0, width, height};
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, row->name.Text(), -1, &text, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    // The bitmap must leave the device context before ImageList_AddMasked reads it, as a bitmap
    // can be selected into only one context at a time.
    SelectObject(dc, oldBitmap);
    SelectObject(dc, oldFont);
    DeleteDC(dc);
    ReleaseDC(hwnd_, screen);
    HIMAGELIST image = ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 1, 0);
    if (image == nullptr) return nullptr;
    ImageList_AddMasked(image, static_cast<HBITMAP>(bitmap.Get()), RGB(255, 0, 255));
    // The hot spot is the pointer's offset within the row, so the picture keeps its place under
    // the pointer: pointer (50, 45) on a row at (0, 40) gives (50, 5).
    ImageList_BeginDrag(image, 0, pointer.x - row->rect.left, pointer.y - row->rect.top);
    return image;
}

// Handles each selected row of the source in one of three ways: a move within this tree, an
// invitation when this is a participants list, or a new contact in the target folder. The place is
// worked out once, from the first row, and applies to all of them.
void CContactTreeWnd::DropContacts(CContactTreeWnd* source, POINT point, DWORD keys)
{
    WaitCursor wait;
    const bool sameTree = source == this;
    if (sameTree && participants_) return;
    // Rows from another tree are always copied, whatever the keys say; within one tree MK_CONTROL
    // decides. A participants list has already turned down its own rows, so the move branch never
    // runs for it.
    const bool copy = !sameTree || (keys & MK_CONTROL) != 0;
    const std::vector<CContactTreeItem*> rows = source->SelectedRows();
    if (rows.empty()) return;
    const DropPlace place = GetDropPlace(point, rows.front());
    IQPFolder* target = place.folder;
    CContactTreeItem* targetRow = TargetFolderRow(target);
    bool failed = false, moved = false;
    for (CContactTreeItem* row : rows) {
        if (!copy) {
            if (row->IsFolder()) {
                // Folders have an order only in the root, so a folder row moves only when the
                // target is the root or the pointer is over another folder row.
                const bool allowed = SameFolder(target, root_.Get()) || (place.row != nullptr && place.row->IsFolder());
                if (place.index != row->sequence && allowed &&
                    SUCCEEDED(wrap::SetSequence(row->folder.Get(), place.index))) {
                    // The row follows only after the provider has accepted the change, so a
                    // refused move leaves both as they were.
                    row->sequence = place.index;
                    moved = true;
                }
            } else if (place.index != row->sequence || !SameFolder(target, row->folder.Get())) {
                // The index alone does not decide: a contact with sequence 2 dropped at index 2 of
                // another folder still has to move, hence the folder comparison before this call.
                if (target != nullptr && SUCCEEDED(wrap::MoveContactAt(target, row->contact.Get(), place.index))) {
                    row->sequence = place.index;
                    row->folder = target;
                    row->parent = targetRow;
                    // The last argument holds back the rebuild, because RebuildDisplayList runs
                    // once after the loop. The move branch never sets failed, so that rebuild is
                    // certain to follow a move.
                    if (targetRow != nullptr && !targetRow->expanded) SetExpanded(targetRow, true, true);
                    moved = true;
                }
            }
        } else if (participants_) {
            // Folders and contacts that are not online are passed over without a message, while
            // the remaining rows are still invited.
            if (row->IsFolder() || !IsOnlineState(wrap::GetAvailability(row->contact.Get()))) continue;
            if (CConversationWnd* conversation = CConversationList::Global().FindByConference(conference_.Get()))
                conversation->InviteUser(row->contact.Get());
        } else {
            if (row->IsFolder()) continue;
            qpcom::ComPtr<IQPContact> created;
            if (target == nullptr || FAILED(wrap::CreateContact(target, row->userId.Text(), created.Out())) ||
                !created) {
                // One refused contact does not stop the others; the error is shown once, after the
                // loop.
                failed = true;
                continue;
            }
            // The new contact takes over the name shown in the source tree, and is then put at the
            // drop position before its row is made.
            wrap::SetDisplayName(created.Get(), row->name.Text());
            wrap::MoveContactAt(target, created.Get(), place.index);
            MakeContactRow(created.Get(), target, targetRow);
            Invalidate(false);
        }
    }
    if (failed) {
        ShowListError(static_cast<QPErrorCode>(0));
    } else {
        RereadSequencesAndSort();
        RebuildDisplayList();
    }
    if (moved && sortMode_ == 1 && CClientSettings::Global().GetShowArrangeNotice()) CHintDlg().DoModal(IDS_ARRANGE_HINT);
}

// Takes one person known only by user ID and name. A contact list creates the contact in the
// folder under the point; a participants list looks the user up and invites them through the
// conversation's window, provided that they are online and such a window exists.
int CContactTreeWnd::AddDroppedUser(const wchar_t* userId, const wchar_t* name, POINT point)
{
    WaitCursor wait;
    // No row is dragged here, so over a folder row the index is -1 and the person goes into that
    // folder without a set position.
    const DropPlace place = GetDropPlace(point, nullptr);
    bool added = false;
    if (!participants_) {
        qpcom::ComPtr<IQPContact> contact;
        if (place.folder != nullptr && SUCCEEDED(wrap::CreateContact(place.folder, userId, contact.Out())) && contact) {
            wrap::SetDisplayName(contact.Get(), name);
            wrap::MoveContactAt(place.folder, contact.Get(), place.index);
            MakeContactRow(contact.Get(), place.folder, TargetFolderRow(place.folder));
            added = true;
        }
    } else if (conference_ && user_) {
        qpcom::ComPtr<IQPContact> contact;
        if (SUCCEEDED(wrap::LookupUser(user_.Get(), userId, contact.Out())) && contact) {
            if (IsOnlineState(wrap::GetAvailability(contact.Get()))) {
                if (CConversationWnd* conversation = CConversationList::Global().FindByConference(conference_.Get()))
                    added = conversation->InviteUser(contact.Get());
            }
        }
    }
    if (place.row != nullptr && place.row->IsFolder() && !place.row->expanded) SetExpanded(place.row, true, true);
    if (!added) return 0;
    RereadSequencesAndSort();
    RebuildDisplayList();
    return 1;
}

// Imports the cards one by one, each through AddDroppedUser at the same point, so every success
// changes the tree before the next card is placed.
int CContactTreeWnd::DropVCardText(const char* block, POINT point)
{
    if (block == nullptr) return 0;
    int added = 0;
    QPErrorCode lastError = static_cast<QPErrorCode>(0);
    bool failed = false;
    for (const std::string& card : SplitVCards(block)) {
        const int result = ImportVCard(card.c_str(), [&](const wchar_t* userId, const wchar_t* name) {
            return AddDroppedUser(userId, name, point) == 1;
        });
        if (result == 1) {
            ++added;
        } else {
            failed = true;
            // Read straight after the failure, since work on the next card could replace the
            // session's last error.
            lastError = CClientSession::Global().GetLastError();
        }
    }
    if (!participants_) Reload();
    // An error is shown only when nothing was added: one success among three cards hides the other
    // two failures, and several failures give one message, for the last.
    if (added == 0 && failed && lastError != 0) ShowListError(lastError);
    return 1;
}

// ---- The drop target.

bool CContactTreeDropTarget::Register(HWND window)
{
    // The window is remembered only after OLE accepted it, so Revoke does nothing after a failed
    // registration. OLE holds its own reference to this object until then.
    if (FAILED(RegisterDragDrop(window, this))) return false;
    window_ = window;
    registered_ = true;
    return true;
}

void CContactTreeDropTarget::Revoke()
{
    if (!registered_) return;
    registered_ = false;
    RevokeDragDrop(window_);
}

// Asks whether the data can be had in a format without fetching it, which is cheap enough for
// every DragOver. Format 0 is no valid clipboard format and counts as not offered.
bool CContactTreeDropTarget::Offers(IDataObject* data, UINT format) const
{
    if (data == nullptr || format == 0) return false;
    FORMATETC wanted = HGlobalFormat(format);
    return data->QueryGetData(&wanted) == S_OK;
}

STDMETHODIMP CContactTreeDropTarget::DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect)
{
    if (effect == nullptr) return E_INVALIDARG;
    // Kept because DragOver and DragLeave are not given the data object; DragLeave lets it go.
    data_ = data;
    firstOver_ = true;
    repaintPending_ = false;
    scrollDirection_ = -1;
    inScrollZone_ = false;
    // A point the pointer will not normally have, so that the first DragOver counts as a movement.
    lastPoint_ = POINT{-1, -1};
    const ContactDragFormats& f = GetContactDragFormats();
    if (!Offers(data, f.contact) && !Offers(data, f.userIds) && !Offers(data, CF_HDROP)) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    UpdateWindow(window_);
    // The first feedback comes from the same code as the later ones; firstOver_ makes it the
    // entering kind, which starts the drag picture.
    return DragOver(keys, point, effect);
}

// Sets the effect for the format found first, in the order contact rows, files, vCard, then
// scrolls the tree when the pointer rests near its upper or lower edge.
STDMETHODIMP CContactTreeDropTarget::DragOver(DWORD keys, POINTL screenPoint, DWORD* effect)
{
    if (effect == nullptr) return E_INVALIDARG;
    POINT point{screenPoint.x, screenPoint.y};
    ScreenToClient(window_, &point);
    const ContactDragFormats& f = GetContactDragFormats();
    IDataObject* data = data_.Get();
    if (Offers(data, f.contact) || Offers(data, f.userIds)) {
        *effect = ContactFeedback(point, MoveOrCopyEffect(keys), firstOver_ ? Feedback::kEntering : Feedback::kMoving);
    } else if (Offers(data, CF_HDROP)) {
        *effect = FileFeedback(point);
    } else if (Offers(data, f.vCard)) {
        *effect = ContactFeedback(point, DROPEFFECT_COPY, firstOver_ ? Feedback::kEntering : Feedback::kMoving);
    } else {
        *effect = DROPEFFECT_NONE;
    }
    firstOver_ = false;

    const bool moved = point.x != lastPoint_.x || point.y != lastPoint_.y;
    lastPoint_ = point;
    RECT client{};
    GetClientRect(window_, &client);
    int direction = -1;
    // In a client area 200 pixels high, y below 20 scrolls up and y from 180 on scrolls down.
    if (point.y < client.top + kScrollBand) direction = SB_LINEUP;
    else if (point.y >= client.bottom - kScrollBand) direction = SB_LINEDOWN;
    // OLE keeps calling while the pointer rests. Outside the bands a resting pointer needs nothing
    // more, but inside them these calls drive the scrolling.
    if (!moved && direction == -1) return S_OK;
    const int before = tree_->ScrollPosition();
    if (direction == -1) {
        inScrollZone_ = false;
        scrollDirection_ = -1;
    } else {
        if (!inScrollZone_ || direction != scrollDirection_) {
            inScrollZone_ = true;
            scrollDirection_ = direction;
            // Entering a band or changing to the other one starts the delay afresh, so merely
            // crossing the edge does not scroll.
            scrollZoneTick_ = GetTickCount();
        }
        *effect |= DROPEFFECT_SCROLL;
        // Entered at tick 1000, the tree does not scroll at 1200 but does at 1201, and then one
        // line with each further call. The unsigned difference stays right when the tick count
        // wraps.
        if (GetTickCount() - scrollZoneTick_ > kScrollDelayMs) {
            SendMessageW(window_, WM_VSCROLL, static_cast<WPARAM>(direction), 0);
            repaintPending_ = true;
        }
    }
    // Painting waits until a call in which the tree did not scroll. The drag picture is hidden
    // meanwhile, as painting beneath it would leave traces of it on the screen.
    if (tree_->ScrollPosition() == before && repaintPending_) {
        ImageList_DragShowNolock(FALSE);
        UpdateWindow(window_);
        ImageList_DragShowNolock(TRUE);
        repaintPending_ = false;
    }
    return S_OK;
}

void CContactTreeDropTarget::SetHighlight(CContactTreeItem* row)
{
    // An unchanged row ends here, so a pointer moving within one row causes no repainting.
    if (tree_->dropHighlight_ == row) return;
    tree_->InvalidateRow(tree_->dropHighlight_);
    tree_->dropHighlight_ = row;
    tree_->InvalidateRow(row);
    repaintPending_ = true;
}

void CContactTreeDropTarget::SetDropLine(int y, bool force)
{
    const int old = tree_->dropLineY_;
    if (y == old && !force) return;
    RECT client{};
    GetClientRect(window_, &client);
    // Both the old and the new line are repainted, 12 pixels to either side: a line at 58
    // invalidates 46 to 70. The value for no line has nothing to repaint.
    for (int line : {old, y}) {
        if (line == kNoLine) continue;
        RECT band{0, line - 12, client.right, line + 12};
        InvalidateRect(window_, &band, FALSE);
    }
    tree_->dropLineY_ = y;
    repaintPending_ = true;
}

// Files are accepted only over a contact row; a folder row or the empty area gives no highlight
// and no effect.
DWORD CContactTreeDropTarget::FileFeedback(POINT point)
{
    CContactTreeItem* row = tree_->HitTest(point);
    if (row != nullptr && !row->IsContact()) row = nullptr;
    SetHighlight(row);
    return row != nullptr ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// Updates the line, the highlight and the drag picture together and returns the effect that
// remains of the proposed one. DragLeave calls it with kLeaving to take everything down and
// ignores the result.
DWORD CContactTreeDropTarget::ContactFeedback(POINT point, DWORD effect, Feedback state)
{
    qpcom::ComPtr<IContactDragSource> source = OwnContactDragSource(data_.Get());
    const int count = source ? source->SelectedCount() : 0;
    CContactTreeItem* dragged = source ? source->SingleRow() : nullptr;
    const CContactTreeWnd::DropPlace place = tree_->GetDropPlace(point, dragged);
    CContactTreeItem* over = place.row;

    // 1-2. The insertion line.
    int line = kNoLine;
    if (state != Feedback::kLeaving) {
        const bool severalOrFolder = count > 1 || (dragged != nullptr && dragged->IsFolder());
        if (over != nullptr && (over->IsContact() || severalOrFolder)) {
            // The line matches the index from GetDropPlace: below the row when the index lies
            // after it, otherwise above. With several rows over a folder the index is -1, so the
            // line is at its top.
            line = place.index > over->sequence ? over->rect.bottom : over->rect.top;
        } else if (over == nullptr) {
            int lastBottom = 2;
            // Rows with an empty rectangle have no place on the screen and are left out, so the
            // line comes under the lowest visible row, or at 2 when there is none.
            for (CContactTreeItem* row : tree_->DisplayRows())
                if (!IsRectEmpty(&row->rect)) lastBottom = std::max<int>(lastBottom, row->rect.bottom);
            line = place.index == -1 ? lastBottom : 2;
        }
    }
    SetDropLine(line, state != Feedback::kMoving);
    // 3. The folder highlight.
    SetHighlight(state != Feedback::kLeaving && over != nullptr && over->IsFolder() ? over : nullptr);

    // 4. The effect. A data object offering the contact formats that is not this process's own (another
    // instance's, say) names no rows this tree can reach: it gets none.
    if (!source) {
        effect = Offers(data_.Get(), GetContactDragFormats().vCard) &&
                         !Offers(data_.Get(), GetContactDragFormats().contact) &&
                         !Offers(data_.Get(), GetContactDragFormats().userIds)
                     ? effect
                     : DROPEFFECT_NONE;
    } else if (tree_->IsParticipantsList() &&
               (source->SourceTree() == tree_ ||
                (dragged != nullptr && (dragged->IsFolder() || !IsOnlineState(dragged->state))))) {
        // A participants list takes neither its own rows nor a single folder or offline contact.
        // With several rows there is no single one to test, and DropContacts passes over the
        // unsuitable ones instead.
        effect = DROPEFFECT_NONE;
    } else if (count == 1 && dragged != nullptr && state != Feedback::kLeaving) {
        const bool copying = effect == DROPEFFECT_COPY;
        const bool overFolder = (over != nullptr && over->IsFolder()) || copying;
        // Dropping a contact on the folder it is already in, or copying it beside a row of that
        // folder, would add nothing new. A folder over its own row is turned down here too.
        if (over != nullptr && overFolder && SameFolder(place.folder, dragged->folder.Get())) {
            effect = DROPEFFECT_NONE;
        } else if (over == nullptr && copying && dragged->IsContact() &&
                   SameFolder(tree_->root_.Get(), dragged->folder.Get())) {
            // The same rule for the empty area, which stands for the root.
            effect = DROPEFFECT_NONE;
        } else if (dragged->IsFolder() && over != nullptr && over->IsContact() &&
                   !SameFolder(over->folder.Get(), tree_->root_.Get())) {
            // A folder may go between contacts of the root, but not among those of another folder,
            // because folders are not nested.
            effect = DROPEFFECT_NONE;
        } else if (!tree_->IsParticipantsList() && (!tree_->CanMoveContactTo(dragged, place.folder, nullptr) ||
                                                    !tree_->CanUseNameIn(dragged, place.folder, nullptr))) {
            effect = DROPEFFECT_NONE;
        }
    }

    // 5. The drag picture.
    if (source && source->DragImage() != nullptr) {
        // Entering and leaving must pair up, as ImageList_DragEnter locks updates of the window
        // until ImageList_DragLeave.
        if (state == Feedback::kEntering) {
            ImageList_DragEnter(window_, point.x, point.y);
        } else if (state == Feedback::kLeaving) {
            ImageList_DragLeave(window_);
        } else {
            ImageList_DragMove(point.x, point.y);
        }
    }
    return effect;
}

// Takes down all feedback and forgets the data object. Drop calls it too, so it must leave nothing
// that the drop itself still needs.
STDMETHODIMP CContactTreeDropTarget::DragLeave()
{
    const ContactDragFormats& f = GetContactDragFormats();
    if (Offers(data_.Get(), f.contact) || Offers(data_.Get(), f.userIds) || Offers(data_.Get(), f.vCard))
        ContactFeedback(lastPoint_, DROPEFFECT_NONE, Feedback::kLeaving);
    else
        SetHighlight(nullptr);
    scrollDirection_ = -1;
    inScrollZone_ = false;
    if (repaintPending_) {
        // Painted only now, after the drag picture has left the window.
        UpdateWindow(window_);
        repaintPending_ = false;
    }
    data_.Reset();
    return S_OK;
}

void CContactTreeDropTarget::DropFiles(HDROP drop, POINT point)
{
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // The reported length excludes the terminating zero, so a path of 10 characters needs a
        // buffer of 11; the resize afterwards drops the zero again.
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        HGLOBAL text = LoadVCardFile(path.c_str());
        // A file that gives no text is skipped and the remaining ones are still tried.
        if (text == nullptr) continue;
        tree_->DropVCardText(BlockText(text).c_str(), point);
        GlobalFree(text);
    }
}

STDMETHODIMP CContactTreeDropTarget::Drop(IDataObject* data, DWORD keys, POINTL screenPoint, DWORD* effect)
{
    if (effect == nullptr) return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    if (data == nullptr || tree_ == nullptr) return E_FAIL;
    POINT point{screenPoint.x, screenPoint.y};
    ScreenToClient(window_, &point);
    // From here on only the data parameter may be used, because this call resets data_.
    DragLeave();
    *effect = DROPEFFECT_COPY;
    const ContactDragFormats& f = GetContactDragFormats();
    STGMEDIUM medium{};
    FORMATETC contact = HGlobalFormat(f.contact), vCard = HGlobalFormat(f.vCard);
    FORMATETC files = HGlobalFormat(CF_HDROP);
    // The contact format comes first because such data can lead back to the source tree and its
    // rows, which allows a move. The fetched block itself is not read; it only has to be released.
    if (SUCCEEDED(data->GetData(&contact, &medium))) {
        qpcom::ComPtr<IContactDragSource> source = OwnContactDragSource(data);
        if (source && source->SourceTree() != nullptr) {
            *effect = MoveOrCopyEffect(keys);
            tree_->DropContacts(source->SourceTree(), point, keys);
        } else {
            *effect = DROPEFFECT_NONE;
        }
    } else if (SUCCEEDED(data->GetData(&vCard, &medium))) {
        tree_->DropVCardText(BlockText(medium.hGlobal).c_str(), point);
    } else if (SUCCEEDED(data->GetData(&files, &medium))) {
        DropFiles(static_cast<HDROP>(medium.hGlobal), point);
    } else {
        return S_OK;
    }
    // Whichever branch fetched the data, its medium is freed once here, after the tree has
    // finished with it.
    ReleaseStgMedium(&medium);
    return S_OK;
}

}  // namespace qpcl
