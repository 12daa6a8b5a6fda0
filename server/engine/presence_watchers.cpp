// Counted watch lists and status events to watchers. No operation holds two user records at once: the
// other users are locked one by one, then the user itself, then the others again to undo what failed.
#include <algorithm>
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/session_events.h"

namespace {

using WatchList = std::vector<QP_WatchEntry>;

// Entries are matched by the address of the user record, not by DN.
WatchList::iterator FindEntry(WatchList& list, QP_UserRecord* user)
{
    return std::find_if(list.begin(), list.end(), [&](const QP_WatchEntry& e) { return e.user == user; });
}

// Returns true only when a new entry is made. The count lets one user be followed for several
// reasons: a contact who also joins a conference stands at 2, and leaving the conference brings it
// to 1, so the contact is still followed.
bool CountUp(WatchList& list, QP_UserRecord* user)
{
    auto entry = FindEntry(list, user);
    if (entry != list.end()) {
        ++entry->count;
        return false;
    }
    list.push_back({user, 1});
    return true;
}

// Returns whether an entry was there, not whether it is gone: a count of 2 becomes 1 and still
// gives true. An entry at 1 is erased, so no entry is left standing at 0.
bool CountDown(WatchList& list, QP_UserRecord* user)
{
    auto entry = FindEntry(list, user);
    if (entry == list.end()) return false;
    if (entry->count <= 1)
        list.erase(entry);
    else
        --entry->count;
    return true;
}

// Ignores the count: an entry at 3 is gone after one call, where CountDown would need three.
bool Drop(WatchList& list, QP_UserRecord* user)
{
    auto entry = FindEntry(list, user);
    if (entry == list.end()) return false;
    list.erase(entry);
    return true;
}

// One status event to `watcher` under its record lock; a busy or gone watcher is skipped.
void SendStatus(QP_UserRecord* watcher, const std::string& dn, uint16_t status, const std::string& text)
{
    UserLockGuard lock(watcher);
    if (lock.result() != QP_OK) return;
    QP_EventStatusChange(watcher, dn.c_str(), status, text.empty() ? nullptr : text.c_str());
}

// The DNs of the contacts (method 0, or also 2 with `deleted`) of the QP_A_FA_CONTACT_LIST in `array`.
std::vector<std::string> ContactDns(FIELD* array, bool deleted)
{
    std::vector<std::string> dns;
    FIELD* list = engine_fields::FindField(array, QP_A_FA_CONTACT_LIST);
    // `value` holds the address of the nested array for a field of type FT_FA, so the type and a
    // non-zero value are checked before the cast.
    if (list == nullptr || list->type != FT_FA || list->value == 0) return dns;
    // A null tag ends the array; there is no stored length to go by.
    for (FIELD* item = reinterpret_cast<FIELD*>(list->value); item->tag != nullptr; ++item) {
        if (!IsField(item, QP_A_FA_CONTACT) || item->type != FT_FA || item->value == 0) continue;
        // Contacts marked for deletion count only when the caller stops following, so that a
        // contact being removed is released as well. Items with other methods are passed over.
        if (item->method != FM_PLAIN && !(deleted && item->method == FM_DELETE_VALUES)) continue;
        FIELD* dn = engine_fields::FindPresent(reinterpret_cast<FIELD*>(item->value), QP_A_SZ_DN);
        if (dn != nullptr && !engine_fields::TextOf(*dn).empty()) dns.emplace_back(engine_fields::TextOf(*dn));
    }
    return dns;
}

}  // namespace

// Works in three passes so that no two records are locked together: count the user as a watcher in
// each target, record the subscriptions in the user, then take back the watchers left without a
// subscription.
std::vector<QP_UserRecord*> QP_FollowUsers(QP_UserRecord* user, const std::vector<QP_UserRecord*>& targets)
{
    std::vector<QP_UserRecord*> watching;
    for (QP_UserRecord* target : targets) {
        UserLockGuard lock(target);
        // A target that is busy or whose privacy refuses the user drops out here, and nothing has
        // to be undone for it.
        if (lock.result() == QP_OK && QP_AddWatcher(user, target) == QP_OK) watching.push_back(target);
    }
    std::vector<QP_UserRecord*> followed;
    {
        UserLockGuard lock(user);
        // If the user cannot be locked, `followed` stays empty. With targets A, B and C where B
        // refuses, `watching` holds A and C, and the last pass then takes both back.
        if (lock.result() == QP_OK)
            for (QP_UserRecord* target : watching)
                if (QP_AddSubscription(user, target, nullptr) == QP_OK) followed.push_back(target);
    }
    for (QP_UserRecord* target : watching) {
        if (std::find(followed.begin(), followed.end(), target) != followed.end()) continue;
        // The user's lock ended with the block above, so the target can be locked again without
        // holding two records.
        UserLockGuard lock(target);
        if (lock.result() == QP_OK) QP_RemoveWatcher(user, target);
    }
    return followed;
}

