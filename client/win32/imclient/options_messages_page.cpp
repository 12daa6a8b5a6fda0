// The messages and font page of the options sheet: Enter in the compose box, the sender's font, the
// e-mail offer for offline contacts and the user's compose font with its sample.
#include <windows.h>
#include <commdlg.h>
#include <prsht.h>

#include <memory>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/font_preview.h"
#include "client/win32/imclient/options_sheet.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Edits the message options and the compose font in the shared snapshot and stores them on Apply.
// A choice in the font dialog changes the snapshot at once and redraws the sample, while the boxes
// are read only when the page is applied. ComposeLogFont turns the snapshot's font fields into a
// LOGFONTW for both the sample and the dialog. The e-mail choice is stored only once
// promptWhenOffline is cleared, which a click on its box does.
constexpr int kStrikeOutBox = 0x410;

bool initialising = false;
std::unique_ptr<CFontPreviewWnd> preview;

// Fields not set here stay zero, which leaves them to the font mapper. The face name is cut to 31
// characters and its terminating zero, the most that LOGFONTW holds.
LOGFONTW ComposeLogFont(BYTE charset)
{
    const OptionsSnapshot& o = Options();
    LOGFONTW font{};
    font.lfHeight = o.composeFontHeight;
    font.lfWeight = o.composeFontBold ? FW_BOLD : FW_NORMAL;
    font.lfItalic = o.composeFontItalic ? TRUE : FALSE;
    font.lfUnderline = o.composeFontUnderline ? TRUE : FALSE;
    font.lfCharSet = charset;
    lstrcpynW(font.lfFaceName, o.composeFontName.c_str(), LF_FACESIZE);
    return font;
}

