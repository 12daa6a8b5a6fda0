// The main window's part in command texts: the start command, texts handed over by a second start
// (WM_QP_URL_COMMAND) or by automation (WM_QP_URL_COMMAND_TEXT), and the contact-list import they ask
// for.
#include "client/win32/imclient/main_window.h"

#include <oleauto.h>

#include <cwchar>

#include "client/win32/imclient/contact_importer.h"
#include "client/win32/imclient/single_instance.h"
#include "client/win32/imclient/url_command.h"

namespace qpcl {

void CMainWnd::RunCommandText(const std::wstring& text)
{
    constexpr wchar_t kImport[] = L"/import";
    constexpr size_t kImportLength = 7;
    if (text.size() >= kImportLength && _wcsnicmp(text.c_str(), kImport, kImportLength) == 0) {
        // The path follows "/import" and one separator.
        ImportContactFile(text.size() > kImportLength + 1 ? text.c_str() + kImportLength + 1 : L"");
        return;
    }
    CUrlCommand().Execute(text);
}

int CMainWnd::ImportContactFile(const wchar_t* path)
{
    if (!user_ || !IsWindowEnabled(hwnd_)) return 0;
    CContactImporter importer(hwnd_);
    if (path == nullptr || path[0] == 0) return importer.Import();
    return importer.ImportFile(path) ? 1 : 0;
}

LRESULT CMainWnd::OnUrlCommandText(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // The sender gave the text's BSTR over to this handler.
    const BSTR text = reinterpret_cast<BSTR>(lParam);
    if (text == nullptr) return 0;
    const std::wstring command(text, SysStringLen(text));
    SysFreeString(text);
    RunCommandText(command);
    return 0;
}

LRESULT CMainWnd::OnUrlCommand(UINT, WPARAM, LPARAM, BOOL&)
{
    if (const std::optional<std::wstring> text = ReadHandedOverCommand()) RunCommandText(*text);
    return 0;
}

}  // namespace qpcl
