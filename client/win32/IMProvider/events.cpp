/*
 * Turns engine events of one session into calls on the provider's connected sinks. The callback
 * finds the session object from its context, gathers the event's contact, conference, message,
 * file and time, packs them as call arguments and fires the matching member. The type predicates
 * decide which parts are read, so a new event type needs its entries there as well as a case in
 * the switch. Everything runs synchronously inside the engine's call, and the parts and arguments
 * are released when it ends. One event, the wait for a connection, also carries the sinks' answer
 * back to the engine.
 */
#include "client/win32/IMProvider/events.h"

#include <vector>

#include "client/win32/IMProvider/conference.h"
#include "client/win32/IMProvider/contact_link.h"
#include "client/win32/IMProvider/error_translation.h"
#include "client/win32/IMProvider/file_transfer.h"
#include "client/win32/IMProvider/message.h"
#include "client/win32/IMProvider/provider.h"
#include "client/win32/IMProvider/user.h"

namespace qpcp {

namespace {

using qpcom::ComPtr;

// Engine event types (the session reports 114, 115 and 120 itself).
enum EngineEvent : uint32_t {
    kUndeliverable = 102,
    kPresence = 103,
    kConferenceClosedEvent = 105,
    kJoined = 106,
    kLeft = 107,
    kMessage = 108,
    kFileOffered = 109,
    kTyping = 112,
    kTypingStopped = 113,
    kLoggedInElsewhere = QP_EVENT_LOGGED_IN_ELSEWHERE,
    kConnectionLost = QP_EVENT_CONNECTION_LOST,
    kInvitation = 117,
    kInvitationNotice = 118,
    kInvitationDeclined = 119,
    kConnectWaiting = QP_EVENT_CONNECT_WAITING,
    kAutoReply = 121,
};

// The COM objects made for one event's parts; absent parts stay null.
struct EventParts {
    ComPtr<IQPContact> contact;
    ComPtr<IQPConference> conference;
    ComPtr<IQPReceiveInstantMessage> message;
    ComPtr<IQPFileTransfer> file;
    DATE time = 0;
};

// Types listed here make CollectParts ask the event for a contact; a listed type may still come
// without one, as Absent allows.
bool HasContact(uint32_t type)
{
    switch (type) {
        case kUndeliverable: case kPresence: case kJoined: case kLeft: case kTyping: case kTypingStopped:
        case kInvitation: case kInvitationNotice: case kInvitationDeclined: return true;
        default: return false;
    }
}

// Builds on HasContact, so a type added there gets a conference too unless it is excluded here as
// presence is. Messages, auto-replies and file offers answer false because their conference is
// read from the message or the file instead.
bool HasConference(uint32_t type)
{
    return type == kConferenceClosedEvent || (HasContact(type) && type != kPresence);
}

// The types whose sink call ends with a time: a message goes out without one, an auto-reply with
// one.
bool HasTime(uint32_t type)
{
    switch (type) {
        case kJoined: case kLeft: case kFileOffered: case kInvitation: case kInvitationNotice:
        case kInvitationDeclined: case kAutoReply: return true;
        default: return false;
    }
}

// A part the event does not carry is no failure: its argument goes out as null.
bool Absent(QPResultCode rc) { return rc == QP_E_NOT_FOUND; }

// Reads the event's parts of its type into new objects of the session `session`. 0, or the result of
// the accessor that failed (the objects made so far go with `parts`).
QPResultCode CollectParts(QPEventHandle event, uint32_t type, QPUserHandle session, EventParts* parts)
{
    if (HasContact(type)) {
        QPContactHandle contact = nullptr;
        const QPResultCode rc = QPGetEventContact(event, &contact);
        // Recorded before the absence test, so a missing contact also shows up as the provider's
        // last error although the event goes on.
        TranslateEngineError(rc);
        if (rc != 0 && !Absent(rc)) return rc;
        // The result is not checked: when the object cannot be made, the event still goes out with
        // a null contact.
        NewContactObject(contact, parts->contact.Out());
    }
    if (type == kMessage || type == kAutoReply) {
        QPMessageHandle message = nullptr;
        const QPResultCode rc = QPGetEventMessage(event, &message);
        TranslateEngineError(rc);
        if (rc != 0) return rc;
        if (message != nullptr) {
            QPConferenceHandle conference = nullptr;
            // A failed lookup is recorded as the last error but does not stop the event: the
            // message is delivered with a null conference.
            if (const QPResultCode got = QPGetMessageConference(message, &conference)) TranslateEngineError(got);
            ComReceiveMessage::Make(message, session, parts->message.Out());
            if (conference) ComConference::Make(conference, session, parts->conference.Out());
        }
    }
    if (type == kFileOffered) {
        QPFileHandle file = nullptr;
        if (const QPResultCode rc = QPGetEventFile(event, &file)) {
            TranslateEngineError(rc);
            return rc;
        }
        if (file != nullptr) {
            QPConferenceHandle conference = nullptr;
            // The conference is read before Make takes over the file handle, since Make gives the
            // use back when no object can be made and the handle could then be gone.
            if (const QPResultCode got = QPGetFileConference(file, &conference)) TranslateEngineError(got);
            ComFileTransfer::Make(file, session, parts->file.Out());
            if (conference) ComConference::Make(conference, session, parts->conference.Out());
        }
    }
    if (HasConference(type)) {
        QPConferenceHandle conference = nullptr;
        const QPResultCode rc = QPGetEventConference(event, &conference);
        TranslateEngineError(rc);
        if (rc != 0 && !Absent(rc)) return rc;
        if (conference) ComConference::Make(conference, session, parts->conference.Out());
    }
    if (HasTime(type)) {
        uint32_t seconds = 0;
        if (const QPResultCode rc = QPGetEventGMT(event, &seconds)) {
            TranslateEngineError(rc);
            return rc;
        }
        parts->time = OleDateFromEngineTime(seconds);
    }
    return 0;
}

// One argument of an event call: an interface (VT_UNKNOWN, with a reference for the call), a number
// (VT_I4) or a time (VT_R8 holding the OLE date).
class Arguments {
  public:
    Arguments() = default;
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments()
    {
        // Drops the reference each interface argument holds; a sink that wants to keep an object
        // must take its own reference.
        for (VARIANT& v : values_) VariantClear(&v);
    }
    Arguments& Unknown(IUnknown* unknown)
    {
        VARIANT& v = Next();
        qpcom::Variant::SetUnknown(&v, unknown);
        return *this;
    }
    Arguments& Long(long value)
    {
        VARIANT& v = Next();
        v.vt = VT_I4;
        v.lVal = value;
        return *this;
    }
    Arguments& Time(DATE value)
    {
        VARIANT& v = Next();
        v.vt = VT_R8;
        v.dblVal = value;
        return *this;
    }
    // The parameters last first, as DISPPARAMS holds them.
    std::vector<VARIANT> Reversed() const { return {values_.rbegin(), values_.rend()}; }

