// The conference list, references, look-up, the users' conference lists and the conference monitor.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "common/wire/client_result_codes.h"
#include "server/base/dates.h"
#include "server/base/files.h"
#include "server/base/threads.h"
#include "server/engine/conference_internal.h"
#include "server/engine/conferences.h"
#include "server/engine/conversation_records.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"

namespace {

// Keeps track of conferences and decides when they are freed. Open ones stand in a global list and
// in the lists of their users, each entry holding a counted reference, while a separate uncounted
// set remembers every tracked conference until it is freed. Look-ups hand out a further reference
// that the caller must release, and the last release flushes the conversation and deletes the
// object. A monitor thread regularly adds a close event to conversations that have gone idle.
// Termination stops that thread first, then frees whatever is left regardless of counts.
constexpr uint32_t kDefaultIdleSeconds = 300;
constexpr uint32_t kMonitorTicks = 600;  // of 100 ms: one pass a minute, a stop seen within 100 ms

struct ConferenceService {
    std::mutex listLock;                 // the conference list (g_hSemListConference)
    std::vector<QP_Conference*> list;    // open conferences, one reference each
    std::mutex allLock;
    std::set<QP_Conference*> allocated;  // every conference not yet freed (freed at the service's end)
    // Atomic because the monitor thread reads it while QP_SetConferenceIdleSeconds may change it.
    std::atomic<uint32_t> idleSeconds{kDefaultIdleSeconds};
    // Non-null while a monitor exists; QP_ConferenceInit uses this to avoid starting a second one.
    MM_VOID monitor = nullptr;
};

ConferenceService g_service;

bool SameConference(const Guid& a, const Guid& b)
{
    // Parts 1-4 never change after creation; part 5 (the segment number) does and is not compared.
    return a.part1 == b.part1 && a.part2 == b.part2 && a.part3 == b.part3 && a.part4 == b.part4;
}

void FreeNow(QP_Conference* conference)
{
    {
        // This scope must end before the delete below: the mutex belongs to the conference and may
        // not be destroyed while locked.
        std::lock_guard lock(conference->lock);
        QP_FlushConversation(conference);
        QP_UnwatchParticipants(conference->participants);
        conference->participants.clear();
        for (FIELD* left : conference->unclaimed) {
            // Nothing is left to hand it on again: say so rather than lose it silently.
            QpConferenceView view(*conference);
            std::string text = std::string("conversation segment of ") + view.guid +
                               " was never taken for archiving and is dropped with its conference";
            QP_CallApp(conference->engine, QP_CB_DEBUG_TEXT, text.data());
            FreeFields(&left);
        }
        // The loop freed copies of the pointers, so the vector still holds the old addresses.
        // Without this clear the destructor would free them a second time.
        conference->unclaimed.clear();
    }
    {
        std::lock_guard all(g_service.allLock);
        g_service.allocated.erase(conference);
    }
    delete conference;
}

bool CommandSaysStop(MM_VOID thread)
{
    // Starts at 0, so a query that writes nothing reads as "no stop".
    uint32_t command = 0;
    VhbThrdGetCommand(thread, &command);
    return (command & VHB_THREAD_CMD_STOP) != 0;
}

uint32_t MonitorThread(MM_VOID thread, uintptr_t engineArg, uintptr_t, uintptr_t)
{
    auto* engine = reinterpret_cast<QP_Engine*>(engineArg);
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_RUNNING);
    bool stop = false;
    while (!stop) {
        for (uint32_t tick = 0; tick < kMonitorTicks && !stop; ++tick) {
            stop = CommandSaysStop(thread);
            if (!stop) KtrioTimeDelay(100);
        }
        // A stop seen during the wait skips the pass, so no new work begins while
        // QP_ConferenceTerm is waiting.
        if (!stop) QP_ConferenceMonitorPass(engine);
    }
    VhbThrdSetStatus(thread, VHB_THREAD_STATUS_STOPPING);
    return 0;
}

}  // namespace

QP_Conference::~QP_Conference()
{
    FreeFields(&segment);
    for (FIELD*& left : unclaimed) FreeFields(&left);
}

QpConferenceView::QpConferenceView(const QP_Conference& conference)
{
    conference.identity.ToString(guid);
    guid[GUID_TEXT_LENGTH] = '\0';
    event.flags = conference.flags;
}

uint32_t QP_ConferenceNow()
{
    return KtrdateStampNow();
}

// ---- Service ---------------------------------------------------------------------------------------------

