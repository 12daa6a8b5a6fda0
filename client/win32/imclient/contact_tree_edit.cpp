// The contact tree's editing: folders and contacts created and added through the provider, deleting the
// selection, the in-place rename, the drop checks, and the list errors in the tree's own words.
#include <algorithm>
#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/contact_tree.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

bool Same(const qpcom::Bstr& a, const wchar_t* b)
{
    return std::wstring_view(a.Text()) == std::wstring_view(b != nullptr ? b : L"");
}

// A list limit's message: string `id` with the maximum that `limits` reports (1 when it cannot).
std::wstring LimitText(UINT id, HRESULT (*limits)(IQPUser*, long*, long*))
{
    long count = 1, most = 1;
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr || FAILED(limits(user, &count, &most))) most = 1;
    wchar_t text[1025] = {};
    wsprintfW(text, LoadResString(id).c_str(), static_cast<int>(most));
    return text;
}

}  // namespace

bool CContactTreeWnd::Owns(const CContactTreeItem* row)
{
    return row != nullptr && rows_.FindNode(const_cast<CContactTreeItem*>(row)) != nullptr;
}

void CContactTreeWnd::DeleteRow(CContactTreeItem* row)
{
    if (anchor_ == row) anchor_ = nullptr;
    if (focusEnd_ == row) focusEnd_ = nullptr;
    if (dropHighlight_ == row) dropHighlight_ = nullptr;
    if (renameRow_ == row) renameRow_ = nullptr;
    display_.Remove(row);
    rows_.Remove(row);
    delete row;
}

void CContactTreeWnd::ShowListError(QPErrorCode code)
{
    if (code == 0) code = CClientSession::Global().GetLastError();
    switch (code) {
    case QPErrTooManyContacts:
        ShowMessageBoxEx(LimitText(IDS_LIST_FULL, &wrap::GetContactListLimits), MB_ICONWARNING);
        break;
    case QPErrTooManyFolders:
        ShowMessageBoxEx(LimitText(IDS_FOLDERS_FULL, &wrap::GetContactFolderLimits), MB_ICONWARNING);
        break;
    case QPErrUserNotFound:
        ShowMessageBoxEx(FormatText(LoadResString(IDS_LIST_USER_NOT_FOUND), 1024, GetProductName().c_str()), MB_ICONWARNING);
        break;
    default: ShowProviderError(code); break;
    }
}

int CContactTreeWnd::CreateFolder(const wchar_t* name, bool renameAfter)
{
    EndRename();
    if (!root_) return 0;
    const std::wstring base = name != nullptr ? name : L"";
    const auto taken = [&](const std::wstring& candidate) {
        for (CContactTreeItem* row : AllRows())
            if (row->IsFolder() && Same(row->name, candidate.c_str())) return true;
        return false;
    };
    std::wstring unique = base;
    for (int n = 2; taken(unique); ++n) unique = base + std::to_wstring(n);
    qpcom::ComPtr<IQPFolder> folder;
    if (FAILED(wrap::CreateFolder(root_.Get(), unique.c_str(), folder.Out())) || !folder) {
        ShowListError(static_cast<QPErrorCode>(0));
        return 0;
    }
    CContactTreeItem* row = MakeFolderRow(folder.Get());
    row->expanded = wrap::GetExpanded(folder.Get()) != 0;
    RereadSequencesAndSort();
    RebuildDisplayList();
    SelectSingle(row);
    UpdateHint(false);
    if (renameAfter) {
        if (IsWindow()) UpdateWindow(hwnd_);
        BeginRename();
    }
    return 1;
}

namespace {

long RowSequence(CContactTreeItem* row)
{
    return row->IsFolder() ? wrap::GetSequence(row->folder.Get()) : wrap::GetSequence(row->contact.Get());
}

void SetRowSequence(CContactTreeItem* row, long sequence)
{
    if (row->IsFolder()) wrap::SetSequence(row->folder.Get(), sequence);
    else wrap::SetSequence(row->contact.Get(), sequence);
    row->sequence = RowSequence(row);
}

}  // namespace