namespace {

// `user` stops following each of `targets` (known to the user table).
void Unfollow(QP_UserRecord* user, const std::vector<QP_UserRecord*>& targets)
{
    // Each target gives up one watcher count under its own lock before the user's side is changed,
    // again one record at a time.
    for (QP_UserRecord* target : targets) {
        UserLockGuard lock(target);
        if (lock.result() == QP_OK) QP_RemoveWatcher(user, target);
    }
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return;
    // The result is ignored: a target the user does not follow gives QP_ERR_ATTRIBUTE_NOT_FOUND,
    // which is no failure when the aim is to stop following.
    for (QP_UserRecord* target : targets) QP_RemoveSubscription(user, target);
}

// Looks only in the user table, whereas the routines that begin to follow call QP_GetUserRecord. A
// DN that is not found is left out without an error.
std::vector<QP_UserRecord*> KnownUsers(const std::vector<std::string>& dns)
{
    std::vector<QP_UserRecord*> users;
    for (const std::string& dn : dns) {
        QP_UserRecord* user = nullptr;
        if (QP_FindUserByDN(dn.c_str(), &user) == QP_OK) users.push_back(user);
    }
    return users;
}

// The DNs named by the top-level text fields of a request.
std::vector<std::string> RequestDns(FIELD* request)
{
    std::vector<std::string> dns;
    // The tag plays no part beyond ending the array and marking blanks; each other present text is
    // taken as a DN. A null request gives an empty list.
    for (FIELD* field = request; field != nullptr && field->tag != nullptr; ++field) {
        if (!engine_fields::IsPresent(field) || IsField(field, FIELD_BLANK_TAG) || !engine_fields::IsTextField(*field))
            continue;
        if (!engine_fields::TextOf(*field).empty()) dns.emplace_back(engine_fields::TextOf(*field));
    }
    return dns;
}

}  // namespace

// ---- Entries -----------------------------------------------------------------------------------------

RESULT QP_AddWatcher(QP_UserRecord* watcher, QP_UserRecord* lockedTarget)
{
    if (watcher == nullptr || lockedTarget == nullptr) return QP_ERR_BAD_PARAMETER;
    uint32_t allowed = 0;
    // The target is passed as the locked record, so QP_CheckPrivacy decides from its settings
    // without locking it again.
    if (RESULT rc = QP_CheckPrivacy(lockedTarget->engine, watcher, lockedTarget, lockedTarget->dn.c_str(), &allowed);
        rc != QP_OK)
        return rc;
    // The refusal comes before the count, so the watcher list is unchanged and the caller has
    // nothing to take back.
    if (allowed == 0) return QP_ERR_BLOCKED_BY_PRIVACY;
    CountUp(lockedTarget->watchers, watcher);
    return QP_OK;
}

// `isNew` is optional and becomes 1 only for the first count; QP_ExchangeStatus uses it to send a
// status once per new subscription.
RESULT QP_AddSubscription(QP_UserRecord* lockedUser, QP_UserRecord* target, int* isNew)
{
    if (isNew != nullptr) *isNew = 0;
    if (lockedUser == nullptr || target == nullptr) return QP_ERR_BAD_PARAMETER;
    bool made = CountUp(lockedUser->subscriptions, target);
    if (isNew != nullptr) *isNew = made ? 1 : 0;
    return QP_OK;
}

// A watcher that is not listed still gives QP_OK, so undo paths can call this without checking
// first.
RESULT QP_RemoveWatcher(QP_UserRecord* watcher, QP_UserRecord* lockedTarget)
{
    if (watcher == nullptr || lockedTarget == nullptr) return QP_ERR_BAD_PARAMETER;
    CountDown(lockedTarget->watchers, watcher);
    return QP_OK;
}

