// qpwin's road over COM: the session (ProgID "Varden.QuillpostAPI") finds the provider at GetIMProvider,
// the provider logs the user in, conferences and messages are the provider's objects, and every provider
// event arrives through a sink advised on the session.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "client/win32/IMSession/session_types.h"
#include "platform/com/event_sink.h"
#include "platform/com/com_ptr.h"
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

// The interface argument `index` of an event call (rgvarg order: last argument first).
template <class T>
ComPtr<T> Argument(const DISPPARAMS* params, UINT index)
{
    ComPtr<T> result;
    if (index >= params->cArgs) return result;
    const VARIANT& v = params->rgvarg[index];
    IUnknown* unknown = v.vt == VT_UNKNOWN ? v.punkVal : v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
    if (unknown != nullptr) unknown->QueryInterface(__uuidof(T), reinterpret_cast<void**>(result.Out()));
    return result;
}

std::string UserIdOf(IQPContact* contact)
{
    Bstr id;
    if (contact == nullptr || FAILED(contact->GetUserID(id.Out()))) return "someone";
    return Narrow(id.Text());
}

// The session's event sink: prints the events and keeps the conversation with each user (the conference
// the last message came in or the first one went out in), since events come on the provider's threads.
class SessionSink : public qpcom::EventSinkBase<SessionSink, DIID__IQPIMProviderEvents> {
  public:
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return qpcom::Guarded([&] {
            Print(id, params);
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
    void Print(DISPID id, const DISPPARAMS* params)
    {
        switch (id) {
        case 1: {  // UserDisconnected(user, reason)
            const bool elsewhere = params->cArgs > 0 && params->rgvarg[0].vt == VT_I4 && params->rgvarg[0].lVal == QPDiscStation;
            Say(elsewhere ? "logged in elsewhere: this session has ended" : "the connection to the agent has ended");
            break;
        }
        case 2:    // MessageReceived(user, conference, message)
        case 16: {  // AutoReplyReceived(user, conference, message, time)
            const UINT first = id == 2 ? 0 : 1;
            const auto message = Argument<IQPReceiveInstantMessage>(params, first);
            Bstr sender, text;
            if (message) {
                message->GetSenderID(sender.Out());
                message->GetText(QPFmtPlain, text.Out());
            }
            const std::string who = Narrow(sender.Text());
            Say(std::string(id == 2 ? "message from " : "auto-reply from ") + who + ": " + Narrow(text.Text()));
            if (const auto conference = Argument<IQPConference>(params, first + 1)) Remember(who, conference);
            break;
        }
        case 3: Say(UserIdOf(Argument<IQPContact>(params, 0).Get()) + " changed presence"); break;
        case 6: Say(UserIdOf(Argument<IQPContact>(params, 1).Get()) + " joined"); break;
        case 7: Say(UserIdOf(Argument<IQPContact>(params, 1).Get()) + " left"); break;
        case 9: Say(UserIdOf(Argument<IQPContact>(params, 0).Get()) + " is typing"); break;
        case 10:
        case 15: break;  // stopped typing; waiting for the server (the provider's default answer keeps waiting)
        case 11: Say("a file is offered"); break;
        case 12: Say(UserIdOf(Argument<IQPContact>(params, 1).Get()) + " invites you"); break;
        default: Say("event " + std::to_string(id)); break;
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
        sink_->Forget();
        if (user_) user_->Logout();
        user_.Reset();
        if (point_) point_->Unadvise(cookie_);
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
            QPErrorCode error = QPErrNone;
            provider_->GetLastError(&error);
            return Fail("login refused (error " + std::to_string(error) + ")", hr);
        }
        if (FAILED(hr = user_->SetAvailability(QPPrsAvailable, nullptr, nullptr))) Say("cannot set the status: " + Hex(hr));
        return true;
    }

    void Watch(const std::string& name) override
    {
        if (TalkWith(name)) Say("watching " + name);
    }

    void Send(const std::string& name, const std::string& text) override
    {
        const ComPtr<IQPConference> conference = TalkWith(name);
        if (!conference) return;
        ComPtr<IQPSendInstantMessage> message;
        HRESULT hr = conference->CreateMessage(message.Out());
        if (SUCCEEDED(hr)) hr = message->SetText(QPFmtPlain, Bstr(Wide(text).c_str()).Get());
        if (SUCCEEDED(hr)) hr = message->Send();
        Say(SUCCEEDED(hr) ? "sent to " + name : Unanswered() ? kNotConfirmed : "not sent: " + Hex(hr));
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

    // The conversation with `name`: the remembered one, else a new conference with them.
    ComPtr<IQPConference> TalkWith(const std::string& name)
    {
        if (ComPtr<IQPConference> known = sink_->Talk(name)) return known;
        ComPtr<IQPConference> conference;
        if (HRESULT hr = user_->CreateConference(conference.Out()); FAILED(hr)) {
            Say("cannot make a conference: " + Hex(hr));
            return {};
        }
        if (HRESULT hr = conference->AddParticipant(Bstr(Wide(name).c_str()).Get()); FAILED(hr)) {
            Say("cannot add " + name + ": " + Hex(hr));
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
};

}  // namespace

std::unique_ptr<Client> MakeComClient()
{
    return std::make_unique<ComClient>();
}

}  // namespace qpwin
