// Reading an agent's directory objects into its agent record, and the agent program's small helpers.
#include "server/engine/agent_objects.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

using engine_fields::FieldArray;

namespace {


// Fills the words of an AgentRecord from directory reads, storing raw pointers that SetText and
// SetFields replace after freeing the old content. AgentReadObjects drives the reads: it finds the
// agent, then the server and its container, and DN attributes in those arrays lead to the policy,
// the profiles and the hosts. Until the record takes a result, a FieldArray or ObjectList guard
// owns it, so an early return frees it. Words stored before a failure stay in the record until
// AgentFree or the next read releases them. The splitters and the name check at the end need no
// directory connection.
struct ObjectList {
    FIELD_OBJECT* list = nullptr;
    ~ObjectList() { FreeObjects(&list); }
};

// From AGENT_ATTRIBUTES (2) on, even words hold arrays and odd ones texts: AGENT_SERVER (4) is an
// array, AGENT_SERVER_DN (3) a text. AGENT_HOSTS (15) is an array on an odd number and AGENT_DN
// (0) a text on an even one, so both need their own condition. A new word must fit this pattern or
// be added here, or FreeWord picks the wrong release function.
bool IsArrayWord(int word) { return word == AGENT_HOSTS || (word >= AGENT_ATTRIBUTES && word % 2 == 0); }

void FreeWord(AgentRecord* record, int word)
{
    if (IsArrayWord(word)) {
        FIELD* array = reinterpret_cast<FIELD*>(record->words[word]);
        FreeFields(&array);
    } else {
        char* text = reinterpret_cast<char*>(record->words[word]);
        MemFree_t(&text);
    }
    // The release calls work on a local copy of the pointer, so the word itself must be cleared
    // here or a later FreeWord would free it again.
    record->words[word] = 0;
}

RESULT SetText(AgentRecord* record, AgentWord word, std::string_view text)
{
    // The old text goes before the new one is copied, so `text` must not point into the word being
    // replaced. If the copy fails, the word stays 0.
    FreeWord(record, word);
    char* copy = nullptr;
    if (RESULT rc = engine_fields::NewTextCopy(text, &copy); rc != 0) return rc;
    record->words[word] = reinterpret_cast<uintptr_t>(copy);
    return 0;
}

void SetFields(AgentRecord* record, AgentWord word, FieldArray& fields)
{
    FreeWord(record, word);
    // Ownership moves to the record and the caller's `fields` no longer frees the array.
    record->words[word] = reinterpret_cast<uintptr_t>(fields.release());
}

// The attributes an object lacks become placeholders.
RESULT BlankAbsent(FIELD* array)
{
    // A field with a null tag ends the array. Fields that are already placeholders are passed
    // over.
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        if (!engine_fields::IsPresent(field) && !IsField(field, FIELD_BLANK_TAG))
            if (RESULT rc = BlankField(field); rc != 0) return rc;
    return 0;
}

// Reads `dn` with table `table` into *fields (absent attributes blanked).
RESULT ReadObject(DirConnection* conn, const char* dn, uint16_t table, FieldArray* fields)
{
    FieldArray list;
    if (RESULT rc = BuildAttributeList(list.out(), table); rc != 0) return rc;
    ObjectList found;
    if (RESULT rc = DirReadEntry(conn, dn, list.get(), &found.list); rc != 0) return rc;
    // A read can succeed and still bring no named object; that counts as a missing entry.
    if (found.list == nullptr || found.list->objectName == nullptr) return DIR_ERR_NO_ENTRY;
    *fields = FieldArray(found.list->fields);
    // The array now belongs to *fields, so it is detached before `found` frees its objects.
    found.list->fields = nullptr;
    return BlankAbsent(fields->get());
}

// The parent of `dn`, or empty when there is none or it lies directly under the directory root.
std::string ParentOf(const char* dn)
{
    // The buffer relies on a parent name being no longer than the name it comes from, plus one
    // byte for the terminator.
    std::string parent(std::string_view(dn).size() + 1, '\0');
    int underRoot = 0;
    if (DirGetParentName(dn, parent.data(), &underRoot) != 0 || underRoot != 0) return {};
    // Going through the C string drops the unused zero bytes that pad the buffer.
    return parent.c_str();
}

// The text of a present DN attribute, or null.
const char* DnValue(FIELD* fields, const char* attribute)
{
    FIELD* field = engine_fields::FindPresent(fields, attribute);
    // The pointer is borrowed from the field array and is valid only as long as that array is.
    return field != nullptr && engine_fields::IsTextField(*field) ? reinterpret_cast<const char*>(field->value)
                                                                  : nullptr;
}

// Reads the object named by `attribute` of `from` into the record's DN and attribute words.
RESULT ReadNamed(DirConnection* conn, const char* dn, uint16_t table, AgentRecord* record, AgentWord dnWord,
                 AgentWord fieldsWord)
{
    // A link that is not set is no error: both words keep what they had, which is 0 after the
    // clearing in AgentReadObjects.
    if (dn == nullptr) return 0;
    FieldArray fields;
    // Reading comes first, so a failed read changes neither word.
    if (RESULT rc = ReadObject(conn, dn, table, &fields); rc != 0) return rc;
    if (RESULT rc = SetText(record, dnWord, dn); rc != 0) return rc;
    SetFields(record, fieldsWord, fields);
    return 0;
}

// The agent entry: by its DN, or the one object of its class under the server.
RESULT FindAgent(DirConnection* conn, const char* agentDn, const char* serverDn, const char* className,
                 FIELD* list, ObjectList* found)
{
    if (agentDn != nullptr) return DirReadEntry(conn, agentDn, list, &found->list);
    uint16_t count = 0;
    RESULT rc = DirSearch(conn, className, serverDn, 2, nullptr, list, 0, &found->list, &count);
    // A search without hits is turned into success so that the count below reports it as
    // QP_ERR_AGENT_NOT_ONE, the same code as for two agents.
    if (rc == DIRLDAP_ERR_NO_ENTRY) rc = 0;
    if (rc != 0) return rc;
    return CountObjects(found->list) == 1 ? 0 : QP_ERR_AGENT_NOT_ONE;
}

// Writes the agent's vqpVersion back to itself: the directory user must be able to change the object.
RESULT ProveWritable(DirConnection* conn, FIELD_OBJECT* agent)
{
    FIELD* version = engine_fields::FindPresent(agent->fields, "vqpVersion");
    if (version == nullptr) return QP_ERR_AGENT_NOT_WRITABLE;
    FieldArray change;
    // The change is made on a copy, because the agent's own array goes into the record later and
    // must keep its method.
    if (AppendCopyField(change.out(), version) != 0) return QP_ERR_AGENT_NOT_WRITABLE;
    change.get()->method = FM_REPLACE_VALUES;
    return DirModifyEntry(conn, agent, change.get()) == 0 ? 0 : QP_ERR_AGENT_NOT_WRITABLE;
}

RESULT ReadHosts(DirConnection* conn, FIELD* container, AgentRecord* record)
{
    FieldArray hosts;
    RESULT rc = 0;
    // The callback returns true to stop at the first error, and `rc` carries that error out.
    // Values that are not text are skipped.
    engine_fields::ForEachValue(engine_fields::FindPresent(container, "vqpHostList"), [&](FIELD& value) {
        if (!engine_fields::IsTextField(value)) return false;
        FieldArray host;
        if (rc = ReadObject(conn, reinterpret_cast<const char*>(value.value), TABLE_HOST, &host); rc != 0) return true;
        rc = engine_fields::AddNestedField(hosts.out(), QP_A_FA_HOST_FIELDS, host);
        return rc != 0;
    });
    if (rc != 0) return rc;
    // The record takes the list only once every host has been read, so a failure halfway leaves no
    // partial list in it.
    SetFields(record, AGENT_HOSTS, hosts);
    return 0;
}

RESULT ReadFileModule(DirConnection* conn, const char* agentDn, AgentRecord* record)
{
    FieldArray list;
    if (RESULT rc = BuildAttributeList(list.out(), TABLE_MODULE); rc != 0) return rc;
    ObjectList found;
    uint16_t count = 0;
    RESULT rc = DirSearch(conn, "vqpModule", agentDn, 2, nullptr, list.get(), 0, &found.list, &count);
    // An agent without modules is valid, and both module words stay empty.
    if (rc == DIRLDAP_ERR_NO_ENTRY) return 0;
    if (rc != 0) return rc;
    // An object with a null name ends the list. The first module whose name matches, in upper or
    // lower case, is taken and the rest are ignored.
    for (FIELD_OBJECT* module = found.list; module != nullptr && module->objectName != nullptr; ++module) {
        FIELD* name = engine_fields::FindPresent(module->fields, "vqpModuleName");
        if (name == nullptr || !engine_fields::IsTextField(*name) ||
            !engine_fields::EqualsNoCase(reinterpret_cast<const char*>(name->value), "FileModule"))
            continue;
        // The DN is copied while `found` still owns the module, so a failure here leaves nothing
        // to undo.
        if (rc = SetText(record, AGENT_MODULE_DN, module->objectName); rc != 0) return rc;
        FieldArray fields(module->fields);
        module->fields = nullptr;
        SetFields(record, AGENT_MODULE, fields);
        return 0;
    }
    return 0;
}

RESULT SplitTagged(const char* attribute, FIELD* fields, FIELD** out)
{
    if (attribute == nullptr || fields == nullptr || out == nullptr) return QP_ERR_AGENT_ARGUMENT;
    *out = nullptr;
    FieldArray result;
    RESULT rc = 0;
    engine_fields::ForEachValue(engine_fields::FindPresent(fields, attribute), [&](FIELD& value) {
        const std::string_view text = engine_fields::TextOf(value);
        // Only the first colon separates: "a:b:c" gives tag "a" with value "b:c", while "a:" and
        // ":b" are skipped.
        const size_t colon = text.find(':');
        // A value without a tag would give a field no one can name: it is skipped like one without a value.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
        // The tag is copied because a view into the value has no terminator after the tag.
        const std::string tag(text.substr(0, colon));
        rc = engine_fields::AddTextField(result.out(), tag.c_str(), text.substr(colon + 1), FT_SZ);
        return rc != 0;
    });
    // On an error the partial result is freed and *out stays null.
    if (rc != 0) return rc;
    *out = result.release();
    return 0;
}

}  // namespace

