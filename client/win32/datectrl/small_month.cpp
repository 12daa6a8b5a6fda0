// The month calendar window "HBSmallMonth": its messages, keyboard, mouse and notifications.
#include "client/win32/datectrl/small_month.h"

#include "client/win32/datectrl/calendar.h"
#include "client/win32/datectrl/date_classes.h"
#include "client/win32/datectrl/language_library.h"

#include <string>

namespace qpcd {

namespace {

constexpr UINT_PTR kHideTimer = 1;
constexpr UINT kHideDelayMs = 50;

SmallMonth* From(HWND window)
{
    return reinterpret_cast<SmallMonth*>(GetWindowLongPtrW(window, 0));
}

HWND NotifyTarget(const SmallMonth& m)
{
    return m.notify ? m.notify : GetParent(m.window);
}

// Sends a notification; returns the record so that the owner's answer can be read.
HBSMNOTIFY Notify(const SmallMonth& m, int code, bool withDate = true)
{
    HBSMNOTIFY n{};
    n.hdr.hwndFrom = m.window;
    n.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(m.window));
    n.hdr.code = static_cast<UINT>(code);
    if (withDate) {
        n.year = m.date.wYear;
        n.month = m.date.wMonth;
        n.day = code == HBSMN_GETBOLDDAYS ? 0 : m.date.wDay;
    }
    if (HWND target = NotifyTarget(m))
        SendMessageW(target, WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
    return n;
}

bool DropDown(const SmallMonth& m)
{
    return (m.layout->style & HBSMS_DROPDOWN) != 0;
}

void Invalidate(const SmallMonth& m, const RECT& r)
{
    InvalidateRect(m.window, &r, FALSE);
}

void RefreshTitle(SmallMonth& m)
{
    const HBSMLAYOUT& l = *m.layout;
    const std::wstring name = MonthNames()[m.date.wMonth - 1];
    const std::wstring year = std::to_wstring(m.date.wYear);
    SetWindowTextW(m.window, (name + L" " + year).c_str());
    m.monthRect = m.yearRect = RECT{};
    if (l.style & HBSMS_SPINNERS) {
        HDC dc = GetDC(m.window);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SIZE ns{}, ys{};
        GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &ns);
        GetTextExtentPoint32W(dc, year.c_str(), static_cast<int>(year.size()), &ys);
        SelectObject(dc, old);
        ReleaseDC(m.window, dc);
        const int middle = (l.title.top + l.title.bottom) / 2;
        m.monthRect = {l.leftSpinner.right, middle - ns.cy / 2, l.leftSpinner.right + ns.cx, middle - ns.cy / 2 + ns.cy};
        m.yearRect = {l.rightSpinner.left - ys.cx, middle - ys.cy / 2, l.rightSpinner.left, middle - ys.cy / 2 + ys.cy};
    }
}

void SetDate(SmallMonth& m, const SYSTEMTIME& date)
{
    const SYSTEMTIME old = m.date;
    m.date = date;
    const HBSMLAYOUT& l = *m.layout;
    if (old.wYear != date.wYear || old.wMonth != date.wMonth) {
        m.boldDays = Notify(m, HBSMN_GETBOLDDAYS).boldDays;
        m.daysInMonth = DaysInMonth(date.wYear, date.wMonth);
        m.weekdayOfFirst = WeekdayOf(date.wYear, date.wMonth, 1);
        RefreshTitle(m);
        Invalidate(m, l.title);
        Invalidate(m, l.weekColumn);
        RECT days = l.days;
        if (l.style & HBSMS_MARKTODAY) InflateRect(&days, l.margin, l.margin);
        Invalidate(m, days);
    } else if (old.wDay != date.wDay) {
        RECT a = m.DayRect(old.wDay), b = m.DayRect(date.wDay);
        InflateRect(&a, 1, 1);
        InflateRect(&b, 1, 1);
        Invalidate(m, a);
        Invalidate(m, b);
    }
}

void Move(SmallMonth& m, AddKind kind, int amount)
{
    CalDate d = AddToDate({m.date.wYear, m.date.wMonth, m.date.wDay}, kind, amount);
    if (kind == AddKind::Days) {
        m.rememberedDay = 0;
    } else {
        if (!m.rememberedDay) m.rememberedDay = m.date.wDay;
        if (d.day < m.rememberedDay) d.day = std::min(m.rememberedDay, DaysInMonth(d.year, d.month));
    }
    SYSTEMTIME next = m.date;
    next.wYear = static_cast<WORD>(d.year);
    next.wMonth = static_cast<WORD>(d.month);
    next.wDay = static_cast<WORD>(d.day);
    SetDate(m, next);
}

void Choose(SmallMonth& m, int day)
{
    SYSTEMTIME next = m.date;
    next.wDay = static_cast<WORD>(day);
    SetDate(m, next);
    m.rememberedDay = 0;
    Notify(m, HBSMN_CHANGED);
    Notify(m, HBSMN_SELECT);
    if (DropDown(m)) SetTimer(m.window, kHideTimer, kHideDelayMs, nullptr);
}

HBSMHITTEST HitTest(const SmallMonth& m, POINT p)
{
    const HBSMLAYOUT& l = *m.layout;
    HBSMHITTEST h{};
    h.x = p.x;
    h.y = p.y;
    auto inside = [&](const RECT& r) { return PtInRect(&r, p) != FALSE; };
    auto half = [&](const RECT& r, int left, int right) { return p.x < (r.left + r.right) / 2 ? left : right; };
    if ((l.style & HBSMS_SPINNERS) && inside(l.leftSpinner)) {
        h.hit = half(l.leftSpinner, HBSMHT_MONTHBACK, HBSMHT_MONTHFORWARD);
    } else if ((l.style & HBSMS_SPINNERS) && inside(l.rightSpinner)) {
        h.hit = half(l.rightSpinner, HBSMHT_YEARBACK, HBSMHT_YEARFORWARD);
    } else if ((l.style & HBSMS_SPINNERS) && inside(m.monthRect)) {
        h.hit = HBSMHT_MONTHNAME;
    } else if ((l.style & HBSMS_SPINNERS) && inside(m.yearRect)) {
        h.hit = HBSMHT_YEAR;
    } else if (inside(l.header)) {
        h.hit = HBSMHT_WEEKDAYS;
    } else if ((l.style & HBSMS_WEEKNUMBERS) && inside(l.weekColumn)) {
        h.hit = HBSMHT_WEEKNUMBER;
    } else if (inside(l.days) && l.columnWidth > 0 && l.rowHeight > 0) {
        const int column = (p.x - l.days.left) / l.columnWidth;
        const int row = (p.y - l.days.top) / l.rowHeight;
        if (column < 7 && row < 6) {
            const int day = row * 7 + column - m.Offset() + 1;
            if (day >= 1 && day <= m.daysInMonth) {
                h.hit = HBSMHT_DAY;
                h.date.wYear = m.date.wYear;
                h.date.wMonth = m.date.wMonth;
                h.date.wDay = static_cast<WORD>(day);
                h.cell = m.DayRect(day);
            } else {
                h.hit = HBSMHT_BLANKCELL;
            }
        }
    } else if ((l.style & HBSMS_TODAYROW) && inside(l.todayRow)) {
        h.hit = HBSMHT_TODAYROW;
    } else if ((l.style & HBSMS_LINKROW) && inside(l.linkRow)) {
        h.hit = HBSMHT_LINKROW;
    }
    return h;
}

POINT PointOf(LPARAM lParam)
{
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

void MonthMenu(SmallMonth& m)
{
    HMENU menu = CreatePopupMenu();
    const auto& names = MonthNames();
    for (UINT k = 1; k <= 12; ++k) AppendMenuW(menu, MF_STRING, k, names[k - 1].c_str());
    POINT at{(m.monthRect.left + m.monthRect.right) / 2, m.monthRect.bottom};
    ClientToScreen(m.window, &at);
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, m.window, nullptr);
    DestroyMenu(menu);
    if (chosen) Move(m, AddKind::Months, chosen - m.date.wMonth);
}

void YearMenu(SmallMonth& m)
{
    HMENU menu = CreatePopupMenu();
    for (int y = m.date.wYear - 5; y <= m.date.wYear + 5; ++y) {
        wchar_t text[16];
        swprintf(text, 16, L"%04d", y);
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(y), text);
    }
    POINT at{(m.yearRect.left + m.yearRect.right) / 2, m.yearRect.bottom};
    ClientToScreen(m.window, &at);
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, m.window, nullptr);
    DestroyMenu(menu);
    if (chosen) Move(m, AddKind::Years, chosen - m.date.wYear);
}

