// The activity rules of QPCH32: notices, the idle timer, going idle and becoming active again, the
// hook procedures and installing or removing this process's hooks.
#pragma once

#include <windows.h>

namespace qpch {

// Clears the slots of windows that no longer exist.
void PruneWindows();
// Prunes, then posts (message, 0, state) to every registered window.
void PostNotice(LPARAM state);
void RecordCursor();
void StartIdleTimer();
void KillIdleTimer();
// Input arrived: restart the timer; the active notice when the user was idle.
void OnActivity();
// Lock, screen saver: idle now, whatever the flag was.
void GoIdleByEvent();

// Installs the keyboard, mouse and get-message hooks system-wide (removing this process's ones first).
void InstallProcessHooks();
void RemoveProcessHooks();

LRESULT CALLBACK KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MouseHookProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK GetMessageHookProc(int code, WPARAM wParam, LPARAM lParam);

}  // namespace qpch
