// Shared by the tests of field-array code (the engine, the stored lists, the conversation reader):
// building field arrays from short descriptions and rendering them as one line, so that cases can be
// written as tables of texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "server/base/field_owner.h"
#include "server/base/fields.h"

namespace field_test {

using qpfields::FieldArray;

inline void AddText(FIELD** array, const char* tag, std::string_view text, uint8_t method = 0, uint8_t type = FT_SZ)
{
    ASSERT_EQ(qpfields::AddTextField(array, tag, text, type, method), QP_OK);
}

inline void AddNested(FIELD** array, const char* tag, FieldArray& nested, uint8_t type = FT_FA, uint8_t method = 0,
                      uint16_t size = 0, uint8_t flags = 0)
{
    ASSERT_EQ(qpfields::AddNestedField(array, tag, nested, type, size, method, flags), QP_OK);
}

// One line per array: fields separated by ",", each its tag without "QP_A_", "/m<method>" when the
// method is not 0, then "=text", "#number", "{nested}" or "[members]"; placeholders are "_".
inline std::string Render(const FIELD* array)
{
    std::string out;
    for (const FIELD* field = array; field != nullptr && field->tag != nullptr; ++field) {
        if (!out.empty()) out += ',';
        std::string_view tag = field->tag;
        if (tag == FIELD_BLANK_TAG) {
            out += '_';
            continue;
        }
        if (tag.starts_with("QP_A_")) tag.remove_prefix(5);
        out += tag;
        if (field->method != 0) out += "/m" + std::to_string(field->method);
        switch (field->type) {
            case FT_SZ:
            case FT_DN:
                out += field->type == FT_DN ? "~" : "=";
                out += field->value != 0 ? reinterpret_cast<const char*>(field->value) : "(null)";
                break;
            case FT_UD:
                out += "#" + std::to_string(field->value);
                break;
            case FT_FA:
                out += "{" + Render(reinterpret_cast<const FIELD*>(field->value)) + "}";
                break;
            case FT_MULTI:
                out += "[" + Render(reinterpret_cast<const FIELD*>(field->value)) + "]";
                break;
            default:
                out += "?" + std::to_string(field->type);
        }
    }
    return out;
}

}  // namespace field_test
