// The exported saved statuses: read from the kept login data, changed with "updateattribs".
#include <cstdlib>
#include <string>

#include "common/wire/client_result_codes.h"
#include "engine/data/stored_data.h"
#include "engine/objects/item_record.h"
#include "engine/objects/list_records.h"
#include "engine/session/qp_user.h"
#include "engine/session/result_names.h"
#include "engine/session/user_rights.h"
#include "engine/settings/qp_settings.h"
#include "engine/text/api_text.h"
#include "engine/text/qp_text.h"
#include "server/base/field_owner.h"

using namespace qpenv;
using qpfields::FieldArray;

namespace {

// The saved-status records of the kept data, or null.
FIELD* Statuses(UserRecord& user)
{
    // The result points into the kept data, so it and any record reached through it may be used
    // only while the user's lock is held.
    FIELD* list = qpfields::FindField(user.userData, "QP_A_FA_CUSTOM_STATUSES");
    return list != nullptr && list->type == FT_FA ? reinterpret_cast<FIELD*>(list->value) : nullptr;
}

// Null for an index past the end, which the callers report as QP_ERR_INDEX_RANGE. The pointer is
// good only under the current lock; after unlocking, the record must be looked up again by its
// index.
FIELD* StatusAt(UserRecord& user, uint32_t index)
{
    FIELD* records = Statuses(user);
    return index < CountFields(records) ? &records[index] : nullptr;
}

// True when a saved status other than `skip` has this title (without regard to case).
bool TitleTaken(UserRecord& user, const std::string& title, const FIELD* skip)
{
    FIELD* records = Statuses(user);
    for (FIELD* r = records; r != nullptr && r->tag != nullptr; ++r)
        if (r != skip && QPUtf8Compare(QPEntryText(r, "QP_A_SZ_DISPLAY_NAME").c_str(), title.c_str(), 0) == 0)
            return true;
    return false;
}

// The checks of every change: a live user whose administrator has not locked the list.
uint32_t BeginChange(QPUserHandle handle, std::shared_ptr<UserRecord>* user)
{
    *user = UserOf(handle);
    if (!*user) return QP_ERR_BAD_PARAMETER;
    // This lock ends on return, so the check holds for that moment only. Each caller locks again
    // to read or edit the records.
    UserLock lock(**user);
    if (lock.rc() != 0) return lock.rc();
    return QPUserIsAttrLocked(**user, "vqpCustomStatusList") ? QP_ERR_NOT_PERMITTED : 0;
}

// The request belongs to the caller because create and remove merge it into the kept data after
// the agent accepts it. Callers must have let go of the user's lock, as this waits for the agent.
uint32_t SendStatuses(UserRecord& user, FieldArray& records, FieldArray* request)
{
    if (const RESULT rc = qpfields::AddNestedField(request->out(), "QP_A_FA_CUSTOM_STATUSES", records)) return rc;
    return QPAsk(user, "updateattribs", request->get());
}

}  // namespace

QPResultCode QPCanModifySavedStatusList(QPUserHandle handle, uint32_t* flag)
{
    auto user = UserOf(handle);
    if (!user || flag == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    *flag = QPUserIsAttrLocked(*user, "vqpCustomStatusList") ? 0 : 1;
    return 0;
}

QPResultCode QPGetSavedStatusCount(QPUserHandle handle, uint32_t* count)
{
    auto user = UserOf(handle);
    if (!user || count == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLock lock(*user);
    if (lock.rc() != 0) return lock.rc();
    *count = CountFields(Statuses(*user));
    return 0;
}

// Copies the texts under the lock and converts them after it is released. All outputs are reset
// first, so a bad index leaves type 0 and empty texts. A record without a type also reads as 0,
// and a title that does not fit returns before the message is written.
QPResultCode QPGetSavedStatus(QPUserHandle handle, uint32_t index, uint16_t* type, void* title, uint32_t titleSize,
                              void* message, uint32_t messageSize)
{
    auto user = UserOf(handle);
    if (!user || type == nullptr || title == nullptr || titleSize == 0 || message == nullptr || messageSize == 0)
        return QP_ERR_BAD_PARAMETER;
    *type = 0;
    ApiTextClear(title, titleSize);
    ApiTextClear(message, messageSize);
    std::string name, body;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* record = StatusAt(*user, index);
        if (record == nullptr) return QP_ERR_INDEX_RANGE;
        *type = static_cast<uint16_t>(std::strtoul(QPEntryText(record, "QP_A_SZ_TYPE").c_str(), nullptr, 10));
        name = QPEntryText(record, "QP_A_SZ_DISPLAY_NAME");
        body = QPEntryText(record, "QP_A_SZ_MESSAGE_BODY");
    }
    if (const uint32_t rc = Utf8ToApiText(name, title, titleSize)) return rc;
    return Utf8ToApiText(body, message, messageSize);
}

QPResultCode QPCreateSavedStatus(QPUserHandle handle, uint16_t type, const void* title, const void* message)
{
    if (ApiTextIsEmpty(title)) return QP_ERR_BAD_PARAMETER;
    const std::string name = ApiTextToUtf8(title);
    const std::string body = ApiTextToUtf8(message);
    std::shared_ptr<UserRecord> user;
    if (const uint32_t rc = BeginChange(handle, &user)) return rc;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        // No record is to be skipped here, since a new status may share its title with none of the
        // existing ones.
        if (TitleTaken(*user, name, nullptr)) return QP_E_DUPLICATE_TITLE;
    }
    // Three levels are built from the inside out: the fields of one status in `record`, that
    // status in `records`, and the list in `request`.
    FieldArray record, records, request;
    if (const RESULT rc = qpfields::AddTextField(record.out(), "QP_A_SZ_DISPLAY_NAME", name, FT_SZ)) return rc;
    if (const RESULT rc = qpfields::AddTextField(record.out(), "QP_A_SZ_TYPE", std::to_string(type), FT_SZ))
        return rc;
    if (!body.empty())
        if (const RESULT rc = qpfields::AddTextField(record.out(), "QP_A_SZ_MESSAGE_BODY", body, FT_SZ)) return rc;
    // FM_ADD_VALUES marks the status as an addition to the list, so the request carries just this
    // one record and not the existing ones.
    if (const RESULT rc = qpfields::AddNestedField(records.out(), "QP_A_FA_STATUS", record, FT_FA, 0, FM_ADD_VALUES))
        return rc;
    if (const uint32_t rc = SendStatuses(*user, records, &request)) return rc;
    return QPMergeReply(*user, request.get());
}

