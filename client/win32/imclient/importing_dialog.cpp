// The importing dialog and its thread.
#include "client/win32/imclient/importing_dialog.h"

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

CImportingDlg::~CImportingDlg()
{
    Stop();
    Destroy();
}

void CImportingDlg::CreateEvents()
{
    if (startEvent_ != nullptr) return;
    startEvent_ = CreateEventW(nullptr, TRUE, FALSE, L"Importing Event");
    killEvent_ = CreateEventW(nullptr, TRUE, FALSE, L"Importing Kill Event");
    if (startEvent_ != nullptr) SetEvent(startEvent_);
}

bool CImportingDlg::Start()
{
    cancelled_ = 0;
    ready_ = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CImportingDlg::ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) return false;
    thread_ = thread;
    ResumeThread(thread);
    return true;
}

bool CImportingDlg::WaitUntilUp()
{
    while (!Ready()) {
        if (thread_.load() == nullptr) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    return true;
}

void CImportingDlg::Stop()
{
    if (thread_.load() == nullptr) return;
    if (killEvent_ != nullptr) SetEvent(killEvent_);
    while (thread_.load() != nullptr) Sleep(250);
}

void CImportingDlg::Destroy()
{
    if (startEvent_ == nullptr) return;
    WaitForSingleObject(startEvent_, 5000);
    if (killEvent_ != nullptr) WaitForSingleObject(killEvent_, 5000);
    ResetEvent(startEvent_);
    CloseHandle(startEvent_);
    startEvent_ = nullptr;
    if (killEvent_ != nullptr) {
        ResetEvent(killEvent_);
        CloseHandle(killEvent_);
        killEvent_ = nullptr;
    }
}

void CImportingDlg::ShowFolder(const wchar_t* name)
{
    const std::wstring text = FormatText(LoadResString(IDS_IMPORT_FOLDER), 1024, name != nullptr ? name : L"");
    SetDlgItemTextW(hwnd_, IDC_IMPORT_FOLDER, text.c_str());
}

void CImportingDlg::ShowProgress(long count, long index)
{
    wchar_t text[1024] = {};
    wsprintfW(text, LoadResString(IDS_IMPORT_PROGRESS).c_str(), index, count);
    SetDlgItemTextW(hwnd_, IDC_IMPORT_PROGRESS, text);
}

void CImportingDlg::ShowResult(const wchar_t* text)
{
    ShowWindow(GetDlgItem(hwnd_, IDC_IMPORT_FOLDER), SW_HIDE);
    ShowWindow(GetDlgItem(hwnd_, IDC_IMPORT_PROGRESS), SW_HIDE);
    SetDlgItemTextW(hwnd_, IDC_IMPORT_RESULT, text);
    ShowWindow(GetDlgItem(hwnd_, IDC_IMPORT_RESULT), SW_SHOW);
    SetDlgItemTextW(hwnd_, IDCANCEL, LoadResString(IDS_OK_BUTTON).c_str());
    cancelled_ = 0;
    MessageBeep(MB_OK);
}

DWORD WINAPI CImportingDlg::ThreadProc(void* self)
{
    static_cast<CImportingDlg*>(self)->Run();
    return 0;
}

void CImportingDlg::Run()
{
    if (Create(State().languageLibrary, IDD_IMPORTING, nullptr) != nullptr) {
        SetForegroundWindow(hwnd_);
        ready_ = 1;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        for (bool running = true; running;) {
            const DWORD woke = MsgWaitForMultipleObjects(1, &killEvent_, FALSE, INFINITE, QS_ALLINPUT);
            if (woke != WAIT_OBJECT_0 + 1) break;
            MSG msg;
            while (running && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    running = false;
                } else if (!IsDialogMessageW(hwnd_, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        }
        if (IsWindow()) DestroyWindow(hwnd_);
    }
    CloseHandle(thread_.exchange(nullptr));
}

LRESULT CImportingDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    font_.ApplyDialogFont(hwnd_);
    if (HICON icon = LoadIconW(State().languageLibrary, MAKEINTRESOURCEW(IDI_PRODUCT)))
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    wchar_t caption[512] = {};
    GetWindowTextW(hwnd_, caption, 512);
    SetWindowTextW(hwnd_, (std::wstring(caption) + L" " + fileName_).c_str());
    ShowWindow(GetDlgItem(hwnd_, IDC_IMPORT_RESULT), SW_HIDE);
    CenterWindowOnOwner(hwnd_, nullptr);
    return 1;
}

LRESULT CImportingDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    cancelled_ = 1;
    return 0;
}

}  // namespace qpcl
