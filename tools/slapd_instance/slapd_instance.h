// A private OpenLDAP directory server (slapd) on 127.0.0.1, on free ports (plain and TLS) in a folder of its
// own, with the system's schema, a generated CA and server certificate, a seeded tree and (when built) the
// system's server plug-in. Stopped by its process id; can be restarted on the same ports with the same
// data; several may run at once. The tests' directory fixture and the main job's demo directory both start
// theirs through it. Linux only.
//
// Seeded tree (under suffix S, default "o=quillpost"):
//   S                          the suffix entry (organization, or the class its first RDN needs)
//   ou=users,S                 organizationalUnit
//   cn=alice,ou=users,S        inetOrgPerson, uid alice, password "alice-pw"
//   cn=bob,ou=users,S          inetOrgPerson, uid bob,   password "bob-pw"
//   cn=carol,ou=users,S        inetOrgPerson, uid carol, password "carol-pw", marked expired
//                              (qpTestPasswordExpired: TRUE; with the plug-in a bind is refused with the
//                              expired text)
//   ou=sales,S                 organizationalUnit
//   cn=dave,ou=sales,S         inetOrgPerson, uid dave,  password "dave-pw"
// Passwords are stored as clear text so that a compare of userPassword matches them.
// Root DSE: serverName, dsaName and directoryTreeName (see server_name() and tree_name()).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qpslapd {

struct Options {
    std::string suffix = "o=quillpost";
    // LDIF texts applied after the first start, in order (records without a changetype are added).
    // A text whose records name cn=config is applied as the config rootdn, any other as the data rootdn.
    std::vector<std::string> extra_ldif;
    // Loads the system's server plug-in (name conversion, bind texts) when it was built.
    bool load_plugin = true;
    // False leaves the system's schema out (the instance's auxiliary classes then carry none of its
    // attributes), for servers whose schema the system's tools extend.
    bool system_schema = true;
    // A folder of the caller's for the instance, kept when the server stops (default: a temporary folder
    // removed with the server). A folder that already holds an instance made this way starts that instance
    // again with its data and passwords, on its former ports when they are free.
    std::string folder;
    // False leaves the seeded users out (AddSeedUsers adds them later).
    bool seed_users = true;
    // Chooses each port of 127.0.0.1 to listen on (0: none found). Default: one the system finds free.
    std::function<uint16_t()> free_port;
};

// One seeded user.
struct SeedUser {
    const char* name;      // the cn and uid
    const char* password;  // demo and test clear text
};
// alice, bob, carol (expired) under ou=users; dave under ou=sales.
inline constexpr SeedUser kSeedUsers[] = {
    {"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}, {"dave", "dave-pw"}};

class Instance {  // RAII: destructor stops the server and removes its folder unless the caller's
  public:
    // Starts a new instance. Returns nullptr on error, with the reason (and slapd's log) in *error when
    // `error` is not null.
    static std::unique_ptr<Instance> Start(const Options& options, std::string* error);
    virtual ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    uint16_t ldap_port() const { return ldap_port_; }
    uint16_t ldaps_port() const { return ldaps_port_; }
    std::string ldap_url() const;   // "ldap://127.0.0.1:PORT"
    std::string ldaps_url() const;  // "ldaps://127.0.0.1:PORT"
    // PEM of the CA that signed the server certificate.
    const std::string& ca_file() const { return ca_file_; }
    const std::string& suffix() const { return suffix_; }
    const std::string& admin_dn() const { return admin_dn_; }  // data rootdn
    const std::string& admin_password() const { return admin_password_; }
    const std::string& config_dn() const { return config_dn_; }  // cn=config rootdn
    const std::string& config_password() const { return config_password_; }
    const std::string& folder() const { return folder_; }  // the instance's private folder
    // Root DSE values.
    const std::string& tree_name() const { return tree_name_; }
    const std::string& server_name() const { return server_name_; }
    // DN of a seeded user by name ("alice" -> "cn=alice,ou=users,S"; "dave" -> "cn=dave,ou=sales,S").
    std::string user_dn(const std::string& name) const;
    bool plugin_loaded() const { return plugin_loaded_; }
    // True when the instance was started again from the folder of an earlier one.
    bool reopened() const { return reopened_; }
    pid_t pid() const { return pid_; }
    // Why the last failed call failed ("" before any failure).
    const std::string& error() const { return error_; }

    // Stops the server (SIGTERM, then waits until the process is gone). True when it was running and is gone.
    bool Stop();
    // Stops it when running and starts it again on the same ports with the same data. False (see error())
    // when it does not come back.
    bool Restart();
    // Applies an LDIF text with ldapmodify (records without changetype are added); as the config rootdn
    // when it names cn=config, else as the data rootdn. False (see error()) when the tool fails.
    bool AddLdif(const std::string& ldif);
    // Adds the seeded users (see above) that are not there yet, as the data rootdn. False (see error()).
    bool AddSeedUsers();

  protected:
    Instance() = default;
    // Makes (or reopens) and starts the instance. False with the reason in error().
    bool Create(const Options& options);

  private:
    bool Fail(std::string reason);
    bool Launch();
    bool WaitReady();
    bool RunLdapModify(const std::string& ldif, bool as_config, bool keep_existing = false);
    bool UseFolder(const std::string& folder);
    bool SaveInstance() const;
    bool Reopen();
    bool LaunchOnFreePorts();

    std::function<uint16_t()> free_port_;
    std::string folder_;
    std::string ca_file_;
    std::string suffix_;
    std::string admin_dn_, admin_password_;
    std::string config_dn_, config_password_;
    std::string tree_name_ = "QPTREE";
    std::string server_name_;
    std::string error_;
    uint16_t ldap_port_ = 0;
    uint16_t ldaps_port_ = 0;
    pid_t pid_ = -1;
    bool plugin_loaded_ = false;
    int ldif_counter_ = 0;
    bool keep_folder_ = false;
    bool reopened_ = false;
};

// Lays out the QP_ROOT-relative library paths the directory back-end loads by full path
// ($root/opt/varden/quillpost/lib/libdirclient.so.0, libdirclientssl.so.0, libdirext.so.0, and the
// direct-access SDK $root/opt/varden/Arbordex/lib/libarxsdk.so.1), as symbolic links to the built
// libraries. Libraries that were not built are left out. False, with the reason in *error when `error` is
// not null, when a link cannot be made.
bool InstallDirectoryLibraries(const std::string& root, std::string* error);

}  // namespace qpslapd
