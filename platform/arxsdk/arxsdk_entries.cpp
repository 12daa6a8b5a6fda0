// Operations of libarxsdk on the resolved entry of a context: reads, searches with callbacks, changes,
// passwords, creation, renaming, removal and listing. Schema definitions are in arxsdk_schema.cpp.
#include <cstring>

#include "platform/arxsdk/arxsdk_internal.h"
#include "server/directory/ldap_escape.h"

// Carries out reads, searches and changes on the entry whose DN the context holds, so a name must
// have been resolved first; EntryContext enforces this for each exported call. Requests are
// translated from UTF-16 and SDK names to UTF-8 and LDAP names, sent over the context's
// connection, and the LDAP result is mapped back by StatusOf. Reads and searches both take their
// values from ForEachValue, while modifying and creating both build Mod lists that Apply sends. A
// read may span several calls, with its items and position kept in the context between them.
#define ARX_EXPORT extern "C" __attribute__((visibility("default")))

using namespace arxsdk;

namespace {

// Not const because the LDAP search call takes a pointer to a non-const timeval. It applies to
// each search separately.
timeval kTimeout{30, 0};

// A context that is connected and has a resolved entry.
Context* EntryContext(ZRK_CONTEXT id, ZRK_STATUS* status)
{
    // An unknown id and a context without a connection both give ZRK_BAD_CONTEXT. The result is
    // null exactly when the status is not ZRK_OK, so callers test only the pointer.
    Context* context = FindContext(id);
    *status = !context || !context->connection ? ZRK_BAD_CONTEXT
              : context->entry.empty()         ? ZRK_NO_SUCH_ENTRY
                                               : ZRK_OK;
    return *status == ZRK_OK ? context : nullptr;
}

// Decides whether a value can be passed on as text. An empty value counts as text, and a zero byte
// does not, because it would end the string early for the receiver.
bool IsUtf8(const berval* value)
{
    const auto* p = reinterpret_cast<const unsigned char*>(value->bv_val);
    for (size_t i = 0; i < value->bv_len;) {
        const unsigned char c = p[i];
        // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes;
        // 0xE2 shifted by 4 is 14, so three. A stray continuation byte such as 0x80 gives 0 and is
        // refused.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The last test catches a sequence cut off by the end of the value, before its
        // continuation bytes are read.
        if (n == 0 || c == 0 || i + n > value->bv_len) return false;
        for (size_t k = 1; k < n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Frees the search result on every return path, including failed searches that still delivered a
// message; ldap_msgfree accepts null.
struct Message {
    LDAPMessage* message = nullptr;
    ~Message() { ldap_msgfree(message); }
};

// Attribute names in LDAP form, null-ended, for a search; empty for every attribute.
struct NameList {
    // Owns the text that the pointers refer to. The array from Get is therefore good only while
    // this list lives and its names stay unchanged.
    std::vector<std::string> names;
    std::vector<char*> pointers;
    char** Get()
    {
        // A null array asks the server for all user attributes.
        if (names.empty()) return nullptr;
        // The pointers are rebuilt on each call, so a list that was returned or moved beforehand
        // still yields valid ones.
        pointers.clear();
        for (std::string& name : names) pointers.push_back(name.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

NameList LdapNames(const ZRK_UNIT* const* names)
{
    NameList list;
    for (size_t i = 0; names && names[i]; ++i) list.names.push_back(LdapAttribute(ToUtf8(names[i])));
    // An operational attribute comes back only when it is asked for by name. It is added for
    // StructuralClass, and ForEachValue leaves it out of the values.
    if (!list.names.empty()) list.names.push_back("structuralObjectClass");
    return list;
}

// Calls `each(attribute, value, syntax)` for every text value of `entry`.
template <typename Each>
ZRK_STATUS ForEachValue(LDAP* ld, LDAPMessage* entry, Each&& each)
{
    BerElement* ber = nullptr;
    for (char* attribute = ldap_first_attribute(ld, entry, &ber); attribute;
         attribute = ldap_next_attribute(ld, entry, ber)) {
        // Frees the attribute name at the end of each round, also on the continue and the early
        // return below.
        std::unique_ptr<char, void (*)(void*)> owner(attribute, ldap_memfree);
        if (strcasecmp(attribute, "structuralObjectClass") == 0) continue;
        const uint32_t syntax = AttributeSyntax(ld, attribute);
        berval** values = ldap_get_values_len(ld, entry, attribute);
        ZRK_STATUS status = ZRK_OK;
        for (size_t i = 0; values && values[i] && status == ZRK_OK; ++i) {
            // A value that is not text is reported as octets, whatever syntax the attribute has.
            const bool text = IsUtf8(values[i]);
            status = each(std::string(attribute), std::string(values[i]->bv_val, values[i]->bv_len),
                          text ? syntax : ZRK_SYNTAX_OCTETS);
        }
        // Freed before the status is looked at, so a callback that stops the loop leaks nothing.
        ldap_value_free_len(values);
        if (status != ZRK_OK) {
            // The 0 keeps the underlying buffer, which belongs to the message and is freed along
            // with it.
            ber_free(ber, 0);
            return status;
        }
    }
    ber_free(ber, 0);
    return ZRK_OK;
}

std::string StructuralClass(LDAP* ld, LDAPMessage* entry)
{
    berval** values = ldap_get_values_len(ld, entry, "structuralObjectClass");
    // An entry that came without the attribute is reported as "top", passed through DirectoryClass
    // like any other name.
    std::string name = values && values[0] ? std::string(values[0]->bv_val, values[0]->bv_len) : "top";
    ldap_value_free_len(values);
    return DirectoryClass(name);
}

// Writes the filter tree as LDAP filter text by recursion, appending to the output: an AND of two
// equality items becomes "(&(a=1)(b=2))". On an error the output may hold a partial filter, so it
// must be used only after ZRK_OK.
ZRK_STATUS FilterText(const ZRKFilterNode* node, int depth, std::string* out)
{
    // The depth limit bounds the recursion: the root is depth 0, and a node at depth 33 is
    // refused.
    if (!node || !node->pointer || depth > 32) return ZRK_BAD_PARAMETER;
    if (node->kind == ZRK_NODE_ITEM) {
        const auto* item = static_cast<const ZRKFilterItem*>(node->pointer);
        if (!item->attribute) return ZRK_BAD_PARAMETER;
        const std::string attribute = LdapAttribute(ToUtf8(item->attribute));
        std::string value = ToUtf8(item->value);
        // For the class attribute the value is itself a name, so it needs translating as well.
        if (attribute == "objectClass") value = LdapClass(value);
        switch (item->token) {
        case ZRK_TOKEN_EQUAL: *out += "(" + attribute + "=" + qpldap::EscapeFilterValue(value, true) + ")"; return ZRK_OK;
        case ZRK_TOKEN_GREATER_OR_EQUAL:
            *out += "(" + attribute + ">=" + qpldap::EscapeFilterValue(value) + ")";
            return ZRK_OK;
        case ZRK_TOKEN_LESS_OR_EQUAL:
            *out += "(" + attribute + "<=" + qpldap::EscapeFilterValue(value) + ")";
            return ZRK_OK;
        case ZRK_TOKEN_PRESENT: *out += "(" + attribute + "=*)"; return ZRK_OK;
        default: return ZRK_BAD_PARAMETER;
        }
    }
    const auto* group = static_cast<const ZRKFilterGroup*>(node->pointer);
    const char* op = node->kind == ZRK_NODE_OR ? "|" : node->kind == ZRK_NODE_AND ? "&"
                                                   : node->kind == ZRK_NODE_NOT   ? "!"
                                                                                  : nullptr;
    if (!op || group->count == 0 || !group->nodes) return ZRK_BAD_PARAMETER;
    // An LDAP NOT holds exactly one filter, unlike AND and OR, which take a list.
    if (node->kind == ZRK_NODE_NOT && group->count != 1) return ZRK_BAD_PARAMETER;
    *out += std::string("(") + op;
    for (uint32_t i = 0; i < group->count; ++i) {
        const ZRK_STATUS status = FilterText(&group->nodes[i], depth + 1, out);
        if (status != ZRK_OK) return status;
    }
    *out += ")";
    return ZRK_OK;
}

// One LDAP modification with its values.
struct Mod {
    // Owns its strings; Apply builds the C structures that point into them, so the list must
    // outlive that call.
    int op;
    std::string attribute;
    std::vector<std::string> values;
};

// Sends all the modifications in one request, as the attributes of a new entry when add is true,
// and otherwise as changes to an existing one.
ZRK_STATUS Apply(LDAP* ld, const std::string& dn, std::vector<Mod>& mods, bool add)
{
    // The outer arrays get their full size at once, so the addresses taken into them below do not
    // move.
    std::vector<LDAPMod> records(mods.size());
    std::vector<std::vector<berval>> values(mods.size());
    std::vector<std::vector<berval*>> pointers(mods.size());
    std::vector<LDAPMod*> list;
    for (size_t i = 0; i < mods.size(); ++i) {
        for (std::string& value : mods[i].values) values[i].push_back(berval{value.size(), value.data()});
        // Done in a second pass, once values[i] is complete: growing that vector could move its
        // elements and leave earlier pointers dangling.
        for (berval& value : values[i]) pointers[i].push_back(&value);
        // With no values the list holds just this null, which for a replacement means removing the
        // attribute.
        pointers[i].push_back(nullptr);
        records[i].mod_op = mods[i].op | LDAP_MOD_BVALUES;
        records[i].mod_type = mods[i].attribute.data();
        records[i].mod_bvalues = pointers[i].data();
        list.push_back(&records[i]);
    }
    list.push_back(nullptr);
    const int rc = add ? ldap_add_ext_s(ld, dn.c_str(), list.data(), nullptr, nullptr)
                       : ldap_modify_ext_s(ld, dn.c_str(), list.data(), nullptr, nullptr);
    return StatusOf(ld, rc);
}

}  // namespace

// Hands out the entry's values over repeated calls: with 5 values and room for 2, the counts are
// 2, 2, 1 and then 0, which marks the end. The items point to texts held in the context, so they
// are good only until a new read clears those texts.
ARX_EXPORT ZRK_STATUS ZRKReadToBuffer(ZRK_CONTEXT id, const ZRKReadRequest* request, uint32_t, uint32_t,
                                      void* buffer, uint32_t bufferSize, uint32_t* count)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!buffer || !count) return ZRK_BAD_PARAMETER;
    *count = 0;
    if (!context->readOpen) {
        // The first call reads the entry; the calls after it hand out what is left.
        context->readTexts.clear();
        context->readItems.clear();
        context->readNext = 0;
        // A null request, or one without names, reads all user attributes. The names matter only
        // on the call that starts a read.
        NameList names = LdapNames(request ? request->names : nullptr);
        Message result;
        LDAP* ld = context->connection->ld;
        const int rc = ldap_search_ext_s(ld, context->entry.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                         names.Get(), 0, nullptr, nullptr, &kTimeout, 1, &result.message);
        if (rc != LDAP_SUCCESS) return StatusOf(ld, rc);
        LDAPMessage* entry = ldap_first_entry(ld, result.message);
        if (!entry) return ZRK_NO_SUCH_ENTRY;
        // Keeps positions while the texts are still being added; pointers into them are taken only
        // afterwards, when readTexts no longer changes.
        std::vector<std::pair<uint32_t, std::pair<size_t, size_t>>> order;
        ForEachValue(ld, entry, [&](const std::string& attribute, const std::string& value, uint32_t syntax) {
            context->readTexts.push_back(ToUtf16(attribute));
            context->readTexts.push_back(ToUtf16(value));
            // Each value adds two texts, so the first uses positions 0 and 1 and the second 2 and
            // 3.
            order.push_back({syntax, {context->readTexts.size() - 2, context->readTexts.size() - 1}});
            return ZRK_OK;
        });
        for (const auto& [syntax, texts] : order)
            context->readItems.push_back(
                {syntax, Units(context->readTexts[texts.first]), Units(context->readTexts[texts.second])});
        // Set only after the search succeeded, so after a failure the next call searches again.
        context->readOpen = true;
        if (context->readItems.empty()) {
            context->readOpen = false;
            return ZRK_NO_SUCH_ATTRIBUTE;
        }
    }
    // Rounds down to whole items, so the loop does not write past the buffer.
    const size_t room = bufferSize / sizeof(ZRKReadItem);
    auto* items = static_cast<ZRKReadItem*>(buffer);
    while (*count < room && context->readNext < context->readItems.size())
        items[(*count)++] = context->readItems[context->readNext++];
    if (*count == 0) context->readOpen = false;  // the end: the next call reads afresh
    return ZRK_OK;
}

// The changes travel in one LDAP modify request, which the server applies completely or not at
// all. A bad change found while building the list returns before anything is sent.
ARX_EXPORT ZRK_STATUS ZRKModifyEntry(ZRK_CONTEXT id, uint32_t count, const ZRKChange* changes)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!changes || count == 0) return ZRK_BAD_PARAMETER;
    std::vector<Mod> mods;
    for (uint32_t i = 0; i < count; ++i) {
        const ZRKChange& change = changes[i];
        if (!change.attribute) return ZRK_BAD_PARAMETER;
        const std::string attribute = LdapAttribute(ToUtf8(change.attribute));
        const std::string value = ToUtf8(change.value);
        switch (change.type) {
        case ZRK_CHANGE_ADD_VALUE: mods.push_back({LDAP_MOD_ADD, attribute, {value}}); break;
        case ZRK_CHANGE_REMOVE_VALUE: mods.push_back({LDAP_MOD_DELETE, attribute, {value}}); break;
        // Clearing is a replacement with no value: an attribute that is not there is no error.
        case ZRK_CHANGE_CLEAR_ATTRIBUTE: mods.push_back({LDAP_MOD_REPLACE, attribute, {}}); break;
        // Overwrites of one attribute that follow each other are gathered into one replacement:
        // "a" then "b" leaves both values. As separate replacements, the second would wipe out the
        // first.
        case ZRK_CHANGE_OVERWRITE_VALUE:
            if (!mods.empty() && mods.back().op == LDAP_MOD_REPLACE &&
                strcasecmp(mods.back().attribute.c_str(), attribute.c_str()) == 0)
                mods.back().values.push_back(value);
            else
                mods.push_back({LDAP_MOD_REPLACE, attribute, {value}});
            break;
        default: return ZRK_BAD_PARAMETER;
        }
    }
    // Drops a read in progress, so the next one fetches the entry again instead of serving values
    // from before the change.
    context->readOpen = false;
    return Apply(context->connection->ld, context->entry, mods, false);
}

// Runs the search to its end first, then reports each entry through infoCallback, followed by
// valueCallback for each of its values. A callback that returns anything but ZRK_OK stops the
// reporting, and its status becomes the result.
ARX_EXPORT ZRK_STATUS ZRKSearchToCB(ZRK_CONTEXT id, const ZRKSearchRequest* request, uint32_t,
                                    ZRK_ENTRY_INFO_CB infoCallback, ZRK_ENTRY_VALUE_CB valueCallback,
                                    ZRK_CONTEXT_CB contextCallback, void* data)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!request || !infoCallback || !valueCallback) return ZRK_BAD_PARAMETER;
    std::string filter;
    if (request->filter) {
        status = FilterText(request->filter, 0, &filter);
        if (status != ZRK_OK) return status;
    } else {
        filter = "(objectClass=*)";
    }
    // 0 is the entry alone and 2 the whole subtree; any other number means the direct children.
    const int scope = request->scope == 0 ? LDAP_SCOPE_BASE : request->scope == 2 ? LDAP_SCOPE_SUBTREE
                                                                                  : LDAP_SCOPE_ONELEVEL;
    NameList names = LdapNames(request->attributes);
    Message result;
    LDAP* ld = context->connection->ld;
    // A limit that does not fit a signed int becomes 0, which in LDAP means no limit asked for by
    // the client.
    const int limit = request->limit > 0x7FFFFFFF ? 0 : static_cast<int>(request->limit);
    const int rc = ldap_search_ext_s(ld, context->entry.c_str(), scope, filter.c_str(), names.Get(), 0, nullptr,
                                     nullptr, &kTimeout, limit, &result.message);
    // The entries up to a size limit are the result.
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) return StatusOf(ld, rc);
    for (LDAPMessage* entry = ldap_first_entry(ld, result.message); entry; entry = ldap_next_entry(ld, entry)) {
        char* dn = ldap_get_dn(ld, entry);
        const std::u16string name = ToUtf16(dn ? dn : "");
        ldap_memfree(dn);
        const std::u16string className = ToUtf16(StructuralClass(ld, entry));
        // The strings belong to this round of the loop, so a callback that needs them later must
        // copy them.
        status = infoCallback(data, Units(className), Units(name));
        if (status != ZRK_OK) return status;
        status = ForEachValue(ld, entry, [&](const std::string& attribute, const std::string& value,
                                             uint32_t syntax) {
            const std::u16string a = ToUtf16(attribute), v = ToUtf16(value);
            return valueCallback(data, syntax, Units(a), Units(v));
        });
        if (status != ZRK_OK) return status;
    }
    // The closing callback is optional. It runs once, after every entry was delivered, and its
    // status is the final result.
    return contextCallback ? contextCallback(data, ZRK_OK) : ZRK_OK;
}

