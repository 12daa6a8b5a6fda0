// The parts of libidle that need neither a VM nor a display: bounded text copies, the watcher's rules and
// what the tray icon shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/java/idle/java_text.h"
#include "client/java/idle/tray_presence.h"
#include "client/java/idle/watcher_rules.h"

namespace idle {
namespace {

// The size includes the terminating zero. "ab" and a two-byte character need 5 bytes; with 4 the
// whole character is dropped, not its second byte alone. Two three-byte characters in 6 bytes
// leave room for just one, as 5 bytes are usable.
TEST(CopyBoundedTest, CutsAtTheLastWholeCharacterThatFits)
{
    struct Case {
        std::string text;
        std::size_t size;
        std::string expected;
    };
    // Spelled as bytes, so the lengths do not depend on the encoding of the source.
    const std::string e = "\xC3\xA9";      // two bytes
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const Case cases[] = {
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"", 1, ""},
        {"x", 1, ""},
        {"ab" + e, 5, "ab" + e},
        {"ab" + e, 4, "ab"},          // the second byte of é would not fit
        {"a" + euro + "b", 4, "a"},   // nor the last of €
        {"a" + euro + "b", 5, "a" + euro},
        {euro + euro, 6, euro},
        {std::string(700, 'f'), 600, std::string(599, 'f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.size));
        // Eight marker bytes follow the space that `CopyBounded` is told of: for size 4 the buffer
        // has 12 bytes and the last 8 must still be '#'. The filling also exposes a missing
        // terminator, since the text read back would run on into the markers.
        std::string buffer(c.size + 8, '#');
        CopyBounded(c.text.c_str(), buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.c_str()), c.expected);
        EXPECT_EQ(buffer.substr(c.size), std::string(8, '#'));  // nothing written past the buffer
    }
}

// A call gives at most one report, so changes that coincide come out over several calls. At 400 s
// and locked, with both flags false, idle is reported; with `nowIdle` true the lock follows; with
// both true nothing is left. The limits are strict: 301 s is idle and 300 s is not, 9 s is active
// again and 10 s is not.
TEST(NextReportTest, AppliesTheFirstMatchingRuleOnly)
{
    struct Case {
        // `nowIdle` and `nowLocked` are what has been reported so far, not what `idle` and `lock`
        // say at the moment.
        int idle, lock;
        bool nowIdle, nowLocked;
        IdleReport expected;
    };
    // Threshold 300 s.
    const Case cases[] = {
        {301, kLockNone, false, false, IdleReport::kIdleOn},
        {300, kLockNone, false, false, IdleReport::kNone},
        {301, kLockNone, true, false, IdleReport::kNone},
        {10, kLockNone, true, false, IdleReport::kNone},
        {9, kLockNone, true, false, IdleReport::kIdleOff},
        {0, kLockNone, false, false, IdleReport::kNone},
        {400, kLockLocked, false, false, IdleReport::kIdleOn},  // idle is reported first, the lock next pass
        {400, kLockLocked, true, false, IdleReport::kLockedOn},
        {400, kLockLocked, true, true, IdleReport::kNone},
        {2, kLockNone, true, true, IdleReport::kLockedOff},  // unlocking before the idle flag clears
        {2, kLockBlanked, false, false, IdleReport::kNone},
        {2, kLockBlanked, false, true, IdleReport::kNone},   // blanked does not end a lock
        {2, kLockBlanked, true, false, IdleReport::kIdleOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idle << " s, lock " << c.lock << ", idle " << c.nowIdle << ", locked "
                                        << c.nowLocked);
        EXPECT_EQ(NextReport(c.idle, c.lock, 300, c.nowIdle, c.nowLocked), c.expected);
    }
}

// Statuses 4 and 5 share a picture, and a number outside 1 to 5, negative ones included, falls
// back to the general one.
TEST(TrayPresenceTest, IconFileByStatus)
{
    const std::pair<int, const char*> cases[] = {
        {0, "icons/Quillpost.png"}, {1, "icons/offline.png"},   {2, "icons/online.png"},
        {3, "icons/busy.png"},      {4, "icons/away.png"},      {5, "icons/away.png"},
        {6, "icons/Quillpost.png"}, {7, "icons/Quillpost.png"}, {-1, "icons/Quillpost.png"},
    };
    for (const auto& [status, file] : cases) EXPECT_STREQ(IconFileForStatus(status), file) << status;
}

TEST(TrayPresenceTest, TooltipWithAndWithoutText)
{
    EXPECT_EQ(TooltipText(""), "Harborset Quillpost");
    EXPECT_EQ(TooltipText("Away"), "Harborset Quillpost (Away)");
}

// Sides are only made smaller, never larger, and the proportions are not kept: a picture of 48 by
// 16 with a limit of 24 becomes 24 by 16.
TEST(TrayPresenceTest, EachSideIsClampedOnItsOwn)
{
    EXPECT_EQ(ClampSide(48, 24), 24);
    EXPECT_EQ(ClampSide(16, 24), 16);
    EXPECT_EQ(ClampSide(24, 24), 24);
}

// The end of the value decides, in upper or lower case: "/opt/X/STARTKDE" passes, while a trailing
// slash or a "4" after the name does not.
TEST(TrayPresenceTest, KdeStarterNames)
{
    const std::pair<const char*, bool> cases[] = {
        {"/usr/bin/startkde", true}, {"/opt/X/STARTKDE", true}, {"StartKde", true}, {"kde", true},
        {"/usr/bin/kde4", false},    {"/usr/bin/startkde/", false}, {"", false}, {"startkde4", false},
    };
    for (const auto& [value, kde] : cases) EXPECT_EQ(IsKdeStarter(value), kde) << value;
}

}  // namespace
}  // namespace idle
