/*
 * Builds, starts and manages a throwaway or reusable slapd directory server, whose state all lies
 * in one folder. Start runs Create, which either prepares a new folder or hands an existing one to
 * Reopen. A new instance is loaded offline with slapadd and launched, and is then changed only
 * through ldapmodify. The folder, the two ports and the process id are shared by the methods: the
 * ports must be chosen before Launch, and later calls reuse them. InstallDirectoryLibraries stands
 * apart and only lays out symbolic links.
 */
#include "tools/slapd_instance/slapd_instance.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tools/slapd_instance/slapd_config.h"
#include "tools/slapd_instance/slapd_process.h"

namespace qpslapd {
namespace {

namespace fs = std::filesystem;

constexpr char kInstanceFile[] = "instance.conf";

// Random hex text: the instance's rootdn passwords are made per instance and live only in its folder.
std::string RandomHex(size_t length)
{
    std::random_device random;
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += kDigits[random() % 16];
    return text;
}

std::string MakeFolder()
{
    std::error_code ec;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // create_directory returns false when the name already exists, so a folder that was there
        // before is never taken over; the next attempt draws a new name. After five failures the
        // empty result makes Create fail.
        const fs::path path = fs::temp_directory_path(ec) / ("qp-slapd-" + RandomHex(12));
        if (fs::create_directory(path, ec)) {
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
            return path.string();
        }
    }
    return {};
}

// True when any "dn:" line of the LDIF names an entry under cn=config.
bool NamesConfig(const std::string& ldif)
{
    size_t at = 0;
    while ((at = ldif.find("dn:", at)) != std::string::npos) {
        if (at == 0 || ldif[at - 1] == '\n') {
            // Without a final newline, find returns npos and substr runs to the end of the text.
            // For "dn: olcDatabase={1}mdb,cn=config" the lowered line ends with "cn=config" and
            // matches; the second test below allows for CRLF line ends.
            std::string line = ldif.substr(at, ldif.find('\n', at) - at);
            for (char& c : line)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (line.ends_with("cn=config") || line.ends_with("cn=config\r")) return true;
        }
        // Steps past this "dn:", or the next find would return the same position forever.
        at += 3;
    }
    return false;
}

// Empty when the build defines no plug-in path; Create then skips the plug-in lines and
// plugin_loaded_ stays false.
std::string PluginPath()
{
#ifdef QP_SLAPD_PLUGIN_PATH
    return QP_SLAPD_PLUGIN_PATH;
#else
    return {};
#endif
}

}  // namespace

std::unique_ptr<Instance> Instance::Start(const Options& options, std::string* error)
{
    std::unique_ptr<Instance> server(new Instance());
    if (server->Create(options)) return server;
    // The reason is copied out before the failed object is destroyed. Its destructor may delete
    // the folder with the logs, which is why the failure texts carry the log contents themselves.
    if (error != nullptr) *error = server->error();
    return nullptr;
}

