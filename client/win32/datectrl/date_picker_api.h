// Interface of the date field window class "HBDatePicker": its messages, notifications, style flags and
// the notification record (window handle and text pointer pointer-wide).
#pragma once

#include <windows.h>

// Style flags.
enum : DWORD {
    HBDPS_PUSHBUTTON = 0x1,
    HBDPS_FLAT = 0x2,
    HBDPS_SHORTDATE = 0x10,
    HBDPS_LONGDATE = 0x20,
    HBDPS_PICTURE = 0x40,
    HBDPS_PARENTPICTURE = 0x80,
    HBDPS_CHECKBOX = 0x100,
    HBDPS_ALLOWBLANK = 0x200,
    HBDPS_EDITABLE = 0x400,
    HBDPS_ANIMATE = 0x800,
    HBDPS_READONLY = 0x1000,
    HBDPS_BUTTONBLANK = 0x2000,
    HBDPS_DEFAULT = 0x811,
};

enum : UINT {
    HBDPM_GETDATE = WM_USER + 1,        // wParam: DWORD* state or null / lParam: SYSTEMTIME* or null
    HBDPM_SETDATE = WM_USER + 2,        // lParam: const SYSTEMTIME*
    HBDPM_ISUNCHECKED = WM_USER + 3,
    HBDPM_SETUNCHECKED = WM_USER + 4,   // lParam: 1 cleared, 0 set
    HBDPM_ISBLANK = WM_USER + 5,
    HBDPM_SETBLANK = WM_USER + 6,       // lParam: 1 blank, 0 not
    HBDPM_GETSTYLE = WM_USER + 7,
    HBDPM_SETSTYLE = WM_USER + 8,       // lParam: flags
    HBDPM_GETMONTHSTYLE = WM_USER + 9,
    HBDPM_SETMONTHSTYLE = WM_USER + 10, // lParam: calendar flags
    HBDPM_GETMODIFIED = WM_USER + 11,
    HBDPM_SETMODIFIED = WM_USER + 12,   // lParam: flag
    HBDPM_GETMONTHWND = WM_USER + 13,
    HBDPM_GETBKCOLOR = WM_USER + 14,
    HBDPM_SETBKCOLOR = WM_USER + 15,    // lParam: COLORREF
    HBDPM_GETTEXTCOLOR = WM_USER + 16,
    HBDPM_SETTEXTCOLOR = WM_USER + 17,  // lParam: COLORREF
    HBDPM_GETFORMAT = WM_USER + 18,     // wParam: buffer size in characters / lParam: buffer
    HBDPM_SETFORMAT = WM_USER + 19,     // lParam: picture string or null
    HBDPM_SETUNCHECKEDTEXT = WM_USER + 20, // lParam: string or null
};

enum : int {
    HBDPN_CHANGED = 1,
    HBDPN_BLANKREQUEST = 2,
    HBDPN_USERSTRING = 3,
    HBDPN_SETFOCUS = 4,
    HBDPN_KILLFOCUS = 5,
    HBDPN_FORMAT = 6,
};

struct HBDPNOTIFY {
    NMHDR hdr;        // window, identifier, code
    int year, month, day;
    int accepted;     // in: 1 for HBDPN_CHANGED; out: the parent accepts its answer
    int unchecked;
    int blank;
    wchar_t* text;    // HBDPN_USERSTRING: the typed text; HBDPN_FORMAT: the buffer to fill
    int length;       // HBDPN_FORMAT: out, the picture's length including the terminator
};
