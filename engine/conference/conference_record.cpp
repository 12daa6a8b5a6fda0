/*
 * Maps conference handles to shared records through one use-counted table, and keeps per user a
 * list of handles and a set of watched DNs, both keyed by the user's address under g_listLock. A
 * conference starts with one use, can be found by identity once it has a non-zero one, and leaves
 * the list with its last release. Participants hold a contact and, separately, a status-cache use,
 * which goes through the contact when there is one and straight to the cache otherwise. A record
 * lock may be held while g_listLock is taken, so code holding g_listLock must not lock a record.
 */
#include "engine/conference/conference_record.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "common/wire/client_result_codes.h"
#include "engine/base/handle_table.h"
#include "engine/conference/contact_join.h"
#include "engine/objects/item_record.h"
#include "engine/session/result_names.h"
#include "engine/transport/wire_fields.h"

namespace qpenv {
namespace {

HandleTable<ConferenceRecord>& Table()
{
    static HandleTable<ConferenceRecord> table;
    return table;
}

// The order conferences were made in, per user (the user's conference list).
std::mutex g_listLock;
std::map<const UserRecord*, std::vector<QPConferenceHandle>> g_lists;
std::map<const UserRecord*, std::set<std::string>> g_watched;

std::string Lower(std::string text)
{
    // The cast matters for bytes above 0x7F: tolower is undefined for negative values other than
    // EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool Instantiated(const Guid& identity)
{
    return identity.part1 != 0;
}

std::string IdentityText(const Guid& identity)
{
    char text[GUID_TEXT_LENGTH + 1] = {};
    identity.ToString(text);
    return std::string(text, GUID_TEXT_LENGTH);
}

bool SameDn(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && Lower(a) == Lower(b);
}

std::shared_ptr<ConferenceRecord> ConferenceOf(QPConferenceHandle handle)
{
    return Table().Find(handle);
}

uint32_t ConferenceAndUser(QPConferenceHandle handle, std::shared_ptr<ConferenceRecord>* conference,
                           std::shared_ptr<UserRecord>* user)
{
    *conference = ConferenceOf(handle);
    if (!*conference) return QP_ERR_BAD_PARAMETER;
    *user = (*conference)->owner.lock();
    // A user being torn down counts as gone even while its memory is still alive; *conference
    // stays set in that case.
    if (!*user || (*user)->tearingDown) return QP_E_OBJECT_GONE;
    return 0;
}

uint32_t NewConference(UserRecord& user, const Guid& identity, QPConferenceHandle* out)
{
    *out = nullptr;
    auto record = std::make_shared<ConferenceRecord>();
    // A weak reference, so a conference the application still holds does not keep its user alive.
    record->owner = UserOf(user.self);
    record->identity = identity;
    QPConferenceHandle handle = Table().Add(std::move(record));
    if (handle == nullptr) return kNoMemory;
    std::lock_guard guard(g_listLock);
    g_lists[&user].push_back(handle);
    *out = handle;
    return 0;
}

uint32_t FindConference(const UserRecord& user, const Guid& identity, QPConferenceHandle* out)
{
    *out = nullptr;
    // This walks a snapshot without g_listLock, so a handle may lose its record before it is
    // reached; such handles are skipped.
    for (QPConferenceHandle handle : ConferencesOf(user)) {
        auto record = ConferenceOf(handle);
        if (!record) continue;
        std::lock_guard guard(record->lock);
        if (record->owner.lock().get() != &user) continue;  // a list left behind by a user at this address
        // The Instantiated test keeps a zero identity from matching conferences that have none
        // yet. The use is taken as part of the match, so when it cannot be added the search goes
        // on and *out stays null.
        if (Instantiated(record->identity) && ConfGuidMatch(&record->identity, &identity) && CopyConference(handle)) {
            *out = handle;
            return 0;
        }
    }
    return QP_ERR_NOT_FOUND;
}

bool CopyConference(QPConferenceHandle handle)
{
    return handle != nullptr && Table().Retain(handle);
}

void ReleaseConference(QPConferenceHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return;
    std::shared_ptr<ConferenceRecord> last;
    {
        // Held across the release, so that a new conference given the freed block is listed only afterwards.
        std::lock_guard guard(g_listLock);
        // `last` receives the record only when no use remains: with two uses the first call
        // changes nothing in the lists, and the second takes the handle out.
        Table().Release(*handle, &last);
        if (last)
            for (auto it = g_lists.begin(); it != g_lists.end(); ++it) {
                auto& list = it->second;
                list.erase(std::remove(list.begin(), list.end(), *handle), list.end());
                if (list.empty()) {
                    // Erasing the map entry invalidates the iterator, so the loop has to stop
                    // here.
                    g_lists.erase(it);
                    break;
                }
            }
    }
    if (last) {
        // Done after g_listLock is dropped: CreateConferenceOnServer takes g_listLock (in
        // IsWatched) under a record lock, and the opposite nesting here could deadlock.
        std::lock_guard guard(last->lock);
        for (Participant& p : last->participants) ReleaseContactHandle(&p.contact);
    }
    *handle = nullptr;
}

void ForgetUserConferences(const UserRecord& user)
{
    std::lock_guard guard(g_listLock);
    // Both maps are keyed by address, so entries left here could be taken for those of a later
    // user at the same address.
    g_lists.erase(&user);
    g_watched.erase(&user);
}

void ClearConferenceIdentities(const UserRecord& user)
{
    for (QPConferenceHandle handle : ConferencesOf(user))
        if (auto record = ConferenceOf(handle)) {
            std::lock_guard guard(record->lock);
            // With a zero identity FindConference passes the conference over, and the next
            // CreateConferenceOnServer sends "createconf" for it again.
            record->identity = Guid{};
        }
}

// Returns a copy so that callers can lock records while walking it. The handles carry no use of
// their own, so each one must be looked up again and may be gone.
std::vector<QPConferenceHandle> ConferencesOf(const UserRecord& user)
{
    std::lock_guard guard(g_listLock);
    const auto found = g_lists.find(&user);
    return found == g_lists.end() ? std::vector<QPConferenceHandle>{} : found->second;
}

Participant MakeParticipant(UserRecord& user, const std::string& dn)
{
    Participant p;
    p.dn = dn;
    p.contact = ContactForDn(user, dn);
    return p;
}

void DropParticipant(UserRecord& user, Participant& participant, bool releaseStatus, bool fromListener)
{
    // The status use must go first: it is given back through the contact, and once that is cleared
    // the release would take the cache path instead.
    if (releaseStatus) ReleaseParticipantStatus(user, participant, fromListener);
    ReleaseContactHandle(&participant.contact);
}

void RetainParticipantStatus(UserRecord& user, Participant& participant)
{
    // The flag limits a participant to one use, so calling this again, as a repeated "createconf"
    // does, counts nothing twice.
    if (participant.statusUse) return;
    if (participant.contact != nullptr) {
        QPRetainContactStatus(user, participant.contact);
        participant.statusUse = true;
        return;
    }
    if (auto record = user.cache.Find(participant.dn)) {
        std::lock_guard guard(record->lock);
        ++record->uses;
    } else {
        user.cache.FindOrMake(participant.dn);
    }
    participant.statusUse = true;
}

void ReleaseParticipantStatus(UserRecord& user, Participant& participant, bool fromListener)
{
    if (!participant.statusUse) return;
    // Cleared before any of the returns below, so a second call gives nothing back.
    participant.statusUse = false;
    if (participant.contact != nullptr) {
        // The contact sends "unsubscribe" with its last use; the session then no longer watches the DN.
        const bool watched = IsContactWatched(participant.contact);
        QPReleaseContactStatus(user, participant.contact, fromListener);
        // Only a change from watched to unwatched updates the session's set; while other uses keep
        // the contact watched, the DN stays in it.
        if (watched && !IsContactWatched(participant.contact)) MarkWatched(user, participant.dn, false);
        return;
    }
    auto record = user.cache.Find(participant.dn);
    if (!record) return;
    {
        std::lock_guard guard(record->lock);
        // With 3 uses the count drops to 2 and the entry stays; with 1 it becomes 0 and the entry
        // is removed below, after its lock is let go.
        if (record->uses > 1) {
            --record->uses;
            return;
        }
        record->uses = 0;
    }
    user.cache.Remove(record);
    if (!IsWatched(user, participant.dn)) return;
    // The mark goes before the request is sent, so a later release finds the DN unwatched and
    // sends no second "unsubscribe".
    MarkWatched(user, participant.dn, false);
    FIELD* request = nullptr;
    if (FieldArrayOf({qpwire::Field::Text("QP_A_SZ_DN", participant.dn, qpwire::kTypeDn)}, &request) != 0) return;
    // The listener reads the replies: it cannot wait for this one, whose late answer is dropped instead.
    if (fromListener) {
        user.transport->Post("unsubscribe", request);
    } else {
        uint32_t server = 0;
        user.transport->Request("unsubscribe", request, &server);
    }
    FreeFields(&request);
}

// The set changes before the contact is marked. A contact that ContactForDn makes in between reads
// the new state from the set, and one that already existed is reached by MarkContactWatched.
void MarkWatched(UserRecord& user, const std::string& dn, bool watched)
{
    {
        std::lock_guard guard(g_listLock);
        if (watched)
            g_watched[&user].insert(Lower(dn));
        else if (auto found = g_watched.find(&user); found != g_watched.end())
            found->second.erase(Lower(dn));
    }
    MarkContactWatched(user, dn, watched);
}

bool IsWatched(const UserRecord& user, const std::string& dn)
{
    std::lock_guard guard(g_listLock);
    const auto found = g_watched.find(&user);
    // Keys are stored in lower case, so "CN=Ann" and "cn=ann" are the same entry.
    return found != g_watched.end() && found->second.count(Lower(dn)) > 0;
}

uint32_t SendConferenceRequest(UserRecord& user, const char* command, const qpwire::Fields& fields, FIELD** reply)
{
    FIELD* request = nullptr;
    if (const uint32_t rc = FieldArrayOf(fields, &request)) return rc;
    uint32_t server = 0;
    uint32_t rc = user.transport->Request(command, request, &server, reply);
    FreeFields(&request);
    // The transport's own failure takes precedence. When the agent refuses, the reply is freed
    // here, so the caller must not read fields from it.
    if (rc == 0 && server != 0) {
        rc = server;
        if (reply != nullptr) FreeFields(reply);
    }
    return rc;
}

qpwire::Field ConversationField(const Guid& identity, const char* type)
{
    qpwire::Fields nested{qpwire::Field::Text("QP_A_SZ_OBJECT_ID", IdentityText(identity))};
    if (type != nullptr) nested.push_back(qpwire::Field::Text("QP_A_SZ_TYPE", type));
    return qpwire::Field::Array("QP_A_FA_CONVERSATION", std::move(nested));
}

// Works in three steps so that no record lock is held on the wire: collect the fields under the
// lock, send without it, then lock again to store the agent's answer. On failure the identity
// stays zero and the call can be repeated.
uint32_t CreateConferenceOnServer(UserRecord& user, ConferenceRecord& conference)
{
    qpwire::Fields fields;
    {
        std::lock_guard guard(conference.lock);
        if (Instantiated(conference.identity)) return 0;
        fields.push_back(ConversationField(conference.identity));
        for (Participant& p : conference.participants) {
            // The user's own DN and DNs already watched need no new status use, but every
            // participant's DN is still sent.
            if (!SameDn(p.dn, user.dn) && !IsWatched(user, p.dn)) RetainParticipantStatus(user, p);
            fields.push_back(qpwire::Field::Text("QP_A_SZ_DN", p.dn, qpwire::kTypeDn));
        }
    }
    FIELD* reply = nullptr;
    if (const uint32_t rc = SendConferenceRequest(user, "createconf", fields, &reply)) return rc;
    FIELD* conversation = LocateFieldExact("QP_A_FA_CONVERSATION", reply);
    // The value is a pointer to nested fields only when the type is FT_FA; for other types it must
    // not be followed.
    FIELD* nested = conversation != nullptr && conversation->type == FT_FA ? reinterpret_cast<FIELD*>(conversation->value)
                                                                            : nullptr;
    const auto id = FirstTextValue(nested, "QP_A_SZ_OBJECT_ID");
    const auto flags = FirstTextValue(nested, "QP_A_SZ_OBJECT_FLAGS");
    FreeFields(&reply);
    Guid identity{};
    // The length is checked before parsing, and nothing is stored in the conference unless the
    // whole identity is valid.
    if (!id || id->size() != GUID_TEXT_LENGTH || GuidFromString(id->c_str(), &identity) != 1) return QP_E_PROTOCOL;
    std::lock_guard guard(conference.lock);
    conference.identity = identity;
    // Without a flags field the earlier flags stay. The text "1" gives 1, which is
    // kConferenceLogged.
    if (flags) conference.flags = static_cast<uint32_t>(std::strtoul(flags->c_str(), nullptr, 10));
    return 0;
}

}  // namespace qpenv
