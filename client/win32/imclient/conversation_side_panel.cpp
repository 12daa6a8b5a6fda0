// The conversation's side panel (conversation_side_panel.h).
#include "client/win32/imclient/conversation_side_panel.h"

#include <algorithm>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// The heading string of a kind; 0 for the kinds without one.
UINT HeadingOf(int kind)
{
    // kAvailable and kInvited end in the default. Rebuild tests the own kind against that 0, so
    // the sixth line stays empty while the user is available.
    switch (kind) {
    case CConversationSidePanel::kAway: return IDS_STATE_AWAY;
    case CConversationSidePanel::kBusy: return IDS_STATE_BUSY;
    case CConversationSidePanel::kOffline: return IDS_STATE_OFFLINE;
    case CConversationSidePanel::kIdle: return IDS_STATE_IDLE;
    case CConversationSidePanel::kAppearOffline: return IDS_APPEAR_OFFLINE;
    default: return 0;
    }
}

// The separator goes in front of a name once some text is there, so two names A and B give "A, B"
// and an empty list gives an empty string.
std::wstring Joined(const std::vector<std::wstring>& names)
{
    std::wstring text;
    for (const std::wstring& name : names) text += (text.empty() ? L"" : L", ") + name;
    return text;
}

}  // namespace

// The strip is only remembered here; MeasureCells loads it at the first measuring or painting.
void CConversationSidePanel::Create(UINT stripId, int cells)
{
    stripId_ = stripId;
    // MeasureCells divides the strip's width by this count, so it must not be 0.
    cells_ = std::max(cells, 1);
    font_.Reset(CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, GetDefaultFontName().c_str()));
}

// Keeps a list free of duplicates and in order of arrival. Names are compared exactly, case
// included; the result tells whether the list changed.
bool CConversationSidePanel::AddName(std::vector<std::wstring>& list, const std::wstring& name)
{
    if (std::find(list.begin(), list.end(), name) != list.end()) return false;
    list.push_back(name);
    return true;
}

// Erasing the first match is enough, because AddName lets a name into a list only once.
bool CConversationSidePanel::RemoveName(std::vector<std::wstring>& list, const std::wstring& name)
{
    const auto found = std::find(list.begin(), list.end(), name);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

// Keeps a participant in at most one of the four state lists. The invited list is separate, so a
// name can stand there and in a state list at once.
void CConversationSidePanel::MoveTo(Kind kind, const std::wstring& name)
{
    // The target list is passed over so that a repeated state keeps the name at its place; AddName
    // then finds it and adds nothing.
    for (Kind other : {kAway, kBusy, kIdle, kOffline})
        if (other != kind) RemoveName(names_[other], name);
    AddName(names_[kind], name);
    Rebuild();
}

// Being available has no list of its own: such a participant is simply absent from all four.
void CConversationSidePanel::RemoveFromStates(const std::wstring& name)
{
    for (Kind kind : {kAway, kBusy, kIdle, kOffline}) RemoveName(names_[kind], name);
    Rebuild();
}

// An invalid presence counts as offline. Each handled state ends in a Rebuild through the method
// it calls, so the caller needs none.
void CConversationSidePanel::TakePresence(int presence, const std::wstring& name)
{
    switch (presence) {
    case kPrsInvalid:
    case kPrsOffline: MoveToOffline(name); break;
    case kPrsBusy: MoveToBusy(name); break;
    case kPrsAway: MoveToAway(name); break;
    case kPrsIdle: MoveToIdle(name); break;
    case kPrsAvailable: RemoveFromStates(name); break;
    default: break;
    }
}

void CConversationSidePanel::AddInvitee(const std::wstring& name)
{
    AddName(names_[kInvited], name);
    Rebuild();
}

// Until the caller's Rebuild, Lines(), HasContent and the painted text still carry the removed
// name.
void CConversationSidePanel::RemoveInvitee(const std::wstring& name)
{
    RemoveName(names_[kInvited], name);
}

// Changes the kind alone; the sixth line follows at the next Rebuild. The user's own offline state
// becomes kAppearOffline, which has a different heading from a participant's kOffline.
void CConversationSidePanel::SetOwnPresence(int presence)
{
    switch (presence) {
    case kPrsOffline: ownKind_ = kAppearOffline; break;
    case kPrsBusy: ownKind_ = kBusy; break;
    case kPrsAway: ownKind_ = kAway; break;
    case kPrsIdle: ownKind_ = kIdle; break;
    case kPrsAvailable: ownKind_ = kAvailable; break;
    default: break;
    }
}

// Derives all lines from names_ and ownKind_ anew, so it can be called after any change and as
// often as wanted. The extents it leaves in sizes_ are those of unwrapped text; LineHeight later
// sets them against the panel's width.
void CConversationSidePanel::Rebuild()
{
    // Both arrays are cleared first, since the steps below write only the lines that have content;
    // the others must end empty and with a zero extent.
    lines_ = {};
    sizes_ = {};
    // The names are appended after the heading has been formatted, so the 256 given to FormatText
    // does not apply to them, and a percent sign in a name is not read as a format.
    const auto stateLine = [](UINT formatId, int kind, const std::vector<std::wstring>& names) {
        if (names.empty()) return std::wstring();
        return FormatText(LoadResString(formatId), 256, LoadResString(HeadingOf(kind)).c_str()) + Joined(names);
    };
    if (!names_[kInvited].empty()) lines_[0] = LoadResString(IDS_SIDE_INVITED) + Joined(names_[kInvited]);
    lines_[1] = stateLine(IDS_SIDE_STATE_LINE, kAway, names_[kAway]);
    lines_[2] = stateLine(IDS_SIDE_STATE_LINE, kBusy, names_[kBusy]);
    lines_[3] = stateLine(IDS_SIDE_STATE_LINE, kIdle, names_[kIdle]);
    lines_[4] = stateLine(IDS_SIDE_OFFLINE_LINE, kOffline, names_[kOffline]);
    if (HeadingOf(ownKind_) != 0)
        lines_[5] = FormatText(LoadResString(IDS_SIDE_OWN_STATE), 256, LoadResString(HeadingOf(ownKind_)).c_str());
    // Without a window the texts are ready but the extents stay zero, so another Rebuild is needed
    // once the window exists, before heights are asked for.
    if (hwnd_ == nullptr) return;
    HDC dc = GetDC(hwnd_);
    // Measured in the font OnPaint draws with; another font here would make the heights disagree
    // with the painted text.
    HGDIOBJ old = font_ ? SelectObject(dc, font_.Get()) : nullptr;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (!lines_[i].empty())
            GetTextExtentPoint32W(dc, lines_[i].c_str(), static_cast<int>(lines_[i].size()), &sizes_[i]);
    if (old != nullptr) SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
}

bool CConversationSidePanel::HasContent() const
{
    return std::any_of(lines_.begin(), lines_.end(), [](const std::wstring& line) { return !line.empty(); });
}

// Loads the strip only until a cell width is known. A load that fails leaves 0 and is tried again
// at the next call. A strip 112 pixels wide with 7 cells gives cells of 16.
void CConversationSidePanel::MeasureCells()
{
    if (cellWidth_ != 0) return;
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, stripId_);
    int width = 0, height = 0;
    if (strip.GetSize(&width, &height) != 0) {
        cellWidth_ = width / cells_;
        cellHeight_ = height;
    }
}