// Splits the buffer in two: the class name starts at 0 and the DN at itemUnits. With 256 units and
// itemUnits 64, the class may have 63 characters and the DN 191, each plus its terminator.
ARX_EXPORT ZRK_STATUS ZRKGetEntryInfo(ZRK_CONTEXT id, ZRK_UNIT* buffer, uint32_t bufferBytes, uint32_t itemUnits)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    const uint32_t units = bufferBytes / sizeof(ZRK_UNIT);
    // The buffer must be larger than the class part, or the subtraction further down would leave
    // no room for the DN.
    if (!buffer || itemUnits == 0 || units <= itemUnits) return ZRK_BAD_PARAMETER;
    char* wanted[] = {const_cast<char*>("structuralObjectClass"), nullptr};
    Message result;
    LDAP* ld = context->connection->ld;
    const int rc = ldap_search_ext_s(ld, context->entry.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", wanted, 0,
                                     nullptr, nullptr, &kTimeout, 1, &result.message);
    if (rc != LDAP_SUCCESS) return StatusOf(ld, rc);
    LDAPMessage* entry = ldap_first_entry(ld, result.message);
    if (!entry) return ZRK_NO_SUCH_ENTRY;
    char* dn = ldap_get_dn(ld, entry);
    const std::u16string name = ToUtf16(dn ? dn : "");
    ldap_memfree(dn);
    const std::u16string className = ToUtf16(StructuralClass(ld, entry));
    // Both lengths are checked before either copy, so a full buffer is left untouched.
    if (className.size() + 1 > itemUnits || name.size() + 1 > units - itemUnits) return ZRK_BUFFER_FULL;
    std::memcpy(buffer, className.c_str(), (className.size() + 1) * sizeof(ZRK_UNIT));
    std::memcpy(buffer + itemUnits, name.c_str(), (name.size() + 1) * sizeof(ZRK_UNIT));
    return ZRK_OK;
}