RESULT QP_ConferenceInit(QP_Engine* engine, uint16_t idleMinutes)
{
    // 0 minutes selects the default of 300 seconds, 2 minutes gives 120. The value is stored even
    // if no monitor is started, because the engine is null or a monitor already exists.
    g_service.idleSeconds = idleMinutes == 0 ? kDefaultIdleSeconds : uint32_t{idleMinutes} * 60;
    if (engine == nullptr || g_service.monitor != nullptr) return QP_OK;
    return VhbThrdCreate(&g_service.monitor, 0, "QPMA-CMThread", &MonitorThread, nullptr, 0x4000,
                         reinterpret_cast<uintptr_t>(engine), 0, 0);
}

RESULT QP_ConferenceTerm(QP_Engine*)
{
    // The monitor goes first because its pass walks the list and locks conferences that are freed
    // below.
    if (g_service.monitor != nullptr) {
        VhbThrdSetCommand(g_service.monitor, VHB_THREAD_CMD_STOP);
        for (;;) {
            uint32_t status = 0;
            // A failed status query also ends the wait; otherwise termination could loop forever
            // on a thread that can't be queried.
            if (VhbThrdGetStatus(g_service.monitor, &status) != QP_OK || (status & VHB_THREAD_STATUS_ENDED) != 0)
                break;
            KtrioTimeDelay(100);
        }
        VhbThrdDestroy(&g_service.monitor);
    }
    {
        std::lock_guard list(g_service.listLock);
        // Drops the pointers without releasing their references; the forced frees below don't look
        // at the counts.
        g_service.list.clear();
    }
    ConferenceForgetCreators();
    std::set<QP_Conference*> left;
    {
        std::lock_guard all(g_service.allLock);
        // Works on a copy because FreeNow takes allLock and erases from the set: looping over the
        // original under the lock would deadlock and invalidate the iterator.
        left = g_service.allocated;
    }
    for (QP_Conference* conference : left) FreeNow(conference);  // no request runs any more
    g_service.idleSeconds = kDefaultIdleSeconds;
    return QP_OK;
}

RESULT QP_GetConferenceCount(QP_Engine* engine, uint32_t* count)
{
    if (engine == nullptr || count == nullptr) return QP_ERR_BAD_PARAMETER;
    std::lock_guard list(g_service.listLock);
    *count = uint32_t(g_service.list.size());
    return QP_OK;
}

void QP_SetConferenceIdleSeconds(uint32_t seconds)
{
    // Unlike in QP_ConferenceInit, 0 is taken literally and doesn't select the default: a
    // conference is then due as soon as its last activity is not later than the current time.
    g_service.idleSeconds = seconds;
}

RESULT QP_ConferenceMonitorPass(QP_Engine*)
{
    const uint32_t now = QP_ConferenceNow();
    const uint32_t idle = g_service.idleSeconds;
    // With 300 idle seconds and a last activity at 1000, a conference is due from 1300 on, not at
    // 1299. One that is closed or has no segment is never due.
    auto due = [&](QP_Conference& conference) {
        return (conference.flags & QP_CONF_CLOSED) == 0 && conference.segment != nullptr &&
               conference.lastActivity + idle <= now;
    };
    std::vector<QP_Conference*> collected;
    {
        std::lock_guard list(g_service.listLock);
        for (QP_Conference* conference : g_service.list) {
            std::lock_guard lock(conference->lock);
            // The list lock is held while the conference lock is taken, so taking the two in the
            // opposite order elsewhere could deadlock. The added reference keeps the conference
            // alive after both are dropped.
            if (due(*conference)) collected.push_back(QP_AddRefConference(conference));
        }
    }
    for (QP_Conference* conference : collected) {
        {
            std::lock_guard lock(conference->lock);
            // Tested again because a message may have arrived, or the conference may have been
            // closed, since it was collected.
            if (due(*conference)) QP_ConversationAddCloseEvent(conference, now);
        }
        // Outside the lock's scope because this may be the last reference, and freeing would
        // destroy the mutex still held.
        QP_ReleaseConference(&conference, 0);
    }
    return QP_OK;
}

// ---- References, list and look-up ------------------------------------------------------------------------

QP_Conference* QP_AddRefConference(QP_Conference* conference)
{
    if (conference != nullptr) conference->references.fetch_add(1);
    return conference;
}

RESULT QP_ReleaseConference(QP_Conference** conference, int force)
{
    if (conference == nullptr || *conference == nullptr) return QP_OK;
    // The caller's pointer becomes null whether or not the conference is freed, so it can't be
    // released twice through the same variable.
    QP_Conference* released = std::exchange(*conference, nullptr);
    // fetch_sub returns the count before the subtraction: 2 means another holder remains, 1 means
    // this was the last. A non-zero `force` skips the count and frees at once, leaving other
    // holders' pointers dangling.
    if (force == 0 && released->references.fetch_sub(1) != 1) return QP_OK;
    FreeNow(released);
    return QP_OK;
}

