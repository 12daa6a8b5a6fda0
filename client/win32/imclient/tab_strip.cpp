// The main window's tab strip (tab_strip.h).
#include "client/win32/imclient/tab_strip.h"

#include <commctrl.h>

#include <algorithm>

#include "client/win32/imclient/bitmap_file.h"
#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/plugin_tabs.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

qpcom::WindowClass& CTabTipWnd::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPTabsTip", 0, nullptr, nullptr, TOOLTIPS_CLASSW};
    return cls;
}

qpcom::WindowClass& CTabStrip::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPTabs", 0, nullptr, nullptr};
    return cls;
}

HWND CTabStrip::Create(HWND parent)
{
    // Kept because OnStartConversation later posts its command to this window.
    parent_ = parent;
    if (WindowImpl::Create(parent, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_VISIBLE | WS_GROUP, 0, IDC_TAB_STRIP) ==
        nullptr)
        return nullptr;
    // The tip is made for the strip's own window, so it has to wait until that exists.
    tip_.CreateTip(hwnd_);
    return hwnd_;
}

void CTabStrip::Invalidate(bool erase)
{
    // No client area that gets painted equals an empty rectangle, so the next OnPaint draws the
    // tabs anew. Without `erase` the cached picture is copied again.
    if (erase) cachedRect_.right = cachedRect_.bottom = 0;
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, erase);
}

// Tab 0 is the contacts tab, 1 to `pluginTabs` are the plug-ins, and -1 is the area below them.
// With two plug-ins, a y just above 2 x kTabHeight gives 2 and one above 3 x kTabHeight gives -1.
// The x position does not count.
int CTabStrip::TabAt(int y, int pluginTabs)
{
    if (y < kTabHeight) return 0;
    for (int i = 1; i <= pluginTabs; ++i)
        if (y <= kTabHeight * (i + 1)) return i;
    return -1;
}

void CTabStrip::DrawTab(HDC dc, int y, bool first, bool active, HBITMAP icon) const
{
    HBRUSH face = GetSysColorBrush(active ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT);
    const RECT body{0, y + 1, 16, y + 29};
    // The first tab's strip on the right starts at the very top; the others start 6 pixels lower
    // than their tab.
    const RECT notch = first ? RECT{16, 0, 23, 34} : RECT{16, y + 6, 23, y + 34};
    FillRect(dc, &body, face);
    FillRect(dc, &notch, face);
    if (icon != nullptr) {
        CBitmapImage image;
        // The picture is centred about x = 11, so one 16 pixels wide starts at 11 - 8 = 3.
        image.Attach(icon);
        int width = 0, height = 0;
        // A larger picture than the tab is left out rather than cut.
        if (image.GetSize(&width, &height) && width <= kWidth && height <= kTabHeight)
            image.DrawTransparent(dc, RECT{11 - width / 2, y + 1, kWidth, y + 29}, 0xFF00FF);
    }
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const POINT outline[] = {{0, y}, {0, y + 28}, {16, y + 28}, {16, y + 33}, {22, y + 33}};
    Polyline(dc, outline, 5);
    if (first) {
        MoveToEx(dc, 0, 0, nullptr);
        LineTo(dc, 22, 0);
    }
    // The active tab gets no line on its right side and so looks joined to what lies beside it.
    if (!active) {
        MoveToEx(dc, 21, y + 33, nullptr);
        LineTo(dc, 21, first ? 0 : y + 5);
    }
    // The device context outlives this call, so it gets its former pen back; the stock pen needs
    // no deleting.
    SelectObject(dc, oldPen);
}

void CTabStrip::Render(HDC dc, const RECT& client)
{
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const RECT firstSquare{0, 0, kWidth, kTabHeight};
    FillRect(dc, &firstSquare, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const std::vector<const CPluginInfo*> tabs = PluginTabs();
    // Null means that the contacts tab is active.
    const CPluginInfo* active = State().activeTab;
    {
        CGdiHandle icon(LoadBitmapW(State().languageLibrary, MAKEINTRESOURCEW(IDB_CONTACTS_TAB)));
        DrawTab(dc, 0, true, active == nullptr, icon.Bitmap());
    }
    for (size_t i = 0; i < tabs.size(); ++i) {
        const CPluginInfo& tab = *tabs[i];
        CGdiHandle icon(tab.imagePath.empty() ? nullptr : LoadBitmapFile(tab.imagePath.c_str()));
        // Position 0 belongs to the contacts tab, so the plug-in at index 1 is drawn at 2 x
        // kTabHeight. The active tab is recognised by address: State().activeTab must point to the
        // very object that PluginTabs() lists.
        DrawTab(dc, kTabHeight * static_cast<int>(i + 1), false, active == &tab, icon.Bitmap());
    }
    renderedTabs_ = 1 + static_cast<int>(tabs.size());
}

LRESULT CTabStrip::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    // No erase is needed: a new size differs from cachedRect_, which alone makes OnPaint draw
    // anew.
    Invalidate(false);
    return 0;
}

