// The main window's actions pane (actions_pane.h).
#include "client/win32/imclient/actions_pane.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// Shows a pane of link rows below a caption it draws itself, and reports clicks to its owner.
// Create makes the window and the tooltip; BuildRows then fills the rows once from the fixed table
// and the plug-in list, and creates and places their windows. The caption is kept in a bitmap that
// OnPaint redraws only when the caption's rectangle differs from the stored one, so code that
// changes its look must clear that rectangle. The pane does not collapse itself: a caption click
// is posted to the owner, and the collapsed look follows from the pane's height.
constexpr UINT_PTR kCaptionTool = 61;
// Plug-in rows send no command; their ids only keep them apart among the pane's children.
constexpr int kFirstPluginRowId = 1000;
// A COLORREF holds blue in the high byte and red in the low one, so this is red 0xED, green 0xEE,
// blue 0xEC.
constexpr COLORREF kBandColor = 0xECEEED;

// One fixed row: its text resource, its image index, and the command that also serves as the
// control id of its window.
struct StandardRow {
    UINT text;
    int cell;
    int command;
};
// The order here is the order on screen. The table needs exactly kStandardRows entries, since
// missing ones would silently become zero rows.
constexpr StandardRow kStandardRowTable[CActionsPane::kStandardRows] = {
    {IDS_ACTION_START_CONVERSATION, 0, ID_START_CONVERSATION},
    {IDS_ACTION_EMAIL, 5, ID_COMPOSE_EMAIL},
    {IDS_ACTION_ADD_CONTACT, 1, ID_ADD_CONTACT},
    {IDS_ACTION_NEW_FOLDER, 3, ID_NEW_FOLDER},
};

// The y coordinate is signed, and without the cast to short a negative one would read as a large
// positive number. The comparison includes the pixel row at kCaptionHeight itself.
bool OnCaptionRow(LPARAM lParam)
{
    return static_cast<short>(HIWORD(lParam)) < CActionsPane::kCaptionHeight + 1;
}

}  // namespace

qpcom::WindowClass& CActionsPane::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPMainActions", 0, nullptr, nullptr};
    return cls;
}

// Asks for the `main` flag where the conversation window's action bar asks for `conversation`; a
// record with both flags can appear in both places.
bool CActionsPane::Qualifies(const CPluginInfo& record)
{
    return record.kind == CPluginInfo::kAction && record.main && record.pane;
}

HWND CActionsPane::Create(HWND owner)
{
    owner_ = owner;
    // Without the window there is nothing to return, but a missing tooltip is tolerated: the code
    // that uses tip_ checks it for null first.
    if (WindowImpl::Create(owner, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_VISIBLE | WS_GROUP, 0, IDC_ACTIONS_PANE) ==
        nullptr)
        return nullptr;
    tip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | WS_BORDER | TTS_NOPREFIX, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
    if (tip_ != nullptr) {
        std::wstring text = LoadResString(IDS_ACTIONS_TIP);
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = hwnd_;
        tool.uId = kCaptionTool;
        // The tool starts with a single pixel; OnSize gives it the caption's real rectangle.
        tool.rect = RECT{0, 0, 1, 1};
        tool.lpszText = text.data();
        SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return hwnd_;
}

// Call this after Create. The rows' windows are made only here, and once the rows exist a further
// call returns at once, so later changes to the plug-in list do not show.
void CActionsPane::BuildRows()
{
    if (rows_) return;
    std::vector<const CPluginInfo*> actions;
    for (const CPluginInfo& record : PluginList()) {
        // The fixed rows count towards kMaxRows, so plug-in actions get only the places left over,
        // in list order.
        if (kStandardRows + static_cast<int>(actions.size()) == kMaxRows) break;
        if (Qualifies(record)) actions.push_back(&record);
    }
    rowCount_ = kStandardRows + static_cast<int>(actions.size());
    rows_ = std::make_unique<CLinkButton[]>(static_cast<size_t>(rowCount_));
    for (int i = 0; i < kStandardRows; ++i) {
        CLinkButton& row = rows_[i];
        row.SetTextById(kStandardRowTable[i].text);
        row.SetImageIndex(kStandardRowTable[i].cell);
        row.commandId = kStandardRowTable[i].command;
        row.SetActionKind(CLinkButton::kCommand);
    }
    for (size_t i = 0; i < actions.size(); ++i) {
        CLinkButton& row = rows_[kStandardRows + i];
        const CPluginInfo& action = *actions[i];
        row.SetText(action.caption.c_str());
        row.SetImageFile(action.imagePath.c_str());
        // As in the action bar, a URL takes precedence over a library function.
        if (!action.url.empty()) {
            row.SetActionKind(CLinkButton::kOpen);
            row.SetOpenTarget(action.url.c_str());
        } else {
            row.SetActionKind(CLinkButton::kCallLibrary);
            row.SetLibraryAction(action.libraryPath.c_str(), action.actionFunction.c_str());
        }
    }
    if (!IsWindow()) return;
    for (int i = 0; i < rowCount_; ++i) {
        CLinkButton& row = rows_[i];
        // A row without a command takes 1000 plus its index as its id.
        const int id = row.commandId != 0 ? row.commandId : kFirstPluginRowId + i;
        row.Create(hwnd_, RECT{0, 0, 0, 0}, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, static_cast<UINT_PTR>(id));
    }
    // The rows were created with empty rectangles and stay invisible until they are placed.
    LayoutRows();
}

// Clearing the stored rectangle forces the caption to be drawn anew: OnPaint handles only captions
// with a width and height above zero, and these never equal an empty rectangle. This happens even
// when there is no window yet.
void CActionsPane::Invalidate()
{
    cachedCaption_ = RECT{};
    if (!IsWindow()) return;
    InvalidateRect(hwnd_, nullptr, TRUE);
    for (int i = 0; rows_ && i < rowCount_; ++i)
        if (rows_[i].IsWindow()) rows_[i].Invalidate(true);
}

LRESULT CActionsPane::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    captionFont_.Reset(CreateFontW(PointsToFontHeight(0), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                   GetDefaultFontName().c_str()));
    return 0;
}