// Unlike QP_RemoveWatcher, this reports a missing entry; QP_UnwatchParticipants relies on that to
// leave the partner's watcher count alone.
RESULT QP_RemoveSubscription(QP_UserRecord* lockedUser, QP_UserRecord* target)
{
    if (lockedUser == nullptr || target == nullptr) return QP_ERR_BAD_PARAMETER;
    return CountDown(lockedUser->subscriptions, target) ? QP_OK : QP_ERR_ATTRIBUTE_NOT_FOUND;
}

RESULT QP_DropWatcher(QP_UserRecord* lockedTarget, QP_UserRecord* watcher)
{
    if (watcher == nullptr || lockedTarget == nullptr) return QP_ERR_BAD_PARAMETER;
    Drop(lockedTarget->watchers, watcher);
    return QP_OK;
}

RESULT QP_DropSubscription(QP_UserRecord* target, QP_UserRecord* lockedUser)
{
    if (lockedUser == nullptr || target == nullptr) return QP_ERR_BAD_PARAMETER;
    Drop(lockedUser->subscriptions, target);
    return QP_OK;
}

// Entries in the list stand at 1 or more, so 0 can only mean that there is none.
uint32_t QP_WatcherCount(QP_UserRecord* lockedTarget, QP_UserRecord* watcher)
{
    if (lockedTarget == nullptr) return 0;
    auto entry = FindEntry(lockedTarget->watchers, watcher);
    return entry != lockedTarget->watchers.end() ? entry->count : 0;
}

// ---- Notifying ---------------------------------------------------------------------------------------

RESULT QP_NotifyWatchers(QP_UserRecord* user)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    // What each watcher may see is decided while the user is locked and delivered after the
    // release, because SendStatus locks the watcher's record.
    struct Delivery {
        QP_UserRecord* watcher;
        bool visible;
    };
    std::vector<Delivery> deliveries;
    uint16_t status = 0;
    std::string text;
    {
        UserLockGuard lock(user);
        if (lock.result() != QP_OK) return lock.result();
        // Status and text are copied together, so all watchers of this round get one matching pair
        // even if the user changes during delivery.
        status = user->status;
        text = user->statusText;
        // The privacy lists may have changed since a watcher was admitted (a list written directly): a
        // watcher the user now hides from learns nothing but status 0.
        for (const QP_WatchEntry& entry : user->watchers) {
            uint32_t allowed = 1;
            QP_PrivacyDecide(entry.user->dn.c_str(), user->settings, &allowed);
            deliveries.push_back({entry.user, allowed != 0});
        }
    }
    // With status 3 and a text set, an admitted watcher gets both, while one the user hides from
    // gets 0 and no text. A watcher that cannot be locked is skipped, and the result is still
    // QP_OK.
    for (const Delivery& d : deliveries)
        SendStatus(d.watcher, user->dn, d.visible ? status : QP_STATUS_HIDDEN, d.visible ? text : std::string());
    return QP_OK;
}

RESULT QP_SetOffline(QP_UserRecord* user)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    engine_fields::FieldArray settings;
    {
        UserLockGuard lock(user, -1);
        if (lock.result() != QP_OK) return lock.result();
        // The record is changed before QP_NotifyWatchers runs, since that routine reads the status
        // and text from the record.
        user->status = QP_STATUS_OFFLINE;
        user->statusText.clear();
        user->autoReplyText.clear();
        // The contact list is needed after the lock is released, when other records are locked in
        // turn, so the settings are copied while they are protected.
        if (RESULT rc = CopyFieldArrayBlanks(settings.out(), user->settings, 0); rc != QP_OK) return rc;
    }
    RESULT rc = QP_NotifyWatchers(user);
    // Runs even when notifying failed, so the contacts are released either way; the first error is
    // the one returned.
    RESULT unwatched = QP_UnwatchContacts(user, settings.get());
    return rc != QP_OK ? rc : unwatched;
}

// ---- Requests ----------------------------------------------------------------------------------------

