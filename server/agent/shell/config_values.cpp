// Directory attributes into settings records.
#include "server/agent/shell/config_values.h"

#include <cstdio>
#include <cstdlib>

#include "server/base/field_allocator.h"

// Walks the table, not the attributes: each row looks up its attribute and writes it through an
// untyped target pointer in the form its kind names. The casts are unchecked, so kind and target
// type must agree, as the row builders ensure.
void AppApplyConfigValues(const ConfigValue* table, size_t count, FIELD* attributes)
{
    for (size_t i = 0; i < count; ++i) {
        FIELD* field = LocateFieldExact(table[i].attribute, attributes);
        if (field == nullptr || field->method != 0) continue;
        // The value of a multi-valued field points to an array of fields; the next line rejects a
        // null or empty one.
        if (field->type == FT_MULTI) field = reinterpret_cast<FIELD*>(field->value);
        if (field == nullptr || field->tag == nullptr || (field->type != FT_SZ && field->type != FT_DN)) continue;
        // A present attribute without a value counts as "", which clears a text and sets a number
        // or flag to 0.
        const char* text = field->value != 0 ? reinterpret_cast<const char*>(field->value) : "";
        switch (table[i].kind) {
            case ConfigKind::Text:
                std::snprintf(static_cast<char*>(table[i].target), table[i].width, "%s", text);
                break;
            case ConfigKind::Bool:
                *static_cast<uint32_t*>(table[i].target) = text[0] == '1' ? 1 : 0;
                break;
            case ConfigKind::Word:
                *static_cast<uint16_t*>(table[i].target) = uint16_t(std::strtoul(text, nullptr, 10));
                break;
            case ConfigKind::DWord:
                *static_cast<uint32_t*>(table[i].target) = uint32_t(std::strtoul(text, nullptr, 10));
                break;
        }
    }
}
