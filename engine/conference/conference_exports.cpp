// The conference functions of the engine's interface.
#include <algorithm>
#include <utility>

#include "common/wire/client_result_codes.h"
#include "engine/cache/presence.h"
#include "engine/conference/conference_record.h"
#include "engine/conference/contact_join.h"
#include "engine/conference/qp_conference.h"
#include "engine/message/message_record.h"
#include "engine/message/qp_message.h"
#include "engine/objects/item_record.h"
#include "engine/objects/qp_contacts.h"
#include "engine/session/result_names.h"
#include "engine/text/api_text.h"
#include "engine/transport/wire_fields.h"

using namespace qpenv;

namespace {

// Counts the terminator, so the longest recipient text or looked-up DN has 383 bytes.
constexpr size_t kMaxRecipient = 384;
constexpr size_t kMaxConferenceName = 384;
// Returned when a conference that already has an identity would be given another one.
constexpr QPResultCode kIdentitySet = 0xD10A;

using Fields = qpwire::Fields;
using qpwire::Field;

Field DnField(const std::string& dn)
{
    return Field::Text("QP_A_SZ_DN", dn, qpwire::kTypeDn);
}

// A local participant: the conference is not on the agent yet, or has at most one member. A contact that
// is neither in the contact list (whose presence the agent tells from the login on) nor watched yet is
// watched ("notify"), its own status entering the presence cache meanwhile.
QPResultCode AddLocalParticipant(UserRecord& user, ConferenceRecord& conference, MM_VOID contact,
                                 const std::string& dn)
{
    // A unique_lock, because it has to be dropped around the "notify" request and taken again when
    // that fails.
    std::unique_lock guard(conference.lock);
    // Adding someone who is already there succeeds without a second entry, a second use of the
    // contact or another request.
    for (const Participant& p : conference.participants)
        if (SameDn(p.dn, dn)) return 0;
    // The list entry needs a use of its own, since QPAddConferenceRecipient releases its contact
    // as soon as the add returns.
    if (!CopyContactHandle(contact)) return QP_ERR_BAD_PARAMETER;
    conference.participants.push_back(Participant{dn, contact, false});
    if (QPIsContactAttached(contact) != 0 || IsContactWatched(contact)) return 0;
    // The participant's cache use is held through the list entry (the conference's lock stays held).
    Participant& added = conference.participants.back();
    if (ContactDetailsHoldStatus(contact)) RetainParticipantStatus(user, added);
    // From here on `added` must not be touched: once the lock is open another thread may change
    // the vector and leave the reference dangling.
    guard.unlock();
    if (const QPResultCode rc = SendConferenceRequest(user, "notify", {DnField(dn)})) {
        guard.lock();
        // The entry is searched again by DN, because its position may have changed during the
        // request.
        for (Participant& p : conference.participants)
            if (SameDn(p.dn, dn)) ReleaseParticipantStatus(user, p, false);
        return rc;
    }
    // Marked after the agent accepted the request, so a failed "notify" does not make the contact
    // look watched.
    MarkWatched(user, dn, true);
    return 0;
}

// Turns the conference into an invitation conference (when the agent does not know it yet) and invites `dn`.
QPResultCode Invite(UserRecord& user, ConferenceRecord& conference, const std::string& dn, const std::string& text)
{
    // Example: the user U has added A locally and now adds B. A's DN goes into the fields and
    // leaves the participants, the conference is created, then the conversation field, the text
    // and B's DN follow. One "sendinvite" covers both, and the invitees become A and B.
    Fields fields;
    std::vector<std::string> invited;
    std::unique_lock guard(conference.lock);
    // Without an identity the agent has no conference to invite to, so the local members are
    // turned into invitees and the conference is created first.
    if (!Instantiated(conference.identity)) {
        auto& list = conference.participants;
        for (auto it = list.begin(); it != list.end();) {
            if (SameDn(it->dn, user.dn)) {
                // The user's own entry stays a participant; everyone else has to be invited.
                ++it;
                continue;
            }
            fields.push_back(DnField(it->dn));
            invited.push_back(it->dn);
            DropParticipant(user, *it, false, false);
            // erase returns the following element, which is why the loop header does not advance
            // the iterator.
            it = list.erase(it);
        }
        // The lock is opened for the request that creates the conference.
        guard.unlock();
        if (const QPResultCode rc = CreateConferenceOnServer(user, conference)) return rc;
        guard.lock();
        // Checked again because the lock was open in between, and the invitation below needs the
        // identity.
        if (!Instantiated(conference.identity)) return kConferenceNotInstantiated;
        // The text saved when the first contact was added locally is sent now; the exchange
        // empties it, so it is not sent with a later invitation.
        if (!conference.pendingInvitation.empty())
            fields.push_back(Field::Text("QP_A_SZ_MESSAGE_BODY", std::exchange(conference.pendingInvitation, "")));
    }
    fields.push_back(ConversationField(conference.identity));
    if (!text.empty()) fields.push_back(Field::Text("QP_A_SZ_MESSAGE_BODY", text));
    fields.push_back(DnField(dn));
    invited.push_back(dn);
    guard.unlock();
    if (const QPResultCode rc = SendConferenceRequest(user, "sendinvite", fields)) return rc;
    // The invitees are recorded after the request succeeded, so a refused invitation leaves that
    // list as it was.
    guard.lock();
    // Inviting somebody again sends the request but does not list the DN twice.
    for (const std::string& d : invited)
        if (std::none_of(conference.invitees.begin(), conference.invitees.end(),
                         [&](const std::string& i) { return SameDn(i, d); }))
            conference.invitees.push_back(d);
    return 0;
}

// Adds a contact to the conference: a local participant while it has at most one member, else an invitee.
QPResultCode AddContact(UserRecord& user, ConferenceRecord& conference, MM_VOID contact, const std::string& text)
{
    std::string dn;
    {
        // The item lock covers just the copying of the DN; it is gone before the status query and
        // the requests below.
        ItemLock item(contact, kItemContact);
        if (item.rc() != 0) return item.rc();
        dn = item->name;
    }
    if (SameDn(dn, user.dn)) return QP_ERR_SELF;
    uint16_t status = 0;
    if (const QPResultCode rc = QPGetContactStatus(contact, &status, nullptr, 0)) return rc;
    // A status of 0 means that none is known, and such a contact is turned away before anything in
    // the conference changes.
    if (status == 0) return QP_ERR_BLOCKED_BY_PRIVACY;
    size_t members = 0;
    {
        std::lock_guard guard(conference.lock);
        // The user's own entry counts too, as do invitees who have not joined.
        members = conference.participants.size() + conference.invitees.size();
    }
    if (members >= kConferenceMemberLimit) return kConferenceFull;
    uint32_t archiving = 0;
    // One archiving contact is enough to mark the whole conference as logged. A failed query does
    // not stop the add; it leaves the flag alone.
    if (QPIsContactArchiving(contact, &archiving) == 0 && archiving != 0) {
        std::lock_guard guard(conference.lock);
        conference.flags |= kConferenceLogged;
    }
    // Example: a new conference holds just the user, so members is 1 and the first contact is
    // added locally. For the second contact members is 2, and Invite brings in the agent.
    if (members <= 1) {
        if (const QPResultCode rc = AddLocalParticipant(user, conference, contact, dn)) return rc;
        if (!text.empty()) {
            std::lock_guard guard(conference.lock);
            // A local add sends no invitation, so the text waits here until Invite creates the
            // conference. An empty text leaves an earlier one in place.
            conference.pendingInvitation = text;
        }
        return 0;
    }
    return Invite(user, conference, dn, text);
}

// The DN of a recipient text: a DN as it is, else the user ID looked up.
QPResultCode RecipientDn(UserRecord& user, const std::string& text, std::string* dn)
{
    // An "=" without an "@" marks a DN: "CN=Ann,O=Lab" is taken as it is, while "ann" and
    // "ann@lab" are looked up. A text with both characters is looked up too.
    if (text.find('=') != std::string::npos && text.find('@') == std::string::npos) {
        *dn = text;
        return 0;
    }
    char found[kMaxRecipient] = {};
    // This asks the agent, so it must run without the conference lock; a DN that does not fit the
    // buffer with its terminator fails the call.
    if (const QPResultCode rc = QPDetailsFetchByUserID(user, text, found, sizeof found)) return rc;
    *dn = found;
    return 0;
}

// The texts of a reply's array field (its nested values, whatever their tags).
std::vector<std::string> TextsOf(const Fields& reply, const char* tag)
{
    std::vector<std::string> texts;
    for (const Field& f : reply) {
        // Fields with the same tag are all collected, in the order of the reply, so an array split
        // over several fields still gives one list.
        if (f.tag != tag) continue;
        if (f.IsText()) texts.push_back(f.text);
        for (const Field& n : f.nested)
            if (n.IsText()) texts.push_back(n.text);
    }
    return texts;
}

// The user's conference list without entries of a user that was freed at the same address.
std::vector<QPConferenceHandle> OwnConferences(const UserRecord& user)
{
    std::vector<QPConferenceHandle> own;
    for (QPConferenceHandle handle : ConferencesOf(user)) {
        // A handle may have been released since the list was read; it is skipped, not treated as
        // an error.
        const auto record = ConferenceOf(handle);
        if (!record) continue;
        std::lock_guard guard(record->lock);
        // The weak owner pointer settles it: for a freed user lock() gives null, which cannot
        // equal the address of the living one.
        if (record->owner.lock().get() == &user) own.push_back(handle);
    }
    return own;
}

}  // namespace

