// CContactTipWnd: the hover tip of a contact tree's rows (window class "QPContactsTip", a superclass of
// the system tooltip class that paints itself): one line in the icon-title font enlarged by 2, shown at
// the cursor without activation, hidden after ten seconds, by a mouse move over it, or by the tree.
// Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/window.h"

namespace qpcl {

constexpr UINT_PTR kTipHideTimer = 89;

class CContactTipWnd : public qpcom::WindowImpl {
  public:
    // The tip window, owned by `owner`; null on failure.
    HWND CreateTip(HWND owner);
    // Shows `text` (" " when empty) near the cursor.
    void ShowText(const std::wstring& text);
    void Hide();
    bool Visible() const { return visible_; }
    const std::wstring& Text() const { return text_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;
    // Tips of several lines (the search results' tip) are measured and painted without single-line.
    bool multiLine_ = false;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    void MakeFont();

    std::wstring text_;
    CGdiHandle font_;
    bool visible_ = false;
};

}  // namespace qpcl
