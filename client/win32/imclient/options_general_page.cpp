// The general page of the options sheet: language, idle minutes, start-up, saving, emoticons and
// whether invitations are accepted without asking.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/options_sheet.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Moves the general options between the shared snapshot, the controls and the stored settings.
// Initialisation copies the snapshot into the controls, edits only mark the sheet as changed, and
// applying reads the controls back, checks the minutes and then stores everything. While
// initialising is set, the notifications raised by filling the controls are ignored. The language
// list is owner-drawn and holds bare pointers into the buffers of languageItems, so the list has
// to be emptied before those are freed.
bool initialising = false;

// An item of list 239: the code in the first five characters, the display name from the sixth. The
// page owns the buffers (the items' data) until its window goes.
constexpr size_t kNameOffset = 5;
// Each buffer is its own allocation, so growing the vector moves only the owning pointers and the
// addresses held by the list stay valid.
std::vector<std::unique_ptr<wchar_t[]>> languageItems;

const wchar_t* ItemCode(LPARAM data)
{
    return reinterpret_cast<const wchar_t*>(data);
}
// A language without a name is shown by its code: position 5 then holds the terminating zero, and
// the text from position 0 is used instead.
const wchar_t* ItemShown(LPARAM data)
{
    const wchar_t* name = ItemCode(data) + kNameOffset;
    return *name != L'\0' ? name : ItemCode(data);
}

// Reads at most `limit` characters. The buffer has one more for the terminating zero (21 for a
// limit of 20), and the count returned by Windows then cuts the string to its real length, 0 for
// an empty control.
std::wstring ItemTextOf(HWND page, int id, int limit)
{
    std::wstring text(static_cast<size_t>(limit) + 1, L'\0');
    text.resize(static_cast<size_t>(GetDlgItemTextW(page, id, text.data(), limit + 1)));
    return text;
}

bool Checked(HWND page, int id)
{
    return IsDlgButtonChecked(page, id) == BST_CHECKED;
}
void Check(HWND page, int id, bool on)
{
    CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED);
}

void AddLanguageItem(HWND page, const std::wstring& fileName)
{
    const std::wstring code = LanguageCodeOfFile(fileName);
    if (code.empty()) return;
    const UINT nameId = LanguageNameId(code);
    const std::wstring name = nameId != 0 ? LoadResString(nameId) : L"";
    // A name of 7 characters takes 5 + 7 + 2 = 14. make_unique clears the buffer, and the code
    // relies on that: wcsncpy writes no terminating zero after a code of four characters, so
    // position 4 has to be zero already.
    auto buffer = std::make_unique<wchar_t[]>(kNameOffset + name.size() + 2);
    wcsncpy(buffer.get(), code.c_str(), 4);
    wcscpy(buffer.get() + kNameOffset, name.c_str());
    HWND list = GetDlgItem(page, IDC_OPT_LANGUAGE);
    // The buffer must be complete here, because a sorted list sends WM_COMPAREITEM while it
    // inserts and the page then reads the name. If the insertion fails, the buffer is freed on
    // return and no item refers to it.
    const LRESULT index = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(buffer.get()));
    if (index < 0) return;
    languageItems.push_back(std::move(buffer));
    if (lstrcmpiW(code.c_str(), Options().language.c_str()) == 0) SendMessageW(list, CB_SETCURSEL, index, 0);
}

// Offers the language libraries found beside the module and selects the snapshot's language. When
// none of them matches, the language in use replaces it.
void FillLanguageList(HWND page)
{
    for (const std::wstring& file : LanguageFilesIn(GetFolderOfPath(MakeModulePath(L"QPCL*.DLL"))))
        AddLanguageItem(page, file);
    HWND list = GetDlgItem(page, IDC_OPT_LANGUAGE);
    if (SendMessageW(list, CB_GETCURSEL, 0, 0) >= 0) return;
    OptionsSnapshot& o = Options();
    // Both fields are set, so that this replacement does not count as a change of language when
    // the page is applied.
    o.language = o.languageAtOpen = LanguageInUse();
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LPARAM data = SendMessageW(list, CB_GETITEMDATA, i, 0);
        // Four characters are compared because an item keeps no more of its code than that.
        if (data != CB_ERR && data != 0 && _wcsnicmp(ItemCode(data), o.language.c_str(), 4) == 0) {
            SendMessageW(list, CB_SETCURSEL, i, 0);
            break;
        }
    }
}

// The list goes first: clearing the vector frees the memory its items point to.
void FreeLanguageItems(HWND page)
{
    SendDlgItemMessageW(page, IDC_OPT_LANGUAGE, CB_RESETCONTENT, 0, 0);
    languageItems.clear();
}

void UpdateAwayEdit(HWND page)
{
    EnableWindow(GetDlgItem(page, IDC_OPT_AWAY_MINUTES), Checked(page, IDC_OPT_SET_AWAY));
}

