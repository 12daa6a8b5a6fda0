// The clear-text MTP peers from the settings and the directory.
#include "server/aa/aa_mtp_peers.h"

#include <algorithm>
#include <sstream>

#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/aa/archive/archive_messages.h"
#include "server/engine/agent_objects.h"
#include "server/net/socket/socket.h"

namespace {

std::vector<std::string> SplitAddresses(const char* list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// The messaging agents' addresses as the directory holds them; empty (and logged) when it cannot be read.
std::vector<std::string> MessagingAgentAddresses()
{
    std::vector<std::string> addresses;
    QP_Engine* engine = AppGetData()->engine;
    const char* system = AppGetSystemSettings()->dn;
    if (engine == nullptr || system[0] == '\0') return addresses;
    DirConnection* conn = nullptr;
    RESULT rc = AgentOpenConnection(engine, &conn);
    if (rc == 0) rc = AgentReadMessagingAddresses(conn, system, &addresses);
    AgentCloseConnection(&conn);
    if (rc != 0) {
        AppLogFormat(1, "MTP", MSG_MTP_AGENTS_UNREAD, unsigned(rc));
        addresses.clear();
    }
    return addresses;
}

// The dotted form of an address or host name (its first address), or empty when it does not resolve.
std::string Dotted(MM_VOID kernel, const std::string& name)
{
    uint32_t address = 0xFFFFFFFF;
    char dotted[16] = {};
    if (svTcpAddr2UD(kernel, name.c_str(), &address) != 0 || address == 0xFFFFFFFF ||
        svTcpConnectInfo(kernel, address, dotted, nullptr) != 0)
        return {};
    return dotted;
}

}  // namespace

std::vector<std::string> MTPAllowedPeers()
{
    std::vector<std::string> names = SplitAddresses(AppGetSettings()->mtpAllowedPeers);
    for (std::string& name : MessagingAgentAddresses()) names.push_back(std::move(name));
    std::vector<std::string> peers;
    MM_VOID kernel = nullptr;
    if (!names.empty() && svTcpLoad(nullptr, 0, &kernel) != 0) return peers;
    for (const std::string& name : names) {
        std::string dotted = Dotted(kernel, name);
        if (dotted.empty())
            AppLogFormat(1, "MTP", MSG_MTP_PEER_UNRESOLVED, name.c_str());
        else if (std::find(peers.begin(), peers.end(), dotted) == peers.end())
            peers.push_back(std::move(dotted));
    }
    if (kernel != nullptr) svTcpUnload(&kernel);
    return peers;
}
