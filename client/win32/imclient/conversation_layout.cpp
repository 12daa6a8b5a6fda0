// The conversation window's layout and painting: where its children go, the size limits of the window
// and its two splitters, the header banner, the margins and colours, and what a restore repaints.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/defer_pos.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Places the conversation window's children, keeps its colours and handles its splitters. Layout
// stacks the left column upwards from the bottom edge and runs again on sizing and on accepted
// splitter steps, which first store a new compose height or panel width. The header is painted
// through a bitmap that is redrawn when the header's size changes or ForgetPaintCaches has run, so
// a change to its contents that leaves the size alone must call that method. Colours come from the
// Windows scheme, cached by MakeBrushes, or from the frame colour in the client state.
constexpr int kMargin = 6;
constexpr int kHeaderHeight = 28;
constexpr int kSplitterHeight = 5;
constexpr int kPanelSplitterWidth = 6;
// A COLORREF keeps blue in its high byte, so this is red 0xA5, green 0x31, blue 0x21: a dark red.
constexpr COLORREF kStatusColor = 0x2131A5;

// When the language library yields no such cursor, a system one stands in; the null module makes
// LoadCursorW look among the system's own.
HCURSOR LanguageCursor(UINT id, LPCWSTR fallback)
{
    if (HCURSOR cursor = LoadCursorW(State().languageLibrary, MAKEINTRESOURCEW(id))) return cursor;
    return LoadCursorW(nullptr, fallback);
}

void FillWith(HDC dc, const RECT& r, COLORREF color)
{
    CGdiHandle brush(CreateSolidBrush(color));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.Get()));
}

}  // namespace

void CConversationWnd::MakeBrushes()
{
    faceColor_ = GetSysColor(COLOR_BTNFACE);
    workspaceColor_ = GetSysColor(COLOR_APPWORKSPACE);
    infoColor_ = GetSysColor(COLOR_INFOBK);
    windowColor_ = GetSysColor(COLOR_WINDOW);
    // GetSysColor returns 0 both for black and on failure; with both colours 0 the face becomes
    // white, so the two stay distinguishable.
    if (faceColor_ == 0 && workspaceColor_ == 0) faceColor_ = 0xFFFFFF;
    faceBrush_.Reset(CreateSolidBrush(faceColor_));
    workspaceBrush_.Reset(CreateSolidBrush(workspaceColor_));
    infoBrush_.Reset(CreateSolidBrush(infoColor_));
    windowBrush_.Reset(CreateSolidBrush(windowColor_));
    whiteBrush_.Reset(CreateSolidBrush(0xFFFFFF));
    // These are the caption colours of the Windows scheme; ApplyColorScheme gives the panes other
    // ones when that scheme is off.
    captionBack_ = workspaceColor_;
    captionText_ = 0xFFFFFF;
}

COLORREF CConversationWnd::FrameColor() const
{
    return State().useWindowsColors ? workspaceColor_ : State().frameColor;
}

// An empty rectangle cannot equal the client rectangle of a header that has an area, so the next
// OnHeaderPaint draws afresh.
void CConversationWnd::ForgetPaintCaches()
{
    headerCacheRect_ = RECT{};
}

