// Reading entries and searching: LDAP values into field arrays, result walking, additional bases.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/base/utf8.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

namespace {

// Frees an SDK search result on every path.
struct ResultGuard {
    const DirLDAPApi& api;
    // Stays null until the search call fills it, so a search that hands back nothing frees
    // nothing.
    SdkLdapMessage* result = nullptr;
    ~ResultGuard()
    {
        if (result) api.msgfree(result);
    }
};

// The attribute names of `fields` (its tags, in order), null-terminated; empty when `fields` is null.
std::vector<char*> AttributeList(FIELD* fields)
{
    std::vector<char*> names;
    if (!fields) return names;
    for (FIELD* field = fields; field->tag; ++field) names.push_back(field->tag);
    // The null entry ends the array, as the LDAP search call expects. The pointers are the fields'
    // own tags, not copies, so the field array must stay alive until the search has returned.
    names.push_back(nullptr);
    return names;
}

// One value converted into `field` by `type`.
RESULT SetValue(FIELD* field, uint8_t type, const char* bytes, size_t length)
{
    if (type == FT_BYTES || type == FT_SZ || type == FT_DN) {
        // Texts and DNs count their terminating null in the size, raw bytes do not: the text "abc"
        // gets size 4, three raw bytes get size 3. The longest text is thus 65534 bytes. The check
        // has to come before the casts to 16 bits, which would otherwise wrap.
        const size_t stored = type == FT_BYTES ? length : length + 1;
        if (stored > 0xFFFF) return DIRLDAP_ERR_LIMIT;  // does not fit a field's 16-bit size
        char* copy = nullptr;
        const RESULT rc = CopyValue(&copy, bytes, static_cast<uint16_t>(length));
        if (rc != 0) return rc;
        if (length == 0 && bytes && type == FT_BYTES) copy[0] = '\0';
        field->value = reinterpret_cast<uintptr_t>(copy);
        field->size = static_cast<uint16_t>(stored);
    } else if (type == FT_B) {
        const std::string text(bytes, length);
        field->value = text.size() == 4 && UTF8StrCmp(text.c_str(), "TRUE", 0) == 0 ? 1 : 0;
        field->size = 0;
    } else {
        const std::string text(bytes, length);
        // strtoul stops at the first character that is not a digit: "42 days" gives 42, and text
        // that does not start with a number gives 0 without an error.
        field->value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        field->size = 0;
    }
    field->type = type;
    return 0;
}

}  // namespace

RESULT DirLDAPGetAttributeField(DirLDAPBackEnd* backEnd, DirLDAPSession* session, SdkLdapMessage* entry,
                                const char* attribute, uint8_t type, FIELD* field)
{
    if (!backEnd || !session || !entry || !attribute || !field) return DIRLDAP_ERR_BAD_ARGUMENT;
    const DirLDAPApi& api = backEnd->api;
    if (type == FT_UNRESOLVED || type == FT_MULTI) type = FT_SZ;
    // The field becomes FM_PLAIN only once a value is stored. An attribute the entry lacks
    // therefore returns 0 with FM_IGNORE, and callers must look at the method as well as the
    // result code.
    field->method = FM_IGNORE;
    std::vector<std::pair<const char*, size_t>> values;
    SdkBerval** binary = nullptr;
    char** texts = nullptr;
    if (type == FT_BYTES) {
        // Raw bytes may contain zeros, so they need the call that reports lengths; the other types
        // are measured with strlen. `values` only points into these SDK arrays, which is why they
        // are freed after the conversion.
        binary = api.get_values_len(session->ld, entry, attribute);
        const int count = binary ? api.count_values_len(binary) : 0;
        for (int i = 0; i < count; ++i) values.emplace_back(binary[i]->bv_val, binary[i]->bv_len);
    } else {
        texts = api.get_values(session->ld, entry, attribute);
        const int count = texts ? api.count_values(texts) : 0;
        for (int i = 0; i < count; ++i) values.emplace_back(texts[i], std::strlen(texts[i]));
    }
    RESULT rc = 0;
    if (values.size() == 1) {
        FreeFieldValue(field);
        rc = SetValue(field, type, values[0].first, values[0].second);
        if (rc == 0) field->method = FM_PLAIN;
    } else if (!values.empty()) {
        // Several values become a nested array whose elements all carry the attribute's name. It
        // is built aside, so `field` keeps its old value if one conversion fails. The texts "a"
        // and "b" give an FT_MULTI field over two elements, each of size 2.
        FIELD* nested = nullptr;
        for (const auto& [bytes, length] : values) {
            FIELD one{};
            rc = SetValue(&one, type, bytes, length);
            if (rc == 0) rc = AddField(&nested, attribute, one.size, FM_PLAIN, 0, one.value, type);
            if (rc != 0) {
                one.tag = nullptr;
                FreeFieldValue(&one);
                break;
            }
        }
        if (rc != 0) {
            FreeFields(&nested);
        } else {
            FreeFieldValue(field);
            field->type = FT_MULTI;
            field->size = CountFields(nested);
            field->method = FM_PLAIN;
            field->value = reinterpret_cast<uintptr_t>(nested);
        }
    }
    if (binary) api.value_free_len(binary);
    if (texts) api.value_free(texts);
    return rc;
}

