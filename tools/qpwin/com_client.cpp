// qpwin's road over COM: the session (ProgID "Varden.QuillpostAPI") finds the provider at GetIMProvider,
// the provider logs the user in (and again with its Reconnect after a lost connection), conferences and
// messages are the provider's objects, and every provider event arrives through a sink advised on the
// session.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/win32/IMProvider/error_texts.h"
#include "client/win32/IMProvider/events.h"
#include "client/win32/IMSession/session_types.h"
#include "common/wire/client_proto.h"
#include "platform/com/com_ptr.h"
#include "platform/com/event_sink.h"
#include "tools/qpwin/client.h"
#include "tools/qpwin/console.h"

namespace qpwin {
namespace {

using qpcom::Bstr;
using qpcom::ComPtr;

std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    return wide;
}

std::string Narrow(const wchar_t* text)
{
    const int length = static_cast<int>(wcslen(text));
    std::string narrow(static_cast<size_t>(length) * 3, '\0');
    narrow.resize(WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), static_cast<int>(narrow.size()),
                                      nullptr, nullptr));
    return narrow;
}

// An event call's arguments, kept for the command loop's thread: interfaces (with a reference each) and
// numbers, in rgvarg order (last argument first).
struct EventCall {
    DISPID id = 0;
    std::vector<ComPtr<IUnknown>> objects;
    std::vector<LONG> numbers;
};

EventCall Keep(DISPID id, const DISPPARAMS* params)
{
    EventCall call{id, std::vector<ComPtr<IUnknown>>(params->cArgs), std::vector<LONG>(params->cArgs, 0)};
    for (UINT i = 0; i < params->cArgs; ++i) {
        const VARIANT& v = params->rgvarg[i];
        IUnknown* unknown = v.vt == VT_UNKNOWN ? v.punkVal : v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
        call.objects[i] = unknown;
        if (v.vt == VT_I4) call.numbers[i] = v.lVal;
    }
    return call;
}

// The interface argument `index` of an event call.
template <class T>
ComPtr<T> Argument(const EventCall& call, size_t index)
{
    ComPtr<T> result;
    if (index < call.objects.size() && call.objects[index])
        call.objects[index]->QueryInterface(__uuidof(T), reinterpret_cast<void**>(result.Out()));
    return result;
}

std::string UserIdOf(IQPContact* contact)
{
    Bstr id;
    if (contact == nullptr || FAILED(contact->GetUserID(id.Out()))) return "someone";
    return Narrow(id.Text());
}

// The agent names other users by DN: their short name.
std::string ShortIdOf(IQPContact* contact)
{
    return qpwire::ShortName(UserIdOf(contact));
}

std::string PresenceName(QPPresenceState state)
{
    switch (state) {
    case QPPrsOffline: return "offline";
    case QPPrsAvailable: return "available";
    case QPPrsBusy: return "busy";
    case QPPrsAway: return "away";
    case QPPrsIdle: return "idle";
    case QPPrsBlocked: return "blocked";
    case QPPrsInvalid: return "invalid";
    default: return "unknown";
    }
}

// A contact's presence in words, with its status text ("busy: in a meeting").
std::string PresenceOf(IQPContact* contact)
{
    QPPresenceState state = QPPrsUnknown;
    if (contact == nullptr || FAILED(contact->GetAvailability(&state))) return "unknown";
    Bstr text;
    contact->GetAvailabilityText(text.Out());
    const std::string words = text.Empty() ? "" : Narrow(text.Text());
    return PresenceName(state) + (words.empty() ? "" : ": " + words);
}