// Draws the font's name in the font itself. It reads the snapshot at each paint, so a new choice
// needs no more than an invalidated window.
void PaintFontPreview(HWND window, HDC dc)
{
    const LOGFONTW logical = ComposeLogFont(DEFAULT_CHARSET);
    HFONT font = CreateFontIndirectW(&logical);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{};
    GetClientRect(window, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    r.left += 4;
    r.top += 1;
    r.right -= 1;
    r.bottom -= 1;
    SetBkMode(dc, OPAQUE);
    SetTextColor(dc, Options().composeFontColor);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    DrawTextW(dc, Options().composeFontName.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // The font has to be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
}

void RedrawFontPreview()
{
    // The replacement for a zero height is written to the snapshot, so the dialog starts from it
    // and Apply stores it too.
    if (Options().composeFontHeight == 0) Options().composeFontHeight = PointsToFontHeight(0);
    if (preview && preview->Handle() != nullptr) InvalidateRect(preview->Handle(), nullptr, TRUE);
}

// Disables the strike-out box, since the snapshot has no field for it. Returning 0 leaves each
// message to the dialog's own handling.
UINT_PTR CALLBACK FontDialogHook(HWND dialog, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG)
        if (HWND strikeOut = GetDlgItem(dialog, kStrikeOutBox)) EnableWindow(strikeOut, FALSE);
    return 0;
}

void ChooseComposeFont(HWND page)
{
    OptionsSnapshot& o = Options();
    LOGFONTW font = ComposeLogFont(0);
    CHOOSEFONTW choose{};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = page;
    choose.lpLogFont = &font;
    choose.rgbColors = o.composeFontColor;
    // CF_INITTOLOGFONTSTRUCT makes the dialog start from the current font, CF_EFFECTS offers
    // underline and colour, and without CF_ENABLEHOOK the hook would not be called.
    choose.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS | CF_NOSCRIPTSEL | CF_ENABLEHOOK;
    choose.lpfnHook = FontDialogHook;
    // On cancel or failure the snapshot keeps the old font.
    if (!ChooseFontW(&choose)) return;
    o.composeFontName = font.lfFaceName;
    o.composeFontColor = choose.rgbColors;
    o.composeFontHeight = font.lfHeight;
    // The weight is reduced to a flag: 700 and above count as bold, while 600 is kept as not bold
    // and comes back from ComposeLogFont as FW_NORMAL.
    o.composeFontBold = font.lfWeight >= FW_BOLD;
    o.composeFontItalic = font.lfItalic != 0;
    o.composeFontUnderline = font.lfUnderline != 0;
    RedrawFontPreview();
}

void SaveMessageOptions()
{
    WaitCursor wait;
    CClientSettings& s = CClientSettings::Global();
    const OptionsSnapshot& o = Options();
    s.SetEnterKeyNewLine(o.enterKeyNewLine);
    s.SetUseSenderFont(o.useSenderFont);
    // While the user is still to be asked, the box shows a default and not a decision, so it is
    // not stored.
    if (!o.promptWhenOffline) s.SetEmailWhenOffline(o.emailWhenOffline);
    s.SetComposeFontName(o.composeFontName);
    s.SetComposeFontHeight(o.composeFontHeight);
    s.SetComposeFontColor(o.composeFontColor);
    s.SetComposeFontBold(o.composeFontBold);
    s.SetComposeFontItalic(o.composeFontItalic);
    s.SetComposeFontUnderline(o.composeFontUnderline);
}

void OnInitDialog(HWND page)
{
    initialising = true;
    const OptionsSnapshot& o = Options();
    preview = std::make_unique<CFontPreviewWnd>(PaintFontPreview);
    preview->CreateInPlaceOf(page, IDC_OPT_FONT_PREVIEW);
    CheckDlgButton(page, IDC_OPT_ENTER_NEW_LINE, o.enterKeyNewLine ? BST_CHECKED : BST_UNCHECKED);
    // The box is ticked while the question is still open, even when emailWhenOffline is false.
    CheckDlgButton(page, IDC_OPT_EMAIL_OFFLINE, o.promptWhenOffline || o.emailWhenOffline ? BST_CHECKED : BST_UNCHECKED);
    RedrawFontPreview();
    CheckRadioButton(page, IDC_OPT_SENDER_FONT, IDC_OPT_OWN_FONT, o.useSenderFont ? IDC_OPT_SENDER_FONT : IDC_OPT_OWN_FONT);
    initialising = false;
}

void OnCommand(HWND page, WPARAM wParam)
{
    if (initialising) return;
    const UINT code = HIWORD(wParam);
    if (!IsChangeNotification(code)) return;
    MarkOptionsChanged(page);
    // A click either way counts as the decision, so the next Apply stores the state of the box.
    if (LOWORD(wParam) == IDC_OPT_EMAIL_OFFLINE) Options().promptWhenOffline = false;
    if (LOWORD(wParam) == IDC_OPT_CHOOSE_FONT) ChooseComposeFont(page);
}

void OnApply(HWND page)
{
    OptionsSnapshot& o = Options();
    o.enterKeyNewLine = IsDlgButtonChecked(page, IDC_OPT_ENTER_NEW_LINE) == BST_CHECKED;
    o.useSenderFont = IsDlgButtonChecked(page, IDC_OPT_SENDER_FONT) == BST_CHECKED;
    o.emailWhenOffline = IsDlgButtonChecked(page, IDC_OPT_EMAIL_OFFLINE) == BST_CHECKED;
    SaveMessageOptions();
}

}  // namespace

INT_PTR CALLBACK MessagesPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: OnInitDialog(page); return TRUE;
    case WM_COMMAND: OnCommand(page, wParam); return FALSE;
    case WM_NOTIFY: return HandlePageNotify(page, *reinterpret_cast<const NMHDR*>(lParam), {OnApply});
    // The sample belongs to this one opening of the page; RedrawFontPreview does nothing once it
    // is gone.
    case WM_DESTROY: preview.reset(); return FALSE;
    default: return FALSE;
    }
}

}  // namespace qpcl
