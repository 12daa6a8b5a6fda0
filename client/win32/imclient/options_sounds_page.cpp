// The sounds and alerts page of the options sheet: per event a sound file (and for the first three an
// alert popup), and whether both stay quiet unless the user is available.
#include <windows.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <prsht.h>

#include <algorithm>
#include <string>
#include <utility>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/options_sheet.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// The key colour given to DrawTransparent for the list's pictures and to CreateOpaqueCopy for the
// play button's.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
// In the order of OptionsSnapshot::sound, since a list row number serves directly as the event
// index.
constexpr UINT kEventNames[kSoundEventCount] = {IDS_SOUND_ONLINE, IDS_SOUND_OFFLINE, IDS_SOUND_FIRST_MESSAGE,
                                                IDS_SOUND_MESSAGE_IN, IDS_SOUND_MESSAGE_OUT};
// Events 0 to 2 can show an alert; the later ones have sound only.
constexpr int kAlertEvents = 3;

struct SoundsPage {
    // While true, OnCommand ignores every control notification, so filling the controls from code
    // neither writes to the snapshot nor enables Apply.
    bool initialising = false;
    // The play button only borrows this bitmap, so the page keeps it until WM_DESTROY.
    CGdiHandle playPicture;
    CBitmapImage soundOn, alertOn;
};
// One set of state for the process, which relies on there being one sheet at a time.
SoundsPage page_;

bool Checked(HWND page, int id)
{
    return IsDlgButtonChecked(page, id) == BST_CHECKED;
}

// No selection (LB_ERR) comes back as -1; callers test for a negative index before they touch the
// snapshot.
int SelectedEvent(HWND page)
{
    const LRESULT row = SendDlgItemMessageW(page, IDC_SOUND_EVENTS, LB_GETCURSEL, 0, 0);
    return row >= 0 && row < kSoundEventCount ? static_cast<int>(row) : -1;
}

// Reads up to `limit` characters. The buffer has one more for the terminator, and the returned
// count trims the string, to empty if nothing was read.
std::wstring ItemTextOf(HWND page, int id, int limit)
{
    std::wstring text(static_cast<size_t>(limit) + 1, L'\0');
    text.resize(static_cast<size_t>(GetDlgItemTextW(page, id, text.data(), limit + 1)));
    return text;
}

// Follows the check box on screen, not the snapshot, so the box has to be set before this is
// called.
void UpdateSoundControls(HWND page)
{
    const BOOL on = Checked(page, IDC_SOUND_ON);
    for (int id : {IDC_SOUND_FILE, IDC_SOUND_PLAY, IDC_SOUND_BROWSE}) EnableWindow(GetDlgItem(page, id), on);
}

// Setting the file text raises EN_CHANGE, so this is called through ShowSelectedQuietly, which
// holds the flag that silences OnCommand. A negative index leaves the controls as they are.
void ShowSoundEvent(HWND page, int index)
{
    if (index < 0) return;
    const SoundOption& sound = Options().sound[index];
    const bool alerts = index < kAlertEvents;
    CheckDlgButton(page, IDC_SOUND_ALERT, alerts && sound.alertOn ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, IDC_SOUND_ALERT), alerts);
    CheckDlgButton(page, IDC_SOUND_ON, sound.soundOn ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(page, IDC_SOUND_FILE, sound.file.c_str());
    UpdateSoundControls(page);
}

// Runs on a new selection and each time the page is shown. The second case fills the controls for
// the first time, as OnInitDialog only selects a row.
void ShowSelectedQuietly(HWND page)
{
    page_.initialising = true;
    ShowSoundEvent(page, SelectedEvent(page));
    page_.initialising = false;
}

// `file` is both input and output: it holds the name to start with and receives the choice.
// `bytes` is its size in bytes, not in characters.
bool RunOpenFileDialog(HWND owner, wchar_t* file, DWORD bytes, const wchar_t* filter, const wchar_t* title,
                       const wchar_t* extension, const wchar_t* folder, bool several, bool explorer, int* firstFile)
{
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    // The dialog counts characters: the 5200 bytes passed by BrowseSoundFile become 2600.
    dialog.nMaxFile = bytes / 2;
    dialog.lpstrInitialDir = folder;
    dialog.lpstrTitle = title;
    dialog.lpstrDefExt = extension;
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | (explorer ? OFN_EXPLORER : 0) | (several ? OFN_ALLOWMULTISELECT : 0);
    // Cancelling and a dialog error both return false.
    if (!GetOpenFileNameW(&dialog)) {
        CommDlgExtendedError();
        return false;
    }
    // The offset of the file name is reported only when the dialog found no extension; otherwise
    // the result is 0.
    if (firstFile != nullptr) *firstFile = dialog.nFileExtension == 0 ? dialog.nFileOffset : 0;
    return true;
}

