// The attribute tables and the person-attribute renaming for LDAP directories.
#include "server/engine/attribute_tables.h"

#include <cstring>
#include <utility>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/dir_result_codes.h"

namespace {

// Keeps constant tables of directory attribute names with their field types, and builds field
// lists from them by table number. A number selects one or two tables, each entry is appended as a
// field, and a failure part-way frees what was built so far. A separate path renames tags in an
// existing field array, nested arrays included, and for the person attributes does so only when
// the connection's back-end is LDAP. The tables are read-only and the functions keep no state
// between calls.
constexpr uint8_t S = FT_SZ;
constexpr uint8_t D = FT_DN;

}  // namespace

// Used alone for table 1 and as the first part of tables 8 and 9, so an attribute added here
// appears in all three lists. The closing null name must stay last, because AppendTable has no
// other way to find the end.
const FieldTableEntry AgentFields[] = {
    {"vqpVersion", S}, {"vqpLDAPProfileDN", D}, {"vqpDescription", S}, {"vqpIPAddress", S},
    {"vqpIPAddressBind", S}, {"vqpSSL", S}, {"vqpSSLCertFile", S}, {"vqpSSLKeyFile", S},
    {"vqpSSLKeyCredentials", S}, {"vqpCertPath", S}, {"vqpServices", S}, {"vqpSNMP", S},
    {"vqpDiskCheckInterval", S}, {"vqpDiskCheckDelay", S}, {"vqpWorkPath", S}, {"vqpPort", S},
    {"vqpLogToDisk", S}, {"vqpLogLevel", S}, {"vqpLogMaxAge", S}, {"vqpLogMaxSize", S}, {"vqpLogPath", S},
    {"vqpWebConsolePort", S}, {"vqpWebConsoleSSL", S}, {"vqpWebConsoleCredentials", S},
    {"vqpAgentSettings", S}, {"vqpThreads", S}, {"vqpMaxUsers", S}, {nullptr, 0}};

const FieldTableEntry MAFields[] = {
    {"vqpFileTransferPath", S}, {"vqpQueuePath", S}, {"vqpClientDownload", S}, {nullptr, 0}};

// vqpQueuePath also stands in MAFields. That gives no list a duplicate, since each of the two
// tables is only ever joined to AgentFields, which lacks it.
const FieldTableEntry AAFields[] = {{"vqpArchivePassphrase", S}, {"vqpArchiveDelay", S},
                                    {"vqpArchiveInterval", S},   {"vqpArchiveExpire", S},
                                    {"vqpQueuePath", S},         {nullptr, 0}};

const FieldTableEntry ServerFields[] = {
    {"vqpLDAPProfileDN", D}, {"vqpDescription", S}, {"vqpIPAddress", S}, {"vqpIPAddressBind", S},
    {"vqpSSL", S}, {"vqpSSLCertFile", S}, {"vqpSSLKeyFile", S}, {"vqpSSLKeyCredentials", S},
    {"vqpCertPath", S}, {"vqpServices", S}, {"vqpSNMP", S}, {"vqpDiskCheckInterval", S},
    {"vqpDiskCheckDelay", S}, {"vqpWorkPath", S}, {"vqpSoftwarePath", S}, {"vqpSNMPCommunity", S},
    {nullptr, 0}};

const FieldTableEntry ContainerFields[] = {
    {"vqpVersion", S}, {"vqpHostList", S}, {"vqpPolicyDN", D}, {"vqpScopeProfileDN", D},
    {"vqpLDAPProfileDN", D}, {"vqpArchiveType", S}, {"vqpArchiveMaster", D}, {"vqpArchiveList", D},
    {"vqpArchivePassphrase", S}, {"vqpArchiveACL", D}, {"vqpArchiveDelay", S}, {"vqpArchiveInterval", S},
    {"vqpArchiveExpire", S}, {"vqpArchiveSessionTimeout", S}, {"vqpSoftwareDescription", S},
    {"vqpClientVersion", S}, {"vqpClientDate", S}, {"vqpClientGraceLogins", S}, {"vqpClientDownload", S},
    {"vqpClientDownloadList", S}, {nullptr, 0}};

// Go by the type column, not the name: vqpLDAPBaseDN and vqpLDAPAdditionalDNs are FT_SZ here,
// while vqpLDAPProfileDN in other tables is FT_DN.
const FieldTableEntry LDAPProfileFields[] = {
    {"vqpLDAPBaseDN", S}, {"vqpLDAPBaseScope", S}, {"vqpLDAPAdditionalDNs", S}, {"vqpLDAPProxy", S},
    {"vqpLDAPQueryMaxResults", S}, {"vqpLDAPQueryTimeout", S}, {"vqpLDAPIdleTimeout", S},
    {"vqpLDAPMaxConnections", S}, {"vqpLDAPDefaultConnections", S}, {"vqpLDAPConnection", S},
    {"vqpLDAPReferral", S}, {nullptr, 0}};

