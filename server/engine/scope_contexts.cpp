// Parsing and walking the scope contexts of user look-ups.
#include "server/engine/scope_contexts.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/base/utf8.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

using engine_fields::FieldArray;

namespace {

// Turns a scope context list into sorted search bases and hands them out one at a time.
// ParseScopeContextList splits each value into a Context, sorts them, marks the redundant ones and
// replaces the attribute in place with the nested QP_A_FA_SCOPES field. NextScopeContext parses on
// first need, then uses the caller's position to find the next base. The two meet in each member's
// size, which holds its place in the sorted list.
struct Context {
    uint32_t number;
    std::string base;
    // Marked instead of erased, so the indexes of the remaining contexts do not shift.
    bool dropped = false;
};

// The base of a subtree context: the text after the first "," that follows a "*"; none otherwise.
bool SubtreeBase(std::string_view text, std::string_view* base)
{
    // For example, "*,ou=a,o=x" gives "ou=a,o=x"; a comma before the star does not count.
    const size_t star = text.find('*');
    if (star == std::string_view::npos) return false;
    const size_t comma = text.find(',', star);
    if (comma == std::string_view::npos) return false;
    *base = text.substr(comma + 1);
    return true;
}

bool EndsWithNoCase(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && UTF8ReverseStrCmp(text.c_str(), ending.c_str(), 0) == 0;
}

// The number before the first ":" (digits only; anything else orders as 0).
uint32_t OrderNumber(std::string_view text)
{
    // Only the low 16 bits are kept, so 65537 orders as 1.
    return engine_fields::ParseDecimal(text).value_or(0) & 0xFFFF;
}

}  // namespace

RESULT ParseScopeContextList(FIELD* array)
{
    FIELD* list = engine_fields::FindField(array, ATTR_SCOPE_CONTEXT_LIST);
    if (list == nullptr || list->method == FM_IGNORE || list->value == 0) return 0;

    std::vector<Context> contexts;
    // Splits at the first colon, so a base may itself contain colons. Values without one are
    // skipped.
    auto take = [&contexts](const FIELD& value) {
        const std::string_view text = engine_fields::TextOf(value);
        const size_t colon = text.find(':');
        if (value.method == FM_IGNORE || colon == std::string_view::npos) return;
        contexts.push_back({OrderNumber(text.substr(0, colon)), std::string(text.substr(colon + 1))});
    };
    if (list->type == FT_MULTI) {
        for (FIELD* member = reinterpret_cast<FIELD*>(list->value); member->tag != nullptr; ++member) take(*member);
    } else {
        take(*list);
    }
    if (contexts.empty()) return 0;

    // Stable, so contexts with equal numbers keep the order of the list.
    std::stable_sort(contexts.begin(), contexts.end(),
                     [](const Context& a, const Context& b) { return a.number < b.number; });
    // Sorted contexts "ou=a,o=x", "*,o=x" and "o=y" lose the first, because a subtree also covers
    // bases that come before it. Of two equal bases the earlier stays, as a dropped context drops
    // no others.
    for (size_t i = 0; i < contexts.size(); ++i) {
        if (contexts[i].dropped) continue;
        std::string_view subtree;
        const bool isSubtree = SubtreeBase(contexts[i].base, &subtree);
        const std::string covered(subtree);
        for (size_t j = 0; j < contexts.size(); ++j) {
            if (j == i || contexts[j].dropped) continue;
            if (UTF8StrCmp(contexts[i].base.c_str(), contexts[j].base.c_str(), 0) == 0 ||
                (isSubtree && EndsWithNoCase(contexts[j].base, covered)))
                contexts[j].dropped = true;
        }
    }

    FieldArray scopes;
    for (size_t i = 0; i < contexts.size(); ++i) {
        if (contexts[i].dropped) continue;
        if (RESULT rc = engine_fields::AddTextField(scopes.out(), QP_A_SZ_SCOPE, contexts[i].base, FT_SZ); rc != 0)
            return rc;
        // The member just added is the last one, so it is found by counting.
        FIELD* added = scopes.get() + CountFields(scopes.get()) - 1;
        // In the example above the remaining members get sizes 1 and 2, not 0 and 1.
        added->size = static_cast<uint16_t>(i);  // the position survives the removals
    }

    char* tag = nullptr;
    // The last step that can fail; until here the list is untouched, so an error leaves the array
    // as it was.
    if (RESULT rc = CopyValue(&tag, QP_A_FA_SCOPES, 0); rc != 0) return rc;
    FreeFieldValue(list);
    MemFree_t(&list->tag);
    list->tag = tag;
    list->method = FM_PLAIN;
    list->size = 0;
    list->type = FT_FA;
    // The array field takes over ownership of the scopes.
    list->value = reinterpret_cast<uintptr_t>(scopes.release());
    return 0;
}

// Start with *position at 0 and call until *base stays null. With sizes 1 and 2, the calls leave
// *position at 2, then 3, and the third finds nothing.
RESULT NextScopeContext(FIELD* array, uint16_t* position, char** base, uint8_t* scope)
{
    if (position == nullptr || base == nullptr || scope == nullptr) return QP_ERR_BAD_PARAMETER;
    *base = nullptr;
    FIELD* scopes = engine_fields::FindField(array, QP_A_FA_SCOPES);
    if (scopes == nullptr && engine_fields::FindField(array, ATTR_SCOPE_CONTEXT_LIST) != nullptr) {
        if (RESULT rc = ParseScopeContextList(array); rc != 0) return rc;
        scopes = engine_fields::FindField(array, QP_A_FA_SCOPES);
    }
    if (scopes == nullptr || scopes->type != FT_FA || scopes->value == 0) return 0;

    // Members are in ascending order of size, so the first one not below *position is the next.
    for (FIELD* member = reinterpret_cast<FIELD*>(scopes->value); member->tag != nullptr; ++member) {
        if (member->method == FM_IGNORE || member->value == 0 || !engine_fields::IsTextField(*member) ||
            member->size < *position)
            continue;
        *position = static_cast<uint16_t>(member->size + 1);
        // The position has already moved on, so a context passed over below, or one whose copy
        // fails, is not met again by the next call.
        const std::string_view text = engine_fields::TextOf(*member);
        std::string_view subtree;
        if (text.find('*') != std::string_view::npos) {
            // A "*" without a following "," names no base: that context is passed over.
            if (!SubtreeBase(text, &subtree)) continue;
            *scope = SCOPE_SUBTREE;
            return engine_fields::NewTextCopy(subtree, base);
        }
        *scope = SCOPE_ONE_LEVEL;
        return engine_fields::NewTextCopy(text, base);
    }
    return 0;
}
