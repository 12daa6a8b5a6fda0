// Operations of the direct-access back-end on one entry: reads, changes, entry information, passwords,
// renaming, creation, removal (with subtrees) and containable classes.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/field_owner.h"
#include "server/directory/arx_backend.h"
#include "server/directory/dir_backend.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"

namespace {

// Makes the allocated copy that a field holds as its value. *out is set only on success. The
// longest text that passes has 65534 bytes, 65535 with its null.
RESULT TextValue(const std::string& value, uintptr_t* out)
{
    if (value.size() + 1 > 0xFFFF) return DIRZRK_ERR_READ;  // does not fit a field's 16-bit size
    char* copy = nullptr;
    const RESULT rc = CopyValue(&copy, value.c_str(), 0);
    if (rc == 0) *out = reinterpret_cast<uintptr_t>(copy);
    return rc;
}

// The SDK syntax of a value type; 0 for none.
uint32_t SyntaxOf(uint8_t type) { return type == FT_SZ ? ZRK_SYNTAX_CI_STRING : type == FT_DN ? ZRK_SYNTAX_DN : 0; }

// Runs one change call; 0xAE0B when refused.
RESULT Change(DirZRKSession& session, const std::vector<ZRKChange>& changes)
{
    // The change applies to the entry the session's context is resolved to, so DirZRKResolve has
    // to come first, as in DirZRKModify.
    session.lastStatus = session.library->api.ZRKModifyEntry(session.context, static_cast<uint32_t>(changes.size()),
                                                             changes.data());
    return session.lastStatus != 0 ? DIRZRK_ERR_CHANGE : 0;
}

// The values of a field as (type, text) pairs: one for a single value, each nested one for FT_MULTI.
std::vector<std::pair<uint8_t, const char*>> ValuesOf(FIELD* field)
{
    // The pairs point at the field's own texts, so the field must outlive them. A text may be
    // null; ModifyField checks for that itself.
    std::vector<std::pair<uint8_t, const char*>> out;
    if (field->type == FT_MULTI) {
        // A nested array ends at the first element without a tag.
        for (FIELD* nested = reinterpret_cast<FIELD*>(field->value); nested && nested->tag; ++nested)
            if (nested->method != FM_IGNORE) out.emplace_back(nested->type, reinterpret_cast<const char*>(nested->value));
    } else {
        out.emplace_back(field->type, reinterpret_cast<const char*>(field->value));
    }
    return out;
}

// Turns one field into change calls on the resolved entry. The method is passed separately from
// the field and decides between clearing, replacing, adding and deleting.
RESULT ModifyField(DirZRKSession& session, FIELD* field, uint8_t method)
{
    const std::u16string name = DirZRKWide(field->tag);
    // Clearing needs no values, so it is handled before they are collected and the field's value
    // isn't looked at.
    if (method == FM_REMOVE_ATTRIBUTE)
        return Change(session, {{ZRK_CHANGE_CLEAR_ATTRIBUTE, DirZRKUnits(name), 0, 0, nullptr}});
    // Any other method, FM_PLAIN included, succeeds without a call to the SDK.
    if (method != FM_DELETE_VALUES && method != FM_ADD_VALUES && method != FM_REPLACE_VALUES) return 0;
    // The texts stay in `values` while the records point at them.
    std::vector<std::u16string> values;
    std::vector<uint32_t> syntaxes;
    for (const auto& [type, text] : ValuesOf(field)) {
        const uint32_t syntax = SyntaxOf(type);
        // All values are checked before the first call, so one of an unsupported type or without
        // text refuses the field while the attribute is still untouched.
        if (!syntax || !text) return DIRZRK_ERR_NO_LIBRARY;
        values.push_back(DirZRKWide(text));
        syntaxes.push_back(syntax);
    }
    if (method == FM_REPLACE_VALUES) {
        // One call: the attribute is cleared and takes every new value, a single one or all of a
        // multi-valued field, so no reader sees it half replaced.
        std::vector<ZRKChange> records{{ZRK_CHANGE_CLEAR_ATTRIBUTE, DirZRKUnits(name), 0, 0, nullptr}};
        // Pointers are taken only now that `values` has stopped growing. A short string keeps its
        // characters inside the object, so growth of the vector would move them.
        for (size_t i = 0; i < values.size(); ++i)
            records.push_back({ZRK_CHANGE_OVERWRITE_VALUE, DirZRKUnits(name), syntaxes[i],
                               static_cast<uint32_t>(values[i].size()), DirZRKUnits(values[i])});
        return Change(session, records);
    }
    // Adding and deleting use one call per value and stop at the first refusal; the values handled
    // before it stay changed.
    for (size_t i = 0; i < values.size(); ++i) {
        const RESULT rc = Change(session, {{method == FM_DELETE_VALUES ? ZRK_CHANGE_REMOVE_VALUE : ZRK_CHANGE_ADD_VALUE,
                                            DirZRKUnits(name), syntaxes[i], static_cast<uint32_t>(values[i].size()),
                                            DirZRKUnits(values[i])}});
        if (rc != 0) return rc;
    }
    return 0;
}

// Removes the context's resolved entry and, when it has subordinates, them first (depth first).
ZRK_STATUS RemoveTree(const DirZRKApi& api, ZRK_CONTEXT context, const std::u16string& name, int depth)
{
    // Bounds the recursion: the entry given by DirZRKDelete is depth 0, and levels down to 64 are
    // handled.
    if (depth > 64) return ZRK_NOT_LEAF;
    ZRK_STATUS status = api.ZRKResolveName(context, 68, DirZRKUnits(name));
    if (status == 0) status = api.ZRKAuthenticateConnection(context);
    // Removal is tried at once, so a leaf never needs a listing. Only ZRK_NOT_LEAF leads into the
    // loop; any other status goes back to the caller.
    if (status == 0) status = api.ZRKRemoveEntry(context);
    while (status == ZRK_NOT_LEAF) {
        // Each round lists the subordinates, removes them and tries the entry again. If it still
        // has some, as when one listing did not hold them all, another round follows.
        std::vector<ZRK_UNIT> list(8192 / sizeof(ZRK_UNIT));
        uint32_t count = 0;
        status = api.ZRKListToBuffer(context, list.data(), 8192, 256, &count);
        if (status != 0) return status;
        std::vector<std::u16string> children;
        // The buffer holds null-ended names one after another, so the next one starts size() + 1
        // units on: after "abc", four units later. The names are copied because the recursion
        // lists into buffers of its own.
        for (const ZRK_UNIT* p = list.data(); count-- > 0; p += children.back().size() + 1)
            children.emplace_back(reinterpret_cast<const char16_t*>(p));
        for (const std::u16string& child : children) {
            status = RemoveTree(api, context, child, depth + 1);
            if (status != 0) return status;
        }
        // The recursion has pointed the same context at the children, so the entry must be
        // resolved again or the removal would hit the wrong one.
        status = api.ZRKResolveName(context, 68, DirZRKUnits(name));
        if (status == 0) status = api.ZRKRemoveEntry(context);
        // An entry that is refused as not a leaf but lists no children would loop forever without
        // this exit.
        if (status == ZRK_NOT_LEAF && children.empty()) return status;
    }
    return status;
}

}  // namespace