ARX_EXPORT ZRK_STATUS ZRKVerifyPassword(ZRK_CONTEXT id, const ZRK_UNIT* password)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!password) return ZRK_BAD_PARAMETER;
    // The bind runs on a connection of its own and is not kept, so the context's connection and
    // login state stay as they were.
    return BindFresh(*context, context->entry, ToUtf8(password), nullptr);
}

ARX_EXPORT ZRK_STATUS ZRKChangePassword(ZRK_CONTEXT id, const ZRK_UNIT* oldPassword, const ZRK_UNIT* newPassword)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!oldPassword || !newPassword || !*newPassword) return ZRK_BAD_PARAMETER;
    // The user changes the password as themselves, proving the old one.
    std::string oldText = ToUtf8(oldPassword), newText = ToUtf8(newPassword);
    std::shared_ptr<Connection> user;
    // An empty old password is already refused inside BindFresh, and a wrong one ends the call
    // before any change is requested.
    status = BindFresh(*context, context->entry, oldText, &user);
    if (status != ZRK_OK) return status;
    berval id_{context->entry.size(), context->entry.data()};
    berval oldValue{oldText.size(), oldText.data()}, newValue{newText.size(), newText.data()};
    // Filled only if the server makes up a password itself; it is freed in either case, as
    // ber_memfree accepts null.
    berval generated{0, nullptr};
    // Sent over the user's own connection, so the server judges the change by the user's rights
    // rather than those of the context's login.
    const int rc = ldap_passwd_s(user->ld, &id_, &oldValue, &newValue, &generated, nullptr, nullptr);
    ber_memfree(generated.bv_val);
    return StatusOf(user->ld, rc);
}

