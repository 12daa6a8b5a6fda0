// Schema work of the LDAP back-end over the SDK's schema group (see ldap_schema.h).
#include "server/directory/ldap_schema.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/directory/dir_result_codes.h"
#include "server/directory/ldap_backend.h"

namespace {

// 507 characters plus the four of "-oid" make 511, which leaves the last byte for the terminating
// null.
constexpr size_t kMaxNameLength = 507;  // a name and "-oid" must fit the 512-byte OID text

// LDAP schema names ignore case, so "CN" and "cn" count as one name. Neither argument may be null.
bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The session and SDK calls of a request for schema work.
struct Context {
    // These pointers are borrowed. They may be used only after Open has returned 0, and only while
    // the request's session lives.
    DirRequest* request = nullptr;
    DirLDAPSession* session = nullptr;
    const DirLDAPApi* api = nullptr;
};

RESULT Open(DirRequest* request, Context& context)
{
    if (!request) return DIRLDAP_ERR_BAD_ARGUMENT;
    RESULT rc = 0;
    context.request = request;
    context.session = DirLDAPSessionOf(request, &rc);
    if (!context.session) return rc;
    context.api = &context.session->owner->api;
    // Later code calls the schema functions without testing for them, so an SDK without the schema
    // group has to be stopped here.
    if (!context.api->schema) return DIRLDAP_ERR_NOT_AVAILABLE;
    return 0;
}

// The schema an operation works on: the batch's cached one, or one fetched for this operation alone and
// freed when done.
class SchemaUse {
  public:
    // Only a reference is kept, so the Context must outlive this object. The operations below
    // declare the Context first for that reason.
    explicit SchemaUse(const Context& context) : context_(context) {}
    ~SchemaUse()
    {
        if (owned_) context_.api->schema_free(owned_);
    }
    SchemaUse(const SchemaUse&) = delete;
    SchemaUse& operator=(const SchemaUse&) = delete;

    RESULT Acquire()
    {
        // A batch's copy is shared: `owned_` stays null, the destructor leaves the copy alone, and
        // changes collect in it. Without a cached copy the operation fetches and owns its own.
        if (context_.session->schema) return 0;
        const int code = context_.api->schema_fetch(context_.session->ld, &owned_, 0);
        if (code != 0) {
            // Cleared so that the destructor does not pass a failed fetch's pointer to
            // schema_free.
            owned_ = nullptr;
            return DirLDAPFail(context_.request, code);
        }
        return 0;
    }
    SdkSchema* get() const { return owned_ ? owned_ : context_.session->schema; }
    // Writes a change back when the schema is this operation's own or the batch saves after each change.
    RESULT Saved()
    {
        // In a batch without DIRLDAP_BATCH_SAVE_EACH, 0 only means that the cached copy took the
        // change; the server gets it with DirLDAPSchemaSave. An owned schema is written at once,
        // because it is freed when the operation ends.
        if (!owned_ && !(context_.session->batchFlags & DIRLDAP_BATCH_SAVE_EACH)) return 0;
        const int code = context_.api->schema_save(context_.session->ld, get(), 0);
        if (code == 0) return 0;
        // The server refused the change, which the batch's copy already holds: the copy is dropped, so the
        // batch's next steps read the server's schema again instead of sending the refused change with theirs.
        if (!owned_) {
            context_.api->schema_free(context_.session->schema);
            context_.session->schema = nullptr;
        }
        return DirLDAPFail(context_.request, code);
    }

