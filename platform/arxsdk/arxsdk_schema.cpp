// Schema definitions of libarxsdk: attribute types and classes defined, changed and removed on the server
// the context is connected to, and read back. The server's schema is read from its subschema entry and
// every change is written into its configuration (platform/dirclient/schema_store.h) on the context's own
// connection, so the identity the context is logged in as must be allowed to change it. A definition
// carries the directory's extension fields (synchronisation, containment, naming, container flag).
#include <cstring>
#include <string>
#include <vector>

#include "platform/arxsdk/arxsdk_internal.h"
#include "platform/dirclient/schema_store.h"
#include "platform/dirclient/schema_text.h"
#include "server/directory/schema_syntax.h"

// C linkage keeps the plain function name for callers, and the visibility attribute exports it
// even from a library built with hidden symbols.
#define ARX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace arxsdk;

namespace {

constexpr size_t kMaxNameLength = 507;  // a name and "-oid" fit a 512-byte OID text
// These two values go into SchemaElement::type and keep apart an attribute and a class that share
// a name.
constexpr int kAttributeType = 0;
constexpr int kObjectClass = 1;

// The connection of a context for schema work.
LDAP* SchemaConnection(ZRK_CONTEXT id, ZRK_STATUS* status)
{
    // The result is null exactly when `status` is not ZRK_OK. The session still belongs to the
    // context's connection, so callers must not unbind it.
    Context* context = FindContext(id);
    *status = !context ? ZRK_BAD_CONTEXT : EnsureConnected(*context);
    return *status == ZRK_OK ? context->connection->ld : nullptr;
}

// The server's definitions and the one of `type` named `name` among them.
struct Schema {
    std::vector<qpdir::SchemaElement> elements;

