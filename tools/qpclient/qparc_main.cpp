// qparc: the command-line client of the archive agent's search service. Logs an archive user in over TLS
// the way the client engine does (credentials under the credentials key, query fields under the results
// key), searches by text, user id, participant DN and date range, pages through the hits, shows one
// conversation and stops the search; "update" asks the archive agent's web console for an index update.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/wire/client_session.h"
#include "common/wire/arc_search_client.h"
#include "server/base/base64.h"
#include "server/base/field_allocator.h"
#include "tools/qpclient/result_texts.h"

namespace {

using namespace qpclient;
using namespace qpwire;

// Printed by main, with exit code 2, whenever ParseOptions returns false. The port named here is
// set in Options and the option names in ParseOptions, so a change there has to be made here too.
constexpr char kUsage[] =
    "usage: qparc --ca FILE --user NAME (--password PW | --password-file FILE) [--host ADDRESS] [--port PORT]\n"
    "             COMMAND [OPTIONS]\n"
    "  search [--text WORDS] [--userid ID] [--dn DN]... [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "         [--page N] [--max N]    prints the hits, newest first, a page of N (10) at a time, up to --max (100)\n"
    "  show HIT [search options]      runs the search and prints the stored conversation of hit number HIT\n"
    "  update --console-port PORT     asks the web console (same host and CA; --user and --password are the\n"
    "                                 console's) for an index update\n"
    "The search service listens on port 8310 by default. A search ends (and is stopped) with the command.\n";

// What the command line asks for. Zero in consolePort and hit means "not given", which works
// because ParseOptions accepts no zero for a number.
struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 8310;
    uint16_t consolePort = 0;
    std::string ca, user, password, command;
    ArcQuery query;
    uint32_t hit = 0;
};

// Turns a YYYY-MM-DD day into seconds since 1970 in UTC, or nothing when the text does not start
// with three numbers or the day lies before 1970. With endOfDay the result is the day's last
// second, so that --to includes the whole day: 1970-01-02 gives 86400 as a start and 172799 as an
// end.
std::optional<uint32_t> DateSeconds(const std::string& text, bool endOfDay)
{
    std::tm t{};
    if (std::sscanf(text.c_str(), "%d-%d-%d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3) return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so 2024-03-05 is stored as 124, 2, 5.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC whatever the local time zone, matching the UTC times PrintHit
    // shows.
    const time_t s = timegm(&t);
    if (s < 0) return std::nullopt;
    return static_cast<uint32_t>(s + (endOfDay ? 86399 : 0));
}

// Each branch condition both recognises an option and consumes its value. When the value is
// missing or bad the condition is false, no later branch matches the name, and the final else
// rejects the command line. Options may stand before or after the command word.
bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string value;
        // Moves i past the value, so the loop does not read it as an option of its own, even if it
        // starts with dashes.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        // Accepts whole decimal numbers from 1 to most. Trailing text such as "12x" fails on *end,
        // and an overflowing number comes back as the largest unsigned long, which is above most.
        // The caller's most must fit the target's type, as 65535 does for the 16-bit ports,
        // because the cast does not check.
        auto number = [&](auto* out, unsigned long most) {
            if (!next(&value)) return false;
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            if (*end != '\0' || n == 0 || n > most) return false;
            *out = static_cast<std::remove_reference_t<decltype(*out)>>(n);
            return true;
        };
        if (a == "--host" && next(&o->host)) {
        } else if (a == "--ca" && next(&o->ca)) {
        } else if (a == "--user" && next(&o->user)) {
        } else if (a == "--password" && next(&o->password)) {
        } else if (a == "--password-file" && next(&value)) {
            // Only the first line is the password, without its newline; an unreadable or empty
            // file fails.
            std::ifstream in(value);
            if (!std::getline(in, o->password)) return false;
        } else if (a == "--port" && number(&o->port, 65535)) {
        } else if (a == "--console-port" && number(&o->consolePort, 65535)) {
        } else if (a == "--text" && next(&o->query.text)) {
        } else if (a == "--userid" && next(&o->query.userId)) {
        } else if (a == "--dn" && next(&value)) {
            o->query.dns.push_back(value);
        } else if ((a == "--from" || a == "--to") && next(&value)) {
            const auto s = DateSeconds(value, a == "--to");
            if (!s) return false;
            (a == "--from" ? o->query.from : o->query.to) = *s;
        } else if (a == "--page" && number(&o->query.page, 1000)) {
        } else if (a == "--max" && number(&o->query.max, 1000000)) {
        } else if (o->command.empty() && (a == "search" || a == "show" || a == "update")) {
            o->command = a;
            // The hit number must follow "show" directly; search options may come after it.
            if (a == "show" && !number(&o->hit, 1000000)) return false;
        } else {
            return false;
        }
    }
    // The console needs its own port, which has no default, while the search commands fall back on
    // the port in Options.
    if (o->command == "update") return o->consolePort != 0 && !o->user.empty() && !o->ca.empty();
    return !o->command.empty() && !o->user.empty() && !o->ca.empty();
}