RESULT DirLDAPGetEntryFields(DirLDAPBackEnd* backEnd, DirLDAPSession* session, SdkLdapMessage* entry,
                             FIELD** fields)
{
    if (!backEnd || !session || !entry || !fields) return DIRLDAP_ERR_BAD_ARGUMENT;
    if (*fields) {
        for (FIELD* field = *fields; field->tag; ++field) {
            // The caller's array decides what is read, and values are written into it in place. A
            // failure stops the loop with the earlier fields already updated.
            const uint8_t type = field->type == FT_UNRESOLVED ? FieldType(field->tag) : field->type;
            const RESULT rc = DirLDAPGetAttributeField(backEnd, session, entry, field->tag, type, field);
            if (rc != 0) return rc;
        }
        return 0;
    }
    const DirLDAPApi& api = backEnd->api;
    SdkBerElement* ber = nullptr;
    RESULT rc = 0;
    // With no array given, the entry's own attributes are walked and read as text, and one without
    // values adds no field. `ber` holds the position of the walk between calls, so it is freed
    // only after the loop.
    for (char* name = api.first_attribute(session->ld, entry, &ber); name;
         name = api.next_attribute(session->ld, entry, ber)) {
        FIELD one{};
        rc = DirLDAPGetAttributeField(backEnd, session, entry, name, FT_SZ, &one);
        if (rc == 0 && one.method != FM_IGNORE)
            rc = AddField(fields, name, one.size, FM_PLAIN, 0, one.value, one.type);
        if (rc != 0) FreeFieldValue(&one);
        api.memfree(name);
        if (rc != 0) break;
    }
    if (ber) api.ber_free(ber, 0);
    return rc;
}

RESULT DirLDAPRead(DirRequest* request, const char* dn, FIELD** fields)
{
    if (!request || !dn || !fields) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    const DirLDAPApi& api = session->owner->api;
    std::vector<char*> attributes = AttributeList(*fields);
    ResultGuard result{api};
    // Base scope asks for the single entry at `dn`, hence the size limit of 1. A null attribute
    // list, used when *fields is null, requests all user attributes.
    const int code = api.search_ext_s(session->ld, dn, SDK_SCOPE_BASE, nullptr,
                                      attributes.empty() ? nullptr : attributes.data(), 0, nullptr, nullptr,
                                      nullptr, 1, &result.result);
    if (code != 0) return DirLDAPFail(request, code);
    // Without this check the null from first_entry would come back as DIRLDAP_ERR_BAD_ARGUMENT
    // instead of a missing entry.
    if (api.count_entries(session->ld, result.result) == 0) return DIRLDAP_ERR_NO_ENTRY;
    return DirLDAPGetEntryFields(session->owner, session, api.first_entry(session->ld, result.result), fields);
}

