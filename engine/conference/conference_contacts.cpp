// The conference functions that hand out contact objects: participants and invitees as contacts.
#include <string>
#include <vector>

#include "common/wire/client_result_codes.h"
#include "engine/conference/conference_record.h"
#include "engine/conference/contact_join.h"
#include "engine/conference/qp_conference.h"
#include "engine/objects/item_record.h"
#include "engine/objects/qp_contacts.h"
#include "engine/objects/qp_objects.h"
#include "engine/session/result_names.h"

using namespace qpenv;

namespace {

// Releases the uses of contacts that did not go into an array.
void ReleaseAll(std::vector<MM_VOID>& contacts)
{
    // Each element carries one use, and clearing the vector afterwards keeps a second call from
    // releasing it again.
    for (MM_VOID& contact : contacts) ReleaseContactHandle(&contact);
    contacts.clear();
}

// A contact array of `contacts` (each gives its use to the array) and its size.
QPResultCode ArrayOf(std::vector<MM_VOID> contacts, QPContactArrayHandle* array, uint32_t* count)
{
    // Taken before the call, so the reported size does not depend on what is left in the vector.
    const auto size = static_cast<uint32_t>(contacts.size());
    if (const QPResultCode rc = QPMakeContactArray(contacts, array)) {
        // On failure the uses are still held here, so callers of ArrayOf must not release these
        // contacts again.
        ReleaseAll(contacts);
        return rc;
    }
    if (count != nullptr) *count = size;
    return 0;
}

}  // namespace

// The contact object is made on first request and kept in the participant entry; later calls hand
// out the same one.
QPResultCode QPGetParticipant(QPConferenceHandle handle, uint32_t index, QPContactHandle* contact)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    *contact = nullptr;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    // Held to the end because `p` refers into the participant vector, which another thread could
    // otherwise change or reallocate.
    std::lock_guard guard(conference->lock);
    if (index >= conference->participants.size()) return QP_ERR_NOT_FOUND;
    Participant& p = conference->participants[index];
    if (p.contact == nullptr) p.contact = ContactForDn(*user, p.dn);
    // This use belongs to the caller; the entry keeps its own, so releasing the returned handle
    // does not take the contact from the conference.
    if (!CopyContactHandle(p.contact)) return QP_ERR_NOT_FOUND;
    *contact = p.contact;
    return 0;
}

// Invitees are stored as bare DNs, so nothing is cached here: the use obtained from ContactForDn
// passes straight to the caller.
QPResultCode QPGetInvitee(QPConferenceHandle handle, uint32_t index, QPContactHandle* contact)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    *contact = nullptr;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    std::string dn;
    {
        std::lock_guard guard(conference->lock);
        if (index >= conference->invitees.size()) return QP_ERR_NOT_FOUND;
        // Copied so that the contact can be looked up after the conference lock is released.
        dn = conference->invitees[index];
    }
    *contact = ContactForDn(*user, dn);
    return *contact != nullptr ? 0 : kNoMemory;
}

// Either array may be left out by passing null, but not both. Contacts are collected first and the
// arrays built afterwards, so a contact that cannot be had fails the call before any array exists.
QPResultCode QPGetConferenceContacts(QPConferenceHandle handle, QPContactArrayHandle* participants,
                                     uint32_t* participantCount, QPContactArrayHandle* invitees,
                                     uint32_t* inviteeCount)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (participants == nullptr && invitees == nullptr) return QP_ERR_BAD_PARAMETER;
    // Cleared before the first step that can fail, so an early error leaves no stale handle with
    // the caller.
    if (participants != nullptr) *participants = nullptr;
    if (invitees != nullptr) *invitees = nullptr;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    std::vector<MM_VOID> members;
    std::vector<std::string> invited;
    {
        std::lock_guard guard(conference->lock);
        if (participants != nullptr)
            for (Participant& p : conference->participants) {
                if (p.contact == nullptr) p.contact = ContactForDn(*user, p.dn);
                if (!CopyContactHandle(p.contact)) {
                    // The contacts collected so far each hold a use that no array has taken over
                    // yet.
                    ReleaseAll(members);
                    return kNoMemory;
                }
                members.push_back(p.contact);
            }
        // The copy lets the invitees' contacts be made outside the lock.
        invited = conference->invitees;
    }
    std::vector<MM_VOID> guests;
    if (invitees != nullptr)
        for (const std::string& dn : invited) {
            MM_VOID contact = ContactForDn(*user, dn);
            if (contact == nullptr) {
                ReleaseAll(members);
                ReleaseAll(guests);
                return kNoMemory;
            }
            guests.push_back(contact);
        }
    if (participants != nullptr) {
        if (const QPResultCode rc = ArrayOf(std::move(members), participants, participantCount)) {
            // ArrayOf has already released the members, so what remains is the invitees' contacts;
            // the vector is empty when none were asked for.
            ReleaseAll(guests);
            return rc;
        }
    }
    if (invitees != nullptr) {
        if (const QPResultCode rc = ArrayOf(std::move(guests), invitees, inviteeCount)) {
            // The participants' array is already complete at this point; it is given back so that
            // a failed call hands out neither array.
            if (participants != nullptr) QPReleaseContactArray(participants);
            return rc;
        }
    }
    return 0;
}