// Stores a copy of the value under its tag and picks one of four ways: a new field, a field still
// without a value, one more nested value, or a single value turned into a nested array. For
// FT_MULTI the field's size counts the nested values; otherwise it is the text length with its
// null.
RESULT DirZRKAddValue(FIELD** fields, const std::string& tag, const std::string& value, uint32_t syntax)
{
    const uint8_t type = syntax == ZRK_SYNTAX_DN ? FT_DN : FT_SZ;
    uintptr_t text = 0;
    RESULT rc = TextValue(value, &text);
    if (rc != 0) return rc;
    FIELD* field = LocateFieldExact(tag.c_str(), *fields);
    if (!field) {
        rc = AddField(fields, tag.c_str(), static_cast<uint16_t>(value.size() + 1), FM_PLAIN, 0, text, type);
    } else if (field->method == FM_IGNORE || (field->type != FT_MULTI && !field->value)) {
        // This is how a wanted field that DirZRKRead marked FM_IGNORE takes its first value;
        // setting FM_PLAIN then shows that it was read.
        FreeFieldValue(field);
        field->value = text;
        field->type = type;
        field->size = static_cast<uint16_t>(value.size() + 1);
        field->method = FM_PLAIN;
    } else if (field->type == FT_MULTI) {
        auto* nested = reinterpret_cast<FIELD*>(field->value);
        rc = AddField(&nested, tag.c_str(), static_cast<uint16_t>(value.size() + 1), FM_PLAIN, 0, text, type);
        // AddField gets the address of the array pointer and may change it, so the pointer is
        // written back.
        field->value = reinterpret_cast<uintptr_t>(nested);
        if (rc == 0) ++field->size;
    } else {
        FIELD* nested = nullptr;
        // The value already there becomes the first nested one, so values keep the order in which
        // they were read.
        rc = AddField(&nested, tag.c_str(), field->size, FM_PLAIN, 0, field->value, field->type);
        if (rc == 0) {
            field->value = 0;
            rc = AddField(&nested, tag.c_str(), static_cast<uint16_t>(value.size() + 1), FM_PLAIN, 0, text, type);
            if (rc != 0) text = 0;  // freed with the nested array below
            field->type = FT_MULTI;
            field->size = CountFields(nested);
            field->value = reinterpret_cast<uintptr_t>(nested);
        }
    }
    if (rc != 0 && text) {
        char* owned = reinterpret_cast<char*>(text);
        MemFree_t(&owned);
    }
    return rc;
}

