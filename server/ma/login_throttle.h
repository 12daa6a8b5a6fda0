// Failed-login throttle shared by the client/server logins and the web console: failures are counted per
// user name and per source address; after each failure the name (and, once it has failed often, the
// address) is held for a delay that doubles with every further failure, and a name that failed
// `lockoutFailures` times in a row is locked out for `lockout`. While a name or address is held or locked,
// an attempt is refused without its password being checked, so parallel connections gain nothing. Nothing
// here sleeps: callers send the refusal when `replyAt` has come (or at once, where they cannot defer).
//
// Thread-safe. Memory is bounded: entries whose time has passed are dropped, and past `kMaxEntries` the
// oldest go first.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qpma {

struct LoginThrottleSettings {
    std::chrono::milliseconds delay{1000};  // the first hold; doubles per failure up to 64 times it
    uint32_t lockoutFailures = 10;          // failures in a row that lock a name out; 0: never
    std::chrono::seconds lockout{300};      // how long a lock-out lasts; also how long a failure counts
};

// The settings an agent's switches give (-loginfailures, -loginlockout, -logindelay; a negative value, and
// a lock-out of 0, was not given and keeps the default).
LoginThrottleSettings LoginThrottleSettingsOf(int32_t failures, int32_t lockoutSeconds, int32_t delayMs);

// How long a login waits for another attempt of the same name to be judged before it is answered busy.
inline constexpr std::chrono::seconds kLoginClaimWait{30};

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxEntries = 100000;

    struct Verdict {
        bool admitted = true;       // false: refuse without checking the password
        Clock::time_point replyAt;  // for a refusal: when to send it
    };
    struct Failure {
        Clock::time_point replyAt;  // when to send the failure reply
        bool lockedOut = false;     // this failure locked the name out (report it once)
    };

    explicit LoginThrottle(LoginThrottleSettings settings = {}) : settings_(settings) {}
    void Configure(LoginThrottleSettings settings);
    LoginThrottleSettings Settings() const;

    // The names of one attempt: every name the login may be checked under (empty ones are skipped), so
    // that naming another user beside the one attacked does not escape that user's count.
    using Names = std::vector<std::string>;

    // Whether an attempt for `names` from `address` may be checked now.
    Verdict Admit(const Names& names, std::string_view address, Clock::time_point now = Clock::now());
    // Records a failed check of an attempt that started at `started`.
    Failure Failed(const Names& names, std::string_view address, Clock::time_point started,
                   Clock::time_point now = Clock::now());
    // A successful login clears the names' failures (the address keeps its own).
    void Succeeded(const Names& names);

    // The name as counted: letter case and the blanks a directory ignores do not make another name.
    static std::string NameKey(std::string_view name);

  private:
    struct Entry {
        uint32_t failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point heldUntil;
        Clock::time_point lockedUntil;
    };
    Entry& Find(const std::string& key, Clock::time_point now);  // made when missing
    // Drops entries that no longer hold anything, then the oldest, until a failure's entries fit.
    void Prune(Clock::time_point now);
    Clock::time_point Hold(const Entry& entry, Clock::time_point from) const;

    mutable std::mutex lock_;
    LoginThrottleSettings settings_;
    std::map<std::string, Entry> entries_;  // "u:" + name key, "a:" + address
};

// The agent's one throttle, for client and console logins alike.
LoginThrottle& AppLoginThrottle();

// One client login's claim on its names while its password is checked. Logins run side by side, and a
// failure holds the name only once it is known: without the claim, parallel connections could have as
// many guesses checked at once as there are login threads. A second attempt for a claimed name waits
// until the first has been judged (it then meets the hold a failure set, or is checked in turn).
class LoginNameClaim {
  public:
    // Waits at most `wait` for the names to be free.
    LoginNameClaim(const LoginThrottle::Names& names, std::chrono::milliseconds wait);
    ~LoginNameClaim();
    LoginNameClaim(const LoginNameClaim&) = delete;
    LoginNameClaim& operator=(const LoginNameClaim&) = delete;
    // False when another attempt held one of the names for the whole wait.
    bool held() const { return held_; }

  private:
    std::vector<std::string> keys_;
    bool held_ = false;
};

// `text` with control characters shown as "?", at most `limit` bytes: user-supplied names in log lines.
std::string PrintableName(std::string_view text, size_t limit = 128);

}  // namespace qpma
