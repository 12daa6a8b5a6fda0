/*
 * Seeds a directory with a tree of default entries under one service container, and can be run
 * again on a tree that is partly or wholly there. The arguments are gathered into a plan, from
 * which an ordered list of entries is made, parents ahead of children. Each entry is looked up
 * first: a missing one is created from the attributes its builder puts in a field list, and an
 * existing one gets only the changes the arguments call for. The system entry's links come last,
 * when the entries they name are in place. Work stops at the first failing code without undoing
 * earlier steps, so a later run finds the finished entries and goes on from there.
 */
#include "tools/schemaseed/default_objects.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/ascii_case.h"
#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/base/fields.h"
#include "server/base/system_paths.h"
#include "server/base/text_cipher.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"
#include "tools/schemaseed/schema_tables.h"

namespace {

// Builds an attribute list for a directory operation.
class FieldList {
  public:
    FIELD* get() const { return array_.get(); }
    bool empty() const { return CountFields(array_.get()) == 0; }

    // Appends one attribute holding its own copy of the text, so the caller's string may go away
    // afterwards. The stored length counts the closing NUL: "1.0" is passed on as 4.
    RESULT Text(const char* tag, std::string_view text, uint8_t method = FM_PLAIN, uint8_t type = FT_SZ)
    {
        char* copy = nullptr;
        RESULT rc = CopyValue(&copy, text.data(), static_cast<uint16_t>(text.size()));
        // An empty text may come back from the copy as success with no buffer. The attribute still
        // needs a value to point at, so an empty string is allocated instead.
        if (rc == 0 && !copy) rc = CopyValue(&copy, "", 0);
        if (rc != 0) return rc;
        rc = AddField(array_.out(), tag, static_cast<uint16_t>(text.size() + 1), method, 0,
                      reinterpret_cast<uintptr_t>(copy), type);
        // The array takes over the copy only when the field was added; on failure it is still ours
        // to free.
        if (rc != 0) MemFree_t(&copy);
        return rc;
    }
    // Appends one multi-valued attribute: an inner list with one field per value, each under the
    // same tag, hung from a single outer field whose length is the number of values rather than
    // bytes.
    RESULT Values(const char* tag, const std::vector<std::string>& values, uint8_t method = FM_PLAIN)
    {
        FieldList nested;
        for (const std::string& value : values)
            if (RESULT rc = nested.Text(tag, value); rc != 0) return rc;
        RESULT rc = AddField(array_.out(), tag, static_cast<uint16_t>(values.size()), method, 0,
                             reinterpret_cast<uintptr_t>(nested.get()), FT_MULTI);
        // Once the outer field points at the inner list, ownership has moved to the outer array.
        // Without the release, the inner list would be freed on return and leave that pointer
        // dangling. On failure it is kept and freed here.
        if (rc == 0) (void)nested.array_.release();
        return rc;
    }
    // Turns the old values into the new ones by deleting and adding values (both back-ends carry that
    // for multi-valued attributes); nothing when they are the same.
    RESULT Change(const char* tag, const std::vector<std::string>& old, const std::vector<std::string>& values)
    {
        // The comparison takes order into account, so the same values in another order are deleted
        // and added again. An empty new list leaves just the deletion, and an empty old list just
        // the addition.
        if (old == values) return 0;
        RESULT rc = old.empty() ? 0 : Values(tag, old, FM_DELETE_VALUES);
        if (rc == 0 && !values.empty()) rc = Values(tag, values, FM_ADD_VALUES);
        return rc;
    }
    // Only the tag: names an attribute to read.
    RESULT Want(const char* tag) { return AddField(array_.out(), tag, 0, FM_PLAIN, 0, 0, FT_SZ); }

