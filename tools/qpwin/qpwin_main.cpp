// qpwin: a small Windows console client of the messaging agent built on the client engine's exported
// interface. Logs one user in with the settings of a login file (lines "address A", "port N", "user U",
// "password P", and optionally "programdata FOLDER", the folder that holds Varden\Quillpost\quillpost.conf
// when it is not the system's; the agent's certificate is trusted through that system settings file), then
// reads commands
// from the input and prints incoming events and messages as they come.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "engine/QP.h"

namespace {

constexpr char kUsage[] = "usage: qpwin LOGIN-FILE\n";
constexpr char kHelp[] =
    "commands (NAME: a user ID or a full DN):\n"
    "  watch NAME        follow the user's presence (changes are printed as they come)\n"
    "  send NAME TEXT    send a message (in the conversation with NAME, made on first use)\n"
    "  expect TEXT       wait up to 30 seconds for a printed line that holds TEXT (for scripts)\n"
    "  help | quit\n";

std::mutex g_printLock;
std::condition_variable g_printed;
std::string g_lines;  // everything printed, for "expect"

void Say(const std::string& line)
{
    std::lock_guard guard(g_printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    g_lines += line + "\n";
    g_printed.notify_all();
}

std::string Hex(QPResultCode rc)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(rc));
    return text;
}

// The conversation with each user: the conference the last message came in or the first one went out in.
std::mutex g_talkLock;
std::map<std::string, QPConferenceHandle> g_talks;  // lower-case DN or name

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void Remember(const std::string& who, QPConferenceHandle conference)
{
    std::lock_guard guard(g_talkLock);
    QPConferenceHandle& slot = g_talks[Lower(who)];
    if (slot != nullptr) QPReleaseConference(&slot);
    slot = conference;
}

std::string StatusName(uint16_t status)
{
    static const char* names[] = {"hidden", "offline", "available", "busy", "away", "idle", "unknown"};
    return status < 7 ? names[status] : "status " + std::to_string(status);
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

// The conversation with `name`: the remembered one, else a new conference with them.
QPConferenceHandle TalkWith(QPUserHandle user, const std::string& name)
{
    {
        std::lock_guard guard(g_talkLock);
        const auto found = g_talks.find(Lower(name));
        if (found != g_talks.end() && found->second != nullptr) return found->second;
    }
    QPConferenceHandle conference = nullptr;
    if (QPResultCode rc = QPCreateConference(user, &conference)) {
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

bool Expect(const std::string& text)
{
    std::unique_lock guard(g_printLock);
    return g_printed.wait_for(guard, std::chrono::seconds(30),
                              [&] { return g_lines.find(text) != std::string::npos; });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::map<std::string, std::string> login;
    std::ifstream file(argv[1]);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key && std::getline(words >> std::ws, value)) login[key] = value;
    }
    if (login["address"].empty() || login["user"].empty() || login["password"].empty()) {
        std::fprintf(stderr, "qpwin: the login file needs address, user and password lines\n");
        return 2;
    }
    const uint16_t port = static_cast<uint16_t>(std::strtoul(login["port"].empty() ? "8300" : login["port"].c_str(),
                                                             nullptr, 10));
    // Wine sets ProgramData itself: a login file may name another settings folder.
    if (!login["programdata"].empty()) _putenv_s("ProgramData", login["programdata"].c_str());
    if (QPInitialize() != 0) return 1;
    QPUserHandle user = nullptr;
    const QPResultCode rc = QPLogin(login["user"].c_str(), login["password"].c_str(), nullptr, login["address"].c_str(),
                                    port, &OnEvent, 0, &user);
    if (rc != 0 && rc != 0xD10B) {
        std::fprintf(stderr, "qpwin: login refused: %s\n", Hex(rc).c_str());
        QPDeInitialize();
        return 1;
    }
    if (QPResultCode set = QPSetUserStatus(user, 2, nullptr, nullptr)) Say("cannot set the status: " + Hex(set));
    Say("logged in as " + login["user"]);
    int status = 0;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string verb, name;
        words >> verb;
        if (verb.empty()) continue;
        if (verb == "quit") break;
        if (verb == "help") {
            std::printf("%s", kHelp);
        } else if (verb == "watch" && words >> name) {
            if (TalkWith(user, name) != nullptr) Say("watching " + name);
        } else if (verb == "send" && words >> name) {
            std::string text;
            std::getline(words >> std::ws, text);
            QPConferenceHandle conference = TalkWith(user, name);
            QPMessageHandle message = nullptr;
            QPResultCode sent = conference == nullptr ? 0xD101 : QPCreateMessage(conference, &message);
            if (sent == 0) sent = QPSetMessageText(message, text.c_str());
            if (sent == 0) sent = QPSendMessage(message);
            QPReleaseMessage(&message);
            Say(sent == 0 ? "sent to " + name : "not sent: " + Hex(sent));
        } else if (verb == "expect") {
            std::string text;
            std::getline(words >> std::ws, text);
            if (!Expect(text)) {
                Say("expected, not seen: " + text);
                status = 1;
                break;
            }
        } else {
            Say("unknown command or missing argument: " + line + " (try help)");
        }
    }
    {
        std::lock_guard guard(g_talkLock);
        for (auto& [who, conference] : g_talks) QPReleaseConference(&conference);
    }
    QPLogout(&user);
    QPDeInitialize();
    return status;
}
