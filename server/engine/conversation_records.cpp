// Conversation segments: building the header and the event arrays, handing finished segments to the
// application callback, and the process-wide accounting of open segments.
#include "server/engine/conversation_records.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "common/wire/client_result_codes.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"

using engine_fields::FieldArray;

namespace {

// Records a conference as segments, each a nested field array with a header of participants and
// invitees followed by events. Events are recorded only while the conference has archived members,
// and the first one opens a segment if none is open. A flush offers the segment to the application
// callback; refused segments wait in the conference's unclaimed list and go first next time.
// Message bytes are counted per segment and in a process-wide total behind one mutex.
constexpr char kInvites[] = "QP_A_FA_INVITES";
// Upper bound in bytes for the DN and each name copied into a record.
constexpr size_t kDetailsLimit = 512;

// Shared by all conferences of the process. `total` counts message body bytes in open segments,
// `threshold` is compared with a single segment's size, and `ceiling` is only kept and reported
// here. `lock` guards the other fields.
struct Accounting {
    std::mutex lock;
    uint32_t threshold = QP_ARCHIVE_THRESHOLD;
    uint32_t ceiling = QP_ARCHIVE_CEILING;
    uint32_t total = 0;
};
Accounting g_accounting;

void AddToTotal(uint32_t bytes)
{
    std::lock_guard lock(g_accounting.lock);
    g_accounting.total += bytes;
}

void SubtractFromTotal(uint32_t bytes)
{
    std::lock_guard lock(g_accounting.lock);
    // Stops at zero: taking 150 from a total of 100 leaves 0 instead of wrapping to a huge number.
    g_accounting.total -= std::min(bytes, g_accounting.total);
}

// Returns a copy and releases the mutex. The caller may flush next, which takes the same mutex
// again and would deadlock if it were still held.
uint32_t Threshold()
{
    std::lock_guard lock(g_accounting.lock);
    return g_accounting.threshold;
}

RESULT AddNumber(FIELD** array, const char* tag, uint32_t value)
{
    return AddField(array, tag, 0, FM_PLAIN, 0, value, FT_UD);
}

// Appends a text field unless the text is empty.
RESULT AddOptionalText(FIELD** array, const char* tag, const std::string& text)
{
    return text.empty() ? QP_OK : engine_fields::AddTextField(array, tag, text, FT_SZ);
}

// The DN is written even when it is empty; name parts without text are left out.
RESULT AddDetails(FIELD** array, const char* tag, const QpUserDetails& details)
{
    FieldArray fields;
    RESULT rc = engine_fields::AddTextField(fields.out(), QP_A_SZ_DN, details.dn, FT_DN);
    if (rc == QP_OK) rc = AddOptionalText(fields.out(), ATTR_GIVEN_NAME, details.givenName);
    if (rc == QP_OK) rc = AddOptionalText(fields.out(), ATTR_SURNAME, details.surname);
    if (rc == QP_OK) rc = AddOptionalText(fields.out(), ATTR_FULL_NAME, details.fullName);
    if (rc == QP_OK) rc = engine_fields::AddNestedField(array, tag, fields);
    return rc;
}

RESULT AddMembers(FIELD** header, const char* tag, const std::vector<QP_UserRecord*>& members)
{
    // No members means no field at all, not an empty list.
    if (members.empty()) return QP_OK;
    FieldArray list;
    // Copying the details locks each member in turn. A busy member appears with its DN alone.
    for (QP_UserRecord* member : members)
        if (RESULT rc = AddDetails(list.out(), QP_A_FA_USER_DETAILS, QP_CopyUserDetails(member, kDetailsLimit));
            rc != QP_OK)
            return rc;
    return engine_fields::AddNestedField(header, tag, list);
}

RESULT BeginSegment(QP_Conference* conference, uint32_t time)
{
    // The counter goes into the identity before the view is made, so the header's object ID
    // belongs to this segment. A number is used up even when building the header fails.
    ++conference->segmentCounter;
    conference->identity.SetPart5(conference->segmentCounter);
    QpConferenceView view(*conference);
    FieldArray header, segment;
    RESULT rc = AddNumber(header.out(), QP_A_UD_DATE, time);
    if (rc == QP_OK) rc = engine_fields::AddTextField(header.out(), QP_A_SZ_OBJECT_ID, view.guid, FT_DN);
    if (rc == QP_OK) rc = AddMembers(header.out(), QP_A_FA_PARTICIPANTS, conference->participants);
    if (rc == QP_OK) rc = AddMembers(header.out(), kInvites, conference->invitees);
    if (rc == QP_OK) rc = engine_fields::AddNestedField(segment.out(), QP_A_FA_CONVERSATION, header);
    if (rc != QP_OK) return rc;
    // The segment is attached only when its header is complete, so a failure leaves the conference
    // with no half-built segment.
    conference->segment = segment.release();
    conference->segmentSize = 0;
    return QP_OK;
}

// Starts the event array of `type` at `time`; the caller adds the type's fields and hands it to Append.
RESULT NewEvent(FieldArray& event, uint32_t type, uint32_t time)
{
    RESULT rc = AddNumber(event.out(), QP_A_UD_EVENT, type);
    return rc == QP_OK ? AddNumber(event.out(), QP_A_UD_DATE, time) : rc;
}

// Appends a finished event array to the segment, beginning one first when none is open.
RESULT Append(QP_Conference* conference, FieldArray& event, uint32_t time)
{
    // The header lists the members at the moment of this first event, not those at the time of a
    // later one.
    if (conference->segment == nullptr)
        if (RESULT rc = BeginSegment(conference, time); rc != QP_OK) return rc;
    return engine_fields::AddNestedField(&conference->segment, QP_A_FA_EVENT, event);
}

// A null conference counts as not recording, so the event functions return success for it before
// they look at their other arguments.
bool Recording(QP_Conference* conference)
{
    return conference != nullptr && conference->archivedCount > 0;
}

RESULT AddDetailsEvent(QP_Conference* conference, uint32_t type, const char* dn, const char* givenName,
                       const char* surname, const char* fullName, uint32_t time)
{
    if (!Recording(conference)) return QP_OK;
    if (dn == nullptr) return QP_ERR_BAD_PARAMETER;
    // Constructing a string from a null pointer is undefined, so missing names become empty text,
    // which AddDetails then omits.
    auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
    FieldArray event;
    RESULT rc = NewEvent(event, type, time);
    if (rc == QP_OK)
        rc = AddDetails(event.out(), QP_A_FA_USER_DETAILS, {dn, text(givenName), text(surname), text(fullName)});
    // The event is finished before Append, so a failure while building it does not open a segment.
    if (rc == QP_OK) rc = Append(conference, event, time);
    return rc;
}

// Hands one segment to the callback. False when the callee refused it (non-zero status, pointer kept).
bool HandOn(QP_Conference* conference, FIELD*& segment)
{
    // The callee gets a copy of the pointer and shows by clearing it that it now owns the segment.
    // If it stays set, status 0 means the callee is done with it, and any other status leaves it
    // with the caller.
    FIELD* lent = segment;
    const uint32_t status = QP_CallApp(conference->engine, QP_CB_CONVERSATION_RECORD, &lent);
    if (lent == nullptr) {  // taken
        segment = nullptr;
        return true;
    }
    if (status == 0) {  // read during the call; the engine frees it
        FreeFields(&segment);
        return true;
    }
    return false;
}

// The first value of a setting as text (empty when absent), cut to `limit` bytes.
std::string FirstValue(FIELD* settings, const char* name, size_t limit)
{
    std::string out;
    engine_fields::ForEachValue(engine_fields::FindPresent(settings, name), [&](FIELD& value) {
        out = std::string(engine_fields::TextOf(value).substr(0, limit));
        return true;
    });
    return out;
}

}  // namespace

