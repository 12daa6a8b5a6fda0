// Contacts and contact-list editing under Wine against the agent fixture's agent and directory, in
// memory-test mode with no report allowed: a contact's names, IDs, position and address; folders and
// contacts created, renamed, moved and removed, as a fresh login then shows them; a locked list; edits
// the agent refuses or never gets leave the list as the directory holds it. Each test seeds its own users.
#include <gtest/gtest.h>

#include <string>

#include "engine/QP.h"
#include "engine/tests/contact_list_fixture.h"

namespace {

using namespace qpenvtest;

TEST_F(ContactListTest, ContactsReadTheirNamesIdsPositionAndAddress)
{
    Modify("w12", "vqpContactList", "5;0;0;1;0;;Work;\t6;5;0;2;;" + Dn("w13") + ";Ann;");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w12", &user, fixture_.Port("tls")), 0u);
    QPContactHandle listed = Contact(user, "Ann");
    QPContactHandle met = nullptr, hosted = nullptr;
    ASSERT_EQ(QPGetContact(user, "w14", &met), 0u);
    // A person of the fixture whose default host is "chathost".
    const std::string hostedDn = "cn=hosted,ou=bulk," + Dn("w12").substr(Dn("w12").find("ou=users,") + 9);
    ASSERT_EQ(QPGetContact(user, hostedDn.c_str(), &hosted), 0u);

    // No login ID: the ID is the CN at the default host, else the DN; its display form the CN alone
    // without a host.
    const struct {
        const char* what;
        QPContactHandle contact;
        std::string dn, name, id, displayId, fullName;
        int32_t sequence;
        bool hasParent;
    } cases[] = {{"listed", listed, Dn("w13"), "Ann", Dn("w13"), "w13", "w13 w13", 0, true},
                 {"met", met, Dn("w14"), "", Dn("w14"), "w14", "w14 w14", -1, false},
                 {"hosted", hosted, hostedDn, "", "hosted@chathost", "hosted@chathost", "bulk hosted", -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char text[200] = {};
        EXPECT_EQ(QPGetContactID(c.contact, text, sizeof text), 0u);
        EXPECT_EQ(std::string(text), c.id);
        EXPECT_EQ(QPGetDisplayContactID(c.contact, text, sizeof text), 0u);
        EXPECT_EQ(std::string(text), c.displayId);
        EXPECT_EQ(Name(c.contact), c.name);
        EXPECT_EQ(QPGetContactFullName(c.contact, text, sizeof text), 0u);
        EXPECT_EQ(std::string(text), c.fullName);
        int32_t sequence = 7;
        EXPECT_EQ(QPGetContactSequence(c.contact, &sequence), 0u);
        EXPECT_EQ(sequence, c.sequence);
        QPFolderHandle parent = nullptr;
        EXPECT_EQ(QPGetParentFolder(c.contact, &parent), 0u);
        EXPECT_EQ(parent != nullptr, c.hasParent);
        if (parent != nullptr) {
            EXPECT_EQ(FolderName(parent), "Work");
        }
        QPReleaseFolder(&parent);
        uint16_t status = 0;
        EXPECT_EQ(QPGetContactStatus(c.contact, &status, text, sizeof text), 0u);
        EXPECT_EQ(status, 1u);  // not logged in
        text[0] = 'x';
        EXPECT_EQ(QPGetContactAddress(c.contact, text, sizeof text), 0u);
        EXPECT_STREQ(text, "");
        // One unit too small for the DN: refused and empty.
        char small[200] = "x";
        EXPECT_EQ(QPGetContactDN(c.contact, small, static_cast<uint32_t>(c.dn.size())), 0xD11Du);
        EXPECT_STREQ(small, "");
    }
    // A contact not in the list keeps the name given to it.
    EXPECT_EQ(QPSetContactDisplayName(met, "Met"), 0u);
    EXPECT_EQ(Name(met), "Met");
    EXPECT_EQ(Name(met), "Met");
    for (QPContactHandle* h : {&listed, &met, &hosted}) QPReleaseContact(h);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(ContactListTest, EditsReachTheDirectoryAndAFreshLoginShowsThem)
{
    Modify("w15", "vqpContactList",
           "5;0;0;1;0;;Work;\t6;5;0;2;;" + Dn("w16") + ";Ann;\t7;5;1;2;;" + Dn("w17") + ";Ben;");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w15", &user, fixture_.Port("tls")), 0u);
    QPFolderHandle root = nullptr, work = Folder(user, "Work"), home = nullptr, nested = nullptr;
    ASSERT_EQ(QPGetRootFolder(user, &root), 0u);
    QPContactHandle ann = Contact(user, "Ann"), ben = Contact(user, "Ben");
    EXPECT_EQ(Contents(work), "Ann,Ben");

    // Checks made before anything is sent.
    EXPECT_EQ(QPCreateFolder(root, "work", -1, &home), 0xD126u);
    EXPECT_EQ(QPCreateFolder(work, "Inner", -1, &nested), 0xD10Au);
    EXPECT_EQ(QPSetContactDisplayName(ann, "BEN"), 0xD127u);
    EXPECT_EQ(QPSetContactDisplayName(ann, "Ann"), 0u);
    QPContactHandle self = nullptr;
    EXPECT_EQ(QPCreateFolderContact(work, Dn("w15").c_str(), &self), 0xD128u);
    EXPECT_EQ(QPCreateFolderContact(work, Dn("w16").c_str(), &self), 0xD127u);

    ASSERT_EQ(QPCreateFolder(root, "Home", -1, &home), 0u);
    EXPECT_EQ(QPSetFolderName(home, "Private"), 0u);
    EXPECT_EQ(FolderName(home), "Private");
    EXPECT_EQ(QPSetFolderStatus(home, 3), 0u);
    EXPECT_EQ(QPSetContactDisplayName(ann, "Anne"), 0u);
    QPContactHandle cy = nullptr;
    ASSERT_EQ(QPCreateFolderContact(home, "w18", &cy), 0u);
    EXPECT_EQ(QPIsContactAttached(cy), 1u);
    // A listed contact added to a second folder: a second object, which the caller's handle now names.
    const QPContactHandle before = ann;
    ASSERT_EQ(QPAddFolderContactAndUpdate(home, &ann), 0u);
    EXPECT_NE(ann, before);
    EXPECT_EQ(QPMoveFolderContact(home, ben), 0u);
    EXPECT_EQ(Contents(home), "w18 w18,Anne,Ben");
    EXPECT_EQ(Contents(work), "Anne");
    // Taken out of the list, the handle stays, unlisted, with its name.
    ASSERT_EQ(QPRemoveFolderContact(home, cy), 0u);
    EXPECT_EQ(QPIsContactAttached(cy), 0u);
    EXPECT_EQ(Name(cy), "w18 w18");
    EXPECT_EQ(QPRemoveFolderContact(home, cy), 0xD115u);
    uint32_t count = 0;
    EXPECT_EQ(QPGetContactLimitInfo(user, &count, nullptr), 0u);
    EXPECT_EQ(count, 3u);
    for (QPContactHandle* h : {&ann, &ben, &cy}) QPReleaseContact(h);
    for (QPFolderHandle* h : {&root, &work, &home}) QPReleaseFolder(h);
    EXPECT_EQ(QPLogout(&user), 0u);

    ASSERT_EQ(Login("w15", &user, fixture_.Port("tls")), 0u);
    QPFolderHandle privateFolder = Folder(user, "Private");
    work = Folder(user, "Work");
    uint32_t status = 0;
    EXPECT_EQ(QPGetFolderStatus(privateFolder, &status), 0u);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(Contents(privateFolder), "Anne,Ben");
    EXPECT_EQ(Contents(work), "Anne");
    QPReleaseFolder(&privateFolder);
    QPReleaseFolder(&work);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(ContactListTest, LockedListRefusesEveryEditWithoutSending)
{
    Modify("w19", "vqpContactList", "5;0;0;1;0;;Work;\t6;5;0;2;;" + Dn("w93") + ";Ann;");
    Modify("w19", "vqpLockedAttrList", "vqpContactList");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w19", &user, fixture_.Port("tls")), 0u);
    QPFolderHandle root = nullptr, work = Folder(user, "Work"), made = nullptr;
    ASSERT_EQ(QPGetRootFolder(user, &root), 0u);
    QPContactHandle ann = Contact(user, "Ann"), other = nullptr;
    ASSERT_EQ(QPGetContact(user, "w94", &other), 0u);
    EXPECT_EQ(QPCreateFolder(root, "New", -1, &made), 0xD11Cu);
    EXPECT_EQ(QPSetFolderName(work, "Job"), 0xD11Cu);
    EXPECT_EQ(QPSetFolderStatus(work, 2), 0xD11Cu);
    EXPECT_EQ(QPSetFolderSequence(work, 1), 0xD11Cu);
    EXPECT_EQ(QPCreateFolderContact(work, "w95", &made), 0xD11Cu);
    EXPECT_EQ(QPAddFolderContact(work, other), 0xD11Cu);
    EXPECT_EQ(QPAddMultipleContacts(work, &other, 1), 0xD11Cu);
    EXPECT_EQ(QPSetContactDisplayName(ann, "Anne"), 0xD11Cu);
    EXPECT_EQ(QPSetContactSequence(ann, 1), 0xD11Cu);
    EXPECT_EQ(QPMoveFolderContact(root, ann), 0xD11Cu);
    EXPECT_EQ(QPRemoveFolderContact(work, ann), 0xD11Cu);
    EXPECT_EQ(QPRemoveFolder(&work), 0xD11Cu);
    EXPECT_EQ(Name(ann), "Ann");
    for (QPContactHandle* h : {&ann, &other}) QPReleaseContact(h);
    for (QPFolderHandle* h : {&root, &work}) QPReleaseFolder(h);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(ContactListTest, RefusedOrFailedEditsLeaveTheListAsTheDirectoryHoldsIt)
{
    Modify("w35", "vqpContactList", "5;0;0;1;1;;Team;\t6;5;0;2;;" + Dn("w36") + ";Ann;");
    Start();
    const uint16_t port = OwnAgent();
    QPUserHandle user = nullptr;
    ASSERT_EQ(QPCreateUser(&user), 0u);
    ASSERT_EQ(Login("w35", &user, port), 0u);
    QPFolderHandle team = Folder(user, "Team");
    QPContactHandle ann = Contact(user, "Ann");
    // The agent refuses a name its stored form cannot hold.
    EXPECT_NE(QPSetFolderName(team, "a;b"), 0u);
    EXPECT_EQ(FolderName(team), "Team");
    QPFolderHandle again = Folder(user, "Team");
    QPReleaseFolder(&again);

    StopAgent();
    EXPECT_NE(QPSetFolderName(team, "Crew"), 0u);
    EXPECT_NE(QPSetFolderStatus(team, 4), 0u);
    EXPECT_NE(QPSetContactDisplayName(ann, "Anne"), 0u);
    // Set to the value it has: nothing to send, so no failure either.
    EXPECT_EQ(QPSetFolderStatus(team, 1), 0u);
    uint32_t status = 0;
    EXPECT_EQ(QPGetFolderStatus(team, &status), 0u);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(FolderName(team), "Team");
    EXPECT_EQ(Name(ann), "Ann");
    again = Folder(user, "Team");
    QPReleaseFolder(&again);
    QPReleaseContact(&ann);
    QPReleaseFolder(&team);
    EXPECT_EQ(QPReleaseUser(&user), 0u);
}

TEST_F(ContactListTest, SeveralContactsAddedAtOnceSkipThoseAlreadyThere)
{
    Modify("w85", "vqpContactList", "5;0;0;1;0;;Work;\t6;5;0;2;;" + Dn("w86") + ";Cy;");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w85", &user, fixture_.Port("tls")), 0u);
    QPFolderHandle work = Folder(user, "Work");
    QPContactHandle contacts[5] = {};
    ASSERT_EQ(QPFindContactByID(user, Dn("w86").c_str(), &contacts[0]), 0u);
    ASSERT_EQ(QPGetContact(user, "w87", &contacts[1]), 0u);
    ASSERT_EQ(QPGetContact(user, "w88", &contacts[3]), 0u);
    ASSERT_EQ(QPGetContact(user, "w89", &contacts[4]), 0u);
    const QPContactHandle w87 = contacts[1];
    ASSERT_EQ(QPAddMultipleContacts(work, contacts, 5), 0u);
    EXPECT_EQ(contacts[1], w87);  // unlisted before: the same object, now listed
    EXPECT_EQ(QPIsContactAttached(contacts[1]), 1u);
    EXPECT_EQ(ContactCount(work), 4u);
    EXPECT_EQ(Contents(work), "Cy,w87 w87,w88 w88,w89 w89");
    for (QPContactHandle& c : contacts) QPReleaseContact(&c);
    QPReleaseFolder(&work);
    EXPECT_EQ(QPLogout(&user), 0u);
}

}  // namespace