bool ReadDlgItemNumber(HWND page, int id, long* value)
{
    return ParseDialogNumber(ItemTextOf(page, id, 20), value);
}

// True when the text of the minutes field is acceptable. Otherwise it puts the focus on the field,
// tells the user why and returns false, which stops OnApply before anything is stored.
bool ValidateAwayMinutes(HWND page)
{
    const UINT message = AwayMinutesMessage(ItemTextOf(page, IDC_OPT_AWAY_MINUTES, 20));
    if (message == 0) return true;
    SetFocus(GetDlgItem(page, IDC_OPT_AWAY_MINUTES));
    const std::wstring format = LoadResString(message);
    std::wstring text(format.size() + 20, L'\0');
    // The number in the message is the first one beyond the page's range of 1 to 999: 1000 at the
    // upper end, 0 for the other messages. The 20 extra characters above leave room for it.
    const long shown = message == IDS_AWAY_TOO_LARGE ? 1000 : 0;
    text.resize(static_cast<size_t>(wsprintfW(text.data(), format.c_str(), shown)));
    ShowMessageBoxEx(text, MB_ICONEXCLAMATION);
    return false;
}

void SaveGeneralOptions()
{
    WaitCursor wait;
    CClientSettings& s = CClientSettings::Global();
    OptionsSnapshot& o = Options();
    s.SetAwayMinutes(o.awayMinutes);
    s.SetSetAway(o.setAway);
    s.SetAskToSave(o.askToSave);
    s.SetUseEmoticons(o.useEmoticons);
    s.SetStartWithWindows(o.startWithWindows);
    s.SetStartMinimized(o.startMinimized);
    s.SetLanguage(o.language);
    s.SetAlwaysAccept(o.alwaysAccept);
    // The stored language becomes the new base for comparison, so a second Apply without another
    // change does not announce the restart again.
    o.languageAtOpen = o.language;
}

void OnInitDialog(HWND page)
{
    initialising = true;
    OptionsSnapshot& o = Options();
    FillLanguageList(page);
    FormatWindowTitle(GetDlgItem(page, IDC_OPT_START_WITH_WINDOWS));
    FormatWindowTitle(GetDlgItem(page, IDC_OPT_SHOW_AT_START));
    Check(page, IDC_OPT_START_WITH_WINDOWS, o.startWithWindows);
    // The box says the opposite of the option: ticked means that the window is shown at start.
    Check(page, IDC_OPT_SHOW_AT_START, !o.startMinimized);
    Check(page, IDC_OPT_SET_AWAY, o.setAway);
    Check(page, IDC_OPT_ASK_TO_SAVE, o.askToSave);
    Check(page, IDC_OPT_EMOTICONS, o.useEmoticons);
    Check(page, IDC_OPT_ALWAYS_ACCEPT, o.alwaysAccept);
    if (CClientSettings::Global().IsSaveForbidden()) EnableWindow(GetDlgItem(page, IDC_OPT_ASK_TO_SAVE), FALSE);
    // A value outside the range, such as 0 or 1500, becomes 10 before the field and the spin
    // control get it.
    if (o.awayMinutes < 1 || o.awayMinutes > 999) o.awayMinutes = 10;
    SetDlgItemInt(page, IDC_OPT_AWAY_MINUTES, static_cast<UINT>(o.awayMinutes), TRUE);
    HWND spin = GetDlgItem(page, IDC_OPT_AWAY_SPIN);
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, IDC_OPT_AWAY_MINUTES)), 0);
    SendMessageW(spin, UDM_SETBASE, 10, 0);
    SendMessageW(spin, UDM_SETRANGE32, 1, 999);
    SendMessageW(spin, UDM_SETPOS32, 0, o.awayMinutes);
    UpdateAwayEdit(page);
    initialising = false;
}

void OnCommand(HWND page, WPARAM wParam)
{
    if (initialising) return;
    const UINT code = HIWORD(wParam);
    if (!IsChangeNotification(code)) return;
    MarkOptionsChanged(page);
    UpdateAwayEdit(page);
    long value = 0;
    // Typing carries the number over to the spin control and keeps the two in step. Text that is
    // not a number leaves the control's position alone.
    if (code == EN_CHANGE && LOWORD(wParam) == IDC_OPT_AWAY_MINUTES && ReadDlgItemNumber(page, IDC_OPT_AWAY_MINUTES, &value))
        SendDlgItemMessageW(page, IDC_OPT_AWAY_SPIN, UDM_SETPOS32, 0, value);
}