bool BrowseSoundFile(HWND page)
{
    const int index = SelectedEvent(page);
    if (index < 0) return false;
    const std::wstring title = FormatText(LoadResString(IDS_SOUND_BROWSE_TITLE), 1025, LoadResString(kEventNames[index]).c_str());
    const std::wstring current = ItemTextOf(page, IDC_SOUND_FILE, 260);
    std::wstring folder;
    std::wstring file(2600, L'\0');
    if (current.empty()) {
        // With no file named, browsing starts in the program's own folder.
        folder = GetFolderOfPath(ProgramPath());
    } else {
        folder = GetFolderOfPath(current);
        // The text read above has at most 260 characters, so it fits in the 2600, and the zeros
        // behind it terminate it.
        current.copy(file.data(), current.size());
    }
    // Description, pattern, and the list's end.
    std::wstring filter = LoadResString(IDS_SOUND_FILES_FILTER);
    // The terminators are appended as single characters, because a string literal would be cut at
    // its first zero. The result is the description, a zero, "*.wav" and two zeros that end the
    // list.
    filter += L'\0';
    filter += L"*.wav";
    filter += L'\0';
    filter += L'\0';
    int first = 0;
    if (!RunOpenFileDialog(page, file.data(), static_cast<DWORD>(file.size() * sizeof(wchar_t)), filter.c_str(),
                           title.c_str(), L"*.wav", folder.c_str(), true, true, &first))
        return false;
    // This raises EN_CHANGE, and through it OnCommand copies the new name into the snapshot;
    // nothing here has to store it.
    SetDlgItemTextW(page, IDC_SOUND_FILE, file.c_str());
    return true;
}

void SaveSoundOptions()
{
    WaitCursor wait;
    CClientSettings& s = CClientSettings::Global();
    const OptionsSnapshot& o = Options();
    // Same event order as the snapshot, because the loop below pairs them by index.
    void (CClientSettings::*const setters[kSoundEventCount])(const std::wstring&) = {
        &CClientSettings::SetPresenceOpenSound, &CClientSettings::SetPresenceCloseSound,
        &CClientSettings::SetFirstMessageInSound, &CClientSettings::SetMessageInSound,
        &CClientSettings::SetMessageOutSound};
    // A sound that is off is stored as an empty string, which LoadSnapshot reads back as off with
    // the default file. A file chosen for an event that is off is therefore not kept.
    for (int i = 0; i < kSoundEventCount; ++i) (s.*setters[i])(o.sound[i].soundOn ? o.sound[i].file : std::wstring());
    s.SetShowPresenceOpenAlert(o.sound[0].alertOn);
    s.SetShowPresenceCloseAlert(o.sound[1].alertOn);
    s.SetShowFirstMessageInAlert(o.sound[2].alertOn);
    s.SetQuietUnlessAvailable(o.quietUnlessAvailable);
}

void OnApply(HWND page)
{
    // The quiet box is the one control read at this point; OnCommand has already put the sound and
    // alert edits of every event into the snapshot.
    Options().quietUnlessAvailable = Checked(page, IDC_SOUND_QUIET);
    SaveSoundOptions();
}

void OnInitDialog(HWND page)
{
    page_.initialising = true;
    CheckDlgButton(page, IDC_SOUND_QUIET, Options().quietUnlessAvailable ? BST_CHECKED : BST_UNCHECKED);
    page_.soundOn.LoadFromResource(State().languageLibrary, IDB_SOUND_ON);
    page_.alertOn.LoadFromResource(State().languageLibrary, IDB_ALERT_ON);
    HWND list = GetDlgItem(page, IDC_SOUND_EVENTS);
    // The rows have to stay in the order they are added, since the row number is the event index.
    // OnDrawItem loads the names itself and does not read them back from the list.
    for (UINT id : kEventNames) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LoadResString(id).c_str()));
    // Selecting from code sends no LBN_SELCHANGE, so the other controls stay unfilled until the
    // page is activated.
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    CBitmapImage play;
    play.LoadFromResource(State().languageLibrary, IDB_SOUND_PLAY);
    // The copy is made against the button face colour because the button paints its image without
    // a transparent colour. It is a bitmap of its own, so the local source can go when this
    // function ends.
    page_.playPicture.Reset(play.CreateOpaqueCopy(kMagenta, GetSysColor(COLOR_BTNFACE)));
    SendDlgItemMessageW(page, IDC_SOUND_PLAY, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(page_.playPicture.Get()));
    page_.initialising = false;
}

