// The directory extension library on sessions of the LDAP client library: dotted names become DNs
// through the real server's plug-in, the request is encoded as big-endian units with a final 0 unit, and
// every kind of faulty answer (from the real server or a scripted responder) gives its code and leaves
// the output untouched.
#include <gtest/gtest.h>

#include <string>

#include "platform/dirclient/tests/sdk_loader.h"
#include "server/dirext/dirext.h"
#include "server/dirext/tests/scripted_responder.h"
#include "tests/fixtures/slapd/slapd_fixture.h"

namespace {

using qptest::Session;

std::u16string Units(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

class DirExtTest : public qptest::SlapdSuite {
  protected:
    void SetUp() override
    {
        qptest::SlapdSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(client_.loaded() && ext_.loaded()) << dlerror();
        ASSERT_TRUE(convert_ && memfree_ && unilen_ && swap_);
    }
    // A session to 127.0.0.1:port, bound as `dn` when given.
    std::unique_ptr<Session> Open(uint16_t port, const std::string& dn = {}, const std::string& password = {})
    {
        auto session = std::make_unique<Session>(sdk_, sdk_.ldap_init("127.0.0.1", port));
        int version = LDAP_VERSION3;
        sdk_.ldap_set_option(session->get(), LDAP_OPT_PROTOCOL_VERSION, &version);
        if (!dn.empty()) {
            EXPECT_EQ(sdk_.ldap_simple_bind_s(session->get(), dn.c_str(), password.c_str()), LDAP_SUCCESS);
        }
        return session;
    }
    // Converts `name`; returns the code and the DN (or "<unset>" when the output was left alone).
    std::pair<int, std::string> Convert(LDAP* ld, std::u16string_view name)
    {
        std::u16string units(name);
        const std::vector<uint16_t> text(units.begin(), units.end() + 0);
        std::vector<uint16_t> terminated = text;
        terminated.push_back(0);
        char sentinel = 0;
        char* out = &sentinel;
        const int rc = convert_(ld, terminated.data(), &out);
        if (out == &sentinel) return {rc, "<unset>"};
        std::string dn = out ? out : "<null>";
        memfree_(out);
        return {rc, dn};
    }

    qptest::LoadedLibrary client_{QP_DIRCLIENT_LIB};
    qptest::LoadedLibrary ext_{QP_DIREXT_LIB};
    qptest::Sdk sdk_{client_};
    decltype(&::ldap_arx_to_ldap) convert_ = ext_.Get<decltype(::ldap_arx_to_ldap)>("ldap_arx_to_ldap");
    decltype(&::dirext_memfree) memfree_ = ext_.Get<decltype(::dirext_memfree)>("dirext_memfree");
    decltype(&::x_unilen) unilen_ = ext_.Get<decltype(::x_unilen)>("x_unilen");
    decltype(&::getint16) swap_ = ext_.Get<decltype(::getint16)>("getint16");
};

TEST_F(DirExtTest, ConvertsDottedNamesThroughTheServer)
{
    auto session = Open(server_->ldap_port(), server_->admin_dn(), server_->admin_password());
    const std::string suffix = server_->suffix();
    const std::string tree = server_->tree_name();
    struct Case {
        std::u16string name;
        int rc;
        std::string dn;
    };
    const Case cases[] = {
        {Units(".alice.users." + tree + "."), LDAP_SUCCESS, "cn=alice,ou=users," + suffix},
        {Units(".dave.sales." + tree + "."), LDAP_SUCCESS, "cn=dave,ou=sales," + suffix},
        {Units("." + tree + "."), LDAP_SUCCESS, suffix},
        {Units(".nobody.users." + tree + "."), LDAP_NO_SUCH_OBJECT, "<unset>"},
        {u".b\u00f6b.users." + Units(tree) + u".", LDAP_NO_SUCH_OBJECT, "<unset>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(Convert(session->get(), c.name), std::make_pair(c.rc, c.dn));
    }
    // A session that is gone reports the server as down.
    ASSERT_TRUE(server_->Stop());
    EXPECT_EQ(Convert(session->get(), Units(".alice.users." + tree + ".")).first, LDAP_SERVER_DOWN);
    ASSERT_TRUE(server_->Restart());
}

TEST_F(DirExtTest, ServerWithoutTheOperation)
{
    qptest::SlapdOptions options;
    options.load_plugin = false;
    auto plain = qptest::SlapdServer::Start(options);
    ASSERT_TRUE(plain);
    auto session = Open(plain->ldap_port());
    EXPECT_EQ(Convert(session->get(), Units(".alice.users." + plain->tree_name() + ".")),
              std::make_pair(LDAP_PROTOCOL_ERROR, std::string("<unset>")));
}

TEST_F(DirExtTest, FaultyResponsesGiveTheirCodes)
{
    const std::string oid = "2.16.840.1.187253.1.27.100.2";
    const std::string dn_value = std::string("\x04\x0b", 2) + "cn=x,o=abc";
    std::vector<qptest::ScriptedExtendedResponse> script = {
        {0, oid, std::string("\x04\x0a", 2) + "cn=x,o=abc"},  // the plain good answer
        {0, oid + "5", dn_value},                             // longer OID
        {0, oid.substr(0, oid.size() - 1) + "4", dn_value},   // other OID
        {0, std::nullopt, dn_value},                          // no OID
        {0, oid, std::nullopt},                               // no value
        {0, oid, std::string("\x30\x02\x04\x00", 4)},         // not an OCTET STRING
        {0, oid, std::string("\x04\x05", 2) + "ab"},          // cut short
        {LDAP_UNWILLING_TO_PERFORM, std::nullopt, std::nullopt},
        {0, oid, std::string("\x04\x00", 2)},  // an empty DN is still a DN
    };
    const std::vector<std::pair<int, std::string>> expected = {
        {LDAP_SUCCESS, "cn=x,o=abc"},
        {LDAP_NOT_SUPPORTED, "<unset>"},
        {LDAP_NOT_SUPPORTED, "<unset>"},
        {LDAP_NOT_SUPPORTED, "<unset>"},
        {LDAP_OPERATIONS_ERROR, "<unset>"},
        {LDAP_ENCODING_ERROR, "<unset>"},
        {LDAP_ENCODING_ERROR, "<unset>"},
        {LDAP_UNWILLING_TO_PERFORM, "<unset>"},
        {LDAP_SUCCESS, ""},
    };
    qptest::ScriptedResponder responder(script);
    ASSERT_NE(responder.port(), 0);
    {
        auto session = Open(responder.port());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Convert(session->get(), i == 0 ? u"a" : u""), expected[i]);
        }
    }
    // The name "a" goes out as the units 0x0061 and 0, big-endian; an empty name as one 0 unit.
    const auto requests = responder.requests();
    ASSERT_EQ(requests.size(), expected.size());
    EXPECT_EQ(requests[0], std::string("\x04\x04\x00\x61\x00\x00", 6));
    EXPECT_EQ(requests[1], std::string("\x04\x02\x00\x00", 4));
}

TEST_F(DirExtTest, BadArgumentsAndHelpers)
{
    char* out = nullptr;
    const uint16_t name[] = {'a', 0};
    EXPECT_EQ(convert_(nullptr, name, &out), LDAP_PARAM_ERROR);
    auto session = Open(server_->ldap_port());
    EXPECT_EQ(convert_(session->get(), nullptr, &out), LDAP_PARAM_ERROR);
    EXPECT_EQ(convert_(session->get(), name, nullptr), LDAP_PARAM_ERROR);
    EXPECT_EQ(out, nullptr);
    memfree_(nullptr);
    const uint16_t three[] = {'a', 0x00e9, 0xd83d, 0};
    EXPECT_EQ(unilen_(three), 3u);
    EXPECT_EQ(unilen_(three + 3), 0u);
    EXPECT_EQ(swap_(0x0061), 0x6100);
    EXPECT_EQ(swap_(0xd83d), 0x3dd8);
}

}  // namespace