RESULT AgentAllocate(MM_VOID* handle)
{
    if (handle == nullptr) return QP_ERR_AGENT_ARGUMENT;
    *handle = KtrmmAlloc(sizeof(AgentRecord), true);
    // The zero fill requested above lets AgentFree go through all words even if nothing was ever
    // read into the record.
    return *handle == MM_NULL_HANDLE ? KTRMM_ERR_MEMORY : 0;
}

RESULT AgentFree(MM_VOID* handle)
{
    if (handle == nullptr || *handle == MM_NULL_HANDLE) return 0;
    auto* record = static_cast<AgentRecord*>(KtrmmLock(*handle));
    if (record == nullptr) return KTRMM_ERR_MEMORY;
    for (int word = 0; word < AGENT_WORDS; ++word) FreeWord(record, word);
    // The words are already zero at this point, so calling again after a failure here does not
    // free the contents twice.
    if (RESULT rc = KtrmmFreeLocked(*handle); rc != 0) return rc;
    *handle = MM_NULL_HANDLE;
    return 0;
}

RESULT AgentReadObjects(DirConnection* conn, const char* agentDn, const char* serverDn, const char* className,
                        AgentRecord* record)
{
    if (conn == nullptr || className == nullptr || record == nullptr || (agentDn == nullptr && serverDn == nullptr))
        return QP_ERR_AGENT_ARGUMENT;
    // Clearing starts at AGENT_ATTRIBUTES, so the DN and class words survive; the end of this
    // method fills them only when they are empty.
    for (int word = AGENT_ATTRIBUTES; word < AGENT_WORDS; ++word) FreeWord(record, word);

    FieldArray list;
    if (RESULT rc = BuildAgentAttributeList(className, list.out()); rc != 0) return rc;
    ObjectList agent;
    if (RESULT rc = FindAgent(conn, agentDn, serverDn, className, list.get(), &agent); rc != 0) return rc;
    if (agent.list == nullptr || agent.list->objectName == nullptr) return QP_ERR_AGENT_NOT_FOUND;
    // The write test comes before the remaining reads, so an agent that cannot be changed ends the
    // call early.
    if (RESULT rc = ProveWritable(conn, agent.list); rc != 0) return rc;
    const std::string agentName = agentDn != nullptr ? agentDn : agent.list->objectName;

    // Without a given server, the agent's parent is taken as the server. If that is empty, the
    // server and container words stay 0.
    const std::string server = serverDn != nullptr ? serverDn : ParentOf(agentName.c_str());
    if (!server.empty()) {
        FieldArray serverFields;
        if (RESULT rc = ReadObject(conn, server.c_str(), TABLE_SERVER, &serverFields); rc != 0) return rc;
        const std::string container = ParentOf(server.c_str());
        if (!container.empty())
            if (RESULT rc = ReadNamed(conn, container.c_str(), TABLE_CONTAINER, record, AGENT_CONTAINER_DN,
                                      AGENT_CONTAINER);
                rc != 0)
                return rc;
        // The server is stored after its container has been read; until then `serverFields` owns
        // the array and frees it on an early return.
        if (RESULT rc = SetText(record, AGENT_SERVER_DN, server); rc != 0) return rc;
        SetFields(record, AGENT_SERVER, serverFields);
    }
    FieldArray agentFields(agent.list->fields);
    // Detached so that `agent` does not free the array that `agentFields` now owns.
    agent.list->fields = nullptr;
    if (RESULT rc = BlankAbsent(agentFields.get()); rc != 0) return rc;
    SetFields(record, AGENT_ATTRIBUTES, agentFields);

    // This pointer and the DN texts taken from it belong to the record, so AGENT_CONTAINER must
    // not be replaced before the host read below is done.
    FIELD* container = record->Fields(AGENT_CONTAINER);
    if (RESULT rc = ReadNamed(conn, DnValue(container, "vqpPolicyDN"), TABLE_POLICY, record, AGENT_POLICY_DN,
                              AGENT_POLICY);
        rc != 0)
        return rc;
    // The most specific setting wins: the agent's own profile, then the server's, then the
    // container's.
    const char* profile = DnValue(record->Fields(AGENT_ATTRIBUTES), "vqpLDAPProfileDN");
    if (profile == nullptr) profile = DnValue(record->Fields(AGENT_SERVER), "vqpLDAPProfileDN");
    if (profile == nullptr) profile = DnValue(container, "vqpLDAPProfileDN");
    if (RESULT rc = ReadNamed(conn, profile, TABLE_LDAP_PROFILE, record, AGENT_LDAP_PROFILE_DN, AGENT_LDAP_PROFILE);
        rc != 0)
        return rc;
    if (RESULT rc = ReadNamed(conn, DnValue(container, "vqpScopeProfileDN"), TABLE_SCOPE, record,
                              AGENT_SCOPE_PROFILE_DN, AGENT_SCOPE_PROFILE);
        rc != 0)
        return rc;
    if (RESULT rc = ReadHosts(conn, container, record); rc != 0) return rc;
    // The class name is compared case-sensitively; for other classes the module words stay 0.
    if (std::string_view(className) == "vqpArchiveAgent")
        if (RESULT rc = ReadFileModule(conn, agentName.c_str(), record); rc != 0) return rc;

    if (record->words[AGENT_CLASS] == 0)
        if (RESULT rc = SetText(record, AGENT_CLASS, className); rc != 0) return rc;
    if (record->words[AGENT_DN] == 0)
        if (RESULT rc = SetText(record, AGENT_DN, agentName); rc != 0) return rc;
    return 0;
}