// Rows start 23 pixels below the top and are stacked without gaps, row i at 23 + kRowHeight * i.
// The checks cover a WM_SIZE that arrives before BuildRows has made the rows or their windows.
void CActionsPane::LayoutRows()
{
    const RECT c = ClientRect();
    for (int i = 0; rows_ && i < rowCount_; ++i)
        if (rows_[i].IsWindow())
            MoveWindow(rows_[i].Handle(), c.left, c.top + 23 + kRowHeight * i, c.right - c.left, kRowHeight, TRUE);
}

LRESULT CActionsPane::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    InvalidateRect(hwnd_, nullptr, FALSE);
    LayoutRows();
    if (tip_ != nullptr) {
        const RECT c = ClientRect();
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = hwnd_;
        tool.uId = kCaptionTool;
        tool.rect = RECT{c.left, c.top, c.right, c.top + kCaptionHeight};
        // The tooltip keeps its own copy of the rectangle, so it has to be told about each new
        // size.
        SendMessageW(tip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return 0;
}

void CActionsPane::PaintCaption(HDC dc, const RECT& client) const
{
    const bool system = State().useWindowsColors;
    // The pane counts as collapsed as soon as it is lower than its full height, so `client` must
    // carry the whole pane's height and not just the caption's.
    const bool collapsed = client.bottom - client.top < GetFullHeight();
    CGdiHandle frame(CreateSolidBrush(system ? GetSysColor(COLOR_APPWORKSPACE) : State().frameColor));
    FillRect(dc, &client, static_cast<HBRUSH>(frame.Get()));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, system ? GetSysColor(COLOR_CAPTIONTEXT) : 0xFFFFFF);
    HGDIOBJ old = SelectObject(dc, captionFont_.Get());
    RECT text{client.left + 4, client.top, client.right, client.top + kCaptionHeight};
    DrawTextW(dc, LoadResString(IDS_ACTIONS_CAPTION).c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
    CBitmapImage toggle;
    toggle.LoadFromResource(State().languageLibrary, IDB_CAPTION_TOGGLE);
    int width = 0, height = 0;
    if (toggle.GetSize(&width, &height)) {
        // The picture holds two cells side by side, so one 32 pixels wide is asked for cells of
        // 16. Cell 0 is drawn when collapsed, cell 1 otherwise. If the size cannot be read, the
        // caption stays without a toggle.
        const int cell = toggle.SetCellWidth(width / 2);
        toggle.DrawCellTransparent(dc, RECT{client.right - cell, client.top, client.right, client.top + kCaptionHeight},
                                   0xFF00FF, collapsed ? 0 : 1);
    }
}

LRESULT CActionsPane::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT c = ClientRect();
    // A pane lower than the caption cuts the caption off at its own bottom edge.
    const RECT caption{c.left, c.top, c.right, std::min<LONG>(c.top + kCaptionHeight, c.bottom)};
    const int width = caption.right - caption.left, height = caption.bottom - caption.top;
    if (width > 0 && height > 0) {
        MemoryDc memory(dc);
        // Only the caption's rectangle is compared. A pane that merely changes its height keeps
        // the same one, so the toggle picture would not change unless the rectangle had been
        // cleared.
        if (!cachedBitmap_ || !EqualRect(&caption, &cachedCaption_)) {
            cachedBitmap_.Reset(CreateCompatibleBitmap(dc, width, height));
            memory.Select(cachedBitmap_.Get());
            // The collapse test reads the pane's whole height, so the caption is drawn as a pane's top.
            PaintCaption(memory, RECT{0, 0, width, c.bottom - c.top});
            cachedCaption_ = caption;
        } else {
            memory.Select(cachedBitmap_.Get());
        }
        BitBlt(dc, caption.left, caption.top, width, height, memory, 0, 0, SRCCOPY);
    }
    EndPaint(hwnd_, &ps);
    return 0;
}

