// CDeferPos: a batch of child-window moves that a window applies at once when it lays out its children.
// Main thread.
#pragma once

#include <windows.h>

namespace qpcl {

class CDeferPos {
  public:
    // Begins a batch for `count` windows.
    explicit CDeferPos(int count) : batch_(BeginDeferWindowPos(count)) {}
    CDeferPos(const CDeferPos&) = delete;
    CDeferPos& operator=(const CDeferPos&) = delete;
    // A batch never ended is applied here, so no handle is left behind.
    ~CDeferPos() { End(); }

    // Adds a move of `window` to `rect` (parent coordinates), keeping z-order and activation; without
    // `repaint` the window is not redrawn. Whether the batch is still valid: once a step failed, later
    // steps do nothing.
    bool MoveWindow(HWND window, const RECT& rect, bool repaint);
    // Applies every move; EndDeferWindowPos's result (FALSE for a batch that failed or was ended).
    BOOL End();

  private:
    HDWP batch_;
};

}  // namespace qpcl
