// CFontPreviewWnd: a window of class "QPFontPreview", a static control whose painting is a callback's
// (the options sheet's compose-font sample). Main thread.
#pragma once

#include <windows.h>

namespace qpcl {

class CFontPreviewWnd {
  public:
    using PaintCallback = void (*)(HWND window, HDC dc);

    explicit CFontPreviewWnd(PaintCallback paint) : paint_(paint) {}
    CFontPreviewWnd(const CFontPreviewWnd&) = delete;
    CFontPreviewWnd& operator=(const CFontPreviewWnd&) = delete;
    ~CFontPreviewWnd() { Destroy(); }

    // Replaces control `id` of `dialog` by the preview at its place with the same id (child, visible,
    // border, client edge). The window, or null when there is no such control or the class cannot be
    // registered.
    HWND CreateInPlaceOf(HWND dialog, int id);
    void Destroy();
    HWND Handle() const { return hwnd_; }

  private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    PaintCallback paint_;
    HWND hwnd_ = nullptr;
};

}  // namespace qpcl
