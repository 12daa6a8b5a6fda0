// The wizard pages' banner (wizard_header.h).
#include "client/win32/imclient/wizard_header.h"

#include <vector>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

namespace {

// The side pictures are drawn with this as their transparent colour.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

HBITMAP LoadPicture(UINT id)
{
    return LoadBitmapW(State().languageLibrary, MAKEINTRESOURCEW(id));
}

}  // namespace

bool CWizardHeader::Subclass(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return false;
    left_.Reset(LoadPicture(leftId_ != 0 ? leftId_ : kDefaultHeaderBitmap));
    tile_.Reset(LoadPicture(IDB_HEADER_TILE));
    right_.Reset(LoadPicture(IDB_HEADER_RIGHT));
    if (!SubclassWindow(control)) return false;
    BITMAP info{};
    // Without a left picture the control keeps the height from the template.
    if (left_ && GetObjectW(left_.Get(), sizeof info, &info) != 0) {
        RECT r{};
        GetWindowRect(control, &r);
        // GetWindowRect gives screen coordinates, while MoveWindow takes a child's position in its
        // parent's client area.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        MoveWindow(control, r.left, r.top, r.right - r.left, info.bmHeight, TRUE);
    }
    const int length = GetWindowTextLengthW(control);
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
    // The message map does not handle WM_GETTEXT, so this still reads the control's own text.
    // Later changes reach only `text_`, which is why Text() and not the control gives the current
    // banner text.
    GetWindowTextW(control, text.data(), length + 1);
    text_ = text.data();
    InvalidateRect(control, nullptr, TRUE);
    return true;
}

bool SubclassHeaderBitmap(CWizardHeader& header, HWND dialog, int id)
{
    return header.Subclass(dialog, id);
}

BOOL CWizardHeader::Map::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM, LPARAM lParam, LRESULT& result, DWORD)
{
    switch (message) {
    case WM_SETTEXT:
        // The banner shows the new text; the control keeps the template's.
        header_.text_ = lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"";
        InvalidateRect(hwnd, nullptr, TRUE);
        // TRUE tells the sender that the text was set, although the control never sees the
        // message.
        result = TRUE;
        return TRUE;
    case WM_PAINT:
        header_.Paint();
        result = 0;
        return TRUE;
    case WM_ERASEBKGND:
        // Reports the background as erased, which avoids a flash before WM_PAINT draws the banner.
        result = 1;
        return TRUE;
    case WM_NCPAINT:
        // Swallowed, so no border or other frame is drawn around the banner.
        result = 0;
        return TRUE;
    default:
        return FALSE;
    }
}

void CWizardHeader::Paint()
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT r = ClientRect();
    SetBkMode(dc, TRANSPARENT);
    CBitmapImage left, right;
    left.Attach(left_.Bitmap());
    right.Attach(right_.Bitmap());
    int leftWidth = 0, leftHeight = 0, rightWidth = 0, rightHeight = 0;
    left.GetSize(&leftWidth, &leftHeight);
    right.GetSize(&rightWidth, &rightHeight);
    left.DrawTransparent(dc, RECT{r.left, r.top, r.left + leftWidth, r.top + leftHeight}, kMagenta);
    right.DrawTransparent(dc, RECT{r.right - rightWidth, r.top, r.right, r.top + rightHeight}, kMagenta);
    if (tile_) {
        CGdiHandle brush(CreatePatternBrush(tile_.Bitmap()));
        HGDIOBJ old = SelectObject(dc, brush.Get());
        PatBlt(dc, r.left + leftWidth, r.top, r.right - rightWidth - (r.left + leftWidth), r.bottom - r.top, PATCOPY);
        // A brush must not be deleted while it is selected, so the old one goes back before
        // `brush` leaves its scope.
        SelectObject(dc, old);
    }
    SetTextColor(dc, 0);
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
    // In a client area 500 wide with side pictures of 60 and 40, the band covers 60 to 460 and the
    // text 64 to 458.
    RECT text{r.left + leftWidth + 4, r.top, r.right - rightWidth - 2, r.bottom};
    RECT measure = text;
    DrawTextW(dc, text_.c_str(), -1, &measure, DT_CALCRECT | DT_WORDBREAK);
    // DT_VCENTER works only for single lines, so wrapped text is measured on a copy and moved down
    // by hand: text 32 high in a banner of 60 starts at 30 - 16 = 14.
    text.top += (r.bottom - r.top) / 2 - (measure.bottom - measure.top) / 2;
    DrawTextW(dc, text_.c_str(), -1, &text, DT_WORDBREAK);
    SelectObject(dc, oldFont);
    EndPaint(hwnd_, &ps);
}

}  // namespace qpcl