  private:
    const Context& context_;
    SdkSchema* owned_ = nullptr;
};

// A field's values as texts; false when the field is missing (or the read failed).
bool FieldValues(const Context& context, SdkSchemaElement* element, const char* field, std::vector<std::string>& out)
{
    out.clear();
    char** values = nullptr;
    // A field that is present but has no values still gives true. Callers use this for flags such
    // as "SINGLE-VALUE", where presence is the whole meaning.
    if (context.api->schema_get_field_values(element, field, &values) != 0) return false;
    for (char** v = values; v && *v; ++v) out.emplace_back(*v);
    if (values) context.api->value_free(values);
    return true;
}

bool Contains(const std::vector<std::string>& values, const char* name)
{
    for (const auto& value : values)
        if (Same(value.c_str(), name)) return true;
    return false;
}

// Items of a new element, kept alive for the SDK call.
class Items {
  public:
    void Add(const char* field, std::vector<std::string> values)
    {
        names_.emplace_back(field);
        values_.push_back(std::move(values));
    }
    void AddList(const char* field, const char* const* list, bool mapClasses = false)
    {
        std::vector<std::string> values;
        for (; list && *list; ++list) values.emplace_back(mapClasses ? DirLDAPMapClassName(*list) : *list);
        Add(field, std::move(values));
    }
    SdkSchemaField** Build()
    {
        // The pointer tables are made anew from the stored strings on each call. The result is
        // valid until the next Add or Build, or until this object ends, because growing the
        // vectors can move the strings it points to.
        pointers_.clear();
        fields_.clear();
        texts_.clear();
        for (auto& list : values_) {
            auto& texts = texts_.emplace_back();
            for (auto& value : list) texts.push_back(value.data());
            // The SDK gets null-terminated lists on both levels: the values "cn" and "sn" become
            // three pointers, the last one null.
            texts.push_back(nullptr);
        }
        for (size_t i = 0; i < names_.size(); ++i) fields_.push_back({names_[i].data(), texts_[i].data()});
        // The addresses are taken only when `fields_` is complete. Taken while it grows, the
        // earlier ones would dangle after a reallocation.
        for (auto& field : fields_) pointers_.push_back(&field);
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

  private:
    std::vector<std::string> names_;
    std::vector<std::vector<std::string>> values_;
    std::vector<std::vector<char*>> texts_;
    std::vector<SdkSchemaField> fields_;
    std::vector<SdkSchemaField*> pointers_;
};

// Refuses on an Active Directory server (the kind detected first when unknown).
RESULT RefuseOnAd(DirRequest* request, RESULT code)
{
    // One return value carries three outcomes: the error of a failed detection, the caller's
    // `code` on Active Directory, or 0 to go on.
    int kind = 0;
    const RESULT rc = DirLDAPGetServerKind(request, &kind);
    if (rc != 0) return rc;
    return kind == DIRLDAP_SERVER_AD ? code : 0;
}

RESULT Modify(DirRequest* request, const char* attribute, const char* className, int op)
{
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    if (!attribute || !className) return DIRLDAP_ERR_BAD_ARGUMENT;
    SchemaUse schema(context);
    if ((rc = schema.Acquire()) != 0) return rc;
    const char* mapped = DirLDAPMapClassName(className);
    // The callers pass `op` 0 to add and 1 to remove. Only an addition is checked first: the class
    // must exist, and an attribute already listed in MUST or MAY is refused with
    // DIRLDAP_ERR_CONSTRAINT. For a removal the SDK's own result decides.
    if (op == 0) {
        SdkSchemaElement* element = nullptr;
        const int code = context.api->schema_get_by_name(schema.get(), mapped, 1, &element);
        if (code == LDAP_NO_SUCH_OBJECT || (code == 0 && !element)) return DIRLDAP_ERR_NAME;
        if (code != 0) return DirLDAPFail(request, code);
        std::vector<std::string> values;
        if (FieldValues(context, element, "MUST", values) && Contains(values, attribute)) return DIRLDAP_ERR_CONSTRAINT;
        if (FieldValues(context, element, "MAY", values) && Contains(values, attribute)) return DIRLDAP_ERR_CONSTRAINT;
    }
    char* values[] = {const_cast<char*>(attribute), nullptr};
    SdkSchemaMod mod{op, const_cast<char*>("MAY"), values};
    SdkSchemaMod* mods[] = {&mod, nullptr};
    const int code = context.api->schema_modify(schema.get(), mapped, 1, mods);
    if (code != 0) return DirLDAPFail(request, code);
    return schema.Saved();
}

}  // namespace

RESULT DirLDAPDetectServer(DirRequest* request)
{
    RESULT rc = 0;
    DirLDAPSession* session = request ? DirLDAPSessionOf(request, &rc) : nullptr;
    if (!request) return DIRLDAP_ERR_BAD_ARGUMENT;
    if (!session) return rc;
    const DirLDAPApi& api = session->owner->api;
    // Reset first, so that a failure further down leaves the kind unknown and the next
    // DirLDAPGetServerKind detects again instead of using an old answer.
    session->serverKind = DIRLDAP_SERVER_UNKNOWN;
    session->subschemaDn[0] = '\0';
    uint32_t seconds = 30;
    if (FIELD* timeout = LocateFieldExact("F_UW_SERVER_TIMEOUT", request->serverSettings);
        timeout && timeout->method != FM_IGNORE && timeout->value)
        seconds = static_cast<uint32_t>(timeout->value);
    struct timeval limit{static_cast<time_t>(seconds), 0};
    char* attributes[] = {const_cast<char*>("dsServiceName"), const_cast<char*>("subschemaSubentry"), nullptr};
    SdkLdapMessage* result = nullptr;
    // A base-scope search without a DN reads the server's root entry, which describes the server
    // itself. subschemaSubentry is an operational attribute, so it has to be requested by name.
    const int code = api.search_ext_s(session->ld, nullptr, SDK_SCOPE_BASE, "(objectclass=*)", attributes, 0, nullptr,
                                      nullptr, &limit, SDK_NO_LIMIT, &result);
    // Takes over the result before the code is tested, because a failed search can also hand back
    // a message that must be freed.
    std::unique_ptr<SdkLdapMessage, SdkMsgfree> owner(result, api.msgfree);
    if (code != 0) return DirLDAPFail(request, code);
    const int count = api.count_entries(session->ld, result);
    if (count <= 0) return DIRLDAP_ERR_NO_ENTRY;
    if (count > 1) return DIRLDAP_ERR_MANY;
    session->serverKind = DIRLDAP_SERVER_OTHER;
    SdkLdapMessage* entry = api.first_entry(session->ld, result);
    if (char** values = api.get_values(session->ld, entry, "subschemaSubentry")) {
        if (values[0]) {
            // strncpy writes no terminator when the text fills the buffer, so the last byte is set
            // by hand. A longer DN is cut off without an error.
            std::strncpy(session->subschemaDn, values[0], sizeof session->subschemaDn - 1);
            session->subschemaDn[sizeof session->subschemaDn - 1] = '\0';
        }
        api.value_free(values);
    }
    if (char** values = api.get_values(session->ld, entry, "dsServiceName")) {
        // Active Directory names its own service object here, with a DN that starts like "CN=NTDS
        // Settings", in which strstr finds "NTDS". A server without this attribute stays
        // DIRLDAP_SERVER_OTHER.
        if (values[0] && std::strstr(values[0], "NTDS")) session->serverKind = DIRLDAP_SERVER_AD;
        api.value_free(values);
    }
    return 0;
}

RESULT DirLDAPGetServerKind(DirRequest* request, int* kind)
{
    if (!request || !kind) return DIRLDAP_ERR_BAD_ARGUMENT;
    *kind = DIRLDAP_SERVER_UNKNOWN;
    RESULT rc = 0;
    DirLDAPSession* session = DirLDAPSessionOf(request, &rc);
    if (!session) return rc;
    // Detection costs a search on the server, so its answer is kept in the session and repeated
    // only while the kind is still unknown.
    if (session->serverKind == DIRLDAP_SERVER_UNKNOWN && (rc = DirLDAPDetectServer(request)) != 0) return rc;
    *kind = session->serverKind;
    return 0;
}

RESULT DirLDAPSchemaBegin(DirRequest* request, int flags)
{
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    // Nonzero flags mark an open batch. A second begin succeeds but its flags are ignored, and
    // batches do not nest: a single DirLDAPSchemaEnd closes the batch.
    if (context.session->batchFlags != 0) return 0;
    context.session->batchFlags = flags;
    if (flags & DIRLDAP_BATCH_DETECT) {
        int kind = 0;
        if ((rc = DirLDAPGetServerKind(request, &kind)) != 0) return rc;
        // The batch is open here without a cached schema, so each operation in it fetches its own
        // copy and saves it at once.
        if (kind == DIRLDAP_SERVER_AD) return 0;
    }
    if (context.session->schema) return 0;
    const int code = context.api->schema_fetch(context.session->ld, &context.session->schema, 0);
    if (code != 0) {
        context.session->schema = nullptr;
        context.session->batchFlags = 0;  // no batch is open: the next begin tries again
        return DirLDAPFail(request, code);
    }
    return 0;
}

RESULT DirLDAPSchemaSave(DirRequest* request)
{
    Context context;
    const RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    // Without a cached copy there is nothing to write: operations that fetched their own schema
    // have saved it themselves.
    if (!context.session->schema) return 0;
    const int code = context.api->schema_save(context.session->ld, context.session->schema, 0);
    return code == 0 ? 0 : DirLDAPFail(request, code);
}

RESULT DirLDAPSchemaEnd(DirRequest* request)
{
    Context context;
    const RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    context.session->batchFlags = 0;  // also a batch that fetched nothing (Active Directory)
    if (!context.session->schema) return 0;
    // Closing does not write. Changes that were not saved are lost with the copy, so
    // DirLDAPSchemaSave has to come first unless the batch saves after each change.
    context.api->schema_free(context.session->schema);
    context.session->schema = nullptr;
    return 0;
}

RESULT DirLDAPDefineAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued,
                              int syncImmediate, const char* description, const char* oid)
{
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    if (!name || std::strlen(name) > kMaxNameLength) return DIRLDAP_ERR_BAD_ARGUMENT;
    if ((rc = RefuseOnAd(request, DIRLDAP_ERR_SERVER_KIND)) != 0) return rc;
    SchemaUse schema(context);
    if ((rc = schema.Acquire()) != 0) return rc;
    Items items;
    // Without a given OID one is formed from the name: "shoeSize" becomes "shoeSize-oid". The
    // length check above applies even when an OID is given.
    items.Add("OID", {oid ? oid : std::string(name) + "-oid"});
    items.Add("NAME", {name});
    if (description) items.Add("DESC", {description});
    // The server kind is already known here, because RefuseOnAd has run the detection. A syntax
    // for which no OID text is found is sent as a SYNTAX field without values.
    const char* syntaxText = DirLDAPSyntaxOid(context.session->serverKind, syntax);
    items.Add("SYNTAX", syntaxText ? std::vector<std::string>{syntaxText} : std::vector<std::string>{});
    // The extension states the negative, so it is written only when immediate synchronization is
    // not wanted. The "1" is a filler for a field that works as a flag.
    if (!syncImmediate) items.Add("X-ARX_NOT_SCHED_SYNC_IMMEDIATE", {"1"});
    if (singleValued) items.Add("SINGLE-VALUE", {"1"});
    const int code = context.api->schema_add(schema.get(), 0, items.Build());
    if (code != 0) return DirLDAPFail(request, code);
    return schema.Saved();
}

