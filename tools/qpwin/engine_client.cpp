// qpwin's road through the client engine's exported interface: a login with a callback that prints the
// events, conferences made with QPCreateConference and kept per correspondent; after a lost connection the
// engine's own re-login on the same user handle.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "client/win32/IMProvider/error_texts.h"
#include "client/win32/IMProvider/error_translation.h"
#include "common/wire/client_proto.h"
#include "engine/QP.h"
#include "server/base/rtf_text.h"
#include "tools/qpwin/client.h"
#include "tools/qpwin/console.h"

namespace qpwin {
namespace {

using qpwire::ShortName;

// The conversation with each user: the conference the last message came in or the first one went out in.
std::mutex g_talkLock;
std::map<std::string, QPConferenceHandle> g_talks;  // lower-case DN or name

void Remember(const std::string& who, QPConferenceHandle conference)
{
    std::lock_guard guard(g_talkLock);
    QPConferenceHandle& slot = g_talks[Lower(who)];
    if (slot != nullptr) QPReleaseConference(&slot);
    slot = conference;
}

void ForgetTalks()
{
    std::lock_guard guard(g_talkLock);
    for (auto& [who, conference] : g_talks) QPReleaseConference(&conference);
    g_talks.clear();
}

// The status of the event's user, as the engine now knows it ("busy: in a meeting").
std::string StatusOf(QPEventHandle event)
{
    QPContactHandle contact = nullptr;
    if (QPGetEventContact(event, &contact) != 0 || contact == nullptr) return "unknown";
    uint16_t status = 0;
    char text[520] = {};
    const QPResultCode rc = QPGetContactStatus(contact, &status, text, sizeof text);
    QPReleaseContact(&contact);
    if (rc != 0) return "unknown";
    return qpwire::StatusName(status) + (text[0] != '\0' ? std::string(": ") + text : "");
}

int32_t OnEvent(QPEventHandle event, uint32_t type, uintptr_t)
{
    using namespace qpwire;
    char source[520] = {};
    QPGetEventSource(event, source, sizeof source);
    const std::string who = source;
    QPMessageHandle message = nullptr;
    QPGetEventMessage(event, &message);
    char text[4100] = {};
    if (message != nullptr) QPGetMessageText(message, text, sizeof text);
    switch (type) {
    case QP_EVENT_UNDELIVERABLE:
        ++g_undelivered;
        Say(ShortName(who) + " is offline: not delivered");
        break;
    case QP_EVENT_STATUS_CHANGE: Say(ShortName(who) + " is now " + StatusOf(event)); break;
    case QP_EVENT_MESSAGE:
    case QP_EVENT_AUTO_REPLY:
        // This console shows no formatting: a rich-text message is shown as its text.
        Say(std::string(type == QP_EVENT_MESSAGE ? "message from " : "auto-reply from ") + who + ": " +
            RtfToPlainUtf8(text));
        if (message != nullptr) {
            QPConferenceHandle conference = nullptr;
            if (QPGetMessageConference(message, &conference) == 0 && conference != nullptr) Remember(who, conference);
        }
        break;
    case QP_EVENT_FILE: Say(who + " offers a file"); break;
    case QP_EVENT_TYPING: Say(who + " is typing"); break;
    case QP_EVENT_INVITE:
        Say(who + " invites you" + (text[0] != '\0' ? std::string(": ") + text : ""));
        break;
    case QP_EVENT_JOINED: Say(who + " joined"); break;
    case QP_EVENT_LEFT: Say(who + " left"); break;
    case QP_EVENT_CONFERENCE_CLOSED: Say("conference closed by " + who); break;
    case QP_EVENT_INVITE_NOTIFY: Say(who + " was invited"); break;
    case QP_EVENT_REJECTED: Say(who + " declined"); break;
    case QP_EVENT_LOGGED_IN_ELSEWHERE: Say("logged in elsewhere: this session has ended"); break;
    case QP_EVENT_CONNECTION_LOST:
        Say("the connection to the agent has ended");
        ConnectionLost();
        break;
    case QP_EVENT_NOT_TYPING:
    case QP_EVENT_CONNECT_WAITING: break;  // a connect still waiting goes on
    default: Say("event " + std::to_string(type) + (who.empty() ? "" : " from " + who)); break;
    }
    QPReleaseMessage(&message);
    return 0;
}

class EngineClient : public Client {
  public:
    ~EngineClient() override
    {
        ForgetTalks();
        if (initialized_) {
            QPLogout(&user_);
            QPDeInitialize();
        }
    }

