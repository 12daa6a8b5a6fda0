// The directory server plug-in inside a real slapd: binds to tree entries are refused with the texts
// that tell a bad password from an expired one, and the name-conversion extended operation turns dotted
// typeless names into DNs and answers malformed requests with an error while the server keeps serving.
#include <gtest/gtest.h>
#include <lber.h>
#include <ldap.h>

#include <memory>
#include <string>

#include "tests/fixtures/slapd/slapd_fixture.h"

namespace {

// Spelled out apart from the constants in name_conversion.h, so a change on one side alone makes
// the conversion test fail.
constexpr char kRequestOid[] = "2.16.840.1.187253.1.27.100.1";
constexpr char kResponseOid[] = "2.16.840.1.187253.1.27.100.2";

// Closes the connection and frees its handle on every way out of a test, including a failed
// ASSERT.
struct LdapCloser {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using Ldap = std::unique_ptr<LDAP, LdapCloser>;

class SlapdPluginTest : public qptest::SlapdSuite {
  protected:
    void SetUp() override
    {
        qptest::SlapdSuite::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it must be
        // checked before server_ is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_->plugin_loaded());
    }
    static Ldap Open()
    {
        LDAP* ld = nullptr;
        if (ldap_initialize(&ld, server_->ldap_url().c_str()) != LDAP_SUCCESS) return nullptr;
        // Extended operations belong to version 3 of the protocol, so the version is set before
        // the first request goes out.
        int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        return Ldap(ld);
    }
    // Binds; returns the result code and the server's diagnostic text.
    static std::pair<int, std::string> Bind(LDAP* ld, const std::string& dn, const std::string& password)
    {
        // berval wants a non-const pointer. The call is synchronous, so the password needs to live
        // just until it returns.
        berval credentials{password.size(), const_cast<char*>(password.data())};
        const int rc =
            ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
        char* text = nullptr;
        // The library hands out its own copy of the text, or null when there is none; it is copied
        // into a string before being freed.
        ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text);
        std::string diagnostic = text ? text : "";
        ldap_memfree(text);
        return {rc, diagnostic};
    }
};

TEST_F(SlapdPluginTest, BindRefusalsCarryTheirTexts)
{
    const std::string bad = "ARX error: bad password (-222)";
    const std::string expired = "ARX error: password expired (-223)";
    struct Case {
        std::string dn;
        std::string password;
        int rc;
        std::string text;
    };
    // Carol's password has expired, but a wrong password for her still gets the bad-password text,
    // so the expiry shows only to someone who knows the password. The admin and the unknown user
    // are refused without any text.
    const Case cases[] = {
        {server_->user_dn("alice"), "alice-pw", LDAP_SUCCESS, ""},
        {server_->user_dn("alice"), "alice-PW", LDAP_INVALID_CREDENTIALS, bad},
        {server_->user_dn("carol"), "carol-pw", LDAP_INVALID_CREDENTIALS, expired},
        {server_->user_dn("carol"), "wrong", LDAP_INVALID_CREDENTIALS, bad},
        {server_->admin_dn(), server_->admin_password(), LDAP_SUCCESS, ""},
        {server_->admin_dn(), "wrong", LDAP_INVALID_CREDENTIALS, ""},
        {"cn=nobody,ou=users," + server_->suffix(), "x", LDAP_INVALID_CREDENTIALS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn + " / " + c.password);
        // A fresh connection for each case keeps the identity and diagnostic text of an earlier
        // bind out of the next.
        auto ld = Open();
        ASSERT_TRUE(ld);
        const auto [rc, text] = Bind(ld.get(), c.dn, c.password);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(text, c.text);
    }
}

// The request value for a name: an OCTET STRING of big-endian 16-bit units and a final 0 unit.
std::string NameRequest(std::u16string_view name)
{
    std::string units;
    for (char16_t unit : name) {
        units += static_cast<char>(unit >> 8);
        units += static_cast<char>(unit & 0xFF);
    }
    // The count constructor is needed here, since a literal "\0\0" would be read as an empty C
    // string.
    units += std::string(2, '\0');
    std::string value = "\x04";
    // Lengths below 128 fit in one byte: ".QPTREE." has 8 units, so 18 bytes with the final 0
    // unit, and starts 0x04 0x12. From 63 units on the size reaches 128 and takes 0x82 and two
    // length bytes, high byte first.
    if (units.size() < 0x80) {
        value += static_cast<char>(units.size());
    } else {
        value += "\x82";
        value += static_cast<char>(units.size() >> 8);
        value += static_cast<char>(units.size() & 0xFF);
    }
    return value + units;
}

// The OID and DN stay empty when the response carries none, which is how the tests recognise a
// refusal.
struct ExtendedResult {
    int rc;
    std::string oid;
    std::string dn;  // decoded from the response value
};

// Sends the request bytes unchanged, so a test can also pass values that NameRequest would never
// build.
ExtendedResult Convert(LDAP* ld, const std::string& request)
{
    berval value{request.size(), const_cast<char*>(request.data())};
    char* oid = nullptr;
    berval* data = nullptr;
    ExtendedResult result{ldap_extended_operation_s(ld, kRequestOid, &value, nullptr, nullptr, &oid, &data),
                          "", ""};
    if (oid) result.oid = oid;
    if (data) {
        BerElement* ber = ber_init(data);
        berval dn{};
        // The "o" format allocates the bytes it returns, so they are freed apart from the
        // BerElement and from data.
        if (ber && ber_scanf(ber, "o", &dn) != LBER_ERROR) {
            result.dn.assign(dn.bv_val, dn.bv_len);
            ber_memfree(dn.bv_val);
        }
        if (ber) ber_free(ber, 1);
        ber_bvfree(data);
    }
    ldap_memfree(oid);
    return result;
}

TEST_F(SlapdPluginTest, ConvertsDottedNamesToDns)
{
    auto ld = Open();
    ASSERT_TRUE(ld);
    ASSERT_EQ(Bind(ld.get(), server_->admin_dn(), server_->admin_password()).first, LDAP_SUCCESS);
    const std::string suffix = server_->suffix();
    struct Case {
        std::u16string name;
        int rc;
        std::string dn;
    };
    // Matching ignores case, yet the DN comes back as the entry spells it. ".QPTREE." leaves no
    // part to look up and yields the root entry. "..users.QPTREE." loses one leading dot and still
    // starts with an empty part. Alice is not directly below sales, so that lookup fails at its
    // last step.
    const Case cases[] = {
        {u".alice.users.QPTREE.", LDAP_SUCCESS, "cn=alice,ou=users," + suffix},
        {u".Dave.SALES.qptree.", LDAP_SUCCESS, "cn=dave,ou=sales," + suffix},
        {u".sales.QPTREE.", LDAP_SUCCESS, "ou=sales," + suffix},
        {u".QPTREE.", LDAP_SUCCESS, suffix},
        {u".nobody.users.QPTREE.", LDAP_NO_SUCH_OBJECT, ""},
        {u".alice.sales.QPTREE.", LDAP_NO_SUCH_OBJECT, ""},
        {u".alice.users.OTHERTREE.", LDAP_NO_SUCH_OBJECT, ""},
        {u".a*.users.QPTREE.", LDAP_NO_SUCH_OBJECT, ""},  // filter characters are taken literally
        {u"..users.QPTREE.", LDAP_INVALID_DN_SYNTAX, ""},
        {u"", LDAP_INVALID_DN_SYNTAX, ""},
        {u".al\u00e9.users.QPTREE.", LDAP_NO_SUCH_OBJECT, ""},
    };
    for (const auto& c : cases) {
        // Narrowing each unit to a char is good enough for a trace label; the request itself is
        // built from the 16-bit name.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        const auto result = Convert(ld.get(), NameRequest(c.name));
        EXPECT_EQ(result.rc, c.rc);
        EXPECT_EQ(result.dn, c.dn);
        EXPECT_EQ(result.oid, c.rc == LDAP_SUCCESS ? kResponseOid : "");
    }
}

TEST_F(SlapdPluginTest, MalformedRequestsAreRefusedAndTheServerKeepsServing)
{
    auto ld = Open();
    ASSERT_TRUE(ld);
    // This value holds length 18 and 18 bytes of content. Cutting a byte leaves 17 and appending
    // one leaves 19, and both fail the exact length comparison in DecodeNameRequest.
    const std::string good = NameRequest(u".QPTREE.");
    const std::string requests[] = {
        "",                                  // no value
        good.substr(0, good.size() - 1),     // cut short
        "\x04\x03\x00\x61\x00",              // odd number of bytes
        "\x04\x04\x00\x61\x00\x62",          // no final 0 unit
        "\x04\x06\x00\x00\x00\x61\x00\x00",  // a 0 unit inside
        "\x30\x04\x00\x61\x00\x00",          // not an OCTET STRING
        "\x04\x84\xff\xff\xff\xff\x00\x00",  // length beyond the value
        good + "x",                          // trailing bytes
    };
    for (const auto& request : requests) {
        EXPECT_EQ(Convert(ld.get(), request).rc, LDAP_PROTOCOL_ERROR);
    }
    // The same connection, not yet bound, must still get an answer after all the refusals, and
    // then accept an ordinary bind.
    EXPECT_EQ(Convert(ld.get(), good).rc, LDAP_SUCCESS);
    EXPECT_EQ(Bind(ld.get(), server_->user_dn("bob"), "bob-pw").first, LDAP_SUCCESS);
}

}  // namespace
