// User search: create, run, results and the directory search itself.
#include "server/engine/user_search.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/dates.h"
#include "server/base/field_allocator.h"
#include "server/base/result_codes.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/scope_contexts.h"
#include "server/engine/user_login.h"
#include "server/engine/user_policy.h"

using engine_fields::FieldArray;

namespace {

constexpr char kQuerySetting[] = "vqpQuery";
constexpr uint16_t kDefaultMaximum = 100;
// Longest part of the searcher's DN that QP_RunSearch copies; a longer DN is cut to this length,
// not refused.
constexpr size_t kDnLimit = 384;

using engine_fields::ObjectList;
using Text = engine_fields::OwnedText;

// Gives the connection back on every way out of QP_RunSearch, including the early return when the
// second lock fails.
struct PooledConnection {
    DirConnection* conn = nullptr;
    ~PooledConnection() { DirReleaseConnection(&conn); }
};

uint32_t Now()
{
    uint32_t seconds = 0;
    KtrdateGetGMT(&seconds);
    return seconds;
}

// The array ends at the first null tag. Entries set to FM_IGNORE or blanked still take up a slot
// but are not counted, so three slots with one blanked give 2.
uint32_t CountPresent(FIELD* array)
{
    uint32_t count = 0;
    for (FIELD* field = array; field != nullptr && field->tag != nullptr; ++field)
        count += field->method != FM_IGNORE && std::strcmp(field->tag, FIELD_BLANK_TAG) != 0;
    return count;
}

// The user's scope (the scope profile's attributes), read once and cached in the record (user locked).
RESULT UserScope(DirConnection* conn, QP_UserRecord* user, FieldArray* scope) QP_REQUIRES(user->lock)
{
    // Without a scope profile DN, or when the profile read brings no fields, the function succeeds
    // with an empty scope and caches nothing, so the next search looks again. SearchDirectory
    // answers an empty scope with one search that names no base.
    if (user->scopeCache.empty()) {
        FIELD* profile = engine_fields::FindPresent(user->settings, ATTR_SCOPE_PROFILE_DN);
        if (profile == nullptr || !engine_fields::IsTextField(*profile)) return QP_OK;
        FieldArray wanted;
        if (RESULT rc = BuildAttributeList(wanted.out(), TABLE_SCOPE); rc != QP_OK) return rc;
        ObjectList found;
        if (RESULT rc = DirReadEntry(conn, std::string(engine_fields::TextOf(*profile)).c_str(), wanted.get(),
                                     &found.list);
            rc != QP_OK)
            return rc;
        if (found.list == nullptr || found.list->fields == nullptr) return QP_OK;
        // The copy is built in a local and moved into the record only when complete, so a failed
        // copy leaves the cache empty and not half filled.
        FieldArray copy;
        if (RESULT rc = CopyFieldArrayBlanks(copy.out(), found.list->fields, 0); rc != QP_OK) return rc;
        user->scopeCache = std::move(copy);
    }
    // The caller gets its own copy because it goes on using the scope after the record lock is
    // released.
    return CopyFieldArray(scope->out(), user->scopeCache.get());
}

// One found entry as a contact: effective settings, DN, the user-ID attribute as QP_A_SZ_AUTH_ATTRIBUTE,
// reduced to the public view the searcher may see.
RESULT AddContact(DirConnection* conn, QP_Engine* engine, const char* searcherDn, FIELD_OBJECT& entry,
                  FIELD** results)
{
    // The entry arrives with the directory's attribute names. They are turned into the engine's
    // names first, since the policy, the rename and the public view below all work on engine tags.
    if (RESULT rc = MapAttributeNames(conn, entry.fields, 0); rc != QP_OK) return rc;
    FieldArray settings;
    uint32_t disabled = 0;
    if (RESULT rc = UserApplyPolicy(conn, entry.objectName, entry.fields, engine->directory.defaultPolicy, &disabled,
                                    settings.out());
        rc != QP_OK)
        return rc;
    if (RESULT rc = engine_fields::AddTextField(settings.out(), QP_A_SZ_DN, entry.objectName, FT_DN); rc != QP_OK)
        return rc;
    // Must come before the public view is built, so that the view meets the user-ID attribute
    // under its engine tag and not under the configured directory name. Without a configured
    // attribute there is nothing to rename.
    if (const char* idAttribute = engine->directory.userIdAttribute; idAttribute != nullptr && *idAttribute != '\0')
        if (RESULT rc = RenameFieldTag(settings.get(), idAttribute, QP_A_SZ_AUTH_ATTRIBUTE); rc != QP_OK) return rc;
    FieldArray view;
    if (RESULT rc = UserPublicView(searcherDn, settings.get(), view.out()); rc != QP_OK) return rc;
    return engine_fields::AddNestedField(results, QP_A_FA_CONTACT, view);
}

// The directory search of a request; found users are appended to *results.
RESULT SearchDirectory(DirConnection* conn, QP_Engine* engine, QP_UserRecord* user, const std::string& searcherDn,
                       FIELD* request, FIELD** results)
{
    FieldArray scope;
    {
        // The lock covers only the reading of the scope and ends with this block. The searches
        // below can be slow, and other threads wait for a record lock only for a limited time
        // before they get a busy code.
        UserLockGuard lock(user);
        if (lock.result() != QP_OK) return lock.result();
        if (RESULT rc = UserScope(conn, user, &scope); rc != QP_OK) return rc;
    }
    FieldArray attributes;
    if (RESULT rc = BuildAttributeList(attributes.out(), TABLE_OTHER_USER); rc != QP_OK) return rc;
    const char* idAttribute = engine->directory.userIdAttribute;
    // The configured user-ID attribute is requested on top of the fixed table, because AddContact
    // looks for it in each entry. It is added before the mapping below so that its name is mapped
    // with the others.
    if (idAttribute != nullptr && *idAttribute != '\0')
        if (RESULT rc = AddField(attributes.out(), idAttribute, 0, FM_PLAIN, 0, 0, FT_SZ); rc != QP_OK) return rc;
    if (RESULT rc = MapAttributeNames(conn, attributes.get(), 1); rc != QP_OK) return rc;

    FieldArray filter;
    std::string readDn;
    const bool directAccess = conn->request != nullptr && conn->request->backEndType == DIR_BACKEND_DIRECT;
    if (RESULT rc = QP_BuildSearchFilter(request, idAttribute, directAccess, filter.out(), &readDn); rc != QP_OK)
        return rc;
    ObjectList found;
    uint16_t maximum = 0;
    // A user ID that is itself a DN names a single entry, so the entry is read directly with no
    // filter, and the maximum of 1 lets the loop at the end take just that one.
    if (!readDn.empty()) {
        if (RESULT rc = DirReadEntry(conn, readDn.c_str(), attributes.get(), &found.list); rc != QP_OK) return rc;
        maximum = 1;
    } else {
        if (RESULT rc = MapAttributeNames(conn, filter.get(), 1); rc != QP_OK) return rc;
        // A failed query and a reported limit of 0 both fall back to 100; a maximum of 0 would end
        // the scope loop before its first search and drop every entry at the end.
        if (DirGetMaxReturnedEntries(conn, &maximum) != QP_OK || maximum == 0) maximum = kDefaultMaximum;
        if (scope.empty()) {
            uint16_t count = 0;
            // Finding no entry is not an error here: the list stays empty, and QP_RunSearch turns
            // that into QP_SEARCH_NOTHING_FOUND.
            if (RESULT rc = DirSearch(conn, "User", nullptr, 0, filter.get(), attributes.get(), 0, &found.list, &count);
                rc != QP_OK && rc != DIR_ERR_NO_ENTRY)
                return rc;
        } else {
            uint16_t position = 0;
            uint16_t total = 0;
            // The maximum is shared by all scope bases. With a maximum of 100 and 60 entries from
            // the first base, the second is asked for at most 40; once the total reaches 100, the
            // remaining bases are not searched.
            while (total < maximum) {
                Text base;
                uint8_t scopeCode = 0;
                // The position carries over from one call to the next, so each call yields the
                // following base; a null base marks the end of the scope. The text belongs to this
                // pass and is freed with it.
                if (RESULT rc = NextScopeContext(scope.get(), &position, &base.text, &scopeCode); rc != QP_OK) return rc;
                if (base.text == nullptr) break;
                uint16_t count = 0;
                RESULT rc = DirSearch(conn, "User", base.text, scopeCode, filter.get(), attributes.get(),
                                      uint16_t(maximum - total), &found.list, &count);
                // A name or resolve error does not yet prove that the base is gone, so the base
                // itself is checked. Only a missing base is reported to the application and
                // skipped; with an existing base the error reaches the return below and ends the
                // whole search.
                if ((rc == DIRLDAP_ERR_NAME || rc == DIRZRK_ERR_RESOLVE) && DirCheckEntry(conn, base.text) == DIR_ERR_NO_ENTRY) {
                    QP_CallApp(engine, QP_CB_MISSING_SCOPE_BASE, base.text);
                    continue;
                }
                // An empty base adds nothing to the total, and the search goes on with the next
                // one.
                if (rc == DIR_ERR_NO_ENTRY) continue;
                if (rc != QP_OK) return rc;
                total = uint16_t(total + count);
            }
        }
    }
    uint16_t taken = 0;
    // The list ends at an entry without an object class. The maximum is applied again here because
    // the search without a scope passes no limit of its own to DirSearch.
    for (FIELD_OBJECT* entry = found.list; entry != nullptr && entry->objectClass != nullptr && taken < maximum;
         ++entry, ++taken)
        if (RESULT rc = AddContact(conn, engine, searcherDn.c_str(), *entry, results); rc != QP_OK) return rc;
    return QP_OK;
}

// Adds QP_A_SZ_STATUS (and a visible status text) to each contact: the found user's status when its
// privacy lets the searcher see it, 1 when the user is not in the user table, 0 when hidden.
RESULT AddStatuses(const std::string& searcherDn, FIELD* results)
{
    for (FIELD* contact = results; contact != nullptr && contact->tag != nullptr; ++contact) {
        if (contact->type != FT_FA || contact->value == 0) continue;
        // The address of the contact's value is passed on, not just the array pointer, so that if
        // adding the status fields replaces the array, the contact holds the new pointer.
        auto** fields = reinterpret_cast<FIELD**>(&contact->value);
        FIELD* dn = engine_fields::FindPresent(*fields, QP_A_SZ_DN);
        if (dn == nullptr) continue;
        // Copied out because the text lies in the field array that QP_AddStatusFields is about to
        // change.
        const std::string userDn(engine_fields::TextOf(*dn));
        uint32_t visible = 0;
        if (RESULT rc = QP_PrivacyDecide(searcherDn.c_str(), *fields, &visible); rc != QP_OK) return rc;
        if (RESULT rc = QP_AddStatusFields(nullptr, userDn.c_str(), int(visible), fields); rc != QP_OK) return rc;
    }
    return QP_OK;
}

}  // namespace

