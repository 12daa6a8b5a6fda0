// The provider event sink: each event becomes a posted record.
#include "client/win32/imclient/provider_event_sink.h"

#include <memory>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/posted_event.h"

namespace qpcl {

namespace {

// The DISPIDs of _IQPIMProviderEvents.
enum : DISPID {
    kUserDisconnected = 1,
    kMessageReceived = 2,
    kPresenceChanged = 3,
    kContactsChanged = 4,
    kConferenceClosed = 5,
    kParticipantJoined = 6,
    kParticipantLeft = 7,
    kError = 8,
    kStartedTyping = 9,
    kStoppedTyping = 10,
    kFileReceived = 11,
    kConversationInvitation = 12,
    kInvitationNotify = 13,
    kInvitationRejected = 14,
    kServerConnected = 15,
    kAutoReplyReceived = 16,
    kMessageUndeliverable = 17,
};

// The event's arguments by their place in the declaration (0 the first parameter); DISPPARAMS holds
// them last first. Missing arguments read as empty.
class Arguments {
  public:
    explicit Arguments(const DISPPARAMS* params) : params_(params) {}
    UINT Count() const { return params_ != nullptr ? params_->cArgs : 0; }

    // The interface of argument `n`, with a reference of the caller's own.
    template <class T>
    qpcom::ComPtr<T> Object(UINT n) const
    {
        const VARIANT* v = At(n);
        IUnknown* unknown = nullptr;
        if (v != nullptr && (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH)) unknown = v->punkVal;
        qpcom::ComPtr<T> object;
        if (unknown != nullptr) unknown->QueryInterface(__uuidof(T), reinterpret_cast<void**>(object.Out()));
        return object;
    }
    long Number(UINT n) const
    {
        const VARIANT* v = At(n);
        return v != nullptr ? v->lVal : 0;
    }
    DATE Date(UINT n) const
    {
        const VARIANT* v = At(n);
        return v != nullptr ? v->date : 0;
    }

  private:
    const VARIANT* At(UINT n) const
    {
        if (params_ == nullptr || params_->rgvarg == nullptr || n >= params_->cArgs) return nullptr;
        return &params_->rgvarg[params_->cArgs - 1 - n];
    }
    const DISPPARAMS* params_;
};

// The message an event posts; 0 for none.
UINT MessageOf(DISPID id)
{
    switch (id) {
    case kUserDisconnected: return WM_QP_USER_DISCONNECTED;
    case kMessageReceived: return WM_QP_MESSAGE_RECEIVED;
    case kPresenceChanged: return WM_QP_PRESENCE_CHANGED;
    case kContactsChanged: return WM_QP_CONTACTS_CHANGED;
    case kConferenceClosed: return WM_QP_CONFERENCE_CLOSED;
    case kParticipantJoined: return WM_QP_PARTICIPANT_JOINED;
    case kParticipantLeft: return WM_QP_PARTICIPANT_LEFT;
    case kError: return WM_QP_ERROR;
    case kStartedTyping: return WM_QP_STARTED_TYPING;
    case kStoppedTyping: return WM_QP_STOPPED_TYPING;
    case kFileReceived: return WM_QP_FILE_RECEIVED;
    case kConversationInvitation: return WM_QP_INVITATION;
    case kInvitationNotify: return WM_QP_INVITATION_NOTIFY;
    case kInvitationRejected: return WM_QP_INVITATION_REJECTED;
    case kAutoReplyReceived: return WM_QP_AUTO_REPLY;
    case kMessageUndeliverable: return WM_QP_UNDELIVERABLE;
    default: return 0;
    }
}

// The record of an event, its wParam set in *wParam.
std::unique_ptr<CPostedEvent> RecordOf(DISPID id, const Arguments& a, WPARAM* wParam)
{
    auto record = std::make_unique<CPostedEvent>();
    *wParam = 0;
    switch (id) {
    case kUserDisconnected:  // (pUser, reason)
        record->user = a.Object<IQPUser>(0);
        *wParam = static_cast<WPARAM>(a.Number(1));
        break;
    case kMessageReceived:  // (pUser, pConference, pMessage)
        record->user = a.Object<IQPUser>(0);
        record->conference = a.Object<IQPConference>(1);
        record->message = a.Object<IQPReceiveInstantMessage>(2);
        break;
    case kPresenceChanged:  // (pUser, pContact)
        record->user = a.Object<IQPUser>(0);
        record->contact = a.Object<IQPContact>(1);
        break;
    case kContactsChanged:  // (pUser)
        record->user = a.Object<IQPUser>(0);
        break;
    case kConferenceClosed:  // (pUser, pConference)
        record->user = a.Object<IQPUser>(0);
        record->conference = a.Object<IQPConference>(1);
        break;
    case kError:  // (pUser, dwError)
        record->user = a.Object<IQPUser>(0);
        record->value = a.Number(1);
        break;
    case kStartedTyping:  // (pConference, pContact)
    case kStoppedTyping:
        record->conference = a.Object<IQPConference>(0);
        record->contact = a.Object<IQPContact>(1);
        break;
    case kFileReceived:  // (pUser, pConference, pFile, eventTime)
        record->user = a.Object<IQPUser>(0);
        record->conference = a.Object<IQPConference>(1);
        record->file = a.Object<IQPFileTransfer>(2);
        record->eventTime = a.Date(3);
        break;
    case kParticipantJoined:  // (pConference, pContact, eventTime)
    case kParticipantLeft:
    case kConversationInvitation:
    case kInvitationNotify:
    case kInvitationRejected:
        record->conference = a.Object<IQPConference>(0);
        record->contact = a.Object<IQPContact>(1);
        record->eventTime = a.Date(2);
        break;
    case kAutoReplyReceived:  // (pUser, pConference, pMessage, eventTime)
        record->user = a.Object<IQPUser>(0);
        record->conference = a.Object<IQPConference>(1);
        record->message = a.Object<IQPReceiveInstantMessage>(2);
        record->eventTime = a.Date(3);
        break;
    case kMessageUndeliverable:  // (pContact); a provider that names the conference first puts it before
        record->contact = a.Object<IQPContact>(a.Count() - 1);
        break;
    default:
        break;
    }
    return record;
}

}  // namespace

STDMETHODIMP CProviderEventSink::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IQPIMProviderEvents) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CProviderEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                        EXCEPINFO*, UINT*)
{
    if (id == kServerConnected) {
        if (result != nullptr) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = State().loginCancel.load() ? 0 : 1;
        }
        return S_OK;
    }
    const UINT message = MessageOf(id);
    if (message == 0) return DISP_E_MEMBERNOTFOUND;
    if (window_ == nullptr) return S_OK;
    try {
        WPARAM wParam = 0;
        std::unique_ptr<CPostedEvent> record = RecordOf(id, Arguments(params), &wParam);
        // A record the window never receives (its queue full, the window gone) goes at once.
        if (PostMessageW(window_, message, wParam, reinterpret_cast<LPARAM>(record.get()))) record.release();
    } catch (...) {
        // No memory for the record: the event is dropped, the provider's thread goes on.
    }
    return S_OK;
}

}  // namespace qpcl
