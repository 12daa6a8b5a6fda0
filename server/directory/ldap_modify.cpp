// Changing entries over LDAP: modification lists built from field arrays, create, delete and rename.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

namespace {

// One modification record with the storage its values point into.
struct Modification {
    // The SDK sees only this structure, whose value array points into the vectors below, so the
    // record has to outlive the request.
    SdkLdapMod mod{};
    std::vector<std::string> texts;
    std::vector<SdkBerval> bervals;
    std::vector<char*> textPointers;
    std::vector<SdkBerval*> berPointers;
};

// A modification list that owns every record and value (the records never move once added).
struct ModificationList {
    std::vector<std::unique_ptr<Modification>> records;
    std::vector<SdkLdapMod*> pointers;

    // Rebuilds the null-terminated pointer array the SDK expects. The result belongs to the list
    // and holds until the next call or the list's end; an empty list gives an array with just the
    // null.
    SdkLdapMod** Terminated()
    {
        pointers.clear();
        for (auto& record : records) pointers.push_back(&record->mod);
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

// Adds `field`'s value (or, for a multi-valued field, each sent element's) to `record`.
RESULT AddValues(const FIELD* field, Modification& record, bool& binary)
{
    // Reads `binary` by reference, so the flag must be set before the first call. Binary values
    // are copied by size and keep embedded zero bytes; others are converted to text, copied, and
    // the conversion's buffer is freed.
    auto addOne = [&](const FIELD* value) -> RESULT {
        if (binary) {
            const char* bytes = reinterpret_cast<const char*>(value->value);
            record.texts.emplace_back(bytes ? std::string(bytes, value->size) : std::string());
            return 0;
        }
        char* text = nullptr;
        const RESULT rc = SingleValuetoString(value, &text);
        if (rc != 0) return rc;
        record.texts.emplace_back(text ? text : "");
        MemFree_t(&text);
        return 0;
    };
    if (field->type == FT_MULTI) {
        const FIELD* elements = reinterpret_cast<const FIELD*>(field->value);
        // The first element's type decides for the whole field, because one modification record
        // carries either strings or bervals, not both.
        binary = elements && elements->tag && elements->type == FT_BYTES;
        for (const FIELD* element = elements; element && element->tag; ++element) {
            if (element->method == FM_IGNORE) continue;
            const RESULT rc = addOne(element);
            if (rc != 0) return rc;
        }
        return 0;
    }
    binary = field->type == FT_BYTES;
    return addOne(field);
}

// Runs once the texts are complete: adding a string afterwards could reallocate the vector and
// move short strings, whose characters lie inside the string object, leaving the pointers taken
// here dangling. The same holds for the bervals, so each vector is filled before the next one
// points into it.
void Finish(Modification& record, bool binary, bool withValues)
{
    if (!withValues) {
        record.mod.mod_vals.modv_strvals = nullptr;
        return;
    }
    if (binary) {
        // Tells the SDK to read the value union as bervals, with a length each, instead of
        // NUL-terminated strings.
        record.mod.mod_op |= SDK_MOD_BVALUES;
        for (std::string& text : record.texts) record.bervals.push_back({text.size(), text.data()});
        for (SdkBerval& value : record.bervals) record.berPointers.push_back(&value);
        record.berPointers.push_back(nullptr);
        record.mod.mod_vals.modv_bvals = record.berPointers.data();
    } else {
        for (std::string& text : record.texts) record.textPointers.push_back(text.data());
        record.textPointers.push_back(nullptr);
        record.mod.mod_vals.modv_strvals = record.textPointers.data();
    }
}

// Appends the modification of one field (or element) by its method; methods without a change add nothing.
RESULT AddModification(ModificationList& list, FIELD* field, int forcedOp = -1)
{
    // A forced operation overrides the field's method. The unset marker is -1 because SDK_MOD_ADD,
    // which a create forces, is itself a valid operation and not negative.
    int op = forcedOp;
    bool withValues = true;
    if (op < 0) {
        switch (field->method) {
        case FM_REPLACE_VALUES: op = SDK_MOD_REPLACE; break;
        case FM_ADD_VALUES: op = SDK_MOD_ADD; break;
        case FM_DELETE_VALUES: op = SDK_MOD_DELETE; break;
        // In LDAP a replace without values removes the attribute and succeeds even when the entry
        // does not have it, unlike a delete.
        case FM_REMOVE_ATTRIBUTE: op = SDK_MOD_REPLACE; withValues = false; break;
        default: return 0;
        }
    }
    auto record = std::make_unique<Modification>();
    record->mod.mod_op = op;
    // The tag is borrowed, not copied, so the field array must stay alive until the request has
    // been sent.
    record->mod.mod_type = field->tag;
    bool binary = false;
    if (withValues) {
        const RESULT rc = AddValues(field, *record, binary);
        if (rc != 0) return rc;
    }
    Finish(*record, binary, withValues);
    list.records.push_back(std::move(record));
    return 0;
}

}  // namespace

// Collects the changes first and sends them as one request, so a field that cannot be converted
// returns before anything reaches the server, and the server applies the list in order, as a whole
// or not at all.
RESULT DirLDAPModify(DirRequest* request, const char* dn, FIELD* changes)
{
    if (!request || !dn) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    if (!changes) return 0;
    ModificationList list;
    for (FIELD* field = changes; field->tag; ++field) {
        // A plain multi-valued field is a container whose elements carry their own methods. One
        // holding an FM_ADD_VALUES and an FM_DELETE_VALUES element gives two modifications, while
        // a multi-valued field with a method of its own gives one modification with several
        // values.
        if (field->type == FT_MULTI && field->method == FM_PLAIN && field->value) {
            for (FIELD* element = reinterpret_cast<FIELD*>(field->value); element->tag; ++element) {
                rc = AddModification(list, element);
                if (rc != 0) return rc;
            }
            continue;
        }
        rc = AddModification(list, field);
        if (rc != 0) return rc;
    }
    // Fields whose methods ask for no change leave the list empty, and then no request is sent.
    if (list.records.empty()) return 0;
    const int code = session->owner->api.modify_ext_s(session->ld, dn, list.Terminated(), nullptr, nullptr);
    return code != 0 ? DirLDAPFail(request, code) : 0;
}

// Works on a copy of the attributes, so that an objectClass can be added without touching the
// caller's array and the copy can move into the result list at the end.
RESULT DirLDAPCreate(DirRequest* request, const char* className, const char* dn, FIELD* attributes,
                     FIELD_OBJECT** list)
{
    if (!request || !dn || !className) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    FIELD* copy = nullptr;
    rc = CopyFieldArray(&copy, attributes);
    if (rc != 0) return rc;
    // Holds the address of `copy` rather than its value, so whatever array the variable refers to
    // at return is the one released, even after AddField has changed it.
    std::unique_ptr<FIELD*, void (*)(FIELD**)> owner(&copy, [](FIELD** fields) { FreeFields(fields); });
    if (!LocateFieldExact("objectClass", copy)) {
        char* text = nullptr;
        const char* mapped = DirLDAPMapClassName(className);
        rc = CopyValue(&text, mapped, 0);
        // The size counts the terminating NUL: a mapped name "person" is stored with size 7. Once
        // AddField succeeds the text belongs to the array; on failure it is freed here.
        if (rc == 0) rc = AddField(&copy, "objectClass", static_cast<uint16_t>(std::strlen(mapped) + 1), FM_PLAIN, 0,
                                   reinterpret_cast<uintptr_t>(text), FT_SZ);
        if (rc != 0) {
            MemFree_t(&text);
            return rc;
        }
    }
    ModificationList mods;
    for (FIELD* field = copy; field && field->tag; ++field) {
        if (field->method == FM_IGNORE) continue;
        // Each field that is not ignored is sent as an add, whatever its method, since a new entry
        // has no values to replace or delete.
        rc = AddModification(mods, field, SDK_MOD_ADD);
        if (rc != 0) return rc;
    }
    const int code = session->owner->api.add_ext_s(session->ld, dn, mods.Terminated(), nullptr, nullptr);
    if (code != 0) return DirLDAPFail(request, code);
    // The object joins the caller's list only after the server has accepted the entry. If
    // F_AddObject fails, its code is returned although the entry exists on the server, and the
    // copy is still released here.
    if (list) {
        rc = F_AddObject(list, className, dn, copy);
        if (rc == 0) copy = nullptr;
    }
    return rc;
}

RESULT DirLDAPDelete(DirRequest* request, const char* dn)
{
    if (!request || !dn) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    const int code = session->owner->api.delete_ext_s(session->ld, dn, nullptr, nullptr);
    return code != 0 ? DirLDAPFail(request, code) : 0;
}

RESULT DirLDAPRename(DirRequest* request, const char* dn, const char* newName)
{
    if (!request || !dn || !newName) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    const std::string name = newName;
    const size_t comma = name.find(',');
    // Splits at the first comma: "cn=New,ou=Sales,o=org" gives the RDN "cn=New" and the parent
    // "ou=Sales,o=org". Without a comma the whole name is the RDN and the null parent leaves the
    // entry where it is. The 1 asks the server to drop the old RDN value from the entry.
    const std::string rdn = name.substr(0, comma);
    const std::string parent = comma == std::string::npos ? std::string() : name.substr(comma + 1);
    const int code = session->owner->api.rename_s(session->ld, dn, rdn.c_str(),
                                                  comma == std::string::npos ? nullptr : parent.c_str(), 1,
                                                  nullptr, nullptr);
    return code != 0 ? DirLDAPFail(request, code) : 0;
}