    // Replaces whatever was read before, so pointers obtained from Find do not survive another
    // Read.
    ZRK_STATUS Read(LDAP* ld)
    {
        elements.clear();
        try {
            return StatusOf(ld, qpdir::FetchSchemaElements(ld, elements));
        } catch (const std::bad_alloc&) {
            return ZRK_NO_MEMORY;
        }
    }
    // The pointer leads into `elements` and is valid only while this Schema lives and is not read
    // again.
    qpdir::SchemaElement* Find(int type, const std::string& name)
    {
        for (auto& element : elements)
            if (element.type == type && element.HasName(name)) return &element;
        return nullptr;
    }
};

// Writes one change; a configuration the identity may not see or change is ZRK_NO_ACCESS.
ZRK_STATUS Write(LDAP* ld, qpdir::SchemaChangeKind kind, const qpdir::SchemaElement& element, const std::string& name)
{
    // A deletion is sent with the type and name alone and leaves the text empty.
    qpdir::SchemaChange change{kind, element.type, name, {}};
    if (kind != qpdir::SchemaChangeKind::Delete) {
        change.text = qpdir::FormatSchemaElement(element);
        // What the server receives must read back as the same element.
        if (!qpdir::ParseSchemaElement(change.text, element.type)) return ZRK_BAD_PARAMETER;
    }
    const int rc = qpdir::WriteSchemaChange(ld, change);
    // AttributeSyntax caches what the server defined, so a successful change must drop that cache
    // or later lookups would use the old types.
    if (rc == LDAP_SUCCESS) ForgetAttributeSyntaxes();
    // A missing object is treated like a refusal because a server can hide its configuration from
    // an identity that may not see it.
    if (rc == LDAP_NO_SUCH_OBJECT || rc == LDAP_INSUFFICIENT_ACCESS) return ZRK_NO_ACCESS;
    return StatusOf(ld, rc);
}

// Counts UTF-8 bytes of the name after mapping: 507 plus 4 for "-oid" plus the terminating zero
// makes 512.
bool ValidName(const std::string& name) { return !name.empty() && name.size() <= kMaxNameLength; }

// A null-ended UTF-16 list as names; classes are mapped onto the server's names.
std::vector<std::string> Names(const ZRK_UNIT* const* list, bool classes)
{
    std::vector<std::string> out;
    // A null list gives no names, so optional lists in the caller's structures may be left null.
    for (size_t i = 0; list && list[i]; ++i) {
        const std::string name = ToUtf8(list[i]);
        out.push_back(classes ? LdapClass(name) : LdapAttribute(name));
    }
    return out;
}

// A field without values is not added at all. That is why pure flags such as SINGLE-VALUE are
// stored with the value "1".
void AddField(qpdir::SchemaElement& element, const char* field, std::vector<std::string> values)
{
    if (!values.empty()) element.fields.push_back({field, std::move(values)});
}

// Looks only at the element's own field; names that a class inherits from its superclass are not
// seen.
bool Holds(const qpdir::SchemaElement& element, const char* field, const std::string& name)
{
    const qpdir::SchemaField* found = element.Find(field);
    if (!found) return false;
    for (const std::string& value : found->values)
        if (qpdir::SameText(value, name)) return true;
    return false;
}

// Adds names to a field of a class (each once) or removes them.
void Edit(qpdir::SchemaElement& element, const char* field, const std::vector<std::string>& names, bool add)
{
    // `found` points into element.fields, so it has to be taken again after the push_back below,
    // which may move the fields.
    qpdir::SchemaField* found = element.Find(field);
    if (add) {
        if (!found) {
            element.fields.push_back({field, {}});
            found = &element.fields.back();
        }
        // Holds is asked again after each insertion, so a name that occurs twice in `names` is
        // still added once.
        for (const std::string& name : names)
            if (!Holds(element, field, name)) found->values.push_back(name);
    } else if (found) {
        for (const std::string& name : names)
            std::erase_if(found->values, [&](const std::string& value) { return qpdir::SameText(value, name); });
    }
    // Drops fields left without values, both those emptied by a removal and one just created for
    // an empty list of additions, so none is written to the server.
    std::erase_if(element.fields, [](const qpdir::SchemaField& f) { return f.values.empty(); });
}

// A new definition of the kind (attribute type or class) with its object identifier and name; without an
// identifier it gets the name followed by "-oid".
qpdir::SchemaElement NewDefinition(int type, uint32_t oidBytes, const char* oid, const std::string& name)
{
    qpdir::SchemaElement element;
    element.type = type;
    AddField(element, "OID", {oidBytes > 1 && oid ? std::string(oid, strnlen(oid, oidBytes - 1)) : name + "-oid"});
    AddField(element, "NAME", {name});
    return element;
}

// UTF-16 lists of a class definition, kept while the callback runs.
struct WideList {
    std::vector<std::u16string> texts;
    std::vector<const ZRK_UNIT*> pointers;

