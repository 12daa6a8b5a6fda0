// What the three date window classes share inside qpcd32: the module instance their windows belong
// to, the registered item-type message and the window procedures. UI thread only.
#pragma once

#include <windows.h>

namespace qpcd {

inline constexpr wchar_t kDatePickerClass[] = L"HBDatePicker";
inline constexpr wchar_t kSmallMonthClass[] = L"HBSmallMonth";
inline constexpr wchar_t kMonthGridClass[] = L"HBMonthGrid";

// Instance given to InitHBDateCtrls; owner of the registered classes and of every child window.
HINSTANCE ModuleInstance();
// Identifier of the registered window message "HBWindowItemTypeMsg".
UINT ItemTypeMessage();

LRESULT CALLBACK SmallMonthProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DatePickerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MonthGridProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace qpcd
