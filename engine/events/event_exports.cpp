// The event functions of the engine's interface.
#include "common/wire/client_result_codes.h"
#include "engine/conference/conference_record.h"
#include "engine/conference/contact_join.h"
#include "engine/events/event_record.h"
#include "engine/events/qp_events.h"
#include "engine/message/message_record.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"

using namespace qpenv;

namespace {

// The record of a live event whose user lives, with `out` given.
template <typename Out>
QPResultCode Reach(QPEventHandle event, Out* out, std::shared_ptr<EventRecord>* record)
{
    // The owner goes into a local that ends here, so a getter keeps the record but not the user:
    // success means the user lived at this moment, not for the rest of the getter.
    if (event == nullptr || out == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<UserRecord> user;
    return EventAndUser(event, record, &user);
}

}  // namespace

QPResultCode QPGetEventType(QPEventHandle event, uint32_t* type)
{
    std::shared_ptr<EventRecord> record;
    if (QPResultCode rc = Reach(event, type, &record)) return rc;
    *type = record->type;
    return 0;
}

QPResultCode QPGetEventGMT(QPEventHandle event, uint32_t* time)
{
    std::shared_ptr<EventRecord> record;
    if (QPResultCode rc = Reach(event, time, &record)) return rc;
    *time = record->time;
    return 0;
}

QPResultCode QPGetEventSource(QPEventHandle event, void* text, uint32_t size)
{
    // The size is checked here because Reach tests the buffer for null alone.
    if (text == nullptr || size == 0) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<EventRecord> record;
    if (QPResultCode rc = Reach(event, text, &record)) return rc;
    return Utf8ToApiText(record->source, text, size);
}

QPResultCode QPGetEventConference(QPEventHandle event, QPConferenceHandle* conference)
{
    std::shared_ptr<EventRecord> record;
    if (QPResultCode rc = Reach(event, conference, &record)) return rc;
    *conference = nullptr;
    // The copy is the use that passes to the caller. It is taken before the handle is written out,
    // so on failure the caller holds null and has nothing to release.
    if (!CopyConference(record->conference)) return QP_ERR_NOT_FOUND;
    *conference = record->conference;
    return 0;
}

QPResultCode QPGetEventContact(QPEventHandle event, QPContactHandle* contact)
{
    std::shared_ptr<EventRecord> record;
    if (QPResultCode rc = Reach(event, contact, &record)) return rc;
    *contact = nullptr;
    if (!CopyContactHandle(record->contact)) return QP_ERR_NOT_FOUND;
    *contact = record->contact;
    return 0;
}

QPResultCode QPGetEventMessage(QPEventHandle event, QPMessageHandle* message)
{
    std::shared_ptr<EventRecord> record;
    if (QPResultCode rc = Reach(event, message, &record)) return rc;
    *message = CopyMessage(record->message) ? record->message : nullptr;
    // A missing message is no failure, unlike a missing conference or contact, so callers must
    // test the handle as well as the result.
    return 0;
}

QPResultCode QPGetEventFile(QPEventHandle event, QPFileHandle* file)
{
    std::shared_ptr<EventRecord> record;
    if (QPResultCode rc = Reach(event, file, &record)) return rc;
    *file = CopyFile(record->file) ? record->file : nullptr;
    return 0;
}

QPResultCode QPCopyEvent(QPEventHandle event, QPEventHandle* copy)
{
    if (copy == nullptr) return QP_ERR_BAD_PARAMETER;
    *copy = nullptr;
    if (event == nullptr) return 0;
    std::shared_ptr<EventRecord> record;
    std::shared_ptr<UserRecord> user;
    // A bad handle alone stops the copy. QP_E_OBJECT_GONE is passed over, so an event can gain a
    // use after its user is gone, though the getters then refuse it.
    if (QPResultCode rc = EventAndUser(event, &record, &user); rc == QP_ERR_BAD_PARAMETER) return rc;
    // This can fail although the lookup succeeded, when another thread gives back the last use in
    // between.
    if (!CopyEventHandle(event)) return QP_ERR_BAD_PARAMETER;
    *copy = event;
    return 0;
}

QPResultCode QPReleaseEvent(QPEventHandle* event)
{
    if (event == nullptr || *event == nullptr) return 0;
    // An unknown handle is left as it is by this call; the line below clears it in that case too.
    ReleaseEventHandle(event);
    *event = nullptr;
    return 0;
}