// Sets the entry's password without the old one and creates no keys here. The request goes over
// the context's own connection, so the rights of its current login decide whether the server
// allows it.
ARX_EXPORT ZRK_STATUS ZRKGenerateKeyPair(ZRK_CONTEXT id, const ZRK_UNIT* password)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!password || !*password) return ZRK_BAD_PARAMETER;
    std::string text = ToUtf8(password);
    berval user{context->entry.size(), context->entry.data()};
    berval newValue{text.size(), text.data()};
    berval generated{0, nullptr};
    const int rc = ldap_passwd_s(context->connection->ld, &user, nullptr, &newValue, &generated, nullptr, nullptr);
    ber_memfree(generated.bv_val);
    return StatusOf(context->connection->ld, rc);
}

ARX_EXPORT ZRK_STATUS ZRKModifyRDN(ZRK_CONTEXT id, const ZRK_UNIT* newName, uint32_t deleteOld)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    std::string rdn = ToUtf8(newName);
    // A null name arrives here as empty text. Any comma is refused, even an escaped one, since the
    // name must be a single component.
    if (rdn.empty() || rdn.find(',') != std::string::npos) return ZRK_BAD_PARAMETER;
    if (rdn.find('=') == std::string::npos) {
        // A typeless name keeps the naming attribute of the entry.
        rdn = context->entry.substr(0, context->entry.find('=')) + "=" + rdn;
    }
    LDAP* ld = context->connection->ld;
    // The null new parent keeps the entry where it is, so only its first component changes.
    const int rc = ldap_rename_s(ld, context->entry.c_str(), rdn.c_str(), nullptr, deleteOld ? 1 : 0, nullptr, nullptr);
    status = StatusOf(ld, rc);
    if (status == ZRK_OK) {
        // The context follows the renamed entry: "cn=old,ou=x" renamed to "cn=new" becomes
        // "cn=new,ou=x". Without this, later calls would use a DN that no longer exists.
        const size_t comma = context->entry.find(',');
        context->entry = rdn + (comma == std::string::npos ? "" : context->entry.substr(comma));
    }
    return status;
}

