// One client per desktop session. The first client names its process in the shared memory
// "VardenQuillpostMap" (20 bytes: the process id as decimal UTF-16 text, zero-filled behind a shorter
// text); a later start finds the running client's main window ("QPMain") through it, brings it to the
// front (unless started with "Back") and hands it its command text through the shared memory
// "URLCommandMap" (the text as UTF-16 with its terminating zero) and a synchronous WM_QP_URL_COMMAND;
// then the later start ends. Option "Multi" skips the hand-off. One home for both mappings' layout:
// the writer (the later start) and the reader (the running client's main window) are both here.
// Main thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace qpcl {

constexpr wchar_t kInstanceMapName[] = L"VardenQuillpostMap";
constexpr DWORD kInstanceMapBytes = 20;
constexpr wchar_t kCommandMapName[] = L"URLCommandMap";

// Creates or opens "VardenQuillpostMap" and keeps it (with its view) until CloseSingleInstance. A new
// mapping gets this process's id. An existing one names the running client: unless `multi`, the start
// is handed to it (HandOffToRunningInstance). True when the caller is to end without running; false to
// start normally (also when the mapping cannot be made: the client then runs unprotected).
bool CheckSingleInstance(bool multi, bool command, bool startHidden, const std::wstring& commandText);
// True when this start ends here: `processId` is this process, or its main window was found (up to
// five searches within about a second), brought forward unless `startHidden`, and, with `command`,
// handed `commandText`. False when no window was found: the caller runs a client of its own.
bool HandOffToRunningInstance(DWORD processId, bool command, bool startHidden, const std::wstring& commandText);
// Passes `text` to `window` through "URLCommandMap" and a sent WM_QP_URL_COMMAND; nothing is handed
// over when the mapping cannot be made. The mapping stays alive in this process after the call (its
// view is kept until the process ends).
void SendCommandToInstance(HWND window, const std::wstring& text);
// The first top-level "QPMain" window of `processId`, else the last "QPMain" window of another process,
// else null.
HWND FindMainWindowOfProcess(DWORD processId);
// The process id that the 20 bytes of "VardenQuillpostMap" name ("%u" of at most 10 characters); 0
// when they name none.
DWORD ReadInstanceProcessId(const void* view);
// The text handed over in "URLCommandMap", read within the mapping's view only: nothing when the
// mapping does not exist or holds no terminated text. For the main window's WM_QP_URL_COMMAND.
std::optional<std::wstring> ReadHandedOverCommand();
// Unmaps and closes "VardenQuillpostMap" when this process holds it (the tear-down).
void CloseSingleInstance();

}  // namespace qpcl
