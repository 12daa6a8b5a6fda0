// The contact list's stored form: "id;parent;sequence;type;status;dn;display name;comment" per item, and
// the folder tree its items are put in when read.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/stored_lists/stored_lists.h"
#include "common/stored_lists/stored_lists_internal.h"
#include "common/wire/client_result_codes.h"
#include "common/wire/shared_tags.h"

using qpfields::FieldArray;
using qpfields::FindField;
using qpfields::ParseDecimal;
using qpfields::TextOf;

namespace {

// The eight parts of a record, in stored order.
constexpr const char* kParts[] = {
    QP_A_SZ_OBJECT_ID, QP_A_SZ_PARENT_ID, QP_A_SZ_SEQUENCE_NUMBER, QP_A_SZ_TYPE,
    QP_A_SZ_STATUS,    QP_A_SZ_DN,        QP_A_SZ_DISPLAY_NAME,    QP_A_SZ_COMMENT,
};
constexpr size_t kTypePart = 3;

constexpr uint8_t kFolder = 1;
constexpr uint8_t kContact = 2;

// The item type of a type part: its decimal value taken to 8 bits; anything that is no number is 0.
uint8_t ItemType(std::string_view part)
{
    const std::optional<uint32_t> value = ParseDecimal(part);
    return value ? static_cast<uint8_t>(*value & 0xFF) : 0;
}

RESULT ParseRecord(std::string_view record, FIELD** out)
{
    FieldArray item;
    uint8_t type = 0;
    for (size_t position = 0; position < std::size(kParts); ++position) {
        const size_t separator = record.find(';');
        const std::string_view part = record.substr(0, separator);
        if (!part.empty())
            if (const RESULT rc = qpfields::AddTextField(item.out(), kParts[position], part, FT_SZ); rc != QP_OK)
                return rc;
        if (position == kTypePart) type = ItemType(part);
        if (separator == std::string_view::npos) break;
        record.remove_prefix(separator + 1);  // text after the eighth part is ignored
    }
    if (item.empty()) return QP_OK;
    const char* tag = type == kFolder ? QP_A_FA_FOLDER : type == kContact ? QP_A_FA_CONTACT : QP_A_FA_UNKNOWN;
    return qpfields::AddNestedField(out, tag, item, FT_FA, 1);
}

RESULT FormatRecord(const char* itemTag, FIELD* item, std::string* text)
{
    text->clear();
    for (size_t position = 0; position < std::size(kParts); ++position) {
        if (position != 0) *text += ';';
        std::string part;
        if (const FIELD* field = FindField(item, kParts[position]); field != nullptr)
            if (const RESULT rc = qpfields::ValueText(*field, &part); rc != QP_OK) return rc;
        // A ";" inside a part would shift every later part of the stored record.
        if (part.find(';') != std::string::npos) return QP_ERR_BAD_CHARACTER;
        if (position == kTypePart && part.empty()) {
            const bool folder = itemTag != nullptr && std::string_view(itemTag) == QP_A_FA_FOLDER;
            const bool contact = itemTag != nullptr && std::string_view(itemTag) == QP_A_FA_CONTACT;
            part = folder ? "1" : contact ? "2" : "0";
        }
        *text += part;
    }
    return QP_OK;
}

RESULT FormatMember(const FIELD& member, std::string* text)
{
    return FormatRecord(member.tag, reinterpret_cast<FIELD*>(member.value), text);
}

// What ordering needs to know of one waiting item.
struct Waiting {
    FIELD* field;
    std::optional<uint32_t> parent;
    std::optional<uint32_t> sequence;
    std::optional<uint32_t> objectId;
    bool folder;
    bool taken = false;
};

std::optional<uint32_t> DecimalField(FIELD* item, const char* tag)
{
    const FIELD* field = FindField(item, tag);
    return field != nullptr ? ParseDecimal(TextOf(*field)) : std::nullopt;
}

// Moves a waiting item to the end of *out (method 0) and leaves a placeholder in its place.
RESULT Take(Waiting& item, FIELD** out)
{
    FIELD& field = *item.field;
    if (const RESULT rc = AddField(out, field.tag, field.size, FM_PLAIN, field.flags, field.value, field.type);
        rc != QP_OK)
        return rc;
    item.taken = true;
    field.value = 0;  // now owned by *out
    return BlankField(&field);
}

RESULT ArrangeTopLevel(FieldArray& parsed, FIELD** out)
{
    return OrderContactRecords(parsed.get(), 0, out);
}

RESULT CountItems(FIELD* array, const char* tag, uint32_t* count)
{
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    *count = 0;
    const FIELD* list = FindField(array, QP_A_FA_CONTACT_LIST);
    if (list == nullptr || list->type != FT_FA) return QP_OK;
    for (const FIELD* member = reinterpret_cast<const FIELD*>(list->value); member != nullptr && member->tag != nullptr;
         ++member)
        if (IsField(member, tag)) ++*count;
    return QP_OK;
}

}  // namespace

