// qpclient: a small command-line client of the messaging agent. Logs one user in (TLS by default, the
// server checked against a CA file), then reads line commands from its input (a terminal or a pipe) and
// prints the events the agent pushes while it waits: status changes, messages, conference traffic.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/wire/client_session.h"
#include "server/base/field_allocator.h"
#include "tools/qpclient/result_texts.h"

namespace {

using namespace qpclient;
using namespace qpwire;

// Everything here hangs on one Session: main parses the options, connects, logs in, sets the first
// status and hands the session to a Client. Client::Run then waits on the connection and the input
// together, prints queued events and passes whole lines to Command, whose requests go through
// Client::Call, while Quit sends the logout itself. Pushed events collect in the session's queue
// until PrintEvents takes them out. That step also updates the map from user to conference, which
// a later send consults before it creates a conference. No thread is started here, so this state
// has no lock.
constexpr char kUsage[] =
    "usage: qpclient --user NAME (--password PW | --password-file FILE) [--ca FILE | --plain]\n"
    "                [--host ADDRESS] [--port PORT] [--status STATUS]\n"
    "  --ca FILE     CA certificate that must have signed the agent's certificate (TLS, the default)\n"
    "  --plain       plain TCP instead of TLS (an agent with SSL on answers with a redirect)\n"
    "  --host, --port  the agent's address (127.0.0.1) and client/server port (8300)\n"
    "  --status STATUS the status set right after the login (available; busy, away, idle, offline)\n"
    "Commands are then read from the input, one a line (\"help\" lists them).\n";

// Each verb listed here needs its branch in Command, which takes "exit" and "logout" as well as
// "quit".
constexpr char kHelp[] =
    "commands (NAME: a user beside you in the directory, e.g. bob, or a full DN):\n"
    "  contacts               your contact list with each contact's status\n"
    "  status [NAME...]       your status, or theirs\n"
    "  watch NAME...          follow their status: changes are printed as they come\n"
    "  set STATUS [TEXT]      set your status: available, busy, away, idle (with an optional text)\n"
    "  send NAME TEXT         send a message (in a conference with NAME, made on first use)\n"
    "  wait SECONDS           print events for that long (for scripts)\n"
    "  ping | whoami | help | quit\n";

struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 8300;
    std::string ca;
    bool plain = false;
    std::string user;
    std::string password;
    uint16_t status = 2;  // available
};

// Flushes after every line because stdout to a pipe or file is buffered in blocks: a script that
// watches the output would otherwise see a result much later.
void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Hex(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// Returns false for an unknown option, a bad value or a missing required one, and main then prints
// the usage. An option given twice keeps its last value.
bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop's own index past the value it takes. When no argument is left it returns
        // false, so the option's branch does not match and the chain falls to the last else, which
        // rejects the command line. The branches with empty bodies are complete: the value was
        // stored in the condition.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string value;
        if (a == "--plain") {
            o->plain = true;
        } else if (a == "--host" && next(&o->host)) {
        } else if (a == "--ca" && next(&o->ca)) {
        } else if (a == "--user" && next(&o->user)) {
        } else if (a == "--password" && next(&o->password)) {
        } else if (a == "--password-file" && next(&value)) {
            std::ifstream in(value);
            // Takes the first line without its newline. An empty file fails here, while a file
            // that starts with a blank line gives an empty password.
            if (!std::getline(in, o->password)) {
                std::fprintf(stderr, "cannot read a password from %s\n", value.c_str());
                return false;
            }
        } else if (a == "--status" && next(&value)) {
            const auto status = StatusOfName(value);
            if (!status) return false;
            o->status = *status;
        } else if (a == "--port" && next(&value)) {
            const long port = std::strtol(value.c_str(), nullptr, 10);
            // The range is checked before the cast to 16 bits: 70000 would otherwise wrap to port
            // 4464. Text without leading digits parses as 0 and is refused too.
            if (port <= 0 || port > 65535) return false;
            o->port = static_cast<uint16_t>(port);
        } else {
            return false;
        }
    }
    // A CA file is required unless --plain is given, so leaving out both never falls back silently
    // to plain TCP.
    return !o->user.empty() && (o->plain || !o->ca.empty());
}

// Holds the session by reference, so the session must outlive it.
class Client {
  public:
    explicit Client(Session& session) : session_(session) {}

