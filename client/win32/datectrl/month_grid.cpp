// The month grid window "HBMonthGrid": arranging up to twelve month calendars that share one layout,
// assigning their months, and one current date with its notifications.
#include "client/win32/datectrl/month_grid_api.h"

#include "client/win32/datectrl/calendar.h"
#include "client/win32/datectrl/date_classes.h"
#include "client/win32/datectrl/small_month_layout.h"

#include <array>
#include <memory>

namespace qpcd {

namespace {

// Runs a window that tiles up to twelve child calendars and keeps one current date across them.
// Creation, resizing and style changes go through Arrange, which decides how many members are
// shown and then calls AssignMonths to give them consecutive months. Keys and move messages go
// through Move and SetDate into the same AssignMonths, while a selection made in a member comes
// back as WM_NOTIFY and is copied into the grid's date. The busy flag separates focus changes made
// by the grid from those made by the user.
constexpr DWORD kGridStyle = 0x205424;
constexpr int kMaxMembers = 12;

struct MonthGrid {
    HWND window = nullptr;
    SYSTEMTIME date{};
    int firstMonth = 0;  // absolute month of member 0; 0 = none shown yet
    int currentMonth = 0;
    int rows = 0, columns = 0;
    // Index of the active member, or -1 before the first assignment.
    int current = -1;
    int shown = 0;
    int gap = 4;
    // Day that month and year moves try to return to after passing a shorter month; 0 means none
    // is remembered.
    int rememberedDay = 0;
    // Slots are filled when first needed; members that no longer fit are hidden and kept for
    // reuse.
    std::array<HWND, kMaxMembers> members{};
    // Set just before the grid moves the focus itself, and cleared by the focus notification that
    // follows.
    bool busy = false;
    // Each member receives the address of this one layout at creation, so it has to outlive the
    // member windows.
    HBSMLAYOUT layout;

    ~MonthGrid() { DeleteFonts(layout); }
};

MonthGrid* From(HWND window)
{
    return reinterpret_cast<MonthGrid*>(GetWindowLongPtrW(window, 0));
}

void Notify(const MonthGrid& g, int code)
{
    NMHDR n{};
    n.hwndFrom = g.window;
    n.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(g.window));
    n.code = static_cast<UINT>(code);
    SendMessageW(GetParent(g.window), WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n));
}

// The % operator keeps the sign of the dividend; this gives a result from 0 to b - 1 for positive
// b, so Mod(-1, 3) is 2.
int Mod(int a, int b)
{
    return ((a % b) + b) % b;
}

// Keeps the shown range still while the current month lies inside it and otherwise scrolls just
// far enough. In one row of 3 starting at 100, month 103 moves the start to 101. With several rows
// the start stays a multiple of the column count: 2 rows of 3 starting at 99 move to 102 for month
// 105, which lands in the last row. Twelve members show the calendar year of the date.
int FirstShownMonth(const MonthGrid& g)
{
    const int n = g.shown, c = g.columns, m = g.currentMonth, f = g.firstMonth;
    if (n == kMaxMembers) return g.date.wYear * 12;
    if (g.rows == 1) {
        if (f == 0) return m - (n - 1) / 2;
        if (m < f) return m;
        if (m >= f + n) return m - n + 1;
        return f;
    }
    if (f == 0) return m - c * ((g.rows - 1) / 2) - Mod(m, c);
    if (m < f) return m - Mod(m, c);
    if (m >= f + n) return m - (g.rows - 1) * c - Mod(m, c);
    return f;
}

// Absolute months count twelve per year with January as 0: 24290 is 2024 with remainder 2, so
// March 2024.
SYSTEMTIME DateOfMonth(int absolute, int day)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(absolute / 12);
    st.wMonth = static_cast<WORD>(absolute % 12 + 1);
    st.wDay = static_cast<WORD>(day);
    return st;
}

