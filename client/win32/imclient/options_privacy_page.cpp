// The privacy page of the options sheet: who may see the user's presence (allowed list 273) and who
// may not (blocked list 274), with the row for everyone else in one of them. The page edits the
// process's two privacy lists, marking rows added and removed, so that Apply sends only the changes.
#include <windows.h>
#include <prsht.h>

#include <vector>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/bstr_compare.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/find_user_wizard.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/options_sheet.h"
#include "client/win32/imclient/privacy_add_wizard.h"
#include "client/win32/imclient/privacy_lists.h"
#include "client/win32/imclient/provider_error.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Shows the two privacy lists as owner-drawn list boxes whose rows hold pointers to the entries of
// the lists. An entry is therefore never deleted here: taking a row out only marks the entry as
// removed, and adding it again revives it. The list that last had the focus is the current one;
// the buttons act on its selected rows, and a move is a removal there plus an addition to the
// other list. Apply passes both lists with their marks to the settings.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr int kRowHeight = 16;

// The page's state outlives its window in page_, so OnInitDialog sets both members again at each
// opening.
struct PrivacyPage {
    int current = IDC_PRIVACY_BLOCKED;  // the list that last had the focus
    CBitmapImage lock;
};
PrivacyPage page_;

CPrivacyList& ModelOf(int list)
{
    return list == IDC_PRIVACY_ALLOWED ? PrivacyAllowedList() : PrivacyDeniedList();
}
int OtherOf(int list)
{
    return list == IDC_PRIVACY_ALLOWED ? IDC_PRIVACY_BLOCKED : IDC_PRIVACY_ALLOWED;
}

// Null when there is no such row, so callers check the result before using it.
CPrivacyEntry* EntryOfRow(HWND box, int row)
{
    const LRESULT data = SendMessageW(box, LB_GETITEMDATA, row, 0);
    return data == LB_ERR ? nullptr : reinterpret_cast<CPrivacyEntry*>(data);
}

// The selected rows in ascending order, which TakeSelectedRows relies on. LB_GETSELCOUNT gives -1
// on error, and the result is then empty, as it is without a selection.
std::vector<int> SelectedRows(HWND box)
{
    const LRESULT count = SendMessageW(box, LB_GETSELCOUNT, 0, 0);
    std::vector<int> rows(count > 0 ? static_cast<size_t>(count) : 0);
    if (!rows.empty()) SendMessageW(box, LB_GETSELITEMS, rows.size(), reinterpret_cast<LPARAM>(rows.data()));
    return rows;
}

// Whether the blocked list shows the everyone row (the server's default is to deny).
bool DenyByDefault()
{
    // After a move the entry is still in the list with its removed mark, so finding it is not
    // enough.
    CPrivacyEntry* everyone = PrivacyDeniedList().EveryoneElse();
    return everyone != nullptr && !everyone->removed;
}

// Empty when the session has no user; UpdatePrivacyButtons then disables all four buttons.
qpcom::ComPtr<IQPUserSettings> UserSettings()
{
    IQPUser* user = CClientSession::Global().GetUser();
    if (user == nullptr) return {};
    return qpcom::ComPtr<IQPUserSettings>::Adopt(wrap::GetUserSettings(user));
}

// One user can be represented by different contact objects, so the IDs are compared and not the
// pointers.
bool SameUser(IQPContact* a, IQPContact* b)
{
    const qpcom::Bstr left = wrap::GetUserID(a), right = wrap::GetUserID(b);
    return BstrCompare(&left, &right) == 0;
}

// Finds removed entries as well, because AddPrivacyEntry revives them; a caller that asks who is
// listed now has to check the mark itself. With `everyone` set, `contact` is not used and may be
// null.
CPrivacyEntry* FindPrivacyEntry(CPrivacyList& entries, IQPContact* contact, bool everyone)
{
    if (everyone) return entries.EveryoneElse();
    for (size_t i = 0; i < entries.Count(); ++i) {
        CPrivacyEntry& entry = entries.At(i);
        if (!entry.everyoneElse && entry.contact && SameUser(entry.contact.Get(), contact)) return &entry;
    }
    return nullptr;
}

