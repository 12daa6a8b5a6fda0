// Searches of the direct-access back-end: the filter field array as the SDK's filter tree, and the
// callbacks that collect the entries the SDK reports into an object list.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/directory/arx_backend.h"
#include "server/directory/dir_pool_internal.h"
#include "server/directory/dir_result_codes.h"

namespace {

// The filter tree with the storage its nodes point into.
struct FilterTree {
    // Nodes, items and groups point at each other's storage. Deques keep their elements in place
    // when they grow at the end, so those pointers hold for the life of the tree.
    std::deque<std::u16string> texts;
    std::deque<ZRKFilterItem> items;
    std::deque<ZRKFilterGroup> groups;
    std::deque<std::vector<ZRKFilterNode>> nodeLists;

    ZRKFilterNode Item(uint32_t token, const char* attribute, const std::string& value)
    {
        texts.push_back(DirZRKWide(attribute));
        const ZRK_UNIT* name = DirZRKUnits(texts.back());
        texts.push_back(DirZRKWide(value.c_str()));
        // The length is in bytes without a closing null: "abc" has 3 units and gives 6.
        items.push_back({token, ZRK_SYNTAX_CI_STRING, static_cast<uint32_t>(texts.back().size() * 2), name,
                         DirZRKUnits(texts.back())});
        return {ZRK_NODE_ITEM, &items.back()};
    }
    ZRKFilterNode Group(uint32_t kind, std::vector<ZRKFilterNode> nodes)
    {
        // The list is moved into the tree first and its size and address are read afterwards, so
        // the group points at the buffer the tree owns.
        nodeLists.push_back(std::move(nodes));
        groups.push_back({static_cast<uint32_t>(nodeLists.back().size()), nodeLists.back().data()});
        return {kind, &groups.back()};
    }
    // A negation is a group with exactly one node, which is why Terms joins several terms before
    // it negates them.
    ZRKFilterNode Not(ZRKFilterNode node) { return Group(ZRK_NODE_NOT, {node}); }
};

RESULT Terms(FilterTree& tree, FIELD* fields, int depth, std::vector<ZRKFilterNode>* out)
{
    // The caller's list is depth 0, so 16 nested levels are accepted and the 17th is refused. This
    // also bounds the recursion.
    if (depth > 16) return DIRZRK_ERR_FILTER;
    for (FIELD* field = fields; field && field->tag; ++field) {
        // A field of this type holds a nested field list as its value, and its method says how the
        // terms inside are joined.
        if (field->type == FT_FA) {
            if (!field->value) continue;
            const uint32_t kind = field->method == FM_AND  ? ZRK_NODE_AND
                                  : field->method == FM_OR ? ZRK_NODE_OR
                                  : field->method == FM_NOT ? ZRK_NODE_NOT
                                                            : 0;
            if (!kind) continue;
            std::vector<ZRKFilterNode> nested;
            const RESULT rc = Terms(tree, reinterpret_cast<FIELD*>(field->value), depth + 1, &nested);
            if (rc != 0) return rc;
            // A group without usable terms is refused, because leaving it out silently would
            // change which entries the filter selects.
            if (nested.empty()) return DIRZRK_ERR_FILTER;
            // The terms under a NOT are joined with AND first: a NOT over A and B excludes entries
            // that meet both, and not those that meet just one.
            out->push_back(kind == ZRK_NODE_NOT ? tree.Not(tree.Group(ZRK_NODE_AND, std::move(nested)))
                                                : tree.Group(kind, std::move(nested)));
            continue;
        }
        if (field->type == FT_UNRESOLVED || field->type == FT_BYTES || field->type == FT_MULTI) continue;
        if (IsField(field, "F_SZ_RDN")) continue;
        // Text fields bring their value along; a null pointer becomes an empty text, so no term is
        // built from null.
        const std::string value =
            (field->type == FT_SZ || field->type == FT_DN) && field->value ? reinterpret_cast<const char*>(field->value) : "";
        switch (field->method) {
        case FM_EQUAL: out->push_back(tree.Item(ZRK_TOKEN_EQUAL, field->tag, value)); break;
        case FM_GREATER_OR_EQUAL: out->push_back(tree.Item(ZRK_TOKEN_GREATER_OR_EQUAL, field->tag, value)); break;
        case FM_LESS_OR_EQUAL: out->push_back(tree.Item(ZRK_TOKEN_LESS_OR_EQUAL, field->tag, value)); break;
        case FM_PRESENT: out->push_back(tree.Item(ZRK_TOKEN_PRESENT, field->tag, "")); break;
        case FM_NOT_EQUAL: out->push_back(tree.Not(tree.Item(ZRK_TOKEN_EQUAL, field->tag, value))); break;
        case FM_ABSENT: out->push_back(tree.Not(tree.Item(ZRK_TOKEN_PRESENT, field->tag, ""))); break;
        // Partial matches have no token of their own here: they are equality terms with stars. The
        // value "smith" becomes "*smith*" for contains, "smith*" for begins with and "*smith" for
        // ends with.
        case FM_CONTAINS: out->push_back(tree.Item(ZRK_TOKEN_EQUAL, field->tag, "*" + value + "*")); break;
        case FM_BEGINS_WITH: out->push_back(tree.Item(ZRK_TOKEN_EQUAL, field->tag, value + "*")); break;
        case FM_ENDS_WITH: out->push_back(tree.Item(ZRK_TOKEN_EQUAL, field->tag, "*" + value)); break;
        default: break;  // not a term
        }
    }
    return 0;
}

// What the callbacks build while a search runs.
struct Collection {
    std::string className;
    std::string name;
    // The pending entry's fields belong to this object until F_AddObject has taken them; the
    // destructor frees whatever is left, such as an entry cut off by a stop.
    FIELD* fields = nullptr;
    FIELD_OBJECT** list = nullptr;
    uint16_t count = 0;
    uint32_t limit = 0;
    // The steady clock is used so that a change of the system time neither shortens nor extends a
    // search.
    std::chrono::steady_clock::time_point deadline{};
    bool hasDeadline = false;
    RESULT error = 0;
    ~Collection() { FreeFields(&fields); }

