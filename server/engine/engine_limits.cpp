// Per-user limits on contacts and folders, and the check of administrator-locked attributes.
#include <algorithm>
#include <cstring>

#include "common/wire/client_result_codes.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"

namespace {

// The setting's decimal value, `fallback` when unset, placeholder, empty or not a number, at most `ceiling`.
// A negative text ("-1") counts as the largest unsigned value, so it meets the ceiling.
uint32_t LimitOf(FIELD* settings, const char* tag, uint32_t fallback, uint32_t ceiling)
{
    FIELD* field = engine_fields::FindPresent(settings, tag);
    if (field == nullptr) return fallback;
    std::string text;
    if (engine_fields::ValueText(*field, &text) != QP_OK || text.empty()) return fallback;
    if (text.starts_with('-')) return ceiling;
    std::optional<uint32_t> value = engine_fields::ParseDecimal(text);
    if (!value) return text.find_first_not_of("0123456789") == std::string::npos ? ceiling : fallback;
    return std::min(*value, ceiling);
}

}  // namespace

uint32_t QP_ContactLimit(FIELD* settings)
{
    return LimitOf(settings, "vqpMaxContacts", 100, 1000);
}

uint32_t QP_FolderLimit(FIELD* settings)
{
    return LimitOf(settings, "vqpMaxFolders", 50, 100);
}

RESULT QP_CheckContactCount(FIELD* settings, uint32_t current, uint32_t adding)
{
    uint64_t wanted = uint64_t{current} + adding;
    return wanted > QP_ContactLimit(settings) ? QP_ERR_CONTACT_LIMIT : QP_OK;
}

RESULT QP_CheckFolderCount(FIELD* settings, uint32_t current)
{
    return uint64_t{current} + 1 > QP_FolderLimit(settings) ? QP_ERR_FOLDER_LIMIT : QP_OK;
}

RESULT QP_IsAttributeLockedIn(FIELD* settings, const char* attribute, uint32_t* locked)
{
    if (attribute == nullptr || locked == nullptr) return QP_ERR_BAD_PARAMETER;
    *locked = 0;
    FIELD* list = engine_fields::FindPresent(settings, "vqpLockedAttrList");
    bool found = engine_fields::ForEachValue(list, [&](FIELD& value) {
        std::string_view name = engine_fields::TextOf(value);
        return !name.empty() && engine_fields::EqualsNoCase(std::string(name).c_str(), attribute);
    });
    *locked = found ? 1 : 0;
    return QP_OK;
}
