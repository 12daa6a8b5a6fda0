/*
 * Sets up what the load runs against: a directory server filled with generated users, and an agent
 * process logged on to it with the directory's admin identity. Creation starts the directory, adds
 * the indexes and then loads the users, and gives null as soon as one of these steps fails. The
 * agent is started separately and can be restarted with other switches while the directory and its
 * users stay. Names and passwords are computed from the user's index alone, so the entries written
 * here and the logins made later agree without a shared list.
 */
#include "bench/qpma_load_setup.h"

#include <cstdio>
#include <string>

#include "tools/demo_directory/demo_directory.h"

namespace qpload {
namespace {

// The demo directory's agent object, made by the schema tool under the service container.
std::string AgentDn(const qpslapd::Instance& directory)
{
    return "cn=MessagingAgent,ou=LINUXSERVER," + demo::ServiceDn(directory);
}

// Covers the half-open range first .. end-1. The blank line after each password ends the record,
// and the DN spelled here must stay equal to what user_dn() builds.
std::string UsersLdif(const qpslapd::Instance& directory, int first, int end)
{
    std::string ldif;
    for (int i = first; i < end; ++i) {
        const std::string name = UserName(i);
        ldif += "dn: cn=" + name + ",ou=users," + directory.suffix() + "\nobjectClass: inetOrgPerson\n";
        ldif += "cn: " + name + "\nuid: " + name + "\nsn: " + name + "\nmail: " + name + "@example.test\n";
        ldif += "userPassword: " + UserPassword(i) + "\n\n";
    }
    return ldif;
}

}  // namespace

std::string UserName(int index)
{
    // Pads to at least five digits: 7 gives "lu00007", while 100000 gives "lu100000", which still
    // fits the buffer and stays unique.
    char name[16];
    std::snprintf(name, sizeof name, "lu%05d", index);
    return name;
}

std::string UserPassword(int index)
{
    return UserName(index) + "-pw";
}

std::unique_ptr<Installation> Installation::Create(int users)
{
    std::unique_ptr<Installation> made(new Installation);
    if (!demo::UseRunRoot(made->run_.path())) {
        std::fprintf(stderr, "The directory libraries could not be laid out.\n");
        return nullptr;
    }
    bool prepared = false;
    made->directory_ = demo::StartDirectory(made->run_.path(), &prepared);
    if (!made->directory_) return nullptr;
    // Equality indexes for the names a login looks users up by, as any directory of this size has them
    // (the test fixture's server has none and would scan every user at each look-up).
    const bool indexed = made->directory_->AddLdif(
        "dn: olcDatabase={1}mdb,cn=config\nchangetype: modify\nadd: olcDbIndex\n"
        "olcDbIndex: objectClass eq\nolcDbIndex: uid eq\nolcDbIndex: cn eq\nolcDbIndex: mail eq\n");
    if (!indexed) {
        std::fprintf(stderr, "The directory's indexes could not be added.\n");
        return nullptr;
    }
    // In batches, so that one ldapmodify run stays short.
    for (int first = 0; first < users; first += 1000) {
        // The minimum cuts the last batch short: 2500 users go in as 0-999, 1000-1999 and
        // 2000-2499.
        if (!made->directory_->AddLdif(UsersLdif(*made->directory_, first, std::min(users, first + 1000)))) {
            std::fprintf(stderr, "The generated users could not be added.\n");
            return nullptr;
        }
    }
    return made;
}

Installation::~Installation()
{
    // Runs before the members are destroyed, so the agent ends while its directory is still there.
    StopAgent();
}

std::string Installation::user_dn(int index) const
{
    return "cn=" + UserName(index) + "," + users_base();
}

std::string Installation::users_base() const
{
    return "ou=users," + directory_->suffix();
}

bool Installation::StartAgent(const std::vector<std::string>& extra)
{
    // An agent from an earlier call has to end first, since its process object and port are
    // replaced below.
    StopAgent();
    agent_port_ = matest::FreePort();
    const std::string folder = directory_->folder();
    // The counter gives each start its own log and output names.
    const std::string log = run_.path() + "/agent-" + std::to_string(++agent_starts_);
    std::vector<std::string> switches{"-home=" + AgentDn(*directory_),
                                      "-ldapipaddr=127.0.0.1",
                                      "-ldapport=" + std::to_string(directory_->ldap_port()),
                                      "-ldapuser=" + directory_->admin_dn(),
                                      "-ldappwd=" + directory_->admin_password(),
                                      "-ip=127.0.0.1",
                                      "-port=" + std::to_string(agent_port_),
                                      "-httpport=" + std::to_string(matest::FreePort()),
                                      "-nosnmp",
                                      "-log=" + log,
                                      "-ssl=enable",
                                      "-certfile=" + folder + "/server.pem",
                                      "-keyfile=" + folder + "/server.key"};
    switches.insert(switches.end(), extra.begin(), extra.end());
    agent_ = std::make_unique<matest::AgentProcess>(QPMA_PROGRAM, switches, log + "-out.txt");
    agent_pid_ = agent_->pid();
    if (agent_->WaitReady(agent_port_)) return true;
    // The output must be printed before StopAgent(), which drops the process object that holds it.
    std::fprintf(stderr, "The agent did not start:\n%s\n", agent_->Output().c_str());
    StopAgent();
    return false;
}

int Installation::StopAgent()
{
    // With no agent running this is a harmless -1, so the restart, the failed start and the
    // destructor can all call it unconditionally.
    if (!agent_) return -1;
    const int status = agent_->Stop();
    agent_.reset();
    agent_pid_ = -1;
    return status;
}

}  // namespace qpload
