// Search filters built from field arrays (values escaped as RFC 4515 prescribes), the additional search
// bases of a server's settings, and the LDAP names of the system's class names.
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/utf8.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_escape.h"
#include "server/directory/ldap_backend.h"

namespace {

// Longest filter without its NUL; DirLDAPBuildFilter allocates one byte more.
constexpr size_t kFilterMax = 1023;


// The value text of a field (escaped), or an error.
RESULT ValueText(const FIELD* field, std::string* out)
{
    char* text = nullptr;
    const RESULT rc = SingleValuetoString(field, &text);
    if (rc != 0) return rc;
    *out = qpldap::EscapeFilterValue(text ? text : "");
    // `*out` already holds its own escaped copy, so the converted text can go.
    MemFree_t(&text);
    return 0;
}

// Writes one group into `text`, replacing what was there, and calls itself for nested groups.
// `kind` indexes kOpen and must be 0 to 2, which DirLDAPBuildFilter checks. For kind 0 and one
// FM_EQUAL field cn with the value "a*b" the result is "(&(cn=a\2ab))".
RESULT Build(FIELD* filter, int kind, std::string& text)
{
    static constexpr const char* kOpen[] = {"(&", "(!", "(|"};
    text = kOpen[kind];
    for (FIELD* field = filter; field && field->tag; ++field) {
        std::string piece;
        bool skipped = false;
        if (field->type == FT_UNRESOLVED || field->type == FT_BYTES || field->type == FT_MULTI ||
            IsField(field, "F_SZ_RDN") || field->method == FM_IGNORE) {
            skipped = true;
        } else if (field->type == FT_FA) {
            // In a nested array the field's method is not a comparison but names the operator that
            // joins the inner terms.
            int nested = 0;
            switch (field->method) {
            case FM_AND: nested = 0; break;
            case FM_NOT: nested = 1; break;
            case FM_OR: nested = 2; break;
            default: return DIRLDAP_ERR_FILTER_OP;
            }
            const RESULT rc = Build(reinterpret_cast<FIELD*>(field->value), nested, piece);
            if (rc != 0) return rc;
        } else if (field->method == FM_PLAIN) {
            // Raw filter text: for the system's own callers, never for values taken from a request.
            if ((field->type == FT_SZ || field->type == FT_DN) && field->value)
                piece = reinterpret_cast<const char*>(field->value);
        } else {
            std::string value;
            const char* attribute = field->tag;
            // The two presence tests use the attribute name alone, so their field's value is not
            // converted.
            if (field->method != FM_PRESENT && field->method != FM_ABSENT) {
                const RESULT rc = ValueText(field, &value);
                if (rc != 0) return rc;
            }
            const std::string a = attribute;
            switch (field->method) {
            case FM_EQUAL: piece = "(" + a + "=" + value + ")"; break;
            case FM_GREATER_OR_EQUAL: piece = "(" + a + ">=" + value + ")"; break;
            case FM_LESS_OR_EQUAL: piece = "(" + a + "<=" + value + ")"; break;
            // Negating the whole term also selects entries that lack the attribute, and leaves out
            // an entry if just one of its values matches.
            case FM_NOT_EQUAL: piece = "(!(" + a + "=" + value + "))"; break;
            case FM_PRESENT: piece = "(" + a + "=*)"; break;
            case FM_ABSENT: piece = "(!(" + a + "=*))"; break;
            // The stars are added after the value was escaped, so they are wildcards while a star
            // inside the value is matched literally.
            case FM_CONTAINS: piece = "(" + a + "=*" + value + "*)"; break;
            case FM_BEGINS_WITH: piece = "(" + a + "=" + value + "*)"; break;
            case FM_ENDS_WITH: piece = "(" + a + "=*" + value + ")"; break;
            default: return DIRLDAP_ERR_FILTER_OP;
            }
        }
        if (!skipped) {
            // Applies at each nesting level, so an inner group is measured alone and again as a
            // piece of the outer one. A text of 1000 bytes takes a piece of 23 but not of 24.
            if (text.size() + piece.size() > kFilterMax) return DIRLDAP_ERR_FILTER_LONG;
            text += piece;
        }
        if (kind == 1) break;  // a NOT group holds one term
    }
    // Keeps one byte for the closing bracket: 1022 bytes pass and end as 1023.
    if (text.size() > kFilterMax - 1) return DIRLDAP_ERR_FILTER_LONG;
    text += ')';
    return 0;
}

}  // namespace