const FieldTableEntry ScopeFields[] = {{"vqpScopeContextList", S}, {nullptr, 0}};

const FieldTableEntry HostFields[] = {{"vqpHostName", S}, {"vqpScopeProfileDN", D}, {nullptr, 0}};

const FieldTableEntry ModuleFields[] = {{"vqpModuleName", S}, {"vqpModuleDescription", S},
                                        {"vqpModuleBin", S},  {"vqpModuleSettings", S},
                                        {nullptr, 0}};

const FieldTableEntry PolicyFields[] = {
    {"vqpScopeProfileDN", D}, {"vqpServices", S}, {"vqpBlocking", S}, {"vqpBlockingAllowList", D},
    {"vqpBlockingDenyList", D}, {"vqpBlockingAllowExtList", S}, {"vqpBlockingDenyExtList", S},
    {"vqpBlockingAdminAllowList", D}, {"vqpBlockingAdminDenyList", D}, {"vqpBlockingAdminAllowExtList", S},
    {"vqpBlockingAdminDenyExtList", S}, {"vqpInformationDisplayList", S}, {"vqpFileTransfer", S},
    {"vqpFileMaxSendSize", S}, {"vqpFileMaxReceiveSize", S}, {"vqpQuery", S}, {"vqpArchive", S},
    {"vqpPasswordChange", S}, {"vqpContactList", S}, {"vqpAdminContactList", S}, {"vqpLockedAttrList", S},
    {"vqpCustomStatusList", S}, {"vqpDefaultHost", D}, {"vqpMaxContacts", S}, {"vqpMaxFolders", S},
    {nullptr, 0}};

// Repeats every attribute of PolicyFields and adds seven of its own: the four person names,
// vqpPolicyDN, vqpClientSettings and vqpLastLogin. An attribute meant for both policies and users
// has to be entered in both tables.
const FieldTableEntry UserFields[] = {
    {"CN", S}, {"Given Name", S}, {"Surname", S}, {"Full Name", S}, {"vqpPolicyDN", D},
    {"vqpScopeProfileDN", D}, {"vqpClientSettings", S}, {"vqpServices", S}, {"vqpBlocking", S},
    {"vqpBlockingAllowList", D}, {"vqpBlockingDenyList", D}, {"vqpBlockingAllowExtList", S},
    {"vqpBlockingDenyExtList", S}, {"vqpBlockingAdminAllowList", D}, {"vqpBlockingAdminDenyList", D},
    {"vqpBlockingAdminAllowExtList", S}, {"vqpBlockingAdminDenyExtList", S}, {"vqpInformationDisplayList", S},
    {"vqpFileTransfer", S}, {"vqpFileMaxSendSize", S}, {"vqpFileMaxReceiveSize", S}, {"vqpQuery", S},
    {"vqpArchive", S}, {"vqpPasswordChange", S}, {"vqpContactList", S}, {"vqpAdminContactList", S},
    {"vqpLockedAttrList", S}, {"vqpCustomStatusList", S}, {"vqpDefaultHost", D}, {"vqpLastLogin", S},
    {"vqpMaxContacts", S}, {"vqpMaxFolders", S}, {nullptr, 0}};

// A subset of UserFields: contact lists, client settings, file transfer limits and the last login,
// among others, are left out. The names use the direct-access spelling, which MapAttributeNames
// changes for LDAP.
const FieldTableEntry OtherUserFields[] = {
    {"CN", S}, {"Given Name", S}, {"Surname", S}, {"Full Name", S}, {"vqpPolicyDN", D}, {"vqpServices", S},
    {"vqpArchive", S}, {"vqpBlocking", S}, {"vqpBlockingAllowList", D}, {"vqpBlockingDenyList", D},
    {"vqpBlockingAllowExtList", S}, {"vqpBlockingDenyExtList", S}, {"vqpBlockingAdminAllowList", D},
    {"vqpBlockingAdminDenyList", D}, {"vqpBlockingAdminAllowExtList", S}, {"vqpBlockingAdminDenyExtList", S},
    {"vqpInformationDisplayList", S}, {"vqpLockedAttrList", S}, {"vqpDefaultHost", D}, {nullptr, 0}};

