// qpwin: a small Windows console client of the messaging agent. Logs one user in with the settings of a
// login file (lines "address A", "port N", "user U", "password P", and optionally "programdata FOLDER",
// the folder that holds Varden\Quillpost\quillpost.conf when it is not the system's; the agent's
// certificate is trusted through that system settings file), then reads commands from the input and
// prints incoming events and messages as they come. It goes through the client engine's exported
// interface, or with --com through the session library and the provider over COM.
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
    "  watch NAME        follow the user's presence (changes are printed as they come)\n"
    "  send NAME TEXT    send a message (in the conversation with NAME, made on first use)\n"
    "  expect TEXT       wait up to 30 seconds for a printed line that holds TEXT (for scripts)\n"
    "  help | quit\n";

// Runs the commands of the input; the exit status.
int Converse(Client& client)
{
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
            client.Watch(name);
        } else if (verb == "send" && words >> name) {
            std::string text;
            std::getline(words >> std::ws, text);
            client.Send(name, text);
        } else if (verb == "expect") {
            std::string text;
            std::getline(words >> std::ws, text);
            if (!Expect(text)) {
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
