// Load program of the messaging agent: starts a private directory server with generated users and the agent
// program on 127.0.0.1 (SSL on), then for each user count N logs N users in over TLS, pairs them in
// conferences of two and has every member send 100-byte messages to the other with at most 10 outstanding.
// Reports logins per second, messages delivered per second, p50/p99 delivery latency (send to arrival of the
// message event at the peer) and the agent's RSS per logged-in session (its RSS growth over the logins,
// read from /proc, divided by N) and the agent's CPU time (/proc/<pid>/stat) per delivered message over the
// measured time. The agent is started afresh for each N and stopped by its process id.
//
// Usage: qpma_load [--users 100,1000,5000] [--seconds 5] [--warm 1] [--window 10] [--pipeline 1] [--body 100]
//                  [--workers 4] [--login-threads 32] [--agent-threads N] [--agent-switch -name=value]...
//                  [--messages M [--timeout 115]] [--slow-reader SECONDS] [--no-messages] [--directory-bound]
// --messages M: every sender sends exactly M messages, measured from the first to the last arrival (the
// shape of the peer server's load program), instead of a timed window after a warm-up.
// --slow-reader S: session 1 stops reading for S seconds from the start of the measured time (a timed window
// is made at least 2 s longer); the others' latencies, its own and the agent's RSS peak are reported.
// --directory-bound: after each size's logins, the directory operations of the same number of logins run
// straight against the same directory server with as many in flight as the logins had (bench/
// qpma_load_directory.h), then the last-login writes alone: the directory's own bound beside the agent's rate.
// Each size ends with one "RESULT key=value ..." line for scripts (bench/peer_compare.sh).
// QPLOAD_TRACE=1 in the environment prints every event the sessions receive during the message load.
#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_util.h"
#include "bench/qpma_load_client.h"
#include "bench/qpma_load_directory.h"
#include "bench/qpma_load_setup.h"
#include "server/base/field_allocator.h"

namespace {

struct Config {
    std::vector<int> users{100, 1000, 5000};
    qpload::LoadOptions load;
    int loginThreads = 32;
    int agentThreads = 0;  // 0: the agent's own setting
    bool messages = true;
    bool directoryBound = false;
    std::vector<std::string> agentSwitches;  // added to the agent's command line as given
};

// The one-minute load average.
std::string LoadAverage()
{
    const std::string all = loadutil::LoadAverage();
    return all.substr(0, all.find(' '));
}
using loadutil::ParseList;
using loadutil::StatusKb;

// Waits until the agent's RSS stops moving (bounded), so a reading is not taken in the middle of work.
long SettledRssKb(pid_t pid)
{
    long last = StatusKb(pid, "VmRSS");
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const long now = StatusKb(pid, "VmRSS");
        if (now == last) break;
        last = now;
    }
    return last;
}

// The directory's own rates at the logins' concurrency, against the agent's directory server.
struct DirectoryBound {
    double loginRate = 0;  // login equivalents per second
    double writeRate = 0;  // last-login writes per second
    double opRate = 0;     // their directory requests per second
};

DirectoryBound MeasureDirectory(const qpload::Installation& installation, int users, int inFlight)
{
    DirectoryBound bound;
    for (const bool writesOnly : {false, true}) {
        const qpload::DirectoryRun run = writesOnly ? qpload::RunDirectoryWrites(installation, users, inFlight)
                                                    : qpload::RunDirectoryLogins(installation, users, inFlight);
        std::printf("    directory alone, %d at a time: %d/%d %s in %.2f s, %.0f/s (%ld requests, %.0f/s)\n", inFlight,
                    run.done, users, writesOnly ? "last-login writes" : "login equivalents", run.seconds, run.Rate(),
                    run.operations, run.seconds > 0 ? run.operations / run.seconds : 0);
        if (run.failed > 0) std::printf("    directory alone: %d failed, first: %s\n", run.failed, run.firstError.c_str());
        if (writesOnly) {
            bound.writeRate = run.Rate();
        } else {
            bound.loginRate = run.Rate();
            bound.opRate = run.seconds > 0 ? run.operations / run.seconds : 0;
        }
    }
    std::fflush(stdout);
    return bound;
}