// The fields passed in name the wanted attributes, and the values read are put into the same
// array. An empty array passes a null name list, and each attribute returned is then added as a
// new field.
RESULT DirZRKRead(DirRequest* request, const char* dn, FIELD** fields)
{
    if (!dn || !fields) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    rc = DirZRKResolve(session, dn, ZRK_RESOLVE_READ);
    if (rc != 0) return rc;
    std::vector<std::u16string> names;
    // The wide names must stay alive and in place through all reads, since `list` holds pointers
    // into them. That list is built only after `names` is complete.
    for (FIELD* field = *fields; field && field->tag; ++field) names.push_back(DirZRKWide(field->tag));
    std::vector<const ZRK_UNIT*> list;
    for (const std::u16string& name : names) list.push_back(DirZRKUnits(name));
    list.push_back(nullptr);
    const ZRKReadRequest read{0, names.empty() ? nullptr : list.data(), 0, 0, 0};
    // Wanted attributes the entry lacks stay marked as not read.
    for (FIELD* field = *fields; field && field->tag; ++field)
        if (!field->value) field->method = FM_IGNORE;
    alignas(8) uint8_t buffer[2592];
    const DirZRKApi& api = session->library->api;
    // The answer may take several buffers. The loop ends at a buffer without items, or at
    // ZRK_NO_SUCH_ATTRIBUTE, which counts as success because lacking a wanted attribute is no
    // error.
    for (;;) {
        uint32_t count = 0;
        session->lastStatus = api.ZRKReadToBuffer(session->context, &read, 1, 0, buffer, sizeof buffer, &count);
        if (session->lastStatus == ZRK_NO_SUCH_ATTRIBUTE) return 0;
        if (session->lastStatus != 0) return DIRZRK_ERR_READ;
        if (count == 0) return 0;
        const auto* items = reinterpret_cast<const ZRKReadItem*>(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t syntax = items[i].syntax;
            // Values of other syntaxes are skipped without an error. Of those let through, only
            // ZRK_SYNTAX_DN gives an FT_DN field; the others become FT_SZ.
            if (syntax != ZRK_SYNTAX_DN && syntax != ZRK_SYNTAX_CI_STRING && syntax != 10) continue;
            std::string value = DirZRKNarrow(items[i].value);
            // Names are stored without their tree part, in the form DirZRKGetEntryInfo also
            // returns.
            if (syntax == ZRK_SYNTAX_DN) value = DirZRKStripTreeName(value);
            rc = DirZRKAddValue(fields, DirZRKNarrow(items[i].attribute), value, syntax);
            if (rc != 0) return rc;
        }
    }
}

