// The engine configured from the agent's profile attributes against a private directory server: the
// proxy identity enciphered as the system stores passwords, or in its legacy plain form, opens the pool.
#include <gtest/gtest.h>

#include <string>

#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/engine.h"

namespace {

using namespace dirtest;

class EngineConfigureTest : public DirectorySuite {
  protected:

    // The profile's attributes as the agent reads them, with `proxyPassword` as stored.
    static void Profile(Fields& settings, const std::string& proxyPassword)
    {
        settings.Text("vqpLDAPBaseDN", slapd_->suffix())
            .Text("vqpLDAPProxy", slapd_->admin_dn() + ":" + proxyPassword)
            .Text("vqpLDAPReferral", "0")
            .Text("vqpLDAPQueryTimeout", "10")
            .Text("vqpLDAPMaxConnections", "4")
            .Text("vqpLDAPDefaultConnections", "1");
        AddServer(settings, *slapd_, 0, 0);
    }

};

TEST_F(EngineConfigureTest, ProxyPasswordEncipheredOrPlainOpensThePool)
{
    ASSERT_NE(slapd_, nullptr);
    char* enciphered = nullptr;
    ASSERT_EQ(EncryptEncodeAttribute(0, slapd_->admin_password().c_str(), &enciphered), 0);
    const std::string stored[] = {enciphered, slapd_->admin_password()};
    MemFree_t(&enciphered);
    for (const std::string& password : stored) {
        Fields settings;
        Profile(settings, password);
        CallbackLog log;
        QP_Engine* engine = nullptr;
        ASSERT_EQ(QP_EngineCreate(&CallbackLog::Record, reinterpret_cast<uintptr_t>(&log), &engine), 0);
        EXPECT_EQ(QP_EngineConfigure(engine, DIR_BACKEND_LDAP, settings.get()), 0) << password;
        ASSERT_NE(engine->directory.dir, nullptr);
        EXPECT_EQ(engine->currentServerType, DIR_BACKEND_LDAP);
        DirConnection* conn = nullptr;
        EXPECT_EQ(DirGetConnection(engine->directory.dir, &conn), 0);
        DirReleaseConnection(&conn);
        // The same type again keeps the directory access object.
        DirHandle* first = engine->directory.dir;
        EXPECT_EQ(QP_EngineConfigure(engine, QP_CONFIG_CURRENT, nullptr), 0);
        EXPECT_EQ(engine->directory.dir, first);
        EXPECT_EQ(QP_EngineDestroy(&engine), 0);
    }
}

TEST_F(EngineConfigureTest, WrongProxyPasswordFailsAndLeavesTheTypeUnchanged)
{
    ASSERT_NE(slapd_, nullptr);
    Fields settings;
    Profile(settings, "not-the-password");
    QP_Engine* engine = nullptr;
    ASSERT_EQ(QP_EngineCreate(nullptr, 0, &engine), 0);
    EXPECT_NE(QP_EngineConfigure(engine, DIR_BACKEND_LDAP, settings.get()), 0);
    EXPECT_EQ(engine->directory.dir, nullptr);
    EXPECT_EQ(engine->currentServerType, 0);
    EXPECT_EQ(QP_EngineDestroy(&engine), 0);
}

}  // namespace
