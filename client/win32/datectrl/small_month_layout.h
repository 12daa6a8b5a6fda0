// Layout of a month calendar: fonts, colours, metrics and the rectangles of its parts, and the
// geometry of its day cells. One layout per calendar, or one shared by the calendars of a month grid.
#pragma once

#include "client/win32/datectrl/small_month_api.h"

#include <array>
#include <string>

struct HBSMLAYOUT {
    DWORD style = HBSMS_DEFAULT;
    // Title, second title, weekday header, day, bold day, today row, link.
    std::array<HFONT, 7> fonts{};
    int height = 0, width = 0;
    int rowHeight = 0, columnWidth = 0;
    int border = 0;
    int margin = 2, spinnerMargin = 2;
    COLORREF background = 0xFFFFFF, text = 0x000000, dayColour = 0x808080, boldDayColour = 0x000000;
    COLORREF weekendColour = 0x2131A5, weekendBoldColour = 0x2131A5;
    COLORREF headerBackground = 0xFFFFFF, headerText = 0x000000;
    COLORREF todayFill = 0xF1F7F7, todayFrame = 0xA6ACAD, linkText = 0xFF0000;
    RECT title{}, leftSpinner{}, rightSpinner{}, header{}, days{}, todayRow{}, linkRow{}, weekColumn{};
    int firstDay = 0;
    int columns = 7;
    int weekColumnWidth = 0;
    WORD weekendMask = 0x41;
};

namespace qpcd {

enum FontIndex { kFontTitle, kFontTitle2, kFontHeader, kFontDay, kFontBoldDay, kFontToday, kFontLink };

// Makes the seven fonts for the style's size flags (deleting earlier ones) and resets colours,
// first day, weekend mask and margins to the defaults.
void MakeDefaultFonts(HBSMLAYOUT& layout);
void DeleteFonts(HBSMLAYOUT& layout);
// Recomputes sizes and rectangles after a font or style change.
void ComputeMetrics(HBSMLAYOUT& layout);
// Title kind, frame and selection mark 0 become month-and-year, line frame and no mark.
DWORD NormaliseStyle(DWORD style);

// Today's text of the today row: label, ": " and today's short date.
std::wstring TodayText();

// Offset of day 1 in the six-week grid.
int FirstCellOffset(const HBSMLAYOUT& layout, int weekdayOfFirst);
RECT CellRect(const HBSMLAYOUT& layout, int cellIndex);

}  // namespace qpcd
