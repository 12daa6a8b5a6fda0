// The importing dialog and its thread.
#include "client/win32/imclient/importing_dialog.h"

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

// Shows an import's folder, progress and outcome in the dialog and records the user's wish to
// cancel. The Show methods run on the importing thread, and their texts are sent to the dialog's
// own thread, so the window must be up first. The button merely sets a flag, which the importer
// polls.
void CImportingDlg::ShowFolder(const wchar_t* name)
{
    const std::wstring text = FormatText(LoadResString(IDS_IMPORT_FOLDER), 1024, name != nullptr ? name : L"");
    SetDlgItemTextW(hwnd_, IDC_IMPORT_FOLDER, text.c_str());
}

void CImportingDlg::ShowProgress(long count, long index)
{
    wchar_t text[1024] = {};
    // The string takes the index before the count, the reverse of the parameters. wsprintfW writes
    // at most 1024 characters, the size of the buffer.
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
    // An earlier press must not count as closing the outcome, so the flag starts afresh.
    SetCancelled(false);
    MessageBeep(MB_OK);
}

LRESULT CImportingDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    Font().ApplyDialogFont(hwnd_);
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
    SetCancelled(true);
    return 0;
}

}  // namespace qpcl