QPResultCode QPGetConferenceCount(QPUserHandle handle, uint32_t* count)
{
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    *count = 0;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    // A user being torn down is reported separately from an unknown handle; the count has already
    // been set to 0 by then.
    if (user->tearingDown) return QP_E_OBJECT_GONE;
    *count = static_cast<uint32_t>(OwnConferences(*user).size());
    return 0;
}

// The index refers to a list built anew on each call, so it can shift or run out of range when
// conferences come or go after QPGetConferenceCount. The handle returned carries a use that the
// caller must release.
QPResultCode QPGetConference(QPUserHandle handle, uint32_t index, QPConferenceHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    if (user->tearingDown) return QP_E_OBJECT_GONE;
    const std::vector<QPConferenceHandle> own = OwnConferences(*user);
    if (index >= own.size()) return QP_ERR_INDEX_RANGE;
    // Released since the list was read: the slot is empty.
    if (!CopyConference(own[index])) return QP_ERR_NOT_FOUND;
    *out = own[index];
    return 0;
}

// The conference starts with an all-zero identity and exists just locally; Invite creates it on
// the agent when it is needed there.
QPResultCode QPCreateConference(QPUserHandle handle, QPConferenceHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    auto user = UserOf(handle);
    if (!user) return QP_ERR_BAD_PARAMETER;
    if (user->tearingDown) return QP_E_OBJECT_GONE;
    QPConferenceHandle made = nullptr;
    if (const QPResultCode rc = NewConference(*user, Guid{}, &made)) return rc;
    auto conference = ConferenceOf(made);
    std::lock_guard guard(conference->lock);
    // The user is the first participant, which is why AddContact sees one member in a conference
    // that looks empty.
    conference->participants.push_back(MakeParticipant(*user, user->dn));
    *out = made;
    return 0;
}