void AssignMonths(MonthGrid& g, bool force)
{
    g.currentMonth = AbsoluteMonth(g.date.wYear, g.date.wMonth);
    const int first = FirstShownMonth(g);
    int newCurrent = g.currentMonth - first;
    // Members are sent new dates only if the range moved or the caller forces it; the current
    // month gets the real day, the others day 1.
    if (first != g.firstMonth || force) {
        g.firstMonth = first;
        for (int i = 0; i < g.shown; ++i) {
            const SYSTEMTIME st = DateOfMonth(first + i, first + i == g.currentMonth ? g.date.wDay : 1);
            SendMessageW(g.members[i], HBSMM_SETDATE, 0, reinterpret_cast<LPARAM>(&st));
        }
    }
    if (newCurrent != g.current) {
        if (g.current >= 0 && g.current < kMaxMembers && g.members[g.current])
            SendMessageW(g.members[g.current], HBSMM_SETINACTIVE, 0, 1);
        if (newCurrent >= 0 && newCurrent < g.shown) {
            SendMessageW(g.members[newCurrent], HBSMM_SETINACTIVE, 0, 0);
            g.current = newCurrent;
            // The flag is raised only when the focus really moves. Otherwise no notification would
            // follow to clear it, and the user's next focus change would be ignored.
            if (GetFocus() != g.members[newCurrent]) {
                g.busy = true;
                SetFocus(g.members[newCurrent]);
            }
        }
    }
}

void SetDate(MonthGrid& g, const SYSTEMTIME& date)
{
    g.date = date;
    AssignMonths(g, false);
    // AssignMonths sends no date when the range is unchanged, so the current member is told its
    // new day here.
    if (g.current >= 0) SendMessageW(g.members[g.current], HBSMM_SETDATE, 0, reinterpret_cast<LPARAM>(&g.date));
}

void Move(MonthGrid& g, AddKind kind, int amount)
{
    CalDate d = AddToDate({g.date.wYear, g.date.wMonth, g.date.wDay}, kind, amount);
    if (kind == AddKind::Days) {
        g.rememberedDay = 0;
    } else {
        // The first month or year move stores the starting day. From 31 January 2023 one month
        // gives 28 February, and another raises the day again to 31 March, because 31 is still
        // remembered. A move by days forgets it.
        if (!g.rememberedDay) g.rememberedDay = g.date.wDay;
        if (d.day < g.rememberedDay) d.day = std::min(g.rememberedDay, DaysInMonth(d.year, d.month));
    }
    SYSTEMTIME next = g.date;
    next.wYear = static_cast<WORD>(d.year);
    next.wMonth = static_cast<WORD>(d.month);
    next.wDay = static_cast<WORD>(d.day);
    SetDate(g, next);
}

