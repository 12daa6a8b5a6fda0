// Logging a user in: password check by the directory, effective settings, last-login stamp, archive rights.
#include <ctime>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/directory/dir_result_codes.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/user_login.h"
#include "server/engine/user_policy.h"

using engine_fields::FieldArray;

namespace {

// Carries a login through a fixed chain: the name is resolved to a DN, the directory checks the
// password, the settings are read and merged, the login time is stamped and archive rights are
// added. The DirUserAuth from the password check carries the DN, user-ID value and settings
// between these steps until UserAuthenticate moves them to its outputs. Connection, UserAuth and
// Text free what they hold at scope end, which is why the many early returns need no clean-up;
// whoever takes a pointer out of them must null it.
struct Connection {
    DirConnection* conn = nullptr;
    ~Connection() { DirReleaseConnection(&conn); }
};

struct UserAuth {
    DirUserAuth* auth = nullptr;
    ~UserAuth() { DirUserAuthFree(&auth); }
};

struct Text {
    char* text = nullptr;
    ~Text() { MemFree_t(&text); }
};

// Adds the archive fields when the DN is on the system's archive rights list.
RESULT GrantArchiveRights(const QpEngineDirectory& engine, const char* dn, FIELD** settings)
{
    FIELD* acl = engine_fields::FindPresent(engine.archiveRights, ATTR_ARCHIVE_ACL);
    // Values that are not text are passed over, and the DN is compared without regard to case.
    const bool listed = engine_fields::ForEachValue(acl, [dn](FIELD& value) {
        return engine_fields::IsTextField(value) &&
               engine_fields::EqualsNoCase(reinterpret_cast<const char*>(value.value), dn);
    });
    // Not being on the list is the ordinary case, not an error: the settings simply stay as they
    // are.
    if (!listed) return 0;
    if (RESULT rc = engine_fields::AddTextField(settings, QP_A_SZ_ARCHIVE_RIGHTS_GRANTED, "1", FT_SZ); rc != 0)
        return rc;
    // The granted mark stands without an archive address; the port is added only together with the
    // address.
    if (engine.archiveAddress == nullptr) return 0;
    if (RESULT rc = engine_fields::AddTextField(settings, QP_A_SZ_ARC_ADDRESS, engine.archiveAddress, FT_SZ);
        rc != 0)
        return rc;
    return AddField(settings, QP_A_UW_ARC_PORT, 0, FM_PLAIN, 0, engine.archivePort, FT_UW);
}

}  // namespace

RESULT UserSetLastLogin(DirConnection* conn, const char* userDn)
{
    if (conn == nullptr || userDn == nullptr) return QP_ERR_USER_ARGUMENT;
    FieldArray changes;
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
    if (RESULT rc = engine_fields::AddTextField(changes.out(), ATTR_LAST_LOGIN, now, FT_SZ, FM_REPLACE_VALUES);
        rc != 0)
        return rc;
    FIELD_OBJECT* object = nullptr;
    // Only the outcome of the directory write is dropped. A failure to build the change is
    // returned, and UserAuthenticate then ends the login with it.
    if (RESULT rc = F_AddObject(&object, "User", userDn, nullptr); rc != 0) return rc;
    DirModifyEntry(conn, object, changes.get());  // a failed stamp does not fail the login
    FreeObjects(&object);
    return 0;
}