RESULT ParseContactRecord(const char* record, FIELD** out)
{
    if (record == nullptr || out == nullptr) return QP_ERR_BAD_PARAMETER;
    return ParseRecord(record, out);
}

RESULT OrderContactRecords(FIELD* items, uint32_t parentId, FIELD** out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    std::vector<Waiting> waiting;
    for (FIELD* field = items; field != nullptr && field->tag != nullptr; ++field) {
        if (field->type != FT_FA || field->value == 0 || field->method == FM_IGNORE) continue;
        auto* item = reinterpret_cast<FIELD*>(field->value);
        const FIELD* type = FindField(item, QP_A_SZ_TYPE);
        waiting.push_back({field, DecimalField(item, QP_A_SZ_PARENT_ID), DecimalField(item, QP_A_SZ_SEQUENCE_NUMBER),
                           DecimalField(item, QP_A_SZ_OBJECT_ID),
                           type != nullptr && ItemType(TextOf(*type)) == kFolder});
    }

    // The items of each parent by sequence number, equal numbers in stored order: the order in which
    // taking "the next number from the running one" visits them.
    std::map<uint32_t, std::vector<size_t>> children;
    for (size_t i = 0; i < waiting.size(); ++i)
        if (waiting[i].parent && waiting[i].sequence) children[*waiting[i].parent].push_back(i);
    for (auto& [parent, list] : children)
        std::stable_sort(list.begin(), list.end(),
                         [&](size_t a, size_t b) { return *waiting[a].sequence < *waiting[b].sequence; });

    // Depth first, each folder's items right after it; an explicit stack keeps deep or looping folder
    // chains in stored data from exhausting the thread's stack (every item is taken at most once).
    struct Level {
        const std::vector<size_t>* items;
        size_t next;
    };
    std::vector<Level> stack;
    const auto enter = [&](uint32_t parent) {
        if (auto found = children.find(parent); found != children.end()) stack.push_back({&found->second, 0});
    };
    enter(parentId);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.items->size()) {
            stack.pop_back();
            continue;
        }
        Waiting& item = waiting[(*level.items)[level.next++]];
        if (item.taken) continue;
        if (const RESULT rc = Take(item, out); rc != QP_OK) return rc;
        if (item.folder && item.objectId) enter(*item.objectId);
    }
    if (parentId == 0)
        for (Waiting& item : waiting)
            if (!item.taken)
                if (const RESULT rc = Take(item, out); rc != QP_OK) return rc;
    return QP_OK;
}

RESULT ContactListToFields(FIELD** array)
{
    return stored_lists_internal::AttributeToList(array, ATTR_CONTACT_LIST, QP_A_FA_CONTACT_LIST, ParseRecord,
                                                  ArrangeTopLevel);
}

RESULT FieldsToContactList(FIELD** array)
{
    return stored_lists_internal::ListToAttribute(array, QP_A_FA_CONTACT_LIST, ATTR_CONTACT_LIST, true,
                                                  FormatMember);
}

RESULT FormatContactRecord(const char* itemTag, FIELD* item, char** text)
{
    if (text == nullptr) return QP_ERR_BAD_PARAMETER;
    std::string record;
    if (const RESULT rc = FormatRecord(itemTag, item, &record); rc != QP_OK) return rc;
    return stored_lists_internal::HandOutText(record, text);
}

RESULT CountContactItems(FIELD* array, uint32_t* count)
{
    return CountItems(array, QP_A_FA_CONTACT, count);
}

RESULT CountFolderItems(FIELD* array, uint32_t* count)
{
    return CountItems(array, QP_A_FA_FOLDER, count);
}