// Sends a change as two records in one request: the old status to delete and the edited one to
// add. The kept record is edited in place before sending, so success needs no merge and failure
// has to put the old fields back.
QPResultCode QPSetSavedStatus(QPUserHandle handle, uint32_t index, uint16_t type, const void* title,
                              const void* message)
{
    if (ApiTextIsEmpty(title)) return QP_ERR_BAD_PARAMETER;
    const std::string name = ApiTextToUtf8(title);
    const std::string body = ApiTextToUtf8(message);
    std::shared_ptr<UserRecord> user;
    if (const uint32_t rc = BeginChange(handle, &user)) return rc;
    FieldArray records, request, saved;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* record = StatusAt(*user, index);
        if (record == nullptr) return QP_ERR_INDEX_RANGE;
        const std::string old = QPEntryText(record, "QP_A_SZ_DISPLAY_NAME");
        // An unchanged title skips the search. Changing only the case, say "Lunch" to "lunch",
        // does search, but the record itself is skipped, so it does not clash with its own old
        // title.
        if (old != name && TitleTaken(*user, name, record)) return QP_E_DUPLICATE_TITLE;
        // The copy for undoing the edit must be made before the first change below.
        if (const RESULT rc = CopyFieldArray(saved.out(), reinterpret_cast<FIELD*>(record->value))) return rc;
        // The delete copy is also taken before the edits, since it has to carry the values the
        // directory still holds.
        if (const uint32_t rc = QPAddRecordCopy(records.out(), record, FM_DELETE_VALUES)) return rc;
        FIELD* fields = reinterpret_cast<FIELD*>(record->value);
        if (qpfields::FindField(fields, "QP_A_SZ_DISPLAY_NAME") != nullptr)
            if (const uint32_t rc = QPSetRecordText(record, "QP_A_SZ_DISPLAY_NAME", name)) return rc;
        if (qpfields::FindField(fields, "QP_A_SZ_TYPE") != nullptr)
            if (const uint32_t rc = QPSetRecordText(record, "QP_A_SZ_TYPE", std::to_string(type))) return rc;
        // A message is set whether or not the record had one, while title and type are rewritten
        // only where the field exists. An empty message blanks an existing field and otherwise
        // changes nothing.
        if (!body.empty()) {
            if (const uint32_t rc = QPSetRecordText(record, "QP_A_SZ_MESSAGE_BODY", body)) return rc;
        } else if (FIELD* field = qpfields::FindField(reinterpret_cast<FIELD*>(record->value),
                                                           "QP_A_SZ_MESSAGE_BODY")) {
            BlankField(field);
        }
        // Copied after the edits, so this record carries the new values and follows the delete in
        // the request.
        if (const uint32_t rc = QPAddRecordCopy(records.out(), record, FM_ADD_VALUES)) return rc;
    }
    const uint32_t rc = SendStatuses(*user, records, &request);
    if (rc == 0) return 0;
    // Not taken by the agent: the status shows what the directory holds.
    UserLock lock(*user);
    // The record is looked up again because the lock was released while sending. The saved fields
    // go in first and the edited ones are freed after; release() gives up ownership, so `saved`
    // does not free what the record now holds.
    if (lock.rc() == 0)
        if (FIELD* record = StatusAt(*user, index)) {
            FIELD* edited = reinterpret_cast<FIELD*>(record->value);
            record->value = reinterpret_cast<uintptr_t>(saved.release());
            FreeFields(&edited);
        }
    return rc;
}

QPResultCode QPRemoveSavedStatus(QPUserHandle handle, uint32_t index)
{
    std::shared_ptr<UserRecord> user;
    if (const uint32_t rc = BeginChange(handle, &user)) return rc;
    FieldArray records, request;
    {
        UserLock lock(*user);
        if (lock.rc() != 0) return lock.rc();
        FIELD* record = StatusAt(*user, index);
        if (record == nullptr) return QP_ERR_INDEX_RANGE;
        // The whole record is copied with the delete mark, under the lock because it points into
        // the kept data. That copy serves twice: it tells the agent what to remove and, once
        // accepted, is merged to remove the same status here.
        if (const uint32_t rc = QPAddRecordCopy(records.out(), record, FM_DELETE_VALUES)) return rc;
    }
    if (const uint32_t rc = SendStatuses(*user, records, &request)) return rc;
    // Taken by the agent: the status leaves the kept list too.
    return QPMergeReply(*user, request.get());
}
