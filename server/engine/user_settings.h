// A user's own settings: reading them from the user's directory entry into the record's cache, and every
// change of them written to the directory first, the cache brought up to date only after the directory
// accepted it. Changes made for a client are limited to what a user may change about itself: the lists
// and settings its client keeps (contact list, client settings, custom statuses, privacy mode and the
// user's own privacy lists), never rights or policy values, never what the administrator locked. Also the
// password change and check, the look-up of a user ID, and the parser of a directory server
// entry text ("address,port,ssl,keyfile,weight").
//
// Operations that take a record lock it themselves; those named "locked record" expect the caller to
// hold it. Results are 16-bit codes, 0 = success; directory codes pass through.
#pragma once

#include <cstdint>

#include "server/base/fields.h"
#include "server/engine/user_sessions.h"

// Reads the user's entry (the user attribute table, the policy merged in) under the record lock; with an
// empty or no array the result replaces the cached settings, otherwise only the fields named by the array
// are merged into them. A given array is replaced by a copy of what was read. 0xB104 disabled user.
RESULT QP_GetAttributes(QP_UserRecord* session, FIELD** attributes);
RESULT QP_ReadUserSettings(QP_UserRecord* record, FIELD** attributes);

// Writes a client's change of its own settings: 0xD11C when it names anything but the user's own lists
// and settings, or something the administrator locked (nothing is written then).
RESULT QP_UpdateAttributes(QP_UserRecord* session, FIELD* modification);
// 0, or 0xD11C when `modification` names an attribute a user may not change about itself in `record`.
RESULT QP_CheckSelfWritable(QP_UserRecord* record, FIELD* modification);

// Writes `modification` (directory modification methods 2, 3, 5, 6; method 1 ignored) to the user's entry,
// then applies it to the cache (or, with `reread`, reads everything again). A refused write leaves the
// cache as it was. 0xD11C for a locked contact or custom status list.
RESULT QP_ModifyUserSettings(QP_UserRecord* record, int reread, FIELD* modification);
RESULT QP_ModifyLockedUserSettings(QP_UserRecord* record, FIELD* modification);
// 0xD11C when `modification` changes the contact list (or the custom statuses) and that list is locked.
RESULT QP_CheckListLocked(QP_UserRecord* record, FIELD* modification);
// Before the first change of a list that still comes from the policy: writes the list the user sees into
// the user's own entry and drops the marker.
RESULT QP_StoreDefaultLists(QP_UserRecord* record, const char* dn, FIELD* modification);

// Changes (or, without a new password, checks) the session user's password. The DN, old and new password
// come enciphered (QP_A_PARM1..3, key 1), or with `allowPlain` as QP_A_SZ_DN, QP_A_SZ_CREDENTIALS and
// QP_A_SZ_NEW_CREDENTIALS. 0xD11C password changes not enabled; 0xD10E DN or old password missing; 0xD131
// another user's DN (nothing reaches the directory).
RESULT QP_UpdateCredentials(QP_UserRecord* session, int allowPlain, FIELD* request);

// The DN of the user `userId` names (a field-allocator text: MemFree_t). 0xD101 missing arguments.
RESULT QP_GetDetails(QP_Engine* engine, const char* userId, char** dn);

// One server entry text into server fields of entry number `entry` (in the fields' flags byte);
// *found set when something was added. Nothing (and 0) for a text with fewer than four commas.
RESULT QP_ParseServerSpec(const char* text, uint8_t entry, FIELD** settings, int* found);

// The pooled directory connection of one operation on a locked record: the record's own when an outer
// operation holds one, else one taken now and given back when this goes.
class RecordConnection {
  public:
    explicit RecordConnection(QP_UserRecord* record);
    ~RecordConnection();
    RecordConnection(const RecordConnection&) = delete;
    RecordConnection& operator=(const RecordConnection&) = delete;
    DirConnection* get() const { return record_ != nullptr ? record_->directoryConnection : nullptr; }
    RESULT result() const { return rc_; }

  private:
    QP_UserRecord* record_ = nullptr;
    bool owned_ = false;
    RESULT rc_ = 0;
};
