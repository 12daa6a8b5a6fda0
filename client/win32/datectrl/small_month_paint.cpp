// Drawing of the month calendar.
#include "client/win32/datectrl/small_month.h"

#include "client/win32/datectrl/calendar.h"
#include "client/win32/datectrl/language_codes.h"
#include "client/win32/datectrl/language_library.h"

#include <string>

namespace qpcd {

namespace {

// Draws one month calendar from its layout's rectangles and the month's state, in a fixed order:
// frame, title, weekday header, week numbers, days, today row and link row. Each part after the
// frame is skipped when it misses the update rectangle, unless the calendar is being printed. The
// small helpers above the main function fill, write and frame; they select the earlier font or pen
// back and delete what they create. The device context's text colour, background colour and
// background mode are not restored, so a part must set what it needs itself.
bool Meets(const RECT& update, const RECT& part)
{
    RECT both;
    return IntersectRect(&both, &update, &part) != FALSE;
}

// An opaque ExtTextOutW with no string paints the rectangle in the background colour, so no brush
// has to be made and deleted.
void Fill(HDC dc, const RECT& r, COLORREF colour)
{
    SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// The rectangle is taken by value because DrawTextW wants a writable one. DT_VCENTER works only
// together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand from turning into an underline.
// The transparent mode keeps the fill below visible between the strokes.
void Text(HDC dc, HFONT font, COLORREF colour, const std::wstring& text, RECT r, UINT format)
{
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
}

// FrameRect draws the one-pixel border inside the rectangle, so the frame never reaches past r.
void FrameBox(HDC dc, const RECT& r, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
}

// A pair of small solid triangles, the left one pointing left, the right one pointing right: vertical
// lines that shrink by 2 pixels per column away from the middle.
void Spinner(HDC dc, const RECT& r, COLORREF colour)
{
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    const int height = (r.bottom - r.top) - 4;
    const int middle = (r.left + r.right) / 2;
    // For a rectangle from 0 to 16 the height is 12 and i runs from 0 to 5, giving columns of 12,
    // 10, 8, 6, 4 and 2 pixels, since LineTo leaves out its end point.
    for (int i = 0; 2 * i < height; ++i) {
        const int top = r.top + 2 + i, bottom = r.top + 2 + height - i;
        MoveToEx(dc, middle - 1 - i, top, nullptr);
        LineTo(dc, middle - 1 - i, bottom);
        MoveToEx(dc, middle + i, top, nullptr);
        LineTo(dc, middle + i, bottom);
    }
    // The pen must be out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Bit n of the mask stands for weekday n, so the default 0x41 marks weekdays 0 and 6. Without the
// style flag no day counts as weekend, whatever the mask says.
bool IsWeekend(const HBSMLAYOUT& l, int weekday)
{
    return (l.style & HBSMS_WEEKENDCOLORS) && (l.weekendMask & (1u << weekday));
}

}  // namespace

// Needs a layout in `m` and a month from 1 to 12, because the month indexes the name table. With
// `printing` set, the update rectangle is ignored and every part that the style switches on is
// drawn.
void PaintSmallMonth(const SmallMonth& m, HDC dc, const RECT& update, bool printing)
{
    const HBSMLAYOUT& l = *m.layout;
    const DWORD style = l.style;
    RECT client{0, 0, l.width, l.height};

    // Frame.
    if (style & HBSMS_BORDERLINE) {
        FrameBox(dc, client, RGB(0, 0, 0));
    } else if (style & (HBSMS_BORDERSUNKEN | HBSMS_BORDERRAISED)) {
        RECT edge{0, 0, l.width - 1, l.height - 1};
        DrawEdge(dc, &edge, (style & HBSMS_BORDERSUNKEN) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    }

    // Title.
    if (printing || Meets(update, l.title)) {
        COLORREF back = l.background, fore = l.text;
        // An inactive calendar keeps the layout's plain colours; the others take the system
        // caption colours, so the title shows which one has the focus.
        if (!m.inactive) {
            back = GetSysColor(m.focused ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
            fore = GetSysColor(m.focused ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT);
        }
        Fill(dc, l.title, back);
        const std::wstring name = MonthNames()[m.date.wMonth - 1];
        const std::wstring year = std::to_wstring(m.date.wYear);
        HFONT font = l.fonts[kFontTitle];
        // The first matching flag decides the title, so spinners win over the month-only and
        // split-year styles. The name and year then share the space between the two spinners, one
        // at each end.
        if (style & HBSMS_SPINNERS) {
            Spinner(dc, l.leftSpinner, fore);
            Spinner(dc, l.rightSpinner, fore);
            RECT inner{l.leftSpinner.right + l.spinnerMargin, l.title.top, l.rightSpinner.left - l.spinnerMargin, l.title.bottom};
            Text(dc, font, fore, name, inner, DT_LEFT);
            Text(dc, font, fore, year, inner, DT_RIGHT);
        } else if (style & HBSMS_TITLEMONTH) {
            Text(dc, font, fore, name, l.title, DT_CENTER);
        } else if (style & HBSMS_TITLESPLITYEAR) {
            Text(dc, font, fore, name, l.title, DT_CENTER);
            Text(dc, font, fore, year.substr(0, 2), l.title, DT_LEFT);
            // The year 2024 gives "20" at the left and "24" at the right. The size test keeps the
            // unsigned subtraction from wrapping for a one-digit year.
            Text(dc, font, fore, year.substr(year.size() >= 2 ? year.size() - 2 : 0), l.title, DT_RIGHT);
        } else {
            Text(dc, font, fore, name + L" " + year, l.title, DT_CENTER);
        }
    }

    // Weekday header.
    if (printing || Meets(update, l.header)) {
        Fill(dc, l.header, l.headerBackground);
        for (int i = 0; i < 7; ++i) {
            // Rotates the week to start at firstDay: with firstDay 1 the columns show weekdays 1
            // to 6 and then 0.
            const int weekday = (l.firstDay + i) % 7;
            const int left = l.header.left + l.weekColumnWidth + l.margin + i * l.columnWidth;
            RECT cell{left, l.header.top, left + l.columnWidth, l.header.bottom};
            Text(dc, l.fonts[kFontHeader], IsWeekend(l, weekday) ? l.weekendColour : l.headerText, WeekdayNames()[weekday],
                 cell, DT_CENTER);
        }
    }

    // Week numbers.
    const int offset = m.Offset();
    if ((style & HBSMS_WEEKNUMBERS) && (printing || Meets(update, l.weekColumn))) {
        RECT column = l.weekColumn;
        // The column grows by the margin above and below, as the day band does further down, so
        // the separator line also runs through the margins.
        InflateRect(&column, 0, l.margin);
        Fill(dc, column, l.background);
        HPEN pen = CreatePen(PS_SOLID, 1, l.dayColour);
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, column.right - 1, column.top, nullptr);
        LineTo(dc, column.right - 1, column.bottom);
        SelectObject(dc, old);
        DeleteObject(pen);
        // Rounds up to whole weeks: 31 days at offset 5 give 42 / 7 = 6 rows, and 28 days at
        // offset 0 give 34 / 7 = 4.
        const int rows = (m.daysInMonth + offset + 6) / 7;
        for (int row = 0; row < rows; ++row) {
            RECT cell{l.weekColumn.left, l.weekColumn.top + row * l.rowHeight, l.weekColumn.right,
                      l.weekColumn.top + (row + 1) * l.rowHeight};
            Text(dc, l.fonts[kFontDay], l.dayColour,
                 std::to_wstring(WeekNumberOfRow(m.date.wYear, m.date.wMonth, l.firstDay, row)), cell, DT_CENTER);
        }
    }

    // Days.
    RECT band = l.days;
    InflateRect(&band, l.margin, l.margin);
    if (printing || Meets(update, band)) {
        SYSTEMTIME today{};
        GetLocalTime(&today);
        const bool todayShown = (style & HBSMS_MARKTODAY) && today.wYear == m.date.wYear && today.wMonth == m.date.wMonth;
        HRGN clip = CreateRectRgn(0, 0, 0, 0);
        const bool hadClip = GetClipRgn(dc, clip) == 1;
        // With the day area cut out of the clip region, the next fill touches only the margin
        // around it; the cells are filled one by one below.
        ExcludeClipRect(dc, l.days.left, l.days.top, l.days.right, l.days.bottom);
        Fill(dc, band, l.background);
        // GetClipRgn returns 1 only if a clip region was set, and selecting null removes clipping
        // altogether. SelectClipRgn works on a copy, so the region can be deleted right after.
        SelectClipRgn(dc, hadClip ? clip : nullptr);
        DeleteObject(clip);
        const bool rtl = IsRightToLeft(LanguageId());
        RECT todayRect{};
        // All 42 cells of the six weeks are cleared, including those without a day, so digits of a
        // month shown before do not remain there.
        for (int i = 0; i < 42; ++i) {
            const RECT cell = CellRect(l, i);
            if (!printing && !Meets(update, cell)) continue;
            Fill(dc, cell, l.background);
        }
        // The box reaches one pixel into the neighbouring cells, so it must follow all the cell
        // fills, and it must precede the digits or it would cover them.
        if (todayShown) {
            todayRect = m.DayRect(today.wDay);
            InflateRect(&todayRect, 1, 1);
            Fill(dc, todayRect, l.todayFill);
            FrameBox(dc, todayRect, l.todayFrame);
        }
        for (int d = 1; d <= m.daysInMonth; ++d) {
            const RECT cell = m.DayRect(d);
            if (!printing && !Meets(update, cell)) continue;
            // Day 1 is bit 0 and day 31 is bit 30.
            const bool bold = (m.boldDays >> (d - 1)) & 1;
            // With the first on weekday 3, day 5 gives (3 + 4) % 7 = 0.
            const bool weekend = IsWeekend(l, (m.weekdayOfFirst + d - 1) % 7);
            const COLORREF colour = bold ? (weekend ? l.weekendBoldColour : l.boldDayColour)
                                         : (weekend ? l.weekendColour : l.dayColour);
            Text(dc, l.fonts[bold ? kFontBoldDay : kFontDay], colour, std::to_wstring(d), cell,
                 DT_CENTER | (rtl ? DT_RTLREADING : 0));
            if (d == m.date.wDay && !m.inactive) {
                // DrawFocusRect inverts the pixels with XOR, so a second call on the same cell
                // would erase the mark. The focus rectangle wins if both selection flags are set.
                if (style & HBSMS_SELFOCUSRECT) DrawFocusRect(dc, &cell);
                else if (style & HBSMS_SELBOX) FrameBox(dc, cell, RGB(0, 0, 0));
            }
        }
        // Solid triangles mark the corners of today's box, drawn last so that digits and selection
        // mark cannot cover them. Right and bottom lie outside a RECT, hence the extra 1: with
        // right at 30 the upper right triangle runs from x 29 to x 25.
        if (todayShown) {
            HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            HGDIOBJ oldBrush = SelectObject(dc, black);
            HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
            const RECT& t = todayRect;
            const POINT corners[4][3] = {
                {{t.left, t.top}, {t.left + 4, t.top}, {t.left, t.top + 4}},
                {{t.right - 1, t.top}, {t.right - 5, t.top}, {t.right - 1, t.top + 4}},
                {{t.left, t.bottom - 1}, {t.left + 4, t.bottom - 1}, {t.left, t.bottom - 5}},
                {{t.right - 1, t.bottom - 1}, {t.right - 5, t.bottom - 1}, {t.right - 1, t.bottom - 5}},
            };
            for (const auto& c : corners) Polygon(dc, c, 3);
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
        }
    }

    // Today row.
    if ((style & HBSMS_TODAYROW) && (printing || Meets(update, l.todayRow))) {
        Fill(dc, l.todayRow, l.background);
        const std::wstring text = TodayText();
        // The text extent depends on the selected font, so the font that will draw the text has to
        // be selected for measuring.
        HGDIOBJ old = SelectObject(dc, l.fonts[kFontToday]);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        // The picture and text are centred as one block, with 19 pixels kept for the picture even
        // when there is no image list. In a row from 0 to 150, a text 81 wide makes a block of
        // 100, so the picture starts at 25 and the text at 44.
        const int pairWidth = 19 + size.cx;
        const int left = (l.todayRow.left + l.todayRow.right - pairWidth) / 2;
        const int middle = (l.todayRow.top + l.todayRow.bottom) / 2;
        if (m.todayImages) ImageList_Draw(m.todayImages, 0, dc, left, middle - 15 / 2, ILD_TRANSPARENT);
        RECT textRect{left + 19, l.todayRow.top, l.todayRow.right, l.todayRow.bottom};
        Text(dc, l.fonts[kFontToday], l.text, text, textRect, DT_LEFT);
    }

    // Link row.
    if ((style & HBSMS_LINKROW) && (printing || Meets(update, l.linkRow))) {
        Fill(dc, l.linkRow, l.background);
        Text(dc, l.fonts[kFontLink], l.linkText, LanguageString(kStrNoDate), l.linkRow, DT_CENTER);
    }
}

}  // namespace qpcd
