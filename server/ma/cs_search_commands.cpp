// The user-search and details commands: create and run a search, poll its results, and read other users'
// details as their privacy lets the requester see them.
#include <cstdio>
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/base/event_log.h"
#include "server/base/field_allocator.h"
#include "server/engine/contact_list.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_search.h"
#include "server/engine/user_settings.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/cs_command.h"
#include "server/ma/cs_server.h"

namespace {

using engine_fields::FieldArray;

// Every top-level text of `tag` in the request, in order.
std::vector<std::string> TextsOf(FIELD* fields, const char* tag)
{
    std::vector<std::string> texts;
    // The array ends at the first entry with a null tag, and a null `fields` gives an empty list.
    for (FIELD* field = fields; field != nullptr && field->tag != nullptr; ++field) {
        if (field->method == FM_IGNORE || !IsField(field, tag)) continue;
        // `value` holds the text's address as an integer, so the type is checked before the cast;
        // fields of other types and null texts are skipped without an error.
        if ((field->type == FT_SZ || field->type == FT_DN) && field->value != 0)
            texts.emplace_back(reinterpret_cast<const char*>(field->value));
    }
    return texts;
}

// A failed look-up among several: logged, and the loop goes on.
void LogLookupFailure(const char* what, RESULT rc, const std::string& name)
{
    MM_VOID log = AppGetData()->log;
    if (log == nullptr) return;
    char text[256] = {};
    AppGetErrorText(rc, text, sizeof text);
    char line[768];
    // The name is cut at 384 characters so that the error text, at most 255, still fits in the
    // line: with the fixed parts that makes under 700 of the 768 bytes.
    std::snprintf(line, sizeof line, "Request (%s) [0x%04X]: %.384s - %s", what, unsigned(rc), name.c_str(), text);
    ZdpLogWriteText(log, 3, "SPL", line, 0);
}

// The details of `dn` as the requester may see them: public settings and status (privacy applied).
RESULT ReadDetails(SmplCommand& c, const std::string& dn, FIELD** details)
{
    QP_Engine* engine = AppGetData()->engine;
    QP_UserRecord* user = nullptr;
    // This look-up, made with the requester's DN, has to succeed first; its error is returned as
    // it is and `details` stays untouched.
    if (RESULT rc = QP_GetUserRecord(nullptr, engine, c.dn, dn.c_str(), &user); rc != 0) return rc;
    return QP_ContactDetails(c.session, engine, nullptr, dn.c_str(), details);
}

// Adds one result entry per requested name, in request order. DNs win: user IDs are read only when
// the request has no DN. An entry asked for by DN is the details themselves plus the DN; one asked
// for by ID holds the ID, the DN and the details nested. A failed look-up is the command's error
// only when a single name was asked for.
RESULT GetDetails(SmplCommand& c)
{
    QP_Engine* engine = AppGetData()->engine;
    const std::vector<std::string> dns = TextsOf(c.request.get(), QP_A_SZ_DN);
    const std::vector<std::string> ids = dns.empty() ? TextsOf(c.request.get(), QP_A_SZ_USERID) : std::vector<std::string>{};
    if (dns.empty() && ids.empty()) return QP_ERR_BAD_PARAMETER;
    const bool byDn = !dns.empty();
    const std::vector<std::string>& names = byDn ? dns : ids;
    for (const std::string& name : names) {
        FieldArray entry;
        std::string dn = byDn ? name : std::string();
        RESULT rc = 0;
        if (!byDn) {
            char* found = nullptr;
            rc = QP_GetDetails(engine, name.c_str(), &found);
            // The DN is copied before the engine's buffer is freed on the next line.
            if (found != nullptr) dn = found;
            MemFree_t(&found);
            // A look-up that succeeds but yields no DN becomes an error here, so the details are
            // not read with an empty DN.
            if (rc == 0 && dn.empty()) rc = 0xD124;
            // Added before the result is checked, so that a failed entry still tells the client
            // which ID it answers.
            if (RESULT add = engine_fields::AddTextField(entry.out(), QP_A_SZ_USERID, name, FT_SZ); add != 0) return add;
        }
        if (rc == 0) {
            FieldArray details;
            rc = ReadDetails(c, dn, details.out());
            if (rc == 0) {
                if (RESULT add = engine_fields::AddTextField(details.out(), QP_A_SZ_DN, dn, FT_DN); add != 0) return add;
                if (byDn) {
                    // Nothing is lost by the move: by DN, `entry` is still empty here.
                    entry = std::move(details);
                } else {
                    if (RESULT add = engine_fields::AddTextField(entry.out(), QP_A_SZ_DN, dn, FT_DN); add != 0) return add;
                    if (RESULT add = engine_fields::AddNestedField(entry.out(), QP_A_FA_USER_DETAILS, details); add != 0)
                        return add;
                }
            }
        }
        if (rc != 0) {
            // With three IDs of which the second fails, the reply still has three entries, the
            // second with its user ID alone.
            if (names.size() == 1) return rc;
            LogLookupFailure(byDn ? "GetOtherUserSettings" : "LookupUser", rc, name);
            // By DN the failed entry is still empty and gets its name here; by ID it already has
            // one.
            if (byDn)
                if (RESULT add = engine_fields::AddTextField(entry.out(), QP_A_SZ_DN, dn, FT_DN); add != 0) return add;
        }
        if (RESULT add = engine_fields::AddNestedField(c.reply.out(), QP_A_FA_RESULTS, entry); add != 0) return add;
    }
    return 0;
}

}  // namespace

RESULT SmplCreateSearch(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    SmplCommandOptions options;
    // The reply goes out first; the search then runs on this thread and the client polls its results.
    options.afterReply = [](SmplCommand& c) { return QP_RunSearch(c.session); };
    RESULT rc = SmplRunCommand(
        context, request, 968, [](SmplCommand& c) { return QP_CreateSearch(c.session, c.request.out()); }, options);
    // Counted whatever `rc` is, so a search that could not be created counts too.
    AppUpdateCounters(CounterEvent::Search);
    return rc;
}

RESULT SmplGetSearchResults(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplRunCommand(context, request, MSG_CS_GET_SEARCH_RESULTS, [](SmplCommand& c) -> RESULT {
        uint32_t searchId = 0;
        // A missing, ignored or non-text ID, or one that does not parse, leaves 0, which still
        // goes to the engine; its answer decides the result.
        if (FIELD* id = LocateFieldExact(QP_A_SZ_OBJECT_ID, c.request.get());
            id != nullptr && id->method != FM_IGNORE && (id->type == FT_SZ || id->type == FT_DN) && id->value != 0)
            searchId = engine_fields::ParseDecimal(reinterpret_cast<const char*>(id->value)).value_or(0);
        uint16_t state = 0;
        uint32_t count = 0;
        FieldArray results;
        // On failure nothing is added to the reply. `count` is only received here and is not sent
        // to the client.
        if (RESULT rc = QP_GetSearchResults(c.session, searchId, &state, results.out(), &count); rc != 0)
            return rc;
        // The state travels as decimal text, so a state of 2 is sent as "2".
        if (RESULT rc = engine_fields::AddTextField(c.reply.out(), QP_A_SZ_STATUS, std::to_string(state), FT_SZ); rc != 0)
            return rc;
        return engine_fields::AddNestedField(c.reply.out(), QP_A_FA_RESULTS, results);
    });
}

RESULT SmplGetDetails(HTTPCONTEXT* context, TCPA_REQUEST* request)
{
    return SmplRunCommand(context, request, MSG_CS_GET_DETAILS, &GetDetails);
}