void CConversationWnd::Layout()
{
    // WM_SIZE can arrive while the window is still being created, before there are children to
    // place.
    if (hwnd_ == nullptr || !compose_.IsWindow()) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    const long W = client.right;
    long T = client.bottom;
    if (statusBar_ != nullptr && IsWindowVisible(statusBar_)) {
        RECT bar{};
        GetWindowRect(statusBar_, &bar);
        T = client.bottom - (bar.bottom - bar.top);
    }
    const long P = panelWidth_;
    // d is the left edge of the control panel. With W = 800 and P = 200 it is 594: the panel spans
    // 594 to 794, the right margin 794 to 800, the splitter 588 to 594, and the left column ends
    // at d - kMargin = 588.
    const long d = showPanel_ ? W - P - kPanelSplitterWidth : W;
    const long composeHeight = composeHeight_ != 0 ? composeHeight_ : kDefaultComposeHeight;
    CDeferPos batch(12);
    batch.MoveWindow(bottomRule_.Handle(), RECT{kMargin, T - 3, W - kMargin, T}, true);
    const RECT composeRect{kMargin, T - 3 - composeHeight, d - kMargin, T - 3};
    // `above` is the top of what is already stacked. Each part sits on it and then moves it up by
    // its own height, so the order of these blocks is the order on screen from bottom to top, and
    // the transcript gets what remains under the header.
    long above = composeRect.top;
    if (toolbar_ && toolbar_->Handle() != nullptr) {
        if (showToolbar_) {
            const int height = toolbar_->GetHeight();
            toolbar_->Move(RECT{kMargin, above - height, d - kMargin, above}, batch);
            above -= height;
        } else {
            toolbar_->Move(RECT{0, 0, 0, 0}, batch);
        }
    }
    batch.MoveWindow(splitter_.Handle(), RECT{kMargin, above - kSplitterHeight, d - kMargin, above}, true);
    above -= kSplitterHeight;
    // The content must be rebuilt before its height is asked for. Without content the panel and
    // its rule get zero height, and the rule's one pixel is not taken from the transcript.
    sidePanel_.Rebuild();
    const int sideHeight = sidePanel_.HasContent() ? sidePanel_.GetNeededHeight(d - 2 * kMargin) : 0;
    batch.MoveWindow(sidePanel_.Handle(), RECT{kMargin, above - sideHeight, d - kMargin, above}, true);
    above -= sideHeight;
    batch.MoveWindow(sideRule_.Handle(), RECT{kMargin, above - (sideHeight > 0 ? 1 : 0), d - kMargin, above}, true);
    if (sideHeight > 0) above -= 1;
    batch.MoveWindow(header_.Handle(), RECT{kMargin, 0, W - kMargin, kHeaderHeight}, true);
    batch.MoveWindow(leftMargin_.Handle(), RECT{0, 0, kMargin, T}, true);
    batch.MoveWindow(rightMargin_.Handle(), RECT{W - kMargin, 0, W, T}, true);
    if (showPanel_) {
        batch.MoveWindow(controlPanel_.Handle(), RECT{d, kHeaderHeight, d + P, T - 3}, true);
        batch.MoveWindow(panelSplitter_.Handle(), RECT{d - kPanelSplitterWidth, kHeaderHeight, d, T - 3}, true);
    }
    batch.End();
    SetWindowPos(compose_.Handle(), nullptr, composeRect.left, composeRect.top, composeRect.right - composeRect.left,
                 composeRect.bottom - composeRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // A small window can leave less than nothing for the transcript, so its width and height stop
    // at 0.
    SetWindowPos(transcript_.Handle(), nullptr, kMargin, kHeaderHeight, std::max(d - 2 * kMargin, 0L),
                 std::max(above - kHeaderHeight, 0L), SWP_NOZORDER | SWP_NOACTIVATE);
    if (showPanel_) {
        ShowWindow(controlPanel_.Handle(), SW_SHOWNA);
        ShowWindow(panelSplitter_.Handle(), SW_SHOWNA);
        // The same width and height that the control panel was given above, so its panes fill it
        // exactly.
        ArrangeControlPanel(P, std::max(T - 3 - kHeaderHeight, 0L));
    } else {
        ShowWindow(controlPanel_.Handle(), SW_HIDE);
        ShowWindow(panelSplitter_.Handle(), SW_HIDE);
    }
    // This marks the header for painting but keeps its cached bitmap; at an unchanged size the old
    // picture is copied again unless ForgetPaintCaches is also called.
    InvalidateRect(header_.Handle(), nullptr, FALSE);
}

LRESULT CConversationWnd::OnSize(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    if (statusBar_ != nullptr) {
        // The status bar repositions itself on WM_SIZE, and a right edge of -1 stretches its
        // single part to the window's end. This comes before Layout, which measures the bar to
        // find the space left.
        SendMessageW(statusBar_, WM_SIZE, wParam, lParam);
        int right = -1;
        SendMessageW(statusBar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&right));
        statusPanel_.Layout();
    }
    GetWindowRect(hwnd_, &lastRect_);
    // A minimised window has no useful client area, so the children keep their places until it is
    // restored.
    if (wParam != SIZE_MINIMIZED) Layout();
    return 0;
}

LRESULT CConversationWnd::OnMove(UINT, WPARAM, LPARAM, BOOL&)
{
    GetWindowRect(hwnd_, &lastRect_);
    return 0;
}

