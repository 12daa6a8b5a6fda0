// CDeferPos.
#include "client/win32/imclient/defer_pos.h"

namespace qpcl {

bool CDeferPos::MoveWindow(HWND window, const RECT& rect, bool repaint)
{
    if (batch_ == nullptr) return false;
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
    if (!repaint) flags |= SWP_NOREDRAW;
    // A failed step has freed the batch: the handle is simply forgotten.
    batch_ = DeferWindowPos(batch_, window, nullptr, rect.left, rect.top, rect.right - rect.left,
                            rect.bottom - rect.top, flags);
    return batch_ != nullptr;
}

BOOL CDeferPos::End()
{
    if (batch_ == nullptr) return FALSE;
    HDWP batch = batch_;
    batch_ = nullptr;
    return EndDeferWindowPos(batch);
}

}  // namespace qpcl