RESULT AgentReadEntry(DirConnection* conn, const char* dn, uint16_t table, FIELD** out)
{
    if (conn == nullptr || dn == nullptr || out == nullptr) return DIR_ERR_MISSING_ARGUMENT;
    *out = nullptr;
    FieldArray fields;
    if (RESULT rc = ReadObject(conn, dn, table, &fields); rc != 0) return rc;
    // The caller gets a copy of its own, and the array that was read is freed on return.
    return CopyFieldArrayBlanks(out, fields.get(), 0);
}

RESULT AgentSplitTaggedValues(const char* attribute, FIELD* fields, FIELD** out)
{
    // Both entry points share SplitTagged, so a change there affects the callers of either one.
    return SplitTagged(attribute, fields, out);
}

RESULT AgentSplitTaggedValues2(const char* attribute, FIELD* fields, FIELD** out)
{
    return SplitTagged(attribute, fields, out);
}

RESULT AgentParseAddressList(const char* text, FIELD** out)
{
    if (out == nullptr) return QP_ERR_AGENT_ARGUMENT;
    *out = nullptr;
    if (text == nullptr) return 0;
    FieldArray addresses;
    const std::string_view all(text);
    uint8_t position = 0;
    for (size_t start = all.find_first_not_of(" \t"); start != std::string_view::npos;) {
        // The last word has no blank after it, so the search gives npos and the minimum turns that
        // into the text length. For " h1 h2" the words are [1,3) at position 0 and [4,6) at
        // position 1.
        const size_t end = std::min(all.find_first_of(" \t", start), all.size());
        if (RESULT rc = engine_fields::AddTextField(addresses.out(), "F_SZ_SERVER_ADDRESS",
                                                    all.substr(start, end - start), FT_SZ, FM_PLAIN, position++);
            rc != 0)
            return rc;
        start = all.find_first_not_of(" \t", end);
    }
    *out = addresses.release();
    return 0;
}

bool AgentUserNameIsTyped(uint16_t type, const char* name)
{
    if (type != DIR_BACKEND_DIRECT && type != DIR_BACKEND_LDAP) return true;
    // A null name passes: "admin" gives true, "admin.org" gives false.
    return name == nullptr || std::string_view(name).find_first_of(".\\") == std::string_view::npos;
}