// The last line ends with the paragraph mark of the message's rich text; a line printed ends anyway.
std::string WithoutTrailingBreaks(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The session's event sink: prints the events and keeps the conversation with each user (the conference
// the last message came in or the first one went out in). Events come on the engine's threads, which must
// not wait for the agent (their own thread reads its answers): a contact's ID or status may have to be asked
// of it, so each event is printed on the command loop's thread.
class SessionSink : public qpcom::EventSinkBase<SessionSink, DIID__IQPIMProviderEvents> {
  public:
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (params == nullptr) return E_POINTER;
        // The wait of a login goes on (an empty answer).
        if (id == qpcp::kServerConnected) return S_OK;
        return qpcom::Guarded([&] {
            // Counted at once: the send it belongs to is still waiting for its answer.
            if (id == qpcp::kMessageUndeliverable) ++g_undelivered;
            ComPtr<SessionSink> self(this);
            Post([self, call = Keep(id, params)] { self->Print(call); });
            return S_OK;
        });
    }

    ComPtr<IQPConference> Talk(const std::string& name)
    {
        std::lock_guard guard(lock_);
        const auto found = talks_.find(Lower(name));
        return found != talks_.end() ? found->second : ComPtr<IQPConference>();
    }
    void Remember(const std::string& name, const ComPtr<IQPConference>& conference)
    {
        std::lock_guard guard(lock_);
        talks_[Lower(name)] = conference;
    }
    void Forget()
    {
        std::lock_guard guard(lock_);
        talks_.clear();
    }

  private:
    void Print(const EventCall& call)
    {
        using namespace qpcp;
        switch (call.id) {
        case kUserDisconnected: {  // (user, reason)
            const bool elsewhere = !call.numbers.empty() && call.numbers[0] == QPDiscStation;
            Say(elsewhere ? "logged in elsewhere: this session has ended" : "the connection to the agent has ended");
            // Another login of the user ended this one: logging in again would end that one.
            if (!elsewhere) ConnectionLost();
            break;
        }
        case kMessageReceived:      // (user, conference, message)
        case kAutoReplyReceived: {  // (user, conference, message, time)
            const size_t first = call.id == kMessageReceived ? 0 : 1;
            const auto message = Argument<IQPReceiveInstantMessage>(call, first);
            Bstr sender, text;
            if (message) {
                message->GetSenderID(sender.Out());
                message->GetText(QPFmtPlain, text.Out());
            }
            const std::string who = Narrow(sender.Text());
            Say(std::string(call.id == kMessageReceived ? "message from " : "auto-reply from ") + who + ": " +
                WithoutTrailingBreaks(Narrow(text.Text())));
            if (const auto conference = Argument<IQPConference>(call, first + 1)) Remember(who, conference);
            break;
        }
        case kPresenceChanged: {  // (user, contact)
            const auto contact = Argument<IQPContact>(call, 0);
            Say(ShortIdOf(contact.Get()) + " is now " + PresenceOf(contact.Get()));
            break;
        }
        case kConferenceClosed: Say("the conference has been closed"); break;
        case kParticipantJoined: Say(UserIdOf(Argument<IQPContact>(call, 1).Get()) + " joined"); break;
        case kParticipantLeft: Say(UserIdOf(Argument<IQPContact>(call, 1).Get()) + " left"); break;
        case kStartedTyping: Say(UserIdOf(Argument<IQPContact>(call, 0).Get()) + " is typing"); break;
        case kStoppedTyping: break;
        case kFileReceived: Say("a file is offered"); break;
        case kConversationInvitation:
            Say(UserIdOf(Argument<IQPContact>(call, 1).Get()) + " invites you");
            break;
        case kInvitationNotify: Say(UserIdOf(Argument<IQPContact>(call, 1).Get()) + " was invited"); break;
        case kInvitationRejected: Say(UserIdOf(Argument<IQPContact>(call, 1).Get()) + " declined"); break;
        case kMessageUndeliverable:  // (conference, contact)
            Say(ShortIdOf(Argument<IQPContact>(call, 0).Get()) + " is offline: not delivered");
            break;
        default: Say("event " + std::to_string(call.id)); break;
        }
    }

    std::mutex lock_;
    std::map<std::string, ComPtr<IQPConference>> talks_;  // lower-case user ID or DN
};

class ComClient : public Client {
  public:
    ComClient() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComClient() override
    {
        if (point_) point_->Unadvise(cookie_);
        sink_->Forget();
        if (user_) user_->Logout();
        user_.Reset();
        // No event comes any more: what the unprinted ones hold goes before the libraries do.
        DropPosted();
        point_.Reset();
        provider_.Reset();
        session_.Reset();
        sink_.Reset();
        CoUninitialize();
    }

    bool Login(const LoginSettings& login) override
    {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(L"Varden.QuillpostAPI", &clsid);
        if (SUCCEEDED(hr)) {
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQPSession,
                                  reinterpret_cast<void**>(session_.Out()));
        }
        if (FAILED(hr)) return Fail("no session (is QPCA32.dll registered?)", hr);
        if (FAILED(hr = session_->GetIMProvider(provider_.Out()))) return Fail("no provider (is QPCP32.dll registered?)", hr);
        ComPtr<IConnectionPointContainer> points;
        hr = session_.As(&points);
        if (SUCCEEDED(hr)) hr = points->FindConnectionPoint(DIID__IQPIMProviderEvents, point_.Out());
        if (SUCCEEDED(hr)) hr = point_->Advise(sink_->Unknown(), &cookie_);
        if (FAILED(hr)) return Fail("cannot follow the session's events", hr);