Instance::~Instance()
{
    // The server must be gone before its folder is removed, since it works on the database files
    // in there.
    Stop();
    if (!folder_.empty() && !keep_folder_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

std::string Instance::ldap_url() const
{
    return "ldap://127.0.0.1:" + std::to_string(ldap_port_);
}
std::string Instance::ldaps_url() const
{
    return "ldaps://127.0.0.1:" + std::to_string(ldaps_port_);
}

// The name is not checked against the seeded users: any name but "dave" gives a DN under ou=users,
// whether or not such an entry exists.
std::string Instance::user_dn(const std::string& name) const
{
    return "cn=" + name + (name == "dave" ? ",ou=sales," : ",ou=users,") + suffix_;
}

// Returns false so that callers can write "return Fail(...)". A later success does not clear the
// stored reason.
bool Instance::Fail(std::string reason)
{
    error_ = std::move(reason);
    return false;
}

bool Instance::Create(const Options& options)
{
    // Set before the branch to Reopen, which also needs it when the former ports cannot be used.
    free_port_ = options.free_port ? options.free_port : AnyFreePort;
    if (!options.folder.empty()) {
        if (!UseFolder(options.folder)) return false;
        // An existing instance file decides: the suffix, seed, schema, plug-in and extra LDIF
        // options are then not applied, because the folder already has its own.
        if (fs::exists(folder_ + "/" + kInstanceFile)) return Reopen();
    } else {
        folder_ = MakeFolder();
    }
    if (folder_.empty()) return Fail("cannot make a temporary folder");
    const std::string log = folder_ + "/setup.log";
    suffix_ = options.suffix;
    admin_dn_ = "cn=admin," + suffix_;
    admin_password_ = "adm-" + RandomHex(16);
    config_dn_ = "cn=config";
    config_password_ = "cfg-" + RandomHex(16);
    server_name_ = "qp-test-slapd-" + RandomHex(6);
    ca_file_ = folder_ + "/ca.pem";

    const std::string data = DataLdif(suffix_, options.seed_users);
    if (data.empty()) return Fail("no seed entry for suffix " + suffix_);
    InstanceFiles files{
        folder_, suffix_, admin_dn_, admin_password_, config_password_, {}, options.system_schema};
    const std::string plugin = PluginPath();
    if (options.load_plugin && !plugin.empty()) {
        const std::string arguments =
            " treeName=" + tree_name_ + " base=" + suffix_ + " expiredAttribute=qpTestPasswordExpired";
        // Both lines get the same arguments, for example "treeName=QPTREE base=o=quillpost" with
        // the default names.
        files.plugin_lines.push_back("extendedop " + plugin + " qp_slapd_extop_init" + arguments);
        files.plugin_lines.push_back("preoperation " + plugin + " qp_slapd_bind_init" + arguments);
        plugin_loaded_ = true;
    }
    std::error_code ec;
    fs::create_directories(folder_ + "/slapd.d", ec);
    fs::create_directories(folder_ + "/db", ec);
    const std::string config_file = folder_ + "/config.ldif", data_file = folder_ + "/data.ldif";
    if (!MakeCertificates(folder_, log) || !WriteText(config_file, ConfigLdif(files)) ||
        !WriteText(data_file, data) ||
        !WriteText(folder_ + "/rootdse.ldif", RootDseLdif(server_name_, tree_name_)))
        return Fail("cannot make the instance files\n" + ReadText(log));
    // Database 0 is the configuration and must be loaded first: the second slapadd reads it from
    // slapd.d to learn about database 1, which takes the data. Both run before the server is
    // launched.
    if (RunTool({"slapadd", "-q", "-n", "0", "-F", folder_ + "/slapd.d", "-l", config_file}, log) != 0 ||
        RunTool({"slapadd", "-q", "-n", "1", "-F", folder_ + "/slapd.d", "-l", data_file}, log) != 0)
        return Fail("slapadd failed\n" + ReadText(log));
    if (!LaunchOnFreePorts()) return false;
    // The root DSE file can only be named once the schema that defines its attributes is loaded; set
    // live, it is kept in cn=config for restarts.
    if (!RunLdapModify(
            "dn: cn=config\nchangetype: modify\nadd: olcRootDSE\nolcRootDSE: " + folder_ + "/rootdse.ldif\n",
            true))
        return false;
    for (const auto& ldif : options.extra_ldif) {
        if (!AddLdif(ldif)) return false;
    }
    // A temporary instance gets no instance file and keep_folder_ stays false, so the destructor
    // removes it. A caller's folder is also removed if setup failed before this point, which
    // leaves no half-made instance behind.
    if (options.folder.empty()) return true;
    // From here on the folder holds a complete instance that a later start reopens.
    if (!SaveInstance()) return Fail("cannot write " + folder_ + "/" + kInstanceFile);
    keep_folder_ = true;
    return true;
}

bool Instance::UseFolder(const std::string& folder)
{
    std::error_code ec;
    const fs::path path = fs::absolute(folder, ec);
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) return Fail("cannot make the folder " + folder);
    // folder_ is set only once the directory exists, so an earlier failure leaves it empty and the
    // destructor removes nothing. The path is absolute, so it does not depend on the working
    // directory later.
    folder_ = path.lexically_normal().string();
    if (!fs::exists(path / kInstanceFile) && !fs::is_empty(path, ec)) {
        // Not ours: never start over in (or remove) a folder with other files.
        keep_folder_ = true;
        return Fail(folder_ + " holds other files and no directory instance");
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

// The instance's names, passwords and ports, readable by the owner only, for Reopen.
bool Instance::SaveInstance() const
{
    const std::string text = "suffix=" + suffix_ + "\nadmin_dn=" + admin_dn_ +
                             "\nadmin_password=" + admin_password_ + "\nconfig_dn=" + config_dn_ +
                             "\nconfig_password=" + config_password_ + "\nserver_name=" + server_name_ +
                             "\ntree_name=" + tree_name_ + "\nldap_port=" + std::to_string(ldap_port_) +
                             "\nldaps_port=" + std::to_string(ldaps_port_) +
                             "\nplugin=" + (plugin_loaded_ ? "1" : "0") + "\n";
    return WriteText(folder_ + "/" + kInstanceFile, text);
}

bool Instance::Reopen()
{
    // Set before anything can fail, so that a failed reopen does not delete the caller's data.
    keep_folder_ = true;
    reopened_ = true;
    std::map<std::string, std::string> values;
    std::istringstream lines(ReadText(folder_ + "/" + kInstanceFile));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first "=" only, since DNs contain more of them: "suffix=o=quillpost" gives
        // the key "suffix" and the value "o=quillpost".
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (const char* key : {"suffix", "admin_dn", "admin_password", "config_dn", "config_password",
                            "server_name", "tree_name", "ldap_port", "ldaps_port"}) {
        // A missing key reads as empty here and is refused like an empty value. "plugin" is not in
        // the list, so without it the instance counts as having no plug-in.
        if (values[key].empty()) return Fail(folder_ + "/" + kInstanceFile + " lacks " + key);
    }
    suffix_ = values["suffix"];
    admin_dn_ = values["admin_dn"];
    admin_password_ = values["admin_password"];
    config_dn_ = values["config_dn"];
    config_password_ = values["config_password"];
    server_name_ = values["server_name"];
    tree_name_ = values["tree_name"];
    plugin_loaded_ = values["plugin"] == "1";
    ca_file_ = folder_ + "/ca.pem";
    ldap_port_ = static_cast<uint16_t>(std::strtoul(values["ldap_port"].c_str(), nullptr, 10));
    ldaps_port_ = static_cast<uint16_t>(std::strtoul(values["ldaps_port"].c_str(), nullptr, 10));
    // Text that is not a number gives port 0, which skips the former ports, as does an equal pair.
    if (ldap_port_ != 0 && ldaps_port_ != 0 && ldap_port_ != ldaps_port_ && Launch()) return true;
    // The new ports are written back so that the next start tries these first.
    return LaunchOnFreePorts() && SaveInstance();
}

// Ports can be taken between choosing and binding; choose again a few times.
bool Instance::LaunchOnFreePorts()
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        ldap_port_ = free_port_();
        ldaps_port_ = free_port_();
        // Nothing is bound between the two calls, so the chooser may return the same port twice.
        // Such a pair uses up one of the four attempts.
        if (ldap_port_ == 0 || ldaps_port_ == 0 || ldap_port_ == ldaps_port_) continue;
        if (Launch()) return true;
    }
    return Fail("slapd did not start\n" + ReadText(folder_ + "/slapd.log"));
}

// Sends all seeded users again and lets ldapmodify continue past those that exist, so it can be
// called repeatedly.
bool Instance::AddSeedUsers()
{
    return RunLdapModify(UsersLdif(suffix_), false, true);
}

bool Instance::Launch()
{
    // Both URLs form one argument, separated by a space, as -h expects. The -d option keeps slapd
    // in the foreground, so pid_ remains the server's own id; without it slapd would fork and
    // detach.
    pid_ =
        Spawn({"slapd", "-F", folder_ + "/slapd.d", "-h", ldap_url() + "/ " + ldaps_url() + "/", "-d", "0"},
              folder_ + "/slapd.log");
    if (pid_ < 0) return false;
    if (WaitReady()) return true;
    StopChild(pid_);
    // Cleared so that a later Stop or the destructor does not act on an id the system may have
    // given to another process.
    pid_ = -1;
    return false;
}

// Polls every 25 ms for up to 15 seconds until both ports accept a connection. Checking the
// process first ends the wait early when slapd exits at startup, for instance because a port is
// taken.
bool Instance::WaitReady()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (!IsRunning(pid_)) return false;
        if (CanConnect(ldap_port_) && CanConnect(ldaps_port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool Instance::Stop()
{
    if (pid_ <= 0) return false;
    const bool gone = StopChild(pid_);
    pid_ = -1;
    return gone;
}

bool Instance::Restart()
{
    // The result is ignored: false may just mean that the server was not running. The ports stay
    // unchanged, so URLs handed out earlier remain valid.
    Stop();
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Launch()) return true;
        // The old listening sockets may still be closing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Fail("restart failed\n" + ReadText(folder_ + "/slapd.log"));
}

bool Instance::AddLdif(const std::string& ldif)
{
    return RunLdapModify(ldif, NamesConfig(ldif));
}

bool Instance::RunLdapModify(const std::string& ldif, bool as_config, bool keep_existing)
{
    // Gives each call its own files. In a new instance the root DSE change is number 1 and the
    // first extra LDIF text is number 2.
    const std::string number = std::to_string(++ldif_counter_);
    const std::string ldif_file = folder_ + "/apply-" + number + ".ldif";
    const std::string secret_file = folder_ + "/apply-" + number + ".secret";
    const std::string log = folder_ + "/apply-" + number + ".log";
    // The password goes through a file readable only by us, never on the command line.
    if (!WriteText(ldif_file, ldif) ||
        !WriteText(secret_file, as_config ? config_password_ : admin_password_))
        return Fail("cannot write " + ldif_file);
    // With -y the whole file content is the password, so the secret is written without a newline.
    // -a makes records without a changetype additions.
    std::vector<std::string> command{
        "ldapmodify", "-a",        "-x", "-H",     ldap_url(), "-D", as_config ? config_dn_ : admin_dn_,
        "-y",         secret_file, "-f", ldif_file};
    if (keep_existing) command.push_back("-c");  // go on past records that are there already
    const int status = RunTool(command, log);
    std::error_code ec;
    // Removed whether or not the tool succeeded; the LDIF and log files stay in the folder.
    fs::remove(secret_file, ec);
    constexpr int kAlreadyExists = 68;
    // Status 68 passes only with keep_existing, where entries that are already there are expected;
    // for AddLdif it is a failure.
    if (status != 0 && !(keep_existing && status == kAlreadyExists))
        return Fail("ldapmodify failed (" + std::to_string(status) + ")\n" + ReadText(log));
    return true;
}

bool InstallDirectoryLibraries(const std::string& root, std::string* error)
{
    std::string failures;
    const fs::path lib = fs::path(root) / "opt/varden/quillpost/lib";
    std::error_code ec;
    fs::create_directories(lib, ec);
    // The null pair keeps the array from being empty when none of the paths is defined; the loop
    // skips it.
    const std::pair<const char*, const char*> libraries[] = {
#ifdef QP_DIRCLIENT_PATH
        {"libdirclient.so.0", QP_DIRCLIENT_PATH},
#endif
#ifdef QP_DIRCLIENTSSL_PATH
        {"libdirclientssl.so.0", QP_DIRCLIENTSSL_PATH},
#endif
#ifdef QP_DIREXT_PATH
        {"libdirext.so.0", QP_DIREXT_PATH},
#endif
        {nullptr, nullptr},
    };
#ifdef QP_ARXSDK_PATH
    // The directory's own SDK lives in its own product folder.
    const fs::path sdk = fs::path(root) / "opt/varden/Arbordex/lib";
    fs::create_directories(sdk, ec);
    fs::remove(sdk / "libarxsdk.so.1", ec);
    fs::create_symlink(QP_ARXSDK_PATH, sdk / "libarxsdk.so.1", ec);
    if (ec) failures += "cannot link " + sdk.string() + "/libarxsdk.so.1: " + ec.message() + "\n";
#endif
    for (const auto& [name, target] : libraries) {
        if (!name) continue;
        const fs::path link = lib / name;
        // create_symlink fails on an existing name, so an old link is removed first and the
        // function can be run again. The error code is then overwritten by the link step, so only
        // that result counts.
        fs::remove(link, ec);
        fs::create_symlink(target, link, ec);
        if (ec) failures += "cannot link " + link.string() + " to " + target + ": " + ec.message() + "\n";
    }
    // One failed link does not stop the others; the reasons are collected, one per line. On
    // success *error becomes empty.
    if (error != nullptr) *error = failures;
    return failures.empty();
}

}  // namespace qpslapd
