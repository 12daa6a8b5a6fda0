// The logged-in user's identity and rights as read from the kept login reply, for replies the test agent
// does not give: a login ID, a default host name, locked attributes, empty multi-valued names.
#include <gtest/gtest.h>

#include <string>

#include "engine/objects/item_record.h"
#include "engine/objects/qp_contacts.h"
#include "engine/session/qp_session.h"
#include "engine/session/qp_user.h"
#include "engine/session/user_record.h"
#include "server/base/field_owner.h"

namespace {

using qpfields::FieldArray;

// A user whose kept login reply holds the given text attributes (a value list makes it multi-valued).
class UserIdentityTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // The engine is initialized before the user is made, and TearDown undoes the two in
        // reverse order.
        ASSERT_EQ(QPInitialize(), 0u);
        ASSERT_EQ(QPCreateUser(&user_), 0u);
    }
    void TearDown() override
    {
        QPReleaseUser(&user_);
        QPDeInitialize();
    }
    // Adds to the kept login reply directly, without a login. Attributes given earlier stay, so a
    // test can add them step by step and watch the result change.
    void Give(const char* tag, std::initializer_list<const char*> values)
    {
        auto record = qpenv::UserOf(user_);
        ASSERT_TRUE(record);
        if (values.size() == 1) {
            ASSERT_EQ(qpfields::AddTextField(&record->userData, tag, *values.begin(), FT_SZ), 0);
            return;
        }
        FieldArray nested;
        for (const char* v : values) ASSERT_EQ(qpfields::AddTextField(nested.out(), tag, v, FT_SZ), 0);
        ASSERT_EQ(qpfields::AddNestedField(&record->userData, tag, nested, FT_MULTI,
                                                static_cast<uint16_t>(values.size())),
                  0);
    }
    void SetDn(const char* dn) { qpenv::UserOf(user_)->dn = dn; }
    // Reads a text through any getter of this shape and checks its result code. The buffer starts
    // zeroed, so a getter that writes nothing gives an empty string.
    std::string Read(QPResultCode (*read)(QPUserHandle, void*, uint32_t), QPResultCode expected = 0)
    {
        char text[100] = {};
        EXPECT_EQ(read(user_, text, sizeof text), expected);
        return text;
    }

    QPUserHandle user_ = nullptr;
};

TEST_F(UserIdentityTest, IdComesFromTheLoginIdElseCnAndHostElseTheDn)
{
    SetDn("cn=ann,o=x");
    EXPECT_EQ(Read(QPGetUserID), "cn=ann,o=x");
    EXPECT_EQ(Read(QPGetDisplayUserID), "cn=ann,o=x");
    // CN alone changes only the display ID, which takes the first value, "ann". The user ID stays
    // the DN until a host name is there as well.
    Give("CN", {"ann", "anna"});
    EXPECT_EQ(Read(QPGetUserID), "cn=ann,o=x");
    EXPECT_EQ(Read(QPGetDisplayUserID), "ann");
    // With both present, the two IDs become the first CN and the host joined by "@".
    Give("QP_A_SZ_DEFAULT_HOST_NAME", {"example.org"});
    EXPECT_EQ(Read(QPGetUserID), "ann@example.org");
    EXPECT_EQ(Read(QPGetDisplayUserID), "ann@example.org");
    // The login ID outranks the CN and host pair, and again the first of several values is used.
    Give("QP_A_SZ_AUTH_ATTRIBUTE", {"a.smith", "other"});
    EXPECT_EQ(Read(QPGetUserID), "a.smith");
    EXPECT_EQ(Read(QPGetDisplayUserID), "a.smith");
}

TEST_F(UserIdentityTest, NamesAndRights)
{
    Give("Full Name", {"Ann Smith"});
    // The second entry is in capitals, so the locked attribute has to be matched without regard to
    // case for the right to come out as 0.
    Give("vqpLockedAttrList", {"vqpClientSettings", "VQPCONTACTLIST"});
    Give("QP_A_SZ_ARCHIVE_RIGHTS_GRANTED", {"1"});
    Give("vqpArchive", {"yes"});
    EXPECT_EQ(Read(QPGetUserFullName), "Ann Smith");
    // An absent name is no error: the result code is 0 and the text is empty.
    EXPECT_EQ(Read(QPGetUserFirstName), "");
    uint32_t flag = 9;
    EXPECT_EQ(QPCanModifyContactList(user_, &flag), 0u);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(QPIsUserArchiving(user_, &flag), 0u);
    EXPECT_EQ(flag, 0u);  // only "1" is set
    char address[32] = "x";
    uint16_t port = 9;
    // Without a stored address the call fails. Once the address is there it succeeds, and the
    // absent port is reported as 0, replacing the 9 set above.
    EXPECT_EQ(QPGetArchiveAddressPort(user_, address, sizeof address, &port), 0xD13Au);
    Give("QP_A_SZ_ARC_ADDRESS", {"10.0.0.9"});
    EXPECT_EQ(QPGetArchiveAddressPort(user_, address, sizeof address, &port), 0u);
    EXPECT_STREQ(address, "10.0.0.9");
    EXPECT_EQ(port, 0u);
}

