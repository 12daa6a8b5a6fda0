// The server's schema read from its subschema entry and changed in its configuration (see schema_store.h).
// Written against the LDAP C interface only, so that each library links it to its own LDAP calls.
#include "platform/dirclient/schema_store.h"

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

// A schema entry value that holds a definition.
struct StoredDefinition {
    std::string dn;
    std::string value;
};

// The DN of this system's own schema entry ("cn={n}quillpost,cn=schema,cn=config"), or empty when missing,
// and the stored definition of `name` of the given type, when any schema entry holds one.
int ReadConfig(LDAP* ld, int type, const std::string& name, std::string& ownDn, std::optional<StoredDefinition>& found)
{
    MessagePtr result;
    const int rc = Search(ld, kSchemaContainer, LDAP_SCOPE_ONELEVEL, "(objectClass=olcSchemaConfig)",
                          {"cn", TypeAttribute(type)}, result);
    if (rc != LDAP_SUCCESS)
        return rc;
    for (LDAPMessage* entry = ldap_first_entry(ld, result.get()); entry; entry = ldap_next_entry(ld, entry)) {
        std::unique_ptr<char, LdapText> dn(ldap_get_dn(ld, entry));
        if (!dn)
            continue;
        for (auto cn : Values(ld, entry, "cn")) {
            if (cn.starts_with('{') && cn.find('}') != std::string::npos)
                cn.erase(0, cn.find('}') + 1);
            if (qpdir::SameText(cn, kOwnSchemaName))
                ownDn = dn.get();
        }
        if (found || name.empty())
            continue;
        for (const auto& value : Values(ld, entry, TypeAttribute(type))) {
            const auto element = qpdir::ParseSchemaElement(value, type);
            if (element && element->HasName(name)) {
                found = StoredDefinition{dn.get(), value};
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

int WriteSchemaChange(ldap* ld, const SchemaChange& change)
{
    std::string own_dn;
    std::optional<StoredDefinition> stored;
    int rc = ReadConfig(ld, change.type, change.kind == SchemaChangeKind::Add ? std::string() : change.name, own_dn,
                        stored);
    if (rc != LDAP_SUCCESS)
        return rc;
    char* attribute = const_cast<char*>(TypeAttribute(change.type));
    char* new_value[] = {const_cast<char*>(change.text.c_str()), nullptr};
    if (change.kind == SchemaChangeKind::Add) {
        if (own_dn.empty()) {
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
        return ldap_modify_ext_s(ld, own_dn.c_str(), mods, nullptr, nullptr);
    }
    if (!stored)
        return LDAP_NO_SUCH_OBJECT;
    char* old_value[] = {stored->value.data(), nullptr};
    LDAPMod remove{LDAP_MOD_DELETE, attribute, {old_value}};
    LDAPMod add{LDAP_MOD_ADD, attribute, {new_value}};
    LDAPMod* mods[] = {&remove, change.kind == SchemaChangeKind::Replace ? &add : nullptr, nullptr};
    return ldap_modify_ext_s(ld, stored->dn.c_str(), mods, nullptr, nullptr);
}

}  // namespace qpdir
