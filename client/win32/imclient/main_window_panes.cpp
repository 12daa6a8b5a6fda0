// The main window's panes: the actions pane at the bottom, the tab strip at the left edge and the HTML
// view that shows a selected plug-in tab in place of the contact list; their creation, their place in
// the logged-in layout, the tab selection and the actions pane's view options.
#include <algorithm>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/plugin_tabs.h"

namespace qpcl {

// The panes start hidden because their places are not known yet; PlacePanes shows those the layout
// wants. A pane whose window could not be created is skipped here and in the placing code.
void CMainWnd::CreatePanes()
{
    actionsPane_.Create(hwnd_);
    tabStrip_.Create(hwnd_);
    // Without a browser control the main window goes without an HTML view.
    browser_.Create(hwnd_);
    for (qpcom::Window* pane : {static_cast<qpcom::Window*>(&actionsPane_), static_cast<qpcom::Window*>(&tabStrip_),
                                static_cast<qpcom::Window*>(&browser_)})
        if (pane->IsWindow()) ShowWindow(pane->Handle(), SW_HIDE);
}

void CMainWnd::InitActionsPane()
{
    actionsPane_.BuildRows();
    tabStrip_.Invalidate(true);
    Layout();
}

// Space is handed out in order: the actions pane takes the bottom, the tab strip the left edge of
// what remains, and the content gets the rest. With a client area of 300 by 500 and an actions
// pane 100 high, top is 26 and bottom 497, the pane starts at 397, and beside a tab strip the
// content is {25, 26, 297, 397}.
void CMainWnd::PlacePanes(const RECT& c)
{
    const int top = c.top + 26;
    int bottom = c.bottom - 3;
    if (actionsPane_.IsWindow()) {
        if (showActions_) {
            const int height = actionsCollapsed_ ? CActionsPane::GetCollapsedHeight() : actionsPane_.GetFullHeight();
            // A pane too high for the window is cut to start at top: with bottom 97 and height
            // 100, y is 26 rather than -3 and the pane gets 71.
            const int y = std::max(bottom - height, top);
            SetWindowPos(actionsPane_.Handle(), nullptr, c.left + 3, y, std::max<LONG>(c.right - c.left - 6, 0),
                         bottom - y, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            bottom = y;
        } else {
            ShowWindow(actionsPane_.Handle(), SW_HIDE);
        }
    }
    int left = c.left + 3;
    if (!PluginTabs().empty() && tabStrip_.IsWindow()) {
        SetWindowPos(tabStrip_.Handle(), nullptr, c.left + 3, top, CTabStrip::kWidth, bottom - top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        left = c.left + 25;
    } else if (tabStrip_.IsWindow()) {
        ShowWindow(tabStrip_.Handle(), SW_HIDE);
    }
    // The two maxima keep a very small window from giving a rectangle with negative width or
    // height.
    const RECT content{left, top, std::max<LONG>(c.right - 3, left), std::max(bottom, top)};
    const bool tab = TabShown();
    if (browser_.IsWindow()) {
        SetWindowPos(browser_.Handle(), nullptr, content.left, content.top, content.right - content.left,
                     content.bottom - content.top, SWP_NOZORDER | SWP_NOACTIVATE);
        // SW_SHOWNA shows the view without activating it, so a mere layout does not take the
        // focus; SelectTab sets it.
        ShowWindow(browser_.Handle(), tab ? SW_SHOWNA : SW_HIDE);
    }
    // The list and the HTML view share one rectangle, and the same flag shows one and hides the
    // other.
    PlaceContactList(content, !tab);
}

void CMainWnd::HidePanes()
{
    for (qpcom::Window* pane : {static_cast<qpcom::Window*>(&actionsPane_), static_cast<qpcom::Window*>(&tabStrip_),
                                static_cast<qpcom::Window*>(&browser_)})
        if (pane->IsWindow()) ShowWindow(pane->Handle(), SW_HIDE);
}

void CMainWnd::RepaintPanes()
{
    actionsPane_.Invalidate();
    tabStrip_.Invalidate(true);
}

// A null tab means the contact list. The selection is stored before Layout so that the content
// pane is switched before it gets the focus.
void CMainWnd::SelectTab(const CPluginInfo* tab)
{
    State().activeTab = tab;
    Layout();
    if (tab == nullptr) {
        if (contactList_.IsWindow()) contactList_.SetFocusToTree();
    } else if (browser_.IsWindow()) {
        browser_.Navigate(tab->url.c_str());
        browser_.SetFocusToBrowser();
    }
    tabStrip_.Invalidate(true);
}

void CMainWnd::SelectAdjacentTab(bool previous)
{
    // The current tab is turned into a position, stepped, and turned back into a tab; the step
    // takes a forward flag, hence the negation.
    SelectTab(PluginTabAt(StepTabPosition(PluginTabPosition(State().activeTab), PluginTabCount(), !previous)));
}

void CMainWnd::ShowActionsPane(bool on)
{
    showActions_ = on;
    Layout();
}

void CMainWnd::SetActionsPaneCollapsed(bool on)
{
    actionsCollapsed_ = on;
    actionsPane_.Invalidate();
    Layout();
}

}  // namespace qpcl