// Returns copies, so the caller needs no lock afterwards. A null user gives empty details, and a
// user whose lock cannot be had gives the DN only.
QpUserDetails QP_CopyUserDetails(QP_UserRecord* user, size_t limit)
{
    QpUserDetails details;
    if (user == nullptr) return details;
    details.dn = user->dn.substr(0, limit);  // set at creation, never changed
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return details;
    details.givenName = FirstValue(user->settings, ATTR_GIVEN_NAME, limit);
    details.surname = FirstValue(user->settings, ATTR_SURNAME, limit);
    details.fullName = FirstValue(user->settings, ATTR_FULL_NAME, limit);
    return details;
}

RESULT QP_ArchiveStatsInit(QP_Engine*, uint32_t ceiling, uint32_t threshold)
{
    std::lock_guard lock(g_accounting.lock);
    // A ceiling of 0x100000 or less falls back to the default, while 0x100001 is accepted. The
    // threshold can be raised above its default but not lowered. The running total is left alone.
    g_accounting.ceiling = ceiling > 0x100000 ? ceiling : QP_ARCHIVE_CEILING;
    g_accounting.threshold = threshold > QP_ARCHIVE_THRESHOLD ? threshold : QP_ARCHIVE_THRESHOLD;
    return QP_OK;
}

