// The contact tree's model: loading the rows from the user's folders, the two sort orders, the filter,
// folder expansion, presence updates with their alerts, and the participants-list rows.
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/contact_popups.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Adapts the typed comparison to the untyped pointers that CPtrList sorts.
int PresenceOrder(void* a, void* b)
{
    return CompareByPresence(static_cast<CContactTreeItem*>(a), static_cast<CContactTreeItem*>(b));
}

int SequenceOrder(void* a, void* b)
{
    return CompareBySequence(static_cast<CContactTreeItem*>(a), static_cast<CContactTreeItem*>(b));
}

// User ids match without regard to case, and a null id counts as empty.
bool SameUser(const qpcom::Bstr& a, const wchar_t* b)
{
    return lstrcmpiW(a.Text(), b != nullptr ? b : L"") == 0;
}

// An exact comparison, code unit by code unit: unlike SameUser, it tells "Work" from "work".
bool SameText(const qpcom::Bstr& a, const wchar_t* b)
{
    const std::wstring_view left(a.Text()), right(b != nullptr ? b : L"");
    return left == right;
}

}  // namespace

// Copies the pointers so that a caller can change the list while it walks the rows. The copy owns
// nothing, and its pointers go stale once the rows are deleted.
std::vector<CContactTreeItem*> CContactTreeWnd::Snapshot(CPtrList& list)
{
    std::vector<CContactTreeItem*> rows;
    rows.reserve(static_cast<size_t>(list.Count()));
    for (CPtrList::Node* node = list.FindNode(list.GetFirst()); node != nullptr; node = node->next)
        rows.push_back(static_cast<CContactTreeItem*>(node->item));
    return rows;
}

CContactTreeWnd::CContactTreeWnd() = default;

CContactTreeWnd::~CContactTreeWnd()
{
    if (IsWindow()) {
        KillTimer(hwnd_, kTreeHoverTimer);
        KillTimer(hwnd_, kTreeAlertTimer);
    }
    RevokeDropTarget();  // a window that went without WM_DESTROY through this object
    // The display list holds the same pointers as rows_, so it is emptied before the rows are
    // deleted.
    display_.RemoveAll();
    DeleteAllRows();
    root_.Reset();
}

// Frees the rows that rows_ owns and clears the members pointing at single rows. It leaves
// display_ alone, so callers must empty that list first.
void CContactTreeWnd::DeleteAllRows()
{
    for (CContactTreeItem* row : Snapshot(rows_)) delete row;
    rows_.RemoveAll();
    anchor_ = focusEnd_ = dropHighlight_ = renameRow_ = nullptr;
}

// Turns the tree into a participants list. The conference is kept so that ResolvePlaceholder can
// look up contacts for placeholder rows later.
void CContactTreeWnd::SetConference(IQPConference* conference)
{
    participants_ = true;
    conference_ = conference;
}

// Adds the row to rows_ alone; whoever calls it must also bring the row into display_. The parent
// is null for a contact of the root.
CContactTreeItem* CContactTreeWnd::MakeContactRow(IQPContact* contact, IQPFolder* folder,
                                                  CContactTreeItem* parent)
{
    auto* row = new CContactTreeItem;
    row->kind = CContactTreeItem::kContact;
    row->folder = folder;
    row->parent = parent;
    row->contact = contact;
    row->name = GetContactDisplayName(contact);
    row->sequence = wrap::GetSequence(contact);
    row->userId = wrap::GetUserID(contact);
    // Comes after the other fields are set, since it reads the contact, and the text measuring it
    // leads to reads the name and folder.
    UpdateItemPresence(row);
    rows_.AddTail(row);
    return row;
}

CContactTreeItem* CContactTreeWnd::MakeFolderRow(IQPFolder* folder)
{
    auto* row = new CContactTreeItem;
    row->kind = CContactTreeItem::kFolder;
    row->folder = folder;
    row->name = wrap::GetName(folder);
    row->sequence = wrap::GetSequence(folder);
    ComposeRowText(row);
    rows_.AddTail(row);
    return row;
}

