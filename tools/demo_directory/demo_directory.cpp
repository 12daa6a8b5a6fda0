#include "tools/demo_directory/demo_directory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/schemaseed/schemaseed_flow.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

// Written into the instance's folder once every preparation step has succeeded.
constexpr char kPreparedMarker[] = "prepared";

// Runs the schema tool in this process, so that no password appears on a command line.
int RunTool(const char* step, std::vector<std::string> args)
{
    args.insert(args.begin(), "schemaseed");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    std::printf("schemaseed: %s\n", step);
    std::fflush(stdout);
    const int code = RunSchemaseed(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    if (code != 0) std::fprintf(stderr, "schemaseed (%s) ended with exit code %d.\n", step, code);
    return code;
}

// One demo user may search the archive: the system's archive list names alice.
bool GrantArchiveSearch(qpslapd::Instance& server)
{
    const std::string ldif =
        "dn: " + ServiceDn(server) +
        "\nchangetype: modify\nreplace: vqpArchiveACL\nvqpArchiveACL: " + server.user_dn("alice") + "\n\n";
    if (server.AddLdif(ldif)) return true;
    std::fprintf(stderr, "The demo user could not be put on the archive list: %s\n", server.error().c_str());
    return false;
}

// Alice and bob start with small contact lists, so that the client shows something on a first log-in:
// alice has bob in her root folder and dave in a folder "Sales"; bob has alice.
bool SeedContactLists(qpslapd::Instance& server)
{
    std::string ldif;
    for (const auto& [user, records] : ContactLists(server)) {
        ldif += "dn: " + server.user_dn(user) + "\nchangetype: modify\nreplace: vqpContactList\n";
        for (const std::string& record : records) ldif += "vqpContactList: " + record + "\n";
        ldif += "\n";
    }
    if (server.AddLdif(ldif)) return true;
    std::fprintf(stderr, "The demo users' contact lists could not be written: %s\n", server.error().c_str());
    return false;
}

bool Prepare(const std::string& run, qpslapd::Instance& server)
{
    const std::string port = std::to_string(server.ldap_port());
    const std::string suffix = server.suffix();
    // The schema goes in over LDAP as the configuration administrator.
    if (RunTool("extending the schema over LDAP",
                {"-l", "-r", "127.0.0.1", "-t", port, "-u", server.config_dn(), "-p",
                 server.config_password(), "-e", "-d"}) != 0)
        return false;
    // The entries go in through the direct-access back-end as the data administrator, after a check of
    // the schema that way (which finds nothing missing).
    if (RunTool("checking the schema and creating the default entries over direct access",
                {"-r", "127.0.0.1:" + port, "-u", server.admin_dn(), "-p", server.admin_password(), "-s",
                 ServiceDn(server), "-e", "-m", "-a", "-i", "127.0.0.1", "-b", run + "/agents", "-c",
                 "ou=users," + suffix + ";ou=sales," + suffix}) != 0)
        return false;
    if (!server.AddSeedUsers()) {
        std::fprintf(stderr, "The demo users could not be added: %s\n", server.error().c_str());
        return false;
    }
    // The default policy archives nobody; the demo users' conversations are archived.
    std::string archived;
    for (const char* user : {"alice", "bob", "dave"})
        archived +=
            "dn: " + server.user_dn(user) + "\nchangetype: modify\nadd: vqpArchive\nvqpArchive: 1\n\n";
    if (!server.AddLdif(archived)) {
        std::fprintf(stderr, "Archiving could not be turned on for the demo users: %s\n",
                     server.error().c_str());
        return false;
    }
    if (!GrantArchiveSearch(server)) return false;
    if (!SeedContactLists(server)) return false;
    std::FILE* marker = std::fopen((server.folder() + "/" + kPreparedMarker).c_str(), "w");
    return marker && std::fclose(marker) == 0;
}

}  // namespace

std::string ServiceDn(const qpslapd::Instance& server)
{
    return "ou=Quillpost," + server.suffix();
}

std::map<std::string, std::vector<std::string>> ContactLists(const qpslapd::Instance& server)
{
    // Records "id;parent;sequence;type;status;dn;name;comment": type 1 a folder (status 0: expanded),
    // type 2 a contact; parent 0 is the root folder.
    return {
        {"alice",
         {"1;0;0;2;;" + server.user_dn("bob") + ";Bob;", "2;0;1;1;0;;Sales;",
          "3;2;0;2;;" + server.user_dn("dave") + ";Dave;"}},
        {"bob", {"1;0;0;2;;" + server.user_dn("alice") + ";Alice;"}},
    };
}

bool UseRunRoot(const std::string& run)
{
    std::error_code ec;
    const std::string root = fs::absolute(run + "/root", ec).lexically_normal().string();
    if (ec) return false;
    std::string error;
    if (!qpslapd::InstallDirectoryLibraries(root, &error)) {
        std::fprintf(stderr, "%s", error.c_str());
        return false;
    }
    return setenv("QP_ROOT", root.c_str(), 1) == 0;
}

std::unique_ptr<qpslapd::Instance> StartDirectory(const std::string& run, bool* prepared)
{
    *prepared = false;
    qpslapd::Options options;
    options.folder = run + "/directory";
    options.system_schema = false;  // the schema tool brings it
    options.seed_users = false;     // added once the schema is there
    std::string error;
    auto server = qpslapd::Instance::Start(options, &error);
    if (!server) {
        std::fprintf(stderr, "The directory server in %s did not start: %s\n", options.folder.c_str(),
                     error.c_str());
        return nullptr;
    }
    if (fs::exists(server->folder() + "/" + kPreparedMarker)) return server;
    // A first start, or one whose preparation was interrupted: every step completes what is missing.
    if (!Prepare(run, *server)) return nullptr;
    *prepared = true;
    return server;
}

}  // namespace demo
