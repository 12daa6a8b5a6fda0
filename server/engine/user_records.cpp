// Reading a user's directory entry into its record, and the re-read of cached users after 12 hours.
#include <cstring>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/base/dates.h"
#include "server/directory/directory_operations.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/user_policy.h"
#include "server/engine/user_sessions.h"

using engine_fields::FieldArray;

namespace {

// Keeps the in-memory records of users in step with the directory. QP_GetUserRecord looks for a
// record first and, on a miss, learns the entry's own name before it creates one. QP_ReadUserEntry
// supplies the settings, by reading the entry and applying the default policy. An existing record
// is read again only while its user is not connected and this interval has passed, and its
// settings, status and read time change under the record's lock.
constexpr uint32_t kRereadAfter = 43200;
// Set when a re-read finds the entry gone; a later successful re-read puts the status back to 1.
constexpr uint16_t kStatusUnknown = 6;

uint32_t Now()
{
    return KtrdateStampNow();
}

// A pooled connection taken for one call when the caller brings none.
class ConnectionFor {
  public:
    // A connection from the caller goes into conn_ alone, so the destructor does not give it back;
    // only one taken here lands in owned_. Check result() before using get().
    ConnectionFor(DirConnection* given, DirHandle* dir)
    {
        if (given != nullptr) {
            conn_ = given;
        } else {
            rc_ = DirGetConnection(dir, &owned_);
            conn_ = owned_;
        }
    }
    ~ConnectionFor() { DirReleaseConnection(&owned_); }
    // A copy would release the same pooled connection twice.
    ConnectionFor(const ConnectionFor&) = delete;
    ConnectionFor& operator=(const ConnectionFor&) = delete;
    DirConnection* get() const { return conn_; }
    RESULT result() const { return rc_; }

  private:
    DirConnection* owned_ = nullptr;
    DirConnection* conn_ = nullptr;
    RESULT rc_ = 0;
};

bool IsGone(RESULT rc)
{
    // The comparison is made on the mapped code, so different directory codes that map to this
    // value all count as gone.
    return QP_MapResultCode(rc) == 0xD124;
}

// The name of the entry `dn` leads to, as the directory states it.
RESULT EntryName(DirConnection* conn, QP_Engine* engine, const char* dn, std::string* own)
{
    ConnectionFor connection(conn, engine->directory.dir);
    if (connection.result() != QP_OK) return connection.result();
    std::string name(DIR_NAME_SIZE, '\0');
    if (RESULT rc = DirGetEntryInfo(connection.get(), dn, nullptr, name.data()); rc != QP_OK) return rc;
    // Cuts the fixed-size buffer down to the text before its first null; otherwise the padding
    // would become part of the name.
    name.resize(std::strlen(name.c_str()));
    *own = name.empty() ? std::string(dn) : name;
    return QP_OK;
}

}  // namespace

// The caller owns *settings after QP_OK; after a failure it is null.
RESULT QP_ReadUserEntry(DirConnection* conn, QP_Engine* engine, const char* dn, FIELD** settings)
{
    if (settings != nullptr) *settings = nullptr;
    if (engine == nullptr || dn == nullptr || settings == nullptr) return QP_ERR_BAD_PARAMETER;
    ConnectionFor connection(conn, engine->directory.dir);
    if (connection.result() != QP_OK) return connection.result();
    FieldArray wanted;
    if (RESULT rc = BuildAttributeList(wanted.out(), TABLE_OTHER_USER); rc != QP_OK) return rc;
    const char* idAttribute = engine->directory.userIdAttribute;
    // The configured id attribute is requested under its own name and renamed after the merge to
    // QP_A_SZ_AUTH_ATTRIBUTE, the tag UserPublicView copies.
    if (idAttribute != nullptr)
        if (RESULT rc = AddField(wanted.out(), idAttribute, 0, FM_PLAIN, 0, 0, FT_SZ); rc != QP_OK) return rc;
    if (RESULT rc = MapAttributeNames(connection.get(), wanted.get(), 1); rc != QP_OK) return rc;
    FIELD_OBJECT* found = nullptr;
    RESULT rc = DirReadEntry(connection.get(), dn, wanted.get(), &found);
    if (rc != QP_OK) {
        FreeObjects(&found);
        return rc;
    }
    FieldArray attributes(found != nullptr ? found->fields : nullptr);
    // Detached first, because FreeObjects would otherwise free the array `attributes` has taken
    // over.
    if (found != nullptr) found->fields = nullptr;
    FreeObjects(&found);
    MapAttributeNames(connection.get(), attributes.get(), 0);
    uint32_t disabled = 0;
    FieldArray out;
    rc = UserApplyPolicy(connection.get(), dn, attributes.get(), engine->directory.defaultPolicy, &disabled,
                         out.out());
    if (rc != QP_OK) return rc;
    if (idAttribute != nullptr) RenameFieldTag(out.get(), idAttribute, QP_A_SZ_AUTH_ATTRIBUTE);
    *settings = out.release();
    return QP_OK;
}

