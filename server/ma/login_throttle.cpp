// Counting failed logins and deciding holds and lock-outs.
#include "server/ma/login_throttle.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>

#include "server/directory/directory_operations.h"

namespace qpma {
namespace {

// An address is held only after this many failures per failure that locks a name out: many users may
// share one address, and a name's own hold already slows the guessing of that name.
constexpr uint32_t kAddressAllowance = 5;
// Caps the shift in Hold at 1 << 6: with the default delay of one second a hold grows to 64
// seconds at the seventh failure and stays there.
constexpr uint32_t kMaxDoublings = 6;
constexpr size_t kSpare = 16;  // room a prune leaves for the entries of one failure

// The "u:" and "a:" prefixes keep names and addresses apart in the one map, so a user named like
// an address does not share its entry.
std::string UserKey(std::string_view name)
{
    return "u:" + LoginThrottle::NameKey(name);
}

std::string AddressKey(std::string_view address)
{
    return "a:" + std::string(address);
}

}  // namespace

LoginThrottleSettings LoginThrottleSettingsOf(int32_t failures, int32_t lockoutSeconds, int32_t delayMs)
{
    LoginThrottleSettings settings;
    if (failures >= 0) settings.lockoutFailures = uint32_t(failures);
    if (lockoutSeconds > 0) settings.lockout = std::chrono::seconds(lockoutSeconds);
    // Zero is accepted here: each hold then ends at the moment its attempt started.
    if (delayMs >= 0) settings.delay = std::chrono::milliseconds(delayMs);
    return settings;
}

// Holds and lock-outs already set keep their end times; later calls use the new values, also for
// how long old failures count.
void LoginThrottle::Configure(LoginThrottleSettings settings)
{
    std::lock_guard guard(lock_);
    settings_ = settings;
}

LoginThrottleSettings LoginThrottle::Settings() const
{
    std::lock_guard guard(lock_);
    return settings_;
}

std::string LoginThrottle::NameKey(std::string_view name)
{
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    // A name of blanks only becomes an empty key; substr would throw on the npos that the search
    // returns for it.
    std::string key = first == std::string_view::npos
                          ? std::string()
                          : DirComparableName(name.substr(first, last - first + 1));
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

// Call with lock_ held. Only the failure count starts again; hold and lock-out times stay as they
// are. The reference stays valid while other keys are added to the map.
LoginThrottle::Entry& LoginThrottle::Find(const std::string& key, Clock::time_point now)
{
    Entry& entry = entries_[key];
    // A failure counts for the lock-out time; an old run of failures starts again.
    if (entry.failures > 0 && now - entry.lastFailure > settings_.lockout) entry.failures = 0;
    return entry;
}

void LoginThrottle::Prune(Clock::time_point now)
{
    std::erase_if(entries_, [&](const auto& item) {
        const Entry& e = item.second;
        return now >= e.heldUntil && now >= e.lockedUntil && now - e.lastFailure > settings_.lockout;
    });
    // Still too full after dropping the expired entries: those with the oldest last failure go
    // until 99984 (100000 less kSpare) are left.
    while (!entries_.empty() && entries_.size() + kSpare > kMaxEntries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.lastFailure < b.second.lastFailure;
        });
        entries_.erase(oldest);
    }
}

// One failure gives the plain delay, three give four times it. The test for zero keeps the
// unsigned subtraction from wrapping round.
LoginThrottle::Clock::time_point LoginThrottle::Hold(const Entry& entry, Clock::time_point from) const
{
    const uint32_t doublings = std::min(entry.failures > 0 ? entry.failures - 1 : 0, kMaxDoublings);
    return from + settings_.delay * (1u << doublings);
}

// Only reads the entries: a refused attempt is not counted as a failure and does not lengthen a
// hold.
LoginThrottle::Verdict LoginThrottle::Admit(const Names& names, std::string_view address,
                                            Clock::time_point now)
{
    std::lock_guard guard(lock_);
    static const Entry kNone;
    // Looks up without operator[], which would add an entry for every name or address that is
    // merely tried.
    auto peek = [&](const std::string& key) -> const Entry& {
        auto found = entries_.find(key);
        return found != entries_.end() ? found->second : kNone;
    };
    Verdict verdict;
    Clock::time_point heldUntil = peek(AddressKey(address)).heldUntil;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        const Entry& user = peek(UserKey(name));
        if (now < user.lockedUntil) {
            verdict.admitted = false;
            // A locked name is answered after one plain delay, not at the end of the lock-out.
            verdict.replyAt = now + settings_.delay;
            return verdict;
        }
        // The latest hold among the address and all the names decides.
        heldUntil = std::max(heldUntil, user.heldUntil);
    }
    if (now < heldUntil) {
        verdict.admitted = false;
        verdict.replyAt = heldUntil;
    }
    return verdict;
}