LRESULT CTabStrip::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    // Called even for an empty client area, since an update region that is not validated would
    // bring WM_PAINT again and again.
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT c = ClientRect();
    if (c.right > 0 && c.bottom > 0) {
        MemoryDc memory(dc);
        if (!cached_ || !EqualRect(&c, &cachedRect_)) {
            // Made for the window's context, not the memory one: a new memory context holds a
            // monochrome bitmap, and a bitmap compatible with it would have no colours.
            cached_.Reset(CreateCompatibleBitmap(dc, c.right, c.bottom));
            memory.Select(cached_.Get());
            Render(memory, c);
            cachedRect_ = c;
        } else {
            memory.Select(cached_.Get());
        }
        BitBlt(dc, 0, 0, c.right, c.bottom, memory, 0, 0, SRCCOPY);
    }
    EndPaint(hwnd_, &ps);
    return 0;
}

LRESULT CTabStrip::OnStartConversation(WORD, WORD id, HWND, BOOL&)
{
    PostMessageW(parent_, WM_COMMAND, id, reinterpret_cast<LPARAM>(hwnd_));
    return 0;
}

void CTabStrip::KillTipTimer()
{
    if (tipTimer_ != 0) KillTimer(hwnd_, kTipTimer);
    tipTimer_ = 0;
}

LRESULT CTabStrip::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // Windows reports one leave for each request, so tracking is asked for again after
    // OnMouseLeave has cleared the flag.
    if (!leaveTracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        leaveTracking_ = TrackMouseEvent(&track) != FALSE;
    }
    // Each move starts the wait over, so the tip comes only once the mouse has rested for the
    // hover time.
    KillTipTimer();
    // The casts keep the sign of coordinates outside the client area, to the left or above.
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const bool inTipRect = PtInRect(&tipRect_, point) != FALSE;
    // tipRect_ is the square of the tab whose tip was shown last. While the mouse stays inside it
    // no new wait begins, so a tip hidden by a click does not come back there.
    if (!tip_.Visible() && !inTipRect) {
        // Remains in force when the system setting cannot be read.
        UINT hover = 400;
        SystemParametersInfoW(SPI_GETMOUSEHOVERTIME, 0, &hover, 0);
        tipTimer_ = SetTimer(hwnd_, kTipTimer, hover, nullptr);
    } else if (tip_.Visible() && !inTipRect) {
        tip_.Hide();
    }
    const bool overTab = TabAt(point.y, static_cast<int>(PluginTabs().size())) >= 0;
    SetCursor(overTab ? LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER))
                      : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    return 0;
}

LRESULT CTabStrip::OnLeftButtonDown(UINT, WPARAM, LPARAM, BOOL&)
{
    tip_.Hide();
    KillTipTimer();
    return 0;
}

LRESULT CTabStrip::OnLeftButtonUp(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    tip_.Hide();
    const std::vector<const CPluginInfo*> tabs = PluginTabs();
    const int tab = TabAt(static_cast<short>(HIWORD(lParam)), static_cast<int>(tabs.size()));
    if (tab < 0) return 0;
    // Tab numbers are one ahead of the plug-in list, so tab 1 is tabs[0].
    if (CClientFacade* facade = CClientFacade::Current()) facade->SelectTab(tab == 0 ? nullptr : tabs[tab - 1]);
    // The old and the new active tab both look different now, so the cached picture has to be
    // dropped.
    Invalidate(true);
    return 0;
}

LRESULT CTabStrip::OnHideTip(UINT, WPARAM, LPARAM, BOOL&)
{
    tip_.Hide();
    return 0;
}

LRESULT CTabStrip::OnTimer(UINT, WPARAM id, LPARAM, BOOL& handled)
{
    if (id != kTipTimer) {
        // Leaves timers other than the tip's to further handling.
        handled = FALSE;
        return 0;
    }
    // A window timer repeats until it is killed, and the tip needs it once.
    KillTipTimer();
    POINT point{};
    // The timer message's own parameters carry no position, and the mouse may have left the strip
    // since the last move.
    GetCursorPos(&point);
    ScreenToClient(hwnd_, &point);
    const RECT c = ClientRect();
    if (!PtInRect(&c, point)) return 0;
    const std::vector<const CPluginInfo*> tabs = PluginTabs();
    const int tab = TabAt(point.y, static_cast<int>(tabs.size()));
    if (tab < 0) {
        // An empty rectangle contains no point, so the next move starts a new wait.
        tipRect_ = RECT{};
        return 0;
    }
    // For tab 2 this is the square from 2 x kTabHeight to 3 x kTabHeight; OnMouseMove and
    // OnMouseLeave compare the mouse with it.
    tipRect_ = RECT{0, kTabHeight * tab, kWidth, kTabHeight * tab + kTabHeight};
    tip_.ShowText(tab == 0 ? LoadResString(IDS_CONTACTS_CAPTION) : tabs[tab - 1]->caption);
    return 0;
}

LRESULT CTabStrip::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&)
{
    leaveTracking_ = false;
    POINT point{};
    GetCursorPos(&point);
    ScreenToClient(hwnd_, &point);
    // A leave with the cursor still in the tab's square, as when another window appears under it,
    // keeps the tip up.
    if (!PtInRect(&tipRect_, point)) tip_.Hide();
    tipRect_ = RECT{};
    KillTipTimer();
    return 0;
}

LRESULT CTabStrip::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    KillTipTimer();
    // Only the timer is dealt with here; the message goes on to its further handling.
    handled = FALSE;
    return 0;
}

}  // namespace qpcl