// The result is a yes or no and not an error code: 1 for equal, 0 for different, and also 0 when
// either handle is unknown.
QPResultCode QPAreConferencesEqual(QPConferenceHandle a, QPConferenceHandle b)
{
    auto first = ConferenceOf(a);
    auto second = ConferenceOf(b);
    if (!first || !second) return 0;
    Guid x{}, y{};
    {
        // The identities are copied under one lock after the other. Holding both would lock the
        // same mutex twice when a and b are the same conference, and could deadlock with a call
        // that has them swapped.
        std::lock_guard guard(first->lock);
        x = first->identity;
    }
    {
        std::lock_guard guard(second->lock);
        y = second->identity;
    }
    return ConfGuidMatch(&x, &y) ? 1 : 0;
}

// Another yes or no result: an unknown handle gives 0, the same as a conference that has no
// identity yet.
QPResultCode QPIsConferenceInstantiated(QPConferenceHandle handle)
{
    auto conference = ConferenceOf(handle);
    if (!conference) return 0;
    std::lock_guard guard(conference->lock);
    return Instantiated(conference->identity) ? 1 : 0;
}

QPResultCode QPCopyConferenceGUID(QPConferenceHandle from, QPConferenceHandle to)
{
    std::shared_ptr<ConferenceRecord> source, target;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(from, &source, &user)) return rc;
    if (const QPResultCode rc = ConferenceAndUser(to, &target, &user)) return rc;
    Guid identity{};
    {
        // Read and released before the target is locked, so that copying a conference onto itself
        // does not lock one mutex twice.
        std::lock_guard guard(source->lock);
        identity = source->identity;
    }
    std::lock_guard guard(target->lock);
    // Test and assignment share one lock, so of two simultaneous copies the second finds the
    // identity set and is refused.
    if (Instantiated(target->identity)) return kIdentitySet;
    target->identity = identity;
    return 0;
}

QPResultCode QPGetConferenceName(QPConferenceHandle handle, void* name, uint32_t size)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (name == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    // Held during the conversion, because QPSetConferenceName may replace the string from another
    // thread.
    std::lock_guard guard(conference->lock);
    return Utf8ToApiText(conference->name, name, size);
}