// `user` may be null when the caller only wants the record made or refreshed.
RESULT QP_GetUserRecord(DirConnection* conn, QP_Engine* engine, const char* requesterDn, const char* userDn,
                        QP_UserRecord** user)
{
    if (user != nullptr) *user = nullptr;
    if (engine == nullptr || requesterDn == nullptr || userDn == nullptr) return QP_ERR_BAD_PARAMETER;
    QP_UserRecord* record = nullptr;
    int created = 0;
    RESULT rc = QP_FindUserByDN(userDn, &record);
    if (rc == QP_ERR_NO_USER_RECORD) {
        // Only users the directory has get a record, under the entry's own name: names that lead nowhere
        // leave nothing behind, and another spelling of a known user's DN finds that user's record.
        std::string own;
        if (rc = EntryName(conn, engine, userDn, &own); rc != QP_OK) return rc;
        if (rc = QP_FindOrCreateUser(own.c_str(), &record, &created); rc != QP_OK) return rc;
    } else if (rc != QP_OK) {
        return rc;
    }
    // `created` stays 0 when the entry's own name led to a record that already existed; that
    // record then takes the other branch like one found at once.
    if (created) {
        // A new record arrives already locked, so it is filled before others can lock it, and
        // QP_UserUnlock ends that hold.
        record->lock.AssumeHeld();
        record->engine = engine;
        record->status = 1;
        rc = QP_ReadUserEntry(conn, engine, record->dn.c_str(), &record->settings);
        record->lastRead = Now();
        if (rc != QP_OK) {
            QP_RetireNewUser(record);  // gone since, or unreadable: no record stays without its settings
            return rc;
        }
        QP_UserUnlock(record);
    } else {
        bool changed = false;  // the status turned 6 or back: watchers are told once the record is free
        {
            UserLockGuard lock(record);
            if (lock.result() != QP_OK) return lock.result();
            if (!record->connected) {
                uint32_t now = Now();
                // The sum is done in 64 bits because it can pass the 32-bit limit: 4294960000 +
                // 43200 would wrap to 35904 and look long overdue. The test is strict, so a record
                // read at 1000 is due at 44201, not at 44200.
                if (record->lastRead + uint64_t{kRereadAfter} < now) {
                    FIELD* fresh = nullptr;
                    rc = QP_ReadUserEntry(conn, engine, userDn, &fresh);
                    // Stamped whatever the outcome, so a failing directory is asked again only
                    // after another full interval. Until then the old settings stay in use.
                    record->lastRead = now;
                    if (rc == QP_OK) {
                        FreeFields(&record->settings);
                        record->settings = fresh;
                        changed = record->status == kStatusUnknown;
                        if (changed) record->status = 1;
                    } else if (IsGone(rc)) {
                        changed = record->status != kStatusUnknown;
                        record->status = kStatusUnknown;
                        record->statusText.clear();
                    }
                } else if (record->status == kStatusUnknown) {
                    // Between re-reads a user known to be gone gives the same code without a
                    // directory call.
                    rc = 0xD124;
                }
            }
        }
        if (changed) QP_NotifyWatchers(record);
    }
    // The record is handed out even when rc is not 0, for instance for a user found gone; callers
    // must look at the code as well as the pointer.
    if (user != nullptr) *user = record;
    return rc;
}