// Resolves the entry once and applies the fields in order, stopping at the first failure. Fields
// applied before it stay changed. A null or empty list just resolves the entry.
RESULT DirZRKModify(DirRequest* request, const char* dn, FIELD* changes)
{
    if (!dn) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    rc = DirZRKResolve(session, dn, ZRK_RESOLVE_READ);
    for (FIELD* field = changes; rc == 0 && field && field->tag; ++field) {
        // A multi-valued field without a method of its own is a list of separate changes, each
        // nested field bringing its method. With a method, as in a replace, the field goes to
        // ModifyField whole, so that its values form one change.
        if (field->type == FT_MULTI && field->method == FM_PLAIN) {
            for (FIELD* nested = reinterpret_cast<FIELD*>(field->value); rc == 0 && nested && nested->tag; ++nested)
                rc = ModifyField(*session, nested, nested->method);
        } else if (field->method != FM_IGNORE) {
            rc = ModifyField(*session, field, field->method);
        }
    }
    return rc;
}

RESULT DirZRKEntryExists(DirRequest* request, const char* dn)
{
    if (!dn) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    const std::u16string name = DirZRKWide(dn);
    session->lastStatus = session->library->api.ZRKResolveName(session->context, 66, DirZRKUnits(name));
    // Any failure to resolve becomes DIR_ERR_NO_ENTRY. The session's last status tells a missing
    // entry from another cause.
    return session->lastStatus != 0 ? DIR_ERR_NO_ENTRY : 0;
}

RESULT DirZRKGetEntryInfo(DirRequest* request, const char* dn, char* className, char* name)
{
    if (!dn) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    rc = DirZRKResolve(session, dn, ZRK_RESOLVE_READ);
    if (rc != 0) return rc;
    // The class name is read from the start of the buffer and the entry name from unit 1024, the
    // same number the call is given; change them together.
    std::vector<ZRK_UNIT> info(10240 / sizeof(ZRK_UNIT));
    session->lastStatus = session->library->api.ZRKGetEntryInfo(session->context, info.data(), 10240, 1024);
    if (session->lastStatus != 0) return DIRZRK_ERR_RESOLVE;
    const std::string classText = DirZRKNarrow(info.data());
    const std::string nameText = DirZRKStripTreeName(DirZRKNarrow(info.data() + 1024));
    // Either output may be null. A given buffer must hold DIR_NAME_SIZE bytes, and longer names
    // are cut.
    if (className) std::snprintf(className, DIR_NAME_SIZE, "%s", classText.c_str());
    if (name) std::snprintf(name, DIR_NAME_SIZE, "%s", nameText.c_str());
    return 0;
}

RESULT DirZRKVerifyPassword(DirRequest* request, const char* dn, const char* password, int* expired)
{
    if (!dn || !password) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    // Cleared before the entry is resolved, so it is defined on later failures too, but not when
    // the argument or session check fails.
    if (expired) *expired = 0;
    rc = DirZRKResolve(session, dn, ZRK_RESOLVE_READ);
    if (rc != 0) return rc;
    const std::u16string secret = DirZRKWide(password);
    session->lastStatus = session->library->api.ZRKVerifyPassword(session->context, DirZRKUnits(secret));
    // An expired password is not a refusal: the answer is 0 with *expired set to 1, so a caller
    // that passes null for `expired` can't tell it from a current one.
    if (session->lastStatus == ZRK_PASSWORD_EXPIRED) {
        if (expired) *expired = 1;
        return 0;
    }
    return session->lastStatus != 0 ? DIRZRK_ERR_PASSWORD : 0;
}