// Builds in a local string, so *text is written only after success. A block already in *text is
// reused and must have the full 1024 bytes; on a build error it is freed, even if the caller
// supplied it.
RESULT DirLDAPBuildFilter(FIELD* filter, int kind, char** text)
{
    if (!text || kind < 0 || kind > 2) return DIRLDAP_ERR_BAD_ARGUMENT;
    std::string built;
    const RESULT rc = Build(filter, kind, built);
    if (rc != 0) {
        MemFree_t(text);
        return rc;
    }
    if (!*text) {
        const RESULT alloc = MemCalloc_t(kFilterMax + 1, text);
        if (alloc != 0) return alloc;
    }
    std::memcpy(*text, built.c_str(), built.size() + 1);
    return 0;
}

// Each setting reads "number:base", and the fields may stand in any order. The one whose number
// equals *cursor is taken, otherwise the smallest number above it, and *cursor moves just past it.
// With the numbers 5, 1 and 3 and a cursor of 2, the result is 3 and the cursor becomes 4. Of two
// equal numbers the first field wins and the second is passed over.
RESULT DirLDAPNextBase(FIELD* settings, uint16_t* cursor, char** base, int* scope)
{
    if (!cursor || !base || !scope) return DIRLDAP_ERR_BAD_ARGUMENT;
    *base = nullptr;
    const char* taken = nullptr;
    unsigned long takenNumber = 0;
    const char* next = nullptr;
    unsigned long nextNumber = 0;
    for (FIELD* field = settings; field && field->tag && !taken; ++field) {
        if (!IsField(field, "F_SZ_ADDITIONAL_BASE") || field->method == FM_IGNORE || !field->value) continue;
        const char* value = reinterpret_cast<const char*>(field->value);
        const char* colon = std::strchr(value, ':');
        // A setting needs something on both sides of the colon; others are skipped without an
        // error.
        if (!colon || colon == value || !colon[1]) continue;
        char* end = nullptr;
        const unsigned long n = std::strtoul(value, &end, 10);
        // The number must run right up to the colon, so "3a:o=x" is ignored.
        if (end != colon) continue;
        if (n == *cursor) {
            taken = value;
            takenNumber = n;
        } else if (n > *cursor && (!next || n < nextNumber)) {
            next = value;
            nextNumber = n;
        }
    }
    if (!taken) {
        taken = next;
        takenNumber = nextNumber;
    }
    if (!taken) return 0;
    *cursor = static_cast<uint16_t>(takenNumber + 1);
    const char* text = std::strchr(taken, ':') + 1;
    *scope = SDK_SCOPE_ONELEVEL;
    // A star asks for the whole subtree, and the base starts after the next comma: "2:*,o=sales"
    // gives "o=sales" with subtree scope, "2:o=sales" the same base with one level.
    if (const char* star = std::strchr(text, '*')) {
        const char* comma = std::strchr(star, ',');
        if (!comma) return 0;
        text = comma + 1;
        *scope = SDK_SCOPE_SUBTREE;
    }
    return CopyValue(base, text, 0);
}

// A name that is not in the table comes back as the caller's own pointer, so the result must not
// be freed and may live only as long as `className`.
const char* DirLDAPMapClassName(const char* className)
{
    struct Mapping {
        const char* system;
        const char* ldap;
    };
    static constexpr Mapping kClasses[] = {
        {"Organizational Unit", "organizationalUnit"},
        {"User", "inetOrgPerson"},
        {"Group", "groupOfNames"},
        {"RVP Server", "rvpServer"},
    };
    if (!className) return nullptr;
    for (const Mapping& mapping : kClasses)
        if (std::strlen(className) == std::strlen(mapping.system) && UTF8StrCmp(className, mapping.system, 0) == 0)
            return mapping.ldap;
    return className;
}
