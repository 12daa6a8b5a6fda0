// The conversation windows' rules that need no window: how user IDs are compared, which links open,
// which sounds play, who can receive a message, where a new window goes, the saved placement's checks,
// the size limits of the window and its splitters, the side panel's line heights and the header's
// presence picture. Pure, any thread; they also build natively. Presence states are the provider's
// numbers (the kPrs constants below).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qpcl {

inline constexpr int kPrsInvalid = 0;
inline constexpr int kPrsOffline = 1;
inline constexpr int kPrsUnknown = 2;
inline constexpr int kPrsBlocked = 4;
inline constexpr int kPrsBusy = 8;
inline constexpr int kPrsAway = 16;
inline constexpr int kPrsIdle = 32;
inline constexpr int kPrsAvailable = 64;

// A contact that cannot be reached in a conversation: invalid, offline or unknown presence.
constexpr bool IsUnreachablePresence(int presence)
{
    return presence == kPrsInvalid || presence == kPrsOffline || presence == kPrsUnknown;
}
// The message naming unreachable contacts: `start`, then the first `most` of `names`, each after the
// first preceded by "\n\r"; "\r\n. . ." follows when there were more.
std::wstring UnreachableNamesText(const std::wstring& start, const std::vector<std::wstring>& names, size_t most);

// Two user IDs name the same user: equal as whole texts without regard to letter case ("bob" is not
// "bobby").
bool SameUserId(std::wstring_view a, std::wstring_view b);

// Whether a link clicked in a transcript or compose box may be handed to the shell: only web, FTP and
// mail links ("http:", "https:", "ftp:", "mailto:", any case) and the bare "www." links the control
// detects. Anything else (a program path, "file:", another scheme) a peer could have sent.
bool IsOpenableLink(std::wstring_view link);
// The text handed to the shell for an openable link: a bare "www." link gets "http://" in front.
std::wstring LinkToOpen(std::wstring_view link);

// The out sound of a sent message plays unless the own presence is busy, or the quiet-unless-available
// setting is on and the own presence is not available.
bool OutSoundPlays(int ownPresence, bool quietUnlessAvailable);
enum class IncomingSound { kNone, kFirstMessage, kMessage };
// The in sound of a received message: none without a logged-in user, for the user's own message, while
// busy, or (quiet setting on) while not available; else the first-message sound when the notification
// popup was shown for it, the message sound otherwise.
IncomingSound IncomingSoundFor(bool loggedIn, bool ownMessage, int ownPresence, bool quietUnlessAvailable,
                               bool firstMessage);

// With `offline` of `records` participant records unable to receive: somebody else can (no one offline,
// or fewer offline than the others).
bool SomebodyCanReceive(int offline, int records);

struct WindowRect {
    long left = 0, top = 0, right = 0, bottom = 0;
    long Width() const { return right - left; }
    long Height() const { return bottom - top; }
    bool operator==(const WindowRect&) const = default;
};

// A new conversation window's rectangle moved off the listed windows' rectangles (in list order: a
// window at the same left edge moves it right by `step` while it stays within `maxX`, one at the same
// top moves it down while it stays within `maxY`), then pulled back inside the bounds keeping its size.
WindowRect PlaceNewWindowRect(const std::vector<WindowRect>& others, WindowRect r, long step, long maxX, long maxY);

// The saved window rectangle ("MsgX", "MsgY", "MsgWidth", "MsgHeight") is used only at a non-negative
// position with a size within the full screen.
bool SavedRectUsable(long x, long y, long width, long height, long screenWidth, long screenHeight);
// The saved control-panel width while the panel shows: one wider than the window, below 128, or leaving
// less than 128 pixels for the rest becomes 150.
long CheckedPanelWidth(long panelWidth, long windowWidth);

inline constexpr long kConversationMinWidth = 260;
inline constexpr long kConversationMinHeight = 250;
inline constexpr long kDefaultPanelWidth = 150;
inline constexpr long kDefaultComposeHeight = 80;
// WM_SIZING: the rectangle being dragged is kept at least `minWidth` x 250; the moving edge goes back
// (the edge that did not move from `last` stays).
void SnapSizingRect(WindowRect& r, const WindowRect& last, long minWidth);
// The splitter above the compose box may move only while both the compose box and the transcript stay
// at least 60 pixels high; the panel splitter only while the panel stays at least 128 wide and the rest
// at least 256.
bool SplitterMoveAllowed(long composeHeight, long transcriptHeight);
bool PanelSplitterMoveAllowed(long panelWidth, long restWidth);

// The height a side-panel line of `textWidth` x `textHeight` needs at client width `clientWidth` beside
// an icon cell: 0 for an empty line, else the wrapped lines' height but at least the cell's.
int SidePanelLineHeight(int textWidth, int textHeight, int clientWidth, int cellWidth, int cellHeight);

// The cell of the presence strip (300) that the header of a two-party conversation shows for the other
// party: 6 without a contact, else by presence (7 invalid, 5 offline, 4 busy, 3 away or idle, 2
// available, 6 any other).
int HeaderPresenceCell(bool hasContact, int presence);

// The zoom level read from "MsgZoom": its first digit when it is 1-5, else 3.
int ZoomLevelFromText(std::wstring_view text);

}  // namespace qpcl
