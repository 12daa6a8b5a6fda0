// libFuzzer target for the stored list records: the input's lines are stored values, dealt in turn to
// vqpContactList, vqpClientSettings and vqpCustomStatusList. They are read into fields, written back,
// read and written again. Traps (as a crash) when what a read gives cannot be written back, or when the
// second writing differs from the first: every value the system writes must read back as itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/shared_tags.h"
#include "server/base/field_owner.h"

using qpfields::FieldArray;

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

using Convert = RESULT (*)(FIELD**);
struct Form {
    const char* attribute;
    Convert toFields;
    Convert toAttribute;
};
constexpr Form kForms[] = {
    {ATTR_CONTACT_LIST, ContactListToFields, FieldsToContactList},
    {ATTR_CLIENT_SETTINGS, ClientSettingsToFields, FieldsToClientSettings},
    {ATTR_CUSTOM_STATUS_LIST, CustomStatusesToFields, FieldsToCustomStatuses},
};

// The entry's values of every form, sorted per form.
std::vector<std::vector<std::string>> Values(FIELD* entry)
{
    std::vector<std::vector<std::string>> values(std::size(kForms));
    for (size_t f = 0; f < std::size(kForms); ++f) {
        const FIELD* field = LocateField(kForms[f].attribute, entry, nullptr);
        if (field == nullptr) continue;
        Check(field->type == FT_MULTI);
        for (const FIELD* m = reinterpret_cast<const FIELD*>(field->value); m && m->tag; ++m)
            values[f].emplace_back(qpfields::TextOf(*m));
        std::sort(values[f].begin(), values[f].end());
    }
    return values;
}

// Reads every form of `entry` into fields and writes them back.
void ReadAndWrite(FieldArray& entry)
{
    for (const Form& form : kForms) {
        Check(form.toFields(entry.out()) == QP_OK);
        Check(form.toAttribute(entry.out()) == QP_OK);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    FieldArray entry;
    FieldArray members[std::size(kForms)];
    for (size_t line = 0; !input.empty(); ++line) {
        const size_t end = input.find('\n');
        std::string value(input.substr(0, end));
        value.erase(std::find(value.begin(), value.end(), '\0'), value.end());
        const Form& form = kForms[line % std::size(kForms)];
        if (qpfields::AddTextField(members[line % std::size(kForms)].out(), form.attribute, value, FT_SZ) != QP_OK)
            return 0;
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    for (size_t f = 0; f < std::size(kForms); ++f)
        if (!members[f].empty())
            Check(qpfields::AddNestedField(entry.out(), kForms[f].attribute, members[f], FT_MULTI) == QP_OK);

    ReadAndWrite(entry);
    const auto first = Values(entry.get());
    ReadAndWrite(entry);
    Check(Values(entry.get()) == first);

    // The written values as a modification set, each value with a method of its own, applied to a cache
    // of the same values.
    FieldArray cache;
    Check(CopyFieldArrayBlanks(cache.out(), entry.get(), 0) == QP_OK);
    constexpr uint8_t kMethods[] = {FM_DELETE_VALUES, FM_ADD_VALUES, FM_REPLACE_VALUES, FM_REMOVE_ATTRIBUTE,
                                    FM_ADD_VALUES};
    size_t next = size;
    for (FIELD* field = entry.get(); field != nullptr && field->tag != nullptr; ++field)
        if (field->type == FT_MULTI)
            for (FIELD* m = reinterpret_cast<FIELD*>(field->value); m && m->tag; ++m)
                m->method = kMethods[next++ % std::size(kMethods)];
    Check(ApplyModifications(cache.out(), entry.get()) == QP_OK);
    uint32_t count = 0;
    Check(CountContactItems(cache.get(), &count) == QP_OK);
    PrivacyListFind(cache.get(), "cn=x", 1);
    return 0;
}