QPResultCode QPSetConferenceName(QPConferenceHandle handle, const void* name)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    std::string text = ApiTextToUtf8(name);
    // The limit applies to the UTF-8 form with its terminator: 383 bytes pass, 384 do not. A
    // refused name leaves the old one in place.
    if (text.size() + 1 > kMaxConferenceName) return kTextDoesNotFit;
    std::lock_guard guard(conference->lock);
    conference->name = std::move(text);
    return 0;
}

// The answer comes from the user's connection and not from the conference, so all conferences of
// one user give the same result at a given moment.
QPResultCode QPIsConferenceSecure(QPConferenceHandle handle, uint32_t* secure)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (secure == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    *secure = user->transport->Secure() ? 1 : 0;
    return 0;
}

// Gives the flag bit itself, so callers should test for nonzero and not compare with 1. The bit is
// set by AddContact or arrives with the flags of a "joinconf" reply.
QPResultCode QPIsConferenceLogged(QPConferenceHandle handle, uint32_t* logged)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (logged == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    std::lock_guard guard(conference->lock);
    *logged = conference->flags & kConferenceLogged;
    return 0;
}

// The user's own entry is included, so a newly created conference reports 1.
QPResultCode QPGetParticipantCount(QPConferenceHandle handle, uint32_t* count)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    std::lock_guard guard(conference->lock);
    *count = static_cast<uint32_t>(conference->participants.size());
    return 0;
}

// Counts the DNs invited or reported by the agent; a person can still be listed here without
// having joined.
QPResultCode QPGetInviteeCount(QPConferenceHandle handle, uint32_t* count)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (count == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    std::lock_guard guard(conference->lock);
    *count = static_cast<uint32_t>(conference->invitees.size());
    return 0;
}

// The limit is a constant, so the first argument is checked for null and otherwise not looked at.
// AddContact applies it to participants and invitees together, the user included.
QPResultCode QPGetParticipantLimit(const void* any, uint32_t* count)
{
    if (any == nullptr || count == nullptr) return QP_ERR_BAD_PARAMETER;
    *count = kConferenceMemberLimit;
    return 0;
}

QPResultCode QPAddConferenceRecipient(QPConferenceHandle handle, const void* recipient, const void* invitation)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (ApiTextIsEmpty(recipient)) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    const std::string text = ApiTextToUtf8(recipient);
    // Rejected before the lookup, so an overlong text costs no request.
    if (text.size() >= kMaxRecipient) return kTextDoesNotFit;
    std::string dn;
    if (const QPResultCode rc = RecipientDn(*user, text, &dn)) return rc;
    MM_VOID contact = ContactForDn(*user, dn);
    if (contact == nullptr) return kNoMemory;
    const QPResultCode rc = AddContact(*user, *conference, contact, ApiTextToUtf8(invitation));
    // The use obtained above lasts for this call; a local participant's entry has taken its own.
    // The release happens whether or not the add succeeded.
    ReleaseContactHandle(&contact);
    return rc;
}

// The caller keeps its use of the contact and still has to release it.
QPResultCode QPAddConferenceContact(QPConferenceHandle handle, QPContactHandle contact, const void* invitation)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (contact == nullptr) return QP_ERR_BAD_PARAMETER;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    return AddContact(*user, *conference, contact, ApiTextToUtf8(invitation));
}

// For conferences the agent already knows. The reply brings the flags, the participants and the
// invitees, and the record stays unchanged when the request fails.
QPResultCode QPJoinConference(QPConferenceHandle handle)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    Guid identity{};
    {
        std::lock_guard guard(conference->lock);
        identity = conference->identity;
    }
    if (!Instantiated(identity)) return kConferenceNotInstantiated;
    FIELD* reply = nullptr;
    if (const QPResultCode rc = SendConferenceRequest(*user, "joinconf", {ConversationField(identity)}, &reply))
        return rc;
    // The reply is converted and freed at once, so the code below has no early return that would
    // need to free it.
    const Fields wire = WireFieldsOf(reply);
    FreeFields(&reply);
    std::lock_guard guard(conference->lock);
    // A reply without this field leaves the flags alone; otherwise the decimal text replaces all
    // of them, including a logged bit set earlier.
    if (const auto flags = TextsOf(wire, "QP_A_SZ_OBJECT_FLAGS"); !flags.empty())
        conference->flags = static_cast<uint32_t>(std::strtoul(flags.front().c_str(), nullptr, 10));
    for (const std::string& dn : TextsOf(wire, "QP_A_FA_CONTACT_LIST"))
        if (!SameDn(dn, user->dn)) conference->participants.push_back(MakeParticipant(*user, dn));
    // The agent's list replaces the local one, and a reply without the field empties it.
    conference->invitees = TextsOf(wire, "QP_A_FA_RESULTS");
    return 0;
}