// The text between the first <tag...> and </tag> after `from`.
std::string Between(const std::string& xml, const std::string& tag, size_t from = 0)
{
    // The opening tag is sought without its ">", so that attributes may follow the name: both
    // <sid> and <sid x="1"> match "sid". The text is returned as it stands, with entities left
    // undecoded.
    const size_t open = xml.find("<" + tag, from);
    if (open == std::string::npos) return {};
    const size_t start = xml.find('>', open);
    const size_t end = xml.find("</" + tag + ">", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return xml.substr(start + 1, end - start - 1);
}

// The value of an attribute in the first <tag at or after `from`, or "" when that tag lacks it.
// Callers pass the position of one element to read that element rather than the first in the text.
std::string Attribute(const std::string& xml, const std::string& tag, const std::string& name, size_t from = 0)
{
    const size_t open = xml.find("<" + tag, from);
    if (open == std::string::npos) return {};
    const size_t close = xml.find('>', open);
    // The leading space keeps a longer name that ends the same way from matching. The comparison
    // with close below rejects a match that belongs to a later tag.
    const size_t at = xml.find(" " + name + "=\"", open);
    if (at == std::string::npos || at > close) return {};
    // The 3 covers the space, the equals sign and the opening quote: for uid="bob" the value
    // starts 3 + 3 = 6 characters after the space.
    const size_t start = at + name.size() + 3;
    return xml.substr(start, xml.find('"', start) - start);
}

// One search hit. The number is what "show HIT" is compared with, and the summary is both parsed
// for printing and sent back to the service to fetch the conversation.
struct Hit {
    uint32_t number = 0;
    std::string summary;  // the hit's "<info>" text
};

// The hits of one results page.
std::vector<Hit> Hits(const std::string& xml)
{
    std::vector<Hit> hits;
    // The space after "<hit" keeps longer tag names from matching, and at + 1 moves the search
    // past the current hit.
    for (size_t at = xml.find("<hit "); at != std::string::npos; at = xml.find("<hit ", at + 1)) {
        Hit h;
        h.number = static_cast<uint32_t>(std::strtoul(Attribute(xml, "hit", "number", at).c_str(), nullptr, 10));
        // Between strips the enclosing tags, so they are put back: getarcsession is sent this
        // text.
        h.summary = "<info>" + Between(xml, "info", at) + "</info>";
        hits.push_back(std::move(h));
    }
    return hits;
}

void PrintHit(const Hit& h)
{
    // The time attribute is hexadecimal seconds since 1970: "15180" is 86400, shown as 1970-01-02
    // 00:00 UTC. A missing attribute counts as 0.
    const time_t t = static_cast<time_t>(std::strtoul(Attribute(h.summary, "conv", "time").c_str(), nullptr, 16));
    char when[32] = "?";
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    std::string who;
    for (size_t at = h.summary.find("<usr "); at != std::string::npos; at = h.summary.find("<usr ", at + 1))
        who += (who.empty() ? "" : ", ") + Attribute(h.summary, "usr", "uid", at);
    std::printf("%4u  %s  %s  [%s]\n", h.number, when, Between(h.summary, "sid").c_str(), who.c_str());
    const std::string conv = Between(h.summary, "conv");
    if (!conv.empty()) std::printf("      %s\n", conv.c_str());
}

// Prefers the result code in the reply; without one it prints the error text, or "no reply" when
// that is empty. It returns 1 so that callers can report and leave in one statement.
int Fail(const std::string& what, const std::optional<Reply>& reply, const std::string& error)
{
    if (reply && reply->Result())
        std::fprintf(stderr, "qparc: %s refused %s\n", what.c_str(), Refusal(*reply->Result()).c_str());
    else
        std::fprintf(stderr, "qparc: %s: %s\n", what.c_str(), error.empty() ? "no reply" : error.c_str());
    return 1;
}

// Logs in, runs the search page by page; prints the hits, or (show) the conversation of hit o.hit.
int Search(const Options& o)
{
    std::string error;
    auto session = Session::Connect(o.host, o.port, o.ca, &error);
    if (!session) return Fail("connect", std::nullopt, error);
    auto reply = session->Login(o.user, o.password, &error);
    if (!ArcLoginAccepted(reply)) return Fail("login", reply, error);
    reply = session->Call("searcharchive", ArcSearchFields(o.query), &error);
    if (!reply || reply->Result() != 0u) return Fail("search", reply, error);
    // This id ties the later page requests and stopsearch to the search just started.
    const uint32_t id = Find(reply->fields, "QP_A_UD_OBJECT_ID") ? Find(reply->fields, "QP_A_UD_OBJECT_ID")->number : 0;
    // Counts pages, not hits; it makes the total print once, with the first page.
    int shown = 0;
    bool found = false, ended = false;
    uint32_t state = 0;
    // Up to two minutes of waiting for pages; every page is fetched.
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The deadline was fixed before the loop, so the two minutes cover all pages together, not
    // each one.
    while (!ended) {
        reply = AwaitArcPage(*session, id, waitUntil, &error);
        if (!reply || reply->Result() != 0u) return Fail("results", reply, error);
        state = ArcPageState(*reply);
        // Leaving here keeps ended false, and the code after the loop then reports the state.
        if (state != kArcPageReady && state != kArcLastPage) break;
        const Field* results = FindTop(reply->fields, "QP_A_FA_RESULTS");
        const Field* available = Find(reply->fields, "QP_A_UD_ARC_AVAILABLE");
        if (shown++ == 0 && o.command == "search")
            std::printf("%u hit(s)\n", available != nullptr ? available->number : 0);
        for (const Field& f : results != nullptr ? results->nested : Fields{}) {
            for (const Hit& h : Hits(OpenedText(f.text))) {
                if (o.command == "search") {
                    PrintHit(h);
                } else if (h.number == o.hit) {
                    found = true;
                    auto session_xml = session->Call("getarcsession", {Field::Text("QP_A_SZ_SUMMARY_XML", SealedText(h.summary))}, &error);
                    if (!session_xml || session_xml->Result() != 0u) return Fail("show", session_xml, error);
                    std::printf("%s\n", OpenedText(TextOf(session_xml->fields, "QP_A_SZ_SESSION_XML")).c_str());
                }
            }
        }
        // A found conversation also ends the loop, though further pages may be waiting; ended
        // therefore means "answered", not just "last page seen".
        ended = state == kArcLastPage || found;
    }
    // The search is stopped while the session is still logged in. Neither reply is checked, since
    // the outcome is already settled by ended and found.
    session->Call("stopsearch", {Field::Number("QP_A_UD_OBJECT_ID", id)}, &error);
    session->Call("logout", {}, &error);
    // A search still running at the end of the wait, or ended in another state, is no answer: saying
    // nothing would look like a search without hits.
    if (!ended) {
        const std::string why = state == kArcPending || state == kArcRunning ? "no last page within two minutes"
                                                         : "the search ended in state " + std::to_string(state);
        return Fail("search", std::nullopt, why);
    }
    // The search finished but no page held that number, for example hit 50 of a search with 12
    // hits.
    if (o.command == "show" && !found) {
        std::fprintf(stderr, "qparc: no hit number %u\n", o.hit);
        return 1;
    }
    return 0;
}

// One HTTP/1.0 exchange with the console, with HTTP basic credentials: the whole answer, or "" on failure.
std::string ConsoleExchange(const Options& o, const std::string& head, const std::string& body)
{
    // Failures are printed here, so a caller that gets "" only has to return 1.
    std::string error;
    auto connection = Connection::Open(o.host, o.consolePort, o.ca, &error);
    if (!connection) {
        Fail("connect", std::nullopt, error);
        return "";
    }
    const std::string credentials = o.user + ":" + o.password;
    std::string basic(BS64EncodeSize(uint32_t(credentials.size())) + 1, '\0');
    // Cuts the buffer to the length the encoder returns, so that no spare zero bytes end up in the
    // header.
    basic.resize(BS64Encode(credentials.data(), uint32_t(credentials.size()), basic.data()));
    const std::string request = head + " HTTP/1.0\r\nHost: " + o.host + "\r\nAuthorization: Basic " + basic +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!connection->Write(request, 10000)) {
        Fail("update", std::nullopt, "cannot send");
        return "";
    }
    std::string answer;
    bool ended = false;
    // The answer is gathered until Read reports the end, for at most 300 reads; whatever has
    // arrived by then is returned.
    for (int i = 0; i < 300 && !ended; ++i)
        answer += connection->Read(100, &ended);
    return answer;
}

