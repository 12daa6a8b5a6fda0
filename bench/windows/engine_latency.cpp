// Latency of the client engine against a real messaging agent over TLS, run under Wine:
//   engine_latency SERVERS-FILE
// with the servers file of a running agent fixture (tests/fixtures/agents). Prints the login time, the
// time from a login to the first event (a watched user changes presence right after it), the round trip
// of a request ("setstatus", 1,000 of them) and the delivery time of a message between two sessions
// (200 of them), as median and 99th percentile in milliseconds.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "engine/QP.h"

namespace {

using Clock = std::chrono::steady_clock;

// One session's record of engine events. Callback appends to it and the main thread searches it
// through Wait. Entries are never removed, so a position in the vector keeps its meaning while the
// vector grows.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<uint32_t, Clock::time_point>> events;

    // The context is the Inbox address handed to QPLogin, so the box must outlive the session that
    // reports to it.
    static int32_t Callback(QPEventHandle, uint32_t type, uintptr_t context)
    {
        auto* self = reinterpret_cast<Inbox*>(context);
        std::lock_guard guard(self->lock);
        // The time is taken once the lock is held. Wait gives the lock up while it blocks, so a
        // waiting main thread does not delay this stamp.
        self->events.emplace_back(type, Clock::now());
        self->arrived.notify_all();
        return 0;
    }
    // The arrival of the next event of `type` after `index` events, waiting up to 30 s.
    bool Wait(uint32_t type, size_t* index, Clock::time_point* when)
    {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(30), [&] {
            // The search resumes at *index, so entries already passed over are not looked at again
            // on the next wake-up. With types 5, 103, 108, *index 0 and a wait for 103, the second
            // entry matches and *index ends at 2.
            for (; *index < events.size(); ++*index)
                if (events[*index].first == type) {
                    *when = events[(*index)++].second;
                    return true;
                }
            // After a timeout *index stands at the end of the events and *when is unchanged.
            return false;
        });
    }
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> samples)
{
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    // The position q * n is cut to a whole number: 200 samples give index 100 for p50 and 198 for
    // p99. The min keeps a q of 1 inside the vector.
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * samples.size()))]; };
    std::printf("%-28s p50 %8.3f ms   p99 %8.3f ms   (%zu samples)\n", what, at(0.5), at(0.99), samples.size());
}

std::string WinePath(std::string path)
{
    // Wine by default shows the Unix root as drive Z:, so "/tmp/a" becomes "Z:\tmp\a". A relative
    // path only has its slashes turned.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_latency SERVERS-FILE\n");
        return 2;
    }
    std::map<std::string, std::string> values;
    std::map<std::string, std::pair<std::string, std::string>> users;  // name -> password, DN
    std::ifstream in(WinePath(argv[1]));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, a, b, c;
        words >> key >> a;
        // A user line needs three words after the key. With fewer, the extraction fails and the
        // line is stored like any other, under its key with its first value.
        if (key == "user" && words >> b >> c) users[a] = {b, c};
        else values[key] = a;
    }
    if (values["tls"].empty() || users.count("w35") == 0) {
        std::fprintf(stderr, "engine_latency: the servers file names no agent fixture\n");
        return 2;
    }
    const uint16_t port = static_cast<uint16_t>(std::stoul(values["tls"]));
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "qp-latency-" + std::to_string(GetCurrentProcessId());
    std::filesystem::create_directories(folder + "\\Varden\\Quillpost");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // QPInitialize runs.
    std::ofstream(folder + "\\Varden\\Quillpost\\quillpost.conf")
        << "client.agentcertificates = " << WinePath(values["ca"]) << "\n";
    _putenv_s("ProgramData", folder.c_str());
    if (QPInitialize() != 0) return 1;

    Inbox aliceBox, bobBox;
    auto login = [&](const std::string& name, Inbox* box, QPUserHandle* user) {
        return QPLogin(name.c_str(), users[name].first.c_str(), nullptr, "127.0.0.1", port, &Inbox::Callback,
                       reinterpret_cast<uintptr_t>(box), user);
    };
    QPUserHandle bob = nullptr, alice = nullptr;
    // Bob logs in before the clock starts, so his login is not part of the measured time and he is
    // already online when alice starts to watch him.
    if (login("w36", &bobBox, &bob) != 0 || QPSetUserStatus(bob, 2, nullptr, nullptr) != 0) return 1;

    // Login, then a watched user's presence change right after it.
    const Clock::time_point start = Clock::now();
    if (login("w35", &aliceBox, &alice) != 0) return 1;
    const Clock::time_point loggedIn = Clock::now();
    QPSetUserStatus(alice, 2, nullptr, nullptr);
    QPConferenceHandle talk = nullptr;
    QPCreateConference(alice, &talk);
    QPAddConferenceRecipient(talk, users["w36"].second.c_str(), nullptr);  // watches bob
    size_t seen = aliceBox.events.size();
    const Clock::time_point changed = Clock::now();
    QPSetUserStatus(bob, 3, nullptr, nullptr);
    Clock::time_point event{};
    const bool gotEvent = aliceBox.Wait(103, &seen, &event);
    std::printf("%-28s %8.3f ms\n", "login", Ms(loggedIn - start));
    // The first figure runs from before alice's login, so it includes the login and the conference
    // set-up. The one in brackets starts just before bob's change.
    if (gotEvent) std::printf("%-28s %8.3f ms (from the change %8.3f ms)\n", "login to first event", Ms(event - start),
                              Ms(event - changed));
    QPSetUserStatus(bob, 2, nullptr, nullptr);

    std::vector<double> trips;
    for (int i = 0; i < 1000; ++i) {
        const Clock::time_point sent = Clock::now();
        // Alice already has status 2, so each pass repeats the same request. A failure ends the
        // loop, and Report works with the samples gathered so far.
        if (QPSetUserStatus(alice, 2, nullptr, nullptr) != 0) break;
        trips.push_back(Ms(Clock::now() - sent));
    }
    Report("request round trip", trips);

    std::vector<double> deliveries;
    size_t bobSeen = 0;
    for (int i = 0; i < 200; ++i) {
        QPMessageHandle message = nullptr;
        QPCreateMessage(talk, &message);
        QPSetMessageText(message, ("message " + std::to_string(i)).c_str());
        {
            std::lock_guard guard(bobBox.lock);
            // Marking the position before sending skips older events, yet still finds a delivery
            // that arrives before Wait is entered.
            bobSeen = bobBox.events.size();
        }
        const Clock::time_point sent = Clock::now();
        const QPResultCode rc = QPSendMessage(message);
        QPReleaseMessage(&message);
        Clock::time_point arrived{};
        if (rc != 0 || !bobBox.Wait(108, &bobSeen, &arrived)) break;
        deliveries.push_back(Ms(arrived - sent));
    }
    Report("message delivery", deliveries);

    // Teardown runs in reverse order of set-up: the conference before alice's session that it was
    // created on, and both sessions before the engine.
    QPReleaseConference(&talk);
    QPLogout(&alice);
    QPLogout(&bob);
    QPDeInitialize();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
