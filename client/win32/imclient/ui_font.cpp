// The user-interface font and device-context layout.
#include "client/win32/imclient/ui_font.h"

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

using SetLayoutProc = DWORD(WINAPI*)(HDC, DWORD);
using GetLayoutProc = DWORD(WINAPI*)(HDC);

// Looked up once by name in the loaded GDI library; absent on old systems.
template <class Proc>
Proc GdiEntry(const char* name)
{
    // GetModuleHandleW finds the library already loaded in the process and takes no reference, so
    // there is nothing to free afterwards.
    HMODULE gdi = GetModuleHandleW(L"GDI32.DLL");
    return gdi != nullptr ? reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(gdi, name))) : nullptr;
}

}  // namespace

std::wstring SelectedFace(HWND window, const std::wstring& face, int height)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = 500;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    // The structure holds 31 characters and a terminator; a longer name is cut to fit.
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&lf);
    if (font == nullptr) return L"";
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t chosen[256] = {};
    GetTextFaceW(dc, 255, chosen);
    // The previous font goes back first, because a font must not be deleted while it is selected
    // into a context.
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    DeleteObject(font);
    return chosen;
}

const std::wstring& GetDefaultFontName()
{
    // Runs on the first call and is kept. Windows substitutes another font for a face it lacks, so
    // a name read back that differs from the one asked for, even by case, leads to the fallback
    // face.
    static const std::wstring name = [] {
        const std::wstring preferred = LoadResString(IDS_UI_FONT_FACE);
        std::wstring chosen = SelectedFace(GetDesktopWindow(), preferred, PointsToFontHeight(0));
        if (chosen != preferred) chosen = SelectedFace(GetDesktopWindow(), LoadResString(IDS_FALLBACK_FONT_FACE),
                                                       PointsToFontHeight(0));
        return chosen;
    }();
    return name;
}

int PointsToFontHeightAt(int points, int pixelsPerInch)
{
    if (points == 0) return -13;
    const double x = points * pixelsPerInch * (1.0 / 72.0);
    int height = static_cast<int>(x);
    // 9 points at 100 pixels per inch give 12.5 and so -13; 8 points at 96 give 10.67 and so -11.
    // A limit just under one half still rounds 12.5 up when the inexact 1/72 lands slightly below
    // it.
    if (x - height > 0.4999) ++height;
    // GDI reads a negative height as character height, a positive one as cell height.
    return -height;
}

int PointsToFontHeight(int points)
{
    if (points == 0) return -13;
    static const int resolution = [] {
        HDC dc = GetDC(GetDesktopWindow());
        const int r = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(GetDesktopWindow(), dc);
        return r;
    }();
    return PointsToFontHeightAt(points, resolution);
}

int SetDCLayout(HDC dc, DWORD layout)
{
    // A failed lookup is kept as well, so later calls go straight to the 0 below.
    static const SetLayoutProc setLayout = GdiEntry<SetLayoutProc>("SetLayout");
    if (setLayout == nullptr) return 0;
    setLayout(dc, layout);
    return 1;
}

DWORD GetDCLayout(HDC dc)
{
    static const GetLayoutProc getLayout = GdiEntry<GetLayoutProc>("GetLayout");
    return getLayout != nullptr ? getLayout(dc) : 0;
}

}  // namespace qpcl
