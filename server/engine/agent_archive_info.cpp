// The archive settings of the engine at start-up: who may search the archive (the system container's
// vqpArchiveACL) and, for the messaging agent, where the archive agent that the system names as its
// archive master listens: its address (its own, else its server's) and its client/server and MTP ports.
// For the archive agent, the addresses of the system's messaging agents, found the same way.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"
#include "server/engine/agent_objects.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/user_login.h"

using engine_fields::FieldArray;

namespace {

struct ObjectList {
    FIELD_OBJECT* list = nullptr;
    ~ObjectList() { FreeObjects(&list); }
};

// vqpIPAddress and vqpPort of `dn` into *fields (read as texts).
RESULT ReadAddressAndPorts(DirConnection* conn, const char* dn, FieldArray* fields)
{
    FieldArray wanted;
    for (const char* name : {"vqpIPAddress", "vqpPort"})
        if (RESULT rc = AddField(wanted.out(), name, 0, FM_PLAIN, 0, 0, FT_SZ); rc != 0) return rc;
    ObjectList found;
    if (RESULT rc = DirReadEntry(conn, dn, wanted.get(), &found.list); rc != 0) return rc;
    if (found.list != nullptr && found.list->objectName != nullptr) {
        *fields = FieldArray(found.list->fields);
        found.list->fields = nullptr;
    }
    return 0;
}

std::vector<std::string> Texts(FIELD* fields, const char* attribute)
{
    std::vector<std::string> texts;
    engine_fields::ForEachValue(engine_fields::FindPresent(fields, attribute), [&](FIELD& value) {
        if (engine_fields::IsTextField(value) && !engine_fields::TextOf(value).empty())
            texts.emplace_back(engine_fields::TextOf(value));
        return false;
    });
    return texts;
}

std::string FirstText(FIELD* fields, const char* attribute)
{
    std::vector<std::string> texts = Texts(fields, attribute);
    return texts.empty() ? std::string() : texts.front();
}

// The decimal number that starts `text`, when it is a port.
std::optional<uint16_t> PortAt(std::string_view text)
{
    const size_t end = text.find_first_not_of("0123456789");
    std::optional<uint32_t> value = engine_fields::ParseDecimal(text.substr(0, end));
    if (!value || *value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// One vqpPort value: "C/S:<port>" or "MTP:<port>" anywhere in it, or a bare number (the client/server
// port when none is set yet).
void ApplyPortValue(std::string_view value, uint16_t* clientServer, uint16_t* mtp)
{
    constexpr std::string_view kClientServer = "C/S:";
    constexpr std::string_view kMtp = "MTP:";
    if (size_t at = value.find(kClientServer); at != std::string_view::npos) {
        if (auto port = PortAt(value.substr(at + kClientServer.size()))) *clientServer = *port;
    } else if (size_t mtpAt = value.find(kMtp); mtpAt != std::string_view::npos) {
        if (auto port = PortAt(value.substr(mtpAt + kMtp.size()))) *mtp = *port;
    } else if (*clientServer == 0 && value.find_first_not_of("0123456789") == std::string_view::npos) {
        if (auto port = PortAt(value)) *clientServer = *port;
    }
}

// The parent of `dn`, or empty when there is none or it lies directly under the directory root.
std::string ParentOf(const std::string& dn)
{
    std::string parent(dn.size() + 1, '\0');
    int underRoot = 0;
    if (DirGetParentName(dn.c_str(), parent.data(), &underRoot) != 0 || underRoot != 0) return {};
    return parent.c_str();
}

// The addresses of the agent `dn` whose entry gave `fields`: its own vqpIPAddress values, else its
// server's (the agent's parent; taken from `record` when that is the record's own server).
RESULT AgentAddresses(DirConnection* conn, const std::string& dn, FIELD* fields, const AgentRecord* record,
                      std::vector<std::string>* addresses)
{
    *addresses = Texts(fields, "vqpIPAddress");
    if (!addresses->empty()) return 0;
    const std::string server = ParentOf(dn);
    if (server.empty()) return 0;
    if (record != nullptr && engine_fields::EqualsNoCase(server.c_str(), record->Text(AGENT_SERVER_DN))) {
        *addresses = Texts(record->Fields(AGENT_SERVER), "vqpIPAddress");
        return 0;
    }
    FieldArray serverFields;
    if (RESULT rc = ReadAddressAndPorts(conn, server.c_str(), &serverFields); rc != 0) return rc;
    *addresses = Texts(serverFields.get(), "vqpIPAddress");
    return 0;
}

}  // namespace

RESULT AgentReadArchiveInfo(DirConnection* conn, const char* className, AgentRecord* record, QP_Engine* engine)
{
    if (conn == nullptr || className == nullptr || record == nullptr || engine == nullptr)
        return QP_ERR_AGENT_ARGUMENT;
    QpEngineDirectory& dir = engine->directory;
    FreeFields(&dir.archiveRights);
    MemFree_t(&dir.archiveAddress);
    MemFree_t(&engine->archiveMasterDn);
    dir.archivePort = 0;

    FIELD* container = record->Fields(AGENT_CONTAINER);
    if (FIELD* acl = engine_fields::FindPresent(container, "vqpArchiveACL")) {
        FieldArray rights;
        if (RESULT rc = AppendCopyField(rights.out(), acl); rc != 0) return rc;
        if (RESULT rc = RemoveField(acl); rc != 0) return rc;
        dir.archiveRights = rights.release();
    }

    if (std::string_view(className) != "vqpMessagingAgent") return 0;
    const std::string masterDn = FirstText(container, "vqpArchiveMaster");
    if (masterDn.empty()) return 0;
    FieldArray master;
    if (RESULT rc = ReadAddressAndPorts(conn, masterDn.c_str(), &master); rc != 0) return rc;
    std::vector<std::string> addresses;
    if (RESULT rc = AgentAddresses(conn, masterDn, master.get(), record, &addresses); rc != 0) return rc;
    if (addresses.empty()) return 0;
    const std::string& address = addresses.front();

    if (RESULT rc = engine_fields::NewTextCopy(address, &dir.archiveAddress); rc != 0) return rc;
    if (RESULT rc = engine_fields::NewTextCopy(masterDn, &engine->archiveMasterDn); rc != 0) return rc;
    uint16_t clientServer = 0;
    uint16_t mtp = engine->archiveMtpPort;
    engine_fields::ForEachValue(engine_fields::FindPresent(master.get(), "vqpPort"), [&](FIELD& value) {
        ApplyPortValue(engine_fields::TextOf(value), &clientServer, &mtp);
        return false;
    });
    dir.archivePort = clientServer;
    engine->archiveMtpPort = mtp;
    return 0;
}

RESULT AgentReadMessagingAddresses(DirConnection* conn, const char* systemDn, std::vector<std::string>* addresses)
{
    if (conn == nullptr || systemDn == nullptr || addresses == nullptr) return QP_ERR_AGENT_ARGUMENT;
    addresses->clear();
    FieldArray wanted;
    if (RESULT rc = AddField(wanted.out(), "vqpIPAddress", 0, FM_PLAIN, 0, 0, FT_SZ); rc != 0) return rc;
    ObjectList found;
    uint16_t count = 0;
    RESULT rc = DirSearch(conn, "vqpMessagingAgent", systemDn, 3, nullptr, wanted.get(), 0, &found.list, &count);
    if (rc == DIRLDAP_ERR_NO_ENTRY) return 0;
    if (rc != 0) return rc;
    for (FIELD_OBJECT* agent = found.list; agent != nullptr && agent->objectName != nullptr; ++agent) {
        std::vector<std::string> own;
        if (rc = AgentAddresses(conn, agent->objectName, agent->fields, nullptr, &own); rc != 0) return rc;
        for (std::string& address : own)
            if (std::find(addresses->begin(), addresses->end(), address) == addresses->end())
                addresses->push_back(std::move(address));
    }
    return 0;
}

RESULT UserGetArchiveInfo(QP_Engine* engine, const char* name, const char* password, char** dn, char** userId,
                          FIELD** fields)
{
    if (engine == nullptr) return QP_ERR_BAD_PARAMETER;
    if (engine->directory.dir == nullptr) return 0xD10A;
    return UserAuthenticate(&engine->directory, name, password, dn, userId, fields);
}
