// Module paths and the dialog font.
#include "client/win32/imclient/module_paths.h"

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

// Builds full paths to files beside the program and makes the dialog font. MakeModulePath takes
// the folder from ProgramPath through GetFolderOfPath and puts a bare file name behind it, while
// HelpFilePath only composes such a name from the client state. CreateDialogFont stands apart and
// shares nothing with the path functions.
std::wstring HelpFilePath()
{
    const std::wstring& country = State().countryCode;
    std::wstring name = L"QPCL" + State().languageCode.substr(0, 2);
    if (!country.empty()) name += country.substr(0, 2);
    return MakeModulePath(name + L".CHM");
}

std::wstring ProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"";
        // A buffer that is too small makes the call return the buffer's whole size, so only a
        // smaller count proves the path complete. Otherwise the buffer doubles, 260 to 520 and so
        // on.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring GetFolderOfPath(const std::wstring& path)
{
    const auto slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring MakeModulePath(const std::wstring& name)
{
    const auto slash = name.rfind(L'\\');
    const std::wstring last = slash == std::wstring::npos ? name : name.substr(slash + 1);
    return GetFolderOfPath(ProgramPath()) + L"\\" + last;
}

HFONT CreateDialogFont(HWND window)
{
    const std::wstring face = LoadResString(IDS_UI_FONT_FACE);
    LOGFONTW lf{};
    lf.lfHeight = PointsToFontHeight(8);
    lf.lfWeight = 500;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&lf);
    if (font == nullptr) return nullptr;
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t chosen[256] = {};
    // GDI makes a font even for a face that is not installed, so the face it really picked is read
    // back from a device context.
    GetTextFaceW(dc, 256, chosen);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    if (face != chosen) {
        DeleteObject(font);
        return nullptr;
    }
    return font;
}

}  // namespace qpcl