// Appends to rows_ without emptying it, so the earlier rows must be gone already, as they are
// after OnLoggedOut.
void CContactTreeWnd::Reload()
{
    user_ = CClientSession::Global().GetUser();
    if (!user_) return;
    WaitCursor wait;
    // ComposeRowText only ever raises this width, so it starts again from zero before the new rows
    // are measured.
    widest_ = 0;
    hScroll_ = topIndex_ = 0;
    if (IsWindow()) {
        SCROLLINFO none{sizeof none, SIF_RANGE | SIF_POS | SIF_PAGE, 0, 0, 0, 0, 0};
        SetScrollInfo(hwnd_, SB_HORZ, &none, TRUE);
        SetScrollInfo(hwnd_, SB_VERT, &none, TRUE);
    }
    root_.Reset();
    loading_ = true;
    if (SUCCEEDED(wrap::GetRootFolder(user_.Get(), root_.Out())) && root_) {
        const long contacts = wrap::GetContactCount(root_.Get());
        for (long i = 0; i < contacts; ++i) {
            qpcom::ComPtr<IQPContact> contact;
            if (SUCCEEDED(wrap::GetContact(root_.Get(), i, contact.Out())) && contact)
                MakeContactRow(contact.Get(), root_.Get(), nullptr);
        }
        const long folders = wrap::GetFolderCount(root_.Get());
        for (long i = 0; i < folders; ++i) {
            qpcom::ComPtr<IQPFolder> folder;
            if (FAILED(wrap::GetFolder(root_.Get(), i, folder.Out())) || !folder) continue;
            // The folder row is made before its contacts because each of them keeps a pointer to
            // it as parent.
            CContactTreeItem* folderRow = MakeFolderRow(folder.Get());
            const long inside = wrap::GetContactCount(folder.Get());
            for (long k = 0; k < inside; ++k) {
                qpcom::ComPtr<IQPContact> contact;
                if (SUCCEEDED(wrap::GetContact(folder.Get(), k, contact.Out())) && contact)
                    MakeContactRow(contact.Get(), folder.Get(), folderRow);
            }
        }
    }
    // Has to run before the display list is built, which leaves out the contacts of collapsed
    // folders.
    RestoreExpandedStates();
    RebuildDisplayList();
    loaded_ = true;
    // Cleared before the first row is selected, since SelectSingle does not scroll to its row
    // while loading_ is set.
    loading_ = false;
    const auto shown = DisplayRows();
    if (!shown.empty()) SelectSingle(shown.front());
    UpdateHint(false);
}

void CContactTreeWnd::OnLoggedIn()
{
    user_ = CClientSession::Global().GetUser();
    if (!participants_) Reload();
    Invalidate(true);
}

void CContactTreeWnd::OnLoggedOut()
{
    // Ends a rename while the row being renamed still exists.
    EndRename();
    renaming_ = false;
    user_.Reset();
    // A participants list keeps its rows and turns them into placeholders of unknown state.
    // Painting or a presence change later ties them to contacts again through the conference.
    if (participants_) {
        for (CContactTreeItem* row : AllRows()) {
            row->placeholder = true;
            row->state = QPPrsUnknown;
            ComposeRowText(row);
        }
    } else {
        display_.RemoveAll();
        DeleteAllRows();
        root_.Reset();
    }
    anchor_ = focusEnd_ = nullptr;
    Invalidate(true);
}

void CContactTreeWnd::RemoveAllRows()
{
    display_.RemoveAll();
    DeleteAllRows();
    Invalidate(true);
    UpdateHint(false);
}