    // One object serves one list, because a second call would append to the first. A class without
    // the field yields a list holding just the closing null.
    const ZRK_UNIT* const* Make(const qpdir::SchemaElement& element, const char* field, bool classes)
    {
        if (const qpdir::SchemaField* found = element.Find(field))
            for (const std::string& value : found->values) texts.push_back(ToUtf16(classes ? DirectoryClass(value) : value));
        // Pointers are collected only after all texts are stored. Growing `texts` moves its
        // strings, and short strings keep their characters inside the object, so earlier pointers
        // would dangle.
        for (const std::u16string& text : texts) pointers.push_back(Units(text));
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

// Turns an allocation failure into a status, so that it does not leave an exported C function as
// an exception. Other exception types pass through.
template <typename Work>
ZRK_STATUS Guarded(Work&& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return ZRK_NO_MEMORY;
    }
}

// Runs `work(ld, schema, name)` with the context's connection, the server's schema and the name in the
// server's form.
template <typename Work>
ZRK_STATUS WithSchema(ZRK_CONTEXT id, const ZRK_UNIT* nameText, bool isClass, Work&& work)
{
    // The context is checked before the name, and the schema is fetched only when both are good.
    // Each call reads the whole schema afresh, so `work` decides on the server's current
    // definitions. `schema` dies on return, so `work` must copy what it wants to keep.
    return Guarded([&] {
        ZRK_STATUS status = ZRK_OK;
        LDAP* ld = SchemaConnection(id, &status);
        if (!ld) return status;
        const std::string text = ToUtf8(nameText);
        const std::string name = isClass ? LdapClass(text) : LdapAttribute(text);
        if (!ValidName(name)) return ZRK_BAD_PARAMETER;
        Schema schema;
        if ((status = schema.Read(ld)) != ZRK_OK) return status;
        return work(ld, schema, name);
    });
}

}  // namespace

// The syntax is checked before the context, so an unsupported one gives ZRK_SYNTAX_VIOLATION
// without contacting the server.
ARX_EXPORT ZRK_STATUS ZRKDefineAttribute(ZRK_CONTEXT id, const ZRK_UNIT* nameText, const ZRKAttrInfo* info)
{
    if (!info) return ZRK_BAD_PARAMETER;
    const char* syntax = DirLDAPSyntaxOid(DIRLDAP_SERVER_OTHER, info->syntax);
    if (!syntax) return ZRK_SYNTAX_VIOLATION;  // the server takes no attribute without a syntax
    return WithSchema(id, nameText, false, [&](LDAP* ld, Schema& schema, const std::string& name) {
        if (schema.Find(kAttributeType, name)) return ZRK_DEFINITION_EXISTS;
        qpdir::SchemaElement element = NewDefinition(kAttributeType, info->oidBytes, info->oid, name);
        AddField(element, "SYNTAX", {syntax});
        // The field marks the absence of immediate synchronisation, so it is written when the flag
        // is not set. ZRKReadAttrDef inverts it again.
        if (!(info->flags & ZRK_ATTR_SYNC_IMMEDIATE)) AddField(element, "X-ARX_NOT_SCHED_SYNC_IMMEDIATE", {"1"});
        if (info->flags & ZRK_ATTR_SINGLE_VALUED) AddField(element, "SINGLE-VALUE", {"1"});
        return Write(ld, qpdir::SchemaChangeKind::Add, element, name);
    });
}

ARX_EXPORT ZRK_STATUS ZRKRemoveAttributeDefinition(ZRK_CONTEXT id, const ZRK_UNIT* nameText)
{
    return WithSchema(id, nameText, false, [&](LDAP* ld, Schema& schema, const std::string& name) {
        // Looking the attribute up first gives a missing one its own status before anything is
        // sent.
        const qpdir::SchemaElement* element = schema.Find(kAttributeType, name);
        return element ? Write(ld, qpdir::SchemaChangeKind::Delete, *element, name) : ZRK_NO_SUCH_ATTRIBUTE;
    });
}

// Class lists go through the class mapping and attribute lists through the attribute mapping, so a
// mandatory "Surname" is written as "sn". Null lists simply leave their field out.
ARX_EXPORT ZRK_STATUS ZRKDefineClass(ZRK_CONTEXT id, const ZRK_UNIT* nameText, const ZRKClassInfo* info)
{
    if (!info) return ZRK_BAD_PARAMETER;
    return WithSchema(id, nameText, true, [&](LDAP* ld, Schema& schema, const std::string& name) {
        if (schema.Find(kObjectClass, name)) return ZRK_DEFINITION_EXISTS;
        qpdir::SchemaElement element = NewDefinition(kObjectClass, info->oidBytes, info->oid, name);
        std::vector<std::string> super = Names(info->superClasses, true);
        // Only the first superclass is written; further names are dropped without an error. The
        // naming list below is cut in the same way.
        if (super.size() > 1) super.resize(1);
        AddField(element, "SUP", std::move(super));
        AddField(element, "X-ARX_CONTAINMENT", Names(info->containment, true));
        std::vector<std::string> naming = Names(info->naming, false);
        if (naming.size() > 1) naming.resize(1);
        AddField(element, "X-ARX_NAMING", std::move(naming));
        // A class gets exactly one of the two kinds: STRUCTURAL with the effective flag, ABSTRACT
        // without it.
        AddField(element, (info->flags & ZRK_CLASS_EFFECTIVE) ? "STRUCTURAL" : "ABSTRACT", {"1"});
        if (!(info->flags & ZRK_CLASS_CONTAINER)) AddField(element, "X-ARX_NOT_CONTAINER", {"1"});
        AddField(element, "MUST", Names(info->mandatory, false));
        AddField(element, "MAY", Names(info->optional, false));
        return Write(ld, qpdir::SchemaChangeKind::Add, element, name);
    });
}

namespace {

// Changes the lists of an existing class.
template <typename Change>
ZRK_STATUS ChangeClass(ZRK_CONTEXT id, const ZRK_UNIT* classText, Change&& change)
{
    return WithSchema(id, classText, true, [&](LDAP* ld, Schema& schema, const std::string& name) {
        const qpdir::SchemaElement* found = schema.Find(kObjectClass, name);
        if (!found) return ZRK_NO_SUCH_CLASS;
        // The change works on a copy and is sent as a full replacement, so a status other than
        // ZRK_OK from `change` leaves the server as it was.
        qpdir::SchemaElement element = *found;
        const ZRK_STATUS status = change(element);
        return status != ZRK_OK ? status : Write(ld, qpdir::SchemaChangeKind::Replace, element, name);
    });
}

}  // namespace

// Works as all or nothing: every name is checked against the mandatory and optional lists before
// one is added, so a single known name refuses the whole call.
ARX_EXPORT ZRK_STATUS ZRKAddOptionalsToClass(ZRK_CONTEXT id, const ZRK_UNIT* className, const ZRK_UNIT* const* names)
{
    if (!names || !names[0]) return ZRK_BAD_PARAMETER;
    return ChangeClass(id, className, [&](qpdir::SchemaElement& element) {
        const std::vector<std::string> added = Names(names, false);
        for (const std::string& name : added)
            if (Holds(element, "MUST", name) || Holds(element, "MAY", name)) return ZRK_DEFINITION_EXISTS;
        Edit(element, "MAY", added, true);
        return ZRK_OK;
    });
}

// Unlike ZRKAddOptionalsToClass, adding a name that is already there is no error, and neither is
// removing one that is not. Null lists change nothing, but the definition is still written back.
ARX_EXPORT ZRK_STATUS ZRKModifyClassDefinition(ZRK_CONTEXT id, const ZRK_UNIT* className, const ZRKClassChanges* changes)
{
    if (!changes) return ZRK_BAD_PARAMETER;
    return ChangeClass(id, className, [&](qpdir::SchemaElement& element) {
        // Additions run before removals, so a name given in both lists is gone at the end.
        Edit(element, "X-ARX_CONTAINMENT", Names(changes->addContainment, true), true);
        Edit(element, "X-ARX_CONTAINMENT", Names(changes->removeContainment, true), false);
        Edit(element, "MAY", Names(changes->addOptional, false), true);
        Edit(element, "MAY", Names(changes->removeOptional, false), false);
        return ZRK_OK;
    });
}

ARX_EXPORT ZRK_STATUS ZRKRemoveClass(ZRK_CONTEXT id, const ZRK_UNIT* classText)
{
    return WithSchema(id, classText, true, [&](LDAP* ld, Schema& schema, const std::string& name) {
        const qpdir::SchemaElement* element = schema.Find(kObjectClass, name);
        return element ? Write(ld, qpdir::SchemaChangeKind::Delete, *element, name) : ZRK_NO_SUCH_CLASS;
    });
}

// The flags come from the attribute's own definition, while the syntax may come from a supertype.
// When the attribute is not found, neither output is touched.
ARX_EXPORT ZRK_STATUS ZRKReadAttrDef(ZRK_CONTEXT id, const ZRK_UNIT* nameText, uint32_t* syntax, uint32_t* flags)
{
    if (!syntax || !flags) return ZRK_BAD_PARAMETER;
    return WithSchema(id, nameText, false, [&](LDAP*, Schema& schema, const std::string& name) {
        const qpdir::SchemaElement* element = schema.Find(kAttributeType, name);
        if (!element) return ZRK_NO_SUCH_ATTRIBUTE;
        *syntax = 0;
        // A type without a syntax of its own has its supertype's.
        const qpdir::SchemaElement* typed = element;
        // Follows the first SUP name for at most 16 steps, so a circular chain ends. A supertype
        // missing from the schema makes `typed` null, and the syntax stays 0.
        for (int depth = 0; typed && !typed->Find("SYNTAX") && depth < 16; ++depth) {
            const qpdir::SchemaField* super = typed->Find("SUP");
            typed = super && !super->values.empty() ? schema.Find(kAttributeType, super->values.front()) : nullptr;
        }
        // Takes the first value that maps to a directory syntax. If none does, the call still
        // succeeds with a syntax of 0, which callers have to expect.
        if (const qpdir::SchemaField* field = typed ? typed->Find("SYNTAX") : nullptr)
            for (const std::string& value : field->values)
                if ((*syntax = DirLDAPSyntaxFromOid(DIRLDAP_SERVER_OTHER, value.c_str())) != 0) break;
        *flags = (element->Find("SINGLE-VALUE") ? ZRK_ATTR_SINGLE_VALUED : 0) |
                 (element->Find("X-ARX_NOT_SCHED_SYNC_IMMEDIATE") ? 0 : ZRK_ATTR_SYNC_IMMEDIATE);
        return ZRK_OK;
    });
}

namespace {

// Hands out a copy because the schema that Find points into is gone once WithSchema returns.
ZRK_STATUS ReadClass(ZRK_CONTEXT id, const ZRK_UNIT* classText, qpdir::SchemaElement* out)
{
    return WithSchema(id, classText, true, [&](LDAP*, Schema& schema, const std::string& name) {
        const qpdir::SchemaElement* element = schema.Find(kObjectClass, name);
        if (!element) return ZRK_NO_SUCH_CLASS;
        *out = *element;
        return ZRK_OK;
    });
}

}  // namespace

// Delivers the definition as text with the server's own names; nothing is mapped back to directory
// names here, unlike in ZRKReadClassDefToCB.
ARX_EXPORT ZRK_STATUS ZRKReadClassDefToBuffer(ZRK_CONTEXT id, const ZRK_UNIT* className, void* buffer,
                                              uint32_t bufferSize)
{
    if (!buffer) return ZRK_BAD_PARAMETER;
    return Guarded([&] {
        qpdir::SchemaElement element;
        const ZRK_STATUS status = ReadClass(id, className, &element);
        if (status != ZRK_OK) return status;
        const std::u16string text = ToUtf16(qpdir::FormatSchemaElement(element));
        // bufferSize is in bytes and must also cover the terminator: 100 units need 202 bytes when
        // a unit has two. A buffer that is too small is left untouched.
        if ((text.size() + 1) * sizeof(ZRK_UNIT) > bufferSize) return ZRK_BUFFER_FULL;
        std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(ZRK_UNIT));
        return ZRK_OK;
    });
}

