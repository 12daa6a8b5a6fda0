// CTabStrip: the narrow vertical strip of tabs at the main window's left edge (window class "QPTabs",
// control id 583), 22 pixels wide and 28 per tab. Tab 0 stands for the contact list (picture 584, tip
// 897); tabs 1..n are the plug-in tab records of PluginList in list order (their caption as the tip,
// their image file as the icon). The active tab is State().activeTab (null: tab 0). A click asks the
// main window to select the tab under the pointer; a resting pointer shows the tab's text in a tip
// (CTabTipWnd, class "QPTabsTip"). The painting is cached and renewed by a change of size or by
// Invalidate with erase. Main thread.
#pragma once

#include <windows.h>

#include <vector>

#include "client/win32/imclient/contact_tip.h"
#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/window.h"

namespace qpcl {

struct CPluginInfo;

// The tip of the tab strip: one line near the pointer, hidden after ten seconds or by a mouse move.
class CTabTipWnd : public CContactTipWnd {
  protected:
    qpcom::WindowClass& WindowClassInfo() override;
};

class CTabStrip : public qpcom::WindowImpl {
  public:
    static constexpr int kWidth = 22;
    static constexpr int kTabHeight = 28;
    static constexpr UINT_PTR kTipTimer = 87;

    CTabStrip() = default;
    ~CTabStrip() override = default;

    // Creates the strip (child of `parent`, id 583, zero size) and its tip; null on failure.
    HWND Create(HWND parent);
    // With `erase` the next paint renders anew; invalidates the window.
    void Invalidate(bool erase);

    // The tab under client height `y` among tab 0 and `pluginTabs` plug-in tabs: 0 above 28, i for the
    // first i with y <= 28 x (i + 1), or -1 below the last tab.
    static int TabAt(int y, int pluginTabs);
    // Draws the strip into `dc` over `client` (what the cached rendering holds).
    void Render(HDC dc, const RECT& client);
    CTabTipWnd& Tip() { return tip_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_COMMAND_ID_HANDLER(32778, OnStartConversation)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLeftButtonDown)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnLeftButtonUp)
        QP_MESSAGE_HANDLER(WM_RBUTTONDOWN, OnHideTip)
        QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnHideTip)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnHideTip)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnStartConversation(WORD, WORD, HWND, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLeftButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLeftButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHideTip(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    void DrawTab(HDC dc, int y, bool first, bool active, HBITMAP icon) const;
    void KillTipTimer();

    CTabTipWnd tip_;
    UINT_PTR tipTimer_ = 0;
    RECT tipRect_{};
    bool leaveTracking_ = false;
    HWND parent_ = nullptr;
    RECT cachedRect_{};
    CGdiHandle cached_;
    int renderedTabs_ = 1;
};

}  // namespace qpcl
