// Saved statuses and privacy lists under Wine against the agent fixture's agent and directory, in
// memory-test mode with no report allowed: reads, changes and their checks, what a fresh login then
// shows, changes that never reach the agent leaving the kept data as they were, and a stored list DN too
// long to be a DN refused rather than cut.
#include <gtest/gtest.h>

#include <string>

#include "engine/QP.h"
#include "engine/tests/engine_session_fixture.h"

namespace {

using namespace qpenvtest;

// The helpers fold an entry into one string, so that a single comparison checks all its fields and
// a failed call shows up as "rc" with the decimal code.
class UserSettingsTest : public UserObjectsTest {
  protected:
    // "type|title|message" of a saved status, or the result code.
    static std::string Status(QPUserHandle user, uint32_t index)
    {
        uint16_t type = 0;
        char title[100] = {}, message[100] = {};
        const QPResultCode rc = QPGetSavedStatus(user, index, &type, title, sizeof title, message, sizeof message);
        if (rc != 0) return "rc " + std::to_string(rc);
        return std::to_string(type) + "|" + title + "|" + message;
    }
    static uint32_t StatusCount(QPUserHandle user)
    {
        // No test expects 99, so a count that was never written cannot pass for a real one.
        uint32_t count = 99;
        EXPECT_EQ(QPGetSavedStatusCount(user, &count), 0u);
        return count;
    }
    static uint32_t Allowed(QPUserHandle user)
    {
        uint32_t count = 99;
        EXPECT_EQ(QPGetPrivacyAllowedCount(user, &count), 0u);
        return count;
    }
    // "id|name|locked" of an allowed entry, or the result code.
    static std::string AllowedEntry(QPUserHandle user, uint32_t index)
    {
        // 400 bytes have room even for the 384-byte DN of the last test, so its refusal cannot
        // come from this buffer being too small.
        char id[400] = {}, name[400] = {};
        uint32_t locked = 9;
        const QPResultCode rc = QPGetPrivacyAllowedEntry(user, index, id, sizeof id, name, sizeof name, &locked);
        if (rc != 0) return "rc " + std::to_string(rc);
        return std::string(id) + "|" + name + "|" + std::to_string(locked);
    }
};

TEST_F(UserSettingsTest, SavedStatusesAreCheckedChangedAndKept)
{
    // Statuses are separated by tabs and fields by semicolons. The second title contains a
    // semicolon and is therefore quoted; the quotes are gone when it is read.
    Modify("w37", "vqpCustomStatusList", "2;Lunch;Back at one\t3;\"Out; back soon\";Gone");
    Start();
    const uint16_t port = OwnAgent();
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPCreateUser(&user), 0u);
    ASSERT_EQ(Login("w37", &user, port), 0u);
    ASSERT_EQ(StatusCount(user), 2u);
    EXPECT_EQ(Status(user, 0), "2|Lunch|Back at one");
    EXPECT_EQ(Status(user, 1), "3|Out; back soon|Gone");
    // Valid indexes are 0 and 1 here; an index equal to the count gives 0xD116.
    EXPECT_EQ(Status(user, 2), "rc " + std::to_string(0xD116));

    // Titles must be unique without regard to case, so LUNCH collides with Lunch.
    EXPECT_EQ(QPCreateSavedStatus(user, 4, "LUNCH", ""), 0xD11Eu);
    // A title is required, while an empty message is accepted further down.
    EXPECT_EQ(QPCreateSavedStatus(user, 4, "", "x"), 0xD101u);
    // Entry 0 may not take the title of entry 1.
    EXPECT_EQ(QPSetSavedStatus(user, 0, 2, "out; BACK soon", ""), 0xD11Eu);
    // Keeping its own title is no duplicate: the check must leave out the entry being changed, or
    // a message could never be edited alone.
    EXPECT_EQ(QPSetSavedStatus(user, 0, 2, "Lunch", "Back at two"), 0u);
    EXPECT_EQ(Status(user, 0), "2|Lunch|Back at two");
    EXPECT_EQ(QPSetSavedStatus(user, 0, 2, "Lunch", ""), 0u);
    EXPECT_EQ(Status(user, 0), "2|Lunch|");
    // The new status goes to the end, at index 2. Removing index 1 then moves it down to 1, so
    // index 2 is past the end for the next removal.
    EXPECT_EQ(QPCreateSavedStatus(user, 4, "Meeting", "Till three"), 0u);
    EXPECT_EQ(QPRemoveSavedStatus(user, 1), 0u);
    EXPECT_EQ(QPRemoveSavedStatus(user, 2), 0xD116u);
    ASSERT_EQ(StatusCount(user), 2u);
    EXPECT_EQ(Status(user, 1), "4|Meeting|Till three");