// Sets the four buttons from the server's permission and the rows selected in `list`. Call it
// after each change of selection or of the current list.
void UpdatePrivacyButtons(HWND page, int list)
{
    auto enable = [&](std::initializer_list<int> ids, bool on) {
        for (int id : ids) EnableWindow(GetDlgItem(page, id), on ? TRUE : FALSE);
    };
    const qpcom::ComPtr<IQPUserSettings> settings = UserSettings();
    // Without the permission, or without settings to ask, nothing can be changed and the selection
    // does not matter.
    if (!settings || wrap::CanModifyPrivacyList(settings.Get()) == 0) {
        enable({IDC_PRIVACY_BLOCK, IDC_PRIVACY_ADD, IDC_PRIVACY_ALLOW, IDC_PRIVACY_REMOVE}, false);
        return;
    }
    enable({IDC_PRIVACY_ADD}, true);
    const std::vector<int> rows = SelectedRows(GetDlgItem(page, list));
    if (rows.empty()) {
        enable({IDC_PRIVACY_BLOCK, IDC_PRIVACY_ALLOW, IDC_PRIVACY_REMOVE}, false);
        return;
    }
    // One special row decides for the whole selection: the everyone row together with an ordinary
    // one in the blocked list gives Allow on, Block off and Remove off.
    bool everyone = false, locked = false;
    for (int row : rows)
        if (const CPrivacyEntry* entry = EntryOfRow(GetDlgItem(page, list), row)) {
            everyone = everyone || entry->everyoneElse;
            locked = locked || entry->locked;
        }
    const bool blocked = list == IDC_PRIVACY_BLOCKED;
    if (everyone) {
        enable({IDC_PRIVACY_ALLOW}, blocked);
        enable({IDC_PRIVACY_BLOCK}, !blocked);
        // The everyone row may change lists but not disappear, since one of the lists has to state
        // the default.
        enable({IDC_PRIVACY_REMOVE}, false);
    } else if (locked) {
        enable({IDC_PRIVACY_ALLOW, IDC_PRIVACY_BLOCK, IDC_PRIVACY_REMOVE}, false);
    } else {
        enable({IDC_PRIVACY_ALLOW}, blocked);
        enable({IDC_PRIVACY_BLOCK}, !blocked);
        enable({IDC_PRIVACY_REMOVE}, true);
    }
}

// Adds a row for the entry of `contact` (or the everyone row) to `list`, reviving or marking the
// model's entry; true when a row was added.
bool AddPrivacyEntry(HWND page, int list, IQPContact* contact, bool everyone, bool select)
{
    CPrivacyList& model = ModelOf(list);
    CPrivacyEntry* entry = FindPrivacyEntry(model, contact, everyone);
    if (entry != nullptr) {
        // Putting a removed entry back cancels the removal. A contact moved from allowed to
        // blocked and back ends with its allowed entry unmarked, as at the start, and its blocked
        // entry marked as removed.
        if (entry->removed) entry->removed = 0;
        else entry->added = 1;
    } else {
        auto created = std::make_unique<CPrivacyEntry>();
        created->added = 1;
        created->everyoneElse = everyone ? 1 : 0;
        if (!everyone) {
            created->contact = qpcom::ComPtr<IQPContact>(contact);
            // The name is kept in the entry and must be set before the row is added, because
            // sorting compares it during the insertion.
            created->name = GetContactDisplayName(contact).Text();
        }
        entry = &model.Append(std::move(created));
    }
    HWND box = GetDlgItem(page, list);
    const LRESULT row = SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
    if (row < 0) return false;
    if (select) {
        // Row -1 stands for all rows, so this clears the selection. The new row is then selected
        // only in the current list, which keeps the selection to one list.
        SendMessageW(box, LB_SETSEL, FALSE, -1);
        if (page_.current == list) SendMessageW(box, LB_SETSEL, TRUE, row);
    }
    return true;
}

