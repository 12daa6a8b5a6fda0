// TypesAndNames: the value types of the generic settings tags, so that settings can be added with type 0.
#include <cstring>

#include "server/base/fields.h"

// Lets code that has only a setting's tag find out how its value is held, through a linear scan of
// a fixed table. Each number is an FT_ code written out: 10 is FT_SZ, 6 is FT_UW, 13 is FT_DN.
// FieldType reads the rows in order until the null tag, so a new row must stand before that last
// one, and the first of two rows with one tag wins.
const FIELD_TYPE_NAME TypesAndNames[] = {
    {0, "F_INVALID_ATTRIBUTE"},
    {8, "F_UD_VERSION"},
    {10, "F_SZ_VERSION"},
    {10, "F_SZ_DESCRIPTION"},
    {10, "F_SZ_IPADDRESSPORT"},
    {10, "F_SZ_DEFAULT_USER"},
    {10, "F_SZ_DEFAULT_PASSWORD"},
    {10, "F_SZ_DEFAULT_BASE"},
    {10, "F_SZ_ADDITIONAL_BASE"},
    {6, "F_UW_IDLE_TIMEOUT"},
    {6, "F_UW_POOL_RESET"},
    {11, "F_B_DISALLOW_REFERRALS"},
    {8, "F_UD_MAX_ATTEMPTS"},
    {6, "F_UW_ATTEMPT_WAIT"},
    {6, "F_UW_MAX_CONNECTIONS"},
    {6, "F_UW_DEFAULT_CONNECTIONS"},
    {11, "F_B_USE_APPLICATION_TABLE"},
    {6, "F_UW_MAX_RETURNED_ENTRIES"},
    {4, "F_UB_DEFAULT_SCOPE"},
    {6, "F_UW_MAX_INIT_ATTEMPT_WAIT"},
    {6, "F_UW_SERVER_INIT_TIMEOUT"},
    {10, "F_SZ_SERVER_ADDRESS"},
    {11, "F_B_SERVER_USES_SSL"},
    {11, "F_B_SERVER_USE_SECURE_AUTH"},
    {10, "F_SZ_SERVER_SSL_KEYFILE"},
    {6, "F_UW_SERVER_PORT"},
    {4, "F_UB_SERVER_WEIGHT"},
    {6, "F_UW_SERVER_TIMEOUT"},
    {6, "F_BLANK"},
    {10, "F_SZ_BASE_CONTEXT"},
    {10, "F_SZ_OBJECT_NAME"},
    {10, "F_SZ_OBJECT_CLASS"},
    {10, "F_SZ_ATTRIBUTE_NAME"},
    {13, "F_SZ_RDN"},
    {9, "F_AA_SEARCH_ARRAY"},
    {10, "F_SZ_SEARCH_STRING"},
    {10, "F_SZ_SERVER_DN"},
    {8, "F_UD_LIB_COPY"},
    {10, "F_SZ_ACTION_TOKEN"},
    {11, "F_B_USE_USER_AUTH"},
    {0, nullptr},
};

uint8_t FieldType(const char* tag)
{
    if (tag == nullptr) return FT_UNRESOLVED;
    // The spelling must match exactly: "F_SZ_RDN" gives 13, "f_sz_rdn" gives FT_UNRESOLVED.
    for (const FIELD_TYPE_NAME* entry = TypesAndNames; entry->tag != nullptr; ++entry)
        if (std::strcmp(entry->tag, tag) == 0) return static_cast<uint8_t>(entry->type);
    return FT_UNRESOLVED;
}