RESULT QP_WatchContacts(QP_UserRecord* session, FIELD* loginReply)
{
    if (session == nullptr || loginReply == nullptr || session->engine == nullptr) return QP_ERR_BAD_PARAMETER;
    std::vector<QP_UserRecord*> contacts;
    // Only plain contacts are followed; `false` leaves out those marked for deletion.
    for (const std::string& dn : ContactDns(loginReply, false)) {
        QP_UserRecord* contact = nullptr;
        // A contact whose record cannot be obtained is skipped, so one stale entry does not spoil
        // the others.
        if (QP_GetUserRecord(nullptr, session->engine, session->dn.c_str(), dn.c_str(), &contact) == QP_OK)
            contacts.push_back(contact);
    }
    // The list of followed users is not needed here: a contact that refuses the user is no error
    // for the login.
    QP_FollowUsers(session, contacts);
    return QP_OK;
}

RESULT QP_SubscribeNotify(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr || session->engine == nullptr) return QP_ERR_BAD_PARAMETER;
    std::vector<QP_UserRecord*> targets;
    for (const std::string& dn : RequestDns(request)) {
        QP_UserRecord* target = nullptr;
        if (QP_GetUserRecord(nullptr, session->engine, session->dn.c_str(), dn.c_str(), &target) == QP_OK)
            targets.push_back(target);
    }
    // Only targets that admitted the session come back, so the statuses read below are those of
    // users it may see.
    std::vector<QP_UserRecord*> followed = QP_FollowUsers(session, targets);
    // Each followed user's status, read under its own lock, then sent under the requester's.
    struct Status {
        std::string dn;
        uint16_t status;
        std::string text;
    };
    std::vector<Status> statuses;
    for (QP_UserRecord* target : followed) {
        UserLockGuard lock(target);
        // The DN, status and text are copied, because the target's lock is released before the
        // session's is taken.
        if (lock.result() == QP_OK) statuses.push_back({target->dn, target->status, target->statusText});
    }
    UserLockGuard lock(session);
    if (lock.result() != QP_OK) return lock.result();
    for (const Status& s : statuses)
        QP_EventStatusChange(session, s.dn.c_str(), s.status, s.text.empty() ? nullptr : s.text.c_str());
    return QP_OK;
}

RESULT QP_Unsubscribe(QP_UserRecord* session, FIELD* request)
{
    if (session == nullptr || request == nullptr) return QP_ERR_BAD_PARAMETER;
    // DNs that are unknown or not followed pass without an error, so repeating the request is
    // harmless.
    Unfollow(session, KnownUsers(RequestDns(request)));
    return QP_OK;
}

RESULT QP_UnwatchContacts(QP_UserRecord* user, FIELD* array)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    // `true` also takes the contacts marked for deletion, which must lose their watcher along with
    // the plain ones.
    Unfollow(user, KnownUsers(ContactDns(array, true)));
    return QP_OK;
}

// ---- Conferences -------------------------------------------------------------------------------------

RESULT QP_ExchangeStatus(const std::vector<QP_UserRecord*>& participants)
{
    // Goes through ordered pairs, since following is one-way: `a` follows `b` in one step and `b`
    // follows `a` in another. Three participants make six steps.
    for (QP_UserRecord* a : participants) {
        for (QP_UserRecord* b : participants) {
            if (a == b || a == nullptr || b == nullptr) continue;
            std::string text;
            uint16_t status = 0;
            bool watching = false;
            {
                UserLockGuard lock(b);
                if (lock.result() != QP_OK) continue;
                status = b->status;
                text = b->statusText;
                // Counted in the same hold of the lock that copied the status, so both belong to
                // one state of `b`. A refusal by privacy skips the pair, and the copied status
                // goes nowhere.
                watching = QP_AddWatcher(a, b) == QP_OK;
            }
            if (!watching) continue;
            bool subscribed = false;
            {
                UserLockGuard lock(a);
                int isNew = 0;
                if (lock.result() == QP_OK) subscribed = QP_AddSubscription(a, b, &isNew) == QP_OK;
                // Someone who already followed `b`, for instance as a contact, only gains a count
                // and gets no second status event.
                if (subscribed && isNew != 0)
                    QP_EventStatusChange(a, b->dn.c_str(), status, text.empty() ? nullptr : text.c_str());
            }
            // Without a subscription the watcher count in `b` has no partner and is taken back,
            // under a fresh lock on `b` now that `a` is released.
            if (!subscribed) {
                UserLockGuard lock(b);
                if (lock.result() == QP_OK) QP_RemoveWatcher(a, b);
            }
        }
    }
    return QP_OK;
}

