// What an agent process needs of the test directory server: the system container with its default
// policy and scope profile (users under ou=users), the server "srv" holding the messaging agent "ma"
// with the given extra attribute lines, the switches that point the agent at it, and a start that waits
// until the agent's port accepts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace matest
