// The directory filter of a user search, built from the request term by term. A client names attributes
// and operators; it never supplies filter text: a term of method 0 (which the directory layer would take
// as raw filter text) becomes an equality, and every value is escaped by the directory layer.
#include <string>
#include <string_view>

#include "common/wire/client_result_codes.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_search.h"

using engine_fields::FieldArray;

namespace {

constexpr int kMaxDepth = 8;
constexpr const char* kSearchable[] = {"CN", "Given Name", "Surname", "Full Name"};

bool ComparesValue(uint8_t method)
{
    switch (method) {
        case FM_EQUAL:
        case FM_GREATER_OR_EQUAL:
        case FM_LESS_OR_EQUAL:
        case FM_NOT_EQUAL:
        case FM_CONTAINS:
        case FM_BEGINS_WITH:
        case FM_ENDS_WITH:
            return true;
        default:
            return false;
    }
}

bool IsGroup(uint8_t method)
{
    return method == FM_AND || method == FM_OR || method == FM_NOT;
}

class FilterBuilder {
  public:
    explicit FilterBuilder(const char* userIdAttribute) : userIdAttribute_(userIdAttribute) {}

    bool Searchable(const char* tag) const
    {
        for (const char* name : kSearchable)
            if (engine_fields::EqualsNoCase(tag, name)) return true;
        return userIdAttribute_ != nullptr && engine_fields::EqualsNoCase(tag, userIdAttribute_);
    }

    // One term under `tag` with the field's method (0 becomes equality) and its text value.
    RESULT AddTerm(FIELD** out, const char* tag, const FIELD& field)
    {
        uint8_t method = field.method == FM_PLAIN ? FM_EQUAL : field.method;
        if (method == FM_PRESENT || method == FM_ABSENT) return AddField(out, tag, 0, method, 0, 0, FT_UD);
        if (!ComparesValue(method) || !engine_fields::IsTextField(field)) return QP_ERR_BAD_PARAMETER;
        return engine_fields::AddTextField(out, tag, engine_fields::TextOf(field), FT_SZ, method);
    }

    RESULT Build(FIELD* request, FIELD** out, int depth)
    {
        if (depth > kMaxDepth) return QP_ERR_BAD_PARAMETER;
        for (FIELD* field = request; field != nullptr && field->tag != nullptr; ++field) {
            if (field->method == FM_IGNORE || std::string_view(field->tag) == FIELD_BLANK_TAG) continue;
            if (field->type == FT_FA && IsGroup(field->method)) {
                FieldArray group;
                if (RESULT rc = Build(reinterpret_cast<FIELD*>(field->value), group.out(), depth + 1); rc != QP_OK)
                    return rc;
                if (group.empty()) continue;
                if (RESULT rc = engine_fields::AddNestedField(out, field->tag, group, FT_FA, 0, field->method);
                    rc != QP_OK)
                    return rc;
                continue;
            }
            if (depth == 0 && IsField(field, QP_A_SZ_USERID)) continue;  // handled by the caller
            // Protocol fields of the request (its ID, the client's build) are no filter terms.
            if (std::string_view(field->tag).starts_with("QP_A_")) continue;
            if (!Searchable(field->tag)) return QP_ERR_BAD_PARAMETER;
            if (RESULT rc = AddTerm(out, field->tag, *field); rc != QP_OK) return rc;
        }
        return QP_OK;
    }

  private:
    const char* userIdAttribute_;
};

}  // namespace

RESULT QP_BuildSearchFilter(FIELD* request, const char* userIdAttribute, bool directAccess, FIELD** filter,
                            std::string* readDn)
{
    if (filter == nullptr || readDn == nullptr) return QP_ERR_BAD_PARAMETER;
    readDn->clear();
    if (userIdAttribute != nullptr && *userIdAttribute == '\0') userIdAttribute = nullptr;
    FilterBuilder builder(userIdAttribute);
    FieldArray built;
    FIELD* userId = engine_fields::FindPresent(request, QP_A_SZ_USERID);
    if (userId != nullptr && !engine_fields::TextOf(*userId).empty()) {
        std::string_view value = engine_fields::TextOf(*userId);
        if (userIdAttribute == nullptr && value.find('=') != std::string_view::npos) {
            *readDn = std::string(value);
            FreeFields(filter);
            return QP_OK;
        }
        const char* tag = userIdAttribute != nullptr ? userIdAttribute : "CN";
        if (RESULT rc = builder.AddTerm(built.out(), tag, *userId); rc != QP_OK) return rc;
        // As at login, a direct-access search carries the user ID as the relative name too (the back-end's
        // filter passes F_SZ_RDN over).
        if (userIdAttribute == nullptr && directAccess)
            if (RESULT rc = builder.AddTerm(built.out(), "F_SZ_RDN", *userId); rc != QP_OK) return rc;
    }
    if (RESULT rc = builder.Build(request, built.out(), 0); rc != QP_OK) return rc;
    FreeFields(filter);
    *filter = built.release();
    return QP_OK;
}
