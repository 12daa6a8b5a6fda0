// The conference object: one engine conference behind IQPConference. It sends through the message and
// file-transfer objects it makes, and keeps the participant and invitee arrays that GetInviteeList
// fetched until ReleaseInviteeList (or its end). Objects are made on the caller's thread and, for
// events, on the engine's listener thread; the fetched arrays are guarded by a lock. The library's own
// conference arguments are found among the IQPConference pointers a caller passes by asking for the
// object itself (handle_object.h).
#pragma once

#include <mutex>

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

class ComConference : public qpcom::ComObject<ComConference, IQPConference> {
  public:
    // Takes over one use of `conference`; `session` is the engine user it belongs to (borrowed: the
    // file-transfer objects read the user's file limits from it).
    ComConference(QPConferenceHandle conference, QPUserHandle session);
    ~ComConference() override;

    // A new conference object in *out for one use of `conference`; the use is given back when none
    // can be made (E_OUTOFMEMORY). A null conference gives E_FAIL and a null object.
    static HRESULT Make(QPConferenceHandle conference, QPUserHandle session, IQPConference** out);

    // Asked of an object to learn whether it is one of this library's conference objects (handle_object.h).
    static const IID kOwnIid;

    QPConferenceHandle Handle() const { return conference_; }
    HRESULT QueryExtra(REFIID iid, void** out);

    // IQPConference
    STDMETHODIMP GetName(BSTR* pstrName) override;
    STDMETHODIMP SetName(BSTR strName) override;
    STDMETHODIMP IsLogged(LONG* pbLogged) override;
    STDMETHODIMP IsPublic(LONG* pbLog) override;
    STDMETHODIMP MakePublic() override;
    STDMETHODIMP MakePrivate() override;
    STDMETHODIMP GetParticipantCount(LONG* plCount) override;
    STDMETHODIMP GetParticipant(LONG lIndex, IQPContact** ppContact) override;
    STDMETHODIMP AddParticipant(BSTR strUserID) override;
    STDMETHODIMP RemoveParticipant(BSTR strUserID) override;
    STDMETHODIMP CreateMessage(IQPSendInstantMessage** ppMessage) override;
    STDMETHODIMP SendInvitation(IQPContact* pContact, BSTR strText) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP Join() override;
    STDMETHODIMP Leave() override;
    STDMETHODIMP ConferenceIsEqual(IQPConference* pConference, LONG* plEqual) override;
    STDMETHODIMP SendTyping(LONG bTyping) override;
    STDMETHODIMP AddContact(IQPContact* pContact) override;
    STDMETHODIMP CreateFile(IQPFileTransfer** ppFile) override;
    STDMETHODIMP Reject() override;
    STDMETHODIMP IsSecure(LONG* pbSecure) override;
    STDMETHODIMP GetMaxParticipants(LONG* plCount) override;
    STDMETHODIMP IsConference(LONG* plConference) override;
    STDMETHODIMP SetConference(IQPConference* pConferenceIn) override;
    STDMETHODIMP GetInviteeList(LONG* plCount) override;
    STDMETHODIMP GetInvitee(LONG lIndex, IQPContact** ppContact, LONG* pbInvitee) override;
    STDMETHODIMP ReleaseInviteeList() override;

  private:
    // Gives the fetched arrays back; the caller holds listLock_.
    void DropInviteeList();

    QPConferenceHandle conference_;  // null after Leave or Reject, which release it
    QPUserHandle session_;
    std::mutex listLock_;
    QPContactArrayHandle participants_ = nullptr;  // guarded by listLock_, as the three below
    QPContactArrayHandle invitees_ = nullptr;
    uint32_t participantCount_ = 0;
    uint32_t inviteeCount_ = 0;
};

// The engine conference behind a conference object of this library (no new use; valid while the caller
// holds `conference`), or null for null and for objects of other makers.
QPConferenceHandle ConferenceHandleOf(IUnknown* conference);

}  // namespace qpcp
