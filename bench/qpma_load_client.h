// The load client of the messaging agent: many logged-in sessions driven by a few threads. Logins run on a
// pool of threads, each a TLS connection and a "/login" waited for; the message load runs the sessions in
// pairs, each pair in a conference of its own, every member sending 100-byte messages to the other with at
// most a given number outstanding (sent and not yet delivered) and a given number of requests ahead of their
// replies on each connection, on worker threads that each own some pairs and wait on them with epoll. Built
// on the client protocol library (request text, frame reader, TLS connection); only the scheduling of many
// sessions per thread is the load's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/wire/client_proto.h"
#include "common/wire/client_session.h"

namespace qpload {

// One logged-in session: its connection, the frames read so far and its side of the load.
struct LoadSession {
    std::unique_ptr<qpwire::Connection> connection;
    qpwire::FrameReader reader;
    std::string dn;
    uint32_t nextTransaction = 1;
    // The load: the other member of the pair, the pair's conference, and what this member has in flight.
    int peer = -1;
    std::string conference;
    int unanswered = 0;   // requests without a reply yet
    int undelivered = 0;  // messages sent that the peer has not received yet
    uint64_t sequence = 0;
    bool ended = false;

    // Appends a request with a fresh transaction ID to *out.
    void AppendRequest(std::string_view command, qpwire::Fields fields, std::string* out);
};

struct Target {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string caFile;
};

struct LoginResult {
    int succeeded = 0;
    int failed = 0;
    double seconds = 0;
    std::string firstError;
    // Summed over the successful logins: connecting with the TLS handshake, and the "/login" request.
    double connectSeconds = 0;
    double requestSeconds = 0;
    int reconnects = 0;  // connections the agent closed during the handshake and made again
};

// Connects and logs in every session (users by index, names and passwords from `user`/`password`), with
// `threads` logins at a time.
LoginResult LoginAll(const Target& target, std::vector<LoadSession>* sessions, int threads,
                     std::string (*user)(int), std::string (*password)(int));

struct LoadOptions {
    int workers = 4;
    int window = 10;      // outstanding messages per sender (sent, and neither delivered nor reported undeliverable)
    int pipeline = 1;     // requests per connection without their reply yet (the agent takes one at a time)
    int bodyBytes = 100;
    double warmSeconds = 1;
    double seconds = 5;
    // Messages per sender: when set, every sender sends exactly this many from the start (no warm-up) and
    // the load ends when all have arrived or were refused, or after `timeoutSeconds`; else the load runs
    // for `seconds` after the warm-up.
    int messages = 0;
    double timeoutSeconds = 115;
    // Slow reader: session 1 stops reading its connection for this long from the start of the measured
    // time (its peer, session 0, keeps its window of messages in flight to it).
    double pauseSeconds = 0;
    // Processes whose CPU time is read over the measured time, and whose RSS peak is sampled (the agent).
    pid_t agentPid = -1;
    pid_t directoryPid = -1;
};

struct LoadResult {
    bool supported = true;  // false when the agent answered "not supported" to the conference
    std::string problem;    // set when the pairs could not be set up
    uint64_t delivered = 0; // messages received in the measured time
    uint64_t failed = 0;    // replies with a non-zero result code during the load
    double seconds = 0;
    double p50Ms = 0, p99Ms = 0, maxMs = 0;  // without the slow reader's own receipts when it paused
    // With `messages` set: deliveries per second between the 10th and the 90th percentile of arrival times.
    double steadyRate = 0;
    uint64_t expected = 0;  // with `messages` set: messages the senders sent in all
    bool timedOut = false;
    // CPU seconds over the measured time (-1 when not read), and the agent's RSS peak sampled during it.
    double agentCpuSeconds = -1;
    double directoryCpuSeconds = -1;
    long agentRssPeakKb = -1;
    // The slow reader: messages it received in the measured time and their latest arrival.
    uint64_t pausedDelivered = 0;
    double pausedMaxMs = 0;
    int endedSessions = 0;
    uint64_t undeliverable = 0;  // messages reported undeliverable in the measured time
    uint64_t replies = 0;      // all replies and events read during the load (warm-up and drain included)
    uint64_t events = 0;
    std::string firstFailure;  // the first reply with a non-zero result code
};

// Pairs sessions 2k and 2k+1, sets up a conference for each pair and runs the message load.
LoadResult RunMessages(std::vector<LoadSession>* sessions, const LoadOptions& options);

}  // namespace qpload
