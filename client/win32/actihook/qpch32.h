// Public interface of the activity hook library QPCH32, which the client loads by name. It posts a
// registered window message to every registered window: (message, 0, 1) when the user has been idle
// for the set minutes (or the screen saver or monitor power-off started) and (message, 0, 0) when
// keyboard or mouse input returns. Every export answers 0.
#pragma once

#include <windows.h>

extern "C" {
// Registers `window` (at most 20 windows for all processes); minutes <= 0 does nothing. The first
// registration sets the minutes and the message for everyone. With `startIdle` non-zero the user counts
// as idle and no timer runs until the first input. Call on the thread that pumps the window's messages:
// the idle timer belongs to that thread.
typedef LONG(WINAPI* InstallHookFn)(HWND window, UINT message, LONG minutes, LONG startIdle);
// Unregisters every registration of `window`, removes this process's hooks and its idle timer; the last
// registration's removal broadcasts WM_NULL to all applications.
typedef LONG(WINAPI* UninstallHookFn)(HWND window);
}