  private:
    VARIANT& Next()
    {
        // The returned reference stays valid only until the next argument is added, since the
        // vector may move its elements; each caller fills the slot at once.
        values_.emplace_back();
        VariantInit(&values_.back());
        return values_.back();
    }
    std::vector<VARIANT> values_;
};

// Calls the member on every sink in connection order; results are not used.
void Fire(const ComProvider& provider, long id, const Arguments& args)
{
    for (const ComPtr<IDispatch>& sink : provider.Events().Sinks()) {
        // A fresh list for each sink, so changes a call makes to the array do not reach the next
        // sink. The copies are bitwise and hold no references of their own: clearing them here
        // would release what `args` releases again later.
        std::vector<VARIANT> reversed = args.Reversed();
        qpcom::InvokeSink(sink.Get(), id, reversed.data(), static_cast<UINT>(reversed.size()), nullptr);
    }
}

// ServerConnected to each sink in turn: true when one answered an explicit 0 (a sink that leaves the
// result empty lets the wait go on).
bool AnyoneCancels(const ComProvider& provider)
{
    for (const ComPtr<IDispatch>& sink : provider.Events().Sinks()) {
        qpcom::Variant result;
        if (FAILED(qpcom::InvokeSink(sink.Get(), kServerConnected, nullptr, 0, &result))) continue;
        // Must come before the conversion, which turns VT_EMPTY into 0 and would count silence as
        // a cancel.
        if (result.vt == VT_EMPTY) continue;
        qpcom::Variant number;
        // Converting to VT_I4 accepts other result types: VARIANT_FALSE becomes 0 and cancels,
        // VARIANT_TRUE becomes -1 and does not. The first cancel ends the loop, so later sinks are
        // not asked.
        if (SUCCEEDED(VariantChangeType(&number, &result, 0, VT_I4)) && number.lVal == 0) return true;
    }
    return false;
}

}  // namespace

int32_t ProviderEngineCallback(QPEventHandle event, uint32_t type, uintptr_t context)
{
    auto* user = reinterpret_cast<ComUser*>(context);
    // After logout events are dropped and 0 goes back, which for kConnectWaiting does not ask the
    // engine to give up.
    if (user == nullptr || user->LoggedOut()) return 0;
    try {
        const ComProvider& provider = *user->Provider();
        IUnknown* self = user->Unknown();
        EventParts parts;
        // No sink is called when a needed part cannot be read; the engine gets the accessor's
        // result code back.
        if (const QPResultCode rc = CollectParts(event, type, user->Handle(), &parts))
            return static_cast<int32_t>(rc);
        Arguments args;
        switch (type) {
            case kUndeliverable:
                // Conference, then contact: the contact is rgvarg[0], where a sink that reads one
                // argument looks.
                Fire(provider, kMessageUndeliverable, args.Unknown(parts.conference.Get()).Unknown(parts.contact.Get()));
                break;
            case kPresence:
                Fire(provider, kPresenceChanged, args.Unknown(self).Unknown(parts.contact.Get()));
                break;
            case kConferenceClosedEvent:
                Fire(provider, kConferenceClosed, args.Unknown(self).Unknown(parts.conference.Get()));
                break;
            case kJoined:
            case kLeft:
            case kInvitation:
            case kInvitationNotice:
            case kInvitationDeclined: {
                const long id = type == kJoined              ? kParticipantJoined
                                : type == kLeft              ? kParticipantLeft
                                : type == kInvitation        ? kConversationInvitation
                                : type == kInvitationNotice  ? kInvitationNotify
                                                             : kInvitationRejected;
                // Sinks see these reversed: rgvarg[0] is the time, rgvarg[1] the contact and
                // rgvarg[2] the conference.
                Fire(provider, id,
                     args.Unknown(parts.conference.Get()).Unknown(parts.contact.Get()).Time(parts.time));
                break;
            }
            case kMessage:
                Fire(provider, kMessageReceived,
                     args.Unknown(self).Unknown(parts.conference.Get()).Unknown(parts.message.Get()));
                break;
            case kFileOffered:
                Fire(provider, kFileReceived,
                     args.Unknown(self).Unknown(parts.conference.Get()).Unknown(parts.file.Get()).Time(parts.time));
                break;
            case kTyping:
            case kTypingStopped:
                Fire(provider, type == kTyping ? kStartedTyping : kStoppedTyping,
                     args.Unknown(parts.conference.Get()).Unknown(parts.contact.Get()));
                break;
            case kLoggedInElsewhere:
                Fire(provider, kUserDisconnected, args.Unknown(self).Long(QPDiscStation));
                break;
            case kConnectionLost:
                // Both the provider and the user are told before the sinks, so a sink that queries
                // them inside its handler comes after the update.
                user->Provider()->SetConnectionLost(true);
                user->OnConnectionLost();
                Fire(provider, kUserDisconnected, args.Unknown(self).Long(QPDiscUnknown));
                break;
            case kConnectWaiting:
                return AnyoneCancels(provider) ? -1 : 0;
            case kAutoReply:
                Fire(provider, kAutoReplyReceived,
                     args.Unknown(self).Unknown(parts.conference.Get()).Unknown(parts.message.Get()).Time(parts.time));
                break;
            default:
                break;
        }
    } catch (...) {
        // An event that cannot be handled (memory) is dropped; the engine's thread goes on.
    }
    return 0;
}

}  // namespace qpcp
