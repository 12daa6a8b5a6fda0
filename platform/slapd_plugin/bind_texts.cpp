#include "platform/slapd_plugin/bind_texts.h"

#include <cstring>
#include <string>

#include "platform/slapd_plugin/internal_search.h"
#include "platform/slapd_plugin/plugin_config.h"

namespace qpslapi {
namespace {

constexpr int kSimpleBind = 0x80;  // LDAP_AUTH_SIMPLE

// True when one of the entry's userPassword values is exactly the given bytes.
bool PasswordMatches(Slapi_Entry* entry, const berval& password)
{
    Slapi_Attr* attribute = nullptr;
    if (slapi_entry_attr_find(entry, const_cast<char*>("userPassword"), &attribute) != 0 || !attribute)
        return false;
    Slapi_Value* value = nullptr;
    for (int hint = slapi_attr_first_value(attribute, &value); hint != -1 && value;
         hint = slapi_attr_next_value(attribute, hint, &value)) {
        const berval* stored = slapi_value_get_berval(value);
        if (stored && stored->bv_len == password.bv_len &&
            std::memcmp(stored->bv_val, password.bv_val, password.bv_len) == 0)
            return true;
    }
    return false;
}

// True when the entry has clear-text passwords this check can compare (none stored under a hash scheme).
bool HasClearPasswords(Slapi_Entry* entry)
{
    Slapi_Attr* attribute = nullptr;
    Slapi_Value* value = nullptr;
    if (slapi_entry_attr_find(entry, const_cast<char*>("userPassword"), &attribute) != 0 || !attribute)
        return false;
    bool any = false;
    for (int hint = slapi_attr_first_value(attribute, &value); hint != -1 && value;
         hint = slapi_attr_next_value(attribute, hint, &value)) {
        const berval* stored = slapi_value_get_berval(value);
        if (!stored || (stored->bv_len > 0 && stored->bv_val[0] == '{')) return false;
        any = true;
    }
    return any;
}

int Refuse(Slapi_PBlock* pb, const char* text)
{
    slapi_send_ldap_result(pb, LDAP_INVALID_CREDENTIALS, nullptr, const_cast<char*>(text), 0, nullptr);
    return -1;
}

}  // namespace

int CheckBind(Slapi_PBlock* pb)
{
    const char* target = nullptr;
    long method = 0;
    berval* credentials = nullptr;
    if (slapi_pblock_get(pb, SLAPI_BIND_TARGET, &target) != 0 ||
        slapi_pblock_get(pb, SLAPI_BIND_METHOD, &method) != 0 ||
        slapi_pblock_get(pb, SLAPI_BIND_CREDENTIALS, &credentials) != 0)
        return SLAPI_BIND_SUCCESS;
    // Anonymous and SASL binds, and binds without a password, are the server's own business.
    if (method != kSimpleBind || !target || !*target || !credentials || credentials->bv_len == 0)
        return SLAPI_BIND_SUCCESS;

    const PluginConfig& config = Config();
    // Only entries of the tree; configuration and other databases keep the server's own handling.
    std::string dn = target, base = config.base;
    if (base.empty() || !slapi_dn_issuffix(dn.data(), base.data())) return SLAPI_BIND_SUCCESS;
    std::vector<std::string> attributes = {"userPassword"};
    if (!config.expired_attribute.empty()) attributes.push_back(config.expired_attribute);
    InternalSearch search(target, LDAP_SCOPE_BASE, "(objectClass=*)", attributes);
    // Names that are no entry (the rootdn, or a wrong name) are left to the server.
    if (search.result() != LDAP_SUCCESS || search.entries().size() != 1) return SLAPI_BIND_SUCCESS;
    Slapi_Entry* entry = search.entries().front();
    if (!HasClearPasswords(entry)) return SLAPI_BIND_SUCCESS;
    if (!PasswordMatches(entry, *credentials)) return Refuse(pb, kBadPasswordText);
    if (!config.expired_attribute.empty() &&
        slapi_entry_attr_hasvalue(entry, config.expired_attribute.c_str(), "TRUE"))
        return Refuse(pb, kExpiredPasswordText);
    return SLAPI_BIND_SUCCESS;
}

}  // namespace qpslapi
