// The agent registry.
#include "server/snmp/snmp_registry.h"

#include <algorithm>
#include <cstring>

// Keeps the registered agents in one list under one lock and answers row lookups from it. Each
// record carries a row index counted per type and a serial counted over all types; the serial lets
// a finished poll find its own record even if the same agent was removed and registered again
// meanwhile. Records leave the list as copies or are shown to a callback under the lock, so
// callers need hold no pointer into it.
const SnmpAgentKind* SnmpAgentKindOf(uint16_t type)
{
    for (const SnmpAgentKind& kind : kSnmpAgentKinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

const SnmpAgentKind* SnmpAgentKindNamed(const char* agentType)
{
    if (agentType == nullptr) return nullptr;
    for (const SnmpAgentKind& kind : kSnmpAgentKinds)
        if (std::strcmp(kind.agentType, agentType) == 0) return &kind;
    return nullptr;
}

SnmpAgentRegistry::SnmpAgentRegistry(Clock clock) : clock_(std::move(clock)) {}

int32_t SnmpAgentRegistry::Register(uint16_t type, uint16_t port, uint32_t ssl, const std::string& user,
                                    const std::string& password, bool* added)
{
    if (added) *added = false;
    // This also guards lastIndex_, which the type indexes below: only the types in the kinds table
    // get past it.
    if (SnmpAgentKindOf(type) == nullptr) return 0;
    std::lock_guard guard(lock_);
    for (SnmpAgentRecord& agent : agents_) {
        if (agent.type == type && agent.port == port) {
            // The polled values, redirect port and time of the last good poll stay, so registering
            // again does not put off the expiry.
            agent.ssl = ssl;
            agent.user = user;
            agent.password = password;
            return agent.index;
        }
    }
    SnmpAgentRecord agent;
    agent.serial = ++lastSerial_;
    agent.type = type;
    agent.port = port;
    agent.ssl = ssl;
    agent.user = user;
    agent.password = password;
    // Counting on from the last index keeps row numbers unique: with rows 1 and 2 given out and 2
    // removed, the next agent gets 3.
    agent.index = ++lastIndex_[type];
    agents_.push_front(std::move(agent));
    if (added) *added = true;
    return agents_.front().index;
}

int32_t SnmpAgentRegistry::RemoveAgent(uint16_t type, uint16_t port)
{
    std::lock_guard guard(lock_);
    const auto it = std::find_if(agents_.begin(), agents_.end(),
                                 [&](const SnmpAgentRecord& a) { return a.type == type && a.port == port; });
    if (it == agents_.end()) return 0;
    const int32_t index = it->index;
    agents_.erase(it);
    return index;
}

int32_t SnmpAgentRegistry::GetNextMibIndex(uint16_t type, int32_t index) const
{
    std::lock_guard guard(lock_);
    // 0 can stand for "none found" because indexes start at 1. With rows 1, 3 and 4 in any list
    // order, index 1 gives 3 and index 4 wraps to 1.
    int32_t smallest = 0, next = 0;
    for (const SnmpAgentRecord& agent : agents_) {
        if (agent.type != type) continue;
        if (smallest == 0 || agent.index < smallest) smallest = agent.index;
        if (agent.index > index && (next == 0 || agent.index < next)) next = agent.index;
    }
    return next != 0 ? next : smallest;
}

int32_t SnmpAgentRegistry::FirstIndex(uint16_t type) const
{
    // No index lies above INT32_MAX, so the search falls back to the smallest.
    return GetNextMibIndex(type, INT32_MAX);
}

bool SnmpAgentRegistry::ReadAgent(uint16_t type, int32_t index,
                                  const std::function<void(const SnmpAgentRecord&)>& read) const
{
    std::lock_guard guard(lock_);
    for (const SnmpAgentRecord& agent : agents_) {
        // Index 0 accepts the first record of the type, which is the newest because new ones go to
        // the front.
        if (agent.type == type && (index == 0 || agent.index == index)) {
            read(agent);
            return true;
        }
    }
    return false;
}

std::vector<SnmpPollTarget> SnmpAgentRegistry::PollTargets() const
{
    std::lock_guard guard(lock_);
    std::vector<SnmpPollTarget> targets;
    for (const SnmpAgentRecord& a : agents_)
        targets.push_back(
            {a.serial, a.type, a.host, a.port, a.ssl, a.redirectPort, a.user, a.password, a.values});
    return targets;
}

bool SnmpAgentRegistry::StorePollResult(const SnmpPollTarget& target, const SnmpPollResult& result,
                                        SnmpAgentRecord* removed)
{
    std::lock_guard guard(lock_);
    // Searching by type and port instead could store an old result in a newer registration.
    const auto it = std::find_if(agents_.begin(), agents_.end(),
                                 [&](const SnmpAgentRecord& a) { return a.serial == target.serial; });
    if (it == agents_.end()) return false;
    SnmpAgentRecord& agent = *it;
    agent.ssl = result.ssl;
    agent.redirectPort = result.redirectPort;
    agent.values = result.values;
    if (result.good) {
        agent.lastGoodPoll = clock_();
        return false;
    }
    // With the last good poll at 1000, a failure at 1060 keeps the agent and one at 1061 drops it.
    // Before a first good poll the time is 0, so the first failure already drops it.
    if (clock_() - agent.lastGoodPoll <= SNMP_POLL_EXPIRY_SECONDS) return false;
    // The copy has to be made before erase, which destroys the record `agent` refers to.
    if (removed) *removed = agent;
    agents_.erase(it);
    return true;
}

size_t SnmpAgentRegistry::size() const
{
    std::lock_guard guard(lock_);
    return agents_.size();
}

void SnmpAgentRegistry::Clear()
{
    std::lock_guard guard(lock_);
    // The index and serial counters are left alone, so later registrations continue the numbering.
    agents_.clear();
}