  private:
    qpfields::FieldArray array_;
};

using qpfields::ObjectList;

// The value of the first name part ("ou=Sales,o=x" -> "Sales").
std::string FirstPartValue(std::string_view dn)
{
    const size_t equals = dn.find('=');
    const size_t comma = dn.find(',');
    // A comma ahead of the first equals sign means the first part has no "tag=value" form, and the
    // result is empty. For "ou=Sales,o=x" the equals sign is at 2 and the comma at 8, so 5
    // characters are taken.
    if (equals == std::string_view::npos || (comma != std::string_view::npos && comma < equals)) return {};
    return std::string(dn.substr(equals + 1, comma == std::string_view::npos ? std::string_view::npos
                                                                             : comma - equals - 1));
}

// Values of one attribute of a read entry (none when absent).
std::vector<std::string> ReadValues(DirConnection* conn, const std::string& dn, const char* tag, RESULT& rc)
{
    // The result is empty both when the read fails and when the attribute is absent; callers must
    // look at rc to tell the two apart.
    std::vector<std::string> out;
    FieldList wanted;
    ObjectList objects;
    rc = wanted.Want(tag);
    if (rc == 0) rc = DirReadEntry(conn, dn.c_str(), wanted.get(), &objects.list);
    if (rc != 0 || !objects.list || !objects.list[0].objectClass) return out;
    FIELD* field = LocateFieldExact(tag, objects.list[0].fields);
    if (!field || field->method == FM_IGNORE || !field->value) return out;
    // A multi-valued attribute points at a nested field array that ends at an element without a
    // tag; any other type is taken as a single text value.
    if (field->type == FT_MULTI) {
        for (FIELD* element = reinterpret_cast<FIELD*>(field->value); element && element->tag; ++element)
            if (element->value) out.emplace_back(reinterpret_cast<const char*>(element->value));
    } else {
        out.emplace_back(reinterpret_cast<const char*>(field->value));
    }
    return out;
}

// Old values less those beginning with any of `drop` (without regard to case), then `add`.
std::vector<std::string> Rewrite(const std::vector<std::string>& old, const std::vector<std::string_view>& drop,
                                 const std::vector<std::string>& add)
{
    // Kept values stay in their order and the new ones go to the end. With old values "C/S:8310"
    // and "MTP:8312", dropping "C/S:" and adding "C/S:9310" gives "MTP:8312", "C/S:9310".
    std::vector<std::string> out;
    for (const std::string& value : old) {
        bool dropped = false;
        for (std::string_view prefix : drop) dropped = dropped || StartsWithNoCase(value, prefix);
        if (!dropped) out.push_back(value);
    }
    out.insert(out.end(), add.begin(), add.end());
    return out;
}

// A folder below the base folder, or the standard one.
std::string AgentFolder(const char* base, std::string_view below, const char* standard)
{
    // Only the standard folder goes through the system path lookup; a given base is used as it
    // stands. "/data" and "/data/" both give "/data/ma/queue".
    if (!base) return QpSystemPath(standard);
    std::string folder = base;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + std::string(below);
}

// The -c list: an optional leading quote (a second one ends the list), contexts separated by ";".
std::vector<std::string> ContextValues(const char* list)
{
    std::vector<std::string> out;
    if (!list) return out;
    std::string_view text = list;
    if (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
        if (const size_t end = text.find('"'); end != std::string_view::npos) text = text.substr(0, end);
    }
    int number = 1;
    while (!text.empty()) {
        const size_t end = text.find(';');
        const std::string_view context = text.substr(0, end);
        // Each context gets a running number as prefix, and empty ones are skipped without using
        // up a number: "ou=a;;ou=b" gives "1:ou=a" and "2:ou=b".
        if (!context.empty()) out.push_back(std::to_string(number++) + ":" + std::string(context));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Sends the collected changes for one entry as a single modify request. An empty list returns
// success without calling the directory, which is how an existing entry that needs nothing is left
// alone.
RESULT Modify(DirConnection* conn, const std::string& dn, FieldList& changes)
{
    if (changes.empty()) return 0;
    ObjectList object;
    RESULT rc = F_AddObject(&object.list, "*", dn.c_str(), nullptr);
    if (rc == 0) rc = DirModifyEntry(conn, object.list, changes.get());
    return rc;
}

// What the builders and updates work from. The pointers are borrowed from the caller's arguments
// and null means the argument was not given. The struct is filled by position, so a new or moved
// member must be matched where the plan is made.
struct Plan {
    std::string service, server, base;
    const char* basePath;
    const char* address;
    const char* maPort;
    const char* aaPort;
    const char* mtpPort;
    const char* contexts;
};

using Builder = RESULT (*)(const Plan&, FieldList&);

// Attributes of a new system entry, among them a freshly generated archive passphrase. It runs
// only when the entry is missing, so a repeated run does not replace the passphrase of an existing
// system.
RESULT BuildSystem(const Plan& plan, FieldList& f)
{
    char* passphrase = nullptr;
    RESULT rc = SetRandomPassphraseValue(&passphrase, 32);
    if (rc != 0) return rc;
    // The value is copied and the allocated buffer freed at once, so the early return below has
    // nothing left to release.
    const std::string value = passphrase;
    MemFree_t(&passphrase);
    // The braces run all the calls, in order, before the loop looks at any result. A failing step
    // therefore doesn't stop the later ones from adding their fields; the loop only picks out the
    // first failing code. The other builders use the same pattern.
    for (RESULT step : {f.Text("ou", FirstPartValue(plan.service)), f.Text("vqpVersion", "1.0"),
                        f.Text("vqpClientDownload", "1"), f.Text("vqpArchiveType", "0"),
                        f.Text("vqpArchivePassphrase", value)})
        if (step != 0) return step;
    return 0;
}

// Attributes of a new server entry. The address is added only when one was given; otherwise that
// step counts as a success and the attribute is left out.
RESULT BuildServer(const Plan& plan, FieldList& f)
{
    const std::string name = FirstPartValue(plan.server);
    RESULT rc = 0;
    for (RESULT step : {f.Text("ou", name), f.Text("vqpServices", "1"), f.Text("vqpSNMP", "0"),
                        f.Text("vqpDiskCheckInterval", "10"), f.Text("vqpDiskCheckDelay", "1"),
                        plan.address ? f.Text("vqpIPAddress", plan.address) : RESULT{0},
                        f.Text("vqpWorkPath", QpSystemPath("/var/opt/varden/quillpost/temp")),
                        f.Text("vqpSoftwarePath", QpSystemPath("/opt/varden/quillpost/software")),
                        f.Text("vqpCertPath", QpSystemPath("/opt/varden/quillpost/certs"))})
        if (rc == 0) rc = step;
    return rc;
}

// The attributes both agents share. Each agent's builder calls this first and carries its code on,
// so a failure here is still what the builder returns.
RESULT AgentCommon(const Plan& plan, FieldList& f, const char* name)
{
    RESULT rc = 0;
    for (RESULT step : {f.Text("cn", name), f.Text("vqpVersion", "1.0"), f.Text("vqpLogLevel", "1"),
                        f.Text("vqpLogToDisk", "1"), f.Text("vqpLogMaxAge", "14"), f.Text("vqpLogMaxSize", "128"),
                        plan.address ? f.Text("vqpIPAddress", plan.address) : RESULT{0}})
        if (rc == 0) rc = step;
    return rc;
}

// The folder helpers are shared by the builders and the updates, so an agent created with a base
// folder and one moved to it later end up with the same paths.
std::string MaQueue(const Plan& p) { return AgentFolder(p.basePath, "ma/queue", "/var/opt/varden/quillpost/ma/queue"); }
std::string MaLogs(const Plan& p) { return AgentFolder(p.basePath, "ma/logs", "/var/opt/varden/log/quillpost/ma"); }
std::string AaQueue(const Plan& p) { return AgentFolder(p.basePath, "aa/queue", "/var/opt/varden/quillpost/aa/queue"); }
std::string AaLogs(const Plan& p) { return AgentFolder(p.basePath, "aa/logs", "/var/opt/varden/log/quillpost/aa"); }
std::string AaStore(const Plan& p) { return AgentFolder(p.basePath, "aa/store", "/var/opt/varden/quillpost/aa/store"); }

// Adds the port as a prefixed value of a multi-valued attribute, such as "C/S:8300". The update
// code finds the value to replace by that prefix, so the two must stay in step.
RESULT BuildMessagingAgent(const Plan& plan, FieldList& f)
{
    RESULT rc = AgentCommon(plan, f, "MessagingAgent");
    for (RESULT step : {f.Values("vqpPort", {std::string("C/S:") + (plan.maPort ? plan.maPort : "8300")}),
                        f.Text("vqpQueuePath", MaQueue(plan)), f.Text("vqpLogPath", MaLogs(plan))})
        if (rc == 0) rc = step;
    return rc;
}

// Like the messaging agent, but with two ports in the one attribute, told apart by their "C/S:"
// and "MTP:" prefixes.
RESULT BuildArchiveAgent(const Plan& plan, FieldList& f)
{
    RESULT rc = AgentCommon(plan, f, "ArchiveAgent");
    for (RESULT step : {f.Text("vqpArchiveDelay", "2"), f.Text("vqpArchiveInterval", "4"),
                        f.Text("vqpArchiveExpire", "90"),
                        f.Values("vqpPort", {std::string("C/S:") + (plan.aaPort ? plan.aaPort : "8310"),
                                             std::string("MTP:") + (plan.mtpPort ? plan.mtpPort : "8312")}),
                        f.Text("vqpQueuePath", AaQueue(plan)), f.Text("vqpLogPath", AaLogs(plan))})
        if (rc == 0) rc = step;
    return rc;
}

// The store path followed by the fixed settings, whose table ends with a null pointer. The
// "AM_StorePath:" prefix is what a later change of base folder searches for.
std::vector<std::string> ModuleSettings(const Plan& plan)
{
    std::vector<std::string> values{"AM_StorePath:" + AaStore(plan)};
    for (const char* const* setting = ppszModuleSettings; *setting; ++setting) values.emplace_back(*setting);
    return values;
}

// Attributes of the archive agent's module entry; of these, just the store path depends on the
// arguments.
RESULT BuildFileModule(const Plan& plan, FieldList& f)
{
    RESULT rc = 0;
    for (RESULT step : {f.Text("cn", "FileModule"), f.Text("vqpModuleName", "FileModule"),
                        f.Text("vqpModuleBin", "FileModule"), f.Values("vqpModuleSettings", ModuleSettings(plan))})
        if (rc == 0) rc = step;
    return rc;
}

RESULT BuildContainer(const Plan&, FieldList&) { return 0; }  // the naming value is added for every entry

// Attributes of the default policy. It refers back to the system entry by a value typed as a DN,
// and takes its display list from a table that ends with a null pointer.
RESULT BuildPolicy(const Plan& plan, FieldList& f)
{
    std::vector<std::string> display;
    for (const char* const* name = ppszInfoDisplay; *name; ++name) display.emplace_back(*name);
    RESULT rc = 0;
    for (RESULT step : {f.Text("cn", "DefaultPolicy"), f.Text("vqpSystemDN", plan.service, FM_PLAIN, FT_DN),
                        f.Text("vqpServices", "1"), f.Text("vqpQuery", "1"), f.Text("vqpFileTransfer", "0"),
                        f.Text("vqpArchive", "0"), f.Text("vqpMaxContacts", "100"), f.Text("vqpMaxFolders", "50"),
                        f.Values("vqpInformationDisplayList", display)})
        if (rc == 0) rc = step;
    return rc;
}

// The context list is left out altogether when no contexts were given or the list holds only empty
// ones.
RESULT BuildScopeProfile(const Plan& plan, FieldList& f)
{
    RESULT rc = f.Text("cn", "DefaultScopeProfile");
    const std::vector<std::string> contexts = ContextValues(plan.contexts);
    if (rc == 0 && !contexts.empty()) rc = f.Values("vqpScopeContextList", contexts);
    return rc;
}

// Changes an existing entry needs, by what the arguments ask for.
RESULT UpdateAgent(DirConnection* conn, const Plan& plan, const std::string& dn, bool archive, FieldList& f)
{
    RESULT rc = 0;
    if (plan.basePath) {
        rc = f.Text("vqpQueuePath", archive ? AaQueue(plan) : MaQueue(plan), FM_REPLACE_VALUES);
        if (rc == 0) rc = f.Text("vqpLogPath", archive ? AaLogs(plan) : MaLogs(plan), FM_REPLACE_VALUES);
    }
    if (rc == 0 && plan.address) rc = f.Text("vqpIPAddress", plan.address, FM_REPLACE_VALUES);
    // Each agent looks only at its own ports: the messaging agent has no MTP port, so that
    // argument doesn't touch it. With no port to change, the function returns before reading the
    // entry.
    const char* csPort = archive ? plan.aaPort : plan.maPort;
    const char* mtpPort = archive ? plan.mtpPort : nullptr;
    if (rc != 0 || (!csPort && !mtpPort)) return rc;
    // The port attribute may hold values that are not being changed, so the present ones are read
    // first and only those with a matching prefix give way. Changing one port of the archive agent
    // thus keeps the other.
    const std::vector<std::string> old = ReadValues(conn, dn, "vqpPort", rc);
    if (rc != 0) return rc;
    std::vector<std::string_view> drop;
    std::vector<std::string> add;
    if (csPort) drop.push_back("C/S:"), add.push_back(std::string("C/S:") + csPort);
    if (mtpPort) drop.push_back("MTP:"), add.push_back(std::string("MTP:") + mtpPort);
    return f.Change("vqpPort", old, Rewrite(old, drop, add));
}

// One entry to check and, if missing, create: its class, the builder for its attributes, and the
// tag that names it, which must be the tag its DN begins with.
struct Entry {
    std::string dn;
    const char* className;
    Builder build;
    const char* namingTag;
    int kind;  // what an existing entry may need: 0 nothing, 1 messaging agent, 2 archive agent, 3 module, 4 scope
};

}  // namespace

// Draws one random byte per try and maps it to one of 62 characters. A length of 0 also returns 0,
// so a caller can tell failure from success only when it asks for at least one character.
size_t MakeRandomPassphrase(char* buffer, size_t length)
{
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr unsigned kCount = sizeof(kAlphabet) - 1;
    if (!buffer) return 0;
    size_t written = 0;
    while (written < length) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) {
            // On failure the characters drawn so far are wiped and the buffer is left as an empty
            // string.
            OPENSSL_cleanse(buffer, written);
            buffer[0] = '\0';
            return 0;
        }
        // 256 % 62 is 8, so bytes from 248 up are drawn again. The 248 values left give each
        // character exactly four bytes; without this, the first eight characters would come up
        // more often.
        if (byte >= 256 - 256 % kCount) continue;  // keeps every character equally likely
        buffer[written++] = kAlphabet[byte % kCount];
    }
    buffer[written] = '\0';
    return written;
}