// Applies a step of the spin control to the minutes field. A line step counts from the number in
// the field, a thumb position replaces it, and text that cannot be read is left as it is.
void OnScroll(HWND page, WPARAM wParam)
{
    const int code = LOWORD(wParam);
    if (code != SB_LINEUP && code != SB_LINEDOWN && code != SB_THUMBPOSITION) return;
    HWND edit = GetDlgItem(page, IDC_OPT_AWAY_MINUTES);
    SetFocus(edit);
    long current = 0;
    if (ReadDlgItemNumber(page, IDC_OPT_AWAY_MINUTES, &current)) {
        const long next = code == SB_LINEUP ? current + 1 : code == SB_LINEDOWN ? current - 1 : static_cast<short>(HIWORD(wParam));
        // A step past either end is dropped, not clamped: at 999 a line up gives 1000, and the
        // field keeps 999. Writing the field raises EN_CHANGE, through which OnCommand marks the
        // sheet as changed.
        if (next >= 1 && next <= 999) SetDlgItemInt(page, IDC_OPT_AWAY_MINUTES, static_cast<UINT>(next), TRUE);
    }
    SendMessageW(edit, EM_SETSEL, 0, -1);
}

void OnApply(HWND page)
{
    OptionsSnapshot& o = Options();
    HWND list = GetDlgItem(page, IDC_OPT_LANGUAGE);
    const LRESULT selected = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (selected >= 0) {
        const LPARAM data = SendMessageW(list, CB_GETITEMDATA, selected, 0);
        // The item's code ends at its fourth character, so the name behind it is not copied.
        if (data != CB_ERR && data != 0) o.language = ItemCode(data);
    }
    long minutes = 0;
    if (ReadDlgItemNumber(page, IDC_OPT_AWAY_MINUTES, &minutes)) o.awayMinutes = minutes;
    o.startWithWindows = Checked(page, IDC_OPT_START_WITH_WINDOWS);
    o.startMinimized = !Checked(page, IDC_OPT_SHOW_AT_START);
    o.setAway = Checked(page, IDC_OPT_SET_AWAY);
    // A disabled box can still be ticked, so the ban on saving is applied here once more.
    o.askToSave = Checked(page, IDC_OPT_ASK_TO_SAVE) && !CClientSettings::Global().IsSaveForbidden();
    o.useEmoticons = Checked(page, IDC_OPT_EMOTICONS);
    o.alwaysAccept = Checked(page, IDC_OPT_ALWAYS_ACCEPT);
    // The snapshot has the controls' values by now, but the stored settings stay untouched when
    // the minutes are refused.
    if (!ValidateAwayMinutes(page)) return;
    // This has to be worked out before saving, because SaveGeneralOptions makes the two languages
    // equal.
    const bool changed = lstrcmpiW(o.languageAtOpen.c_str(), o.language.c_str()) != 0;
    SaveGeneralOptions();
    if (changed)
        ShowMessageBoxEx(FormatText(LoadResString(IDS_LANGUAGE_RESTART), 1025, GetProductName().c_str()), MB_ICONINFORMATION);
}

void OnDrawItem(const DRAWITEMSTRUCT& item)
{
    // An empty list sends item -1 when only its focus is to be drawn; there is no text behind it.
    if (item.itemID == static_cast<UINT>(-1) || item.itemData == 0) return;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const COLORREF text = SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const COLORREF back = SetBkColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
    RECT r = item.rcItem;
    r.left += 5;
    DrawTextW(item.hDC, ItemShown(static_cast<LPARAM>(item.itemData)), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetTextColor(item.hDC, text);
    SetBkColor(item.hDC, back);
}

}  // namespace

INT_PTR CALLBACK GeneralPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(page); return TRUE;
    case WM_COMMAND: OnCommand(page, wParam); return FALSE;
    case WM_VSCROLL:
        OnScroll(page, wParam);
        OnCommand(page, wParam);
        return FALSE;
    case WM_COMPAREITEM: {
        const auto* compare = reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam);
        if (compare->itemData1 == 0 || compare->itemData2 == 0) return 0;
        // The list is sorted by what the user sees, ignoring case. A dialog procedure returns this
        // message's result directly, as it does here.
        return lstrcmpiW(ItemShown(static_cast<LPARAM>(compare->itemData1)), ItemShown(static_cast<LPARAM>(compare->itemData2)));
    }
    case WM_DRAWITEM: OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    // Windows can ask for the size while the dialog is still making its controls. If the minutes
    // field does not exist yet, its rectangle stays zero and the height is 14; a field 18 high
    // gives 16.
    case WM_MEASUREITEM: {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        RECT list{}, edit{};
        GetClientRect(GetDlgItem(page, IDC_OPT_LANGUAGE), &list);
        GetClientRect(GetDlgItem(page, IDC_OPT_AWAY_MINUTES), &edit);
        measure->itemWidth = static_cast<UINT>(list.right);
        measure->itemHeight = static_cast<UINT>(edit.bottom > 2 ? edit.bottom - 2 : 14);
        return TRUE;
    }
    case WM_NOTIFY: return HandlePageNotify(page, *reinterpret_cast<const NMHDR*>(lParam), {OnApply, ValidateAwayMinutes});
    case WM_DESTROY: FreeLanguageItems(page); return FALSE;
    default: return FALSE;
    }
}

}  // namespace qpcl