// Superclasses and containment are given under directory class names, so "organization" arrives as
// "Organization", while attribute lists keep the server's names.
ARX_EXPORT ZRK_STATUS ZRKReadClassDefToCB(ZRK_CONTEXT id, const ZRK_UNIT* className, ZRK_CLASS_DEF_CB callback,
                                          void* data)
{
    if (!callback) return ZRK_BAD_PARAMETER;
    return Guarded([&] {
        qpdir::SchemaElement element;
        const ZRK_STATUS status = ReadClass(id, className, &element);
        if (status != ZRK_OK) return status;
        // The class was found by this name: it is handed back as the caller wrote it.
        const std::u16string name = ToUtf16(ToUtf8(className));
        // The definition only points into these lists and `name`. They end with this function, so
        // the callback must copy whatever it wants to keep.
        WideList super, containment, naming, mandatory, optional;
        // Both flags derive from the absence of a field: a class that has neither ABSTRACT nor
        // X-ARX_NOT_CONTAINER is reported as effective and as a container.
        ZRKClassDef definition{Units(name),
                               (element.Find("X-ARX_NOT_CONTAINER") ? 0 : ZRK_CLASS_CONTAINER) |
                                   (element.Find("ABSTRACT") ? 0 : ZRK_CLASS_EFFECTIVE),
                               super.Make(element, "SUP", true),
                               containment.Make(element, "X-ARX_CONTAINMENT", true),
                               naming.Make(element, "X-ARX_NAMING", false),
                               mandatory.Make(element, "MUST", false),
                               optional.Make(element, "MAY", false)};
        // The callback's status becomes the result of the whole call, so a caller cannot tell it
        // from a status of the read itself.
        return callback(data, &definition);
    });
}