RESULT DirLDAPDefineClass(DirRequest* request, const char* className, int container, int effective,
                          const char* superClass, const char* const* containment, const char* naming,
                          const char* const* mandatory, const char* const* optional, const char* description,
                          const char* oid)
{
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    if (!className) return DIRLDAP_ERR_BAD_ARGUMENT;
    const char* mapped = DirLDAPMapClassName(className);
    // The mapped name is measured, not the given one, because it is the mapped one that goes into
    // OID and NAME.
    if (std::strlen(mapped) > kMaxNameLength) return DIRLDAP_ERR_BAD_ARGUMENT;
    if ((rc = RefuseOnAd(request, DIRLDAP_ERR_SERVER_KIND)) != 0) return rc;
    SchemaUse schema(context);
    if ((rc = schema.Acquire()) != 0) return rc;
    SdkSchemaElement* existing = nullptr;
    // An existing class is not changed but reported as DIRLDAP_ERR_MANY. An error of the lookup
    // itself is not returned; the add below then gives the result.
    if (context.api->schema_get_by_name(schema.get(), mapped, 1, &existing) == 0 && existing) return DIRLDAP_ERR_MANY;
    Items items;
    items.Add("OID", {oid ? oid : std::string(mapped) + "-oid"});
    items.Add("NAME", {mapped});
    if (superClass) items.Add("SUP", {superClass});
    if (containment) items.AddList("X-ARX_CONTAINMENT", containment, true);
    if (naming) items.Add("X-ARX_NAMING", {naming});
    if (description) items.Add("DESC", {description});
    items.Add(effective ? "STRUCTURAL" : "ABSTRACT", {"1"});
    if (!container) items.Add("X-ARX_NOT_CONTAINER", {"1"});
    if (mandatory) items.AddList("MUST", mandatory);
    if (optional) items.AddList("MAY", optional);
    const int code = context.api->schema_add(schema.get(), 1, items.Build());
    if (code != 0) return DirLDAPFail(request, code);
    return schema.Saved();
}

