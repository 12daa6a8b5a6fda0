// qpwin: a small Windows console client of the messaging agent. Logs one user in with the settings of a
// login file (lines "address A", "port N", "user U", "password P", and optionally "programdata FOLDER",
// the folder that holds Varden\Quillpost\quillpost.conf when it is not the system's; the agent's
// certificate is trusted through that system settings file), then reads commands from the input and
// prints incoming events and messages as they come; when the connection to the agent ends, it logs in
// again until the agent is back. It goes through the client engine's exported interface, or with --com
// through the session library and the provider over COM.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "tools/qpwin/client.h"
#include "tools/qpwin/console.h"

namespace {

using namespace qpwin;

constexpr char kUsage[] = "usage: qpwin [--com] LOGIN-FILE\n";
constexpr char kHelp[] =
    "commands (NAME: a user ID or a full DN):\n"
    "  watch NAME        follow the user's presence (the status and its changes are printed as they come)\n"
    "  send NAME TEXT    send a message (in the conversation with NAME, made on first use)\n"
    "  expect TEXT       wait up to 30 seconds for a printed line that holds TEXT (for scripts)\n"
    "  help | quit\n";

// A deadline far enough away to stand for none (waits take a finite time).
Clock::time_point Never()
{
    return Clock::now() + std::chrono::hours(24);
}

// Logs in again after the connection to the agent was lost: at once, then after 1, 2, 4 ... up to 30
// seconds while the agent is not back, saying so each time.
class Reconnection {
  public:
    explicit Reconnection(Client& client) : client_(client) {}

    // The connection has ended.
    void Lost()
    {
        lost_ = true;
        due_ = Clock::now();
        pause_ = std::chrono::seconds(1);
    }
    // When the next attempt is due (a time far away while connected).
    Clock::time_point Due() const { return lost_ ? due_ : Never(); }
    // Makes the attempt when it is due.
    void Tend()
    {
        if (!lost_ || Clock::now() < due_) return;
        std::string why;
        if (client_.Reconnect(&why)) {
            lost_ = false;
            Say("reconnected to the agent");
            return;
        }
        Say("cannot reconnect yet: " + why + "; trying again in " + std::to_string(pause_.count()) + " s");
        due_ = Clock::now() + pause_;
        pause_ = std::min(pause_ * 2, std::chrono::seconds(30));
    }

  private:
    Client& client_;
    bool lost_ = false;
    Clock::time_point due_;
    std::chrono::seconds pause_{1};
};

// Waits up to 30 seconds for a printed line that holds `text`, logging in again meanwhile when needed.
bool Expect(const std::string& text, Reconnection& reconnection)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        switch (WaitPrinted(text, std::min(deadline, reconnection.Due()))) {
        case Wake::Ready: return true;
        case Wake::Lost: reconnection.Lost(); break;
        case Wake::Deadline:
            if (Clock::now() >= deadline) return false;
            break;
        }
        reconnection.Tend();
    }
}

// Runs the commands of the input; the exit status.
int Converse(Client& client)
{
    Reconnection reconnection(client);
    StartInput();
    for (;;) {
        std::string line;
        bool ended = false;
        const Wake wake = NextLine(&line, &ended, reconnection.Due());
        if (wake == Wake::Lost) reconnection.Lost();
        if (wake != Wake::Ready) {
            reconnection.Tend();
            continue;
        }
        if (ended) break;
        std::istringstream words(line);
        std::string verb, name;
        words >> verb;
        if (verb.empty()) continue;
        if (verb == "quit") break;
        if (verb == "help") {
            std::printf("%s", kHelp);
        } else if (verb == "watch" && words >> name) {
            client.Watch(name);
        } else if (verb == "send" && words >> name) {
            std::string text;
            std::getline(words >> std::ws, text);
            client.Send(name, text);
        } else if (verb == "expect") {
            std::string text;
            std::getline(words >> std::ws, text);
            if (!Expect(text, reconnection)) {
                Say("expected, not seen: " + text);
                return 1;
            }
        } else {
            Say("unknown command or missing argument: " + line + " (try help)");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool com = argc == 3 && std::string(argv[1]) == "--com";
    if (argc != 2 && !com) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    std::map<std::string, std::string> settings;
    std::ifstream file(argv[argc - 1]);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key && std::getline(words >> std::ws, value)) settings[key] = value;
    }
    if (settings["address"].empty() || settings["user"].empty() || settings["password"].empty()) {
        std::fprintf(stderr, "qpwin: the login file needs address, user and password lines\n");
        return 2;
    }
    LoginSettings login{settings["address"], 8300, settings["user"], settings["password"]};
    if (!settings["port"].empty()) login.port = static_cast<uint16_t>(std::strtoul(settings["port"].c_str(), nullptr, 10));
    // Wine sets ProgramData itself: a login file may name another settings folder.
    if (!settings["programdata"].empty()) _putenv_s("ProgramData", settings["programdata"].c_str());

    const std::unique_ptr<Client> client = com ? MakeComClient() : MakeEngineClient();
    if (!client->Login(login)) return 1;
    Say("logged in as " + login.user + (com ? " over COM" : ""));
    return Converse(*client);
}