// In "HTTP/1.0 200 OK" the status starts at offset 9, and more than 12 characters guarantee that
// its three digits are there. A shorter answer gives 0, which callers treat like any status other
// than 200.
int StatusOf(const std::string& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }

// Asks the console's "/arcactions" for an index update (ks_action=1) as its own form does: the form's
// token is read from the page first, since the console takes changes only with it.
int Update(const Options& o)
{
    const std::string page = ConsoleExchange(o, "GET /arcactions", "");
    if (page.empty()) return 1;
    if (StatusOf(page) != 200)
        return Fail("update", std::nullopt, "the console answered " + page.substr(0, page.find('\r')));
    const std::string field = "name=\"FormToken\" value=\"";
    const size_t at = page.find(field);
    // A missing field carries npos through both steps, so the one test of `to` covers a missing
    // field as well as a missing closing quote.
    const size_t from = at == std::string::npos ? at : at + field.size();
    const size_t to = from == std::string::npos ? from : page.find('"', from);
    if (to == std::string::npos) return Fail("update", std::nullopt, "the console's form holds no token");
    const std::string answer =
        ConsoleExchange(o, "POST /arcactions", "FormToken=" + page.substr(from, to - from) + "&ks_action=1");
    if (answer.empty()) return 1;
    if (StatusOf(answer) != 200)
        return Fail("update", std::nullopt, "the console answered " + answer.substr(0, answer.find('\r')));
    std::printf("index update requested\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    // Comes before any session work and is paired with MemoryCleanup below, which runs once Search
    // or Update has returned and its connections are gone.
    MemoryInit();
    const int rc = options.command == "update" ? Update(options) : Search(options);
    // Overwrites the password's characters in place, before the string gives up its storage.
    std::fill(options.password.begin(), options.password.end(), '\0');
    MemoryCleanup();
    return rc;
}
