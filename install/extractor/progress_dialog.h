// The installer's progress dialog, run on its own thread while the main thread extracts.
#pragma once

#include <windows.h>

// Name of the event the dialog thread sets once the dialog is up, and the message that steps its bar.
inline constexpr char EXTRACTOR_WINDOW_EVENT[] = "FileExtractorWindowEvent";
inline constexpr UINT WM_EXTRACTOR_FILE_DONE = 20040;

// Dialog 101 with the given caption and text, the bar's range the archive's count; modal, no owner.
// The thread's parameter is unused. Cancel ends the process with code 0.
DWORD WINAPI ProgressDialogThread(LPVOID);
void SetProgressTexts(const char* title, const char* text);
// The dialog found by the main thread; the per-file callback steps it.
void SetProgressWindow(HWND dialog);
// Per-file callback of the archive: a progress line on standard output and one step of the bar.
void OnFileExtracted();
