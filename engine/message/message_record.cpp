/*
 * Keeps messages and file offers behind handles, one table for each kind, with the same three
 * templates serving both. A record enters through Add, is found again by WithUser, which accepts
 * it only while its owning user is alive, and leaves through Release. The record's conference use
 * goes with it: it is given back when the last handle use ends, or at once if the table can't
 * store the record.
 */
#include "engine/message/message_record.h"

#include "engine/base/handle_table.h"
#include "engine/session/result_names.h"

namespace qpenv {
namespace {

HandleTable<MessageRecord>& Messages()
{
    static HandleTable<MessageRecord> table;
    return table;
}

HandleTable<FileRecord>& Files()
{
    static HandleTable<FileRecord> table;
    return table;
}

template <typename Record>
uint32_t Add(HandleTable<Record>& table, std::shared_ptr<Record> record, MM_VOID* out)
{
    // Saved first because the move below empties `record`, and a failed add must still give this
    // use back.
    QPConferenceHandle conference = record->conference;
    *out = table.Add(std::move(record));
    if (*out != nullptr) return 0;
    ReleaseConference(&conference);
    return kNoMemory;
}

template <typename Record>
uint32_t WithUser(HandleTable<Record>& table, MM_VOID handle, std::shared_ptr<Record>* record,
                  std::shared_ptr<UserRecord>* user)
{
    *record = table.Find(handle);
    if (!*record) return QP_ERR_BAD_PARAMETER;
    *user = (*record)->owner.lock();
    // A user being torn down counts as gone even though its object still exists.
    if (!*user || (*user)->tearingDown) return QP_E_OBJECT_GONE;
    return 0;
}

template <typename Record>
bool Release(HandleTable<Record>& table, MM_VOID* handle)
{
    std::shared_ptr<Record> last;
    if (!table.Release(*handle, &last)) return false;
    // `last` is filled only when no use remains; earlier releases leave the conference alone.
    if (last) ReleaseConference(&last->conference);
    *handle = nullptr;
    return true;
}

}  // namespace

uint32_t NewMessage(std::shared_ptr<MessageRecord> record, QPMessageHandle* out)
{
    return Add(Messages(), std::move(record), out);
}

uint32_t NewFile(std::shared_ptr<FileRecord> record, QPFileHandle* out)
{
    return Add(Files(), std::move(record), out);
}

uint32_t MessageAndUser(QPMessageHandle handle, std::shared_ptr<MessageRecord>* message,
                        std::shared_ptr<UserRecord>* user)
{
    return WithUser(Messages(), handle, message, user);
}

uint32_t FileAndUser(QPFileHandle handle, std::shared_ptr<FileRecord>* file, std::shared_ptr<UserRecord>* user)
{
    return WithUser(Files(), handle, file, user);
}

bool CopyMessage(QPMessageHandle handle)
{
    return handle != nullptr && Messages().Retain(handle);
}

bool CopyFile(QPFileHandle handle)
{
    return handle != nullptr && Files().Retain(handle);
}

bool ReleaseMessageHandle(QPMessageHandle* handle)
{
    return Release(Messages(), handle);
}

bool ReleaseFileHandle(QPFileHandle* handle)
{
    return Release(Files(), handle);
}

}  // namespace qpenv
