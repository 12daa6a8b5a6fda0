// The stored forms of client settings ("name:value") and custom statuses ("type;display name;message",
// the display name in double quotes when it holds ";").
#include <string>

#include "common/stored_lists/stored_lists.h"
#include "common/stored_lists/stored_lists_internal.h"
#include "common/wire/client_result_codes.h"
#include "common/wire/shared_tags.h"

using qpfields::FieldArray;
using qpfields::FindField;

namespace {

// ---- Client settings ---------------------------------------------------------------------------------

RESULT ParseSetting(std::string_view setting, FIELD** out)
{
    // Only the first colon separates, so a value may hold more of them: "a:b:c" gives the name "a"
    // and the value "b:c".
    const size_t colon = setting.find(':');
    // An unusable setting returns success and adds nothing; an error here would make
    // AttributeToList give up on all the other values too.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == setting.size()) return QP_OK;
    // The view into the setting is not null-terminated after the name, and the tag is passed as a
    // C string, so the name needs its own copy.
    const std::string name(setting.substr(0, colon));
    return qpfields::AddTextField(out, name.c_str(), setting.substr(colon + 1), FT_SZ);
}

RESULT FormatSetting(const FIELD& field, std::string* text)
{
    // A field without a tag is treated as one with an empty name and so is refused just below.
    const std::string_view name = field.tag != nullptr ? field.tag : "";
    // The stored value is split at its first ":", so the name can hold none.
    if (name.empty() || name.find(':') != std::string_view::npos) return QP_ERR_BAD_CHARACTER;
    std::string value;
    if (const RESULT rc = qpfields::ValueText(field, &value); rc != QP_OK) return rc;
    // The value needs no check for colons, since reading splits at the first one and the name is
    // known to hold none.
    text->assign(name).append(":").append(value);
    return QP_OK;
}

// ---- Custom statuses ---------------------------------------------------------------------------------

struct StatusParts {
    // The three parts are views into the text given to SplitStatus and are valid only as long as
    // that text. A part that is not there stays an empty view.
    std::string_view type;
    std::string_view name;
    std::string_view message;
};

// Splits without copying. For 1;"a;b";hi the first separator is at 1 and the rest is "a;b";hi with
// its closing quote at 4, so the name is the 3 characters a;b and, after the next separator is
// dropped, the message is hi.
StatusParts SplitStatus(std::string_view text)
{
    StatusParts parts;
    const size_t first = text.find(';');
    parts.type = text.substr(0, first);
    if (first == std::string_view::npos) return parts;
    std::string_view rest = text.substr(first + 1);
    // A quote counts only as the first character of the name; further in, it is ordinary text and
    // stays part of the name.
    if (!rest.empty() && rest.front() == '"') {
        const size_t close = rest.find('"', 1);
        parts.name = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        // Without a closing quote everything after the opening one is the name, separators
        // included, and the message stays empty.
        if (close == std::string_view::npos) return parts;
        rest.remove_prefix(close + 1);
        // At most one separator is dropped. Text that follows the closing quote directly is kept
        // as the start of the message.
        if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
        parts.message = rest;
    } else {
        const size_t second = rest.find(';');
        parts.name = rest.substr(0, second);
        // The message runs to the end of the text, so it may hold separators itself: 0;away;back
        // at 5; call gives the message "back at 5; call".
        if (second != std::string_view::npos) parts.message = rest.substr(second + 1);
    }
    return parts;
}

RESULT ParseStatus(std::string_view text, FIELD** out)
{
    const StatusParts parts = SplitStatus(text);
    const struct {
        const char* tag;
        std::string_view value;
    } fields[] = {
        {QP_A_SZ_TYPE, parts.type},
        {QP_A_SZ_DISPLAY_NAME, parts.name},
        {QP_A_SZ_MESSAGE_BODY, parts.message},
    };
    FieldArray status;
    for (const auto& field : fields)
        if (!field.value.empty())
            if (const RESULT rc = qpfields::AddTextField(status.out(), field.tag, field.value, FT_SZ); rc != QP_OK)
                return rc;
    // A text such as ";;" has three empty parts and adds no status, rather than an empty one.
    if (status.empty()) return QP_OK;
    return qpfields::AddNestedField(out, QP_A_FA_STATUS, status);
}

RESULT PartText(FIELD* status, const char* tag, std::string* text)
{
    // Cleared first, so a missing field gives an empty part and success; FormatStatus does not
    // tell missing from empty.
    text->clear();
    const FIELD* field = FindField(status, tag);
    return field != nullptr ? qpfields::ValueText(*field, text) : QP_OK;
}

RESULT FormatStatus(FIELD* status, std::string* text)
{
    std::string type, name, message;
    for (const auto& [tag, part] : {std::pair{QP_A_SZ_TYPE, &type}, std::pair{QP_A_SZ_DISPLAY_NAME, &name},
                                    std::pair{QP_A_SZ_MESSAGE_BODY, &message}})
        if (const RESULT rc = PartText(status, tag, part); rc != QP_OK) return rc;

    // The type ends at the first ";"; a display name is read back as quoted when it begins with a double
    // quote, and a quoted name ends at the next one: such names cannot be stored faithfully.
    const bool nameHasSeparator = name.find(';') != std::string::npos;
    // A quote inside the name is fine as long as the name has no separator and does not start with
    // the quote, because such a name is stored unquoted. With a separator it would have to be
    // quoted, and reading would stop at the inner quote.
    const bool nameHasQuote = name.find('"') != std::string::npos;
    if (type.find(';') != std::string::npos || (!name.empty() && name.front() == '"') ||
        (nameHasSeparator && nameHasQuote))
        return QP_ERR_BAD_CHARACTER;
    if (nameHasSeparator) name = '"' + name + '"';
    // Both separators are written even for empty parts, so a type of 3 alone becomes "3;;" and
    // reads back as just the type. The message comes last and may hold any separator.
    text->assign(type).append(";").append(name).append(";").append(message);
    return QP_OK;
}

RESULT FormatStatusMember(const FIELD& member, std::string* text)
{
    // The cast relies on FieldsToCustomStatuses passing true for membersAreArrays, which keeps
    // members that are not nested arrays, or have no value, away from here.
    return FormatStatus(reinterpret_cast<FIELD*>(member.value), text);
}

}  // namespace

