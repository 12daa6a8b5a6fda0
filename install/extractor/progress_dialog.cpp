// The installer's progress dialog.
#include "install/extractor/progress_dialog.h"

#include <commctrl.h>

#include <cstdio>

#include "install/extractor/archive.h"
#include "install/extractor/resource_ids.h"

namespace {

// Pointers only, the texts are not copied: they must stay valid while the dialog thread runs, and
// must be set before that thread starts because WM_INITDIALOG reads them.
const char* dialogTitle = "";
const char* dialogText = "";
// Null until the main thread has found the dialog; until then OnFileExtracted just prints its
// line.
HWND progressWindow = nullptr;

void CenterWindow(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // The +1 rounds the halves up: a 401-wide dialog on a 1920-wide screen starts at 760. The zero
    // size is ignored because of SWP_NOSIZE.
    SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width + 1) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height + 1) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR CALLBACK ExtractDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG: {
            // Opened by name, as the main thread created it. If this fails the dialog still
            // appears, and WaitForDialog finds it by title once its wait has timed out.
            HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, EXTRACTOR_WINDOW_EVENT);
            CenterWindow(dialog);
            SetWindowTextA(dialog, dialogTitle);
            SetDlgItemTextA(dialog, IDC_EXTRACT_TEXT, dialogText);
            HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_EXTRACTOR));
            SendMessageA(dialog, WM_SETICON, ICON_BIG, LPARAM(icon));
            HWND bar = GetDlgItem(dialog, IDC_EXTRACT_PROGRESS_BAR);
            SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, GetArchiveCount()));
            SendMessageA(bar, PBM_SETSTEP, 1, 0);
            // Signalled last: the main thread then searches by title, so the title must already be
            // set.
            if (ready) {
                SetEvent(ready);
                CloseHandle(ready);
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                // Ends the main thread's extraction too; files already written stay in the folder.
                ExitProcess(0);
            }
            return FALSE;
        case WM_EXTRACTOR_FILE_DONE:
            SendDlgItemMessageA(dialog, IDC_EXTRACT_PROGRESS_BAR, PBM_STEPIT, 0, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void SetProgressTexts(const char* title, const char* text)
{
    dialogTitle = title;
    dialogText = text;
}

void SetProgressWindow(HWND dialog) { progressWindow = dialog; }

DWORD WINAPI ProgressDialogThread(LPVOID)
{
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_EXTRACT_PROGRESS), nullptr, ExtractDlgProc, 0);
    return 0;
}

void OnFileExtracted()
{
    char name[EXTRACTOR_NAME_SIZE] = {};
    GetEntryName(GetArchiveCurrent(), name, sizeof name);
    // The index counts from 0, so the first of 12 files prints as "1 of 12".
    std::printf("Extracting file %u of %u: %s\n", GetArchiveCurrent() + 1, GetArchiveCount(), name);
    std::fflush(stdout);
    // SendMessage returns after the dialog thread has handled the step, so extraction waits for
    // the bar.
    if (progressWindow) SendMessageA(progressWindow, WM_EXTRACTOR_FILE_DONE, 0, 0);
}