    // Runs commands from the input until "quit", its end, or the connection's end. The exit code.
    int Run()
    {
        // The prompt is for a terminal only; piped runs get output without "> " in it.
        const bool interactive = isatty(STDIN_FILENO);
        std::string input;
        bool inputEnded = false;
        if (interactive) Prompt();
        while (!session_.ended()) {
            // revents starts at 0, so a poll that fails leaves the input marked as not ready and
            // the loop simply goes round again.
            pollfd fds[2] = {{session_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            poll(fds, inputEnded ? 1 : 2, 200);
            // Runs on every pass, whichever descriptor woke the loop and also after the 200 ms
            // timeout, so events are printed while the user types nothing.
            session_.Poll(0);
            PrintEvents();
            // A pipe whose writer has closed may report POLLHUP without POLLIN. Testing both lets
            // the read below return 0 and end the loop.
            if (inputEnded || (fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                inputEnded = true;
                break;
            }
            input.append(buffer, static_cast<size_t>(n));
            // One read may hold several commands or part of one. With "ping\nwho" in the buffer,
            // ping runs and "who" stays until a later read completes its line.
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!Command(line)) return Quit();
                if (interactive) Prompt();
            }
        }
        // Checked before Quit, since a logout cannot be sent over a connection that has ended.
        // This is the one path on which Run returns 1.
        if (session_.ended()) {
            Say("connection ended: " + session_.error());
            return 1;
        }
        return Quit();
    }

  private:
    void Prompt()
    {
        std::printf("> ");
        std::fflush(stdout);
    }

    // Calls the session directly, so it waits 10 s rather than the 30 s of Call. A failed logout
    // is printed but the exit code is still 0, as the commands have been run by then.
    int Quit()
    {
        std::string error;
        auto reply = session_.Call("logout", {}, &error, 10000);
        Say(reply ? "logged out" : "logout: " + error);
        return 0;
    }

    void PrintEvents()
    {
        while (!session_.events().empty()) {
            Event e = std::move(session_.events().front());
            session_.events().pop_front();
            // Remembers the conference under the DN of whoever wrote or joined, so that a later
            // send to that user answers in it instead of creating another. A newer conference with
            // the same user replaces the older entry.
            if (e.type == QP_EVENT_MESSAGE || e.type == QP_EVENT_JOINED)
                conferences_[ToLower(e.source)] = e.conference;
            // Dropping the entry makes the next send to that user create a new conference rather
            // than use one that is closed or has been left.
            if (e.type == QP_EVENT_CONFERENCE_CLOSED || e.type == QP_EVENT_LEFT) Forget(e.conference);
            Say("* " + DescribeEvent(e, &ShortName));
        }
    }

    static std::string ToLower(std::string text)
    {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 can be in a plain char.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    void Forget(const std::string& conference)
    {
        // Erases by value, not by key, because several users can map to the same conference.
        std::erase_if(conferences_, [&](const auto& entry) { return entry.second == conference; });
    }

    // A bare name is a user in the same container as the logged-in user; anything with "=" is a DN.
    std::string DnOf(const std::string& name) const
    {
        if (name.find('=') != std::string::npos) return name;
        // The part kept starts at the comma itself: for a session DN of
        // "cn=alice,ou=staff,o=demo", the name bob becomes "cn=bob,ou=staff,o=demo". Without a
        // comma the result is just "cn=bob".
        const size_t comma = session_.dn().find(',');
        return "cn=" + name + (comma == std::string::npos ? "" : session_.dn().substr(comma));
    }

    // Returns a reply only when its result code is 0. Every other outcome has been printed by
    // then, so callers need to handle success alone.
    std::optional<Reply> Call(std::string_view command, Fields fields)
    {
        std::string error;
        bool unanswered = false;
        auto reply = session_.Call(command, std::move(fields), &error, 30000, &unanswered);
        if (!reply) {
            // A message the agent did not answer for was sent all the same: it may still arrive.
            if (unanswered && command == "sendmessage")
                Say(std::string(command) +
                    ": not confirmed: the agent did not answer in 30 s; it may still be delivered");
            else
                Say(std::string(command) + ": " + error);
            return std::nullopt;
        }
        // Prints what was queued during the wait before the outcome of the command is reported.
        PrintEvents();
        const auto code = reply->Result();
        // code is empty when the reply carries no result; the comparison is then false and the
        // branches below choose the message.
        if (code == 0u) return reply;
        if (!reply->protocol)
            Say(std::string(command) + ": HTTP status " + std::to_string(reply->status));
        else if (code == 0xD10Au)
            Say(std::string(command) + ": not supported by this agent yet (" + Hex(*code) + ")");
        else if (code)
            Say(std::string(command) + ": refused " + Refusal(*code));
        else
            Say(std::string(command) + ": refused (no result)");
        return std::nullopt;
    }

    void ShowStatus(const std::string& who, const Fields& fields)
    {
        const std::string status = TextOf(fields, "QP_A_SZ_STATUS", "?");
        const std::string text = TextOf(fields, "QP_A_SZ_MESSAGE_BODY");
        // Digits are turned into a name, so "4" prints as away; other text, such as the "?" for a
        // missing field, is shown as it is. The check for empty matters: find_first_not_of finds
        // nothing in an empty string either, and stoul would throw on it.
        const std::string name = status.find_first_not_of("0123456789") == std::string::npos && !status.empty()
                                     ? StatusName(static_cast<uint32_t>(std::stoul(status)))
                                     : status;
        Say(who + ": " + name + (text.empty() ? "" : " (" + text + ")"));
    }

    // Prints every entry of the contact list that names a user.
    void ShowContacts(const Fields& fields, int depth)
    {
        // Walks the nested arrays recursively. A folder prints its name and indents its content by
        // two more spaces; any other array that is not a contact with a DN is only a wrapper and
        // is entered at the same depth.
        for (const Field& f : fields) {
            if (!f.IsArray()) continue;
            const Field* dn = FindTop(f.nested, "QP_A_SZ_DN");
            if (dn != nullptr && f.tag == "QP_A_FA_CONTACT") {
                const std::string display = TextOf(f.nested, "QP_A_SZ_DISPLAY_NAME", ShortName(dn->text));
                ShowStatus(std::string(depth * 2, ' ') + display + " <" + dn->text + ">", f.nested);
            } else if (f.tag == "QP_A_FA_FOLDER") {
                Say(std::string(depth * 2, ' ') + "[" + TextOf(f.nested, "QP_A_SZ_DISPLAY_NAME", "folder") + "]");
                ShowContacts(f.nested, depth + 1);
            } else {
                ShowContacts(f.nested, depth);
            }
        }
    }

    // Returns an empty string on failure, with the reason already printed. The GUID is stored only
    // once it is known not to be empty, so a failed attempt is tried afresh by the next send.
    std::string ConferenceWith(const std::string& dn)
    {
        if (auto it = conferences_.find(ToLower(dn)); it != conferences_.end()) return it->second;
        auto reply = Call("createconf", {Field::Text("QP_A_SZ_DN", session_.dn(), kTypeDn),
                                         Field::Text("QP_A_SZ_DN", dn, kTypeDn)});
        if (!reply) return "";
        const Field* conversation = FindTop(reply->fields, "QP_A_FA_CONVERSATION");
        const std::string guid = conversation ? TextOf(conversation->nested, "QP_A_SZ_OBJECT_ID") : "";
        if (guid.empty()) {
            Say("createconf: the reply named no conference");
            return "";
        }
        conferences_[ToLower(dn)] = guid;
        return guid;
    }

    // One command line; false to quit.
    bool Command(const std::string& line)
    {
        std::istringstream words(line);
        std::string verb;
        // A blank line is no command and does not end the program.
        if (!(words >> verb)) return true;
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        // Reads the line again instead of joining args, which would lose the spacing inside a
        // message. For "send bob hi  there", rest(1) skips "send" and "bob" and returns "hi
        // there" with both spaces.
        auto rest = [&](size_t from) {
            std::string text;
            std::istringstream again(line);
            std::string skip;
            for (size_t i = 0; i <= from && again >> skip;) ++i;
            std::getline(again >> std::ws, text);
            return text;
        };

        if (verb == "quit" || verb == "exit" || verb == "logout") return false;
        if (verb == "help") {
            std::printf("%s", kHelp);
        } else if (verb == "whoami") {
            Say(session_.dn());
        } else if (verb == "ping") {
            if (Call("ping", {})) Say("pong");
        } else if (verb == "contacts") {
            if (contactList_.empty()) Say("(no contacts)");
            ShowContacts(contactList_, 0);
        } else if (verb == "status") {
            if (args.empty()) {
                if (auto reply = Call("getstatus", {})) ShowStatus(ShortName(session_.dn()), reply->fields);
            }
            // Each name is a request of its own, so a refusal for one does not stop the others.
            for (const std::string& name : args)
                if (auto reply = Call("getstatus", {Field::Text("QP_A_SZ_DN", DnOf(name), kTypeDn)}))
                    ShowStatus(name, reply->fields);
        } else if (verb == "watch" && !args.empty()) {
            Fields fields;
            for (const std::string& name : args) fields.push_back(Field::Text("QP_A_SZ_DN", DnOf(name), kTypeDn));
            if (Call("notify", std::move(fields))) Say("watching " + rest(0));
        } else if (verb == "set" && !args.empty()) {
            const auto status = StatusOfName(args[0]);
            if (!status) {
                Say("set: unknown status " + args[0] + " (available, busy, away, idle)");
                return true;
            }
            Fields fields{Field::Text("QP_A_SZ_STATUS", std::to_string(*status))};
            if (args.size() > 1) fields.push_back(Field::Text("QP_A_SZ_STATUS_TEXT", rest(1)));
            if (Call("setstatus", std::move(fields))) Say("status set to " + StatusName(*status));
        } else if (verb == "send" && args.size() >= 2) {
            const std::string dn = DnOf(args[0]);
            const std::string guid = ConferenceWith(dn);
            if (guid.empty()) return true;
            Fields fields{Field::Array("QP_A_FA_CONVERSATION", {Field::Text("QP_A_SZ_OBJECT_ID", guid)}),
                          Field::Text("QP_A_SZ_DN", dn, kTypeDn),
                          Field::Array("QP_A_FA_MESSAGE", {Field::Text("QP_A_SZ_MESSAGE_BODY", rest(1))})};
            if (Call("sendmessage", std::move(fields))) Say("sent to " + args[0]);
        } else if (verb == "wait" && args.size() == 1) {
            // steady_clock keeps the length right if the system time is changed meanwhile. Text
            // that is not a number counts as 0 seconds, and further input lines stay unread until
            // the wait is over.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(args[0].c_str()));
            while (!session_.ended() && std::chrono::steady_clock::now() < end) {
                session_.Poll(100);
                PrintEvents();
            }
        } else {
            // Known verbs with too few arguments, such as "send bob", end up here as well, because
            // the argument count is part of each branch's condition.
            Say("unknown command or missing argument: " + line + " (try help)");
        }
        return true;
    }

  public:
    // Set by main before Run; the contacts command prints this copy without asking the agent.
    Fields contactList_;

  private:
    Session& session_;
    std::map<std::string, std::string> conferences_;  // lower-case DN -> conference GUID
};

}  // namespace

// Exits with 2 for bad options, 1 when connecting or logging in fails, and otherwise with the
// result of Run.
int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    MemoryInit();
    std::string error;
    // An empty CA path asks for plain TCP, so --plain wins when both options are given.
    auto session = Session::Connect(options.host, options.port, options.plain ? "" : options.ca, &error);
    if (!session) {
        std::fprintf(stderr, "qpclient: %s\n", error.c_str());
        return 1;
    }
    auto reply = session->Login(options.user, options.password, &error);
    // Overwrites this copy as soon as the login has used it, whether or not the login succeeded.
    std::fill(options.password.begin(), options.password.end(), '\0');
    if (!reply) {
        std::fprintf(stderr, "qpclient: login: %s\n", error.c_str());
        return 1;
    }
    const auto code = reply->Result();
    // Tested before the general refusal below, which would report only "(HTTP 301)" and not tell
    // the user which option to change.
    if (reply->status == 301 || reply->status == 302) {
        std::fprintf(stderr, "qpclient: the agent redirects to TLS: connect with --ca FILE instead of --plain\n");
        return 1;
    }
    // 0xD10B lets the user in although the password has expired, so it counts as success here and
    // only adds a note to the greeting. Past this check code is known to hold a value, which the
    // next use of *code relies on.
    if (!reply->protocol || !code || (*code != 0 && *code != 0xD10B)) {
        const std::string why =
            reply->protocol && code ? Refusal(*code) : "(HTTP " + std::to_string(reply->status) + ")";
        std::fprintf(stderr, "qpclient: login refused %s\n", why.c_str());
        return 1;
    }
    Say("logged in as " + session->dn() + (*code == 0xD10B ? " (password expired: change it soon)" : "") +
        (options.plain ? "" : " over TLS"));
    // Like any client, it shows itself present once logged in (the agent starts a session as offline).
    reply = session->Call("setstatus", {Field::Text("QP_A_SZ_STATUS", std::to_string(options.status))}, &error);
    if (!reply || reply->Result() != 0u) Say("could not set the status " + StatusName(options.status));
    Client client(*session);
    if (const Field* list = FindTop(reply->fields, "QP_A_FA_CONTACT_LIST")) client.contactList_ = list->nested;
    const int rc = client.Run();
    MemoryCleanup();
    return rc;
}