// Corrects the proposed rectangle in place while the user drags the frame, comparing it with the
// one last recorded by OnSize or OnMove. The minimum width grows by the panel's width while the
// panel is shown.
LRESULT CConversationWnd::OnSizing(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    auto* rect = reinterpret_cast<RECT*>(lParam);
    WindowRect r{rect->left, rect->top, rect->right, rect->bottom};
    SnapSizingRect(r, {lastRect_.left, lastRect_.top, lastRect_.right, lastRect_.bottom},
                   kConversationMinWidth + (showPanel_ ? panelWidth_ : 0));
    *rect = RECT{r.left, r.top, r.right, r.bottom};
    return TRUE;
}

void CConversationWnd::RepaintChildren()
{
    ForgetPaintCaches();
    for (HWND child = GetWindow(hwnd_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        InvalidateRect(child, nullptr, TRUE);
}

LRESULT CConversationWnd::OnSysCommand(UINT, WPARAM command, LPARAM lParam, BOOL&)
{
    // The default procedure does the restoring, so it runs first; the repaint and the scroll then
    // act on a restored window.
    const LRESULT result = DefaultProcedure(WM_SYSCOMMAND, command, lParam);
    // Windows uses the low four bits of the command internally, so they are masked off before
    // comparing.
    if ((command & 0xFFF0) == SC_RESTORE) {
        RepaintChildren();
        if (arrivedWhileMinimised_) transcript_.Send(EM_SCROLL, SB_PAGEUP, 0);
    }
    return result;
}

LRESULT CConversationWnd::OnSysColorChange(UINT, WPARAM, LPARAM, BOOL&)
{
    if (State().useWindowsColors) {
        // The brushes and cached colours must be renewed first, because ApplyColorScheme hands
        // those members on.
        MakeBrushes();
        ApplyColorScheme();
    }
    if (statusBar_ != nullptr) SendMessageW(statusBar_, SB_SETBKCOLOR, 0, GetSysColor(COLOR_BTNFACE));
    statusPanel_.RefreshColors();
    return 0;
}

void CConversationWnd::ApplyColorScheme()
{
    // Null handles are skipped because InvalidateRect with a null window would repaint every
    // window on the desktop.
    for (HWND child : {header_.Handle(), leftMargin_.Handle(), rightMargin_.Handle(), sideRule_.Handle(),
                       bottomRule_.Handle(), splitter_.Handle(), panelSplitter_.Handle()})
        if (child != nullptr) InvalidateRect(child, nullptr, TRUE);
    COLORREF captionBack = captionBack_, captionText = captionText_, paneBack = windowColor_;
    if (!State().useWindowsColors) {
        captionBack = State().frameColorSet ? LightenColor(State().frameColor) : 0xC2A66E;
        captionText = 0xFFFFFF;
        paneBack = 0xFFFFFF;
    }
    participantsPane_.SetCaptionColors(captionBack, captionText);
    participantsPane_.SetBackColor(paneBack);
    // The action list sits on a grey of its own unless the Windows colours are used.
    const COLORREF actionsBack = State().useWindowsColors ? windowColor_ : 0xECEEED;
    actionBar_.SetCaptionColors(captionBack, captionText);
    actionBar_.SetBackColor(actionsBack);
    actionBar_.SetButtonsBackColor(actionsBack);
    actionBar_.InvalidateAll();
    if (toolbar_) toolbar_->SetColors(captionBack_, captionText_);
    ForgetPaintCaches();
    participantsPane_.Repaint();
}

LRESULT CConversationWnd::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    const HWND child = reinterpret_cast<HWND>(lParam);
    const HDC dc = reinterpret_cast<HDC>(wParam);
    const bool system = State().useWindowsColors;
    // One brush shared by all conversation windows, made again when the frame colour differs from
    // the one it was made for. It is static because Windows paints with the returned brush after
    // this handler has ended.
    static CGdiHandle frameBrush;
    static COLORREF frameBrushColor = CLR_INVALID;
    if (frameBrushColor != State().frameColor || !frameBrush) {
        frameBrush.Reset(CreateSolidBrush(State().frameColor));
        frameBrushColor = State().frameColor;
    }
    if (child == splitter_.Handle() || child == panelSplitter_.Handle())
        return reinterpret_cast<LRESULT>(system ? faceBrush_.Get() : frameBrush.Get());
    if (child == sideRule_.Handle() || child == bottomRule_.Handle())
        return reinterpret_cast<LRESULT>(system ? workspaceBrush_.Get() : frameBrush.Get());
    if (child == header_.Handle()) {
        if (system) SetTextColor(dc, captionText_);
        return reinterpret_cast<LRESULT>(system ? workspaceBrush_.Get() : frameBrush.Get());
    }
    // Other children are left unhandled here, so their colours are not decided by this method.
    handled = FALSE;
    return 0;
}

// The first participant whose ID is not the user's own, or null when there is none. With several
// others it is simply the first in the list, which is why DrawHeader asks HeaderShowsGroup
// beforehand.
CConversationParticipant* CConversationWnd::OtherParty()
{
    for (int i = 0; i < participants_.Count(); ++i)
        if (!SameUserId(participants_.At(i)->userId, ownUserId_)) return participants_.At(i);
    return nullptr;
}

bool CConversationWnd::HeaderShowsGroup()
{
    // The list can include the user, so two entries are an ordinary one-to-one conversation and
    // three make a group. A conference whose provider counts exactly one participant is shown as a
    // group too.
    return participants_.Count() > 2 || (conference_ && wrap::GetParticipantCount(conference_.Get()) == 1);
}

void CConversationWnd::DrawHeader(HDC dc, const RECT& client)
{
    const bool system = State().useWindowsColors;
    FillWith(dc, client, FrameColor());
    // The control panel's left edge in header coordinates. The header starts at kMargin, so for a
    // window 800 wide and a panel of 200 its right end is 788 and this gives 588, which is 594 in
    // the window.
    const long panelLeft = showPanel_ ? client.right - panelWidth_ - kPanelSplitterWidth + kMargin : client.right;
    // The fill above remains visible if the stretched bitmap cannot be loaded.
    if (!system) {
        const bool custom = State().frameColorSet;
        CBitmapImage stretch, left;
        stretch.LoadFromResource(State().languageLibrary, IDB_FRAME_STRETCH);
        left.LoadFromResource(State().languageLibrary, custom ? IDB_FRAME_LEFT_CUSTOM : IDB_FRAME_LEFT);
        if (stretch.Handle() != nullptr) {
            MemoryDc source(dc);
            source.Select(stretch.Handle());
            int w = 0, h = 0;
            stretch.GetSize(&w, &h);
            StretchBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, w, h, SRCCOPY);
        }
        left.Draw(dc, RECT{0, 0, 8, client.bottom});
    }
    CBitmapImage strip;
    int cell = 0;
    std::wstring name, status;
    if (HeaderShowsGroup()) {
        strip.LoadFromResource(State().languageLibrary, IDB_CONVERSATION_STRIP);
        name = LoadResString(IDS_CONV_GROUP);
    } else {
        strip.LoadFromResource(State().languageLibrary, IDB_PRESENCE_STRIP);
        CConversationParticipant* other = OtherParty();
        IQPContact* contact = other != nullptr ? other->contact.Get() : nullptr;
        // Another party without a contact still gets a picture and a name, but no status text.
        // While disconnected the status is left out as well.
        cell = HeaderPresenceCell(contact != nullptr, contact != nullptr ? wrap::GetAvailability(contact) : 0);
        if (other != nullptr) name = other->shownName;
        if (contact != nullptr && !disconnected_) status = GetContactAvailabilityText(contact).Text();
    }
    strip.SetCellWidth(16);
    // Magenta marks the transparent pixels of the strip; the group strip uses cell 0.
    strip.DrawCellTransparent(dc, RECT{6, 7, 22, 23}, 0xFF00FF, cell);
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = SelectObject(dc, headerFont_.Get());
    SetTextColor(dc, system ? captionText_ : 0xFFFFFF);
    RECT text{32, 0, panelLeft - 4, client.bottom};
    DrawTextW(dc, name.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    // The name is measured without an ellipsis to find where the status begins. A name ending at
    // 90 puts the status at 90; one reaching past the limit leaves the status no room.
    if (!status.empty()) {
        RECT measure = text;
        DrawTextW(dc, name.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
        RECT after{measure.right, 0, panelLeft - 4, client.bottom};
        SetTextColor(dc, system ? captionText_ : kStatusColor);
        const std::wstring shown = L" (" + status + L")";
        DrawTextW(dc, shown.c_str(), -1, &after, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    if (showPanel_) {
        SetTextColor(dc, system ? captionText_ : 0xFFFFFF);
        RECT panel{panelLeft + 4, 0, client.right - 24, client.bottom};
        const std::wstring caption = LoadResString(IDS_CONV_PANEL_HEADER);
        DrawTextW(dc, caption.c_str(), -1, &panel, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    // The DC gets its former font back, so the header font is not left selected in it.
    SelectObject(dc, old);
    CBitmapImage button;
    if (system) {
        button.LoadFromResource(State().languageLibrary, IDB_PANEL_BUTTON);
        button.SetCellWidth(16);
        button.DrawCellTransparent(dc, RECT{client.right - 20, 4, client.right - 4, 20}, 0xFF00FF, showPanel_ ? 0 : 1);
    } else {
        const bool custom = State().frameColorSet;
        const UINT id = showPanel_ ? (custom ? IDB_FRAME_PANEL_SHOWN_CUSTOM : IDB_FRAME_PANEL_SHOWN)
                                   : (custom ? IDB_FRAME_PANEL_HIDDEN_CUSTOM : IDB_FRAME_PANEL_HIDDEN);
        button.LoadFromResource(State().languageLibrary, id);
        button.DrawTransparent(dc, RECT{client.right - 20, 4, client.right - 4, 20}, 0xFF00FF);
    }
    // OnHeaderClick derives the clickable area from this width, so it must match the button drawn
    // above.
    panelButtonWidth_ = 16;
}

LRESULT CConversationWnd::OnHeaderPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(header_.Handle(), &ps);
    RECT client{};
    GetClientRect(header_.Handle(), &client);
    // The size is the sole key of the cache; state such as the names, the colours or the panel's
    // visibility is not compared.
    if (!headerCache_ || !EqualRect(&client, &headerCacheRect_)) {
        headerCache_.Reset(
            CreateCompatibleBitmap(dc, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1)));
        MemoryDc memory(dc);
        memory.Select(headerCache_.Get());
        DrawHeader(memory, client);
        headerCacheRect_ = client;
    }
    // The drawing DC above is confined to its own block because a bitmap can be selected into only
    // one DC at a time.
    MemoryDc memory(dc);
    memory.Select(headerCache_.Get());
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    EndPaint(header_.Handle(), &ps);
    return 0;
}

// With a header 788 wide and a button width of 16, clicks right of 788 - 18 - 4 = 766 count; the
// button is drawn from 768 to 784.
LRESULT CConversationWnd::OnHeaderClick(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    RECT client{};
    GetClientRect(header_.Handle(), &client);
    // Only the panel button at the right end toggles the panel.
    if (static_cast<short>(LOWORD(lParam)) > client.right - (panelButtonWidth_ + 2) - 4) ShowControlPanel(!showPanel_);
    return 0;
}

// A margin or splitter: one colour, with a band of another `bandWidth` pixels wide at its right.
void CConversationWnd::PaintBands(HWND child, COLORREF color, COLORREF band, int bandWidth)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(child, &ps);
    RECT c{};
    GetClientRect(child, &c);
    FillWith(dc, RECT{c.left, c.top, c.right - bandWidth, c.bottom}, color);
    FillWith(dc, RECT{c.right - bandWidth, c.top, c.right, c.bottom}, band);
    EndPaint(child, &ps);
}

LRESULT CConversationWnd::OnLeftMarginPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    // Of the margin's 6 pixels the outer 3 take the face colour and the inner 3 the frame colour;
    // the right margin mirrors this.
    PaintBands(leftMargin_.Handle(), faceColor_, FrameColor(), 3);
    return 0;
}

LRESULT CConversationWnd::OnRightMarginPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PaintBands(rightMargin_.Handle(), FrameColor(), faceColor_, 3);
    return 0;
}

LRESULT CConversationWnd::OnPanelSplitterPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    // A band width of 0 makes the second rectangle empty, so the splitter is one plain colour.
    PaintBands(panelSplitter_.Handle(), FrameColor(), FrameColor(), 0);
    return 0;
}

