/*
 * Converts between FIELD arrays, which end at an element with a null tag, and the wire library's
 * field lists. WireFieldsOf walks an array and turns pointers held in integer values back into
 * texts and nested lists; FieldArrayOf goes the other way, appending through AddTo. Nesting is
 * handled by recursion: WireFieldsOf calls itself, while AddTo and FieldArrayOf call each other.
 */
#include "engine/transport/wire_fields.h"

#include <cstring>
#include <utility>

#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/base/result_codes.h"

namespace qpenv {
namespace {

RESULT AddTo(FIELD** array, const qpwire::Field& field)
{
    uintptr_t value = field.number;
    uint16_t size = 0;
    if (field.IsText()) {
        if (field.null) {
            value = 0;
        } else {
            // Texts may be longer than a field's 16-bit size: copied whole, the size then 0.
            char* copy = nullptr;
            if (RESULT rc = MemAlloc_t(static_cast<uint32_t>(field.text.size() + 1), &copy)) return rc;
            std::memcpy(copy, field.text.c_str(), field.text.size() + 1);
            value = reinterpret_cast<uintptr_t>(copy);
            // The size counts the terminator: "abc" gives 4 and 65534 characters give 65535, the
            // largest that fits; one more character gives 0.
            size = field.text.size() + 1 <= 0xFFFF ? static_cast<uint16_t>(field.text.size() + 1) : 0;
        }
    } else if (field.IsArray()) {
        qpfields::FieldArray nested;
        if (RESULT rc = FieldArrayOf(field.nested, nested.out())) return rc;
        value = reinterpret_cast<uintptr_t>(nested.get());
        size = static_cast<uint16_t>(field.nested.size());
        const RESULT rc = AddField(array, field.tag.c_str(), size, field.method, 0, value, field.type);
        // Ownership passes to the array only when AddField succeeds; otherwise `nested` still
        // holds it.
        if (rc == 0) (void)nested.release();
        return rc;
    }
    const RESULT rc = AddField(array, field.tag.c_str(), size, field.method, 0, value, field.type);
    // A text copy that was not added still belongs here. Numbers also use `value`, so the type is
    // tested before it is treated as a pointer.
    if (rc != 0 && field.IsText() && value != 0) {
        char* copy = reinterpret_cast<char*>(value);
        MemFree_t(&copy);
    }
    return rc;
}

}  // namespace

qpwire::Fields WireFieldsOf(const FIELD* array)
{
    qpwire::Fields out;
    for (const FIELD* f = array; f != nullptr && f->tag != nullptr; ++f) {
        qpwire::Field field;
        field.tag = f->tag;
        field.type = f->type;
        field.method = f->method;
        if (field.IsText()) {
            field.null = f->value == 0;
            if (f->value != 0) field.text = reinterpret_cast<const char*>(f->value);
        } else if (field.IsArray()) {
            field.nested = WireFieldsOf(reinterpret_cast<const FIELD*>(f->value));
        } else {
            field.number = static_cast<uint32_t>(f->value);
        }
        out.push_back(std::move(field));
    }
    return out;
}

RESULT FieldArrayOf(const qpwire::Fields& fields, FIELD** array)
{
    *array = nullptr;
    // Built in a local so that *array stays null if a later field fails.
    qpfields::FieldArray built;
    for (const qpwire::Field& field : fields)
        if (RESULT rc = AddTo(built.out(), field)) return rc;
    *array = built.release();
    return 0;
}

}  // namespace qpenv
