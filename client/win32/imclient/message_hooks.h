// The client's two thread message hooks on the main thread: one translates a window's keyboard
// accelerators while another window has the focus (the find-user wizard, the archive search window and
// the options sheet hold it while open), the other gives registered modeless dialogs their keyboard
// navigation (Tab, arrow keys, default button), which the client's message loop does not. Their state is
// process-wide and unlocked: install, use and remove them on the main thread only.
#pragma once

#include <windows.h>

namespace qpcl {

// Installs the accelerator hook on the calling thread and, once installed, loads accelerator table
// `accelId` of the language library for `target`. One at a time: a second install replaces the first.
void InstallAcceleratorHook(HWND target, UINT accelId);
// Removes the accelerator hook, if any.
void RemoveAcceleratorHook();
bool AcceleratorHookInstalled();

// The message loop's accelerator step: translates `msg` with `table` for the top-level window that holds
// the message's window (an owned popup, such as a modeless dialog, is its own top level: the keys of a
// dialog never become its owner's commands). True when the message became a command and must not be
// dispatched.
bool TranslateTopLevelAccelerator(HACCEL table, MSG* msg);

// Registers a modeless dialog (once, however often added), installing the dialog hook on the calling
// thread first when needed. S_OK, or E_UNEXPECTED when the hook cannot be installed.
HRESULT AddDialogToMessageHook(HWND dialog);
// S_OK; E_INVALIDARG when `dialog` was not registered. Removing the last dialog removes the hook; a failure
// of that is answered as the system error's HRESULT.
HRESULT RemoveDialogFromMessageHook(HWND dialog);
bool DialogHookInstalled();

}  // namespace qpcl