void CContactTreeWnd::MoveSelection(bool up)
{
    std::vector<CContactTreeItem*> rows = SelectedRows();
    if (rows.empty()) return;
    WaitCursor wait;
    if (up) {
        for (CContactTreeItem* row : rows)
            if (const long sequence = RowSequence(row); sequence > 0) SetRowSequence(row, sequence - 1);
    } else {
        // From the last, so that a row moved down never passes the next selected one.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) SetRowSequence(*row, RowSequence(*row) + 2);
    }
    RereadSequencesAndSort();
}

CContactTreeItem* CContactTreeWnd::ShowNewContact(IQPContact* contact, IQPFolder* folder, CContactTreeItem* folderRow)
{
    // A participants list shows the conversation; the contact went into the user's own list.
    if (participants_) return nullptr;
    CContactTreeItem* row = MakeContactRow(contact, folder, folderRow);
    RereadSequencesAndSort();
    RebuildDisplayList();
    UpdateHint(false);
    SelectSingle(row);
    return row;
}

int CContactTreeWnd::AddContactByUserID(const wchar_t* userId, const wchar_t* folderName)
{
    WaitCursor wait;
    CContactTreeItem* folderRow = FolderRowByName(folderName);
    SetExpanded(folderRow, true, false);
    IQPFolder* folder = folderRow != nullptr ? folderRow->folder.Get() : root_.Get();
    qpcom::ComPtr<IQPContact> contact;
    if (folder == nullptr || FAILED(wrap::CreateContact(folder, userId, contact.Out())) || !contact) {
        ShowListError(static_cast<QPErrorCode>(0));
        return 0;
    }
    ShowNewContact(contact.Get(), folder, folderRow);
    return 1;
}

int CContactTreeWnd::AddContact(IQPContact* contact, const wchar_t* folderName)
{
    WaitCursor wait;
    CContactTreeItem* folderRow = FolderRowByName(folderName);
    SetExpanded(folderRow, true, false);
    IQPFolder* folder = folderRow != nullptr ? folderRow->folder.Get() : root_.Get();
    if (folder == nullptr || contact == nullptr || FAILED(wrap::AddContact(folder, contact))) {
        ShowListError(static_cast<QPErrorCode>(0));
        return 0;
    }
    ShowNewContact(contact, folder, folderRow);
    return 1;
}

int CContactTreeWnd::AddMultipleContacts(IQPContact** contacts, long count, const wchar_t* folderName)
{
    WaitCursor wait;
    CContactTreeItem* folderRow = FolderRowByName(folderName);
    SetExpanded(folderRow, true, false);
    EnsureVisible(folderRow);
    IQPFolder* folder = folderRow != nullptr ? folderRow->folder.Get() : root_.Get();
    if (folder == nullptr || FAILED(wrap::AddMultipleContacts(folder, contacts, count))) {
        ShowListError(static_cast<QPErrorCode>(0));
        return 0;
    }
    // The rows are read back from the provider, which knows which of them were new.
    Refresh();
    return 1;
}

// The row beside the anchor in the anchor's context (the root for a folder row, its folder for a
// contact row): the next unselected one, else the previous, else a contact's own folder row.
CContactTreeItem* CContactTreeWnd::RowAfterDeletion()
{
    CContactTreeItem* anchor = anchor_;
    if (anchor == nullptr) return nullptr;
    const auto contextOf = [&](const CContactTreeItem* row) {
        return row->IsFolder() ? root_.Get() : row->folder.Get();
    };
    IQPFolder* context = contextOf(anchor);
    const auto rows = DisplayRows();
    const auto at = std::find(rows.begin(), rows.end(), anchor);
    if (at == rows.end()) return nullptr;
    const auto fits = [&](const CContactTreeItem* row) { return !row->selected && contextOf(row) == context; };
    if (auto next = std::find_if(at + 1, rows.end(), fits); next != rows.end()) return *next;
    const auto before = std::make_reverse_iterator(at);
    if (auto previous = std::find_if(before, rows.rend(), fits); previous != rows.rend()) return *previous;
    if (anchor->IsContact() && anchor->parent != nullptr && !anchor->parent->selected) return anchor->parent;
    return nullptr;
}

