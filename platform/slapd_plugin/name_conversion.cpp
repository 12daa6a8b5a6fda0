#include "platform/slapd_plugin/name_conversion.h"

#include <strings.h>

#include "platform/slapd_plugin/dotted_name.h"
#include "platform/slapd_plugin/internal_search.h"
#include "platform/slapd_plugin/plugin_config.h"

namespace qpslapi {
namespace {

// The naming attributes a part of a dotted name may stand for.
constexpr const char* kNamingTypes[] = {"cn", "ou", "o", "uid", "dc", "l", "c"};

// The value of the first RDN of `dn`, with backslash escapes of single characters removed.
std::string FirstRdnValue(const char* dn)
{
    std::string value;
    const char* at = dn;
    while (*at && *at != '=')
        ++at;
    if (!*at) return value;
    for (++at; *at && *at != ',' && *at != '+'; ++at) {
        if (*at == '\\' && at[1]) ++at;
        value += *at;
    }
    return value;
}

bool SameText(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

int ResolveDottedName(const std::string& name, std::string* dn)
{
    const PluginConfig& config = Config();
    if (config.tree_name.empty() || config.base.empty()) return LDAP_UNWILLING_TO_PERFORM;
    const auto parts = SplitDottedName(name);
    if (!parts) return LDAP_INVALID_DN_SYNTAX;
    if (!SameText(parts->back(), config.tree_name)) return LDAP_NO_SUCH_OBJECT;

    std::string current = config.base;
    // Parts run from the leaf to the tree name: walk them backwards from the root entry.
    for (auto part = parts->rbegin() + 1; part != parts->rend(); ++part) {
        const std::string value = EscapeFilterValue(*part);
        std::string filter = "(|";
        for (const char* type : kNamingTypes)
            filter += std::string("(") + type + "=" + value + ")";
        filter += ")";
        InternalSearch search(current, LDAP_SCOPE_ONELEVEL, filter, {"1.1"});
        if (search.result() != LDAP_SUCCESS)
            return search.result() == LDAP_NO_SUCH_OBJECT ? LDAP_NO_SUCH_OBJECT : LDAP_OTHER;
        std::string found;
        for (Slapi_Entry* entry : search.entries()) {
            const char* entry_dn = slapi_entry_get_dn(entry);
            if (entry_dn && SameText(FirstRdnValue(entry_dn), *part)) {
                found = entry_dn;
                break;
            }
        }
        if (found.empty()) return LDAP_NO_SUCH_OBJECT;
        current = found;
    }
    *dn = current;
    return LDAP_SUCCESS;
}

}  // namespace qpslapi