LRESULT CActionsPane::OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    HDC dc = reinterpret_cast<HDC>(wParam);
    const RECT c = ClientRect();
    CGdiHandle band(CreateSolidBrush(State().useWindowsColors ? GetSysColor(COLOR_WINDOW) : kBandColor));
    // Only the strip between caption and rows and the bottom 3 pixels are filled here; OnPaint
    // covers the caption and the row windows cover themselves. The maximum keeps the bottom strip
    // from starting above a pane lower than 3 pixels.
    const RECT bands[] = {{c.left, c.top + kCaptionHeight, c.right, c.top + 23},
                          {c.left, std::max<LONG>(c.bottom - 3, c.top), c.right, c.bottom}};
    for (const RECT& r : bands) FillRect(dc, &r, static_cast<HBRUSH>(band.Get()));
    return 1;
}

// The tool was added without the flag that lets the tooltip subclass the window, so it learns of
// mouse activity only through these relayed messages. A MSG carries its point in screen
// coordinates, hence GetCursorPos and not lParam.
void CActionsPane::RelayToTip(UINT message, WPARAM wParam, LPARAM lParam) const
{
    if (tip_ == nullptr) return;
    MSG msg{hwnd_, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
    GetCursorPos(&msg.pt);
    SendMessageW(tip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

LRESULT CActionsPane::OnMouseMove(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    // The cursor is chosen at each move: a hand over the clickable caption, an arrow elsewhere.
    SetCursor(OnCaptionRow(lParam) ? LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER))
                                   : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    RelayToTip(message, wParam, lParam);
    return 0;
}

LRESULT CActionsPane::OnRelayMouse(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    RelayToTip(message, wParam, lParam);
    return 0;
}

LRESULT CActionsPane::OnLeftButtonUp(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    RelayToTip(message, wParam, lParam);
    if (OnCaptionRow(lParam)) {
        // The click is expected to change the pane's height but not the caption's rectangle, so
        // the stored one is cleared to have the toggle redrawn. The owner receives the pane's id
        // as the command and its handle as the sender.
        cachedCaption_ = RECT{};
        PostMessageW(owner_, WM_COMMAND, IDC_ACTIONS_PANE, reinterpret_cast<LPARAM>(hwnd_));
    }
    return 0;
}

LRESULT CActionsPane::OnRowCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    const WORD id = LOWORD(wParam);
    if (id != ID_MOVE_CONTACT && id != ID_START_CONVERSATION && id != ID_ADD_CONTACT && id != ID_NEW_FOLDER &&
        id != ID_COMPOSE_EMAIL) {
        // Commands outside the list are left to default processing; the listed ones go to the
        // owner, with the pane's handle in place of the row's.
        handled = FALSE;
        return 0;
    }
    PostMessageW(owner_, WM_COMMAND, id, reinterpret_cast<LPARAM>(hwnd_));
    return 0;
}

}  // namespace qpcl