    bool Late() const { return hasDeadline && std::chrono::steady_clock::now() >= deadline; }
    // Appends the pending entry; false when memory ran out.
    bool Flush()
    {
        // With no entry pending there is nothing to append, and that counts as success.
        if (name.empty()) return true;
        const RESULT rc = F_AddObject(list, className.c_str(), name.c_str(), fields);
        if (rc != 0) {
            error = rc;
            return false;
        }
        // The list has the fields now. Without this reset the destructor would free them a second
        // time, and the next entry's values would be added to them.
        fields = nullptr;
        name.clear();
        className.clear();
        ++count;
        return true;
    }
};

ZRK_STATUS EntryInfo(void* data, const ZRK_UNIT* className, const ZRK_UNIT* name)
{
    auto& collection = *static_cast<Collection*>(data);
    const bool late = collection.Late();
    const std::string entry = DirZRKNarrow(name);
    // The same entry may be reported repeatedly, and its values must gather in one object. For A,
    // A, B the second A changes nothing, and B appends A and becomes pending.
    if (entry == collection.name) return late ? ZRK_STOP : ZRK_OK;
    // The finished entry is appended before the limit is tested. With a limit of 2 the third entry
    // appends the second, the count reaches 2 and the search stops without storing the third.
    if (!collection.Flush()) return ZRK_NO_MEMORY_CB;
    // The count is 16-bit: a search ends at its largest value like at a limit.
    if ((collection.limit && collection.count >= collection.limit) || collection.count == UINT16_MAX) return ZRK_STOP;
    collection.name = entry;
    collection.className = DirZRKNarrow(className);
    return late ? ZRK_STOP : ZRK_OK;
}

ZRK_STATUS EntryValue(void* data, uint32_t syntax, const ZRK_UNIT* attribute, const ZRK_UNIT* value)
{
    auto& collection = *static_cast<Collection*>(data);
    // Values of other syntaxes are passed over with an OK status, so the search goes on and the
    // entry is kept without them.
    if (syntax != ZRK_SYNTAX_DN && syntax != ZRK_SYNTAX_CI_STRING && syntax != 10) return ZRK_OK;
    const RESULT rc = DirZRKAddValue(&collection.fields, DirZRKNarrow(attribute), DirZRKNarrow(value), syntax);
    if (rc != 0) {
        // The exact code is stored here because the callback can hand just a status to the SDK;
        // DirZRKSearch looks at this field first.
        collection.error = rc;
        return ZRK_NO_MEMORY_CB;
    }
    return ZRK_OK;
}

ZRK_STATUS SearchContext(void* data, ZRK_STATUS status)
{
    auto& collection = *static_cast<Collection*>(data);
    // After a stop the pending entry is not appended, as its values may be incomplete. Otherwise
    // the last entry is appended here, since no further entry follows to push it out.
    if (status != 0) return status == ZRK_STOP ? ZRK_OK : status;
    return collection.Flush() ? ZRK_OK : ZRK_NO_MEMORY_CB;
}

}  // namespace