RESULT QP_ArchiveStatsTerm()
{
    return QP_OK;
}

RESULT QP_ArchiveStatsGet(QP_Engine*, uint32_t* threshold, uint32_t* ceiling, uint32_t* total)
{
    // The outputs are optional and are cleared first. The values are then read under one lock, so
    // they belong to the same moment.
    for (uint32_t* out : {threshold, ceiling, total})
        if (out != nullptr) *out = 0;
    std::lock_guard lock(g_accounting.lock);
    if (threshold != nullptr) *threshold = g_accounting.threshold;
    if (ceiling != nullptr) *ceiling = g_accounting.ceiling;
    if (total != nullptr) *total = g_accounting.total;
    return QP_OK;
}

RESULT QP_StartConversation(QP_Conference* conference, uint32_t time)
{
    if (conference == nullptr) return QP_ERR_BAD_PARAMETER;
    // Calling this again while a segment is open changes nothing, and neither the counter nor the
    // header is touched.
    if (!Recording(conference) || conference->segment != nullptr) return QP_OK;
    return BeginSegment(conference, time);
}

RESULT QP_ConversationAddJoin(QP_Conference* conference, const char* dn, const char* givenName, const char* surname,
                              const char* fullName, uint32_t time)
{
    RESULT rc = AddDetailsEvent(conference, QP_EVENT_RECORD_JOIN, dn, givenName, surname, fullName, time);
    // AddDetailsEvent also reports success when nothing is recorded, so the check is repeated to
    // avoid a flush then. Flushing after a join makes the next segment start with a fresh header
    // of the participants.
    if (rc == QP_OK && Recording(conference)) rc = QP_FlushConversation(conference);
    return rc;
}

// Does not flush, so a rejection stays in the open segment until a join, leave, end or long
// message hands it on.
RESULT QP_ConversationAddReject(QP_Conference* conference, const char* dn, const char* givenName,
                                const char* surname, const char* fullName, uint32_t time)
{
    return AddDetailsEvent(conference, QP_EVENT_RECORD_REJECT, dn, givenName, surname, fullName, time);
}

RESULT QP_ConversationAddLeave(QP_Conference* conference, const char* dn, uint32_t time)
{
    if (!Recording(conference)) return QP_OK;
    if (dn == nullptr) return QP_ERR_BAD_PARAMETER;
    FieldArray event;
    RESULT rc = NewEvent(event, QP_EVENT_RECORD_LEAVE, time);
    if (rc == QP_OK) rc = engine_fields::AddTextField(event.out(), QP_A_SZ_DN, dn, FT_DN);
    if (rc == QP_OK) rc = Append(conference, event, time);
    // Ends the segment with the departure, so the next header is built from the participant list
    // as it stands then.
    if (rc == QP_OK) rc = QP_FlushConversation(conference);
    return rc;
}

RESULT QP_ConversationAddInvite(QP_Conference* conference, const char* inviterDn, uint32_t time,
                                QP_UserRecord* invitee)
{
    if (!Recording(conference)) return QP_OK;
    if (inviterDn == nullptr || invitee == nullptr) return QP_ERR_BAD_PARAMETER;
    // The invitee's lock is held only during this copy, not while the event is built.
    QpUserDetails target = QP_CopyUserDetails(invitee, kDetailsLimit);
    FieldArray event;
    RESULT rc = NewEvent(event, QP_EVENT_RECORD_INVITE, time);
    if (rc == QP_OK) rc = engine_fields::AddTextField(event.out(), QP_A_SZ_DN, inviterDn, FT_DN);
    if (rc == QP_OK) rc = AddDetails(event.out(), QP_A_FA_TARGET, target);
    if (rc == QP_OK) rc = Append(conference, event, time);
    return rc;
}

