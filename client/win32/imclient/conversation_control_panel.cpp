// The conversation window's control panel: the participants pane filling it from the top and the
// action bar at its bottom, both caption panes that tell the window when their caption was clicked.
#include <algorithm>

#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

// Builds two panes inside the control panel and shares its height between them. Creation sets the
// captions, owner and expanded state before each window exists, returns false if either window
// fails, and uses provisional rectangles that ArrangeControlPanel later replaces. The action bar
// takes the height it needs and the participants pane gets the remainder, worked out again after a
// pane is toggled.
bool CConversationWnd::CreateControlPanelPanes()
{
    participantsPane_.Prepare(ownUserId_, &participants_, conference_.Get());
    participantsPane_.captionHeight = kPaneCaptionHeight;
    participantsPane_.ownerDrawnCaption = true;
    participantsPane_.expanded = true;
    participantsPane_.fill = true;
    participantsPane_.owner = hwnd_;
    participantsPane_.SetCaption(LoadResString(IDS_PARTICIPANTS_CAPTION).c_str());
    if (!participantsPane_.CreatePane(controlPanel_.Handle(), RECT{0, 0, panelWidth_, 100})) return false;
    actionBar_.captionHeight = kPaneCaptionHeight;
    actionBar_.contentHeight = 100;
    actionBar_.ownerDrawnCaption = true;
    actionBar_.expanded = true;
    actionBar_.owner = hwnd_;
    actionBar_.buttonWidth = panelWidth_;
    actionBar_.SetCaption(LoadResString(IDS_CONV_CONTROL_PANEL).c_str());
    return actionBar_.CreatePane(controlPanel_.Handle(), RECT{0, 100, panelWidth_, 200}) != nullptr;
}

void CConversationWnd::ArrangeControlPanel(long width, long height)
{
    if (!participantsPane_.IsWindow() || !actionBar_.IsWindow()) return;
    actionBar_.buttonWidth = width;
    // A collapsed bar keeps just its caption. Capping at the panel height keeps the participants
    // pane's height from going negative: a bar needing 150 in a panel of 120 gets 120 and leaves
    // 0.
    const long bar = std::min<long>(kPaneCaptionHeight + (actionBar_.expanded ? actionBar_.MeasureButtons(width) : 0), height);
    SetWindowPos(participantsPane_.Handle(), nullptr, 0, 0, width, height - bar, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(actionBar_.Handle(), nullptr, 0, height - bar, width, bar, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CConversationWnd::OnPaneToggled(UINT, WPARAM, LPARAM, BOOL&)
{
    if (!controlPanel_.IsWindow()) return 0;
    const RECT panel = controlPanel_.ClientRect();
    ArrangeControlPanel(panel.right, panel.bottom);
    InvalidateRect(controlPanel_.Handle(), nullptr, TRUE);
    return 0;
}

}  // namespace qpcl
