// The login's own fields without a server: the enciphered credentials (a missing DN leaves two colons in
// a row) and their length limit, and the user-agent field.
#include <gtest/gtest.h>

#include <string>

#include "engine/session/login_fields.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/base/text_cipher.h"

namespace {

// Gives each test a memory manager of its own and one field array, which AddCredentials fills
// through out() and Clear reads back. The array must be empty before MemoryCleanup runs, so a test
// may leave its fields in place at the end.
class LoginFieldsTest : public testing::Test {
  protected:
    void SetUp() override { MemoryInit(); }
    void TearDown() override
    {
        fields_.reset();  // before the memory manager goes
        MemoryCleanup();
    }
    // Finds the credentials field in the array and returns its deciphered text. A missing field
    // fails the test and gives an empty string, so the null pointer is never read. The text is
    // copied before the deciphered buffer is freed.
    std::string Clear()
    {
        FIELD* sealed = LocateFieldExact("QP_A_PARM1", fields_.get());
        EXPECT_NE(sealed, nullptr);
        if (sealed == nullptr) return {};
        EXPECT_EQ(sealed->type, FT_SZ);
        char* clear = nullptr;
        EXPECT_EQ(DecodeDecryptAttribute(1, reinterpret_cast<const char*>(sealed->value), &clear), 0);
        std::string text = clear != nullptr ? clear : "";
        MemFree_t(&clear);
        return text;
    }
    qpfields::FieldArray fields_;
};

TEST_F(LoginFieldsTest, CredentialsAreEncipheredWithTheCredentialsKey)
{
    // Colons in the password are not escaped: "w01", no DN and "pw:1" give "w01::pw:1", so the
    // password is all that follows the second colon.
    const struct {
        const char* user;
        const char* dn;
        const char* password;
        const char* clear;
    } cases[] = {
        {"w01", "", "pw:1", "w01::pw:1"},
        {"w01", "cn=w01,o=q", "pw", "w01:cn=w01,o=q:pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clear);
        ASSERT_EQ(qpenv::AddCredentials(c.user, c.dn, c.password, fields_.out()), 0u);
        EXPECT_EQ(Clear(), c.clear);
        // Empties the array so that Clear cannot find the previous case's field.
        fields_.reset();
    }
}

TEST_F(LoginFieldsTest, CredentialsOverTheLimitAreRefused)
{
    const std::string user = "u", dn = "";
    // "u" + "::" + password: 1151 bytes fit, 1152 do not.
    EXPECT_EQ(qpenv::AddCredentials(user, dn, std::string(1148, 'p'), fields_.out()), 0u);
    fields_.reset();
    EXPECT_EQ(qpenv::AddCredentials(user, dn, std::string(1149, 'p'), fields_.out()), 0xD11Du);
    // A refused login leaves no field array behind, not even an empty one.
    EXPECT_EQ(fields_.get(), nullptr);
}

TEST(LoginUserAgent, FieldNamesTheSystem)
{
    const std::string text = qpenv::UserAgentText("Client/1.0");
    EXPECT_EQ(text.rfind("Client/1.0 (Windows", 0), 0u) << text;
    EXPECT_EQ(text.back(), ')');
    std::string agent;
    // The length counts the trailing space, which the accepted text loses: four bytes in, three
    // out.
    EXPECT_EQ(qpenv::CheckUserAgent("a/b ", 4, &agent), 0u);
    EXPECT_EQ(agent, "a/b");
}

TEST(LoginKeepAlive, PingOnlyWhenTheAgentKnowsItAndAMinuteIsOver)
{
    using namespace std::chrono_literals;
    // One fixed time serves all cases, so the limit is tested exactly and without waiting: 60 s is
    // not yet due, 61 s is. Build 0 gets no ping even after 3600 s.
    const auto now = std::chrono::steady_clock::now();
    const struct {
        uint32_t build;
        std::chrono::seconds since;
        bool due;
    } cases[] = {{1, 61s, true}, {2, 3600s, true}, {1, 60s, false}, {1, 0s, false}, {0, 3600s, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + " " + std::to_string(c.since.count()));
        EXPECT_EQ(qpenv::PingDue(c.build, now - c.since, now), c.due);
    }
}

}  // namespace
