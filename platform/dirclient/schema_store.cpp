// The server's schema read from its subschema entry and changed in its configuration (see schema_store.h).
// Written against the LDAP C interface only, so that each library links it to its own LDAP calls.
#include "platform/dirclient/schema_store.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/dirclient/dirclient_sdk.h"

namespace {

constexpr char kSchemaContainer[] = "cn=schema,cn=config";
constexpr char kOwnSchemaName[] = "quillpost";

struct MessageFree {
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageFree>;
struct ValuesFree {
    void operator()(berval** values) const { ldap_value_free_len(values); }
};
using ValuesPtr = std::unique_ptr<berval*, ValuesFree>;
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

}  // namespace

namespace qpdir {

int FetchSchemaElements(ldap* ld, std::vector<SchemaElement>& out)
{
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
    const std::pair<int, const char*> kinds[] = {{0, "attributeTypes"}, {1, "objectClasses"}};
    for (const auto& [type, attribute] : kinds)
        for (const auto& value : Values(ld, entry, attribute))
            if (auto element = ParseSchemaElement(value, type))
                out.push_back(std::move(*element));
    return LDAP_SUCCESS;
}

// New attribute types go into the schema entry loaded first, so that the classes of every schema entry
// (the directory's own classes that gain optional attributes included) can name them when the server
// reads its configuration at start-up; new classes go into this system's own entry, loaded last. A change
// or removal replaces the whole value list of the entry holding the definition, keeping every other
// definition in its place: the server neither deletes single schema values nor matches them reliably.
int WriteSchemaChange(ldap* ld, const SchemaChange& change)
{
    ConfigPlaces places;
    int rc = ReadConfig(ld, change.type, change.kind == SchemaChangeKind::Add ? std::string() : change.name, places);
    if (rc != LDAP_SUCCESS)
        return rc;
    char* attribute = const_cast<char*>(TypeAttribute(change.type));
    if (change.kind == SchemaChangeKind::Add) {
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
    if (change.kind == SchemaChangeKind::Replace)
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

}  // namespace qpdir