RESULT DirZRKChangePassword(DirRequest* request, const char* dn, const char* oldPassword, const char* newPassword)
{
    if (!dn || !oldPassword || !newPassword) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    // Resolved for writing, unlike DirZRKVerifyPassword, because the entry is about to change.
    rc = DirZRKResolve(session, dn, ZRK_RESOLVE_WRITE);
    if (rc != 0) return rc;
    const std::u16string oldSecret = DirZRKWide(oldPassword), newSecret = DirZRKWide(newPassword);
    session->lastStatus = session->library->api.ZRKChangePassword(session->context, DirZRKUnits(oldSecret),
                                                                  DirZRKUnits(newSecret));
    return session->lastStatus != 0 ? DIRZRK_ERR_PASSWORD : 0;
}

RESULT DirZRKSetPassword(DirRequest* request, const char* dn, const char* password)
{
    if (!dn || !password) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    rc = DirZRKResolve(session, dn, ZRK_RESOLVE_WRITE);
    if (rc != 0) return rc;
    const std::u16string secret = DirZRKWide(password);
    // The call takes only the new password, so the old one isn't needed; whether it is allowed
    // depends on the identity the session is logged in as.
    session->lastStatus = session->library->api.ZRKGenerateKeyPair(session->context, DirZRKUnits(secret));
    return session->lastStatus != 0 ? DIRZRK_ERR_PASSWORD : 0;
}

RESULT DirZRKRename(DirRequest* request, const char* dn, const char* newName)
{
    if (!dn || !newName) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    rc = DirZRKResolve(session, dn, ZRK_RESOLVE_WRITE);
    if (rc != 0) return rc;
    const std::u16string name = DirZRKWide(newName);
    session->lastStatus = session->library->api.ZRKModifyRDN(session->context, DirZRKUnits(name), 1);
    return session->lastStatus != 0 ? DIR_ERR_RENAME : 0;
}

// Creates the entry under its parent: the session is resolved to the parent, and the entry is
// named by the value of its first name part. When `list` is given, an object with the attributes
// and the class is added to it.
RESULT DirZRKCreate(DirRequest* request, const char* className, const char* dn, FIELD* attributes,
                    FIELD_OBJECT** list)
{
    if (!className || !dn) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    const std::string name = dn;
    const size_t equals = name.find('=');
    if (equals == std::string::npos) return DIRZRK_ERR_CREATE_NAME;
    std::vector<char> parent(name.size() + 1);
    rc = DirGetParentName(dn, parent.data(), nullptr);
    if (rc != 0) return rc;
    rc = DirZRKResolve(session, parent.data(), ZRK_RESOLVE_WRITE);
    if (rc != 0) return rc;
    // "cn=Anna,ou=Sales" has '=' at 2 and ',' at 7, so 4 characters from 3 on give "Anna". Without
    // a comma the length wraps to a huge number and substr takes the rest.
    const std::string relative = name.substr(equals + 1, name.find(',', equals) - equals - 1);

    // Texts live in `texts` (a list keeps their addresses) while the items point at them.
    std::vector<std::u16string> texts;
    // The strings must not move once items point at them. Each value uses two strings, so there is
    // room for the class and 512 values; `add` refuses more rather than let the vector grow.
    texts.reserve(2 + 2 * 512);
    std::vector<ZRKAttrItem> items;
    auto add = [&](uint32_t flag, uint32_t syntax, const char* tag, const char* value) {
        if (texts.size() + 2 > texts.capacity()) return false;
        texts.push_back(DirZRKWide(tag));
        const ZRK_UNIT* attribute = DirZRKUnits(texts.back());
        texts.push_back(DirZRKWide(value));
        items.push_back({flag, syntax, static_cast<uint32_t>(texts.back().size() * 2), attribute,
                         DirZRKUnits(texts.back())});
        return true;
    };
    // The class goes in first and can't fail, since the reserved space is still empty.
    add(0, ZRK_SYNTAX_CLASS_NAME, "Object Class", className);
    for (FIELD* field = attributes; field && field->tag; ++field) {
        if (field->method == FM_IGNORE || !field->value) continue;
        bool first = true;
        for (const auto& [type, text] : ValuesOf(field)) {
            const uint32_t syntax = SyntaxOf(type);
            if (!syntax) return DIRZRK_ERR_NO_LIBRARY;
            // The first value starts the attribute's item; each further value of an FT_MULTI field
            // is marked ZRK_ITEM_MORE_VALUES so that it continues the same attribute.
            if (!add(field->type == FT_MULTI && !first ? ZRK_ITEM_MORE_VALUES : 0, syntax, field->tag, text))
                return DIRZRK_ERR_CREATE;
            first = false;
        }
    }
    const std::u16string wideName = DirZRKWide(relative.c_str());
    session->lastStatus = session->library->api.ZRKCreateEntry(session->context, DirZRKUnits(wideName),
                                                               static_cast<uint32_t>(items.size()), items.data());
    if (session->lastStatus != 0) return DIRZRK_ERR_CREATE;
    // The entry exists from here on, so an error returned below concerns the list, not the
    // creation.
    if (!list) return 0;
    qpfields::FieldArray copy;
    rc = CopyFieldArray(copy.out(), attributes);
    if (rc == 0) rc = DirZRKAddValue(copy.out(), "Object Class", className, ZRK_SYNTAX_CI_STRING);
    if (rc == 0) rc = F_AddObject(list, className, relative.c_str(), copy.get());
    // The array is let go only after F_AddObject has succeeded; until then `copy` owns it and
    // frees it on an early failure.
    if (rc == 0) (void)copy.release();
    return rc;
}