LRESULT CConversationWnd::OnSidePanelPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    sidePanel_.OnPaint();
    return 0;
}

LRESULT CConversationWnd::OnSplitterCursor(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    // For WM_SETCURSOR wParam is the window under the cursor, and returning TRUE stops the class
    // cursor from replacing the one set here.
    const bool panel = reinterpret_cast<HWND>(wParam) == panelSplitter_.Handle();
    SetCursor(panel ? LanguageCursor(IDC_PANEL_SPLITTER_CURSOR, reinterpret_cast<LPCWSTR>(IDC_SIZEWE))
                    : LanguageCursor(IDC_SPLITTER_CURSOR, reinterpret_cast<LPCWSTR>(IDC_SIZENS)));
    return TRUE;
}

void CConversationWnd::BeginDrag(HWND splitter, bool panel)
{
    // Capture keeps the moves and the button release coming to the splitter when the mouse leaves
    // its narrow strip. The start is in screen coordinates because the splitter itself moves
    // during the drag.
    SetCapture(splitter);
    GetCursorPos(&dragStart_);
    (panel ? draggingPanel_ : draggingSplitter_) = true;
}

// The mouse's movement along one axis since the last accepted step; *now gets the cursor's position.
long CConversationWnd::DragDelta(bool vertical, POINT* now) const
{
    GetCursorPos(now);
    return vertical ? now->y - dragStart_.y : now->x - dragStart_.x;
}