int CContactTreeWnd::DeleteSelection()
{
    const auto selected = SelectedRows();
    if (selected.empty()) return 1;
    EndRename();
    WaitCursor wait;
    CContactTreeItem* next = RowAfterDeletion();
    std::vector<CContactTreeItem*> doomed = selected;
    for (CContactTreeItem* folderRow : selected) {
        if (!folderRow->IsFolder()) continue;
        for (CContactTreeItem* row : AllRows())
            if (row->parent == folderRow && std::find(doomed.begin(), doomed.end(), row) == doomed.end())
                doomed.push_back(row);
    }
    // The wrapper shows a refusal; the row stays, as the server keeps what it stands for.
    for (CContactTreeItem* row : doomed)
        if (row->IsContact() && SUCCEEDED(wrap::RemoveContact(row->folder.Get(), row->contact.Get()))) DeleteRow(row);
    for (CContactTreeItem* row : doomed) {
        if (!row->IsFolder() || FAILED(wrap::RemoveFolder(root_.Get(), row->folder.Get()))) continue;
        for (CContactTreeItem* inside : AllRows())
            if (inside->parent == row) DeleteRow(inside);
        DeleteRow(row);
    }
    NMTREEVIEWW notice{};
    notice.hdr.hwndFrom = hwnd_;
    notice.hdr.idFrom = kContactTreeId;
    notice.hdr.code = TVN_DELETEITEMW;
    if (IsWindow()) SendMessageW(GetParent(hwnd_), WM_NOTIFY, kContactTreeId, reinterpret_cast<LPARAM>(&notice));
    RereadSequencesAndSort();
    RebuildDisplayList();
    UpdateHint(false);
    if (Owns(next)) {
        SelectSingle(next);
    } else {
        ClearSelection();
        anchor_ = focusEnd_ = nullptr;
    }
    return 1;
}

void CContactTreeWnd::BeginRename()
{
    const auto selected = SelectedRows();
    if (selected.size() != 1 || renameEdit_.IsWindow() || !IsWindow()) return;
    CContactTreeItem* row = selected[0];
    SetFocus(hwnd_);
    // The rows' places are those of the last painting: paint, bring the row into view, paint again.
    UpdateWindow(hwnd_);
    EnsureVisible(row);
    UpdateWindow(hwnd_);
    RECT text{};
    if (!GetRowRect(row, true, &text)) return;
    HWND edit = renameEdit_.Create(hwnd_, text);
    if (edit == nullptr) return;
    renameRow_ = row;
    renaming_ = true;
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(normalFont_.Get()), FALSE);
    SendMessageW(edit, EM_LIMITTEXT, kRenameLimit, 0);
    SetWindowTextW(edit, row->name.Text());
    RECT format{};
    SendMessageW(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    const int x = std::max<int>(text.left - format.left, 0);
    const int need = format.bottom - format.top + 4;
    int top = text.top, height = text.bottom - text.top;
    if (height < need) {
        top -= (need - height) / 2;
        height = need;
    }
    MoveWindow(edit, x, top, std::max<int>(text.right - 2 - x, 1), height, FALSE);
    ShowWindow(edit, SW_SHOWNORMAL);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    // The rename's own loop: the program's other windows go on meanwhile.
    MSG msg;
    while (renameEdit_.IsWindow()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (renameEdit_.IsWindow()) DestroyWindow(renameEdit_.Handle());
    renaming_ = false;
    renameRow_ = nullptr;
}

void CContactTreeWnd::EndRename()
{
    if (renameEdit_.IsWindow()) SendMessageW(renameEdit_.Handle(), TVM_ENDEDITLABELNOW, 0, 0);
}

int CContactTreeWnd::ApplyRename(const wchar_t* text)
{
    renaming_ = false;
    CContactTreeItem* row = renameRow_;
    renameRow_ = nullptr;
    if (text == nullptr || text[0] == 0 || !Owns(row)) return 0;
    const HRESULT hr = row->IsContact() ? wrap::SetDisplayName(row->contact.Get(), text)
                                        : wrap::SetName(row->folder.Get(), text);
    if (FAILED(hr)) return 0;
    row->name = qpcom::Bstr(text);
    ComposeRowText(row);
    Sort();
    InvalidateRow(row);
    return 1;
}

LRESULT CContactTreeWnd::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const auto* notice = reinterpret_cast<NMTVDISPINFOW*>(lParam);
    if (notice == nullptr || notice->hdr.idFrom != static_cast<UINT_PTR>(kRenameEditId) ||
        notice->hdr.code != TVN_ENDLABELEDITW) {
        handled = FALSE;
        return 0;
    }
    return ApplyRename((notice->item.mask & TVIF_TEXT) != 0 ? notice->item.pszText : nullptr);
}

