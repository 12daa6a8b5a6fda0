// Tables that copy directory attributes into an agent's settings record: one row per attribute with its
// kind and target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/fields.h"

enum class ConfigKind { Text, Bool, Word, DWord };
struct ConfigValue {
    const char* attribute;
    ConfigKind kind;
    void* target;
    size_t width;  // of a text target, terminator included
};

// Copies the values of `table` that `attributes` holds (text and DN fields of method 0 only; the first
// value of a multi-valued attribute). Attributes missing from the array leave their targets as they are.
void AppApplyConfigValues(const ConfigValue* table, size_t count, FIELD* attributes);

// Row builders: a text cut to its buffer, a "1"/other flag, a 16-bit and a 32-bit decimal number.
template <size_t N>
ConfigValue ConfigText(const char* attribute, char (&target)[N])
{
    return {attribute, ConfigKind::Text, target, N};
}
inline ConfigValue ConfigBool(const char* attribute, uint32_t* target) { return {attribute, ConfigKind::Bool, target, 0}; }
inline ConfigValue ConfigWord(const char* attribute, uint16_t* target) { return {attribute, ConfigKind::Word, target, 0}; }
inline ConfigValue ConfigDWord(const char* attribute, uint32_t* target) { return {attribute, ConfigKind::DWord, target, 0}; }