namespace {

RESULT Delete(DirRequest* request, int type, const char* name)
{
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    if (!name) return DIRLDAP_ERR_BAD_ARGUMENT;
    SchemaUse schema(context);
    if ((rc = schema.Acquire()) != 0) return rc;
    // `type` is 0 for attributes and 1 for classes, the same numbers that schema_add and
    // schema_get_by_name are given. Only class names are mapped; attribute names are passed as
    // they are.
    const int code = context.api->schema_delete(schema.get(), type, type == 1 ? DirLDAPMapClassName(name) : name);
    if (code != 0) return DirLDAPFail(request, code);
    return schema.Saved();
}

}  // namespace

RESULT DirLDAPDeleteAttribute(DirRequest* request, const char* name) { return Delete(request, 0, name); }
RESULT DirLDAPDeleteClass(DirRequest* request, const char* className) { return Delete(request, 1, className); }

RESULT DirLDAPAddOptionalAttribute(DirRequest* request, const char* attribute, const char* className)
{
    if (!request || !attribute || !className) return DIRLDAP_ERR_BAD_ARGUMENT;
    Context context;
    // Opening here reports a missing schema group before the detection has to search the server.
    // Modify then opens a context of its own.
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    if ((rc = RefuseOnAd(request, DIRLDAP_ERR_SERVER_KIND)) != 0) return rc;
    return Modify(request, attribute, className, 0);
}