int CConversationSidePanel::LineHeight(int line, int width) const
{
    return SidePanelLineHeight(sizes_[line].cx, sizes_[line].cy, width, cellWidth_, cellHeight_);
}

// The cell size must be known before the heights are summed, as LineHeight passes it on. All six
// lines are counted, the empty ones with their zero extent.
int CConversationSidePanel::GetNeededHeight(int width)
{
    MeasureCells();
    int height = 0;
    for (size_t i = 0; i < lines_.size(); ++i) height += LineHeight(static_cast<int>(i), width);
    return height;
}

void CConversationSidePanel::OnPaint()
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    MeasureCells();
    const RECT client = ClientRect();
    const bool system = State().useWindowsColors;
    if (system) {
        FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    } else {
        CGdiHandle pattern(LoadBitmapW(State().languageLibrary, MAKEINTRESOURCEW(IDB_AVAIL_PATTERN)));
        // A plain white brush takes the pattern's place when the bitmap cannot be loaded.
        CGdiHandle brush(pattern ? CreatePatternBrush(pattern.Bitmap()) : CreateSolidBrush(0xFFFFFF));
        HGDIOBJ oldBrush = SelectObject(dc, brush.Get());
        PatBlt(dc, client.left, client.top, client.right - client.left, client.bottom - client.top, PATCOPY);
        // The brush must leave the device context before its handle goes out of scope, as a
        // selected GDI object cannot be deleted.
        SelectObject(dc, oldBrush);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, system ? GetSysColor(COLOR_WINDOWTEXT) : 0);
    HGDIOBJ oldFont = font_ ? SelectObject(dc, font_.Get()) : nullptr;
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, stripId_);
    strip.SetCellWidth(cellWidth_);
    int y = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].empty()) continue;
        const RECT icon{client.left + 3, client.top + y, client.left + cellWidth_, client.top + y + cellHeight_};
        // An icon that would cross the bottom edge is not drawn. As y then stops growing, the
        // lines after it are passed over too.
        if (icon.bottom > client.bottom) continue;
        // Every line gets the same cell, with magenta as the colour left transparent.
        strip.DrawCellTransparent(dc, icon, 0xFF00FF, 6);
        const int height = LineHeight(static_cast<int>(i), client.right - client.left);
        // The text begins 8 pixels after the cell: with a cell of 16 it starts at 27, and wrapped
        // rows keep that indent.
        RECT text{client.left + 3 + cellWidth_ + 8, icon.top, client.right, icon.top + height};
        if (text.bottom > client.bottom) continue;
        DrawTextW(dc, lines_[i].c_str(), static_cast<int>(lines_[i].size()), &text, DT_WORDBREAK | DT_VCENTER);
        y += height;
    }
    if (oldFont != nullptr) SelectObject(dc, oldFont);
    EndPaint(hwnd_, &ps);
}

}  // namespace qpcl