    EXPECT_EQ(QPLogout(&user), 0u);
    // The new login shows what the directory holds: the edits, the order and the empty message
    // must all have been stored.
    ASSERT_EQ(Login("w37", &user, port), 0u);
    ASSERT_EQ(StatusCount(user), 2u);
    EXPECT_EQ(Status(user, 0), "2|Lunch|");
    EXPECT_EQ(Status(user, 1), "4|Meeting|Till three");

    // Changes the agent never gets leave the statuses as the directory holds them.
    StopAgent();
    EXPECT_NE(QPSetSavedStatus(user, 1, 5, "Away", "Later"), 0u);
    EXPECT_NE(QPRemoveSavedStatus(user, 0), 0u);
    EXPECT_NE(QPCreateSavedStatus(user, 2, "Gym", ""), 0u);
    // A failed change, removal and creation must each leave the list alone, so the count and both
    // entries are compared again.
    ASSERT_EQ(StatusCount(user), 2u);
    EXPECT_EQ(Status(user, 0), "2|Lunch|");
    EXPECT_EQ(Status(user, 1), "4|Meeting|Till three");
    EXPECT_EQ(QPReleaseUser(&user), 0u);
}

TEST_F(UserSettingsTest, LockedSavedStatusesRefuseChangesWithoutSending)
{
    Modify("w38", "vqpCustomStatusList", "2;Lunch;");
    // Naming an attribute in this list locks it for the user.
    Modify("w38", "vqpLockedAttrList", "vqpCustomStatusList");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w38", &user, fixture_.Port("tls")), 0u);
    uint32_t flag = 9;
    EXPECT_EQ(QPCanModifySavedStatusList(user, &flag), 0u);
    EXPECT_EQ(flag, 0u);
    // The arguments of these three calls would be accepted on an unlocked list: a new title, an
    // index in range and an unchanged title. The 0xD11C therefore comes from the lock.
    EXPECT_EQ(QPCreateSavedStatus(user, 4, "Gym", ""), 0xD11Cu);
    EXPECT_EQ(QPSetSavedStatus(user, 0, 2, "Lunch", "x"), 0xD11Cu);
    EXPECT_EQ(QPRemoveSavedStatus(user, 0), 0xD11Cu);
    EXPECT_EQ(Status(user, 0), "2|Lunch|");
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(UserSettingsTest, PrivacyListsReadEditAndKeepTheirEntries)
{
    // The user's own two entries come first and the administrator's follow, marked as locked. That
    // gives indexes 0 and 1 unlocked and index 2 locked.
    Modify("w106", "vqpBlockingAllowList", Dn("w101") + "\t" + Dn("w102"));
    Modify("w106", "vqpBlockingAdminAllowList", Dn("w103"));
    // The test changes the default and the denied list, so both are emptied first; otherwise an
    // earlier run would alter the expected values. An empty default reads as 0.
    Modify("w106", "vqpBlocking", "");
    Modify("w106", "vqpBlockingDenyList", "");
    Start();
    const uint16_t port = OwnAgent();
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPCreateUser(&user), 0u);
    ASSERT_EQ(Login("w106", &user, port), 0u);

    uint32_t flag = 9;
    EXPECT_EQ(QPGetPrivacyDefaultDeny(user, &flag), 0u);
    EXPECT_EQ(flag, 0u);
    ASSERT_EQ(Allowed(user), 3u);
    EXPECT_EQ(AllowedEntry(user, 0), Dn("w101") + "|w101 w101|0");
    EXPECT_EQ(AllowedEntry(user, 2), Dn("w103") + "|w103 w103|1");
    EXPECT_EQ(AllowedEntry(user, 3), "rc " + std::to_string(0xD116));
    QPContactHandle contact = nullptr;
    uint32_t locked = 9;
    // The same entry can be read as a contact. The handle is a hold of the caller's and must be
    // released.
    ASSERT_EQ(QPGetPrivacyAllowedContact(user, 1, &contact, &locked), 0u);
    EXPECT_EQ(locked, 0u);
    EXPECT_EQ(ContactDn(contact), Dn("w102"));
    QPReleaseContact(&contact);

    // w101 is already on the user's own list, which gives 0xD127.
    EXPECT_EQ(QPCreatePrivacyAllowedEntry(user, Dn("w101").c_str(), "One"), 0xD127u);
    // Removal looks at the user's own entries alone. w104 is on neither list and w103 just on the
    // administrator's, so both give 0xD10E.
    EXPECT_EQ(QPRemovePrivacyAllowedEntry(user, Dn("w104").c_str()), 0xD10Eu);
    EXPECT_EQ(QPRemovePrivacyAllowedEntry(user, Dn("w103").c_str()), 0xD10Eu);
    // Only on the administrator's list: still the user's to add.
    EXPECT_EQ(QPCreatePrivacyAllowedEntry(user, Dn("w103").c_str(), "Three"), 0u);
    // w103 is now listed twice, once unlocked and once locked: 3 + 1 = 4. The two lists are joined
    // without merging duplicates.
    EXPECT_EQ(Allowed(user), 4u);
    EXPECT_EQ(QPRemovePrivacyAllowedEntry(user, Dn("w101").c_str()), 0u);
    EXPECT_EQ(Allowed(user), 3u);
    EXPECT_EQ(QPCreatePrivacyDeniedEntry(user, Dn("w105").c_str(), "Five"), 0u);
    uint32_t denied = 0;
    EXPECT_EQ(QPGetPrivacyDeniedCount(user, &denied), 0u);
    // The denied list began empty, so the one entry is w105.
    EXPECT_EQ(denied, 1u);
    EXPECT_EQ(QPSetPrivacyDefaultDeny(user, 0), 0u);  // never set: nothing to send
    EXPECT_EQ(QPSetPrivacyDefaultDeny(user, 1), 0u);
    EXPECT_EQ(QPGetPrivacyDefaultDeny(user, &flag), 0u);
    EXPECT_EQ(flag, 1u);

    EXPECT_EQ(QPLogout(&user), 0u);
    ASSERT_EQ(Login("w106", &user, port), 0u);
    ASSERT_EQ(Allowed(user), 3u);
    // With w101 gone, w102 moves up to index 0. The added w103 follows it, and the administrator's
    // w103 stays last.
    EXPECT_EQ(AllowedEntry(user, 0), Dn("w102") + "|w102 w102|0");
    // The name read back is "w103 w103", not the "Three" given when the entry was made.
    EXPECT_EQ(AllowedEntry(user, 1), Dn("w103") + "|w103 w103|0");
    EXPECT_EQ(AllowedEntry(user, 2), Dn("w103") + "|w103 w103|1");
    EXPECT_EQ(QPGetPrivacyDefaultDeny(user, &flag), 0u);
    EXPECT_EQ(flag, 1u);

    // The contacts were made once: counting again asks nothing, so it works with the agent gone; a
    // removal that never reaches the agent leaves the entry listed.
    StopAgent();
    EXPECT_EQ(Allowed(user), 3u);
    EXPECT_NE(QPRemovePrivacyAllowedEntry(user, Dn("w102").c_str()), 0u);
    EXPECT_EQ(Allowed(user), 3u);
    // The default is already 1, so the call succeeds without the agent; a real change would have
    // to reach it.
    EXPECT_EQ(QPSetPrivacyDefaultDeny(user, 1), 0u);
    EXPECT_EQ(QPReleaseUser(&user), 0u);
}

