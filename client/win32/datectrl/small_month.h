// The month calendar window's state and its drawing, shared by its window procedure and its painter.
// UI thread only.
#pragma once

#include "client/win32/datectrl/small_month_layout.h"

#include <commctrl.h>

#include <memory>

namespace qpcd {

struct SmallMonth {
    HWND window = nullptr;
    HBSMLAYOUT* layout = nullptr;
    std::unique_ptr<HBSMLAYOUT> ownedLayout;
    SYSTEMTIME date{};
    int weekdayOfFirst = 0;
    int daysInMonth = 0;
    int rememberedDay = 0;
    DWORD boldDays = 0;
    HIMAGELIST todayImages = nullptr;
    HCURSOR arrow = nullptr, hand = nullptr;
    bool focused = false;
    bool inactive = false;
    RECT monthRect{}, yearRect{};
    HWND notify = nullptr;

    ~SmallMonth();
    int Offset() const { return FirstCellOffset(*layout, weekdayOfFirst); }
    RECT DayRect(int day) const { return CellRect(*layout, day - 1 + Offset()); }
};

// Draws the calendar's parts that meet `update` (all of them for WM_PRINTCLIENT).
void PaintSmallMonth(const SmallMonth& month, HDC dc, const RECT& update, bool printing);

}  // namespace qpcd
