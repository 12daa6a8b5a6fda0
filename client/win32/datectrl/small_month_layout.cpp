// Fonts, metrics and cell geometry of the month calendar.
#include "client/win32/datectrl/small_month_layout.h"

#include "client/win32/datectrl/language_library.h"

#include <algorithm>
#include <string>

namespace qpcd {

namespace {

// A screen device context for measuring, released on every path.
struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() { ReleaseDC(nullptr, dc); }
};

int TextHeight(HDC dc, HFONT font)
{
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    return tm.tmHeight;
}

int TextWidth(HDC dc, HFONT font, const std::wstring& text)
{
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    return size.cx;
}

}  // namespace

DWORD NormaliseStyle(DWORD style)
{
    if ((style & 0xF) == 0) style |= HBSMS_TITLEMONTHYEAR;
    if ((style & 0xF0) == 0) style |= HBSMS_BORDERLINE;
    if ((style & 0xF00) == 0) style |= HBSMS_SELNONE;
    return style;
}

void DeleteFonts(HBSMLAYOUT& layout)
{
    for (HFONT& f : layout.fonts) {
        if (f) DeleteObject(f);
        f = nullptr;
    }
}

void MakeDefaultFonts(HBSMLAYOUT& layout)
{
    DeleteFonts(layout);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW base{};
    const bool haveMetrics = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) != FALSE;
    if (haveMetrics)
        base = metrics.lfMessageFont;
    else
        GetObjectW(GetStockObject(SYSTEM_FONT), sizeof(base), &base);
    const std::wstring face = LanguageString(kStrFontFace).substr(0, 31);
    if (!face.empty()) wcsncpy(base.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    base.lfQuality = ANTIALIASED_QUALITY;

    ScreenDc screen;
    const int screenPpi = GetDeviceCaps(screen.dc, LOGPIXELSY);
    int ppi = screenPpi;
    int mainPoints = 10, smallPoints = 8;
    if (layout.style & HBSMS_LARGEFONTS) {
        mainPoints = 11;
        smallPoints = 9;
        ppi = std::abs(base.lfHeight) * 720 / (screenPpi ? screenPpi : 96);
    }
    if (layout.style & HBSMS_SMALLFONTS) ppi = ppi * 70 / 100;
    const LONG mainHeight = -(mainPoints * ppi / 72);
    const LONG smallHeight = -(smallPoints * ppi / 72);

    auto make = [&](LONG height, LONG weight, bool underline) {
        LOGFONTW lf = base;
        lf.lfHeight = height;
        lf.lfWidth = 0;
        lf.lfWeight = weight;
        lf.lfUnderline = underline;
        return CreateFontIndirectW(&lf);
    };
    layout.fonts[kFontHeader] = make(mainHeight, base.lfWeight, false);
    layout.fonts[kFontDay] = make(mainHeight, base.lfWeight, false);
    layout.fonts[kFontToday] = make(mainHeight, base.lfWeight, false);
    layout.fonts[kFontLink] = make(smallHeight, base.lfWeight, true);
    layout.fonts[kFontBoldDay] = make(mainHeight, FW_BOLD, false);
    layout.fonts[kFontTitle] = make(mainHeight, FW_BOLD, false);
    layout.fonts[kFontTitle2] = make(mainHeight, FW_BOLD, false);

    const HBSMLAYOUT defaults;
    const DWORD style = layout.style;
    const auto fonts = layout.fonts;
    layout = defaults;
    layout.style = style;
    layout.fonts = fonts;
}

std::wstring TodayText()
{
    SYSTEMTIME today{};
    GetLocalTime(&today);
    wchar_t date[80] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &today, nullptr, date, 80);
    return LanguageString(kStrTodayLabel) + L": " + date;
}