LRESULT OnCreate(HWND window, const CREATESTRUCTW* cs)
{
    auto state = std::make_unique<SmallMonth>();
    SmallMonth& m = *state;
    m.window = window;
    const auto* params = static_cast<const HBSMCREATE*>(cs->lpCreateParams);
    if (params && params->layout) {
        m.layout = params->layout;
    } else {
        m.ownedLayout = std::make_unique<HBSMLAYOUT>();
        m.layout = m.ownedLayout.get();
        m.layout->style = params ? params->style : HBSMS_DEFAULT;
        MakeDefaultFonts(*m.layout);
        ComputeMetrics(*m.layout);
    }
    m.todayImages = ImageList_Create(18, 15, ILC_COLOR8 | ILC_MASK, 1, 1);
    if (HMODULE language = LanguageModule()) {
        if (HBITMAP picture = static_cast<HBITMAP>(LoadImageW(language, MAKEINTRESOURCEW(kBmpToday), IMAGE_BITMAP, 0, 0, 0))) {
            ImageList_AddMasked(m.todayImages, picture, RGB(0, 255, 0));
            DeleteObject(picture);
        }
    }
    m.arrow = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    m.hand = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND));
    SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(state.release()));
    SYSTEMTIME today{};
    GetLocalTime(&today);
    SetDate(m, today);
    if (params) m.notify = params->notify;
    return 0;
}