RESULT UserReadSettings(DirHandle* dir, DirConnection* conn, FIELD* defaultPolicy, const char* userIdAttribute,
                        DirUserAuth* auth)
{
    if (auth == nullptr || auth->dn == nullptr || (dir == nullptr && conn == nullptr)) return QP_ERR_USER_ARGUMENT;
    // Declared outside the branch below so that a connection taken here lasts until the function
    // returns; one passed in stays with the caller.
    Connection own;
    if (conn == nullptr) {
        if (RESULT rc = DirGetConnection(dir, &own.conn); rc != 0) return rc;
        conn = own.conn;
    }
    const bool hasUserId = userIdAttribute != nullptr && userIdAttribute[0] != '\0';

    FieldArray entry;
    if (RESULT rc = BuildAttributeList(entry.out(), TABLE_USER); rc != 0) return rc;
    if (hasUserId)
        if (RESULT rc = AddField(entry.out(), userIdAttribute, 0, FM_PLAIN, 0, 0, FT_SZ); rc != 0) return rc;
    // Names are mapped with 1 before the read and with 0 after it, so the policy merge again finds
    // the attributes under the names it looks for.
    if (RESULT rc = MapAttributeNames(conn, entry.get(), 1); rc != 0) return rc;
    // The read may replace the array through the pointer, so ownership is given up first and taken
    // back before rc is checked; that way the array is freed on failure too.
    FIELD* read = entry.release();
    RESULT rc = DirUserReadEntry(auth, &read);
    entry = FieldArray(read);
    if (rc != 0) return rc;
    if (rc = MapAttributeNames(conn, entry.get(), 0); rc != 0) return rc;

    uint32_t disabled = 0;
    FieldArray settings;
    if (rc = UserApplyPolicy(conn, auth->dn, entry.get(), defaultPolicy, &disabled, settings.out()); rc != 0)
        return rc;
    // Checked before the contact list, because that check can delete records from the user's
    // entry.
    if (disabled != 0) return QP_ERR_USER_DISABLED;
    if (rc = UserCheckContactList(conn, auth->dn, settings.out()); rc != 0) return rc;

    Text userId;
    if (hasUserId) {
        // The login attribute is handed on under a fixed tag. If users log in with "mail", the
        // field tagged "mail" is retagged QP_A_SZ_AUTH_ATTRIBUTE and its text is also copied for
        // auth->text.
        if (FIELD* field = engine_fields::FindPresent(settings.get(), userIdAttribute); field != nullptr) {
            char* tag = nullptr;
            // The new tag is allocated before the old one is freed, so a failure leaves the field
            // with a valid tag.
            if (rc = CopyValue(&tag, QP_A_SZ_AUTH_ATTRIBUTE, 0); rc != 0) return rc;
            MemFree_t(&field->tag);
            field->tag = tag;
            std::string value;
            if (rc = engine_fields::ValueText(*field, &value); rc != 0) return rc;
            if (rc = engine_fields::NewTextCopy(value, &userId.text); rc != 0) return rc;
        }
    }
    // The old fields and text are replaced only after the last step that can fail. Without a
    // user-ID value, auth->text keeps what it held.
    FreeFields(&auth->fields);
    auth->fields = settings.release();
    if (userId.text != nullptr) {
        MemFree_t(&auth->text);
        auth->text = userId.text;
        userId.text = nullptr;
    }
    return 0;
}

RESULT UserAuthenticate(QpEngineDirectory* engine, const char* loginName, const char* password, char** dn,
                        char** userIdValue, FIELD** settings)
{
    if (engine == nullptr || loginName == nullptr || password == nullptr || dn == nullptr ||
        userIdValue == nullptr || settings == nullptr)
        return QP_ERR_USER_ARGUMENT;
    *dn = nullptr;
    *userIdValue = nullptr;
    *settings = nullptr;

    Connection conn;
    if (RESULT rc = DirGetConnection(engine->dir, &conn.conn); rc != 0) return rc;
    uint32_t nameIsDn = 0;
    Text resolved;
    if (RESULT rc = UserResolveName(conn.conn, engine->loginContexts, engine->hostEntries, nullptr, loginName,
                                    engine->userIdAttribute, &nameIsDn, nullptr, &resolved.text, nullptr);
        rc != 0)
        return rc;
    const char* userDn = nameIsDn != 0 ? loginName : resolved.text;

    // Declared after the connection and the resolved name, so it is destroyed before both of them.
    UserAuth user;
    const RESULT authResult = DirAuthenticateUser(conn.conn, userDn, password, &user.auth);
    // DIR_ERR_GRACE_LOGIN goes on like a success, and the last line returns it with all outputs
    // filled in.
    if (authResult != 0 && authResult != DIR_ERR_GRACE_LOGIN) return authResult;
    if (user.auth == nullptr) return DIR_ERR_MISSING_ARGUMENT;

    if (RESULT rc = UserReadSettings(engine->dir, conn.conn, engine->defaultPolicy, engine->userIdAttribute,
                                     user.auth);
        rc != 0)
        return rc;
    if (RESULT rc = UserSetLastLogin(conn.conn, user.auth->dn); rc != 0) return rc;
    // Must follow UserReadSettings, which replaces auth->fields and would discard anything added
    // earlier.
    if (RESULT rc = GrantArchiveRights(*engine, user.auth->dn, &user.auth->fields); rc != 0) return rc;

    *dn = user.auth->dn;
    // Each pointer handed out is nulled in the auth, because the outputs now own the memory that
    // the UserAuth destructor would otherwise free.
    user.auth->dn = nullptr;
    *userIdValue = user.auth->text;
    user.auth->text = nullptr;
    *settings = user.auth->fields;
    user.auth->fields = nullptr;
    return authResult;
}