void CContactTreeWnd::Refresh()
{
    if (participants_ || CClientSession::Global().GetUser() == nullptr) return;
    // The anchor is remembered by name and id, not by pointer, because the logout below deletes
    // its row. For a root contact the folder name stays empty, which later finds no folder and so
    // searches the top level.
    std::wstring userId, folderName;
    if (anchor_ != nullptr) {
        if (anchor_->IsContact()) {
            userId = anchor_->userId.Text();
            if (anchor_->parent != nullptr) folderName = anchor_->parent->name.Text();
        } else {
            folderName = anchor_->name.Text();
        }
    }
    // Must come before OnLoggedOut deletes the folder rows; Reload reads the states back through
    // RestoreExpandedStates.
    SaveFolderStates();
    OnLoggedOut();
    OnLoggedIn();
    // Reload has selected the first row by now; this moves the selection back to where it was.
    if (!userId.empty() || !folderName.empty()) SelectContact(folderName.c_str(), userId.c_str());
}

void CContactTreeWnd::SetSortMode(int mode)
{
    if (mode == sortMode_) return;
    sortMode_ = mode;
    if (IsWindow()) Sort();
}

void CContactTreeWnd::ToggleSortMode()
{
    sortMode_ = sortMode_ == 0 ? 1 : 0;
    if (IsWindow()) Sort();
}

void CContactTreeWnd::Sort()
{
    bool moved;
    {
        WaitCursor wait;
        moved = display_.Sort(sortMode_ == 0 ? &SequenceOrder : &PresenceOrder);
    }
    if (moved) Invalidate(true);
}

// Rereads the numbers in either sort mode, so a later switch to sequence order finds them current.
void CContactTreeWnd::RereadSequencesAndSort()
{
    for (CContactTreeItem* row : AllRows())
        row->sequence = row->IsFolder() ? wrap::GetSequence(row->folder.Get()) : wrap::GetSequence(row->contact.Get());
    Sort();
}

void CContactTreeWnd::SetFilterMode(int mode)
{
    if (mode < 0 || mode > 2 || mode == filterMode_) return;
    filterMode_ = mode;
    if (IsWindow()) RebuildDisplayList();
}

// Derives display_ from rows_: a row is shown if the filter admits it and its folder, if it has
// one, is expanded. In mode 1, an expanded folder with three contacts, one of them online, gives
// two rows.
void CContactTreeWnd::RebuildDisplayList()
{
    display_.RemoveAll();
    for (CContactTreeItem* row : AllRows()) {
        if (!FilterAdmits(filterMode_, *row)) continue;
        if (row->parent == nullptr || row->parent->expanded) display_.AddTail(row);
    }
    display_.Sort(sortMode_ == 0 ? &SequenceOrder : &PresenceOrder);
    // Keeps the rule that anchor_ and focusEnd_ are either null or displayed. A hidden row keeps
    // its selected flag, but SelectedRows looks at displayed rows only.
    if (!IsDisplayed(anchor_)) anchor_ = nullptr;
    if (!IsDisplayed(focusEnd_)) focusEnd_ = nullptr;
    UpdateVerticalScroll();
    Invalidate(true);
}

// With noRebuild set, the caller must rebuild the display list itself before the change can be
// seen.
void CContactTreeWnd::SetExpanded(CContactTreeItem* row, bool expanded, bool noRebuild)
{
    if (row == nullptr || row->expanded == expanded) return;
    row->expanded = expanded;
    if (!noRebuild) RebuildDisplayList();
}

void CContactTreeWnd::ExpandFolder(const wchar_t* name)
{
    SetExpanded(FolderRowByName(name), true, false);
}

void CContactTreeWnd::CollapseFolder(const wchar_t* name)
{
    SetExpanded(FolderRowByName(name), false, false);
}

int CContactTreeWnd::IsFolderExpanded(const wchar_t* name)
{
    CContactTreeItem* row = FolderRowByName(name);
    return row != nullptr && row->expanded ? 1 : 0;
}

// Does nothing unless a folder is the sole selected row.
void CContactTreeWnd::ToggleSelectedFolder()
{
    const auto selected = SelectedRows();
    if (selected.size() == 1 && selected[0]->IsFolder()) SetExpanded(selected[0], !selected[0]->expanded, false);
}

