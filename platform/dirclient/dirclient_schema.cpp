// The schema functions of libdirclient.so.0. The schema is read from the server's subschema entry and
// changed on a private copy; a save writes each change into the server's run-time configuration, the one
// place an OpenLDAP server keeps schema changes across restarts: new attribute types go into the schema
// entry loaded first, new classes into the entry cn=quillpost,cn=schema,cn=config (created on first use),
// and changes or removals of an existing definition rewrite the value list of whichever schema entry holds
// it (see WriteChange). The save binds as the process-wide schema identity (LDAP_OPT_SCHEMA_BIND_DN /
// _PASSWORD) on its own session to the same server, or uses the caller's session when none is set.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dirclient/dirclient_schema.h"
#include "platform/dirclient/dirclient_sdk.h"
#include "platform/dirclient/ldap_runtime.h"
#include "platform/dirclient/schema_text.h"

#define QP_EXPORT extern "C" __attribute__((visibility("default")))

struct ldapschemaelement {
    qpdir::SchemaElement element;
};

namespace {

enum class ChangeKind { Add, Delete, Replace };
struct Change {
    ChangeKind kind;
    int type;
    std::string name;
    std::string text;  // the new description (add, replace)
};

constexpr char kSchemaContainer[] = "cn=schema,cn=config";
constexpr char kOwnSchemaName[] = "quillpost";
constexpr int kOptUri = 0x5006;
constexpr int kOptTlsCaFile = 0x6002;
constexpr int kOptTlsNewContext = 0x600f;

struct SchemaIdentity {
    std::mutex lock;
    std::string dn, password;
};
SchemaIdentity& Identity()
{
    static SchemaIdentity identity;
    return identity;
}

struct MessageFree {
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;
struct ValuesFree {
    void operator()(berval** values) const { ldap_value_free_len(values); }
};
using ValuesPtr = std::unique_ptr<berval*, ValuesFree>;
struct SessionClose {
    void operator()(LDAP* ld) const { ldap_unbind_s(ld); }
};
using SessionPtr = std::unique_ptr<LDAP, SessionClose>;
struct LdapText {
    void operator()(char* text) const { ldap_memfree(text); }
};

const char* TypeAttribute(int type) { return type == 0 ? "olcAttributeTypes" : "olcObjectClasses"; }

// The values of one attribute of an entry as texts.
std::vector<std::string> Values(LDAP* ld, LDAPMessage* entry, const char* attribute)
{
    std::vector<std::string> out;
    ValuesPtr values(ldap_get_values_len(ld, entry, attribute));
    for (berval** value = values.get(); value && *value; ++value)
        out.emplace_back((*value)->bv_val, (*value)->bv_len);
    return out;
}

int Search(LDAP* ld, const char* base, int scope, const char* filter, std::vector<const char*> attributes,
           MessagePtr& result)
{
    attributes.push_back(nullptr);
    LDAPMessage* message = nullptr;
    const int rc = ldap_search_ext_s(ld, base, scope, filter, const_cast<char**>(attributes.data()), 0, nullptr,
                                     nullptr, nullptr, LDAP_NO_LIMIT, &message);
    result.reset(message);
    return rc;
}

// A new value list in the allocator that ldap_value_free releases.
char** NewValueList(const std::vector<std::string>& values)
{
    static auto* const calloc = qpdir::LdapRuntime<void*(size_t, size_t)>("ber_memcalloc");
    if (!calloc)
        return nullptr;
    auto** list = static_cast<char**>(calloc(values.size() + 1, sizeof(char*)));
    if (!list)
        return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        list[i] = static_cast<char*>(calloc(values[i].size() + 1, 1));
        if (!list[i]) {
            ldap_value_free(list);
            return nullptr;
        }
        std::memcpy(list[i], values[i].data(), values[i].size());
    }
    return list;
}

std::vector<std::string> TextList(char** values)
{
    std::vector<std::string> out;
    for (; values && *values; ++values)
        out.emplace_back(*values);
    return out;
}

// The schema entry that holds a definition, with all its values of that type in order ("{n}" taken off).
struct StoredDefinition {
    std::string dn;
    std::vector<std::string> values;
    size_t index = 0;  // the definition's place in `values`
};

std::string WithoutOrder(std::string value)
{
    if (value.starts_with('{') && value.find('}') != std::string::npos)
        value.erase(0, value.find('}') + 1);
    return value;
}

// Where the schema entries of the configuration stand: this system's own entry, the entry loaded first,
// and the entry holding a definition.
struct ConfigPlaces {
    std::string ownDn;
    std::string firstDn;
    std::optional<StoredDefinition> found;
};

// The session that writes the configuration: a new one bound as the schema identity, or none (use the
// caller's) when no identity is set. *rc holds the failure when the result is null and an identity is set.
SessionPtr OpenConfigSession(LDAP* ld, bool& useCaller, int& rc)
{
    std::string dn, password;
    {
        auto& identity = Identity();
        std::lock_guard guard(identity.lock);
        dn = identity.dn;
        password = identity.password;
    }
    useCaller = dn.empty();
    rc = LDAP_SUCCESS;
    if (useCaller)
        return nullptr;
    static auto* const initialize = qpdir::LdapRuntime<int(LDAP**, const char*)>("ldap_initialize");
    char* uri = nullptr;
    if (!initialize || ldap_get_option(ld, kOptUri, &uri) != 0 || !uri) {
        rc = LDAP_LOCAL_ERROR;
        return nullptr;
    }
    std::unique_ptr<char, LdapText> uri_owner(uri);
    LDAP* session = nullptr;
    if (initialize(&session, uri) != 0 || !session) {
        rc = LDAP_LOCAL_ERROR;
        return nullptr;
    }
    SessionPtr config(session);
    int version = LDAP_VERSION3;
    ldap_set_option(session, LDAP_OPT_PROTOCOL_VERSION, &version);
    char* ca_file = nullptr;
    if (ldap_get_option(ld, kOptTlsCaFile, &ca_file) == 0 && ca_file) {
        std::unique_ptr<char, LdapText> ca_owner(ca_file);
        ldap_set_option(session, kOptTlsCaFile, ca_file);
        const int server_side = 0;
        ldap_set_option(session, kOptTlsNewContext, &server_side);
    }
    rc = ldap_simple_bind_s(session, dn.c_str(), password.c_str());
    if (rc != LDAP_SUCCESS)
        return nullptr;
    return config;
}

// Reads the schema entries: this system's own one ("cn={n}quillpost,cn=schema,cn=config"), the one
// with the lowest order number, and the one holding the definition `name` of the given type, when any.
int ReadConfig(LDAP* ld, int type, const std::string& name, ConfigPlaces& places)
{
    MessagePtr result;
    const int rc = Search(ld, kSchemaContainer, LDAP_SCOPE_ONELEVEL, "(objectClass=olcSchemaConfig)",
                          {"cn", TypeAttribute(type)}, result);
    if (rc != LDAP_SUCCESS)
        return rc;
    long first_order = -1;
    for (LDAPMessage* entry = ldap_first_entry(ld, result.get()); entry; entry = ldap_next_entry(ld, entry)) {
        std::unique_ptr<char, LdapText> dn(ldap_get_dn(ld, entry));
        if (!dn)
            continue;
        for (const auto& cn : Values(ld, entry, "cn")) {
            const long order = cn.starts_with('{') ? std::strtol(cn.c_str() + 1, nullptr, 10) : 0;
            if (first_order < 0 || order < first_order) {
                first_order = order;
                places.firstDn = dn.get();
            }
            if (qpdir::SameText(WithoutOrder(cn), kOwnSchemaName))
                places.ownDn = dn.get();
        }
        if (places.found || name.empty())
            continue;
        auto values = Values(ld, entry, TypeAttribute(type));
        for (size_t i = 0; i < values.size(); ++i) {
            const auto element = qpdir::ParseSchemaElement(values[i], type);
            if (element && element->HasName(name)) {
                for (auto& value : values)
                    value = WithoutOrder(std::move(value));
                places.found = StoredDefinition{dn.get(), std::move(values), i};
                break;
            }
        }
    }
    return LDAP_SUCCESS;
}

// New attribute types go into the schema entry loaded first, so that the classes of every schema entry
// (the directory's own classes that gain optional attributes included) can name them when the server
// reads its configuration at start-up; new classes go into this system's own entry, loaded last. A change
// or removal replaces the whole value list of the entry holding the definition, keeping every other
// definition in its place: the server neither deletes single schema values nor matches them reliably.
int WriteChange(LDAP* ld, const Change& change)
{
    ConfigPlaces places;
    int rc = ReadConfig(ld, change.type, change.kind == ChangeKind::Add ? std::string() : change.name, places);
    if (rc != LDAP_SUCCESS)
        return rc;
    char* attribute = const_cast<char*>(TypeAttribute(change.type));
    if (change.kind == ChangeKind::Add) {
        char* new_value[] = {const_cast<char*>(change.text.c_str()), nullptr};
        const std::string& target = change.type == 0 && !places.firstDn.empty() ? places.firstDn : places.ownDn;
        if (target.empty()) {
            char* classes[] = {const_cast<char*>("olcSchemaConfig"), nullptr};
            char* names[] = {const_cast<char*>(kOwnSchemaName), nullptr};
            LDAPMod object_class{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {classes}};
            LDAPMod cn{LDAP_MOD_ADD, const_cast<char*>("cn"), {names}};
            LDAPMod definition{LDAP_MOD_ADD, attribute, {new_value}};
            LDAPMod* mods[] = {&object_class, &cn, &definition, nullptr};
            const std::string dn = std::string("cn=") + kOwnSchemaName + "," + kSchemaContainer;
            return ldap_add_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
        }
        LDAPMod definition{LDAP_MOD_ADD, attribute, {new_value}};
        LDAPMod* mods[] = {&definition, nullptr};
        return ldap_modify_ext_s(ld, target.c_str(), mods, nullptr, nullptr);
    }
    if (!places.found)
        return LDAP_NO_SUCH_OBJECT;
    StoredDefinition& stored = *places.found;
    if (change.kind == ChangeKind::Replace)
        stored.values[stored.index] = change.text;
    else
        stored.values.erase(stored.values.begin() + static_cast<std::ptrdiff_t>(stored.index));
    std::vector<char*> values;
    for (auto& value : stored.values)
        values.push_back(value.data());
    values.push_back(nullptr);
    LDAPMod list{values.size() > 1 ? LDAP_MOD_REPLACE : LDAP_MOD_DELETE, attribute, {values.data()}};
    LDAPMod* mods[] = {&list, nullptr};
    return ldap_modify_ext_s(ld, stored.dn.c_str(), mods, nullptr, nullptr);
}

}  // namespace

