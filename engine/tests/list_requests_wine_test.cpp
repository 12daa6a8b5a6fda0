// What contact-list and user-settings edits send to the agent, seen through a tap between the engine under
// Wine and the agent fixture's plain agent: many contacts added at once go in batches of 50 and skip the
// ones already in the folder; positions go out unsigned; edits that change nothing, reads the engine can
// answer itself and edits of a locked list send nothing; a saved-status change sends the old record and
// the new one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/QP.h"
#include "engine/tests/contact_list_fixture.h"
#include "engine/tests/request_tap.h"

namespace {

using namespace qpenvtest;

// One form group of a request body: its method character and decoded value.
struct Group {
    char method = 0;
    std::string value;
};

std::string FormDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The groups tagged `tag` of a body ("&tag=T&cmd=C&val=V&type=N" each), nested ones included, in order.
std::vector<Group> Groups(const std::string& body, const std::string& tag)
{
    std::vector<Group> found;
    const std::string start = "&tag=" + tag + "&cmd=";
    for (size_t at = body.find(start); at != std::string::npos; at = body.find(start, at + 1)) {
        Group group;
        group.method = body[at + start.size()];
        const size_t value = body.find("&val=", at + start.size()) + 5;
        group.value = FormDecode(body.substr(value, body.find('&', value) - value));
        found.push_back(group);
    }
    return found;
}

class ListRequestsTest : public ContactListTest {
  protected:
    void SetUp() override
    {
        ContactListTest::SetUp();
        if (!HasFatalFailure()) tap_ = std::make_unique<RequestTap>(fixture_.Port("plain"));
    }
    void TearDown() override
    {
        ContactListTest::TearDown();
        tap_.reset();
    }
    void Start() { ContactListTest::Start("client.plainconnections = allow\n"); }
    // The requests of `command` seen since the last Clear.
    std::vector<RequestTap::Request> Sent(const std::string& command)
    {
        std::vector<RequestTap::Request> found;
        for (const RequestTap::Request& r : tap_->Requests())
            if (r.command == command) found.push_back(r);
        return found;
    }
    static std::string BulkDn(const std::string& userDn, int n)
    {
        char name[16];
        std::snprintf(name, sizeof name, "bulk%03d", n);
        return "cn=" + std::string(name) + ",ou=bulk," + userDn.substr(userDn.find("ou=users,") + 9);
    }

    std::unique_ptr<RequestTap> tap_;
};

TEST_F(ListRequestsTest, ManyContactsGoInBatchesOfFiftyWithoutThoseAlreadyThere)
{
    // 120 new contacts and one already in the folder, last: batches of 50, 50 and 21 handles, of which the
    // agent gets 50, 50 and 20. The default limit (100) would refuse them all.
    const std::string listed = BulkDn(Dn("w162"), 121);
    Modify("w162", "vqpMaxContacts", "200");
    Modify("w162", "vqpContactList", "5;0;0;1;0;;Bulk;\t6;5;0;2;;" + listed + ";Listed;");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w162", &user, tap_->port()), 0u);
    QPFolderHandle bulk = Folder(user, "Bulk");
    std::vector<QPContactHandle> contacts(121);
    for (int n = 1; n <= 120; ++n)
        ASSERT_EQ(QPGetContact(user, BulkDn(Dn("w162"), n).c_str(), &contacts[n - 1]), 0u) << n;
    ASSERT_EQ(QPFindContactByID(user, listed.c_str(), &contacts[120]), 0u);
    tap_->Clear();

    ASSERT_EQ(QPAddMultipleContacts(bulk, contacts.data(), 121), 0u);
    const std::vector<RequestTap::Request> sent = Sent("createcontact");
    ASSERT_EQ(sent.size(), 3u);
    const size_t sizes[] = {50, 50, 20};
    int next = 1;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Groups(sent[i].body, "QP_A_FA_CONTACT_LIST").size(), sizes[i]);
        // Each batch carries its own contacts in the order given.
        for (const Group& dn : Groups(sent[i].body, "QP_A_SZ_DN"))
            EXPECT_EQ(dn.value, BulkDn(Dn("w162"), next++));
    }
    EXPECT_EQ(next, 121);
    EXPECT_EQ(tap_->Requests().size(), 3u);

    EXPECT_EQ(ContactCount(bulk), 121u);
    uint32_t count = 0;
    EXPECT_EQ(QPGetContactLimitInfo(user, &count, nullptr), 0u);
    EXPECT_EQ(count, 121u);
    for (QPContactHandle c : contacts)
        EXPECT_EQ(QPIsContactAttached(c), 1u);
    EXPECT_EQ(Stored("w162", "vqpContactList").size(), 122u);  // the folder and 121 contacts
    for (QPContactHandle& c : contacts)
        QPReleaseContact(&c);
    QPReleaseFolder(&bulk);
    EXPECT_EQ(QPLogout(&user), 0u);
}