// Makes size - 1 characters, as one byte of the buffer is for the NUL; a size of 32 gives 31. A
// null target or a size below 2 returns 0xAB08, and a failed draw 0xAB01.
RESULT SetRandomPassphraseValue(char** value, size_t size)
{
    if (!value || size < 2) return 0xAB08;
    std::vector<char> buffer(size, '\0');
    RESULT rc = MakeRandomPassphrase(buffer.data(), size - 1) == size - 1 ? 0 : 0xAB01;
    if (rc == 0) rc = EncryptEncodeAttribute(0, buffer.data(), value);
    // The plain passphrase is wiped from memory on success and on failure alike, before the buffer
    // is released.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return rc;
}

// Builds the plan and the entry list, creates or updates each entry in turn, then sets the system
// entry's links.
RESULT CreateDefaultObjects(DirConnection* conn, const char* serviceDn, const char* serverName,
                            const char* contextList, const char* basePath, const char* agentAddress,
                            const char* maPort, const char* aaPort, const char* mtpPort, int createMessagingAgent,
                            int createArchiveAgent)
{
    if (!serviceDn || !StartsWithNoCase(serviceDn, "ou=")) return DIR_ERR_NO_PARENT;
    Plan plan{serviceDn, "", "", basePath, agentAddress, maPort, aaPort, mtpPort, contextList};
    // An empty server name is treated like a null one. For the service "ou=Sales,o=x" the default
    // server becomes "ou=LINUXSERVER,ou=Sales,o=x".
    plan.server = std::string("ou=") + (serverName && *serverName ? serverName : "LINUXSERVER") + "," + plan.service;
    const std::string& s = plan.service;
    const std::string archiveDn = "cn=ArchiveAgent," + plan.server;
    const std::string policyDn = "cn=DefaultPolicy,ou=PolicyContainer," + s;
    const std::string scopeDn = "cn=DefaultScopeProfile,ou=ScopeContainer," + s;

    // The order matters: a parent must exist before its children are created, and the system entry
    // must stay first because the loop recognises it by its position.
    std::vector<Entry> entries{{s, "vqpSystem", BuildSystem, "ou", 0}, {plan.server, "vqpServer", BuildServer, "ou", 0}};
    if (createMessagingAgent)
        entries.push_back({"cn=MessagingAgent," + plan.server, "vqpMessagingAgent", BuildMessagingAgent, "cn", 1});
    if (createArchiveAgent) {
        // The file module lives below the archive agent, so the two are added together and in this
        // order.
        entries.push_back({archiveDn, "vqpArchiveAgent", BuildArchiveAgent, "cn", 2});
        entries.push_back({"cn=FileModule," + archiveDn, "vqpModule", BuildFileModule, "cn", 3});
    }
    entries.push_back({"ou=LDAPContainer," + s, "vqpLDAPProfileContainer", BuildContainer, "ou", 0});
    entries.push_back({"ou=HostContainer," + s, "vqpHostContainer", BuildContainer, "ou", 0});
    entries.push_back({"ou=PolicyContainer," + s, "vqpPoliciesContainer", BuildContainer, "ou", 0});
    entries.push_back({policyDn, "vqpPolicy", BuildPolicy, "cn", 0});
    entries.push_back({"ou=ScopeContainer," + s, "vqpScopeProfileContainer", BuildContainer, "ou", 0});
    entries.push_back({scopeDn, "vqpScopeProfile", BuildScopeProfile, "cn", 4});

    bool systemCreated = false;
    for (const Entry& entry : entries) {
        RESULT rc = DirCheckEntry(conn, entry.dn.c_str());
        FieldList fields;
        if (rc == DIR_ERR_NO_ENTRY) {
            rc = entry.build(plan, fields);
            // Builders that already set the naming attribute are left alone. The containers set
            // nothing, so theirs is taken from the DN: "ou=HostContainer,..." gets
            // "HostContainer".
            if (rc == 0 && !LocateFieldExact(entry.namingTag, fields.get()))
                rc = fields.Text(entry.namingTag, FirstPartValue(entry.dn));
            if (rc == 0) rc = DirCreateEntry(conn, entry.className, entry.dn.c_str(), fields.get(), nullptr);
            if (rc != 0) return rc;
            // Noted so that the link step can skip reading an entry that was just created without
            // links.
            systemCreated = systemCreated || &entry == &entries.front();
            continue;
        }
        if (rc != 0) return rc;
        switch (entry.kind) {
        case 1:
        case 2:
            rc = UpdateAgent(conn, plan, entry.dn, entry.kind == 2, fields);
            break;
        case 3:
            // A new base folder moves only the store path; the module's other settings are kept as
            // they are.
            if (basePath) {
                const std::vector<std::string> old = ReadValues(conn, entry.dn, "vqpModuleSettings", rc);
                if (rc == 0)
                    rc = fields.Change("vqpModuleSettings", old,
                                       Rewrite(old, {"AM_StorePath:"}, {"AM_StorePath:" + AaStore(plan)}));
            }
            break;
        case 4:
            // A given list replaces all the contexts, unlike the ports, which are merged. An empty
            // string is not null, so it removes the present contexts, while a null list leaves
            // them.
            if (contextList) {
                const std::vector<std::string> old = ReadValues(conn, entry.dn, "vqpScopeContextList", rc);
                if (rc == 0) rc = fields.Change("vqpScopeContextList", old, ContextValues(contextList));
            }
            break;
        default:
            break;
        }
        if (rc == 0) rc = Modify(conn, entry.dn, fields);
        if (rc != 0) return rc;
    }

    // The system entry's links: set each that has no value; keep any that is there.
    struct Link {
        const char* tag;
        const std::string* dn;
    };
    std::vector<Link> links{{"vqpPolicyDN", &policyDn}, {"vqpScopeProfileDN", &scopeDn}};
    // The archive link is considered only when this run was asked for the archive agent, since
    // otherwise its entry may not exist.
    if (createArchiveAgent) links.push_back({"vqpArchiveMaster", &archiveDn});
    FieldList changes;
    for (const Link& link : links) {
        RESULT rc = 0;
        // A failed read also returns no values, so it falls through to the check of rc below
        // instead of being taken for a missing link.
        if (!systemCreated && !ReadValues(conn, s, link.tag, rc).empty()) continue;
        if (rc != 0) return rc;
        if ((rc = changes.Text(link.tag, *link.dn, FM_REPLACE_VALUES, FT_DN)) != 0) return rc;
    }
    // The links go out together in one request; when each already had a value the list is empty
    // and nothing is sent.
    return Modify(conn, s, changes);
}
