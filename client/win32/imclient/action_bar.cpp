// The conversation window's action bar (action_bar.h).
#include "client/win32/imclient/action_bar.h"

#include <algorithm>
#include <vector>

#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

namespace {

// Plug-in links never send a command; their control ids only keep them apart in the container.
constexpr int kFirstPluginLinkId = 1000;

}  // namespace

// Builds a column of links, two fixed commands followed by the qualifying plug-in actions, and
// stacks them from top to bottom. On creation the container window comes first, then the link
// objects, then their windows inside the container, and the base pane's own creation step last.
// The layout and the content height use the same height rule, so they agree when given the same
// width. Commands from the links arrive at the container, which posts the known ones to the window
// two levels above the bar.
bool CActionBar::Qualifies(const CPluginInfo& record)
{
    return record.kind == CPluginInfo::kAction && record.conversation && record.pane;
}

void CActionBar::BuildButtons()
{
    std::vector<const CPluginInfo*> actions;
    for (const CPluginInfo& record : PluginList()) {
        // The two fixed links count towards kMaxButtons, so with a limit of 6 at most four plug-in
        // actions fit; later ones in the list are left out.
        if (2 + static_cast<int>(actions.size()) == kMaxButtons) break;
        if (Qualifies(record)) actions.push_back(&record);
    }
    count_ = 2 + static_cast<int>(actions.size());
    buttons_ = std::make_unique<CLinkButton[]>(static_cast<size_t>(count_));
    buttons_[0].SetTextById(IDS_ACTION_INVITE);
    buttons_[0].SetImageIndex(0);
    buttons_[0].commandId = ID_CONV_INVITE;
    buttons_[0].SetActionKind(CLinkButton::kCommand);
    buttons_[1].SetTextById(IDS_ACTION_EMAIL);
    buttons_[1].SetImageIndex(5);
    buttons_[1].commandId = ID_CONV_EMAIL;
    buttons_[1].SetActionKind(CLinkButton::kCommand);
    for (size_t i = 0; i < actions.size(); ++i) {
        CLinkButton& button = buttons_[i + 2];
        const CPluginInfo& action = *actions[i];
        button.SetText(action.caption.c_str());
        button.SetImageFile(action.imagePath.c_str());
        button.SetImageNoMirror(true);
        // A record with a URL opens it, even if it also names a library function; the library is
        // used only when the URL is empty.
        if (!action.url.empty()) {
            button.SetActionKind(CLinkButton::kOpen);
            button.SetOpenTarget(action.url.c_str());
        } else {
            button.SetActionKind(CLinkButton::kCallLibrary);
            button.SetLibraryAction(action.libraryPath.c_str(), action.actionFunction.c_str());
        }
    }
}

LRESULT CActionBar::OnBarCreate(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    HWND container = CreateWindowExW(0, L"static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                                     reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_CAPTION_CHILD)),
                                     GetModuleHandleW(nullptr), nullptr);
    // Returning -1 from WM_CREATE makes the creation of the bar fail, here and for a link whose
    // window cannot be made.
    if (container == nullptr || !container_.SubclassWindow(container)) return -1;
    hostedChild_ = container;
    BuildButtons();
    for (int i = 0; i < count_; ++i) {
        CLinkButton& button = buttons_[i];
        // A link with commandId 0 gets 1000 plus its index, so the first plug-in link, at index 2,
        // would be 1002.
        const int id = button.commandId != 0 ? button.commandId : kFirstPluginLinkId + i;
        if (button.Create(container, RECT{}, nullptr, 0x50010000, 0, static_cast<UINT_PTR>(id)) == nullptr) return -1;
    }
    return CCaptionPane::OnCreate(message, wParam, lParam, handled);
}

LRESULT CActionBar::OnBarSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    const RECT c = ClientRect();
    // The count is 0 until BuildButtons has run, so an earlier WM_SIZE goes straight to the base
    // class, as does one with an empty client area.
    if (count_ > 0 && !IsRectEmpty(&c)) {
        int y = c.top;
        for (int i = 0; i < count_; ++i) {
            const int height = HeightAt(buttons_[i], buttonWidth);
            MoveWindow(buttons_[i].Handle(), c.left, y, buttonWidth, height, TRUE);
            y += height;
        }
    }
    return CCaptionPane::OnSize(message, wParam, lParam, handled);
}

// The wrapped height replaces the single-line height only when the text is wider than `width`. A
// link measuring 150 by 16 is 20 high at width 200, through the minimum; at width 100, if wrapping
// gives 32, it is 32 high.
int CActionBar::HeightAt(CLinkButton& button, int width)
{
    int w = 0, h = 0;
    button.MeasureSingleLine(&w, &h);
    if (width < w) {
        int right = 0;
        button.MeasureWrapped(width, &right, &h);
    }
    return std::max(h, 20);
}

int CActionBar::MeasureButtons(int width)
{
    int sum = 0;
    for (int i = 0; i < count_; ++i) sum += HeightAt(buttons_[i], width);
    contentHeight = sum;
    return sum;
}

void CActionBar::InvalidateAll()
{
    if (!IsWindow()) return;
    InvalidateRect(hwnd_, nullptr, TRUE);
    for (int i = 0; i < count_; ++i)
        if (buttons_[i].IsWindow()) buttons_[i].Invalidate(true);
    if (container_.IsWindow()) InvalidateRect(container_.Handle(), nullptr, FALSE);
    Invalidate();
}

void CActionBar::SetButtonsBackColor(COLORREF color)
{
    for (int i = 0; i < count_; ++i) buttons_[i].SetBackColor(color);
}

LRESULT CActionBar::OnContainerCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    const WORD id = LOWORD(wParam);
    if (id != ID_CONV_SEND_FILE && id != ID_CONV_INVITE && id != ID_CONV_EMAIL && id != ID_CONV_FEEDBACK) {
        // Clearing `handled` lets default processing go on for commands the bar does not know.
        handled = FALSE;
        return 0;
    }
    // Posting lets the link finish its click before the command runs. The bar's own handle travels
    // along as the sender.
    if (HWND window = GetParent(GetParent(hwnd_))) PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(hwnd_));
    return 0;
}

}  // namespace qpcl