bool RunOne(qpload::Installation& installation, const Config& config, int users)
{
    std::vector<std::string> extra{"-maxusers=" + std::to_string(users + 100)};
    if (config.agentThreads > 0) extra.push_back("-threads=" + std::to_string(config.agentThreads));
    extra.insert(extra.end(), config.agentSwitches.begin(), config.agentSwitches.end());
    if (!installation.StartAgent(extra)) return false;
    const pid_t agent = installation.agent_pid();
    // For a profiler to attach to.
    std::fprintf(stderr, "%d users: agent process %d, directory process %d\n", users, int(agent),
                 int(installation.directory_pid()));
    const long rssBefore = SettledRssKb(agent);

    const qpload::Target target{"127.0.0.1", installation.agent_port(), installation.ca_file()};
    std::vector<qpload::LoadSession> sessions(static_cast<size_t>(users));
    const std::string loadLogin = LoadAverage();
    const auto logins = qpload::LoginAll(target, &sessions, config.loginThreads, &qpload::UserName, &qpload::UserPassword);
    const long rssLoggedIn = SettledRssKb(agent);
    const double perSessionKb = logins.succeeded > 0 ? double(rssLoggedIn - rssBefore) / logins.succeeded : 0;
    std::printf("| %d | %d/%d | %.0f | %.0f | %.1f | %ld | %s |\n", users, logins.succeeded, users,
                logins.succeeded / logins.seconds, rssBefore / 1024.0, perSessionKb, rssLoggedIn / 1024, loadLogin.c_str());
    if (logins.succeeded > 0)
        std::printf("    login: mean %.1f ms connecting over TLS, %.1f ms from the request to its reply (%d at a time)\n",
                    1000 * logins.connectSeconds / logins.succeeded, 1000 * logins.requestSeconds / logins.succeeded,
                    config.loginThreads);
    if (logins.failed > 0) std::printf("    first login failure: %s\n", logins.firstError.c_str());
    if (logins.reconnects > 0)
        std::printf("    %d connections closed by the agent during the handshake were made again\n", logins.reconnects);
    std::fflush(stdout);
    const DirectoryBound bound = config.directoryBound ? MeasureDirectory(installation, users, config.loginThreads)
                                                       : DirectoryBound{};

    if (!config.messages)
        std::printf("RESULT label=qpma users=%d login_ok=%d login_rate=%.1f reconnects=%d load_login=%s dir_login_rate=%.1f"
                    " dir_write_rate=%.1f dir_op_rate=%.0f\n",
                    users, logins.succeeded, logins.succeeded / logins.seconds, logins.reconnects, loadLogin.c_str(),
                    bound.loginRate, bound.writeRate, bound.opRate);
    if (config.messages && users >= 2) {
        const std::string loadBefore = LoadAverage();
        qpload::LoadOptions options = config.load;
        options.agentPid = agent;
        options.directoryPid = installation.directory_pid();
        const auto load = qpload::RunMessages(&sessions, options);
        if (!load.problem.empty()) {
            std::printf("    messages: not measured (%s)\n", load.problem.c_str());
        } else {
            const long rssAfter = StatusKb(agent, "VmRSS");
            const long hwm = StatusKb(agent, "VmHWM");
            const std::string loadAfter = LoadAverage();
            const double rate = load.delivered / load.seconds;
            const double cpuUsPerMessage = load.delivered > 0 && load.agentCpuSeconds >= 0
                                               ? 1e6 * load.agentCpuSeconds / double(load.delivered) : -1;
            std::printf("    messages: pairs %d, delivered/s %.0f, p50 ms %.2f, p99 ms %.2f, max ms %.1f, failed replies %llu,"
                        " ended sessions %d, agent RSS after %ld MB (peak %ld MB), load average %s -> %s\n",
                        users / 2, rate, load.p50Ms, load.p99Ms, load.maxMs,
                        static_cast<unsigned long long>(load.failed), load.endedSessions, rssAfter / 1024, hwm / 1024,
                        loadBefore.c_str(), loadAfter.c_str());
            std::printf("    agent CPU %.2f s (%.1f us per delivered message, %.2f cores), directory CPU %.2f s\n",
                        load.agentCpuSeconds, cpuUsPerMessage, load.agentCpuSeconds / load.seconds,
                        load.directoryCpuSeconds);
            if (config.load.messages > 0)
                std::printf("    %llu of %llu messages arrived in %.2f s, steady %.0f/s (10th to 90th percentile of"
                            " arrivals)%s\n",
                            static_cast<unsigned long long>(load.delivered), static_cast<unsigned long long>(load.expected),
                            load.seconds, load.steadyRate, load.timedOut ? ", TIMED OUT" : "");
            if (config.load.pauseSeconds > 0)
                std::printf("    slow reader: paused %.0f s; the others' p99 %.2f ms, max %.1f ms; it received %llu"
                            " (latest after %.1f ms); agent RSS %ld MB before the load, peak %ld MB during it\n",
                            config.load.pauseSeconds, load.p99Ms, load.maxMs,
                            static_cast<unsigned long long>(load.pausedDelivered), load.pausedMaxMs,
                            rssLoggedIn / 1024, load.agentRssPeakKb / 1024);
            std::printf("RESULT label=qpma users=%d P=%d M=%d W=%d pipeline=%d login_ok=%d login_rate=%.1f rss_per_session_B=%.0f"
                        " delivered=%llu expected=%llu msg_s=%.3f rate_all=%.0f rate_steady=%.0f p50_ms=%.3f p99_ms=%.3f"
                        " max_ms=%.3f agent_cpu_s=%.2f cpu_us_msg=%.1f dir_cpu_s=%.2f rss_login_kb=%ld rss_peak_kb=%ld"
                        " failed=%llu undeliverable=%llu ended=%d timeout=%d pause_s=%.0f paused_recv=%llu"
                        " paused_max_ms=%.1f reconnects=%d load_login=%s load_msg=%s dir_login_rate=%.1f"
                        " dir_write_rate=%.1f dir_op_rate=%.0f\n",
                        users, users / 2, config.load.messages, config.load.window, config.load.pipeline, logins.succeeded,
                        logins.succeeded / logins.seconds, perSessionKb * 1024, static_cast<unsigned long long>(load.delivered),
                        static_cast<unsigned long long>(load.expected), load.seconds, rate,
                        config.load.messages > 0 ? load.steadyRate : rate, load.p50Ms, load.p99Ms, load.maxMs,
                        load.agentCpuSeconds, cpuUsPerMessage, load.directoryCpuSeconds, rssLoggedIn, load.agentRssPeakKb,
                        static_cast<unsigned long long>(load.failed), static_cast<unsigned long long>(load.undeliverable),
                        load.endedSessions, load.timedOut ? 1 : 0, config.load.pauseSeconds,
                        static_cast<unsigned long long>(load.pausedDelivered), load.pausedMaxMs, logins.reconnects, loadLogin.c_str(),
                        loadBefore.c_str(), bound.loginRate, bound.writeRate, bound.opRate);
        }
        if (!load.firstFailure.empty()) std::printf("    first refused message: %s\n", load.firstFailure.c_str());
        std::printf("    (undeliverable %llu; replies %llu, events %llu read in all)\n",
                    static_cast<unsigned long long>(load.undeliverable), static_cast<unsigned long long>(load.replies),
                    static_cast<unsigned long long>(load.events));
        std::fflush(stdout);
    }
    sessions.clear();  // the connections close before the agent stops
    const int status = installation.StopAgent();
    if (status != 0) std::printf("    the agent ended with status %d\n", status);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Config config;
    auto switchOnly = [](const std::string& flag) { return flag == "--no-messages" || flag == "--directory-bound"; };
    for (int i = 1; i + 1 < argc || (i < argc && switchOnly(argv[i])); i += 2) {
        const std::string flag = argv[i];
        if (switchOnly(flag)) {
            (flag == "--no-messages" ? config.messages : config.directoryBound) = flag == "--directory-bound";
            --i;
            continue;
        }
        const char* value = argv[i + 1];
        if (flag == "--users") config.users = ParseList(value);
        else if (flag == "--seconds") config.load.seconds = std::atof(value);
        else if (flag == "--warm") config.load.warmSeconds = std::atof(value);
        else if (flag == "--window") config.load.window = std::max(1, std::atoi(value));
        else if (flag == "--pipeline") config.load.pipeline = std::max(1, std::atoi(value));
        else if (flag == "--body") config.load.bodyBytes = std::max(40, std::atoi(value));
        else if (flag == "--workers") config.load.workers = std::max(1, std::atoi(value));
        else if (flag == "--login-threads") config.loginThreads = std::max(1, std::atoi(value));
        else if (flag == "--agent-threads") config.agentThreads = std::atoi(value);
        else if (flag == "--agent-switch") config.agentSwitches.push_back(value);
        else if (flag == "--messages") config.load.messages = std::max(0, std::atoi(value));
        else if (flag == "--timeout") config.load.timeoutSeconds = std::atof(value);
        else if (flag == "--slow-reader") config.load.pauseSeconds = std::atof(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (config.users.empty()) return 2;
    // The slow reader's own late arrivals fall in the measured time too.
    if (config.load.messages == 0 && config.load.pauseSeconds > 0)
        config.load.seconds = std::max(config.load.seconds, config.load.pauseSeconds + 2);
    loadutil::RaiseFileLimit();
    // A connection the agent closes must fail its write, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    MemoryInit();
    const int most = *std::max_element(config.users.begin(), config.users.end());
    std::printf("Preparing the directory with %d users ...\n", most);
    std::fflush(stdout);
    auto installation = qpload::Installation::Create(most);
    if (!installation) return 1;
    std::printf("| users | logged in | logins/s | agent RSS idle MB | RSS KB/session | agent RSS MB | load average |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);  // the agent's child process must not inherit unwritten output
    int code = 0;
    for (int users : config.users)
        if (!RunOne(*installation, config, users)) {
            code = 1;
            break;
        }
    installation.reset();
    MemoryCleanup();
    return code;
}
