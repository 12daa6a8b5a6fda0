/*
 * Runs a search through slapd's internal interface and keeps the parameter block that owns the
 * results for as long as the object lives. The constructor copies the result code and the entry
 * pointers out of the block, and the destructor gives the block back. EscapeFilterValue prepares
 * text for the filter passed in.
 */
#include "platform/slapd_plugin/internal_search.h"

#include <cstdio>

namespace qpslapi {

InternalSearch::InternalSearch(const std::string& base, int scope, const std::string& filter,
                               const std::vector<std::string>& attributes)
{
    // The C interface takes non-const char pointers, so it gets local copies.
    std::vector<std::string> names = attributes;
    std::vector<char*> name_pointers;
    for (auto& name : names)
        name_pointers.push_back(name.data());
    name_pointers.push_back(nullptr);
    std::string base_copy = base, filter_copy = filter;
    pb_ = slapi_search_internal(base_copy.data(), scope, filter_copy.data(), nullptr,
                                names.empty() ? nullptr : name_pointers.data(), 0);
    if (!pb_) return;
    int result = LDAP_OTHER;
    if (slapi_pblock_get(pb_, SLAPI_PLUGIN_INTOP_RESULT, &result) == 0) result_ = result;
    Slapi_Entry** entries = nullptr;
    // The server returns an array ended by a null pointer. Just the pointers are copied; the
    // entries go with the block.
    if (result_ == LDAP_SUCCESS && slapi_pblock_get(pb_, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries) == 0) {
        for (Slapi_Entry** entry = entries; entry && *entry; ++entry)
            entries_.push_back(*entry);
    }
}

InternalSearch::~InternalSearch()
{
    if (pb_) {
        // The results hang off the block, so they are freed before it is destroyed.
        slapi_free_search_results_internal(pb_);
        slapi_pblock_destroy(pb_);
    }
}

std::string EscapeFilterValue(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        // These characters have a meaning in a filter: "a*" becomes "a\2a" and matches a literal
        // star.
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "\\%02x", static_cast<unsigned char>(c));
            escaped += hex;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace qpslapi
