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
    ScopedHandle thread{CreateThread(nullptr, 0, ProgressDialogThread, nullptr, 0, nullptr)};
    if (!thread.handle) return Fail(nullptr, texts.noDialog, texts.caption);
    WaitForSingleObject(ready.handle, 2000);
    HWND dialog = FindWindowA(nullptr, texts.title);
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
