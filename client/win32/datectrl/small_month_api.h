// Interface of the month calendar window class "HBSmallMonth": its messages, notifications, style
// flags, hit codes and the records exchanged with its owner. Window handles and pointers in the records
// are pointer-wide; HBSMHITTEST keeps its 44 bytes.
#pragma once

#include <windows.h>
#include <commctrl.h>

// Style flags.
enum : DWORD {
    HBSMS_TITLEMONTH = 0x1,
    HBSMS_TITLESPLITYEAR = 0x2,
    HBSMS_TITLEMONTHYEAR = 0x4,
    HBSMS_BORDERLINE = 0x20,
    HBSMS_BORDERSUNKEN = 0x40,
    HBSMS_BORDERRAISED = 0x80,
    HBSMS_SELNONE = 0x100,
    HBSMS_SELFOCUSRECT = 0x200,
    HBSMS_SELBOX = 0x400,
    HBSMS_MARKTODAY = 0x1000,
    HBSMS_WEEKNUMBERS = 0x2000,
    HBSMS_WEEKENDCOLORS = 0x4000,
    HBSMS_SPINNERS = 0x10000,
    HBSMS_TODAYROW = 0x20000,
    HBSMS_LINKROW = 0x40000,
    HBSMS_DROPDOWN = 0x100000,
    HBSMS_KEYSTOPARENT = 0x200000,
    HBSMS_SMALLFONTS = 0x400000,
    HBSMS_LARGEFONTS = 0x800000,
    HBSMS_DEFAULT = 0x67424,
};

// Messages (wParam unused).
enum : UINT {
    HBSMM_GETSIZE = WM_USER + 1,      // lParam: int[2] width, height
    HBSMM_GETDATE = WM_USER + 2,      // lParam: SYSTEMTIME*
    HBSMM_SETDATE = WM_USER + 3,      // lParam: const SYSTEMTIME*
    HBSMM_GETSTYLE = WM_USER + 4,
    HBSMM_SETSTYLE = WM_USER + 5,     // lParam: flags
    HBSMM_GETFIRSTDAY = WM_USER + 6,
    HBSMM_SETFIRSTDAY = WM_USER + 7,  // lParam: 0 (Sunday) .. 6
    HBSMM_GETWEEKEND = WM_USER + 8,
    HBSMM_SETWEEKEND = WM_USER + 9,   // lParam: mask, bit n = weekday n
    HBSMM_HITTEST = WM_USER + 10,     // lParam: HBSMHITTEST*
    HBSMM_GETBOLDDAYS = WM_USER + 12,
    HBSMM_SETBOLDDAYS = WM_USER + 13, // lParam: mask, bit d-1 = day d
    HBSMM_SETINACTIVE = WM_USER + 14, // lParam: flag
};

// Notification codes (WM_NOTIFY, wParam = control identifier).
enum : int {
    HBSMN_SELECT = 1,
    HBSMN_CHANGED = 2,
    HBSMN_DAYDBLCLK = 3,
    HBSMN_WEEKDBLCLK = 4,
    HBSMN_DBLCLK = 5,
    HBSMN_DAYRCLICK = 6,
    HBSMN_GETBOLDDAYS = 7,
    HBSMN_LINKCLICK = 8,
    HBSMN_SETFOCUS = -7,
};

// Hit codes.
enum : int {
    HBSMHT_NOWHERE = 0,
    HBSMHT_MONTHBACK = 1,
    HBSMHT_MONTHFORWARD = 2,
    HBSMHT_YEARBACK = 3,
    HBSMHT_YEARFORWARD = 4,
    HBSMHT_MONTHNAME = 5,
    HBSMHT_YEAR = 6,
    HBSMHT_WEEKDAYS = 7,
    HBSMHT_BLANKCELL = 8,
    HBSMHT_DAY = 9,
    HBSMHT_WEEKNUMBER = 10,
    HBSMHT_TODAYROW = 11,
    HBSMHT_LINKROW = 12,
};

struct HBSMLAYOUT;  // calendar layout; shared by the calendars of a month grid

struct HBSMCREATE {
    DWORD style;
    HBSMLAYOUT* layout;  // layout to share, or null
    HWND notify;         // notification window, or null for the parent
};

struct HBSMNOTIFY {
    NMHDR hdr;       // window, identifier, code
    int year;
    int month;
    DWORD boldDays;  // 0 on the way out; the owner's answer for HBSMN_GETBOLDDAYS
    int day;
};

struct HBSMHITTEST {
    int x, y;         // client coordinates, in
    int hit;          // hit code, out
    SYSTEMTIME date;  // zeroed; year, month and day for a day
    RECT cell;        // the day's cell, written only for a day
};
static_assert(sizeof(HBSMHITTEST) == 44);