TEST_F(UserSettingsTest, AStoredDnLongerThanADnMayBeIsRefusedNotCut)
{
    // Two people of the fixture who never log in, and a 384-byte DN after them.
    const std::string suffix = Dn("w164").substr(Dn("w164").find("ou=users,") + 9);
    // The suffix is the part of the DN after "ou=users,", which is 9 characters long, so these DNs
    // follow whatever base the fixture uses.
    const std::string first = "cn=bulk127,ou=bulk," + suffix, second = "cn=bulk128,ou=bulk," + suffix;
    const std::string tail = ",ou=bulk," + suffix;
    // The padding is 384 less the 3 characters of "cn=" and the tail, so the total is 384 for any
    // suffix that leaves room.
    const std::string tooLong = "cn=" + std::string(384 - 3 - tail.size(), 'x') + tail;
    ASSERT_EQ(tooLong.size(), 384u);
    // The long DN stands in the middle, to show that refusing it does not disturb the entry after
    // it.
    Modify("w164", "vqpBlockingAllowList", first + "\t" + tooLong + "\t" + second);
    Modify("w164", "vqpBlockingAdminAllowList", "");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w164", &user, fixture_.Port("tls")), 0u);
    // The refused entry still counts and keeps its index; dropping it would shift the second
    // person from 2 to 1.
    ASSERT_EQ(Allowed(user), 3u);
    EXPECT_EQ(AllowedEntry(user, 0), first + "|bulk bulk127|0");
    EXPECT_EQ(AllowedEntry(user, 1), "rc " + std::to_string(0xD11D));
    EXPECT_EQ(AllowedEntry(user, 2), second + "|bulk bulk128|0");
    QPContactHandle contact = nullptr;
    uint32_t locked = 9;
    EXPECT_EQ(QPGetPrivacyAllowedContact(user, 1, &contact, &locked), 0xD11Du);
    // A refused entry gives no contact, so there is nothing to release.
    EXPECT_EQ(contact, nullptr);
    EXPECT_EQ(QPLogout(&user), 0u);
}

}  // namespace
