// The main job's directory: a first start extends a bare server's schema, creates the system's entries
// and adds the demo users; a second start from the same folder reuses it and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/directory/directory_operations.h"
#include "server/directory/tests/directory_test_env.h"
#include "tools/demo_directory/demo_directory.h"
#include "tools/schemaseed/schema_apply.h"
#include "tools/schemaseed/schemaseed_flow.h"

namespace {

using namespace dirtest;

// entryCSN (changes on every write) of each entry, read as the data administrator; "" when missing.
std::map<std::string, std::string> Csns(const qpslapd::Instance& server, const std::vector<std::string>& dns)
{
    std::map<std::string, std::string> out;
    Dir dir;
    Connection conn;
    EXPECT_EQ(OpenDirectory(server.admin_dn().c_str(), server.admin_password().c_str(), DIR_BACKEND_LDAP, "127.0.0.1",
                            server.ldap_port(), nullptr, &dir.handle, &conn.conn), 0);
    for (const std::string& dn : dns) {
        Fields wanted;
        wanted.Want("entryCSN");
        Objects objects;
        std::vector<std::string> csn;
        if (conn.conn && DirReadEntry(conn.conn, dn.c_str(), wanted.get(), &objects.list) == 0)
            csn = Values(objects.list[0].fields, "entryCSN");
        out[dn] = csn.empty() ? "" : csn[0];
    }
    return out;
}

TEST(DemoDirectory, FirstStartPreparesTheDirectoryAndTheNextReusesIt)
{
    DirectoryRoot root;
    TempFolder run;
    std::vector<std::string> dns;
    std::map<std::string, std::string> before;
    {
        bool prepared = false;
        testing::internal::CaptureStdout();
        auto server = demo::StartDirectory(run.path(), &prepared);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(server);
        EXPECT_TRUE(prepared);
        const std::string service = demo::ServiceDn(*server);
        const std::string agents = "ou=LINUXSERVER," + service;
        dns = {service, agents, "cn=MessagingAgent," + agents, "cn=FileModule,cn=ArchiveAgent," + agents,
               "cn=DefaultPolicy,ou=PolicyContainer," + service,
               "cn=DefaultScopeProfile,ou=ScopeContainer," + service};
        for (const auto& user : qpslapd::kSeedUsers) dns.push_back(server->user_dn(user.name));
        before = Csns(*server, dns);
        for (const auto& [dn, csn] : before) EXPECT_FALSE(csn.empty()) << dn;

        // The server's schema holds the whole extension.
        Dir dir;
        Connection conn;
        ASSERT_EQ(OpenDirectory(server->config_dn().c_str(), server->config_password().c_str(), DIR_BACKEND_LDAP,
                                "127.0.0.1", server->ldap_port(), nullptr, &dir.handle, &conn.conn), 0);
        int needed = -1;
        EXPECT_EQ(CheckSchema(conn.conn, &needed), 0);
        EXPECT_EQ(needed, 0);
        // The demo users log in with their passwords, and not with another.
        for (const char* name : {"alice", "dave", "bob"}) {
            Dir user;
            Connection session;
            EXPECT_EQ(OpenDirectory(server->user_dn(name).c_str(), (std::string(name) + "-pw").c_str(),
                                    DIR_BACKEND_LDAP, "127.0.0.1", server->ldap_port(), nullptr, &user.handle,
                                    &session.conn), 0) << name;
        }
        // Alice and bob have their contact lists, as the agent reads them.
        Dir admin;
        Connection reader;
        ASSERT_EQ(OpenDirectory(server->admin_dn().c_str(), server->admin_password().c_str(), DIR_BACKEND_LDAP,
                                "127.0.0.1", server->ldap_port(), nullptr, &admin.handle, &reader.conn), 0);
        // Bob in alice's root folder, dave in her folder "Sales" (expanded); alice in bob's.
        const std::map<std::string, std::vector<std::string>> lists = {
            {"alice",
             {"1;0;0;2;;" + server->user_dn("bob") + ";Bob;", "2;0;1;1;0;;Sales;",
              "3;2;0;2;;" + server->user_dn("dave") + ";Dave;"}},
            {"bob", {"1;0;0;2;;" + server->user_dn("alice") + ";Alice;"}},
        };
        for (const auto& [name, records] : lists) {
            Fields wanted;
            wanted.Want("vqpContactList");
            Objects objects;
            ASSERT_EQ(DirReadEntry(reader.conn, server->user_dn(name).c_str(), wanted.get(), &objects.list), 0) << name;
            std::vector<std::string> stored = Values(objects.list[0].fields, "vqpContactList");
            std::vector<std::string> expected = records;
            std::sort(stored.begin(), stored.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(stored, expected) << name;
        }
        Dir wrong;
        Connection none;
        EXPECT_NE(OpenDirectory(server->user_dn("alice").c_str(), "bob-pw", DIR_BACKEND_LDAP, "127.0.0.1",
                                server->ldap_port(), nullptr, &wrong.handle, &none.conn), 0);
    }
    bool prepared = true;
    auto again = demo::StartDirectory(run.path(), &prepared);
    ASSERT_TRUE(again);
    EXPECT_FALSE(prepared);
    EXPECT_EQ(Csns(*again, dns), before);
}

}  // namespace