// The resolved entry is the parent, and the name is only the value of the new first component. The
// context stays on the parent afterwards.
ARX_EXPORT ZRK_STATUS ZRKCreateEntry(ZRK_CONTEXT id, const ZRK_UNIT* name, uint32_t count, const ZRKAttrItem* items)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    const std::string value = ToUtf8(name);
    if (value.empty() || !items || count == 0) return ZRK_BAD_PARAMETER;
    std::vector<Mod> mods;
    std::string ldapClass;
    for (uint32_t i = 0; i < count; ++i) {
        const ZRKAttrItem& item = items[i];
        if (!item.attribute) return ZRK_BAD_PARAMETER;
        std::string attribute = LdapAttribute(ToUtf8(item.attribute));
        std::string text = ToUtf8(item.value);
        // Class values need translating to LDAP names. The first one found also decides the naming
        // attribute used for the DN.
        if (item.syntax == ZRK_SYNTAX_CLASS_NAME || attribute == "objectClass") {
            text = LdapClass(text);
            if (ldapClass.empty()) ldapClass = text;
        }
        // Such an item adds its value to the modification before it, and its own attribute name is
        // not used. As the first item there is nothing to extend, so it starts a new one.
        if (item.flag == ZRK_ITEM_MORE_VALUES && !mods.empty())
            mods.back().values.push_back(text);
        else
            mods.push_back({LDAP_MOD_ADD, attribute, {text}});
    }
    if (ldapClass.empty()) return ZRK_NO_SUCH_CLASS;
    // Escape the naming value for the DN.
    std::string escaped;
    for (char c : value) {
        // Without the backslash these characters would be read as DN syntax: "a,b" has to become
        // "a\,b" to stay one value.
        if (std::strchr(",+\"\\<>;=", c)) escaped += '\\';
        escaped += c;
    }
    const std::string dn = NamingAttribute(ldapClass) + "=" + escaped + "," + context->entry;
    return Apply(context->connection->ld, dn, mods, true);
}