LRESULT CConversationWnd::OnSplitterDown(UINT, WPARAM, LPARAM, BOOL&)
{
    BeginDrag(splitter_.Handle(), false);
    return 0;
}

LRESULT CConversationWnd::OnPanelSplitterDown(UINT, WPARAM, LPARAM, BOOL&)
{
    BeginDrag(panelSplitter_.Handle(), true);
    return 0;
}

LRESULT CConversationWnd::OnSplitterMove(UINT, WPARAM, LPARAM, BOOL&)
{
    POINT now{};
    const long dy = draggingSplitter_ ? DragDelta(true, &now) : 0;
    if (dy == 0) return 0;
    RECT compose{}, transcript{};
    // The real heights are measured because composeHeight_ may still be 0, meaning the default.
    // Dragging up by 10 gives dy = -10, so a compose box of 100 becomes 110 and the transcript
    // loses 10.
    GetWindowRect(compose_.Handle(), &compose);
    GetWindowRect(transcript_.Handle(), &transcript);
    const long composeHeight = compose.bottom - compose.top - dy;
    // A refused step leaves dragStart_ alone, so the next movement is still measured from the last
    // accepted position and the splitter stays in step with the cursor.
    if (!SplitterMoveAllowed(composeHeight, transcript.bottom - transcript.top + dy)) return 0;
    composeHeight_ = composeHeight;
    dragStart_ = now;
    Layout();
    ForgetPaintCaches();
    return 0;
}