// The handle is given up just after the agent accepted the rejection; on any error before that the
// caller still owns it and can try again.
QPResultCode QPRejectConference(QPConferenceHandle* handle)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(*handle, &conference, &user)) return rc;
    Guid identity{};
    {
        std::lock_guard guard(conference->lock);
        identity = conference->identity;
    }
    if (!Instantiated(identity)) return kConferenceNotInstantiated;
    if (const QPResultCode rc = SendConferenceRequest(*user, "rejectconf", {ConversationField(identity)})) return rc;
    {
        std::lock_guard guard(conference->lock);
        // Others who still hold the conference now find it without an identity, so their calls
        // that need one are refused and send nothing.
        conference->identity = Guid{};
    }
    ReleaseConference(handle);
    return 0;
}

// A conference the agent does not know is left without a request. When "leaveconf" fails, the call
// stops before anything is released and the handle stays valid.
QPResultCode QPLeaveConference(QPConferenceHandle* handle)
{
    if (handle == nullptr || *handle == nullptr) return QP_ERR_BAD_PARAMETER;
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(*handle, &conference, &user)) return rc;
    Guid identity{};
    {
        std::lock_guard guard(conference->lock);
        identity = conference->identity;
    }
    if (Instantiated(identity)) {
        if (const QPResultCode rc = SendConferenceRequest(*user, "leaveconf", {ConversationField(identity)}))
            return rc;
        // This guard ends with the block, which matters because the next block locks the same
        // non-recursive mutex.
        std::lock_guard guard(conference->lock);
        conference->identity = Guid{};
    }
    {
        std::lock_guard guard(conference->lock);
        // Gives back the cached statuses held for the other participants; the user's own entry is
        // passed over. It has to come before the release below, which may end the caller's use.
        for (Participant& p : conference->participants)
            if (!SameDn(p.dn, user->dn)) ReleaseParticipantStatus(*user, p, false);
    }
    ReleaseConference(handle);
    return 0;
}

QPResultCode QPSendTyping(QPConferenceHandle handle, uint32_t typing)
{
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    Guid identity{};
    {
        std::lock_guard guard(conference->lock);
        identity = conference->identity;
    }
    // Typing is told through the agent, so it is refused while the conference is still local.
    if (!Instantiated(identity)) return kConferenceNotInstantiated;
    return SendConferenceRequest(*user, "sendtyping", {ConversationField(identity, typing != 0 ? "112" : "113")});
}

QPResultCode QPCreateMessage(QPConferenceHandle handle, QPMessageHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    // The message's own use of the conference, taken so that the stored handle stays valid when
    // the caller releases its handle first.
    if (!CopyConference(handle)) return QP_ERR_BAD_PARAMETER;
    auto message = std::make_shared<MessageRecord>();
    message->owner = user;
    message->conference = handle;
    return NewMessage(std::move(message), out);
}

QPResultCode QPCreateFile(QPConferenceHandle handle, QPFileHandle* out)
{
    if (out == nullptr) return QP_ERR_BAD_PARAMETER;
    *out = nullptr;
    std::shared_ptr<ConferenceRecord> conference;
    std::shared_ptr<UserRecord> user;
    if (const QPResultCode rc = ConferenceAndUser(handle, &conference, &user)) return rc;
    uint32_t allowed = 0;
    // The right to transfer files is checked on the user's own contact before a use of the
    // conference is taken, so a refusal has nothing to give back.
    if (const QPResultCode rc = QPCanFileTransfer(user->self, &allowed)) return rc;
    if (allowed == 0) return kNoFileTransfer;
    if (!CopyConference(handle)) return QP_ERR_BAD_PARAMETER;
    auto file = std::make_shared<FileRecord>();
    file->owner = user;
    file->conference = handle;
    return NewFile(std::move(file), out);
}

// Only a null pointer is refused here; the call itself sends no "leaveconf", which is the part of
// QPLeaveConference.
QPResultCode QPReleaseConference(QPConferenceHandle* handle)
{
    if (handle == nullptr) return QP_ERR_BAD_PARAMETER;
    ReleaseConference(handle);
    return 0;
}