// Takes the selected rows out of the current list (into the other one with `move`).
void TakeSelectedRows(HWND page, bool move)
{
    const int list = page_.current;
    HWND box = GetDlgItem(page, list);
    const std::vector<int> rows = SelectedRows(box);
    if (rows.empty()) return;
    const int countBefore = static_cast<int>(SendMessageW(box, LB_GETCOUNT, 0, 0));
    // Rows are deleted from the highest down, as each deletion shifts the rows behind it: with 2
    // and 5 selected, deleting 5 first leaves 2 where it was.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        CPrivacyEntry* entry = EntryOfRow(box, *it);
        if (entry == nullptr) continue;
        entry->removed = 1;
        SendMessageW(box, LB_DELETESTRING, *it, 0);
        // The entry is only marked, so its contact can still be read after its row is gone. The
        // new row is not selected, because the current list keeps the focus.
        if (move) AddPrivacyEntry(page, OtherOf(list), entry->contact.Get(), entry->everyoneElse != 0, false);
    }
    const int lowest = rows.front();
    SendMessageW(box, LB_SETSEL, TRUE, lowest == countBefore - 1 ? lowest - 1 : lowest);
    UpdatePrivacyButtons(page, list);
    // The button just clicked may be disabled by now, and a disabled control with the focus would
    // leave the keyboard without effect.
    SetFocus(box);
    MarkOptionsChanged(page);
}

void MovePrivacyEntries(HWND page)
{
    TakeSelectedRows(page, true);
}
void RemovePrivacyEntries(HWND page)
{
    TakeSelectedRows(page, false);
}

// Why a chosen user cannot join `target`: 0 when it can, else the message's string.
UINT CheckPrivacyCandidate(int target, IQPContact* contact)
{
    // The user's own ID is checked first, then the target list, then the other one, and the first
    // match gives the message. Entries marked as removed do not count, so a contact just taken out
    // can be chosen again.
    IQPUser* user = CClientSession::Global().GetUser();
    if (user != nullptr && lstrcmpiW(wrap::GetUserID(user).Text(), wrap::GetUserID(contact).Text()) == 0)
        return IDS_PRIVACY_SELF;
    const CPrivacyEntry* there = FindPrivacyEntry(ModelOf(target), contact, false);
    if (there != nullptr && !there->removed) return IDS_PRIVACY_ALREADY_LISTED;
    const CPrivacyEntry* other = FindPrivacyEntry(ModelOf(OtherOf(target)), contact, false);
    if (other != nullptr && !other->removed) return IDS_PRIVACY_IN_OTHER_LIST;
    return 0;
}