        const Bstr address(Wide(login.address).c_str()), user(Wide(login.user).c_str());
        QPLoginStruct settings{};
        settings.strServerAddress = address.Get();
        settings.lServerPort = login.port;
        settings.strUserID = user.Get();
        if (FAILED(hr = provider_->Login(&settings, Bstr(Wide(login.password).c_str()).Get(), user_.Out()))) {
            std::fprintf(stderr, "qpwin: login refused: %s\n", Why(hr).c_str());
            if (const std::string detail = ErrorDescription(); !detail.empty())
                std::fprintf(stderr, "qpwin: %s\n", detail.c_str());
            return false;
        }
        BecomeAvailable();
        return true;
    }

    bool Reconnect(std::string* why) override
    {
        // The agent's conferences ended with the connection.
        sink_->Forget();
        ComPtr<IQPUser> again;
        if (const HRESULT hr = provider_->Reconnect(again.Out()); FAILED(hr)) {
            *why = Why(hr);
            return false;
        }
        user_ = again;
        BecomeAvailable();
        for (const std::string& name : watched_) TalkWith(name);
        return true;
    }

    void Watch(const std::string& name) override
    {
        if (!TalkWith(name)) return;
        if (std::find(watched_.begin(), watched_.end(), name) == watched_.end()) watched_.push_back(name);
        Say("watching " + name);
    }

    void Send(const std::string& name, const std::string& text) override
    {
        const ComPtr<IQPConference> conference = TalkWith(name);
        if (!conference) return;
        const unsigned undelivered = g_undelivered;
        ComPtr<IQPSendInstantMessage> message;
        HRESULT hr = conference->CreateMessage(message.Out());
        if (SUCCEEDED(hr)) hr = message->SetText(QPFmtPlain, Bstr(Wide(text).c_str()).Get());
        if (SUCCEEDED(hr)) hr = message->Send();
        // An undelivered message has been reported while it was being sent.
        if (SUCCEEDED(hr) && g_undelivered != undelivered) return;
        Say(SUCCEEDED(hr) ? "sent to " + name : Unanswered() ? kNotConfirmed : "not sent: " + Why(hr));
    }

  private:
    // Whether the provider's last engine result, that of the call that just failed, is a request the
    // agent did not answer in time.
    bool Unanswered()
    {
        QPErrorCode error = QPErrNone;
        LONG value = 0;
        provider_->GetLastError(&error);
        provider_->GetLastErrorValue(&value);
        return error == QPErrServerResponse && static_cast<unsigned long>(value) == kNoReplyInTime;
    }

    bool Fail(const std::string& what, HRESULT hr)
    {
        std::fprintf(stderr, "qpwin: %s: %s\n", what.c_str(), Hex(hr).c_str());
        return false;
    }

    // Why a provider call failed: the provider's last error in words with the engine's code, when the
    // provider has one; else the HRESULT.
    // The words the failed call left as the thread's error information (the provider's reason, e.g. why
    // the agent's certificate was not trusted); empty when it left none.
    static std::string ErrorDescription()
    {
        ComPtr<IErrorInfo> info;
        Bstr description;
        if (GetErrorInfo(0, info.Out()) != S_OK || info.Get() == nullptr ||
            FAILED(info->GetDescription(description.Out())) || description.Get() == nullptr)
            return {};
        return Narrow(description.Get());
    }

    std::string Why(HRESULT hr)
    {
        QPErrorCode error = QPErrNone;
        LONG value = 0;
        const char* text = nullptr;
        if (hr == E_FAIL && SUCCEEDED(provider_->GetLastError(&error)) &&
            SUCCEEDED(provider_->GetLastErrorValue(&value)))
            text = qpcp::ErrorCodeText(error);
        if (text == nullptr || error == QPErrNone) return Hex(static_cast<unsigned long>(hr));
        return std::string(text) + " (" + Hex(static_cast<unsigned long>(value)) + ")";
    }

    void BecomeAvailable()
    {
        if (const HRESULT hr = user_->SetAvailability(QPPrsAvailable, nullptr, nullptr); FAILED(hr))
            Say("cannot set the status: " + Why(hr));
    }

    // The conversation with `name`: the remembered one, else a new conference with them.
    ComPtr<IQPConference> TalkWith(const std::string& name)
    {
        if (ComPtr<IQPConference> known = sink_->Talk(name)) return known;
        ComPtr<IQPConference> conference;
        if (HRESULT hr = user_->CreateConference(conference.Out()); FAILED(hr)) {
            Say("cannot make a conference: " + Why(hr));
            return {};
        }
        if (HRESULT hr = conference->AddParticipant(Bstr(Wide(name).c_str()).Get()); FAILED(hr)) {
            Say("cannot add " + name + ": " + Why(hr));
            return {};
        }
        sink_->Remember(name, conference);
        return conference;
    }

    ComPtr<SessionSink> sink_ = ComPtr<SessionSink>::Adopt(SessionSink::Create());
    ComPtr<IQPSession> session_;
    ComPtr<IQPIMProvider> provider_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    ComPtr<IQPUser> user_;
    std::vector<std::string> watched_;
};

}  // namespace

std::unique_ptr<Client> MakeComClient()
{
    return std::make_unique<ComClient>();
}

}  // namespace qpwin