void OnKey(SmallMonth& m, WPARAM key)
{
    switch (key) {
    case VK_ESCAPE:
        if (DropDown(m)) ShowWindow(m.window, SW_HIDE);
        return;
    case VK_SPACE: Choose(m, m.date.wDay); return;
    case VK_PRIOR: Move(m, AddKind::Months, 1); break;
    case VK_NEXT: Move(m, AddKind::Months, -1); break;
    case VK_LEFT: Move(m, AddKind::Days, -1); break;
    case VK_UP: Move(m, AddKind::Days, -7); break;
    case VK_RIGHT: Move(m, AddKind::Days, 1); break;
    case VK_DOWN: Move(m, AddKind::Days, 7); break;
    default: return;
    }
    Notify(m, HBSMN_CHANGED);
}

void OnLeftUp(SmallMonth& m, POINT p)
{
    const HBSMHITTEST h = HitTest(m, p);
    switch (h.hit) {
    case HBSMHT_DAY: Choose(m, h.date.wDay); break;
    case HBSMHT_MONTHBACK: Move(m, AddKind::Months, -1); Notify(m, HBSMN_CHANGED); break;
    case HBSMHT_MONTHFORWARD: Move(m, AddKind::Months, 1); Notify(m, HBSMN_CHANGED); break;
    case HBSMHT_YEARBACK: Move(m, AddKind::Years, -1); Notify(m, HBSMN_CHANGED); break;
    case HBSMHT_YEARFORWARD: Move(m, AddKind::Years, 1); Notify(m, HBSMN_CHANGED); break;
    case HBSMHT_MONTHNAME: MonthMenu(m); break;
    case HBSMHT_YEAR: YearMenu(m); break;
    case HBSMHT_TODAYROW: {
        SYSTEMTIME today = m.date;
        SYSTEMTIME now{};
        GetLocalTime(&now);
        today.wYear = now.wYear;
        today.wMonth = now.wMonth;
        today.wDay = now.wDay;
        SetDate(m, today);
        Notify(m, HBSMN_CHANGED);
        break;
    }
    case HBSMHT_LINKROW:
        Notify(m, HBSMN_LINKCLICK, false);
        if (DropDown(m)) SetTimer(m.window, kHideTimer, kHideDelayMs, nullptr);
        break;
    default: break;
    }
}

}  // namespace

SmallMonth::~SmallMonth()
{
    if (ownedLayout) DeleteFonts(*ownedLayout);
    if (todayImages) ImageList_Destroy(todayImages);
}