TEST_F(UserIdentityTest, EmptyMultiValuedNameIsAnError)
{
    auto record = qpenv::UserOf(user_);
    FieldArray nested;
    // A multi-valued field with no members is there but has nothing to read, unlike the absent
    // first name in the test before, which gives empty text and succeeds.
    ASSERT_EQ(qpfields::AddNestedField(&record->userData, "Surname", nested, FT_MULTI, 0), 0);
    EXPECT_EQ(Read(QPGetUserLastName, 0xD132), "");
}

TEST_F(UserIdentityTest, ContactArrayHandsOutUsesOfItsEntries)
{
    auto record = qpenv::UserOf(user_);
    MM_VOID ann = nullptr, ben = nullptr, array = nullptr;
    ASSERT_EQ(qpenv::QPUserAddObject(*record, qpenv::kItemContact, "0", "cn=ann", &ann), 0u);
    ASSERT_EQ(qpenv::QPUserAddObject(*record, qpenv::kItemContact, "0", "cn=ben", &ben), 0u);
    ASSERT_EQ(qpenv::QPMakeContactArray({ann, ben}, &array), 0u);
    QPContactHandle got = nullptr;
    // With two entries, index 2 is the first one out of range; the output handle stays null.
    EXPECT_EQ(QPGetContactFromContactArray(array, 2, &got), 0xD116u);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(QPGetContactFromContactArray(array, 1, &got), 0u);
    EXPECT_EQ(got, ben);
    EXPECT_EQ(QPReleaseContactArray(&array), 0u);
    EXPECT_EQ(array, nullptr);
    // The array's use is gone; the caller's own use still reads the contact.
    char dn[16] = {};
    EXPECT_EQ(QPGetContactDN(got, dn, sizeof dn), 0u);
    EXPECT_STREQ(dn, "cn=ben");
    EXPECT_EQ(QPReleaseContact(&got), 0u);
    // `ann` was never released here, yet it is gone: the array took over the uses passed to it and
    // gave them up with its own release. `ben` lasted longer because the getter had handed out
    // another use.
    EXPECT_EQ(qpenv::ItemOf(ann), nullptr);
}

TEST_F(UserIdentityTest, UnlistedContactLendsItsStatusToTheCacheWhileUsed)
{
    auto record = qpenv::UserOf(user_);
    MM_VOID ann = nullptr;
    ASSERT_EQ(qpenv::QPUserAddObject(*record, qpenv::kItemContact, "0", "cn=ann", &ann), 0u);
    {
        // The lock lasts only for this block, so it is gone before the calls below work on the
        // same contact.
        qpenv::ItemLock item(ann);
        ASSERT_EQ(item.rc(), 0u);
        qpfields::AddTextField(&item->details, "QP_A_SZ_STATUS", "3", FT_SZ);
        qpfields::AddTextField(&item->details, "QP_A_SZ_MESSAGE_BODY", "busy", FT_SZ);
    }
    // Two retains share one cache entry with a use count of 2, so two releases are needed to
    // remove it.
    qpenv::QPRetainContactStatus(*record, ann);
    qpenv::QPRetainContactStatus(*record, ann);
    auto cached = record->cache.Find("CN=ANN");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 3u);
    EXPECT_EQ(cached->text.value_or(""), "busy");
    EXPECT_EQ(cached->uses, 2u);
    uint16_t status = 0;
    EXPECT_EQ(QPGetContactStatus(ann, &status, nullptr, 0), 0u);  // from the cache now
    EXPECT_EQ(status, 3u);
    // One use is left after this release, so the entry has to stay.
    qpenv::QPReleaseContactStatus(*record, ann);
    EXPECT_TRUE(record->cache.Find("cn=ann"));
    // The last release removes the entry and hands the status and its text back to the contact.
    qpenv::QPReleaseContactStatus(*record, ann);
    EXPECT_FALSE(record->cache.Find("cn=ann"));
    // Back in the contact's own details, once.
    char text[16] = {};
    EXPECT_EQ(QPGetContactStatus(ann, &status, text, sizeof text), 0u);
    EXPECT_EQ(status, 3u);
    EXPECT_STREQ(text, "busy");
    {
        qpenv::ItemLock item(ann);
        // Two fields, the status and its text, show that handing them back did not leave
        // duplicates.
        EXPECT_EQ(CountFields(item->details), 2u);
    }
    EXPECT_EQ(QPReleaseContact(&ann), 0u);
}

}  // namespace
