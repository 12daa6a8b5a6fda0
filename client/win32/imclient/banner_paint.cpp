// The branded dialog banner.
#include "client/win32/imclient/banner_paint.h"

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

// Brings the banner to the width the dialog calls for, covers it with the stretched band or a
// plain fill, and lays the mark over the right end last, so that it stays on top.
void PaintBrandBanner(HWND dialog, HWND banner, HDC dc, HBITMAP band)
{
    // Without mirroring, x grows to the right, so the mark below lands at the physical right end.
    if (State().rightToLeft) SetDCLayout(dc, 0);
    RECT client{}, own{};
    GetClientRect(dialog, &client);
    GetWindowRect(banner, &own);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&own), 2);
    // With a client area 400 pixels wide and the banner at 10, this gives 380.
    const int width = client.right - 2 * own.left;
    const int height = own.bottom - own.top;
    if (own.right - own.left != width)
        SetWindowPos(banner, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    MemoryDc source(dc);
    if (band != nullptr) {
        BITMAP info{};
        GetObjectW(band, sizeof info, &info);
        source.Select(band);
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, 0, 0, width, height, source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    } else {
        RECT all{0, 0, width, height};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
    }
    CGdiHandle mark(LoadBrandBitmap(IDB_LOGIN_BANNER_MARK));
    if (mark) {
        BITMAP info{};
        GetObjectW(mark.Get(), sizeof info, &info);
        MemoryDc markSource(dc);
        markSource.Select(mark.Get());
        // Only the height is stretched; the mark keeps its own width.
        StretchBlt(dc, width - info.bmWidth, 0, info.bmWidth, height, markSource, 0, 0, info.bmWidth, info.bmHeight,
                   SRCCOPY);
    }
}

}  // namespace qpcl