ARX_EXPORT ZRK_STATUS ZRKRemoveEntry(ZRK_CONTEXT id)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    LDAP* ld = context->connection->ld;
    status = StatusOf(ld, ldap_delete_ext_s(ld, context->entry.c_str(), nullptr, nullptr));
    // Later entry calls then report ZRK_NO_SUCH_ENTRY until another name is resolved; after a
    // failed removal the entry stays selected.
    if (status == ZRK_OK) context->entry.clear();
    return status;
}

// Writes the DNs of the direct children back to back, each with its terminator, and returns how
// many fit. A maxNames of 0 asks for no limit.
ARX_EXPORT ZRK_STATUS ZRKListToBuffer(ZRK_CONTEXT id, ZRK_UNIT* buffer, uint32_t bufferBytes, uint32_t maxNames,
                                      uint32_t* count)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!buffer || !count) return ZRK_BAD_PARAMETER;
    *count = 0;
    char* none[] = {const_cast<char*>(LDAP_NO_ATTRS), nullptr};
    Message result;
    LDAP* ld = context->connection->ld;
    const int rc = ldap_search_ext_s(ld, context->entry.c_str(), LDAP_SCOPE_ONELEVEL, "(objectClass=*)", none, 0,
                                     nullptr, nullptr, &kTimeout, static_cast<int>(maxNames), &result.message);
    // Reaching maxNames is a normal outcome, and the entries received up to then are still listed.
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) return StatusOf(ld, rc);
    size_t used = 0;
    const size_t units = bufferBytes / sizeof(ZRK_UNIT);
    for (LDAPMessage* entry = ldap_first_entry(ld, result.message); entry; entry = ldap_next_entry(ld, entry)) {
        char* dn = ldap_get_dn(ld, entry);
        const std::u16string name = ToUtf16(dn ? dn : "");
        ldap_memfree(dn);
        if (used + name.size() + 1 > units) break;  // the rest comes with the next listing
        std::memcpy(buffer + used, name.c_str(), (name.size() + 1) * sizeof(ZRK_UNIT));
        // The offset counts terminators too: after names of 2 and 1 units it is 3 and then 5.
        used += name.size() + 1;
        ++*count;
    }
    return ZRK_OK;
}

// Needs a resolved entry like the other calls, although the list does not depend on it. The first
// callback status other than ZRK_OK ends the listing and is returned.
ARX_EXPORT ZRK_STATUS ZRKListContainableClassesToCB(ZRK_CONTEXT id, uint32_t, ZRK_STRING_CB callback, void* data)
{
    ZRK_STATUS status = ZRK_OK;
    Context* context = EntryContext(id, &status);
    if (!context) return status;
    if (!callback) return ZRK_BAD_PARAMETER;
    // The server has no containment rules: the classes this directory creates may go under any container.
    static constexpr const char* kClasses[] = {"Organizational Unit", "User", "Group"};
    for (const char* name : kClasses) {
        const std::u16string text = ToUtf16(name);
        status = callback(data, Units(text));
        if (status != ZRK_OK) return status;
    }
    return ZRK_OK;
}
