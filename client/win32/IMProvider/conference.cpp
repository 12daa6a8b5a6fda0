/*
 * Forwards conference calls from COM callers to one engine conference and turns the engine's
 * results into HRESULTs. Calls that have no engine counterpart either succeed without effect or
 * report that they are not supported. Contacts, messages and file transfers obtained from the
 * engine are handed at once to new COM objects. Conference and contact arguments go the other way:
 * they are reduced to engine handles before the call. The invitee list is a snapshot:
 * GetInviteeList fetches it, GetInvitee reads from it, and a new fetch or ReleaseInviteeList
 * discards it.
 */
#include "client/win32/IMProvider/conference.h"

#include "client/win32/IMProvider/contact_link.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/file_transfer.h"
#include "client/win32/IMProvider/handle_object.h"
#include "client/win32/IMProvider/message.h"

namespace qpcp {

namespace {

// The engine's result for an action it does not support: the last error becomes QPErrNotSupported.
constexpr QPResultCode kNotSupported = 0xD10A;

}  // namespace

// {28F85AE6-1147-4CD7-A783-E676199B8457}
const IID ComConference::kOwnIid = {
    0x28f85ae6, 0x1147, 0x4cd7, {0xa7, 0x83, 0xe6, 0x76, 0x19, 0x9b, 0x84, 0x57}};

ComConference::ComConference(QPConferenceHandle conference, QPUserHandle session)
    : conference_(conference), session_(session)
{
}

ComConference::~ComConference()
{
    {
        // The inner block ends the lock before the conference is released, so the engine is not
        // called for that with the lock held.
        std::lock_guard guard(listLock_);
        DropInviteeList();
    }
    if (conference_) QPReleaseConference(&conference_);
}

HRESULT ComConference::Make(QPConferenceHandle conference, QPUserHandle session, IQPConference** out)
{
    // The release function goes along so that the conference's use can be given back when no
    // object is made; E_OUTOFMEMORY is the result for that case.
    return AdoptHandle<ComConference>(&QPReleaseConference, E_OUTOFMEMORY, out, conference, session);
}

HRESULT ComConference::QueryExtra(REFIID iid, void** out)
{
    // This is the answering side of ConferenceHandleOf: an object that recognises kOwnIid is one
    // of this class, so its handle can be read.
    return AnswerOwnIid(this, iid, out);
}

QPConferenceHandle ConferenceHandleOf(IUnknown* conference)
{
    return OwnHandle<ComConference>(conference);
}

STDMETHODIMP ComConference::GetName(BSTR* pstrName)
{
    if (pstrName == nullptr) return E_POINTER;
    *pstrName = SysAllocString(L"");
    // Result 0 goes through the translation as an engine success would, although no engine call is
    // made; the name is empty for every conference.
    TranslateEngineError(0);
    return *pstrName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP ComConference::SetName(BSTR) { return S_OK; }

STDMETHODIMP ComConference::IsLogged(LONG* pbLogged)
{
    return TranslatedNumber(pbLogged, 0, [&](uint32_t* v) { return QPIsConferenceLogged(conference_, v); });
}

STDMETHODIMP ComConference::IsPublic(LONG* pbLog)
{
    if (pbLog == nullptr) return E_POINTER;
    *pbLog = 0;
    // The answer is "not public" whatever MakePublic or MakePrivate was called before, as neither
    // keeps any state.
    return S_OK;
}

STDMETHODIMP ComConference::MakePublic() { return S_OK; }
STDMETHODIMP ComConference::MakePrivate() { return S_OK; }

STDMETHODIMP ComConference::GetParticipantCount(LONG* plCount)
{
    return TranslatedNumber(plCount, 0, [&](uint32_t* v) { return QPGetParticipantCount(conference_, v); });
}

STDMETHODIMP ComConference::GetParticipant(LONG lIndex, IQPContact** ppContact)
{
    if (ppContact == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle contact = nullptr;
    // Every engine failure reaches the caller as E_FAIL, with the output already null. A negative
    // index is not caught here: -1 goes to the engine as 4294967295.
    if (FAILED(TranslatedResult(QPGetParticipant(conference_, static_cast<uint32_t>(lIndex), &contact)))) return E_FAIL;
    return NewContactObject(contact, ppContact);
}

STDMETHODIMP ComConference::AddParticipant(BSTR strUserID)
{
    return TranslatedResult(QPAddConferenceRecipient(conference_, strUserID, nullptr));
}

// The engine has no removal of a participant: the caller learns that nothing was done.
STDMETHODIMP ComConference::RemoveParticipant(BSTR)
{
    TranslateEngineError(kNotSupported);
    return E_NOTIMPL;
}

STDMETHODIMP ComConference::CreateMessage(IQPSendInstantMessage** ppMessage)
{
    if (ppMessage == nullptr) return E_POINTER;
    *ppMessage = nullptr;
    QPMessageHandle message = nullptr;
    // Success without a message counts as a failure too, so Make is called only with a real
    // handle.
    if (QPCreateMessage(conference_, &message) != 0 || message == nullptr) return E_FAIL;
    return ComSendMessage::Make(message, session_, ppMessage);
}

STDMETHODIMP ComConference::SendInvitation(IQPContact* pContact, BSTR strText)
{
    // AddContact makes the same engine call without a text; here the caller's text goes along with
    // the contact.
    return TranslatedResult(QPAddConferenceContact(conference_, ContactHandleOf(pContact), strText));
}

// The engine has no closing of a conference (Leave ends the user's part in it): nothing is done.
STDMETHODIMP ComConference::Close()
{
    TranslateEngineError(kNotSupported);
    return E_NOTIMPL;
}

STDMETHODIMP ComConference::Join() { return TranslatedResult(QPJoinConference(conference_)); }

// Leave and Reject release the engine conference: the object holds none afterwards.
STDMETHODIMP ComConference::Leave() { return TranslatedResult(QPLeaveConference(&conference_)); }
STDMETHODIMP ComConference::Reject() { return TranslatedResult(QPRejectConference(&conference_)); }

STDMETHODIMP ComConference::ConferenceIsEqual(IQPConference* pConference, LONG* plEqual)
{
    // A conference object of another maker, or null, reaches the engine as a null handle, and the
    // engine's answer is returned as it is.
    if (plEqual == nullptr) return E_POINTER;
    *plEqual = static_cast<LONG>(QPAreConferencesEqual(conference_, ConferenceHandleOf(pConference)));
    return S_OK;
}

STDMETHODIMP ComConference::SendTyping(LONG bTyping)
{
    return TranslatedResult(QPSendTyping(conference_, static_cast<uint32_t>(bTyping)));
}

STDMETHODIMP ComConference::AddContact(IQPContact* pContact)
{
    return TranslatedResult(QPAddConferenceContact(conference_, ContactHandleOf(pContact), nullptr));
}

STDMETHODIMP ComConference::CreateFile(IQPFileTransfer** ppFile)
{
    if (ppFile == nullptr) return E_POINTER;
    *ppFile = nullptr;
    QPFileHandle file = nullptr;
    const QPResultCode rc = QPCreateFile(conference_, &file);
    if (rc != 0 || file == nullptr) {
        TranslateEngineError(rc);
        return E_FAIL;
    }
    // The session goes along because the file-transfer object reads the user's file limits from
    // it.
    return ComFileTransfer::Make(file, session_, ppFile);
}

STDMETHODIMP ComConference::IsSecure(LONG* pbSecure)
{
    return TranslatedNumber(pbSecure, 0, [&](uint32_t* v) { return QPIsConferenceSecure(conference_, v); });
}

STDMETHODIMP ComConference::GetMaxParticipants(LONG* plCount)
{
    return TranslatedNumber(plCount, 0, [&](uint32_t* v) { return QPGetParticipantLimit(conference_, v); });
}

STDMETHODIMP ComConference::IsConference(LONG* plConference)
{
    if (plConference == nullptr) return E_POINTER;
    *plConference = static_cast<LONG>(QPIsConferenceInstantiated(conference_));
    return S_OK;
}

STDMETHODIMP ComConference::SetConference(IQPConference* pConferenceIn)
{
    return TranslatedResult(QPCopyConferenceGUID(ConferenceHandleOf(pConferenceIn), conference_));
}

void ComConference::DropInviteeList()
{
    // The lock is not taken here because the callers already hold it and std::mutex cannot be
    // locked twice by one thread. Clearing handles and counts together makes a second call
    // harmless and keeps a count from describing an array that is gone.
    if (participants_) QPReleaseContactArray(&participants_);
    if (invitees_) QPReleaseContactArray(&invitees_);
    participants_ = invitees_ = nullptr;
    participantCount_ = inviteeCount_ = 0;
}

STDMETHODIMP ComConference::GetInviteeList(LONG* plCount)
{
    if (plCount == nullptr) return E_POINTER;
    std::lock_guard guard(listLock_);
    // The engine writes straight into the members below, so the arrays of an earlier fetch must be
    // given back first or their handles would be overwritten and lost.
    DropInviteeList();
    if (FAILED(TranslatedResult(QPGetConferenceContacts(conference_, &participants_, &participantCount_, &invitees_,
                                                  &inviteeCount_)))) {
        // A failed call may have filled some of the members; dropping them leaves an empty list
        // instead of half of one. The caller's count is not written in this case.
        DropInviteeList();
        return E_FAIL;
    }
    *plCount = static_cast<LONG>(inviteeCount_ + participantCount_);
    return S_OK;
}

// Invitees first, then participants, in the order GetInviteeList fetched them.
STDMETHODIMP ComConference::GetInvitee(LONG lIndex, IQPContact** ppContact, LONG* pbInvitee)
{
    if (ppContact == nullptr || pbInvitee == nullptr) return E_POINTER;
    *ppContact = nullptr;
    QPContactHandle contact = nullptr;
    QPResultCode rc = 0;
    {
        // The lock covers the choice of array and the read from it, so another thread cannot
        // release or replace the arrays in between. It ends before the contact object is made,
        // which needs only the fetched handle.
        std::lock_guard guard(listLock_);
        const auto index = static_cast<uint32_t>(lIndex);
        // With 2 invitees and 3 participants, index 1 is the second invitee, and index 3 is entry
        // 3 - 2 = 1 of the participants. A negative index takes the participant branch as a very
        // large number.
        const bool invited = lIndex >= 0 && index < inviteeCount_;
        rc = invited ? QPGetContactFromContactArray(invitees_, index, &contact)
                     : QPGetContactFromContactArray(participants_, index - inviteeCount_, &contact);
        // The flag is written only when the read succeeds; on failure the caller's value stays.
        if (rc == 0) *pbInvitee = invited ? 1 : 0;
    }
    if (FAILED(TranslatedResult(rc))) return E_FAIL;
    return NewContactObject(contact, ppContact);
}

STDMETHODIMP ComConference::ReleaseInviteeList()
{
    std::lock_guard guard(listLock_);
    DropInviteeList();
    return S_OK;
}

}  // namespace qpcp
