// CActionsPane: the collapsible pane at the bottom of the logged-in main window (window class
// "QPMainActions", control id 396). A caption row (title 83, tip 84, a collapse/expand picture) over a
// column of link rows: four standard rows that send their commands to the main window, then the plug-in
// actions that ask for a place in the pane (eight rows in all). A click on the caption row posts
// command 396 to the owner, which toggles collapsed and expanded; collapsing only changes the pane's
// height, which the owner's layout decides from GetFullHeight and GetCollapsedHeight. Main thread.
#pragma once

#include <windows.h>

#include <memory>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/link_button.h"
#include "platform/com/window.h"

namespace qpcl {

struct CPluginInfo;

class CActionsPane : public qpcom::WindowImpl {
  public:
    static constexpr int kStandardRows = 4;
    static constexpr int kMaxRows = 8;
    static constexpr int kRowHeight = 20;
    static constexpr int kCaptionHeight = 20;

    CActionsPane() = default;
    ~CActionsPane() override = default;

    // Creates the pane (child of `owner`, id 396) and its tooltip; null on failure.
    HWND Create(HWND owner);
    // Once, after the plug-ins are loaded: the four standard rows and the qualifying plug-in actions of
    // PluginList (in list order, up to eight rows in all), each created as a child link of the pane.
    void BuildRows();
    // Whether a plug-in record asks for a row: an action for the main window and the pane.
    static bool Qualifies(const CPluginInfo& record);

    // 20 x rows + 26 (before BuildRows the four standard rows count).
    int GetFullHeight() const { return kRowHeight * rowCount_ + 26; }
    static int GetCollapsedHeight() { return kCaptionHeight; }
    int RowCount() const { return rowCount_; }
    CLinkButton* Row(int index) { return index >= 0 && index < rowCount_ && rows_ ? &rows_[index] : nullptr; }
    // Forgets the caption cache and repaints the pane and every row.
    void Invalidate();

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnRelayMouse)
        QP_MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRelayMouse)
        QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnRelayMouse)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnRelayMouse)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnLeftButtonUp)
        QP_MESSAGE_HANDLER(WM_COMMAND, OnRowCommand)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRelayMouse(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLeftButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRowCommand(UINT, WPARAM, LPARAM, BOOL&);
    void RelayToTip(UINT message, WPARAM wParam, LPARAM lParam) const;
    void LayoutRows();
    void PaintCaption(HDC dc, const RECT& client) const;

    HWND owner_ = nullptr;
    HWND tip_ = nullptr;
    int rowCount_ = kStandardRows;
    std::unique_ptr<CLinkButton[]> rows_;
    CGdiHandle captionFont_;
    RECT cachedCaption_{};
    CGdiHandle cachedBitmap_;
};

}  // namespace qpcl
