// Public interface of the date controls library qpcd32: one call registers the window classes
// "HBDatePicker" (date field), "HBSmallMonth" (month calendar) and "HBMonthGrid" (month grid).
#pragma once

#include <windows.h>

#ifdef QPCD32_BUILD
#define QPCD32_API __declspec(dllexport)
#else
#define QPCD32_API __declspec(dllimport)
#endif

// Registers the three classes for `instance` (the caller's module), each only when it is not yet
// registered, so a second call registers nothing. Call once on the UI thread before creating a date
// field. Exported under its C++ name.
QPCD32_API void InitHBDateCtrls(HINSTANCE instance);