RESULT DirZRKSearch(DirRequest* request, const char* className, const char* base, uint8_t scope, FIELD* filter,
                    FIELD* attributes, uint16_t limit, FIELD_OBJECT** list, uint16_t* count)
{
    if (!className || !list) return DIRZRK_ERR_ARGUMENT;
    if (count) *count = 0;
    RESULT rc = 0;
    DirZRKSession* session = DirZRKSessionOf(request, &rc);
    if (!session) return rc;
    // Scope 1 becomes 0, 3 becomes 2, and any other value, 2 included, becomes 1.
    uint32_t sdkScope = scope == 1 ? 0 : scope == 3 ? 2 : 1;
    std::string searchBase = base && *base ? base : "";
    if (searchBase.empty()) {
        const char* configured = DirSettingText(request->serverSettings, "F_SZ_DEFAULT_BASE");
        if (configured && *configured) {
            searchBase = configured;
        } else {
            // LoginBase writes the tree name under this lock, so it is read under it too. For a
            // tree named MAIN the base is ",T=MAIN,", and the caller's scope is replaced by 2.
            std::lock_guard guard(session->library->lock);
            searchBase = ",T=" + session->library->treeName + ",";
            sdkScope = 2;
        }
    }
    // The search call below takes no base name: it starts where this resolution left the context,
    // so nothing may resolve another name in between.
    rc = DirZRKResolve(session, searchBase.c_str(), ZRK_RESOLVE_READ);
    if (rc != 0) return rc;

    Collection collection;
    collection.list = list;
    // The caller's limit goes before the configured one. If both are 0, the 16-bit count is the
    // sole bound kept in EntryInfo.
    collection.limit = limit ? limit : DirSettingNumber(request->serverSettings, "F_UW_MAX_RETURNED_ENTRIES", 0);
    FIELD* timeout = LocateFieldExact("F_UW_SERVER_TIMEOUT", request->serverSettings);
    // A missing or ignored setting gives 30 seconds, while a configured 0 means no deadline.
    const uint32_t seconds = timeout && timeout->method != FM_IGNORE ? static_cast<uint32_t>(timeout->value) : 30;
    if (seconds) {
        collection.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        collection.hasDeadline = true;
    }

    // The request holds pointers into this tree, so it has to live until the search call has
    // returned.
    FilterTree tree;
    std::vector<ZRKFilterNode> terms;
    rc = Terms(tree, filter, 0, &terms);
    if (rc != 0) return rc;
    // The class term is added last, so the root group has at least one node even when the caller
    // gives no filter.
    terms.push_back(tree.Item(ZRK_TOKEN_EQUAL, "Object Class", className));
    ZRKFilterNode root = tree.Group(ZRK_NODE_AND, std::move(terms));

    std::vector<std::u16string> names;
    for (FIELD* field = attributes; field && field->tag; ++field) names.push_back(DirZRKWide(field->tag));
    std::vector<const ZRK_UNIT*> nameList;
    // Pointers are taken in a second pass, when names has stopped growing; a vector that grows
    // moves its strings and would leave earlier pointers dangling.
    for (const std::u16string& name : names) nameList.push_back(DirZRKUnits(name));
    nameList.push_back(nullptr);
    const ZRKSearchRequest search{sdkScope, 1, 2, collection.limit, 10240, 1,
                                  names.empty() ? nullptr : nameList.data(), &root};
    // This SDK build offers no iterator: one search with callbacks.
    session->lastStatus = session->library->api.ZRKSearchToCB(session->context, &search, 1000, EntryInfo, EntryValue,
                                                              SearchContext, &collection);
    // A failure in a callback is the more exact cause and goes before the SDK's status. Entries
    // appended until then stay in the caller's list, while *count stays 0.
    if (collection.error) return collection.error;
    // A stop at the limit or deadline counts as success, so the caller may get a partial list with
    // result 0.
    const ZRK_STATUS status = session->lastStatus;
    if (status != 0 && status != ZRK_STOP && status != ZRK_ITERATOR_END && status != ZRK_ITERATOR_DONE)
        return DIRZRK_ERR_READ;
    if (count) *count = collection.count;
    return 0;
}
