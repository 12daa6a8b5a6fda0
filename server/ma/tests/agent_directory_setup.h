// What an agent process needs of the test directory server: the system container with its default
// policy and scope profile (users under ou=users), the server "srv" holding the messaging agent "ma"
// with the given extra attribute lines, the switches that point the agent at it, and a start that waits
// until the agent's port accepts; and the base of the agent process suites.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/tests/temp_folder.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/ma/tests/agent_process.h"
#include "tests/fixtures/slapd/slapd_fixture.h"

namespace matest {

inline std::string AgentSystemLdif(const std::string& suffix, const std::string& agentLines)
{
    const std::string sys = "ou=system," + suffix;
    std::string ldif = "dn: " + sys + "\nobjectClass: vqpSystem\nou: system\nvqpVersion: 1\nvqpPolicyDN: cn=policy," +
                       sys + "\nvqpScopeProfileDN: cn=scope," + sys + "\n\n";
    ldif += "dn: cn=policy," + sys + "\nobjectClass: vqpPolicy\ncn: policy\nvqpServices: 1\n\n";
    ldif += "dn: cn=scope," + sys + "\nobjectClass: vqpScopeProfile\ncn: scope\nvqpScopeContextList: 1:ou=users," +
            suffix + "\n\n";
    ldif += "dn: ou=srv," + sys + "\nobjectClass: vqpServer\nou: srv\nvqpServices: 1\n\n";
    ldif += "dn: cn=ma,ou=srv," + sys + "\nobjectClass: vqpMessagingAgent\ncn: ma\nvqpVersion: 1\n" + agentLines + "\n";
    return ldif;
}

// The directory, address, port and log switches of an agent `home` on 127.0.0.1:`port`.
inline std::vector<std::string> AgentSwitches(const qptest::SlapdServer& slapd, const std::string& home, uint16_t port,
                                              const std::string& logFolder)
{
    return {"-home=" + home,
            "-ldapipaddr=127.0.0.1",
            "-ldapport=" + std::to_string(slapd.ldap_port()),
            "-ldapuser=" + slapd.admin_dn(),
            "-ldappwd=" + slapd.admin_password(),
            "-ip=127.0.0.1",
            "-port=" + std::to_string(port),
            "-log=" + logFolder,
            "-loglevel=d"};
}

// The agent program started with `switches`; null (and a failure with its output) when its port never
// accepted.
inline std::unique_ptr<AgentProcess> StartAgent(const std::vector<std::string>& switches, uint16_t port,
                                                const std::string& outputFile)
{
    auto agent = std::make_unique<AgentProcess>(QPMA_PROGRAM, switches, outputFile);
    if (!agent->WaitReady(port)) {
        ADD_FAILURE() << "agent did not start:\n" << agent->Output();
        return nullptr;
    }
    return agent;
}

// A suite of agent process tests: one private directory server for the suite, with the memory manager
// started around it, and for each test a temporary folder and a free port for the agent.
class AgentSuite : public dirtest::DirectorySuite {
  protected:
    // Starts the memory manager and the suite's directory server; the suite's SetUpTestSuite calls it
    // first and adds its entries after it (when no fatal failure was recorded).
    static void StartAgentSuite()
    {
        MemoryInit();
        DirectorySuite::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        DirectorySuite::TearDownTestSuite();
        MemoryCleanup();
    }

    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        port_ = FreePort();
    }

    TempFolder folder_;
    uint16_t port_ = 0;
};

}  // namespace matest
