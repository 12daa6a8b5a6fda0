// The compose-font sample window: a superclass of the system's static control.
#include "client/win32/imclient/font_preview.h"

namespace qpcl {

namespace {

// Registers a window class derived from the system's static control and hands its painting to a
// callback. CreateInPlaceOf swaps a dialog control for such a window, passing the object as
// creation parameter; Procedure keeps that pointer in the window's user data and forwards what it
// does not handle to the static control.
constexpr wchar_t kClassName[] = L"QPFontPreview";
// Shared by all previews; null also means the class is not registered yet.
WNDPROC staticProcedure = nullptr;

}  // namespace

LRESULT CALLBACK CFontPreviewWnd::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CFontPreviewWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint and EndPaint run even without a callback, as they validate the window;
        // otherwise WM_PAINT would keep coming.
        HDC dc = BeginPaint(hwnd, &paint);
        if (self->paint_ != nullptr) self->paint_(hwnd, dc);
        EndPaint(hwnd, &paint);
        return 0;
    }
    // Claims the background as erased, so the callback must cover the whole client area.
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_NCDESTROY && self != nullptr) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // Keeps Destroy from using a dead handle when the dialog destroys the window first.
        self->hwnd_ = nullptr;
    }
    return CallWindowProcW(staticProcedure, hwnd, message, wParam, lParam);
}

HWND CFontPreviewWnd::CreateInPlaceOf(HWND dialog, int id)
{
    HWND placeholder = GetDlgItem(dialog, id);
    if (placeholder == nullptr) return hwnd_;
    if (staticProcedure == nullptr) {
        WNDCLASSW base{};
        if (!GetClassInfoW(nullptr, L"Static", &base)) return hwnd_;
        staticProcedure = base.lpfnWndProc;
        WNDCLASSW cls = base;
        cls.lpfnWndProc = Procedure;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = kClassName;
        if (RegisterClassW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            staticProcedure = nullptr;
            return hwnd_;
        }
    }
    RECT r{};
    GetWindowRect(placeholder, &r);
    // Screen to dialog coordinates, both corners at once.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    DestroyWindow(placeholder);
    hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_BORDER, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), this);
    return hwnd_;
}

void CFontPreviewWnd::Destroy()
{
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

}  // namespace qpcl