LRESULT CConversationWnd::OnPanelSplitterMove(UINT, WPARAM, LPARAM, BOOL&)
{
    POINT now{};
    const long dx = draggingPanel_ ? DragDelta(false, &now) : 0;
    if (dx == 0) return 0;
    RECT client{};
    GetClientRect(hwnd_, &client);
    // Moving right narrows the panel: dx = 15 takes a width of 200 to 185. The second value
    // checked is the rest of the client width.
    const long panel = panelWidth_ - dx;
    if (!PanelSplitterMoveAllowed(panel, client.right - panel)) return 0;
    panelWidth_ = panel;
    dragStart_ = now;
    Layout();
    // Moving the panel edge shifts the header's texts without changing the header's size, so its
    // cached bitmap must be dropped. Doing so after Layout is in time, as Layout only invalidates
    // the header.
    ForgetPaintCaches();
    return 0;
}

// Ends a drag of either splitter. Capture is released just when one was running, so a stray button
// release does not take it from another window.
LRESULT CConversationWnd::OnSplitterUp(UINT, WPARAM, LPARAM, BOOL&)
{
    if (draggingSplitter_ || draggingPanel_) ReleaseCapture();
    draggingSplitter_ = draggingPanel_ = false;
    return 0;
}

}  // namespace qpcl
