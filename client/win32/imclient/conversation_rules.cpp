// The conversation windows' rules without windows (conversation_rules.h).
#include "client/win32/imclient/conversation_rules.h"

#include <algorithm>
#include <cwctype>

namespace qpcl {

namespace {

wchar_t Fold(wchar_t c)
{
    return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
}

// The length check comes first because the loop indexes `text` by the prefix's positions. An empty
// prefix matches any text.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Fold(text[i]) != Fold(prefix[i])) return false;
    return true;
}

}  // namespace

bool SameUserId(std::wstring_view a, std::wstring_view b)
{
    // With equal lengths, a matching prefix is the whole text.
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool IsOpenableLink(std::wstring_view link)
{
    for (std::wstring_view scheme : {L"http://", L"https://", L"ftp://", L"mailto:", L"www."})
        if (StartsWithNoCase(link, scheme) && link.size() > scheme.size()) return true;
    return false;
}

// Does not check the link itself; IsOpenableLink decides whether it may be opened.
std::wstring LinkToOpen(std::wstring_view link)
{
    if (StartsWithNoCase(link, L"www.")) return L"http://" + std::wstring(link);
    return std::wstring(link);
}

bool OutSoundPlays(int ownPresence, bool quietUnlessAvailable)
{
    // Busy is tested first, so it silences sounds whatever the quiet setting says.
    if (ownPresence == kPrsBusy) return false;
    return !quietUnlessAvailable || ownPresence == kPrsAvailable;
}

IncomingSound IncomingSoundFor(bool loggedIn, bool ownMessage, int ownPresence, bool quietUnlessAvailable,
                               bool firstMessage)
{
    if (!loggedIn || ownMessage || !OutSoundPlays(ownPresence, quietUnlessAvailable)) return IncomingSound::kNone;
    return firstMessage ? IncomingSound::kFirstMessage : IncomingSound::kMessage;
}

bool SomebodyCanReceive(int offline, int records)
{
    // `records` counts the user too, hence the minus one: of 3 records, 1 offline leaves a
    // receiver, 2 do not. The zero test keeps a single record with nobody offline true, where 0 <
    // 0 would fail.
    return offline == 0 || offline < records - 1;
}

WindowRect PlaceNewWindowRect(const std::vector<WindowRect>& others, WindowRect r, long step, long maxX, long maxY)
{
    const long w = r.Width(), h = r.Height();
    for (const WindowRect& other : others) {
        // The bound is tested before the step, so an edge can pass it by up to one step: with maxX
        // 1000 and step 20, a right edge at 990 goes to 1010 and is set back to 1000 below.
        if (other.left == r.left && r.right <= maxX) {
            r.left += step;
            r.right += step;
        }
        if (other.top == r.top && r.bottom <= maxY) {
            r.top += step;
            r.bottom += step;
        }
    }
    if (r.right > maxX) {
        r.right = maxX;
        r.left = maxX - w;
    }
    if (r.bottom > maxY) {
        r.bottom = maxY;
        r.top = maxY - h;
    }
    return r;
}

bool SavedRectUsable(long x, long y, long width, long height, long screenWidth, long screenHeight)
{
    return x >= 0 && y >= 0 && width >= 0 && width <= screenWidth && height >= 0 && height <= screenHeight;
}

long CheckedPanelWidth(long panelWidth, long windowWidth)
{
    if (panelWidth > windowWidth || panelWidth < 128 || windowWidth - panelWidth < 128) return kDefaultPanelWidth;
    return panelWidth;
}

void SnapSizingRect(WindowRect& r, const WindowRect& last, long minWidth)
{
    if (r.Height() < kConversationMinHeight) {
        // An unmoved bottom means the top is being dragged, so the top gives way: from top 400 and
        // bottom 500 it returns to 250. Width is handled separately, so a corner drag can correct
        // both.
        if (r.bottom == last.bottom) r.top = r.bottom - kConversationMinHeight;
        else r.bottom = r.top + kConversationMinHeight;
    }
    if (r.Width() < minWidth) {
        if (r.right == last.right) r.left = r.right - minWidth;
        else r.right = r.left + minWidth;
    }
}

bool SplitterMoveAllowed(long composeHeight, long transcriptHeight)
{
    return composeHeight >= 60 && transcriptHeight >= 60;
}

bool PanelSplitterMoveAllowed(long panelWidth, long restWidth)
{
    return panelWidth >= 128 && restWidth >= 256;
}

int SidePanelLineHeight(int textWidth, int textHeight, int clientWidth, int cellWidth, int cellHeight)
{
    if (textWidth <= 0) return 0;
    // At least 1, because the next line divides by it.
    const int room = std::max(clientWidth - cellWidth - 5, 1);
    // Rounds up: text 250 wide at client width 125 with a 20-wide cell has room 100, so (250 + 99)
    // / 100 gives 3 lines.
    const int lines = (textWidth + room - 1) / room;
    return std::max(cellHeight, lines * textHeight);
}

int HeaderPresenceCell(bool hasContact, int presence)
{
    if (!hasContact) return 6;
    switch (presence) {
    case kPrsInvalid: return 7;
    case kPrsOffline: return 5;
    case kPrsBusy: return 4;
    case kPrsAway:
    case kPrsIdle: return 3;
    case kPrsAvailable: return 2;
    // Unknown and blocked end up here and share the picture used without a contact.
    default: return 6;
    }
}

int ZoomLevelFromText(std::wstring_view text)
{
    // Only the first character counts: "4x" gives 4 and "12" gives 1, while "0" and an empty text
    // give 3.
    if (!text.empty() && text[0] >= L'1' && text[0] <= L'5') return text[0] - L'0';
    return 3;
}

std::wstring UnreachableNamesText(const std::wstring& start, const std::vector<std::wstring>& names, size_t most)
{
    std::wstring text = start;
    // No separator goes between `start` and the first name, so `start` must bring its own. Names
    // A, B, C with `most` 2 give A, "\n\r", B and then the dots.
    for (size_t i = 0; i < names.size() && i < most; ++i) text += (i == 0 ? L"" : L"\n\r") + names[i];
    if (names.size() > most) text += L"\r\n. . .";
    return text;
}

}  // namespace qpcl