RESULT DirLDAPSearch(DirRequest* request, const char* className, const char* base, uint8_t scope,
                     FIELD* filter, FIELD* attributes, uint16_t limit, FIELD_OBJECT** list, uint16_t* count)
{
    if (!request || !className || !list) return DIRLDAP_ERR_BAD_ARGUMENT;
    *list = nullptr;
    if (count) *count = 0;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    const DirLDAPApi& api = session->owner->api;
    FIELD* settings = request->serverSettings;

    // The limit holds for each search call, not for the whole list: limit 10 with one additional
    // base can return 20 objects.
    const int sizeLimit = limit ? limit : SDK_DEFAULT_SIZE_LIMIT;
    // Any scope other than 1 or 2, 0 included, searches the subtree. This applies to the first
    // base only; additional bases bring their own scope.
    int ldapScope = scope == 1 ? SDK_SCOPE_BASE : scope == 2 ? SDK_SCOPE_ONELEVEL : SDK_SCOPE_SUBTREE;
    std::vector<char*> attributeList = AttributeList(attributes);
    uint32_t seconds = 30;
    if (FIELD* timeout = LocateFieldExact("F_UW_SERVER_TIMEOUT", settings); timeout && timeout->method != FM_IGNORE)
        seconds = static_cast<uint32_t>(timeout->value);
    struct timeval timeLimit{static_cast<time_t>(seconds), 0};

    // The filter always ends with the class condition (the class name is escaped like any value).
    qpfields::FieldArray terms;
    rc = CopyFieldArray(terms.out(), filter);
    if (rc != 0) return rc;
    {
        FIELD classTerm{};
        classTerm.tag = const_cast<char*>("objectClass");
        classTerm.type = FT_SZ;
        classTerm.method = FM_EQUAL;
        classTerm.value = reinterpret_cast<uintptr_t>(DirLDAPMapClassName(className));
        rc = AppendCopyField(terms.out(), &classTerm);
        if (rc != 0) return rc;
    }
    char* filterText = nullptr;
    rc = DirLDAPBuildFilter(terms.get(), 0, &filterText);
    if (rc != 0) return rc;
    std::unique_ptr<char, MemFreeDeleter> filterOwner(filterText);

    std::unique_ptr<char, MemFreeDeleter> baseOwner;
    const char* searchBase = base ? base : DirLDAPSettingText(settings, "F_SZ_DEFAULT_BASE");
    uint16_t cursor = 0;
    for (;;) {
        ResultGuard result{api};
        const int code = api.search_ext_s(session->ld, searchBase ? searchBase : "", ldapScope, filterText,
                                          attributeList.empty() ? nullptr : attributeList.data(), 0, nullptr,
                                          nullptr, &timeLimit, sizeLimit, &result.result);
        // Code 4 is LDAP's "size limit exceeded". The entries received up to the limit are in the
        // result and are kept, so a truncated search goes on like a complete one.
        if (code != 0 && code != 4) return DirLDAPFail(request, code);
        for (SdkLdapMessage* entry = api.first_entry(session->ld, result.result); entry;
             entry = api.next_entry(session->ld, entry)) {
            qpfields::FieldArray fields;
            rc = CopyFieldArray(fields.out(), attributes);
            if (rc == 0) rc = DirLDAPGetEntryFields(session->owner, session, entry, fields.out());
            // Objects added before a failure stay in *list, so the caller has to release the list
            // on an error too.
            if (rc != 0) return rc;
            char* dn = api.get_dn(session->ld, entry);
            rc = F_AddObject(list, className, dn ? dn : "", fields.get());
            if (dn) api.memfree(dn);
            if (rc != 0) return rc;
            (void)fields.release();  // the list owns it now
            if (count) ++*count;
        }
        char* nextBase = nullptr;
        int nextScope = 0;
        // `cursor` keeps the place in the settings between calls, and a null base ends the search.
        // An entry found under two overlapping bases is added twice.
        rc = DirLDAPNextBase(settings, &cursor, &nextBase, &nextScope);
        if (rc != 0) return rc;
        if (!nextBase) return 0;
        // This frees the previous additional base, to which `searchBase` may still point, so
        // `searchBase` must be replaced before it is used again.
        baseOwner.reset(nextBase);
        searchBase = nextBase;
        ldapScope = nextScope;
    }
}
