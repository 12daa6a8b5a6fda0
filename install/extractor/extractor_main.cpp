// The client's self-extracting installer: unpacks the files appended to this program into
// %TEMP%\QPCS and starts the package's setup command from there.
#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "install/extractor/archive.h"
#include "install/extractor/language_strings.h"
#include "install/extractor/progress_dialog.h"
#include "install/extractor/setup_command.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"

namespace {

ExtractorTexts texts;

// A kernel handle closed on every way out.
struct ScopedHandle {
    HANDLE handle;
    ~ScopedHandle()
    {
        if (handle) CloseHandle(handle);
    }
};

struct DialogSearch {
    const char* title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<DialogSearch*>(param);
    char title[EXTRACTOR_TEXT_SIZE] = {};
    GetWindowTextA(window, title, sizeof title);
    if (std::strcmp(title, search->title) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

// The progress dialog of this process's own dialog thread: the event's name is shared by every installer
// running at once, so neither the event nor a window title alone says that this one's dialog is up.
HWND WaitForDialog(HANDLE ready, DWORD dialogThread, const char* title)
{
    const ULONGLONG deadline = GetTickCount64() + 2000;
    WaitForSingleObject(ready, 2000);
    for (;;) {
        DialogSearch search{title, nullptr};
        EnumThreadWindows(dialogThread, MatchTitle, LPARAM(&search));
        if (search.found || GetTickCount64() >= deadline) return search.found;
        Sleep(10);
    }
}

int Fail(HWND owner, const char* message, const char* caption)
{
    MessageBoxA(owner, message, caption, MB_OK | MB_ICONERROR);
    return 1;
}

}  // namespace

int ExtractorMain()
{
    char temp[MAX_PATH + 1] = {};
    char folder[KTRIO_MAX_PATH] = {};
    const DWORD tempLength = GetTempPathA(sizeof temp, temp);
    char modulePath[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
    if (tempLength == 0 || tempLength >= sizeof temp || KtrioPathBuild(temp, "QPCS", nullptr, nullptr, folder) ||
        !OpenArchive(modulePath, OnFileExtracted))
        return Fail(nullptr, "Setup was unable to extract the necessary files. Compressed setup file is corrupt.",
                    "Error");
    // What an earlier run left behind (possibly of another version) never sits beside this one's files.
    KtrioDirRemoveAll(folder, KTRIO_REMOVE_TREE);
    if (!LoadLanguageStrings(folder, &texts))
        return Fail(nullptr,
                    "Setup cannot find valid language resource. Compressed setup file may be corrupt.", "Error");

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    if (!InitCommonControlsEx(&controls)) return Fail(nullptr, texts.noProgressBar, texts.caption);
    SetProgressTexts(texts.title, texts.text);
    ScopedHandle ready{CreateEventA(nullptr, TRUE, FALSE, EXTRACTOR_WINDOW_EVENT)};
    if (!ready.handle) return Fail(nullptr, texts.noDialog, texts.caption);
    DWORD dialogThread = 0;
    ScopedHandle thread{CreateThread(nullptr, 0, ProgressDialogThread, nullptr, 0, &dialogThread)};
    if (!thread.handle) return Fail(nullptr, texts.noDialog, texts.caption);
    HWND dialog = WaitForDialog(ready.handle, dialogThread, texts.title);
    if (!dialog) return Fail(nullptr, texts.noDialog, texts.caption);
    SetProgressWindow(dialog);

    const RESULT rc = ExtractAllFiles(folder);
    if (rc != QP_OK) return Fail(dialog, rc == KTRIO_ERR_DISK_FULL ? texts.diskFull : texts.failed, texts.caption);

    char command[EXTRACTOR_COMMAND_SIZE];
    GetSetupCommand(command, sizeof command);
    const SetupCommand setup = SplitSetupCommand(command);
    char program[KTRIO_MAX_PATH];
    if (KtrioPathBuild(folder, setup.program.c_str(), nullptr, nullptr, program) ||
        !RunSetupCommand(program, setup.arguments.c_str()))
        return Fail(dialog, texts.noSetup, texts.caption);
    return 0;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The dialog thread may still be in its message loop: the process ends here, with it.
    ExitProcess(UINT(ExtractorMain()));
}