RESULT DirLDAPRemoveOptionalAttribute(DirRequest* request, const char* attribute, const char* className)
{
    return Modify(request, attribute, className, 1);
}

RESULT DirLDAPCheckAttribute(DirRequest* request, const char* name, uint32_t syntax, int singleValued, int* defined,
                             int* matches)
{
    if (!request || !name || !defined) return DIRLDAP_ERR_BAD_ARGUMENT;
    *defined = 0;
    if (matches) *matches = 0;
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    int kind = 0;
    // Active Directory is not refused here; the kind is needed below to translate the server's
    // syntax OIDs into numbers.
    if ((rc = DirLDAPGetServerKind(request, &kind)) != 0) return rc;
    SchemaUse schema(context);
    if ((rc = schema.Acquire()) != 0) return rc;
    SdkSchemaElement* element = nullptr;
    const int code = context.api->schema_get_by_name(schema.get(), name, 0, &element);
    // An undefined attribute is an answer, not an error: the result is 0 with *defined and
    // *matches left at 0.
    if (code == LDAP_NO_SUCH_ATTRIBUTE || code == LDAP_NO_SUCH_OBJECT || (code == 0 && !element)) return 0;
    if (code != 0) return DirLDAPFail(request, code);
    *defined = 1;
    if (!matches) return 0;
    char** values = nullptr;
    const int read = context.api->schema_get_field_values(element, "SYNTAX", &values);
    if (read == LDAP_NO_SUCH_ATTRIBUTE) return 0;  // no syntax values: no match
    if (read != 0) return DirLDAPFail(request, read);
    bool found = false;
    for (char** v = values; v && *v && !found; ++v) {
        // One matching value is enough. The number 0 does not count as a match, even when `syntax`
        // is 0 as well.
        const uint32_t number = DirLDAPSyntaxFromOid(kind, *v);
        found = number != 0 && number == syntax;
    }
    if (values) context.api->value_free(values);
    if (!found) return 0;
    std::vector<std::string> single;
    // Both sides must agree: `singleValued` 1 needs the field to be there, `singleValued` 0 needs
    // it to be absent.
    const bool isSingle = FieldValues(context, element, "SINGLE-VALUE", single);
    *matches = (isSingle && singleValued) || (!isSingle && !singleValued) ? 1 : 0;
    return 0;
}