namespace {

// Stops at the first field that can't be added and leaves the earlier ones in *list;
// BuildAttributeList is the one that frees them.
RESULT AppendTable(FIELD** list, const FieldTableEntry* table)
{
    for (const FieldTableEntry* entry = table; entry->name != nullptr; ++entry)
        if (RESULT rc = AddField(list, entry->name, 0, FM_PLAIN, 0, 0, entry->type); rc != 0) return rc;
    return 0;
}

// The tables a number stands for (the agent numbers are two tables one after the other).
std::pair<const FieldTableEntry*, const FieldTableEntry*> TablesOf(uint16_t table)
{
    switch (table) {
        case TABLE_AGENT: return {AgentFields, nullptr};
        case TABLE_SCOPE: return {ScopeFields, nullptr};
        case TABLE_LDAP_PROFILE: return {LDAPProfileFields, nullptr};
        case TABLE_USER: return {UserFields, nullptr};
        case TABLE_POLICY: return {PolicyFields, nullptr};
        case TABLE_SERVER: return {ServerFields, nullptr};
        case TABLE_CONTAINER: return {ContainerFields, nullptr};
        // The shared agent attributes come first, then the special ones: table 8 gives 27 + 3 = 30
        // fields, table 9 gives 27 + 5 = 32.
        case TABLE_MESSAGING_AGENT: return {AgentFields, MAFields};
        case TABLE_ARCHIVE_AGENT: return {AgentFields, AAFields};
        case TABLE_OTHER_USER: return {OtherUserFields, nullptr};
        case TABLE_HOST: return {HostFields, nullptr};
        case TABLE_MODULE: return {ModuleFields, nullptr};
        // A null first table marks an unknown number, such as 0 or 13. A null second table is
        // normal and means there is nothing more to append.
        default: return {nullptr, nullptr};
    }
}

// Direct-access and LDAP names of the person attributes.
constexpr std::pair<const char*, const char*> kPersonNames[] = {
    {"Given Name", "givenName"},
    {"Surname", "sn"},
    {"Full Name", "fullName"},
    {"Internet EMail Address", "mail"},
};

}  // namespace

RESULT BuildAttributeList(FIELD** list, uint16_t table)
{
    // The out-parameter is overwritten with null without being freed, so a list the caller still
    // holds there must be released beforehand.
    if (list == nullptr) return DIR_ERR_MISSING_ARGUMENT;
    *list = nullptr;
    const auto [first, second] = TablesOf(table);
    if (first == nullptr) return DIR_ERR_MISSING_ARGUMENT;
    RESULT rc = AppendTable(list, first);
    if (rc == 0 && second != nullptr) rc = AppendTable(list, second);
    // Frees fields from both tables after a failure, so the caller gets either the whole list or
    // an error, not a part of one.
    if (rc != 0) FreeFields(list);
    return rc;
}

RESULT BuildAgentAttributeList(const char* className, FIELD** list)
{
    if (className == nullptr || list == nullptr) return DIR_ERR_MISSING_ARGUMENT;
    // Any class name that doesn't match exactly falls back to the plain agent table; the
    // comparison is case-sensitive, so "vqpmessagingagent" also yields table 1.
    uint16_t table = TABLE_AGENT;
    if (std::strcmp(className, "vqpMessagingAgent") == 0) table = TABLE_MESSAGING_AGENT;
    else if (std::strcmp(className, "vqpArchiveAgent") == 0) table = TABLE_ARCHIVE_AGENT;
    return BuildAttributeList(list, table);
}

RESULT RenameFieldTag(FIELD* array, const char* oldName, const char* newName)
{
    // A missing name means nothing to rename and counts as success, not as an error.
    if (oldName == nullptr || newName == nullptr) return 0;
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field) {
        // For these two types the value holds the address of another field array. It is walked
        // before the field's own tag is tested, so a container can have both its contents and its
        // own tag renamed.
        if ((field->type == FT_FA || field->type == FT_MULTI) && field->value != 0)
            if (RESULT rc = RenameFieldTag(reinterpret_cast<FIELD*>(field->value), oldName, newName); rc != 0)
                return rc;
        if (!IsField(field, oldName)) continue;
        char* copy = nullptr;
        // The copy is made before the old tag is freed, so when it fails this field keeps a valid
        // tag. Fields renamed earlier in the walk keep their new names.
        if (RESULT rc = CopyValue(&copy, newName, 0); rc != 0) return rc;
        MemFree_t(&field->tag);
        field->tag = copy;
    }
    return 0;
}

RESULT MapAttributeNames(DirConnection* conn, FIELD* array, int toLdap)
{
    if (conn == nullptr || conn->request == nullptr) return QP_ERR_USER_ARGUMENT;
    if (conn->request->backEndType != DIR_BACKEND_LDAP) return 0;
    // Each pair is a full pass over the array: with `toLdap` set, "Surname" becomes "sn"; with 0,
    // "sn" becomes "Surname". An error in a later pass doesn't undo the earlier ones, so the array
    // may then carry names of both kinds.
    for (const auto& [direct, ldap] : kPersonNames) {
        RESULT rc = toLdap != 0 ? RenameFieldTag(array, direct, ldap) : RenameFieldTag(array, ldap, direct);
        if (rc != 0) return rc;
    }
    return 0;
}