RESULT ClientSettingsToFields(FIELD** array)
{
    // No arrange step: the settings stay in the order in which their values were stored.
    return stored_lists_internal::AttributeToList(array, ATTR_CLIENT_SETTINGS, QP_A_FA_CLIENT_SETTINGS, ParseSetting,
                                                  nullptr);
}

RESULT ParseClientSetting(const char* setting, FIELD** out)
{
    // Checked before the call because building a string_view from a null pointer is undefined.
    if (setting == nullptr || out == nullptr) return QP_ERR_BAD_PARAMETER;
    return ParseSetting(setting, out);
}

RESULT FieldsToClientSettings(FIELD** array)
{
    // The members are plain fields whose tag is the setting's name, so they are not required to be
    // nested arrays.
    return stored_lists_internal::ListToAttribute(array, QP_A_FA_CLIENT_SETTINGS, ATTR_CLIENT_SETTINGS, false,
                                                  FormatSetting);
}

RESULT FormatClientSetting(const FIELD* field, char** text)
{
    if (field == nullptr || text == nullptr) return QP_ERR_BAD_PARAMETER;
    std::string setting;
    if (const RESULT rc = FormatSetting(*field, &setting); rc != QP_OK) return rc;
    return stored_lists_internal::HandOutText(setting, text);
}

RESULT CustomStatusesToFields(FIELD** array)
{
    return stored_lists_internal::AttributeToList(array, ATTR_CUSTOM_STATUS_LIST, QP_A_FA_CUSTOM_STATUSES,
                                                  ParseStatus, nullptr);
}

RESULT ParseCustomStatus(const char* status, FIELD** out)
{
    if (status == nullptr || out == nullptr) return QP_ERR_BAD_PARAMETER;
    return ParseStatus(status, out);
}

RESULT FieldsToCustomStatuses(FIELD** array)
{
    return stored_lists_internal::ListToAttribute(array, QP_A_FA_CUSTOM_STATUSES, ATTR_CUSTOM_STATUS_LIST, true,
                                                  FormatStatusMember);
}

RESULT FormatCustomStatus(FIELD* status, char** text)
{
    if (text == nullptr) return QP_ERR_BAD_PARAMETER;
    std::string value;
    // On a refusal *text is not written, so the caller has nothing to free.
    if (const RESULT rc = FormatStatus(status, &value); rc != QP_OK) return rc;
    return stored_lists_internal::HandOutText(value, text);
}