RESULT DirLDAPCheckClass(DirRequest* request, const char* className, int container, int effective,
                         const char* superClass, const char* const* containment, const char* naming,
                         const char* const* mandatory, int* defined, int* matches)
{
    // `superClass` is needed only for the comparison; a caller that asks just for `defined` passes
    // a null `matches` and may leave it null.
    if (!request || !className || !defined || (matches && !superClass)) return DIRLDAP_ERR_BAD_ARGUMENT;
    *defined = 0;
    if (matches) *matches = 0;
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    if ((rc = RefuseOnAd(request, DIR_ERR_NOT_AVAILABLE)) != 0) return rc;
    SchemaUse schema(context);
    if ((rc = schema.Acquire()) != 0) return rc;
    SdkSchemaElement* element = nullptr;
    const int code = context.api->schema_get_by_name(schema.get(), DirLDAPMapClassName(className), 1, &element);
    if (code == LDAP_NO_SUCH_OBJECT || (code == 0 && !element)) return 0;
    if (code != 0) return DirLDAPFail(request, code);
    *defined = 1;
    if (!matches) return 0;
    std::vector<std::string> values;
    // Both properties are stored as flags and compared with the negated argument. With `effective`
    // 1, !effective is false, so ABSTRACT must be absent; with `container` 0, !container is true,
    // so X-ARX_NOT_CONTAINER must be present.
    bool ok = FieldValues(context, element, "ABSTRACT", values) == !effective;
    ok = ok && FieldValues(context, element, "X-ARX_NOT_CONTAINER", values) == !container;
    ok = ok && FieldValues(context, element, "SUP", values) && Contains(values, DirLDAPMapClassName(superClass));
    if (ok && naming) ok = FieldValues(context, element, "X-ARX_NAMING", values) && Contains(values, naming);
    if (ok && containment) {
        ok = FieldValues(context, element, "X-ARX_CONTAINMENT", values);
        // This test goes one way: each wanted container must be listed, but the class may list
        // more. A null `containment`, `naming` or `mandatory` leaves out its test.
        for (const char* const* c = containment; ok && *c; ++c) ok = Contains(values, DirLDAPMapClassName(*c));
    }
    if (ok && mandatory) {
        ok = FieldValues(context, element, "MUST", values);
        std::vector<std::string> wanted;
        for (const char* const* m = mandatory; *m; ++m) wanted.emplace_back(*m);
        // The two loops together demand equal sets. With "cn" and "sn" wanted, a class whose MUST
        // holds only "cn" fails in the first loop, and one that also holds "mail" fails in the
        // second.
        for (const auto& w : wanted) ok = ok && Contains(values, w.c_str());
        for (const auto& v : values) ok = ok && Contains(wanted, v.c_str());
    }
    *matches = ok ? 1 : 0;
    return 0;
}

RESULT DirLDAPClassHasAttribute(DirRequest* request, const char* className, const char* attribute, int* present,
                                int* optional)
{
    if (!request || !attribute || !className || !present) return DIRLDAP_ERR_BAD_ARGUMENT;
    *present = 0;
    if (optional) *optional = 0;
    Context context;
    RESULT rc = Open(request, context);
    if (rc != 0) return rc;
    SchemaUse schema(context);
    if ((rc = schema.Acquire()) != 0) return rc;
    SdkSchemaElement* element = nullptr;
    const int code = context.api->schema_get_by_name(schema.get(), DirLDAPMapClassName(className), 1, &element);
    if (code == LDAP_NO_SUCH_OBJECT || (code == 0 && !element)) return 0;
    if (code != 0) return DirLDAPFail(request, code);
    std::vector<std::string> values;
    // MUST is looked at first, so an attribute found in both lists is reported as present and not
    // optional.
    if (FieldValues(context, element, "MUST", values) && Contains(values, attribute)) {
        *present = 1;
    } else if (FieldValues(context, element, "MAY", values) && Contains(values, attribute)) {
        *present = 1;
        if (optional) *optional = 1;
    }
    return 0;
}