void ComputeMetrics(HBSMLAYOUT& l)
{
    const DWORD style = l.style;
    l.border = (style & HBSMS_BORDERLINE) ? 1 : (style & (HBSMS_BORDERSUNKEN | HBSMS_BORDERRAISED)) ? GetSystemMetrics(SM_CXEDGE) : 0;
    l.margin = 2;
    ScreenDc screen;
    int heights[7];
    for (int i = 0; i < 7; ++i) heights[i] = TextHeight(screen.dc, l.fonts[i]);

    int titleHeight = 0;
    if (style & (HBSMS_SPINNERS | HBSMS_TITLESPLITYEAR))
        titleHeight = std::max(heights[kFontTitle], heights[kFontTitle2]);
    else if (style & (HBSMS_TITLEMONTH | HBSMS_TITLEMONTHYEAR))
        titleHeight = heights[kFontTitle];
    titleHeight += 1;
    l.rowHeight = std::max(heights[kFontDay], heights[kFontBoldDay]);
    const int todayHeight = (style & HBSMS_TODAYROW) ? std::max(heights[kFontToday], 17) : 0;
    const int linkHeight = (style & HBSMS_LINKROW) ? heights[kFontLink] + 4 : 0;
    const int headerHeight = heights[kFontHeader];
    l.height = linkHeight + 6 * l.rowHeight + 2 * l.margin + todayHeight + titleHeight + headerHeight + 2 * l.border;

    l.columns = (style & HBSMS_WEEKNUMBERS) ? 8 : 7;
    int titleWidth = 0;
    for (const auto& name : MonthNames()) titleWidth = std::max(titleWidth, TextWidth(screen.dc, l.fonts[kFontTitle], name));
    const int spinnerWidth = titleHeight + 1 + (titleHeight % 2);
    if (style & HBSMS_SPINNERS)
        titleWidth += TextWidth(screen.dc, l.fonts[kFontTitle], L"0000") + 2 * (spinnerWidth + 2 * l.spinnerMargin);
    if (style & HBSMS_TITLESPLITYEAR) titleWidth += 2 * TextWidth(screen.dc, l.fonts[kFontTitle], L"00 ");
    if (style & HBSMS_TITLEMONTHYEAR) titleWidth += TextWidth(screen.dc, l.fonts[kFontTitle], L"0000");
    int number = 0;
    for (int d = 10; d <= 31; ++d) {
        number = std::max(number, TextWidth(screen.dc, l.fonts[kFontDay], std::to_wstring(d)));
        number = std::max(number, TextWidth(screen.dc, l.fonts[kFontBoldDay], std::to_wstring(d)));
    }
    if (number % 2 == 0) number += 1;
    const int daysWidth = (number + 2) * l.columns + 2 * l.margin;
    int weekday = 0;
    for (const auto& name : WeekdayNames()) weekday = std::max(weekday, TextWidth(screen.dc, l.fonts[kFontHeader], name));
    const int headerWidth = l.columns * weekday;
    const int todayWidth = TextWidth(screen.dc, l.fonts[kFontToday], TodayText()) + 20;
    const int linkWidth = TextWidth(screen.dc, l.fonts[kFontLink], LanguageString(kStrNoDate)) + 20;
    const int widest = std::max({titleWidth, daysWidth, headerWidth, todayWidth, linkWidth});
    l.columnWidth = (widest - 2 * l.margin + 6) / l.columns;
    l.width = l.columnWidth * l.columns + 2 * l.margin + 2 * l.border;
    l.weekColumnWidth = (style & HBSMS_WEEKNUMBERS) ? l.columnWidth : 0;

    const int b = l.border, m = l.margin;
    const int w = l.columnWidth * l.columns + 2 * m;
    l.title = {b, b, b + w, b + titleHeight};
    l.header = {b, l.title.bottom, b + w, l.title.bottom + headerHeight};
    const int daysTop = l.header.bottom + m;
    l.weekColumn = (style & HBSMS_WEEKNUMBERS) ? RECT{b, daysTop, b + l.columnWidth, daysTop + 6 * l.rowHeight} : RECT{};
    const int daysLeft = ((style & HBSMS_WEEKNUMBERS) ? l.weekColumn.right : b) + m;
    l.days = {daysLeft, daysTop, l.width - b - m, daysTop + 6 * l.rowHeight};
    if (style & HBSMS_SPINNERS) {
        l.leftSpinner = {l.title.left + l.spinnerMargin, l.title.top, l.title.left + l.spinnerMargin + spinnerWidth, l.title.bottom};
        l.rightSpinner = {l.title.right - l.spinnerMargin - spinnerWidth, l.title.top, l.title.right - l.spinnerMargin, l.title.bottom};
    } else {
        l.leftSpinner = l.rightSpinner = RECT{};
    }
    l.todayRow = {b, l.days.bottom + m, l.width - b, l.days.bottom + m + todayHeight};
    const int linkTop = (style & HBSMS_TODAYROW) ? l.todayRow.bottom : l.days.bottom + m;
    l.linkRow = {b, linkTop, l.width - b, linkTop + linkHeight};
}

int FirstCellOffset(const HBSMLAYOUT& layout, int weekdayOfFirst)
{
    return (weekdayOfFirst - layout.firstDay + 7) % 7;
}

RECT CellRect(const HBSMLAYOUT& layout, int cellIndex)
{
    const int left = layout.days.left + (cellIndex % 7) * layout.columnWidth;
    const int top = layout.days.top + (cellIndex / 7) * layout.rowHeight;
    return {left, top, left + layout.columnWidth, top + layout.rowHeight};
}

}  // namespace qpcd
