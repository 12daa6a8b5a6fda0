// The TLS companion library against a real directory server: secure sessions need the CA named by
// ldapssl_client_init (PEM or DER), verify the server's certificate against it, and fail against any
// other CA.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/dirclient/tests/sdk_loader.h"
#include "server/base/base64.h"
#include "tests/fixtures/slapd/slapd_fixture.h"

namespace {

using qptest::Session;

// The DER bytes of the first certificate of a PEM file.
std::string PemToDer(const std::string& pem_path)
{
    std::ifstream in(pem_path);
    std::string line, text;
    bool inside = false;
    // Text before the first BEGIN line is skipped, and the END line stops the loop, so further
    // certificates in the file are ignored. The base64 lines are joined without their line breaks.
    while (std::getline(in, line)) {
        if (line.starts_with("-----BEGIN"))
            inside = true;
        else if (line.starts_with("-----END"))
            break;
        else if (inside)
            text += line;
    }
    // The buffer is as long as the base64 text, which is more than enough: four characters give at
    // most three bytes, so 64 characters give 48. It is cut to the computed length after decoding.
    std::string der(text.size(), '\0');
    const uint32_t length = BS64DecodedLength(text.data(), static_cast<uint32_t>(text.size()));
    if (length == BS64_MALFORMED) return {};
    BS64Decode(text.data(), static_cast<uint32_t>(text.size()), der.data());
    der.resize(length);
    return der;
}

// Sessions are opened by the companion library but used through the functions of the client
// library, so both must be loaded and work on the same LDAP handles.
class DirClientSslTest : public qptest::SlapdSuite {
  protected:
    void SetUp() override
    {
        qptest::SlapdSuite::SetUp();
        // A fatal failure in the base class returns only from its own SetUp, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(lib_.loaded() && ssl_lib_.loaded()) << dlerror();
        ASSERT_TRUE(client_init_ && client_deinit_ && ssl_init_);
    }
    // Ends the client after each test so that no CA carries over into the next one. It also runs
    // when the test has already ended the client itself.
    void TearDown() override { client_deinit_(); }

    // Opens a session with ldapssl_init and binds as the admin; the bind's result code.
    int OpenAndBind(const char* host, uint16_t port, int secure)
    {
        LDAP* ld = ssl_init_(host, port, secure);
        // A refused session gets a value of its own, so a failure to open cannot be mistaken for
        // the result of a bind.
        if (!ld) return -1000;
        Session session(sdk_, ld);
        int version = LDAP_VERSION3;
        sdk_.ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        // Set before the bind so that a server that does not answer costs ten seconds at most per
        // connection attempt instead of blocking the test.
        timeval timeout{10, 0};
        sdk_.ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
        return sdk_.ldap_simple_bind_s(ld, server_->admin_dn().c_str(), server_->admin_password().c_str());
    }

    qptest::LoadedLibrary lib_{QP_DIRCLIENT_LIB};
    qptest::LoadedLibrary ssl_lib_{QP_DIRCLIENTSSL_LIB};
    qptest::Sdk sdk_{lib_};
    decltype(&::ldapssl_client_init) client_init_ =
        ssl_lib_.Get<decltype(::ldapssl_client_init)>("ldapssl_client_init");
    decltype(&::ldapssl_client_deinit) client_deinit_ =
        ssl_lib_.Get<decltype(::ldapssl_client_deinit)>("ldapssl_client_deinit");
    decltype(&::ldapssl_init) ssl_init_ = ssl_lib_.Get<decltype(::ldapssl_init)>("ldapssl_init");
};

TEST_F(DirClientSslTest, SecureSessionsNeedTheClientSetUp)
{
    EXPECT_EQ(ssl_init_("127.0.0.1", server_->ldaps_port(), 1), nullptr);
    // A missing file and a null path are both refused with -1, and a failed set-up must leave
    // secure sessions as unavailable as before.
    EXPECT_EQ(client_init_((server_->folder() + "/missing.pem").c_str(), nullptr), -1);
    EXPECT_EQ(client_init_(nullptr, nullptr), -1);
    EXPECT_EQ(ssl_init_("127.0.0.1", server_->ldaps_port(), 1), nullptr);
    // A plain session needs no set-up.
    EXPECT_EQ(OpenAndBind("127.0.0.1", server_->ldap_port(), 0), LDAP_SUCCESS);
}

TEST_F(DirClientSslTest, VerifiesTheServerAgainstTheConfiguredCa)
{
    const std::string der_file = server_->folder() + "/ca.der";
    const std::string der = PemToDer(server_->ca_file());
    ASSERT_FALSE(der.empty());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the library reads it.
    std::ofstream(der_file, std::ios::binary) << der;

    struct Case {
        const char* what;
        std::string ca;
        const char* host;
        int rc;
    };
    // The first two cases name the same CA in two encodings. The third names the system's CA
    // bundle, which does not hold the test server's CA; the failed TLS handshake shows as
    // LDAP_SERVER_DOWN from the bind, not as a null session.
    const Case cases[] = {
        {"PEM CA by address", server_->ca_file(), "127.0.0.1", LDAP_SUCCESS},
        {"DER CA", der_file, "127.0.0.1", LDAP_SUCCESS},
        {"other CA", "/etc/ssl/certs/ca-certificates.crt", "127.0.0.1", LDAP_SERVER_DOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(client_init_(c.ca.c_str(), nullptr), 0);
        EXPECT_EQ(OpenAndBind(c.host, server_->ldaps_port(), 1), c.rc);
        // The client is ended in each round so that the next case is judged by its own CA alone.
        client_deinit_();
    }
    // After the client is ended, secure sessions are refused again.
    EXPECT_EQ(ssl_init_("127.0.0.1", server_->ldaps_port(), 1), nullptr);
}

TEST_F(DirClientSslTest, SecureSessionSearches)
{
    ASSERT_EQ(client_init_(server_->ca_file().c_str(), nullptr), 0);
    Session session(sdk_, ssl_init_("127.0.0.1", server_->ldaps_port(), 1));
    ASSERT_TRUE(session);
    int version = LDAP_VERSION3;
    sdk_.ldap_set_option(session.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    // A bind and a search as an ordinary user show that the encrypted session carries normal
    // requests, beyond the handshake tested above.
    ASSERT_EQ(sdk_.ldap_simple_bind_s(session.get(), server_->user_dn("alice").c_str(), "alice-pw"),
              LDAP_SUCCESS);
    qptest::Result result(sdk_);
    ASSERT_EQ(sdk_.ldap_search_ext_s(session.get(), server_->user_dn("bob").c_str(), LDAP_SCOPE_BASE, nullptr,
                                     nullptr, 0, nullptr, nullptr, nullptr, 1, &result.message),
              LDAP_SUCCESS);
    EXPECT_EQ(sdk_.ldap_count_entries(session.get(), result.message), 1);
}

}  // namespace
