// Interface of the month grid window class "HBMonthGrid": up to twelve month calendars as one control.
#pragma once

#include <windows.h>

enum : UINT {
    HBMGM_GETDATE = WM_USER + 1,       // lParam: SYSTEMTIME*
    HBMGM_SETDATE = WM_USER + 2,       // lParam: const SYSTEMTIME* (a valid date)
    HBMGM_GETSTYLE = WM_USER + 3,
    HBMGM_SETSTYLE = WM_USER + 4,      // lParam: calendar style flags
    HBMGM_GETFIRSTDAY = WM_USER + 5,
    HBMGM_SETFIRSTDAY = WM_USER + 6,   // lParam: 0..6
    HBMGM_GETWEEKEND = WM_USER + 7,
    HBMGM_SETWEEKEND = WM_USER + 8,    // lParam: mask
    HBMGM_GETBOLDDAYS = WM_USER + 9,   // wParam: member index, -1 = current
    HBMGM_SETBOLDDAYS = WM_USER + 10,  // wParam: member index / lParam: mask
    HBMGM_GETMONTHDATE = WM_USER + 11, // wParam: member index / lParam: SYSTEMTIME*
    HBMGM_HITTEST = WM_USER + 12,      // lParam: HBSMHITTEST* in grid coordinates
    HBMGM_GETSIZEFOR = WM_USER + 13,   // wParam: rows x 65536 + columns / lParam: int[2]
    HBMGM_GETCOUNT = WM_USER + 14,
    HBMGM_ROUNDSIZE = WM_USER + 15,    // lParam: int[2] width, height in and out
    HBMGM_MOVE = WM_USER + 16,         // wParam: 1 days, 2 weeks, 3 months, 4 years / lParam: amount
    HBMGM_GETARRANGEMENT = WM_USER + 17, // lParam: int[2] columns, rows
    HBMGM_GETFOCUSMONTH = WM_USER + 19,
};

enum : int {
    HBMGN_CHANGED = 1,
    HBMGN_SELECT = 2,
    HBMGN_DAYDBLCLK = 3,
};
