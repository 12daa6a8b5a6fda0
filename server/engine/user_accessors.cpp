// Read-only accessors of user records and sessions, and the per-user limits on contacts and folders.
#include "server/engine/user_accessors.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/stored_lists/stored_lists.h"
#include "common/wire/client_result_codes.h"
#include "server/base/field_allocator.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

using engine_fields::FieldArray;

namespace {

// Answers questions about one record, or a list of them, by checking the pointers, locking the
// record through UserLockGuard and copying the value out; if the lock cannot be had, the call ends
// with the guard's result. The three name getters share CopyName, while the details calls gather
// name fields with BuildDetails into a separate array and nest that in the caller's.
// QP_CopySessionDN and QP_ListUserDNs read the DN without a lock, and the session display name is
// read under memoryLock alone. The limit checks also write: CachedCount stores a fresh count in
// the record, so it has to run under the record lock.
void CopyToBuffer(std::string_view text, char* buffer, uint32_t size)
{
    // The size must be at least 1, which the callers check, because size - 1 would wrap at 0. With
    // size 8, a 10-byte text is cut to 7 bytes and the terminator goes into buffer[7]. The cut
    // counts bytes, so it can split a multi-byte character.
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The first value of a settings field: the field itself, or the first member of a multi-valued one.
FIELD* FirstValue(FIELD* settings, const char* tag)
{
    FIELD* first = nullptr;
    // The callback returns true to end the walk at the first value; without a value the result
    // stays null. The pointer refers into settings, so use it only while the record lock is held.
    engine_fields::ForEachValue(engine_fields::FindPresent(settings, tag), [&](FIELD& value) {
        first = &value;
        return true;
    });
    return first;
}

RESULT CopyName(QP_UserRecord* user, const char* tag, char* buffer, uint32_t size)
{
    if (user == nullptr || buffer == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    // Emptied before the lock is tried, so the caller has a terminated text on every later return.
    buffer[0] = '\0';
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    // A present field with an empty text is still the user's (empty) name.
    FIELD* field = LocateField(tag, user->settings, nullptr);
    // An absent name is a success with an empty buffer, whereas a value found with empty text
    // gives QP_ERR_EMPTY_NAME below.
    if (field == nullptr || field->method == FM_IGNORE) return QP_OK;
    FIELD* value = field->type == FT_MULTI ? reinterpret_cast<FIELD*>(field->value) : field;
    // A multi-valued field may have no array, or one that starts with its terminator; both count
    // as no name.
    if (value == nullptr || value->tag == nullptr) return QP_OK;
    const std::string_view text = engine_fields::TextOf(*value);
    if (text.empty()) return QP_ERR_EMPTY_NAME;
    CopyToBuffer(text, buffer, size);
    return QP_OK;
}

// The details array of a record: its DN and the name fields it has. The caller holds the record lock.
RESULT BuildDetails(QP_UserRecord* user, FieldArray* details)
{
    if (RESULT rc = engine_fields::AddTextField(details->out(), QP_A_SZ_DN, user->dn, FT_DN); rc != QP_OK) return rc;
    for (const char* tag : {ATTR_GIVEN_NAME, ATTR_SURNAME, ATTR_FULL_NAME}) {
        FIELD* value = FirstValue(user->settings, tag);
        // A name the user lacks is left out of the details rather than added empty.
        if (value == nullptr) continue;
        if (RESULT rc = engine_fields::AddTextField(details->out(), tag, engine_fields::TextOf(*value), FT_SZ);
            rc != QP_OK)
            return rc;
    }
    return QP_OK;
}

// Calls `visit(QP_UserRecord*)` for each user handle of a numeric-tag list.
template <class Visit>
RESULT ForEachUser(N_FIELD* users, Visit visit)
{
    // A null list is treated as an empty one, and tag 0 ends the array.
    for (N_FIELD* entry = users; entry != nullptr && entry->tag != 0; ++entry) {
        if (entry->tag == N_FIELD_BLANK_TAG || entry->value == 0) continue;
        // The first failure ends the walk, and whatever earlier visits appended stays in the
        // caller's array.
        if (RESULT rc = visit(reinterpret_cast<QP_UserRecord*>(entry->value)); rc != QP_OK) return rc;
    }
    return QP_OK;
}

// The record's count of contact-list items, counted from the cached list while it is 0.
uint32_t CachedCount(QP_UserRecord* user, uint32_t QP_UserRecord::*count,
                     RESULT (*countItems)(FIELD*, uint32_t*))
{
    // Zero doubles as "not counted yet", so a user without items is counted again at each call.
    // When counting fails, the field stays 0 and 0 is what the limit check receives.
    if (user->*count == 0) {
        uint32_t counted = 0;
        if (countItems(user->settings, &counted) == QP_OK) user->*count = counted;
    }
    return user->*count;
}

}  // namespace

RESULT QP_GetUserFullName(QP_UserRecord* user, char* buffer, uint32_t size)
{
    return CopyName(user, ATTR_FULL_NAME, buffer, size);
}

RESULT QP_GetUserGivenName(QP_UserRecord* user, char* buffer, uint32_t size)
{
    return CopyName(user, ATTR_GIVEN_NAME, buffer, size);
}

RESULT QP_GetUserSurname(QP_UserRecord* user, char* buffer, uint32_t size)
{
    return CopyName(user, ATTR_SURNAME, buffer, size);
}

RESULT QP_CopySessionDN(QP_UserRecord* user, char** dn)
{
    if (user == nullptr || dn == nullptr) return QP_ERR_BAD_PARAMETER;
    *dn = nullptr;
    return engine_fields::NewTextCopy(user->dn, dn);  // set at creation, never changed
}

RESULT QP_AddUserDetails(QP_UserRecord* user, const char* tag, FIELD** array)
{
    if (user == nullptr || tag == nullptr || array == nullptr) return QP_ERR_BAD_PARAMETER;
    // Lives outside the locked block: it is filled under the lock and nested after the lock is
    // released. A failure while building leaves the caller's array as it was.
    FieldArray details;
    {
        UserLockGuard lock(user);
        if (lock.result() != QP_OK) return lock.result();
        if (RESULT rc = BuildDetails(user, &details); rc != QP_OK) return rc;
    }
    return engine_fields::AddNestedField(array, tag, details);
}

RESULT QP_ListUserDNs(N_FIELD* users, FIELD** out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    return ForEachUser(users, [&](QP_UserRecord* user) {
        return engine_fields::AddTextField(out, QP_A_SZ_DN, user->dn, FT_DN);
    });
}

RESULT QP_ListUserDetails(N_FIELD* users, FIELD** out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    // Each record is locked in its own turn, so the details of different users can stem from
    // different moments.
    return ForEachUser(users, [&](QP_UserRecord* user) { return QP_AddUserDetails(user, QP_A_FA_USER_DETAILS, out); });
}

RESULT QP_IsArchived(QP_UserRecord* user, uint32_t* archived)
{
    if (user == nullptr || archived == nullptr) return QP_ERR_BAD_PARAMETER;
    *archived = 0;
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    // An absent setting, or a text such as "0" or "yes", leaves the answer at 0.
    FIELD* value = FirstValue(user->settings, "vqpArchive");
    *archived = value != nullptr && engine_fields::TextOf(*value) == "1" ? 1 : 0;
    return QP_OK;
}

RESULT QP_GetSessionAddress(QP_UserRecord* session, char* buffer, uint32_t size)
{
    if (session == nullptr || buffer == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    buffer[0] = '\0';
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    CopyToBuffer(session->clientAddress, buffer, size);
    return QP_OK;
}

RESULT QP_GetSessionDisplayName(QP_UserRecord* session, char* buffer, uint32_t size, int* isDn)
{
    if (session == nullptr || buffer == nullptr || size == 0 || isDn == nullptr) return QP_ERR_BAD_PARAMETER;
    // Held across both the choice and the copy, so that *isDn matches the text in the buffer.
    qp::MutexLock memory(session->memoryLock);
    *isDn = session->userIdValue.empty() ? 1 : 0;
    CopyToBuffer(*isDn ? session->dn : session->userIdValue, buffer, size);
    return QP_OK;
}

RESULT QP_GetSessionClient(QP_UserRecord* session, char* buffer, uint32_t size, uint32_t* releaseDate)
{
    if (session == nullptr || buffer == nullptr || size == 0 || releaseDate == nullptr) return QP_ERR_BAD_PARAMETER;
    buffer[0] = '\0';
    *releaseDate = 0;
    // Taken for its result alone: the caller learns of a record that cannot be locked as it would
    // from the other session calls.
    UserLockGuard lock(session);
    return lock.result();
}

RESULT QP_GetSessionUserAgent(QP_UserRecord* session, char* buffer, uint32_t size)
{
    if (session == nullptr || buffer == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    buffer[0] = '\0';
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    CopyToBuffer(session->userAgent, buffer, size);
    return QP_OK;
}

RESULT QP_GetSessionEngine(QP_UserRecord* session, QP_Engine** engine)
{
    if (session == nullptr || engine == nullptr) return QP_ERR_BAD_PARAMETER;
    *engine = nullptr;
    // Covers the reading of the pointer only; the engine is neither copied nor kept locked for the
    // caller.
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    *engine = session->engine;
    return QP_OK;
}

RESULT QP_CheckContactLimit(QP_UserRecord* user, uint32_t adding)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    // One lock spans the counting and the check, so both work on the same settings.
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    return QP_CheckContactCount(user->settings, CachedCount(user, &QP_UserRecord::contactCount, CountContactItems),
                                adding);
}

RESULT QP_CheckFolderLimit(QP_UserRecord* user)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    return QP_CheckFolderCount(user->settings, CachedCount(user, &QP_UserRecord::folderCount, CountFolderItems));
}

RESULT QP_IsAttributeLocked(QP_UserRecord* user, const char* attribute, uint32_t* locked)
{
    if (user == nullptr || attribute == nullptr || locked == nullptr) return QP_ERR_BAD_PARAMETER;
    *locked = 0;
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    return QP_IsAttributeLockedIn(user->settings, attribute, locked);
}