RESULT QP_CreateSearch(QP_UserRecord* session, FIELD** request)
{
    if (session == nullptr || request == nullptr || *request == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    FIELD* right = engine_fields::FindPresent(session->settings, kQuerySetting);
    // The setting has to be present and exactly "1". A refusal here leaves *request untouched, so
    // the caller still owns it.
    if (right == nullptr || engine_fields::TextOf(*right) != "1") return QP_ERR_NOT_PERMITTED;
    if (!session->search) {
        // Held by shared_ptr because a running search keeps its own reference while working
        // without the lock; QP_FreeSearch may drop the session's reference in the meantime.
        session->search = std::shared_ptr<QP_SearchRecord>(new (std::nothrow) QP_SearchRecord);
        if (!session->search) return KTRMM_ERR_MEMORY;
    }
    QP_SearchRecord& record = *session->search;
    record.request.reset();
    record.results.reset();
    // The search ID defaults to the current time in seconds. A decimal QP_A_SZ_OBJECT_ID in the
    // request replaces it, so a client can choose the ID it will poll with; text that is no number
    // keeps the default.
    record.id = Now();
    if (FIELD* id = engine_fields::FindPresent(*request, QP_A_SZ_OBJECT_ID); id != nullptr) {
        if (auto number = engine_fields::ParseDecimal(engine_fields::TextOf(*id)); number.has_value())
            record.id = *number;
        // Taken out of the request whether or not it parsed, since the filter builder refuses
        // terms that are not search attributes.
        BlankField(id);
    }
    record.state = QP_SEARCH_CREATED;
    record.result = QP_OK;
    // The record owns the request from here on, and the caller's pointer is cleared so that the
    // array is not freed twice.
    record.request = FieldArray(*request);
    *request = nullptr;
    return QP_OK;
}

RESULT QP_RunSearch(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    std::string searcherDn;
    std::shared_ptr<QP_SearchRecord> record;
    FieldArray request;
    uint32_t id = 0;
    QP_Engine* engine = nullptr;
    {
        UserLockGuard lock(session);
        if (lock.result() != QP_OK) return lock.result();
        engine = session->engine;
        record = session->search;
        if (engine == nullptr || !record) return QP_ERR_BAD_PARAMETER;
        searcherDn = session->dn.substr(0, kDnLimit);
        if (record->request.empty()) {
            record->state = QP_SEARCH_FINISHED;
            return record->result = QP_ERR_BAD_PARAMETER;
        }
        // A request runs once. Running it again marks the search finished and records the error,
        // so a client that polls sees it too; a new QP_CreateSearch is needed for another run.
        if (record->state != QP_SEARCH_CREATED || !record->results.empty()) {
            record->state = QP_SEARCH_FINISHED;
            return record->result = QP_ERR_SEARCH_ALREADY_RUN;
        }
        // The search works on its own copy, because a new QP_CreateSearch or a QP_FreeSearch may
        // release the record's request while the lock is not held.
        if (RESULT rc = CopyFieldArray(request.out(), record->request.get()); rc != QP_OK) return rc;
        record->state = QP_SEARCH_RUNNING;
        id = record->id;
    }
    FieldArray results;
    PooledConnection pooled;
    RESULT rc = DirGetConnection(engine->directory.dir, &pooled.conn);
    if (rc == QP_OK) rc = SearchDirectory(pooled.conn, engine, session, searcherDn, request.get(), results.out());
    uint16_t state = QP_SEARCH_FINISHED;
    // QP_SEARCH_NOTHING_FOUND is used only for a successful search without contacts. A failed one
    // ends as QP_SEARCH_FINISHED with its code in the record.
    if (rc == QP_OK && results.empty()) state = QP_SEARCH_NOTHING_FOUND;
    if (rc == QP_OK && !results.empty()) rc = AddStatuses(searcherDn, results.get());

    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    // The session may have dropped or replaced the search while the lock was free. Results are
    // stored only if the same record still has the same ID and is still running; otherwise they
    // are freed on return.
    if (session->search == record && record->id == id && record->state == QP_SEARCH_RUNNING) {
        record->results = std::move(results);
        record->state = state;
        record->result = rc;
    }
    return rc;
}

RESULT QP_GetSearchResults(QP_UserRecord* session, uint32_t searchId, uint16_t* state, FIELD** results,
                           uint32_t* count)
{
    if (state != nullptr) *state = 0;
    if (results != nullptr) *results = nullptr;
    if (count != nullptr) *count = 0;
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    if (!session->search) return QP_ERR_BAD_PARAMETER;
    QP_SearchRecord& record = *session->search;
    // An ID of 0 matches whatever search the session has.
    if (searchId != 0 && searchId != record.id) return QP_ERR_SEARCH_STALE_ID;
    if (state != nullptr) *state = record.state;
    // Counted before the results are handed over below, since the record's array is empty after
    // that.
    if (count != nullptr) *count = CountPresent(record.results.get());
    if (results != nullptr) {
        // Once the search has ended, the results move to the caller and can be fetched only once:
        // a later call gives the same state and result code but a count of 0. Passing a null
        // results pointer reads state and count and leaves the results in place.
        if (record.state < QP_SEARCH_NOTHING_FOUND) {
            if (RESULT rc = CopyFieldArray(results, record.results.get()); rc != QP_OK) return rc;
        } else {
            *results = record.results.release();
            record.request.reset();
        }
    }
    return record.result;
}

RESULT QP_FreeSearch(QP_UserRecord* session)
{
    if (session == nullptr) return QP_ERR_BAD_PARAMETER;
    // Waits without limit, so a busy record does not make the release fail. A search still running
    // keeps its record alive and discards its results when it sees that the session no longer
    // holds it.
    UserLockGuard lock(session, -1);
    if (lock.result() != QP_OK) return lock.result();
    session->search.reset();
    return QP_OK;
}