TEST_F(ListRequestsTest, EditsSendWhatTheyChangeAndNothingElse)
{
    const std::string ann = BulkDn(Dn("w163"), 125);  // never logged in
    Modify("w163", "vqpContactList", "5;0;0;1;1;;Work;\t6;5;0;2;;" + ann + ";Ann;\t7;0;1;1;0;;Home;");
    Modify("w163", "vqpCustomStatusList", "2;Lunch;Back at one");
    Modify("w163", "vqpBlocking", "");
    Modify("w163", "vqpLockedAttrList", "");
    Start();
    QPUserHandle user = nullptr;
    ASSERT_EQ(Login("w163", &user, tap_->port()), 0u);
    QPFolderHandle work = Folder(user, "Work"), home = Folder(user, "Home");
    QPContactHandle contact = Contact(user, "Ann");
    tap_->Clear();

    // Answered or refused by the engine itself.
    EXPECT_EQ(QPSetContactDisplayName(contact, "Ann"), 0u);
    EXPECT_EQ(QPSetFolderStatus(work, 1), 0u);
    EXPECT_EQ(QPSetPrivacyDefaultDeny(user, 0), 0u);  // never set: off already
    char address[64] = "x";
    EXPECT_EQ(QPGetContactAddress(contact, address, sizeof address), 0u);  // not logged in
    EXPECT_STREQ(address, "");
    QPContactHandle none = nullptr;
    EXPECT_EQ(QPGetFolderContact(work, 1, &none), 0xD118u);  // past the end
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(tap_->Commands().empty());

    // A position of -1 goes out as its unsigned form, after the record's copy with its own position.
    ASSERT_EQ(QPMoveFolderContact(home, contact), 0u);
    ASSERT_EQ(Sent("movecontact").size(), 1u);
    const std::vector<Group> position = Groups(Sent("movecontact")[0].body, "QP_A_SZ_SEQUENCE_NUMBER");
    ASSERT_EQ(position.size(), 2u);
    EXPECT_EQ(position.back().value, "4294967295");
    EXPECT_EQ(Contents(home), "Ann");

    // The same title with a new message: the old record to delete, then the new one to add.
    tap_->Clear();
    ASSERT_EQ(QPSetSavedStatus(user, 0, 2, "Lunch", "Back at two"), 0u);
    ASSERT_EQ(tap_->Requests().size(), 1u);
    const std::string body = tap_->Requests()[0].body;
    const std::vector<Group> records = Groups(body, "QP_A_FA_STATUS");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].method, '2');
    EXPECT_EQ(records[1].method, '1');
    const std::vector<Group> messages = Groups(body, "QP_A_SZ_MESSAGE_BODY");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].value, "Back at one");
    EXPECT_EQ(messages[1].value, "Back at two");

    tap_->Clear();
    ASSERT_EQ(QPSetPrivacyDefaultDeny(user, 1), 0u);
    ASSERT_EQ(Sent("updateblocks").size(), 1u);
    const std::vector<Group> deny = Groups(Sent("updateblocks")[0].body, "vqpBlocking");
    ASSERT_EQ(deny.size(), 1u);
    EXPECT_EQ(deny[0].value, "1");
    QPReleaseContact(&contact);
    for (QPFolderHandle* h : {&work, &home})
        QPReleaseFolder(h);
    EXPECT_EQ(QPLogout(&user), 0u);

    // Locked by the administrator: every edit is refused before anything goes out (the agent would refuse
    // with the same code, so only the tap tells the two apart).
    Modify("w163", "vqpLockedAttrList", "vqpContactList\tvqpCustomStatusList");
    ASSERT_EQ(Login("w163", &user, tap_->port()), 0u);
    QPFolderHandle root = nullptr, made = nullptr;
    QPContactHandle madeContact = nullptr;
    ASSERT_EQ(QPGetRootFolder(user, &root), 0u);
    work = Folder(user, "Work");
    home = Folder(user, "Home");
    contact = Contact(user, "Ann");
    tap_->Clear();
    const struct {
        const char* what;
        QPResultCode rc;
    } edits[] = {
        {"create folder", QPCreateFolder(root, "New", -1, &made)},
        {"rename folder", QPSetFolderName(work, "Job")},
        {"folder status", QPSetFolderStatus(work, 2)},
        {"folder position", QPSetFolderSequence(work, 1)},
        {"create contact", QPCreateFolderContact(work, BulkDn(Dn("w163"), 126).c_str(), &madeContact)},
        {"add contact", QPAddFolderContact(work, contact)},
        {"add contacts", QPAddMultipleContacts(work, &contact, 1)},
        {"rename contact", QPSetContactDisplayName(contact, "Anne")},
        {"contact position", QPSetContactSequence(contact, 0)},
        {"move contact", QPMoveFolderContact(work, contact)},
        {"remove contact", QPRemoveFolderContact(home, contact)},
        {"remove folder", QPRemoveFolder(&work)},
        {"create status", QPCreateSavedStatus(user, 4, "Gym", "")},
        {"change status", QPSetSavedStatus(user, 0, 2, "Lunch", "Back at three")},
        {"remove status", QPRemoveSavedStatus(user, 0)},
    };
    for (const auto& e : edits)
        EXPECT_EQ(e.rc, 0xD11Cu) << e.what;
    EXPECT_TRUE(tap_->Commands().empty());
    QPReleaseContact(&contact);
    for (QPFolderHandle* h : {&root, &work, &home})
        QPReleaseFolder(h);
    EXPECT_EQ(QPLogout(&user), 0u);
}

}  // namespace