void OnCommand(HWND page, WPARAM wParam)
{
    if (page_.initialising) return;
    const int id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    const int index = SelectedEvent(page);
    if (id == IDC_SOUND_EVENTS) {
        if (code == LBN_SELCHANGE) ShowSelectedQuietly(page);
        return;
    }
    if (id == IDC_SOUND_FILE && code == EN_CHANGE) {
        // Stored at every change, so the text survives when the user selects another event.
        if (index >= 0) Options().sound[index].file = ItemTextOf(page, IDC_SOUND_FILE, 261);
        MarkOptionsChanged(page);
        return;
    }
    if (code != BN_CLICKED) return;
    switch (id) {
    case IDC_SOUND_ON:
        if (index >= 0) Options().sound[index].soundOn = Checked(page, IDC_SOUND_ON);
        UpdateSoundControls(page);
        // The row pictures are drawn from the snapshot, so the list is repainted after the
        // snapshot has changed.
        InvalidateRect(GetDlgItem(page, IDC_SOUND_EVENTS), nullptr, TRUE);
        MarkOptionsChanged(page);
        break;
    case IDC_SOUND_ALERT:
        if (index >= 0 && index < kAlertEvents) Options().sound[index].alertOn = Checked(page, IDC_SOUND_ALERT);
        InvalidateRect(GetDlgItem(page, IDC_SOUND_EVENTS), nullptr, TRUE);
        MarkOptionsChanged(page);
        break;
    case IDC_SOUND_BROWSE:
        if (BrowseSoundFile(page)) MarkOptionsChanged(page);
        break;
    case IDC_SOUND_PLAY: {
        // Plays what the edit box shows, without waiting for the sound to end, so a file can be
        // tried before it is applied.
        const std::wstring file = ItemTextOf(page, IDC_SOUND_FILE, 260);
        PlaySoundW(file.c_str(), nullptr, SND_ASYNC | SND_FILENAME);
        break;
    }
    // The quiet box ends up here: its click only enables Apply, and OnApply reads its state.
    default: MarkOptionsChanged(page); break;
    }
}

void OnDrawItem(const DRAWITEMSTRUCT& item)
{
    // An empty list reports item -1, which as an unsigned number is also refused here, before it
    // could index the event arrays.
    if (item.itemID >= static_cast<UINT>(kSoundEventCount)) return;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // The old text colour and background mode are put back at the end, because the device context
    // belongs to the list.
    const COLORREF text = SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const int mode = SetBkMode(item.hDC, TRANSPARENT);
    const SoundOption& sound = Options().sound[item.itemID];
    RECT r = item.rcItem;
    r.left += 3;
    // Alert picture first, then sound. Each column takes 22 pixels whether or not its picture is
    // drawn, so the names line up 3 + 22 + 22 = 47 pixels from the row's left edge.
    for (const auto& [on, picture] : {std::pair{sound.alertOn && item.itemID < kAlertEvents, &page_.alertOn},
                                      std::pair{sound.soundOn, &page_.soundOn}}) {
        if (on) picture->DrawTransparent(item.hDC, r, kMagenta);
        r.left += 22;
    }
    const std::wstring name = LoadResString(kEventNames[item.itemID]);
    DrawTextW(item.hDC, name.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetTextColor(item.hDC, text);
    SetBkMode(item.hDC, mode);
}

}  // namespace

INT_PTR CALLBACK SoundsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(page); return TRUE;
    case WM_COMMAND: OnCommand(page, wParam); return FALSE;
    case WM_DRAWITEM: OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    // A list with fixed-height owner-drawn rows asks for this while it is being created, before
    // WM_INITDIALOG. The pictures in page_ are not loaded by then, so a local one is measured.
    case WM_MEASUREITEM: {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        RECT list{};
        GetClientRect(GetDlgItem(page, IDC_SOUND_EVENTS), &list);
        int width = 0, height = 0;
        CBitmapImage picture;
        picture.LoadFromResource(State().languageLibrary, IDB_SOUND_ON);
        picture.GetSize(&width, &height);
        measure->itemWidth = static_cast<UINT>(list.right);
        // The taller of picture and text decides: 16 and 13 pixels would give rows of 16.
        measure->itemHeight = static_cast<UINT>(std::max(height, SampleTextHeight(page)));
        return TRUE;
    }
    // Without a validator the page can always be left. Activation refills the controls from the
    // snapshot.
    case WM_NOTIFY: return HandlePageNotify(page, *reinterpret_cast<const NMHDR*>(lParam), {OnApply, nullptr, ShowSelectedQuietly});
    case WM_DESTROY: page_.playPicture.Reset(); return FALSE;
    default: return FALSE;
    }
}

}  // namespace qpcl