struct ldapschema {
    std::vector<std::unique_ptr<ldapschemaelement>> elements;
    std::vector<Change> pending;

    ldapschemaelement* Find(int type, const char* name)
    {
        for (auto& element : elements)
            if (element->element.type == type && element->element.HasName(name))
                return element.get();
        return nullptr;
    }
};

namespace qpdir {

int SetSchemaIdentityOption(int option, const void* value)
{
    auto& identity = Identity();
    std::lock_guard guard(identity.lock);
    const char* text = static_cast<const char*>(value);
    try {
        (option == LDAP_OPT_SCHEMA_BIND_DN ? identity.dn : identity.password) = text ? text : "";
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

}  // namespace qpdir

QP_EXPORT int ldap_schema_fetch(LDAP* ld, LDAPSchema** schema, int)
{
    if (!ld || !schema)
        return LDAP_PARAM_ERROR;
    try {
        MessagePtr root;
        int rc = Search(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", {"subschemaSubentry"}, root);
        if (rc != LDAP_SUCCESS)
            return rc;
        std::string subschema = "cn=Subschema";
        if (LDAPMessage* entry = ldap_first_entry(ld, root.get())) {
            const auto values = Values(ld, entry, "subschemaSubentry");
            if (!values.empty())
                subschema = values.front();
        }
        MessagePtr result;
        rc = Search(ld, subschema.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", {"attributeTypes", "objectClasses"},
                    result);
        if (rc != LDAP_SUCCESS)
            return rc;
        LDAPMessage* entry = ldap_first_entry(ld, result.get());
        if (!entry)
            return LDAP_NO_SUCH_OBJECT;
        auto fetched = std::make_unique<ldapschema>();
        const std::pair<int, const char*> kinds[] = {{0, "attributeTypes"}, {1, "objectClasses"}};
        for (const auto& [type, attribute] : kinds)
            for (const auto& value : Values(ld, entry, attribute))
                if (auto element = qpdir::ParseSchemaElement(value, type))  // unreadable definitions are left out
                    fetched->elements.push_back(std::make_unique<ldapschemaelement>(std::move(*element)));
        *schema = fetched.release();
        return LDAP_SUCCESS;
    } catch (const std::bad_alloc&) {
        return LDAP_NO_MEMORY;
    }
}

QP_EXPORT void ldap_schema_free(LDAPSchema* schema) { delete schema; }

QP_EXPORT int ldap_schema_get_by_name(LDAPSchema* schema, const char* name, int type, LDAPSchemaElement** element)
{
    if (!schema || !name || !element)
        return LDAP_PARAM_ERROR;
    *element = schema->Find(type, name);
    return *element ? LDAP_SUCCESS : LDAP_NO_SUCH_OBJECT;
}

QP_EXPORT int ldap_schema_get_field_values(LDAPSchemaElement* element, const char* field, char*** values)
{
    if (!element || !field || !values)
        return LDAP_PARAM_ERROR;
    const auto* found = element->element.Find(field);
    if (!found || found->values.empty())
        return LDAP_NO_SUCH_ATTRIBUTE;
    *values = NewValueList(found->values);
    return *values ? LDAP_SUCCESS : LDAP_NO_MEMORY;
}

QP_EXPORT int ldap_schema_add(LDAPSchema* schema, int type, LDAPSchemaField** fields)
{
    if (!schema || !fields || (type != 0 && type != 1))
        return LDAP_PARAM_ERROR;
    try {
        qpdir::SchemaElement element;
        element.type = type;
        for (; *fields; ++fields) {
            if (!(*fields)->field || !*(*fields)->field)
                return LDAP_PARAM_ERROR;
            auto values = TextList((*fields)->values);
            if (!values.empty())
                element.fields.push_back({(*fields)->field, std::move(values)});
        }
        const auto* names = element.Find("NAME");
        if (!names || names->values.empty() || !element.Find("OID"))
            return LDAP_PARAM_ERROR;
        for (const auto& name : names->values)
            if (schema->Find(type, name.c_str()))
                return LDAP_ALREADY_EXISTS;
        // What the server receives must read back as the same element.
        auto text = qpdir::FormatSchemaElement(element);
        if (!qpdir::ParseSchemaElement(text, type))
            return LDAP_PARAM_ERROR;
        schema->pending.push_back({ChangeKind::Add, type, names->values.front(), std::move(text)});
        schema->elements.push_back(std::make_unique<ldapschemaelement>(std::move(element)));
        return LDAP_SUCCESS;
    } catch (const std::bad_alloc&) {
        return LDAP_NO_MEMORY;
    }
}

QP_EXPORT int ldap_schema_modify(LDAPSchema* schema, const char* name, int type, LDAPSchemaMod** mods)
{
    if (!schema || !name || !mods)
        return LDAP_PARAM_ERROR;
    auto* found = schema->Find(type, name);
    if (!found)
        return LDAP_NO_SUCH_OBJECT;
    try {
        qpdir::SchemaElement changed = found->element;
        for (; *mods; ++mods) {
            const LDAPSchemaMod& mod = **mods;
            if (!mod.field || (mod.op != 0 && mod.op != 1) || qpdir::SameText(mod.field, "NAME") ||
                qpdir::SameText(mod.field, "OID"))
                return LDAP_PARAM_ERROR;
            auto values = TextList(mod.values);
            auto* field = changed.Find(mod.field);
            if (mod.op == 0) {
                if (!field) {
                    changed.fields.push_back({mod.field, {}});
                    field = &changed.fields.back();
                }
                for (auto& value : values) {
                    bool present = false;
                    for (const auto& existing : field->values)
                        present = present || qpdir::SameText(existing, value);
                    if (!present)
                        field->values.push_back(std::move(value));
                }
            } else if (field) {
                if (values.empty())
                    field->values.clear();
                for (const auto& value : values)
                    std::erase_if(field->values, [&](const std::string& v) { return qpdir::SameText(v, value); });
            }
            std::erase_if(changed.fields, [](const qpdir::SchemaField& f) { return f.values.empty(); });
        }
        auto text = qpdir::FormatSchemaElement(changed);
        schema->pending.push_back({ChangeKind::Replace, type, name, std::move(text)});
        found->element = std::move(changed);
        return LDAP_SUCCESS;
    } catch (const std::bad_alloc&) {
        return LDAP_NO_MEMORY;
    }
}

QP_EXPORT int ldap_schema_delete(LDAPSchema* schema, int type, const char* name)
{
    if (!schema || !name)
        return LDAP_PARAM_ERROR;
    auto* found = schema->Find(type, name);
    if (!found)
        return LDAP_NO_SUCH_OBJECT;
    try {
        schema->pending.push_back({ChangeKind::Delete, type, name, {}});
    } catch (const std::bad_alloc&) {
        return LDAP_NO_MEMORY;
    }
    std::erase_if(schema->elements, [&](const auto& element) { return element.get() == found; });
    return LDAP_SUCCESS;
}

QP_EXPORT int ldap_schema_save(LDAP* ld, LDAPSchema* schema, int)
{
    if (!ld || !schema)
        return LDAP_PARAM_ERROR;
    if (schema->pending.empty())
        return LDAP_SUCCESS;
    try {
        bool use_caller = true;
        int rc = LDAP_SUCCESS;
        SessionPtr config = OpenConfigSession(ld, use_caller, rc);
        if (!use_caller && !config)
            return rc;
        LDAP* writer = use_caller ? ld : config.get();
        while (!schema->pending.empty()) {
            rc = WriteChange(writer, schema->pending.front());
            if (rc != LDAP_SUCCESS)
                return rc;
            schema->pending.erase(schema->pending.begin());
        }
        return LDAP_SUCCESS;
    } catch (const std::bad_alloc&) {
        return LDAP_NO_MEMORY;
    }
}