RESULT QP_ConversationAddMessage(QP_Conference* conference, const char* senderDn, uint32_t time, const char* body,
                                 uint32_t messageType, const char* plainText)
{
    if (!Recording(conference)) return QP_OK;
    if (senderDn == nullptr || body == nullptr) return QP_ERR_BAD_PARAMETER;
    FieldArray event;
    RESULT rc = NewEvent(event, QP_EVENT_RECORD_MESSAGE, time);
    if (rc == QP_OK) rc = engine_fields::AddTextField(event.out(), QP_A_SZ_DN, senderDn, FT_DN);
    if (rc == QP_OK) rc = engine_fields::AddTextField(event.out(), QP_A_SZ_MESSAGE_BODY, body, FT_SZ);
    if (rc == QP_OK) rc = AddNumber(event.out(), QP_A_UD_MESSAGE_TYPE, messageType);
    if (rc == QP_OK && plainText != nullptr)
        rc = engine_fields::AddTextField(event.out(), QP_A_SZ_MESSAGE_TEXT, plainText, FT_SZ);
    if (rc == QP_OK) rc = Append(conference, event, time);
    if (rc != QP_OK) return rc;
    // Only the body counts toward the size; the plain text, the header and the other events do
    // not.
    const auto bytes = uint32_t(std::strlen(body));
    // Counted after Append, because opening a segment resets its size to 0. Bytes added earlier
    // would be lost from the segment but stay in the total.
    conference->segmentSize += bytes;
    AddToTotal(bytes);
    // A segment exactly at the threshold stays open; one byte more hands it on.
    if (conference->segmentSize > Threshold()) return QP_FlushConversation(conference);
    return QP_OK;
}

RESULT QP_ConversationAddCloseEvent(QP_Conference* conference, uint32_t time)
{
    // With no segment open there is nothing to end, and none is opened just to hold the end event.
    if (!Recording(conference) || conference->segment == nullptr) return QP_OK;
    FieldArray event;
    RESULT rc = NewEvent(event, QP_EVENT_RECORD_END, time);
    if (rc == QP_OK) rc = Append(conference, event, time);
    if (rc == QP_OK) rc = QP_FlushConversation(conference);
    return rc;
}

// Returns success even when the callee refuses, since the segments are kept for later. An open
// segment is always closed by this call, so the next event starts a new one.
RESULT QP_FlushConversation(QP_Conference* conference)
{
    if (conference == nullptr) return QP_ERR_BAD_PARAMETER;
    // Segments refused before go first, so the callee receives them in order.
    std::vector<FIELD*> queue = std::move(conference->unclaimed);
    conference->unclaimed.clear();
    if (conference->segment != nullptr) queue.push_back(conference->segment);
    // The bytes leave the total before the hand-off, so segments that are refused and kept no
    // longer count in it.
    SubtractFromTotal(conference->segmentSize);
    conference->segment = nullptr;
    conference->segmentSize = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        if (HandOn(conference, queue[i])) continue;
        // The callee could not take it: keep it (and every later one, in order) for the next hand-off.
        QpConferenceView view(*conference);
        std::string text = std::string("conversation segment of ") + view.guid +
                           " was not taken for archiving; kept for the next hand-off";
        QP_CallApp(conference->engine, QP_CB_DEBUG_TEXT, text.data());
        // With A, B and C queued and B refused, A is gone, and B and C wait in that order. C is
        // not offered, as it would overtake B.
        conference->unclaimed.assign(queue.begin() + std::ptrdiff_t(i), queue.end());
        break;
    }
    return QP_OK;
}

// Drops the open segment without offering it to the callback, so a caller that wants it archived
// flushes first. Its bytes are taken from the total before the size is reset.
RESULT QP_FreeConversation(QP_Conference* conference)
{
    if (conference == nullptr) return QP_ERR_BAD_PARAMETER;
    SubtractFromTotal(conference->segmentSize);
    FreeFields(&conference->segment);
    conference->segmentSize = 0;
    return QP_OK;
}