RESULT QP_WatchParticipants(QP_UserRecord* user, const std::vector<QP_UserRecord*>& participants)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    // Following in both directions touches four entries, two in each record. The flags remember
    // which entries made in the other's record still lack their partner in the user's.
    struct Halves {
        QP_UserRecord* other;
        bool userWatches;   // the user is a watcher of the other
        bool otherFollows;  // the other subscribed to the user
    };
    std::vector<Halves> halves;
    for (QP_UserRecord* other : participants) {
        if (other == nullptr || other == user) continue;
        UserLockGuard lock(other);
        if (lock.result() != QP_OK) continue;
        // Both calls change the record of `other`, so one hold of its lock covers them. A refusal
        // by its privacy clears only the first flag.
        Halves h{other, QP_AddWatcher(user, other) == QP_OK, QP_AddSubscription(other, user, nullptr) == QP_OK};
        halves.push_back(h);
    }
    RESULT locked = QP_OK;
    {
        UserLockGuard lock(user);
        locked = lock.result();
        // Complete the other halves; a half whose partner failed stays marked and is taken back below.
        if (locked == QP_OK) {
            for (Halves& h : halves) {
                // From here a flag left true means that the second half failed. If the user's
                // privacy refuses the other, QP_AddWatcher fails, `otherFollows` stays true, and
                // the other's subscription is removed below.
                if (h.userWatches) h.userWatches = QP_AddSubscription(user, h.other, nullptr) != QP_OK;
                if (h.otherFollows) h.otherFollows = QP_AddWatcher(h.other, user) != QP_OK;
            }
        }
    }
    // When the user could not be locked, the flags still stand as the first pass set them, so each
    // half made there is taken back.
    for (const Halves& h : halves) {
        if (!h.userWatches && !h.otherFollows) continue;
        UserLockGuard other(h.other);
        if (other.result() != QP_OK) continue;
        if (h.userWatches) QP_RemoveWatcher(user, h.other);
        if (h.otherFollows) QP_RemoveSubscription(h.other, user);
    }
    // Reports only whether the user could be locked; refusals by single participants are not
    // passed on.
    return locked;
}

RESULT QP_UnwatchConference(QP_UserRecord* user, const std::vector<QP_UserRecord*>& participants)
{
    if (user == nullptr) return QP_ERR_BAD_PARAMETER;
    std::vector<QP_UserRecord*> others;
    for (QP_UserRecord* other : participants) {
        if (other == nullptr || other == user) continue;
        UserLockGuard lock(other);
        if (lock.result() != QP_OK) continue;
        // Both entries lie in the record of `other`: its subscription to the user, and the user
        // among its watchers.
        QP_RemoveSubscription(other, user);
        QP_RemoveWatcher(user, other);
        // Only participants whose side was changed are noted, so the user's side is counted down
        // for exactly those and the two stay in step.
        others.push_back(other);
    }
    UserLockGuard lock(user);
    if (lock.result() != QP_OK) return lock.result();
    for (QP_UserRecord* other : others) {
        QP_RemoveWatcher(other, user);
        QP_RemoveSubscription(user, other);
    }
    return QP_OK;
}

RESULT QP_UnwatchParticipants(const std::vector<QP_UserRecord*>& participants)
{
    for (QP_UserRecord* a : participants) {
        for (QP_UserRecord* b : participants) {
            if (a == b || a == nullptr || b == nullptr) continue;
            // Starts as true so that the watcher count in `b` is still taken back when `a` cannot
            // be locked. It turns false only when `a` was locked and had no subscription to `b`.
            bool removed = true;
            {
                UserLockGuard lock(a);
                if (lock.result() == QP_OK) removed = QP_RemoveSubscription(a, b) == QP_OK;
            }
            if (!removed) continue;
            // The lock on `a` ended with the inner block, so only `b` is held here.
            UserLockGuard lock(b);
            if (lock.result() == QP_OK) QP_RemoveWatcher(a, b);
        }
    }
    return QP_OK;
}