void AddPrivacyContacts(HWND page)
{
    // New contacts are exceptions to the default, so they go to the list without the everyone row:
    // to the allowed list when everyone else is blocked, otherwise to the blocked list.
    const int target = DenyByDefault() ? IDC_PRIVACY_ALLOWED : IDC_PRIVACY_BLOCKED;
    SetPickerHeaderText(LoadResString(target == IDC_PRIVACY_ALLOWED ? IDS_PRIVACY_ALLOWED_HEADER
                                                                    : IDS_PRIVACY_BLOCKED_HEADER).c_str());
    SetFindUserSearchText(LoadResString(IDS_ADD_CONTACT_FINISH).c_str());
    if (RunPrivacyAddWizard(page, 1) == 1) {
        // Noted before the loop fills the list; only the first chosen contact is selected, and
        // only if there were no rows before.
        const bool wasEmpty = SendDlgItemMessageW(page, target, LB_GETCOUNT, 0, 0) == 0;
        bool self = false, listed = false, other = false;
        int added = 0;
        size_t chosen = 0;
        // Ends at the first null, which leaves `chosen` as the number of contacts the wizard
        // returned.
        for (; IQPContact* contact = GetChosenContact(chosen); ++chosen) {
            switch (CheckPrivacyCandidate(target, contact)) {
            case IDS_PRIVACY_SELF: self = true; break;
            case IDS_PRIVACY_ALREADY_LISTED: listed = true; break;
            case IDS_PRIVACY_IN_OTHER_LIST: other = true; break;
            default:
                if (AddPrivacyEntry(page, target, contact, false, wasEmpty && chosen == 0)) ++added;
                break;
            }
        }
        UpdatePrivacyButtons(page, page_.current);
        // Refusals are reported only for a single choice or when nobody was added. Of three
        // contacts with one already listed, two are added without a message; if all three are
        // refused, one message appears for the first reason in the order below.
        if (chosen == 1 || added == 0) {
            const UINT message = self ? IDS_PRIVACY_SELF : listed ? IDS_PRIVACY_ALREADY_LISTED
                                                                  : other ? IDS_PRIVACY_IN_OTHER_LIST : 0;
            if (message != 0) ShowMessageByIdEx(message, MB_ICONEXCLAMATION);
        }
        if (added > 0) MarkOptionsChanged(page);
    }
    // Runs after a cancelled wizard too, so that the next one does not start with old results.
    ClearFoundContacts();
}

void SavePrivacyOptions(HWND)
{
    if (CClientSession::Global().GetUser() == nullptr) return;
    WaitCursor wait;
    CClientSettings& s = CClientSettings::Global();
    // Both lists are sent even if the first fails. One error at most is shown, and that of the
    // blocked list goes before that of the allowed list.
    const long allowed = s.SavePrivacyAllowedList(PrivacyAllowedList());
    const long denied = s.SavePrivacyDeniedList(PrivacyDeniedList());
    ShowProviderError(static_cast<QPErrorCode>(denied != 0 ? denied : allowed));
}

// Makes `list` the current one and keeps the selection to it. A list entered without a selection
// gets its first row selected, so the buttons have something to act on.
void OnFocus(HWND page, int list)
{
    page_.current = list;
    SendDlgItemMessageW(page, OtherOf(list), LB_SETSEL, FALSE, -1);
    HWND box = GetDlgItem(page, list);
    if (SendMessageW(box, LB_GETSELCOUNT, 0, 0) == 0) SendMessageW(box, LB_SETSEL, TRUE, 0);
    UpdatePrivacyButtons(page, list);
}

void OnInitDialog(HWND page)
{
    // The hook serves the page's Remove key and is taken off again at WM_DESTROY.
    InstallAcceleratorHook(page, IDA_PRIVACY);
    page_.lock.LoadFromResource(State().languageLibrary, IDB_PRIVACY_LOCKED);
    for (int list : {IDC_PRIVACY_ALLOWED, IDC_PRIVACY_BLOCKED}) {
        CPrivacyList& model = ModelOf(list);
        HWND box = GetDlgItem(page, list);
        for (size_t i = 0; i < model.Count(); ++i)
            if (!model.At(i).removed) SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(&model.At(i)));
        if (SendMessageW(box, LB_GETCOUNT, 0, 0) > 0) SendMessageW(box, LB_SETSEL, TRUE, 0);
    }
    page_.current = DenyByDefault() ? IDC_PRIVACY_ALLOWED : IDC_PRIVACY_BLOCKED;
    // The focus raises LBN_SETFOCUS, through which OnFocus clears the first row that the loop
    // selected in the other list.
    SetFocus(GetDlgItem(page, page_.current));
    UpdatePrivacyButtons(page, page_.current);
}

