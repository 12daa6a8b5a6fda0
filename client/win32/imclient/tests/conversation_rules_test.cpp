// The conversation windows' rules without windows (natively under the sanitizers, and under Wine): whole
// user IDs, the links that open, sounds, who can receive, the placement of a new window, the saved
// placement's checks, size limits, side-panel line heights and the header's presence picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/win32/imclient/conversation_rules.h"

namespace {

using namespace qpcl;

// Both orders of bob and bobby are in the table, because a comparison that stops at the end of one
// argument would call one of the two orders equal. Two empty IDs match; an empty and a filled one
// do not.
TEST(ConversationRules, UserIdsAreComparedWholeWithoutRegardToCase)
{
    struct Case {
        const wchar_t *a, *b;
        bool same;
    };
    const Case cases[] = {{L"bob", L"bob", true},   {L"bob", L"BOB", true},    {L"bob", L"bobby", false},
                          {L"bobby", L"bob", false}, {L"ann", L"ANNA", false}, {L"", L"", true},
                          {L"", L"a", false},       {L"cn=Bob,o=q", L"CN=bob,O=Q", true}};
    for (const Case& c : cases) {
        // A failure is reported with the two lengths, so bob against bobby reads as 3 5.
        SCOPED_TRACE(testing::Message() << std::wstring(c.a).size() << " " << std::wstring(c.b).size());
        EXPECT_EQ(SameUserId(c.a, c.b), c.same);
    }
}

TEST(ConversationRules, OnlyWebFtpAndMailLinksOpen)
{
    struct Case {
        const wchar_t* link;
        bool opens;
        // Null marks a link that must be refused; LinkToOpen is then not asked.
        const wchar_t* opened;
    };
    const Case cases[] = {
        {L"http://example.com/a", true, L"http://example.com/a"},
        {L"HTTPS://example.com", true, L"HTTPS://example.com"},
        {L"ftp://files.example.com", true, L"ftp://files.example.com"},
        {L"mailto:bob@example.com", true, L"mailto:bob@example.com"},
        {L"www.example.com", true, L"http://www.example.com"},
        {L"file:///C:/Windows/system32/calc.exe", false, nullptr},
        {L"FILE:c:\\x.exe", false, nullptr},
        {L"C:\\Windows\\notepad.exe", false, nullptr},
        {L"\\\\server\\share\\run.bat", false, nullptr},
        {L"javascript:alert(1)", false, nullptr},
        {L"ms-settings:", false, nullptr},
        {L"http://", false, nullptr},
        {L"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.link).size());
        EXPECT_EQ(IsOpenableLink(c.link), c.opens);
        if (c.opened != nullptr) {
            EXPECT_EQ(LinkToOpen(c.link), c.opened);
        }
    }
}

TEST(ConversationRules, SoundsFollowTheOwnPresenceAndTheQuietSetting)
{
    struct Case {
        int presence;
        bool quiet, out;
    };
    // Busy silences with either quiet setting and available plays with either; away goes silent
    // once quiet is on, so its two rows differ.
    const Case cases[] = {{kPrsAvailable, false, true}, {kPrsAvailable, true, true}, {kPrsBusy, false, false},
                          {kPrsBusy, true, false},      {kPrsAway, false, true},     {kPrsAway, true, false},
                          {kPrsIdle, true, false},      {kPrsOffline, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.presence << " " << c.quiet);
        EXPECT_EQ(OutSoundPlays(c.presence, c.quiet), c.out);
        // The expected outgoing result serves for incoming messages too: with these leading
        // arguments both sounds follow the same presence and quiet rule.
        EXPECT_EQ(IncomingSoundFor(true, false, c.presence, c.quiet, false),
                  c.out ? IncomingSound::kMessage : IncomingSound::kNone);
    }
    // A true last argument swaps the ordinary sound for the first-message one. A false first
    // argument or a true second one leaves no sound, even for an available user.
    EXPECT_EQ(IncomingSoundFor(true, false, kPrsAvailable, false, true), IncomingSound::kFirstMessage);
    EXPECT_EQ(IncomingSoundFor(false, false, kPrsAvailable, false, true), IncomingSound::kNone);
    EXPECT_EQ(IncomingSoundFor(true, true, kPrsAvailable, false, false), IncomingSound::kNone);
}

TEST(ConversationRules, SomebodyCanReceiveUnlessEveryOtherPartyIsOffline)
{
    struct Case {
        int offline, records;
        bool can;
    };
    // The records include the user's own, so 2 offline of 3 leaves nobody while 1 of 3 leaves one
    // party. With 0 offline of 1 record the answer is still yes, although 0 equals 1 - 1:
    // comparing the two counts is not enough by itself.
    const Case cases[] = {{0, 2, true}, {1, 2, false}, {1, 3, true}, {2, 3, false}, {0, 1, true}, {2, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offline << " of " << c.records);
        EXPECT_EQ(SomebodyCanReceive(c.offline, c.records), c.can);
    }
}

TEST(ConversationRules, ANewWindowMovesOffTheOthersAndStaysOnTheScreen)
{
    // The rectangle is 525 by 500 and each step is 19 both ways. In the first case 100 is taken,
    // then 119 is taken too, so the window lands at 138. In the near-edge case 1500, 700 moves to
    // 1519, 719; its right edge 2044 is 124 too far and its bottom 1219 is 139 too low, which
    // gives 1395, 580.
    const WindowRect r{100, 100, 625, 600};
    // Two windows: one at the new rectangle's place, one a caption height right of and below it.
    EXPECT_EQ(PlaceNewWindowRect({{100, 100, 625, 600}, {119, 119, 644, 619}}, r, 19, 1920, 1080),
              (WindowRect{138, 138, 663, 638}));
    // Two at the very same place move it once.
    EXPECT_EQ(PlaceNewWindowRect({{100, 100, 625, 600}, {100, 100, 625, 600}}, r, 19, 1920, 1080),
              (WindowRect{119, 119, 644, 619}));
    // Near the bottom right it is pulled back inside, its size kept.
    EXPECT_EQ(PlaceNewWindowRect({{1500, 700, 2025, 1200}}, {1500, 700, 2025, 1200}, 19, 1920, 1080),
              (WindowRect{1395, 580, 1920, 1080}));
    // With no other window there is nothing to avoid, and the rectangle comes back unchanged.
    EXPECT_EQ(PlaceNewWindowRect({}, r, 19, 1920, 1080), r);
}

TEST(ConversationRules, TheSavedPlacementIsCheckedBeforeUse)
{
    // The arguments are left, top, width and height, then the width and height of the area. Zero
    // is still a usable left or top; a negative one, or a size larger than the area, is not.
    EXPECT_TRUE(SavedRectUsable(0, 0, 525, 500, 1920, 1050));
    EXPECT_FALSE(SavedRectUsable(-5, 10, 525, 500, 1920, 1050));
    EXPECT_FALSE(SavedRectUsable(10, -1, 525, 500, 1920, 1050));
    EXPECT_FALSE(SavedRectUsable(10, 10, 2000, 500, 1920, 1050));
    EXPECT_FALSE(SavedRectUsable(10, 10, 525, 1051, 1920, 1050));
    struct Case {
        long panel, window, used;
    };
    // A width that fails the check becomes 150 and is not clamped to the nearest limit. Of 600, a
    // panel of 472 leaves 128 and stays, while 500 leaves 100 and falls back, as do 127 and 700.
    const Case cases[] = {{150, 600, 150}, {300, 600, 300}, {127, 600, 150}, {700, 600, 150}, {500, 600, 150},
                          {472, 600, 472}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        EXPECT_EQ(CheckedPanelWidth(c.panel, c.window), c.used);
    }
    EXPECT_EQ(ZoomLevelFromText(L"1"), 1);
    EXPECT_EQ(ZoomLevelFromText(L"5"), 5);
    // A number outside the levels and an empty text both give level 3.
    EXPECT_EQ(ZoomLevelFromText(L"7"), 3);
    EXPECT_EQ(ZoomLevelFromText(L""), 3);
}

TEST(ConversationRules, TheWindowAndItsSplittersKeepTheirLimits)
{
    // Dragging the bottom edge up: the bottom goes back; dragging the top down: the top goes back.
    const WindowRect last{100, 100, 600, 500};
    // The minimum height of 250 is not an argument. Here 200 is left, so the bottom goes to 100 +
    // 250 = 350; with the top dragged, it goes to 500 - 250 = 250. The last rectangle tells which
    // edge moved, which r alone cannot.
    WindowRect r{100, 100, 600, 300};
    SnapSizingRect(r, last, 260);
    EXPECT_EQ(r, (WindowRect{100, 100, 600, 350}));
    r = {100, 300, 600, 500};
    SnapSizingRect(r, last, 260);
    EXPECT_EQ(r, (WindowRect{100, 250, 600, 500}));
    // Narrowing from the left keeps the right edge; with the panel the minimum grows by its width.
    r = {450, 100, 600, 500};
    // The minimum width is 410 here, so the left edge goes to 600 - 410 = 190 and the right one
    // stays.
    SnapSizingRect(r, last, 260 + 150);
    EXPECT_EQ(r, (WindowRect{190, 100, 600, 500}));
    // Dragged from the right, the left edge stays and the right one goes to 100 + 260 = 360.
    r = {100, 100, 200, 500};
    SnapSizingRect(r, last, 260);
    EXPECT_EQ(r, (WindowRect{100, 100, 360, 500}));
    // Both limits are inclusive: 60 on either side of the first splitter, and for the panel
    // splitter 128 on one side and 256 on the other.
    EXPECT_TRUE(SplitterMoveAllowed(60, 60));
    EXPECT_FALSE(SplitterMoveAllowed(59, 200));
    EXPECT_FALSE(SplitterMoveAllowed(200, 59));
    EXPECT_TRUE(PanelSplitterMoveAllowed(128, 256));
    EXPECT_FALSE(PanelSplitterMoveAllowed(127, 400));
    EXPECT_FALSE(PanelSplitterMoveAllowed(200, 255));
}

TEST(ConversationRules, SidePanelLinesWrapBesideTheirIcon)
{
    // Of the 200 across, 179 are left for text beside the icon. A text of 179 is one line of 13,
    // raised to the icon's 16; one more pixel makes two lines, 2 * 13 = 26. No text takes no
    // height at all.
    EXPECT_EQ(SidePanelLineHeight(500, 13, 200, 16, 16), 39);  // ceil(500 / 179) = 3 lines
    EXPECT_EQ(SidePanelLineHeight(100, 13, 200, 16, 16), 16);  // one line, the icon's height
    EXPECT_EQ(SidePanelLineHeight(0, 13, 200, 16, 16), 0);
    EXPECT_EQ(SidePanelLineHeight(179, 13, 200, 16, 16), 16);
    EXPECT_EQ(SidePanelLineHeight(180, 13, 200, 16, 16), 26);
}

TEST(ConversationRules, TheHeaderShowsTheOtherPartysPresence)
{
    struct Case {
        bool contact;
        int presence, cell;
    };
    // Away and idle share cell 3. Unknown, blocked and a party without a contact share cell 6,
    // whereas an invalid presence has cell 7 to itself.
    const Case cases[] = {{false, kPrsAvailable, 6}, {true, kPrsInvalid, 7}, {true, kPrsOffline, 5},
                          {true, kPrsBusy, 4},       {true, kPrsAway, 3},    {true, kPrsIdle, 3},
                          {true, kPrsAvailable, 2},  {true, kPrsUnknown, 6}, {true, kPrsBlocked, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presence);
        EXPECT_EQ(HeaderPresenceCell(c.contact, c.presence), c.cell);
    }
}

}  // namespace

TEST(ConversationRules, TheUnreachableMessageNamesAtMostEightThenDots)
{
    // Names count from 1, so three of them are p1, p2 and p3.
    const auto names = [](int n) {
        std::vector<std::wstring> list;
        for (int i = 1; i <= n; ++i) list.push_back(L"p" + std::to_wstring(i));
        return list;
    };
    struct Case {
        int count;
        const wchar_t* text;
    };
    // The names are parted by \n\r but the dots follow a \r\n, and the text is compared exactly.
    // Eight names fill the limit without dots; of ten, the last two give way to them.
    const Case cases[] = {
        {1, L"S:p1"},
        {3, L"S:p1\n\rp2\n\rp3"},
        {8, L"S:p1\n\rp2\n\rp3\n\rp4\n\rp5\n\rp6\n\rp7\n\rp8"},
        {10, L"S:p1\n\rp2\n\rp3\n\rp4\n\rp5\n\rp6\n\rp7\n\rp8\r\n. . ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(qpcl::UnreachableNamesText(L"S:", names(c.count), 8), c.text);
    }
    // Presence values 0, 1 and 2 count as unreachable, 3 to 64 do not. The value is streamed
    // because this loop has no trace of its own.
    for (int p = 0; p <= 64; ++p) EXPECT_EQ(qpcl::IsUnreachablePresence(p), p <= 2) << p;
}