LRESULT CALLBACK SmallMonthProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) return OnCreate(window, reinterpret_cast<const CREATESTRUCTW*>(lParam));
    SmallMonth* state = From(window);
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    SmallMonth& m = *state;
    HBSMLAYOUT& l = *m.layout;
    if (message == ItemTypeMessage() && message != 0) return SendMessageW(GetParent(window), message, wParam, lParam);

    switch (message) {
    case HBSMM_GETSIZE: {
        auto* size = reinterpret_cast<int*>(lParam);
        if (!size) return 0;
        size[0] = l.width;
        size[1] = l.height;
        return 1;
    }
    case HBSMM_GETDATE: {
        auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
        if (!out) return 0;
        *out = SYSTEMTIME{};
        out->wYear = m.date.wYear;
        out->wMonth = m.date.wMonth;
        out->wDay = m.date.wDay;
        return 1;
    }
    case HBSMM_SETDATE: {
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        if (!in || !IsValidDate(in->wYear, in->wMonth, in->wDay)) return 0;
        SetDate(m, *in);
        return 1;
    }
    case HBSMM_GETSTYLE: return l.style;
    case HBSMM_SETSTYLE:
        l.style = NormaliseStyle(static_cast<DWORD>(lParam));
        ComputeMetrics(l);
        RefreshTitle(m);
        InvalidateRect(window, nullptr, FALSE);
        return 1;
    case HBSMM_GETFIRSTDAY: return l.firstDay;
    case HBSMM_SETFIRSTDAY:
        if (lParam < 0 || lParam > 6) return 0;
        if (l.firstDay != lParam) {
            l.firstDay = static_cast<int>(lParam);
            Invalidate(m, l.header);
            Invalidate(m, l.weekColumn);
            RECT days = l.days;
            InflateRect(&days, l.margin, l.margin);
            Invalidate(m, days);
        }
        return 1;
    case HBSMM_GETWEEKEND: return l.weekendMask;
    case HBSMM_SETWEEKEND: {
        const WORD mask = static_cast<WORD>(lParam & 0x7F);
        if (mask != l.weekendMask) {
            l.weekendMask = mask;
            Invalidate(m, l.header);
            Invalidate(m, l.days);
        }
        return 1;
    }
    case HBSMM_HITTEST: {
        auto* h = reinterpret_cast<HBSMHITTEST*>(lParam);
        if (!h) return 0;
        const HBSMHITTEST result = HitTest(m, POINT{h->x, h->y});
        h->hit = result.hit;
        h->date = result.date;
        if (result.hit == HBSMHT_DAY) h->cell = result.cell;
        return 1;
    }
    case HBSMM_GETBOLDDAYS: return m.boldDays;
    case HBSMM_SETBOLDDAYS: {
        const DWORD changed = m.boldDays ^ static_cast<DWORD>(lParam);
        m.boldDays = static_cast<DWORD>(lParam);
        for (int bit = 0; bit <= 30; ++bit)
            if ((changed >> bit) & 1) Invalidate(m, m.DayRect(bit + 1));
        return 1;
    }
    case HBSMM_SETINACTIVE: {
        const bool inactive = lParam != 0;
        if (inactive != m.inactive) {
            m.inactive = inactive;
            Invalidate(m, m.DayRect(m.date.wDay));
            Invalidate(m, l.title);
        }
        return 1;
    }
    case WM_DESTROY:
        SetWindowLongPtrW(window, 0, 0);
        delete state;
        ReleaseNameTables();
        return 0;
    case WM_SETFOCUS:
        if (!m.focused) {
            m.focused = true;
            Invalidate(m, l.title);
            Notify(m, HBSMN_SETFOCUS, false);
        }
        return 0;
    case WM_KILLFOCUS:
        if (DropDown(m)) {
            ShowWindow(window, SW_HIDE);
        } else if (m.focused) {
            m.focused = false;
            Invalidate(m, l.title);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        PaintSmallMonth(m, dc, ps.rcPaint, false);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_PRINTCLIENT: {
        RECT all{0, 0, l.width, l.height};
        PaintSmallMonth(m, reinterpret_cast<HDC>(wParam), all, true);
        return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_GETDLGCODE: return DefWindowProcW(window, message, wParam, lParam) | DLGC_WANTARROWS;
    case WM_KEYDOWN:
        if (l.style & HBSMS_KEYSTOPARENT) return SendMessageW(GetParent(window), message, wParam, lParam);
        OnKey(m, wParam);
        return 0;
    case WM_TIMER:
        if (wParam == kHideTimer) {
            KillTimer(window, kHideTimer);
            ShowWindow(window, SW_HIDE);
        }
        return 0;
    case WM_MOUSEMOVE: {
        const int hit = HitTest(m, PointOf(lParam)).hit;
        const bool handy = (hit >= HBSMHT_MONTHBACK && hit <= HBSMHT_YEARFORWARD) || hit == HBSMHT_TODAYROW ||
                           hit == HBSMHT_LINKROW || ((l.style & HBSMS_SPINNERS) && (hit == HBSMHT_MONTHNAME || hit == HBSMHT_YEAR));
        SetCursor(handy ? m.hand : m.arrow);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        SetFocus(window);
        return 0;
    case WM_LBUTTONUP: OnLeftUp(m, PointOf(lParam)); return 0;
    case WM_LBUTTONDBLCLK: {
        SetFocus(window);
        const int hit = HitTest(m, PointOf(lParam)).hit;
        Notify(m, hit == HBSMHT_DAY ? HBSMN_DAYDBLCLK : hit == HBSMHT_WEEKNUMBER ? HBSMN_WEEKDBLCLK : HBSMN_DBLCLK);
        return 0;
    }
    case WM_RBUTTONUP: {
        const HBSMHITTEST h = HitTest(m, PointOf(lParam));
        if (h.hit == HBSMHT_DAY) {
            Choose(m, h.date.wDay);
            Notify(m, HBSMN_DAYRCLICK);
        } else if ((l.style & HBSMS_SPINNERS) && h.hit == HBSMHT_MONTHNAME) {
            MonthMenu(m);
        } else if ((l.style & HBSMS_SPINNERS) && h.hit == HBSMHT_YEAR) {
            YearMenu(m);
        }
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace qpcd