    bool Login(const LoginSettings& login) override
    {
        if (QPInitialize() != 0) return false;
        initialized_ = true;
        login_ = login;
        if (const QPResultCode rc = LogIn()) {
            std::fprintf(stderr, "qpwin: login refused: %s\n", EngineErrorText(rc).c_str());
            // The engine's words for a refusal its code alone does not explain (an untrusted certificate).
            std::vector<char> detail(4096, '\0');
            const auto size = static_cast<uint32_t>(detail.size());
            if (QPGetResultDetail(rc, detail.data(), size) == 0 && detail[0] != '\0')
                std::fprintf(stderr, "qpwin: %s\n", detail.data());
            return false;
        }
        return true;
    }

    bool Reconnect(std::string* why) override
    {
        // The agent's conferences ended with the connection.
        ForgetTalks();
        if (const QPResultCode rc = LogIn()) {
            *why = EngineErrorText(rc);
            return false;
        }
        for (const std::string& name : watched_) TalkWith(name);
        return true;
    }

    void Watch(const std::string& name) override
    {
        if (TalkWith(name) == nullptr) return;
        if (std::find(watched_.begin(), watched_.end(), name) == watched_.end()) watched_.push_back(name);
        Say("watching " + name);
    }

    void Send(const std::string& name, const std::string& text) override
    {
        QPConferenceHandle conference = TalkWith(name);
        if (conference == nullptr) return;
        const unsigned undelivered = g_undelivered;
        QPMessageHandle message = nullptr;
        QPResultCode sent = QPCreateMessage(conference, &message);
        if (sent == 0) sent = QPSetMessageText(message, text.c_str());
        if (sent == 0) sent = QPSendMessage(message);
        QPReleaseMessage(&message);
        // An undelivered message has been reported while it was being sent.
        if (sent == 0 && g_undelivered != undelivered) return;
        Say(sent == 0                ? "sent to " + name
            : sent == kNoReplyInTime ? kNotConfirmed
                                     : "not sent: " + EngineErrorText(sent));
    }

  private:
    // Logs in (again, on the same user handle after a lost connection) and becomes available.
    QPResultCode LogIn()
    {
        const QPResultCode rc = QPLogin(login_.user.c_str(), login_.password.c_str(), nullptr,
                                        login_.address.c_str(), login_.port, &OnEvent, 0, &user_);
        if (rc != 0 && rc != QP_W_LOGIN_WARNING) return rc;
        if (QPResultCode set = QPSetUserStatus(user_, 2, nullptr, nullptr))
            Say("cannot set the status: " + EngineErrorText(set));
        return 0;
    }

    // The conversation with `name`: the remembered one, else a new conference with them.
    QPConferenceHandle TalkWith(const std::string& name)
    {
        {
            std::lock_guard guard(g_talkLock);
            const auto found = g_talks.find(Lower(name));
            if (found != g_talks.end() && found->second != nullptr) return found->second;
        }
        QPConferenceHandle conference = nullptr;
        if (QPResultCode rc = QPCreateConference(user_, &conference)) {
            Say("cannot make a conference: " + EngineErrorText(rc));
            return nullptr;
        }
        if (QPResultCode rc = QPAddConferenceRecipient(conference, name.c_str(), nullptr)) {
            Say("cannot add " + name + ": " + EngineErrorText(rc));
            QPReleaseConference(&conference);
            return nullptr;
        }
        Remember(name, conference);
        return conference;
    }

    bool initialized_ = false;
    LoginSettings login_;
    QPUserHandle user_ = nullptr;
    std::vector<std::string> watched_;
};

}  // namespace

std::unique_ptr<Client> MakeEngineClient()
{
    return std::make_unique<EngineClient>();
}

std::string EngineErrorText(uint32_t code)
{
    const char* text = qpcp::ErrorCodeText(qpcp::MapEngineError(code));
    return std::string(text != nullptr ? text : "failed") + " (" + Hex(code) + ")";
}

}  // namespace qpwin
