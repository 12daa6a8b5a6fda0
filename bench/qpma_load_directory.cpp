// The directory operations of agent logins, run straight against the directory server with libldap: one
// thread per unit in flight, each with a connection bound as the agent (as the agent's pooled ones are),
// taking user numbers from a shared counter.
#include "bench/qpma_load_directory.h"

#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qpload {
namespace {

using Clock = std::chrono::steady_clock;

// An LDAP connection that unbinds when it goes.
class Ldap {
  public:
    Ldap() = default;
    Ldap(const Ldap&) = delete;
    Ldap& operator=(const Ldap&) = delete;
    ~Ldap()
    {
        if (ld_ != nullptr) ldap_unbind_ext_s(ld_, nullptr, nullptr);
    }

    // Connects to `url`; an LDAP result code.
    int Open(const std::string& url)
    {
        if (int rc = ldap_initialize(&ld_, url.c_str()); rc != LDAP_SUCCESS) return rc;
        const int version = LDAP_VERSION3;
        ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        return LDAP_SUCCESS;
    }
    int Bind(const std::string& dn, const std::string& password)
    {
        berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
        return ldap_sasl_bind_s(ld_, dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    }
    // A search whose entries are only counted; an LDAP result code, *entries the number found.
    int Search(const std::string& base, int scope, const std::string& filter, const char* const* attributes,
               int* entries)
    {
        LDAPMessage* result = nullptr;
        const int rc =
            ldap_search_ext_s(ld_, base.c_str(), scope, filter.c_str(), const_cast<char**>(attributes), 0,
                              nullptr, nullptr, nullptr, 0, &result);
        *entries = result != nullptr ? ldap_count_entries(ld_, result) : 0;
        ldap_msgfree(result);
        return rc;
    }
    int Replace(const std::string& dn, const char* attribute, const std::string& value)
    {
        char* values[] = {const_cast<char*>(value.c_str()), nullptr};
        LDAPMod mod{};
        mod.mod_op = LDAP_MOD_REPLACE;
        mod.mod_type = const_cast<char*>(attribute);
        mod.mod_values = values;
        LDAPMod* mods[] = {&mod, nullptr};
        return ldap_modify_ext_s(ld_, dn.c_str(), mods, nullptr, nullptr);
    }

  private:
    LDAP* ld_ = nullptr;
};

// The connection of one worker, bound with the agent's identity.
struct Worker {
    Ldap agent;
};

std::string Describe(const char* step, int rc)
{
    return std::string(step) + ": " + ldap_err2string(rc) + " (" + std::to_string(rc) + ")";
}

// The attributes a login reads of the user's entry (the user table's, as far as the entry holds them).
constexpr const char* kUserAttributes[] = {
    "cn", "uid", "mail", "sn", "vqpPolicyDN", "vqpContactList", "vqpLastLogin", nullptr};
constexpr const char* kNameAttributes[] = {"cn", nullptr};

// Runs `unit` for users 0 .. count-1 with `inFlight` workers; `operations` is the requests one unit makes.
DirectoryRun Run(const Installation& installation, int count, int inFlight, int operations,
                 const std::function<int(Worker&, int, std::string*)>& unit)
{
    DirectoryRun run;
    inFlight = std::max(1, std::min(inFlight, count));
    std::vector<Worker> workers(static_cast<size_t>(inFlight));
    for (Worker& worker : workers) {
        const qpslapd::Instance& directory = installation.directory();
        int rc = worker.agent.Open(directory.ldap_url());
        if (rc == LDAP_SUCCESS) rc = worker.agent.Bind(directory.admin_dn(), directory.admin_password());
        if (rc != LDAP_SUCCESS) {
            run.failed = count;
            run.firstError = Describe("connecting", rc);
            return run;
        }
    }
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::mutex errorLock;
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (Worker& worker : workers)
        threads.emplace_back([&, w = &worker] {
            for (int i = next++; i < count; i = next++) {
                std::string error;
                if (unit(*w, i, &error) == LDAP_SUCCESS) {
                    ++done;
                    continue;
                }
                ++failed;
                std::lock_guard guard(errorLock);
                if (run.firstError.empty()) run.firstError = error;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.done = done.load();
    run.failed = failed.load();
    run.operations = static_cast<long>(run.done) * operations;
    return run;
}

// The stamp a login writes: the time in seconds, as the agent writes it.
int Stamp(Worker& worker, const std::string& dn, std::string* error)
{
    const int rc =
        worker.agent.Replace(dn, "vqpLastLogin", std::to_string(static_cast<long long>(std::time(nullptr))));
    if (rc != LDAP_SUCCESS) *error = Describe("last-login stamp", rc);
    return rc;
}

}  // namespace

DirectoryRun RunDirectoryLogins(const Installation& installation, int count, int inFlight)
{
    return Run(installation, count, inFlight, 5, [&installation](Worker& worker, int index, std::string* error) {
        const std::string name = UserName(index);
        int entries = 0;
        int rc =
            worker.agent.Search(installation.users_base(), LDAP_SCOPE_ONELEVEL,
                                "(&(cn=" + name + ")(objectClass=inetOrgPerson))", kNameAttributes, &entries);
        if (rc == LDAP_SUCCESS && entries != 1) rc = LDAP_NO_SUCH_OBJECT;
        if (rc != LDAP_SUCCESS) {
            *error = Describe("name look-up", rc);
            return rc;
        }
        const std::string dn = installation.user_dn(index);
        {
            // The agent checks the password on a connection of its own, closed at once.
            Ldap check;
            rc = check.Open(installation.directory().ldap_url());
            if (rc == LDAP_SUCCESS) rc = check.Bind(dn, UserPassword(index));
            if (rc != LDAP_SUCCESS) {
                *error = Describe("password bind", rc);
                return rc;
            }
        }
        // The user's entry is read twice: for the user's settings and for the policy applied to them.
        for (int read = 0; read < 2; ++read) {
            rc = worker.agent.Search(dn, LDAP_SCOPE_BASE, "(objectClass=*)", kUserAttributes, &entries);
            if (rc == LDAP_SUCCESS && entries != 1) rc = LDAP_NO_SUCH_OBJECT;
            if (rc != LDAP_SUCCESS) {
                *error = Describe("entry read", rc);
                return rc;
            }
        }
        return Stamp(worker, dn, error);
    });
}

DirectoryRun RunDirectoryWrites(const Installation& installation, int count, int inFlight)
{
    return Run(installation, count, inFlight, 1, [&installation](Worker& worker, int index, std::string* error) {
        return Stamp(worker, installation.user_dn(index), error);
    });
}

}  // namespace qpload