int CContactTreeWnd::RenameContact(const wchar_t* userId, const wchar_t* folderName, const wchar_t* newName)
{
    for (CContactTreeItem* folderRow : AllRows()) {
        if (!folderRow->IsFolder() || !Same(wrap::GetName(folderRow->folder.Get()), folderName)) continue;
        CContactTreeItem* row = ContactRowOfFolder(folderRow, userId);
        if (row == nullptr) return 0;
        row->name = qpcom::Bstr(newName != nullptr ? newName : L"");
        ComposeRowText(row);
        InvalidateRow(row);
        return 1;
    }
    return 0;
}

void CContactTreeWnd::RefreshSelectedName()
{
    const auto selected = SelectedRows();
    if (selected.size() != 1 || !selected[0]->IsContact()) return;
    CContactTreeItem* row = selected[0];
    const qpcom::Bstr name = GetContactDisplayName(row->contact.Get());
    if (Same(row->name, name.Text())) return;
    row->name = name;
    ComposeRowText(row);
    InvalidateRow(row);
}

// The folder row a folder is shown by (its name's), or null for the root.
CContactTreeItem* CContactTreeWnd::TargetFolderRow(IQPFolder* folder)
{
    if (folder == nullptr || folder == root_.Get()) return nullptr;
    return FolderRowByName(wrap::GetName(folder).Text());
}

namespace {

// Whether another displayed contact row under `target` has `text` (case-insensitive) in `field`.
bool FieldTaken(const std::vector<CContactTreeItem*>& rows, const CContactTreeItem* row, const CContactTreeItem* target,
                const wchar_t* text, qpcom::Bstr CContactTreeItem::*field)
{
    return std::any_of(rows.begin(), rows.end(), [&](const CContactTreeItem* other) {
        return other != row && other->IsContact() && other->parent == target &&
               lstrcmpiW((other->*field).Text(), text) == 0;
    });
}

}  // namespace

bool CContactTreeWnd::CanMoveContactTo(CContactTreeItem* row, IQPFolder* folder, const wchar_t* userId)
{
    if (row == nullptr) return false;
    if (row->IsFolder()) return row->folder.Get() != folder;
    const wchar_t* id = userId != nullptr ? userId : row->userId.Text();
    return !FieldTaken(DisplayRows(), row, TargetFolderRow(folder), id, &CContactTreeItem::userId);
}

bool CContactTreeWnd::CanUseNameIn(CContactTreeItem* row, IQPFolder* folder, const wchar_t* name)
{
    if (row == nullptr) return false;
    if (row->IsFolder()) return row->folder.Get() != folder;
    const wchar_t* shown = name != nullptr ? name : row->name.Text();
    return !FieldTaken(DisplayRows(), row, TargetFolderRow(folder), shown, &CContactTreeItem::name);
}

bool CContactTreeWnd::CanRenameTo(CContactTreeItem* row, const wchar_t* name)
{
    if (row == nullptr) return false;
    if (row->IsContact()) return CanUseNameIn(row, row->folder.Get(), name);
    // A folder may take a name no other folder row has.
    CContactTreeItem* found = FolderRowByName(name);
    return found == nullptr || found == row;
}

}  // namespace qpcl