// Tries a plain removal first and turns to RemoveTree only when the entry has subordinates and
// `subtree` is set. Without it, ZRK_NOT_LEAF ends as DIR_ERR_DELETE.
RESULT DirZRKDelete(DirRequest* request, const char* dn, int subtree)
{
    if (!dn) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    const DirZRKApi& api = session->library->api;
    const std::u16string name = DirZRKWide(dn);
    session->lastStatus = api.ZRKResolveName(session->context, 68, DirZRKUnits(name));
    if (session->lastStatus != 0) return DIRZRK_ERR_RESOLVE;
    session->lastStatus = api.ZRKAuthenticateConnection(session->context);
    if (session->lastStatus != 0) return DIRZRK_ERR_LOGIN;
    session->lastStatus = api.ZRKRemoveEntry(session->context);
    if (session->lastStatus == ZRK_NOT_LEAF && subtree) {
        // RemoveTree points its context at one entry after another, so it works on a duplicate
        // that is freed whatever the outcome.
        ZRK_CONTEXT copy = ZRK_NO_CONTEXT;
        session->lastStatus = api.ZRKDuplicateContext(session->context, &copy);
        if (session->lastStatus == 0) {
            session->lastStatus = RemoveTree(api, copy, name, 0);
            api.ZRKFreeContext(copy);
        }
    }
    return session->lastStatus != 0 ? DIR_ERR_DELETE : 0;
}

RESULT DirZRKListContainableClasses(DirRequest* request, const char* className, FIELD** result)
{
    if (!className || !result) return DIRZRK_ERR_ARGUMENT;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    const std::u16string name = DirZRKWide(className);
    const DirZRKApi& api = session->library->api;
    session->lastStatus = api.ZRKResolveName(session->context, 66, DirZRKUnits(name));
    if (session->lastStatus != 0) return 0;
    // State for the callback, which has to be a lambda without captures to convert to the SDK's
    // function pointer; it reaches this through `data`.
    struct Collect {
        FIELD** result;
        RESULT rc = 0;
    } collect{result};
    auto callback = [](void* data, const ZRK_UNIT* text) -> ZRK_STATUS {
        auto* state = static_cast<Collect*>(data);
        uintptr_t value = 0;
        const std::string narrow = DirZRKNarrow(text);
        // The code is kept in the state because the SDK is told only ZRK_NO_MEMORY_CB, whatever
        // went wrong.
        state->rc = TextValue(narrow, &value);
        if (state->rc == 0)
            state->rc = AddField(state->result, "F_SZ_OBJECT_CLASS", static_cast<uint16_t>(narrow.size() + 1), FM_PLAIN,
                                 0, value, FT_SZ);
        return state->rc == 0 ? ZRK_OK : ZRK_NO_MEMORY_CB;
    };
    session->lastStatus = api.ZRKListContainableClassesToCB(session->context, 20480, callback, &collect);
    return collect.rc;
}
