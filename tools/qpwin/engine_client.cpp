// qpwin's road through the client engine's exported interface: a login with a callback that prints the
// events, conferences made with QPCreateConference and kept per correspondent.
#include <cstdio>
#include <map>
#include <mutex>

#include "engine/QP.h"
#include "tools/qpwin/client.h"
#include "tools/qpwin/console.h"

namespace qpwin {
namespace {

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

int32_t OnEvent(QPEventHandle event, uint32_t type, uintptr_t)
{
    char source[520] = {};
    QPGetEventSource(event, source, sizeof source);
    const std::string who = source;
    QPMessageHandle message = nullptr;
    QPGetEventMessage(event, &message);
    char text[4100] = {};
    if (message != nullptr) QPGetMessageText(message, text, sizeof text);
    switch (type) {
    case 103: Say(who + " changed presence"); break;
    case 108:
    case 121:
        Say(std::string(type == 108 ? "message from " : "auto-reply from ") + who + ": " + text);
        if (message != nullptr) {
            QPConferenceHandle conference = nullptr;
            if (QPGetMessageConference(message, &conference) == 0 && conference != nullptr) Remember(who, conference);
        }
        break;
    case 109: Say(who + " offers a file"); break;
    case 112: Say(who + " is typing"); break;
    case 117: Say(who + " invites you" + (text[0] != '\0' ? std::string(": ") + text : "")); break;
    case 106: Say(who + " joined"); break;
    case 107: Say(who + " left"); break;
    case 114: Say("logged in elsewhere: this session has ended"); break;
    case 115: Say("the connection to the agent has ended"); break;
    case 120: break;
    default: Say("event " + std::to_string(type) + (who.empty() ? "" : " from " + who)); break;
    }
    QPReleaseMessage(&message);
    return 0;
}

class EngineClient : public Client {
  public:
    ~EngineClient() override
    {
        {
            std::lock_guard guard(g_talkLock);
            for (auto& [who, conference] : g_talks) QPReleaseConference(&conference);
        }
        if (initialized_) {
            QPLogout(&user_);
            QPDeInitialize();
        }
    }

    bool Login(const LoginSettings& login) override
    {
        if (QPInitialize() != 0) return false;
        initialized_ = true;
        const QPResultCode rc = QPLogin(login.user.c_str(), login.password.c_str(), nullptr, login.address.c_str(),
                                        login.port, &OnEvent, 0, &user_);
        if (rc != 0 && rc != 0xD10B) {
            std::fprintf(stderr, "qpwin: login refused: %s\n", Hex(rc).c_str());
            return false;
        }
        if (QPResultCode set = QPSetUserStatus(user_, 2, nullptr, nullptr)) Say("cannot set the status: " + Hex(set));
        return true;
    }

    void Watch(const std::string& name) override
    {
        if (TalkWith(name) != nullptr) Say("watching " + name);
    }

    void Send(const std::string& name, const std::string& text) override
    {
        QPConferenceHandle conference = TalkWith(name);
        QPMessageHandle message = nullptr;
        QPResultCode sent = conference == nullptr ? 0xD101 : QPCreateMessage(conference, &message);
        if (sent == 0) sent = QPSetMessageText(message, text.c_str());
        if (sent == 0) sent = QPSendMessage(message);
        QPReleaseMessage(&message);
        Say(sent == 0                ? "sent to " + name
            : sent == kNoReplyInTime ? kNotConfirmed
                                     : "not sent: " + Hex(sent));
    }

  private:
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
            Say("cannot make a conference: " + Hex(rc));
            return nullptr;
        }
        if (QPResultCode rc = QPAddConferenceRecipient(conference, name.c_str(), nullptr)) {
            Say("cannot add " + name + ": " + Hex(rc));
            QPReleaseConference(&conference);
            return nullptr;
        }
        Remember(name, conference);
        return conference;
    }

    bool initialized_ = false;
    QPUserHandle user_ = nullptr;
};

}  // namespace

std::unique_ptr<Client> MakeEngineClient()
{
    return std::make_unique<EngineClient>();
}

}  // namespace qpwin