void Arrange(MonthGrid& g, bool resized)
{
    RECT client{};
    GetClientRect(g.window, &client);
    const int cw = g.layout.width, ch = g.layout.height;
    // The last column needs no gap after it, hence the added gap: with a gap of 4 and members 150
    // wide, a width of 460 gives 464 / 154 = 3 columns. At least one member is shown even if it
    // does not fit.
    int columns = std::max(1, (static_cast<int>(client.right) + g.gap) / (g.gap + cw));
    int rows = std::max(1, (static_cast<int>(client.bottom) + g.gap) / (g.gap + ch));
    // Reduces the arrangement to exactly twelve members: 5 by 3 becomes 4 by 3, and 8 by 2 becomes
    // 6 by 2.
    if (columns * rows > kMaxMembers) {
        if (columns >= 4 && rows >= 3) {
            columns = 4;
            rows = 3;
        } else if (columns >= 3 && rows >= 4) {
            columns = 3;
            rows = 4;
        } else {
            columns = 6;
            rows = 2;
        }
    }
    const int oldShown = g.shown;
    g.columns = columns;
    g.rows = rows;
    g.shown = columns * rows;
    for (int i = 0; i < kMaxMembers; ++i) {
        if (i < g.shown && !g.members[i]) {
            HBSMCREATE params{0, &g.layout, nullptr};
            // The child identifier is the member index; the WM_NOTIFY handler relies on it to work
            // out which month was clicked. Members start hidden and inactive until they are
            // positioned and assigned.
            g.members[i] = CreateWindowExW(0, kSmallMonthClass, L"", WS_CHILD, 0, 0, cw, ch, g.window,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(i)), ModuleInstance(), &params);
            SendMessageW(g.members[i], HBSMM_SETINACTIVE, 0, 1);
        } else if (i >= g.shown && g.members[i]) {
            ShowWindow(g.members[i], SW_HIDE);
            // Hidden members take the new size too, because a later Arrange without resizing shows
            // them again with SWP_NOSIZE.
            if (resized) SetWindowPos(g.members[i], nullptr, 0, 0, cw, ch, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // Centres the block: for 3 columns of 150 in a width of 460 this is 4 + (460 - 462 - 4) / 2 =
    // 1, leaving one pixel on each side.
    const int x0 = g.gap + (static_cast<int>(client.right) - columns * (g.gap + cw) - g.gap) / 2;
    const int y0 = g.gap + (static_cast<int>(client.bottom) - rows * (g.gap + ch) - g.gap) / 2;
    HDWP defer = BeginDeferWindowPos(g.shown);
    for (int i = 0; i < g.shown; ++i) {
        const int r = i / columns, c = i % columns;
        UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | (resized ? 0 : SWP_NOSIZE);
        if (defer)
            defer = DeferWindowPos(defer, g.members[i], nullptr, x0 + c * (g.gap + cw), y0 + r * (g.gap + ch), cw, ch, flags);
    }
    // A failed DeferWindowPos returns null and abandons the whole batch, which must then not be
    // ended.
    if (defer) EndDeferWindowPos(defer);
    // When more members are shown than before, dates are forced out, since the added ones may hold
    // no month or an old one even if the first month is unchanged.
    AssignMonths(g, g.shown > oldShown);
}

// An index of -1 stands for the current member; the result is -1 when the index lies outside the
// shown range.
int MemberIndex(const MonthGrid& g, WPARAM wParam)
{
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    const int i = index == -1 ? g.current : index;
    return i >= 0 && i < g.shown ? i : -1;
}

void RepaintMembers(const MonthGrid& g)
{
    for (int i = 0; i < g.shown; ++i) InvalidateRect(g.members[i], nullptr, FALSE);
}

void OnKey(MonthGrid& g, WPARAM key)
{
    switch (key) {
    case VK_SPACE: Notify(g, HBMGN_SELECT); return;
    // The page keys move by as many months as are shown, so with 3 members Page Down goes 3 months
    // ahead.
    case VK_PRIOR: Move(g, AddKind::Months, -g.shown); break;
    case VK_NEXT: Move(g, AddKind::Months, g.shown); break;
    case VK_LEFT: Move(g, AddKind::Days, -1); break;
    case VK_UP: Move(g, AddKind::Days, -7); break;
    case VK_RIGHT: Move(g, AddKind::Days, 1); break;
    case VK_DOWN: Move(g, AddKind::Days, 7); break;
    default: return;
    }
    Notify(g, HBMGN_CHANGED);
}

void SetStyle(MonthGrid& g, DWORD requested)
{
    // Four bits are masked out of the request and the key forwarding flag is always set. Each of
    // the three lowest groups of four bits gets a default when the caller leaves it empty.
    DWORD style = (requested & ~0xF0000u) | HBSMS_KEYSTOPARENT;
    if ((style & 0xF) == 0) style |= HBSMS_TITLEMONTHYEAR;
    if ((style & 0xF0) == 0) style |= HBSMS_BORDERLINE;
    if ((style & 0xF00) == 0) style |= HBSMS_SELBOX;
    const DWORD fontBits = HBSMS_SMALLFONTS | HBSMS_LARGEFONTS;
    // Compared against the old style, so this has to happen before the new one is stored for good.
    // Fonts are rebuilt only when their bits change.
    if ((requested & fontBits) != (g.layout.style & fontBits)) {
        g.layout.style = style;
        MakeDefaultFonts(g.layout);
    }
    g.layout.style = style;
    // Metrics follow the fonts and precede Arrange, which reads the member width and height from
    // the layout.
    ComputeMetrics(g.layout);
    Arrange(g, true);
    RepaintMembers(g);
}

}  // namespace

LRESULT CALLBACK MonthGridProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        auto g = std::make_unique<MonthGrid>();
        g->window = window;
        g->layout.style = kGridStyle;
        MakeDefaultFonts(g->layout);
        ComputeMetrics(g->layout);
        GetLocalTime(&g->date);
        g->currentMonth = AbsoluteMonth(g->date.wYear, g->date.wMonth);
        MonthGrid* grid = g.release();
        // Stored before Arrange, because creating members and moving the focus can send messages
        // back to this window, and they need the state.
        SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(grid));
        Arrange(*grid, false);
        return 0;
    }
    MonthGrid* state = From(window);
    // Messages that arrive before WM_CREATE or after WM_DESTROY find no state and get default
    // handling.
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    MonthGrid& g = *state;
    switch (message) {
    // Only year, month and day are filled in; the weekday and time fields are returned as zero.
    case HBMGM_GETDATE: {
        auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
        if (!out) return 0;
        *out = SYSTEMTIME{};
        out->wYear = g.date.wYear;
        out->wMonth = g.date.wMonth;
        out->wDay = g.date.wDay;
        return 1;
    }
    case HBMGM_SETDATE: {
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        // A date that is not valid is refused rather than shown as a month that does not exist.
        if (!in || !IsValidDate(in->wYear, in->wMonth, in->wDay)) return 0;
        SetDate(g, *in);
        return 1;
    }
    case HBMGM_GETSTYLE: return g.layout.style;
    case HBMGM_SETSTYLE: SetStyle(g, static_cast<DWORD>(lParam)); return 1;
    case HBMGM_GETFIRSTDAY: return g.layout.firstDay;
    case HBMGM_SETFIRSTDAY:
        if (lParam < 0 || lParam > 6) return 0;
        g.layout.firstDay = static_cast<int>(lParam);
        RepaintMembers(g);
        return 1;
    case HBMGM_GETWEEKEND: return g.layout.weekendMask;
    case HBMGM_SETWEEKEND:
        g.layout.weekendMask = static_cast<WORD>(lParam & 0xFFFF);
        RepaintMembers(g);
        return 1;
    case HBMGM_GETBOLDDAYS: {
        const int i = MemberIndex(g, wParam);
        return i < 0 ? 0 : SendMessageW(g.members[i], HBSMM_GETBOLDDAYS, 0, 0);
    }
    case HBMGM_SETBOLDDAYS: {
        const int i = MemberIndex(g, wParam);
        return i < 0 ? 0 : SendMessageW(g.members[i], HBSMM_SETBOLDDAYS, 0, lParam);
    }
    case HBMGM_GETMONTHDATE: {
        const int i = MemberIndex(g, wParam);
        return i < 0 ? 0 : SendMessageW(g.members[i], HBSMM_GETDATE, 0, lParam);
    }
    case HBMGM_HITTEST: {
        auto* h = reinterpret_cast<HBSMHITTEST*>(lParam);
        if (!h) return 0;
        h->hit = 0;
        for (int i = 0; i < g.shown; ++i) {
            RECT r{};
            GetWindowRect(g.members[i], &r);
            MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
            const POINT p{h->x, h->y};
            if (!PtInRect(&r, p)) continue;
            // The point is made relative to the member before the same record is forwarded.
            // Afterwards the day cell is shifted back to grid coordinates, but x and y are not. A
            // point between members leaves hit at 0.
            h->x -= r.left;
            h->y -= r.top;
            const LRESULT answer = SendMessageW(g.members[i], HBSMM_HITTEST, wParam, lParam);
            if (h->hit == HBSMHT_DAY) OffsetRect(&h->cell, r.left, r.top);
            return answer;
        }
        return 1;
    }
    case HBMGM_GETSIZEFOR: {
        const int rows = HIWORD(wParam), columns = LOWORD(wParam);
        auto* size = reinterpret_cast<int*>(lParam);
        if (rows < 1 || columns < 1 || rows * columns > kMaxMembers || !size) return 0;
        // Counts a gap on both outer edges as well: 3 columns of 150 with a gap of 4 need 4 + 3 *
        // 154 = 466.
        size[0] = g.gap + columns * (g.gap + g.layout.width);
        size[1] = g.gap + rows * (g.gap + g.layout.height);
        return 1;
    }
    case HBMGM_GETCOUNT: return g.shown;
    case HBMGM_ROUNDSIZE: {
        auto* size = reinterpret_cast<int*>(lParam);
        if (!size) return 0;
        // Rounds up to the next size that holds whole members with outer gaps: for a unit of 150
        // and a gap of 4, 300 exceeds 158 and becomes 312. Zero or less gives 0.
        auto round = [&](int value, int unit) {
            if (value <= 0) return 0;
            int n = 1;
            while (g.gap + n * (g.gap + unit) < value) ++n;
            return g.gap + n * (g.gap + unit);
        };
        size[0] = round(size[0], g.layout.width);
        size[1] = round(size[1], g.layout.height);
        return 1;
    }
    // Unlike the arrow keys, these moves do not send HBMGN_CHANGED from here; the return value
    // tells the caller that the kind was known.
    case HBMGM_MOVE:
        switch (wParam) {
        case 1: Move(g, AddKind::Days, static_cast<int>(lParam)); return 1;
        case 2: Move(g, AddKind::Days, 7 * static_cast<int>(lParam)); return 1;
        case 3: Move(g, AddKind::Months, static_cast<int>(lParam)); return 1;
        case 4: Move(g, AddKind::Years, static_cast<int>(lParam)); return 1;
        default: return 0;
        }
    case HBMGM_GETARRANGEMENT: {
        auto* out = reinterpret_cast<int*>(lParam);
        if (!out) return 0;
        out[0] = g.columns;
        out[1] = g.rows;
        return 1;
    }
    case HBMGM_GETFOCUSMONTH: {
        HWND focus = GetFocus();
        for (int i = 0; i < g.shown; ++i)
            if (g.members[i] == focus) return reinterpret_cast<LRESULT>(focus);
        return 0;
    }
    case WM_DESTROY:
        // Keeps the grid from handing the focus to a member while the members are being destroyed.
        g.busy = true;
        for (HWND& m : g.members)
            if (m) DestroyWindow(m);
        // The members are gone by now, so nothing uses the layout any more. Clearing the slot
        // before the delete sends later messages to default handling instead of freed memory.
        SetWindowLongPtrW(window, 0, 0);
        delete state;
        return 0;
    case WM_SIZE: Arrange(g, false); return 0;
    case WM_SETFOCUS:
        if (!g.busy && g.current >= 0) SetFocus(g.members[g.current]);
        return 0;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        return g.current >= 0 ? SendMessageW(g.members[g.current], message, wParam, lParam) : 0;
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const int saved = SaveDC(dc);
        // The member areas are cut out of the clip region so the background is not painted under
        // them, which would flicker. RestoreDC then returns the caller's device context unchanged.
        for (int i = 0; i < g.shown; ++i) {
            RECT r{};
            GetWindowRect(g.members[i], &r);
            MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
            ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
        }
        RECT client{};
        GetClientRect(window, &client);
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
        RestoreDC(dc, saved);
        return 0;
    }
    case WM_NOTIFY: {
        const auto* n = reinterpret_cast<const HBSMNOTIFY*>(lParam);
        if (!n) return 0;
        switch (static_cast<int>(n->hdr.code)) {
        case HBSMN_SELECT:
            // The member already shows the selected day, so its date is read back rather than
            // assigned. The parent hears of the change first and then of the selection.
            if (g.current >= 0) SendMessageW(g.members[g.current], HBSMM_GETDATE, 0, reinterpret_cast<LPARAM>(&g.date));
            g.rememberedDay = 0;
            Notify(g, HBMGN_CHANGED);
            Notify(g, HBMGN_SELECT);
            break;
        case HBSMN_DAYDBLCLK: Notify(g, HBMGN_DAYDBLCLK); break;
        case HBSMN_SETFOCUS:
            // A focus change caused by the grid only clears the flag. One caused by the user moves
            // the date by the distance between members: from member 2 to member 4 is two months
            // ahead.
            if (g.busy) g.busy = false;
            else Move(g, AddKind::Months, static_cast<int>(n->hdr.idFrom) - g.current);
            break;
        default: break;
        }
        return 0;
    }
    // Asks a dialog to leave the arrow keys to the grid instead of using them to move between
    // controls.
    case WM_GETDLGCODE: return DefWindowProcW(window, message, wParam, lParam) | DLGC_WANTARROWS;
    case WM_KEYDOWN: OnKey(g, wParam); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace qpcd