LoginThrottle::Failure LoginThrottle::Failed(const Names& names, std::string_view address,
                                             Clock::time_point started, Clock::time_point now)
{
    std::lock_guard guard(lock_);
    // Prune comes before the Find calls, since it may erase entries that their references would
    // point to.
    if (entries_.size() + kSpare > kMaxEntries) Prune(now);
    Failure failure;
    // Counted from the start of the attempt, so the time the check took is part of the delay: with
    // one second, a check of 300 ms leaves 700 ms to wait.
    failure.replyAt = started + settings_.delay;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        Entry& user = Find(UserKey(name), now);
        ++user.failures;
        user.lastFailure = now;
        user.heldUntil = Hold(user, started);
        failure.replyAt = std::max(failure.replyAt, user.heldUntil);
        if (settings_.lockoutFailures > 0 && user.failures >= settings_.lockoutFailures) {
            user.lockedUntil = now + settings_.lockout;
            // The lock-out now does the blocking; the count starts again at zero, so after it a
            // name has its full number of tries.
            user.failures = 0;
            failure.lockedOut = true;
        }
    }
    Entry& from = Find(AddressKey(address), now);
    ++from.failures;
    from.lastFailure = now;
    // With 10 failures to a lock-out the allowance is 50; with lock-outs off (0) the floor of 2
    // makes it 10.
    const uint32_t allowance = kAddressAllowance * std::max<uint32_t>(settings_.lockoutFailures, 2);
    if (from.failures > allowance) {
        // Hold works on a copy with the allowance taken off, so the stored count stays whole: at
        // an allowance of 50, failure 51 holds for one delay and failure 53 for four.
        Entry counted = from;
        counted.failures -= allowance;
        from.heldUntil = Hold(counted, started);
        failure.replyAt = std::max(failure.replyAt, from.heldUntil);
    }
    return failure;
}

// Erasing the entry drops its hold and lock-out times along with the count.
void LoginThrottle::Succeeded(const Names& names)
{
    std::lock_guard guard(lock_);
    for (const std::string& name : names)
        if (!name.empty()) entries_.erase(UserKey(name));
}

namespace {

std::mutex g_claimLock;
std::condition_variable g_claimsChanged;
std::set<std::string> g_claimed;  // name keys of the attempts being checked; guarded by g_claimLock

}  // namespace

LoginNameClaim::LoginNameClaim(const LoginThrottle::Names& names, std::chrono::milliseconds wait)
{
    for (const std::string& name : names)
        if (!name.empty()) keys_.push_back(LoginThrottle::NameKey(name));
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    // Evaluated by wait_for with g_claimLock held. All keys must be free before one is taken, so
    // two attempts with overlapping names cannot each hold a part and wait for the other. Without
    // keys it is true at once.
    const auto free = [this] {
        return std::none_of(keys_.begin(), keys_.end(),
                            [](const std::string& key) { return g_claimed.count(key) != 0; });
    };
    std::unique_lock guard(g_claimLock);
    if (!g_claimsChanged.wait_for(guard, wait, free)) return;
    g_claimed.insert(keys_.begin(), keys_.end());
    held_ = true;
}

LoginNameClaim::~LoginNameClaim()
{
    // After a time-out nothing was inserted, and the keys in the set belong to another attempt, so
    // they must not be erased.
    if (!held_) return;
    {
        std::lock_guard guard(g_claimLock);
        for (const std::string& key : keys_)
            g_claimed.erase(key);
    }
    // Wakes all waiters, because they wait for different names and a single wake-up could reach
    // one whose names are still claimed.
    g_claimsChanged.notify_all();
}

LoginThrottle& AppLoginThrottle()
{
    static LoginThrottle throttle;
    return throttle;
}

std::string PrintableName(std::string_view text, size_t limit)
{
    std::string out(text.substr(0, limit));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace qpma