void CContactTreeWnd::RestoreExpandedStates()
{
    for (CContactTreeItem* row : AllRows())
        if (row->IsFolder()) row->expanded = wrap::GetExpanded(row->folder.Get()) != 0;
}

void CContactTreeWnd::SaveFolderStates()
{
    for (CContactTreeItem* row : AllRows())
        if (row->IsFolder()) wrap::SetExpanded(row->folder.Get(), row->expanded ? 1 : 0);
}

// Rereads state and text from the contact. For an invited row the invited text replaces the
// availability text, so this must run again whenever the mark changes.
void CContactTreeWnd::UpdateItemPresence(CContactTreeItem* row)
{
    row->state = wrap::GetAvailability(row->contact.Get());
    row->statusText = row->invited ? qpcom::Bstr(LoadResString(IDS_STATE_INVITED).c_str())
                                   : GetContactAvailabilityText(row->contact.Get());
    ComposeRowText(row);
}

void CContactTreeWnd::ComposeRowText(CContactTreeItem* row)
{
    row->suffix = qpcom::Bstr();
    if (row->IsContact()) {
        bool show = StatusWorthShowing(*row, LoadResString(IDS_STATE_AVAILABLE).c_str());
        // A screen reader gets the status of every contact, even one that adds nothing to the
        // icon.
        if (!show) {
            BOOL reader = FALSE;
            SystemParametersInfoW(SPI_GETSCREENREADER, 0, &reader, 0);
            show = reader != FALSE;
        }
        if (show) row->suffix = qpcom::Bstr((L"(" + std::wstring(row->statusText.Text()) + L")").c_str());
    }
    // The suffix is needed even without a window; the measuring below is not possible without one.
    if (!IsWindow()) return;
    const std::wstring text = std::wstring(row->name.Text()) + row->suffix.Text();
    RECT extent{};
    HDC dc = GetDC(hwnd_);
    // Measured in bold, the heavier of the weights rows are painted in, so the range still fits
    // when a contact turns available.
    HGDIOBJ old = SelectObject(dc, boldFont_ ? boldFont_.Get() : GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    const bool nested = row->IsContact() && row->folder.Get() != root_.Get();
    // The extra pixels allow for the icon and indent: a text of 100 pixels needs 146 for a contact
    // inside a folder and 125 for other rows.
    const int width = extent.right - extent.left + (nested ? 46 : 25);
    if (width <= widest_) return;
    widest_ = width;
    SCROLLINFO info{sizeof info, SIF_RANGE, 0, 0, 0, 0, 0};
    // A bar without a range yet is treated as if it spanned the client width, so the range is set
    // only once a row is wider than the window.
    const int range = GetScrollInfo(hwnd_, SB_HORZ, &info) && info.nMax > 0 ? info.nMax : ClientRect().right;
    if (range < widest_) {
        SCROLLINFO set{sizeof set, SIF_RANGE, 0, widest_, 0, 0, 0};
        SetScrollInfo(hwnd_, SB_HORZ, &set, TRUE);
    }
}

// Returns 0 when there is no user or contact, or when the contact has no usable row in a
// participants list or is not in the contact list. Returns 1 otherwise, also when there is no
// window or nothing changed.
int CContactTreeWnd::OnPresenceChanged(IQPContact* contact)
{
    if (!IsWindow()) return 1;
    if (CClientSession::Global().GetUser() == nullptr || contact == nullptr) return 0;
    const qpcom::Bstr userId = wrap::GetUserID(contact);
    if (participants_) {
        CContactTreeItem* row = DisplayedRowByUserId(userId.Text());
        if (row == nullptr) return 0;
        if (row->placeholder) {
            ResolvePlaceholder(row);
            if (row->placeholder) return 0;
        }
        UpdateItemPresence(row);
        InvalidateRow(row);
        return 1;
    }
    if (!wrap::IsInContactList(contact)) return 0;
    // A contact without a displayed row, such as one hidden by the online filter, counts as having
    // been offline.
    QPPresenceState oldState = QPPrsOffline;
    std::wstring oldText;
    if (CContactTreeItem* shown = DisplayedRowByUserId(userId.Text())) {
        oldState = shown->state;
        oldText = shown->statusText.Text();
    }
    const QPPresenceState newState = wrap::GetAvailability(contact);
    // Both state and text must match to stop here, since a new status text with the same state
    // still has to be shown.
    if (newState == oldState && oldText == GetContactAvailabilityText(contact).Text()) return 1;
    // The flag is raised by a timer started in Initialize, so changes that arrive before it fires
    // update the rows without an alert.
    if (alertsArmed_) AlertPresenceChange(contact, oldState, newState);
    // One contact may have rows in several folders; all are updated, including those not
    // displayed.
    for (CContactTreeItem* row : AllRows()) {
        if (!row->IsContact() || !SameUser(row->userId, userId.Text())) continue;
        UpdateItemPresence(row);
        InvalidateRow(row);
        InvalidateRow(row->parent);  // its online count
    }
    // In mode 1, offline to available needs a new row and so a rebuild, while away to busy only
    // moves an existing one.
    if (PresenceChangeRebuilds(filterMode_, oldState, newState)) RebuildDisplayList();
    else Sort();
    return 1;
}

void CContactTreeWnd::AlertPresenceChange(IQPContact* contact, QPPresenceState oldState, QPPresenceState newState)
{
    if (oldState == newState || !mainList_) return;
    CClientSettings& settings = CClientSettings::Global();
    IQPUser* user = CClientSession::Global().GetUser();
    // Quiet applies when the setting is on and the user's own state is not available. It silences
    // the sound but leaves the popup.
    const bool quiet = settings.GetQuietUnlessAvailable() && user != nullptr &&
                       wrap::GetAvailability(user) != QPPrsAvailable;
    const PresenceAlert alert = DecidePresenceAlert(oldState, newState, quiet, settings.GetShowPresenceOpenAlert(),
                                                    settings.GetShowPresenceCloseAlert());
    if (alert.kind == PresenceAlert::kCameOnline) {
        if (alert.sound) PlaySoundFile(settings.GetPresenceOpenSound());
        // The popup callbacks may be unset, so each is tested before the call.
        if (alert.popup && ContactPopups().showContactOnline) ContactPopups().showContactOnline(contact);
    } else if (alert.kind == PresenceAlert::kWentOffline) {
        if (alert.sound) PlaySoundFile(settings.GetPresenceCloseSound());
        if (alert.popup && ContactPopups().showContactOffline) ContactPopups().showContactOffline(contact);
    }
}

// Finds the participant by user id and takes over its contact. If the conference does not list it,
// the row stays a placeholder and can be tried again. Callers refresh the presence themselves.
void CContactTreeWnd::ResolvePlaceholder(CContactTreeItem* row)
{
    if (!conference_) return;
    const long count = wrap::GetParticipantCount(conference_.Get());
    for (long i = 0; i < count; ++i) {
        qpcom::ComPtr<IQPContact> participant;
        if (FAILED(wrap::GetParticipant(conference_.Get(), i, participant.Out())) || !participant) continue;
        if (!SameUser(wrap::GetUserID(participant.Get()), row->userId.Text())) continue;
        row->contact = std::move(participant);
        row->placeholder = false;
        return;
    }
}

void CContactTreeWnd::AddContactRow(IQPContact* contact)
{
    if (contact == nullptr) return;
    // Without the root the new row would have no folder, and RemoveContactRow finds its row by
    // comparing the folder with root_.
    if (!root_) {
        if (IQPUser* user = CClientSession::Global().GetUser()) wrap::GetRootFolder(user, root_.Out());
    }
    CContactTreeItem* row = MakeContactRow(contact, root_.Get(), nullptr);
    display_.AddTail(row);
    if (display_.Count() == 1) SelectSingle(row);
    else Sort();
    UpdateVerticalScroll();
    Invalidate(true);
}

// Looks only at displayed rows that belong directly to the root; the same contact inside a folder
// stays. Returns 1 if a row was removed.
int CContactTreeWnd::RemoveContactRow(IQPContact* contact)
{
    if (contact == nullptr) return 0;
    const qpcom::Bstr userId = wrap::GetUserID(contact);
    for (CContactTreeItem* row : DisplayRows()) {
        if (row->folder.Get() != root_.Get() || !SameUser(row->userId, userId.Text())) continue;
        DeleteRow(row);
        UpdateVerticalScroll();
        Invalidate(true);
        UpdateHint(false);
        return 1;
    }
    return 0;
}

bool CContactTreeWnd::IsRowInvited(IQPContact* contact)
{
    CContactTreeItem* row = contact != nullptr ? DisplayedRowByUserId(wrap::GetUserID(contact).Text()) : nullptr;
    return row != nullptr && row->invited;
}

// Marks the first displayed row of the contact. Presence is read again because the mark changes
// the status text, and clearing it brings the normal text back.
void CContactTreeWnd::SetRowInvitedMark(IQPContact* contact, bool on)
{
    CContactTreeItem* row = contact != nullptr ? DisplayedRowByUserId(wrap::GetUserID(contact).Text()) : nullptr;
    if (row == nullptr) return;
    row->invited = on;
    UpdateItemPresence(row);
    InvalidateRow(row);
}

CContactTreeItem* CContactTreeWnd::DisplayedRowByUserId(const wchar_t* userId)
{
    for (CContactTreeItem* row : DisplayRows())
        if (row->IsContact() && SameUser(row->userId, userId)) return row;
    return nullptr;
}

// Searching the displayed rows is enough, since every filter mode admits folders.
CContactTreeItem* CContactTreeWnd::FolderRowByName(const wchar_t* name)
{
    if (name == nullptr || name[0] == 0) return nullptr;
    for (CContactTreeItem* row : DisplayRows())
        if (row->IsFolder() && SameText(row->name, name)) return row;
    return nullptr;
}

// Searches all rows, so it also finds contacts in collapsed or filtered folders. A null folder row
// stands for the root.
CContactTreeItem* CContactTreeWnd::ContactRowOfFolder(const CContactTreeItem* folderRow, const wchar_t* userId)
{
    IQPFolder* folder = folderRow != nullptr ? folderRow->folder.Get() : root_.Get();
    for (CContactTreeItem* row : AllRows())
        if (row->IsContact() && row->folder.Get() == folder && SameText(row->userId, userId)) return row;
    return nullptr;
}

// A null folder row counts the root's contacts; in a participants list every contact row counts,
// whatever is passed.
int CContactTreeWnd::CountContactRows(const CContactTreeItem* folderRow)
{
    int count = 0;
    for (CContactTreeItem* row : AllRows())
        if (row->IsContact() && (participants_ || row->parent == folderRow)) ++count;
    return count;
}

int CContactTreeWnd::CountFolderRows()
{
    int count = 0;
    for (CContactTreeItem* row : AllRows()) count += row->IsFolder() ? 1 : 0;
    return count;
}

// Supplies the first number of a folder's "(online/total)" text. It includes contacts hidden by
// the filter or a collapsed folder.
int CContactTreeWnd::CountOnlineContactRows(const CContactTreeItem* folderRow)
{
    int count = 0;
    for (CContactTreeItem* row : AllRows())
        if (row->IsContact() && row->parent == folderRow && IsOnlineState(row->state)) ++count;
    return count;
}

bool CContactTreeWnd::IsDisplayed(const CContactTreeItem* row)
{
    return row != nullptr && DisplayIndex(row) >= 0;
}

// A linear search that returns -1 for a row not displayed. An index holds only until the list is
// next sorted or rebuilt.
int CContactTreeWnd::DisplayIndex(const CContactTreeItem* row)
{
    int index = 0;
    for (CPtrList::Node* node = display_.FindNode(display_.GetFirst()); node != nullptr; node = node->next, ++index)
        if (node->item == row) return index;
    return -1;
}

}  // namespace qpcl
