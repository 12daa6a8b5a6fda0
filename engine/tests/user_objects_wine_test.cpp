// The logged-in user's contact and folder objects and own data under Wine, against the agent fixture's
// messaging agent and directory, in memory-test mode with no report allowed: objects made from the
// directory's contact list and refreshed after a re-login, lookups, the user's identity, rights, limits,
// client settings and password, and objects that outlive their user. Each test seeds users of its own.
#include <gtest/gtest.h>

#include <string>

#include "engine/QP.h"
#include "engine/tests/engine_session_fixture.h"

namespace {

using namespace qpenvtest;

// Used to show that a DN lookup ignores case.
std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 0x7F have where char is signed.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(UserObjectsTest, EmptyListHasTheRootFolderAndTheUsersOwnData)
{
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w107", &user, fixture_.Port("tls")), 0u);
    QPFolderHandle root = nullptr;
    ASSERT_EQ(QPGetRootFolder(user, &root), 0u);
    EXPECT_NE(root, nullptr);
    QPFolderHandle none = nullptr;
    // The new list has a root folder but no named one, so the lookup answers 0xD118 and hands out
    // no handle.
    EXPECT_EQ(QPFindFolder(user, "Work", &none), 0xD118u);
    EXPECT_EQ(none, nullptr);
    // Release takes the address of the handle and sets it to null, so the variable cannot be used
    // again by accident.
    EXPECT_EQ(QPReleaseFolder(&root), 0u);
    EXPECT_EQ(root, nullptr);

    EXPECT_EQ(Text(QPGetUserDN, user), Dn("w107"));
    // The agent names no login ID and the user no default host: the ID is the DN, its display form the CN.
    EXPECT_EQ(Text(QPGetUserID, user), Dn("w107"));
    EXPECT_EQ(Text(QPGetDisplayUserID, user), "w107");
    EXPECT_EQ(Text(QPGetUserFirstName, user), "w107");
    EXPECT_EQ(Text(QPGetUserLastName, user), "w107");
    // Three bytes cannot hold the DN. The call must refuse with 0xD11D and leave an empty text,
    // not the first two characters.
    char small[3] = {};
    EXPECT_EQ(QPGetUserDN(user, small, sizeof small), 0xD11Du);
    EXPECT_STREQ(small, "");

    uint16_t status = 0;
    char text[128] = {};
    EXPECT_EQ(QPGetUserStatus(user, &status, text, sizeof text), 0u);
    EXPECT_EQ(status, 2u);

    // The starting values differ from the expected ones, so 0 and 100 can only pass if the call
    // wrote them.
    uint32_t count = 99, most = 0;
    EXPECT_EQ(QPGetContactLimitInfo(user, &count, &most), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(most, 100u);
    // Either output may be null when the caller wants just the other; with both null there is
    // nothing to answer and the call gives 0xD101.
    EXPECT_EQ(QPGetFolderLimitInfo(user, nullptr, &most), 0u);
    EXPECT_EQ(most, 50u);
    EXPECT_EQ(QPGetFolderLimitInfo(user, nullptr, nullptr), 0xD101u);

    // 9 is neither answer a right can have, so an output left unwritten would show.
    uint32_t flag = 9;
    EXPECT_EQ(QPCanModifyContactList(user, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(QPCanModifyPassword(user, &flag), 0u);
    EXPECT_EQ(flag, 0u);
    // The right just read as 0, and the change is refused with 0xD11C to match it.
    EXPECT_EQ(QPChangePassword(user, "w107-pw", "other-pw"), 0xD11Cu);
    char address[64] = {};
    uint16_t port = 1;
    EXPECT_EQ(QPGetArchiveAddressPort(user, address, sizeof address, &port), 0xD11Cu);

    char version[32], date[32], current[32], currentDate[32], description[64];
    uint16_t grace = 7;
    EXPECT_EQ(QPGetAutoUpdateSettings(user, version, sizeof version, date, sizeof date, current, sizeof current,
                                      currentDate, sizeof currentDate, description, sizeof description, &grace),
              0u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(UserObjectsTest, ContactListBecomesObjectsFoundByNameIdAndDn)
{
    // Entries are separated by tabs and their fields by semicolons. Bob's second field is 5, the
    // first field of Work's entry, while Work and Cy have 0 there. The list must be in the
    // directory before the login, which makes the objects from it.
    Modify("w108", "vqpContactList", "5;0;1;1;0;;Work;\t6;5;0;2;;" + Dn("w109") + ";Bob;\t7;0;2;2;;" + Dn("w110") + ";Cy;");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w108", &user, fixture_.Port("tls")), 0u);

    QPFolderHandle work = nullptr;
    // The list says Work and Bob; asking for WORK and bob shows that lookups by name ignore case.
    ASSERT_EQ(QPFindFolder(user, "WORK", &work), 0u);
    QPContactHandle bob = nullptr;
    ASSERT_EQ(QPFindContactByName(user, "bob", &bob), 0u);
    EXPECT_EQ(ContactDn(bob), Dn("w109"));
    EXPECT_EQ(QPIsContactAttached(bob), 1u);

    // Every way of naming the same user finds the same object.
    const std::string ids[] = {"w109", Upper(Dn("w109"))};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        QPContactHandle found = nullptr;
        ASSERT_EQ(QPFindContactByID(user, id.c_str(), &found), 0u);
        // Comparing handles rather than DNs proves there is one object per user. Each successful
        // lookup is still a hold of its own and needs its own release.
        EXPECT_EQ(found, bob);
        EXPECT_EQ(QPReleaseContact(&found), 0u);
    }
    QPContactHandle found = nullptr;
    EXPECT_EQ(QPFindContactByID(user, "w109@no.such.host", &found), 0xD118u);
    // w112 is not on the list, and a find looks no further. QPGetContact below differs: it gives a
    // contact for w111, who is not listed either.
    EXPECT_EQ(QPFindContactByID(user, "w112", &found), 0xD118u);

    // The contacts are Bob and Cy, wherever they are placed in the list. The one folder is Work;
    // the root folder is not counted.
    uint32_t count = 0, folders = 0;
    EXPECT_EQ(QPGetContactLimitInfo(user, &count, nullptr), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(QPGetFolderLimitInfo(user, &folders, nullptr), 0u);
    EXPECT_EQ(folders, 1u);

    // A user the cache knows is given without a request; one it does not is asked for.
    QPContactHandle cy = nullptr;
    ASSERT_EQ(QPGetContact(user, "w110", &cy), 0u);
    EXPECT_EQ(ContactDn(cy), Dn("w110"));
    QPContactHandle other = nullptr;
    ASSERT_EQ(QPGetContact(user, "w111", &other), 0u);
    EXPECT_EQ(ContactDn(other), Dn("w111"));
    // Getting a contact does not add it to the list, so this one stays unattached.
    EXPECT_EQ(QPIsContactAttached(other), 0u);
    QPContactHandle again = nullptr;
    ASSERT_EQ(QPGetContact(user, Dn("w111").c_str(), &again), 0u);
    // The first request used the short ID and this one the DN, yet both give the same object.
    EXPECT_EQ(again, other);
    QPContactHandle nobody = nullptr;
    EXPECT_NE(QPGetContact(user, "nobody-here", &nobody), 0u);
    EXPECT_EQ(nobody, nullptr);

    // A copy is one more hold on the same object, not a second object. That is why the loop below
    // releases copy and bob separately although the two handles are equal.
    QPContactHandle copy = QPCopyContact(bob);
    EXPECT_EQ(copy, bob);
    for (QPContactHandle* h : {&copy, &bob, &cy, &other, &again}) EXPECT_EQ(QPReleaseContact(h), 0u);
    EXPECT_EQ(QPReleaseFolder(&work), 0u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(UserObjectsTest, ReloginKeepsObjectsThatLeftTheListAndAddsNewOnes)
{
    Modify("w113", "vqpContactList", "6;0;0;2;;" + Dn("w114") + ";Dee;\t7;0;1;2;;" + Dn("w115") + ";Eve;");
    Start();
    // This test stops and restarts its agent, so it logs in at the port OwnAgent gives instead of
    // the fixture's "tls" port.
    const uint16_t port = OwnAgent();
    Events events;
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPCreateUser(&user), 0u);
    ASSERT_EQ(Login("w113", &user, port, &events), 0u);
    // Both handles are held across the two logins; what becomes of them is the point of the test.
    QPContactHandle dee = nullptr, eve = nullptr;
    ASSERT_EQ(QPFindContactByName(user, "Dee", &dee), 0u);
    ASSERT_EQ(QPFindContactByName(user, "Eve", &eve), 0u);

    // While the client is away, Dee leaves the list and Fay joins it.
    StopAgent();
    // The second login has to start from a connection the client knows is lost, so the test waits
    // for the event before going on.
    ASSERT_TRUE(events.WaitFor(QP_EVENT_CONNECTION_LOST));
    // Eve's entry is unchanged, Dee's entry 6 is gone and Fay's entry 8 is new.
    Modify("w113", "vqpContactList", "7;0;1;2;;" + Dn("w115") + ";Eve;\t8;0;2;2;;" + Dn("w116") + ";Fay;");
    StartAgent();
    ASSERT_EQ(Login("w113", &user, port, &events), 0u);

    // Dee is detached but not torn down: her DN, name and status can still be read through the
    // held handle. Compare the last test, where the user itself is gone and the DN is refused.
    EXPECT_EQ(QPIsContactAttached(dee), 0u);
    EXPECT_EQ(ContactDn(dee), Dn("w114"));
    char name[100] = {};
    EXPECT_EQ(QPGetContactFullName(dee, name, sizeof name), 0u);
    // The full name is "w114 w114", not the "Dee" that the list showed.
    EXPECT_STREQ(name, "w114 w114");
    uint16_t status = 0;
    // A caller that wants just the status number may pass a null text with size 0.
    EXPECT_EQ(QPGetContactStatus(dee, &status, nullptr, 0), 0u);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(QPIsContactAttached(eve), 1u);
    QPContactHandle found = nullptr;
    // Names are looked up in the current list, so Dee is not found although her object is still
    // held.
    EXPECT_EQ(QPFindContactByName(user, "Dee", &found), 0xD118u);
    ASSERT_EQ(QPFindContactByName(user, "Fay", &found), 0u);
    EXPECT_EQ(ContactDn(found), Dn("w116"));
    EXPECT_NE(found, dee);
    QPContactHandle same = nullptr;
    ASSERT_EQ(QPFindContactByID(user, Dn("w115").c_str(), &same), 0u);
    // The refresh updated Eve's object in place. A handle taken before the new login must stay the
    // one that lookups give.
    EXPECT_EQ(same, eve);
    uint32_t count = 0;
    EXPECT_EQ(QPGetContactLimitInfo(user, &count, nullptr), 0u);
    // Eve and Fay count; Dee does not, although she is still held.
    EXPECT_EQ(count, 2u);
    for (QPContactHandle* h : {&dee, &eve, &found, &same}) EXPECT_EQ(QPReleaseContact(h), 0u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(UserObjectsTest, ClientSettingsFollowTheDirectory)
{
    // The test leaves a color in the directory, so it empties the settings first. Otherwise a
    // second run would not get 0xD10E for a missing setting.
    Modify("w117", "vqpClientSettings", "");
    Start();
    const uint16_t port = OwnAgent();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w117", &user, port), 0u);
    EXPECT_EQ(Setting(user, "color"), "rc " + std::to_string(0xD10E));
    EXPECT_EQ(QPSetUserClientSetting(user, "color", "red"), 0u);
    // Setting names are matched without regard to case.
    EXPECT_EQ(Setting(user, "COLOR"), "red");
    // A change sends the old value to remove with the new one: the directory then holds only the new one.
    EXPECT_EQ(QPSetUserClientSetting(user, "color", "#ff:00"), 0u);
    // The value contains '#' and ':' and must come back unchanged, both here and after the next
    // login.
    EXPECT_EQ(Setting(user, "color"), "#ff:00");
    EXPECT_EQ(QPSetUserClientSetting(user, "color", nullptr), 0xD101u);
    EXPECT_EQ(QPLogout(&user), 0u);
    // The new login reads the settings from the directory, which shows that the change was stored
    // and not just kept by the client.
    ASSERT_EQ(Login("w117", &user, port), 0u);
    EXPECT_EQ(Setting(user, "color"), "#ff:00");

    // A change that does not reach the agent leaves the kept value as it was.
    StopAgent();
    EXPECT_NE(QPSetUserClientSetting(user, "color", "blue"), 0u);
    EXPECT_EQ(Setting(user, "color"), "#ff:00");
    EXPECT_NE(QPSetUserClientSetting(user, "size", "9"), 0u);
    // A failed first change must not create the setting: it is still missing, not empty and not
    // "9".
    EXPECT_EQ(Setting(user, "size"), "rc " + std::to_string(0xD10E));
    EXPECT_EQ(QPReleaseUser(&user), 0u);
}

TEST_F(UserObjectsTest, LimitsAndRightsReadAsTheDirectoryHoldsThem)
{
    Modify("w118", "vqpMaxContacts", "5000");
    Modify("w118", "vqpMaxFolders", "20");
    Modify("w118", "vqpQuery", "1");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w118", &user, fixture_.Port("tls")), 0u);
    uint32_t most = 0, flag = 0;
    EXPECT_EQ(QPGetContactLimitInfo(user, nullptr, &most), 0u);
    // The stored 5000 is read as 1000, so the contact limit has a ceiling. The 20 folders are
    // below theirs and read as stored. The first test, which sets neither attribute, reads 100 and
    // 50.
    EXPECT_EQ(most, 1000u);
    EXPECT_EQ(QPGetFolderLimitInfo(user, nullptr, &most), 0u);
    EXPECT_EQ(most, 20u);
    EXPECT_EQ(QPAreUserSearchesAllowed(user, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(UserObjectsTest, PasswordChangeNeedsTheRightAndTakesEffect)
{
    // This attribute grants the right that w107 lacks in the first test.
    Modify("w119", "vqpPasswordChange", "1");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w119", &user, fixture_.Port("tls")), 0u);
    uint32_t flag = 0;
    EXPECT_EQ(QPCanModifyPassword(user, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(QPValidatePassword(user, "w119-pw"), 0u);
    EXPECT_NE(QPValidatePassword(user, "wrong"), 0u);
    // An empty new password is a bad parameter even for a user who has the right.
    EXPECT_EQ(QPChangePassword(user, "w119-pw", ""), 0xD101u);
    ASSERT_EQ(QPChangePassword(user, "w119-pw", "w119-new"), 0u);
    EXPECT_EQ(QPLogout(&user), 0u);
    // The old password must now fail with 0xD149; testing just the new one would not show that the
    // old one stopped working.
    EXPECT_EQ(Login("w119", &user, fixture_.Port("tls"), nullptr, "w119-pw"), 0xD149u);
    ASSERT_EQ(Login("w119", &user, fixture_.Port("tls"), nullptr, "w119-new"), 0u);
    // Puts the first password back, so that the test can run again against the same directory.
    EXPECT_EQ(QPChangePassword(user, "w119-new", "w119-pw"), 0u);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(UserObjectsTest, ObjectsHeldAfterTheirUserAreTornDownAndFreedByTheirRelease)
{
    Modify("w120", "vqpContactList", "3;0;0;2;;" + Dn("w121") + ";Gus;");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w120", &user, fixture_.Port("tls")), 0u);
    // One contact comes from the list and the other from a request, because both kinds must
    // survive their user in the same way.
    QPContactHandle listed = nullptr, met = nullptr;
    QPFolderHandle root = nullptr;
    ASSERT_EQ(QPFindContactByName(user, "Gus", &listed), 0u);
    ASSERT_EQ(QPGetContact(user, "w122", &met), 0u);
    ASSERT_EQ(QPGetRootFolder(user, &root), 0u);
    // The user goes first, while three handles are still held. This order is what the test is
    // about.
    EXPECT_EQ(QPReleaseUser(&user), 0u);

    char dn[100] = {};
    // The objects still exist, so the calls can answer 0xD137 for a torn-down object instead of
    // touching freed memory.
    EXPECT_EQ(QPGetContactDN(listed, dn, sizeof dn), 0xD137u);
    EXPECT_EQ(QPGetContactDN(met, dn, sizeof dn), 0xD137u);
    // No new hold can be taken on a torn-down object; the copy gives null.
    EXPECT_EQ(QPCopyContact(listed), nullptr);
    EXPECT_EQ(QPIsContactAttached(listed), 0u);
    // Holds taken earlier still have to be given back, and the release succeeds and clears the
    // handle as usual.
    EXPECT_EQ(QPReleaseContact(&listed), 0u);
    EXPECT_EQ(listed, nullptr);
    EXPECT_EQ(QPReleaseContact(&met), 0u);
    EXPECT_EQ(QPReleaseFolder(&root), 0u);
}

}  // namespace
