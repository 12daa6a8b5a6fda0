// The login reply's contact list with each contact's details and status.
#include "server/engine/contact_list.h"

#include <string>

#include "common/wire/client_result_codes.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/user_policy.h"

using engine_fields::FieldArray;

// Gives a user the public details and visible status of contacts, for one contact or for the whole
// list of a login reply. For each contact the record is fetched, locked, filtered to its public
// view and checked for privacy before the status is added. The list walk shares one directory
// connection and nests each result into its contact.
RESULT QP_ContactDetails(QP_UserRecord* session, QP_Engine* engine, DirConnection* conn, const char* dn,
                         FIELD** details)
{
    if (session == nullptr || engine == nullptr || dn == nullptr || details == nullptr) return QP_ERR_BAD_PARAMETER;
    QP_UserRecord* contact = nullptr;
    RESULT rc = QP_GetUserRecord(conn, engine, session->dn.c_str(), dn, &contact);
    // Codes are mapped before the comparison, so different codes that stand for a missing object
    // are treated alike. Other errors go back to the caller.
    if (rc != QP_OK && QP_MapResultCode(rc) == QP_ERR_OBJECT_NOT_FOUND)
        return engine_fields::AddTextField(details, QP_A_SZ_STATUS, "6", FT_SZ);
    if (rc != QP_OK) return rc;
    UserLockGuard lock(contact);
    if (lock.result() != QP_OK) return QP_OK;  // a busy contact goes without details
    if (rc = UserPublicView(session->dn.c_str(), contact->settings, details); rc != QP_OK) return rc;
    uint32_t visible = 0;
    // The privacy answer does not stop the reply; it is passed on and shapes the status fields.
    if (rc = QP_CheckPrivacy(engine, session, contact, contact->dn.c_str(), &visible); rc != QP_OK) return rc;
    return QP_AddStatusFields(contact, dn, int(visible), details);
}

RESULT QP_BuildLoginContactList(QP_UserRecord* session, QP_Engine* engine, FIELD* reply)
{
    if (session == nullptr || engine == nullptr || reply == nullptr) return QP_ERR_BAD_PARAMETER;
    if (engine->directory.dir == nullptr) return QP_ERR_NO_DIRECTORY;
    FIELD* list = engine_fields::FindField(reply, QP_A_FA_CONTACT_LIST);
    // A reply without a list, or with an empty one, is a success and needs no connection.
    if (list == nullptr || list->type != FT_FA || list->value == 0) return QP_OK;
    // One pooled connection for the whole walk.
    DirConnection* conn = nullptr;
    if (RESULT rc = DirGetConnection(engine->directory.dir, &conn); rc != QP_OK) return rc;
    RESULT result = QP_OK;
    for (FIELD* item = reinterpret_cast<FIELD*>(list->value); item->tag != nullptr; ++item) {
        if (!IsField(item, QP_A_FA_CONTACT) || item->type != FT_FA || item->value == 0) continue;
        FIELD* dn = engine_fields::FindPresent(reinterpret_cast<FIELD*>(item->value), QP_A_SZ_DN);
        if (dn == nullptr) continue;
        FieldArray details;
        // The temporary string supplies the terminating null and lives until the call has
        // returned.
        if (result = QP_ContactDetails(session, engine, conn, std::string(engine_fields::TextOf(*dn)).c_str(),
                                       details.out());
            result != QP_OK)
            break;
        // Empty details mean a busy contact, which stays in the list as it was.
        if (details.empty()) continue;
        FIELD* fields = reinterpret_cast<FIELD*>(item->value);
        result = engine_fields::AddNestedField(&fields, QP_A_FA_USER_DETAILS, details);
        item->value = reinterpret_cast<uintptr_t>(fields);  // the nested array may have moved
        if (result != QP_OK) break;
    }
    // The loop leaves by `break` on errors, so the connection is released on those paths too.
    DirReleaseConnection(&conn);
    return result;
}