void ConferenceTrack(QP_Conference* conference)
{
    std::lock_guard all(g_service.allLock);
    g_service.allocated.insert(conference);
}

void ConferenceUnlist(QP_Conference* conference)
{
    bool listed = false;
    {
        std::lock_guard list(g_service.listLock);
        auto found = std::find(g_service.list.begin(), g_service.list.end(), conference);
        if (found != g_service.list.end()) {
            g_service.list.erase(found);
            listed = true;
        }
    }
    // Only the call that really removed the entry goes on, so a repeated call can't give back the
    // creator's place or the list's reference twice.
    if (!listed) return;
    // Must come before the release, which may free the conference it reads.
    ConferenceReleaseCreator(conference);
    QP_ReleaseConference(&conference, 0);
}

void ConferenceList(QP_Conference* conference)
{
    std::lock_guard list(g_service.listLock);
    g_service.list.push_back(QP_AddRefConference(conference));
}

RESULT QP_LookupConference(QP_UserRecord* session, FIELD* request, QP_Conference** conference)
{
    if (conference == nullptr) return QP_ERR_BAD_PARAMETER;
    *conference = nullptr;
    if (request == nullptr) return QP_ERR_BAD_PARAMETER;
    Guid wanted{};
    FIELD* holder = engine_fields::FindPresent(request, QP_A_FA_CONVERSATION);
    if (holder != nullptr && holder->type == FT_FA) {
        FIELD* id = engine_fields::FindPresent(reinterpret_cast<FIELD*>(holder->value), QP_A_SZ_OBJECT_ID);
        std::string_view text = id != nullptr ? engine_fields::TextOf(*id) : std::string_view();
        if (text.size() == size_t(GUID_TEXT_LENGTH) && GuidFromString(std::string(text).c_str(), &wanted) == 0)
            wanted = Guid{};
    }
    // A zero first part stands for "no usable id": a missing field, a wrong length and a failed
    // parse all end here.
    if (wanted.part1 == 0) return QP_ERR_NO_CONFERENCE;
    // With a session only that user's own list is searched, so an open conference the user doesn't
    // belong to is reported as not found. Without one, all open conferences are searched.
    if (session != nullptr) {
        UserLockGuard lock(session);
        if (lock.result() != QP_OK) return lock.result();
        for (const QP_UserConference& entry : session->conferenceList) {
            // The entry's own reference keeps the conference valid while the user lock is held;
            // the caller's reference is taken before that lock goes.
            if (SameConference(entry.conference->identity, wanted)) {
                *conference = QP_AddRefConference(entry.conference);
                return QP_OK;
            }
        }
        return QP_ERR_NO_CONFERENCE;
    }
    std::lock_guard list(g_service.listLock);
    for (QP_Conference* open : g_service.list) {
        if (SameConference(open->identity, wanted)) {
            *conference = QP_AddRefConference(open);
            return QP_OK;
        }
    }
    return QP_ERR_NO_CONFERENCE;
}

RESULT QP_AttachConference(QP_UserRecord* user, QP_Conference* conference, int invited)
{
    if (user == nullptr || conference == nullptr) return QP_ERR_BAD_PARAMETER;
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    // Duplicates aren't checked, and ConferenceDetach removes just one entry per call, so callers
    // must not attach the same conference twice; QP_SendInvite skips existing members for this.
    user->conferenceList.push_back({QP_AddRefConference(conference), invited ? QP_CONF_INVITED : QP_CONF_JOINED});
    return QP_OK;
}

// Removes the conference from the user's list and drops that entry's reference.
RESULT ConferenceDetach(QP_UserRecord* user, QP_Conference* conference)
{
    QP_Conference* entry = nullptr;
    {
        UserLockGuard lock(user);
        if (lock.result() != QP_OK) return lock.result();
        auto& list = user->conferenceList;
        auto found = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.conference == conference; });
        // Not being in the list counts as success, and no reference is dropped.
        if (found == list.end()) return QP_OK;
        entry = found->conference;
        list.erase(found);
        if (list.empty()) list.shrink_to_fit();
    }
    // Released after the user lock is gone, because a last release runs the whole clean-up, which
    // takes the conference lock and unwatches participants.
    return QP_ReleaseConference(&entry, 0);
}

RESULT ConferenceMarkJoined(QP_UserRecord* user, QP_Conference* conference)
{
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    for (QP_UserConference& entry : user->conferenceList)
        if (entry.conference == conference) entry.method = QP_CONF_JOINED;
    // Also returned when the user has no entry for the conference, so success doesn't prove that a
    // mark was changed.
    return QP_OK;
}