void OnCommand(HWND page, WPARAM wParam)
{
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    switch (id) {
    case IDC_PRIVACY_ALLOWED:
    case IDC_PRIVACY_BLOCKED:
        if (code == LBN_SETFOCUS) OnFocus(page, id);
        else if (code == LBN_SELCHANGE) UpdatePrivacyButtons(page, id);
        break;
    case IDC_PRIVACY_ADD: AddPrivacyContacts(page); break;
    case IDC_PRIVACY_ALLOW:
    // Both buttons run the same move. Its direction comes from the current list, and
    // UpdatePrivacyButtons enables only the button that fits it.
    case IDC_PRIVACY_BLOCK: MovePrivacyEntries(page); break;
    case IDC_PRIVACY_REMOVE: RemovePrivacyEntries(page); break;
    case ID_PRIVACY_REMOVE_KEY:
        // The key removes only what the Remove button would: never the everyone row or a locked row.
        if (IsWindowEnabled(GetDlgItem(page, IDC_PRIVACY_REMOVE))) RemovePrivacyEntries(page);
        break;
    default: break;
    }
}

// Sorts locked entries first, then the others, and the everyone row last; names decide only within
// a group, so a locked "z" stands before an unlocked "a".
int CompareEntries(const CPrivacyEntry* a, const CPrivacyEntry* b)
{
    if (a->everyoneElse != b->everyoneElse) return a->everyoneElse ? 1 : -1;
    if ((a->locked != 0) != (b->locked != 0)) return a->locked ? -1 : 1;
    return lstrcmpW(a->name.c_str(), b->name.c_str());
}

void OnDrawItem(const DRAWITEMSTRUCT& item)
{
    if (item.itemID == static_cast<UINT>(-1) || item.itemData == 0) return;
    const auto* entry = reinterpret_cast<const CPrivacyEntry*>(item.itemData);
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const COLORREF color = SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const int mode = SetBkMode(item.hDC, TRANSPARENT);
    RECT r = item.rcItem;
    r.left += 1;
    if (entry->locked) page_.lock.DrawTransparent(item.hDC, r, kMagenta);
    // The text starts 18 pixels from the left edge with or without the lock picture, so that all
    // names line up.
    r.left += 17;
    const OptionsSnapshot& o = Options();
    HGDIOBJ old = SelectObject(item.hDC, (entry->everyoneElse ? o.listFontBold : o.listFontNormal).Get());
    const std::wstring text = entry->everyoneElse ? LoadResString(IDS_PRIVACY_EVERYONE) : entry->name;
    DrawTextW(item.hDC, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(item.hDC, old);
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
    SetTextColor(item.hDC, color);
    SetBkMode(item.hDC, mode);
}

}  // namespace

INT_PTR CALLBACK PrivacyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(page); return FALSE;  // the focus is set
    case WM_COMMAND: OnCommand(page, wParam); return FALSE;
    // Sent while rows are being inserted, which is why an entry has to be complete before it is
    // added.
    case WM_COMPAREITEM: {
        const auto* compare = reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam);
        if (compare->itemData1 == 0 || compare->itemData2 == 0) return 0;
        return CompareEntries(reinterpret_cast<const CPrivacyEntry*>(compare->itemData1),
                              reinterpret_cast<const CPrivacyEntry*>(compare->itemData2));
    }
    case WM_DRAWITEM: OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_MEASUREITEM: {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        RECT r{};
        // Serves both lists through the control's ID. If the list does not exist yet, the width
        // stays 0; the height is fixed either way.
        GetClientRect(GetDlgItem(page, static_cast<int>(measure->CtlID)), &r);
        measure->itemWidth = static_cast<UINT>(r.right);
        measure->itemHeight = kRowHeight;
        return TRUE;
    }
    case WM_NOTIFY: return HandlePageNotify(page, *reinterpret_cast<const NMHDR*>(lParam), {SavePrivacyOptions});
    case WM_DESTROY: RemoveAcceleratorHook(); return FALSE;
    default: return FALSE;
    }
}

}  // namespace qpcl
