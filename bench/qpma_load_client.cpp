/*
 * Logs sessions in over TLS and drives the message load between them, measuring rates, latencies
 * and process readings. LoginAll comes first and fills in the connection and DN of every session
 * that succeeds, marking the others ended. RunMessages then gives the usable pairs a conference,
 * deals them out to Worker threads and merges their counters once the threads are joined. Inside a
 * worker, sending is driven by what comes back: replies, arrivals at the peer and undeliverable
 * events open room that TopUp fills again. The threads share the flags and the settled count in
 * Shared, while a pair's two sessions stay with one worker and so need no lock.
 */
#include "bench/qpma_load_client.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "bench/load_util.h"

namespace qpload {
namespace {

using Clock = std::chrono::steady_clock;
using qpwire::Field;
using qpwire::Fields;
using qpwire::FrameReader;

// The result that CreateConference takes to mean an agent without conferences; RunMessages then
// reports the load as unsupported instead of as a failed pair.
constexpr uint32_t kNotSupported = 0xD10A;
// Serves both as the deadline of AwaitReply and as the wait passed to each Write.
constexpr int kReplyWaitMs = 30000;

// Send times, arrival times and the pause end are all taken from this one steady clock in this one
// process, so they can be subtracted and compared directly, and a change of the wall clock does
// not disturb a latency.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Reads until the next reply arrives (events before it are dropped); none when the connection ends, breaks
// the protocol or stays silent too long.
std::optional<qpwire::Reply> AwaitReply(LoadSession& s, std::string* error)
{
    // One deadline covers the whole wait, so a steady stream of events cannot extend it.
    const auto end = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    bool ended = false;
    while (Clock::now() < end) {
        qpwire::Frame frame;
        const auto status = s.reader.Next(&frame, error, ended);
        if (status == FrameReader::Status::Error) return std::nullopt;
        if (status == FrameReader::Status::Frame) {
            // Transaction ids are not compared: the next reply is taken as the answer, so callers
            // must have just one request outstanding on the session.
            if (frame.kind == qpwire::Frame::Kind::Reply) return std::move(frame.reply);
            continue;
        }
        // Looked at after Next has no further frame to give, so a reply that came in together with
        // the end of the connection is still returned.
        if (ended) {
            *error = "the agent closed the connection";
            return std::nullopt;
        }
        s.reader.Feed(s.connection->Read(1000, &ended));
    }
    *error = "no reply in time";
    return std::nullopt;
}

// Times of one login, in seconds: the TLS connection, then the "/login" request until its reply.
struct LoginTimes {
    // Includes the failed attempts and the pauses between them, not just the handshake that
    // succeeded.
    double connect = 0;
    // Runs from the open connection to the accepted reply, so it includes building the login
    // fields and any busy answers with their waits; the setstatus exchange afterwards is not part
    // of it.
    double request = 0;
    int reconnects = 0;
};

// Takes one session from nothing to available: connect, log in, set the status. It returns false
// with *error set at the first step that fails for good, and LoginAll then marks the session
// ended.
bool LoginOne(const Target& target, LoadSession& s, const std::string& user, const std::string& password,
              LoginTimes* times, std::string* error)
{
    const auto start = Clock::now();
    // The agent's listener closes new connections while its handlers are overloaded: a client connects
    // again shortly.
    constexpr int kConnectAttempts = 50;
    // Up to 50 attempts with 20 ms between them, so the pauses add up to at most about a second
    // (49 x 20 ms = 980 ms). After the last one, *error is what the final Open left there.
    for (int attempt = 0; attempt < kConnectAttempts && !s.connection; ++attempt) {
        if (attempt > 0) {
            ++times->reconnects;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        s.connection = qpwire::Connection::Open(target.host, target.port, target.caFile, error);
    }
    if (!s.connection) return false;
    const auto connected = Clock::now();
    times->connect = std::chrono::duration<double>(connected - start).count();
    Fields fields = qpwire::Session::LoginFields(user, password, error);
    if (fields.empty()) return false;
    // Added once, outside the retry loop, so a login sent again after a busy answer carries the
    // same transaction id.
    fields.push_back(Field::Text("QP_A_SZ_TRANSACTION_ID", std::to_string(s.nextTransaction++)));
    // A login the agent refuses as busy (every login thread busy, or another attempt for the name being
    // checked) is sent again shortly, as a client does.
    constexpr uint32_t kServerBusy = 0xD123;
    std::optional<qpwire::Reply> reply;
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!s.connection->Write(qpwire::BuildRequest("login", fields, target.host, target.port), kReplyWaitMs)) {
            *error = "the login could not be sent";
            return false;
        }
        reply = AwaitReply(s, error);
        if (!reply) return false;
        // Any result but busy leaves the loop, refusals included. If all 500 attempts are answered
        // busy, the last busy reply falls through to the check below and is reported as the
        // failure.
        if (reply->Result() != kServerBusy) break;
    }
    // Result() is an optional, and an empty one also compares unequal to 0: a reply without a
    // result counts as a failure and is shown as 4294967295.
    if (reply->Result() != 0u) {
        *error = "login of " + user + " answered " + std::to_string(reply->Result().value_or(0xFFFFFFFFu));
        return false;
    }
    // Kept because the load needs it: it addresses the messages of the peer and lets Serve tell a
    // session's own messages from those sent to it.
    s.dn = qpwire::TextOf(reply->fields, "QP_A_SZ_DN");
    times->request = std::chrono::duration<double>(Clock::now() - connected).count();
    // As a client does after its login: available, so that messages reach it.
    std::string out;
    s.AppendRequest("setstatus", {Field::Text("QP_A_SZ_STATUS", "2")}, &out);
    if (!s.connection->Write(out, kReplyWaitMs)) {
        *error = "setstatus could not be sent";
        return false;
    }
    reply = AwaitReply(s, error);
    if (!reply) return false;
    if (reply->Result() != 0u) {
        *error = "setstatus of " + user + " answered " + std::to_string(reply->Result().value_or(0xFFFFFFFFu));
        return false;
    }
    return true;
}

// The message body: the send time and a sequence number, padded to the body size.
std::string MessageBody(int64_t sentNs, uint64_t sequence, int bytes)
{
    // Large enough for two 64-bit decimal numbers, their two spaces and the terminator, so
    // snprintf does not truncate and n is the length of the text.
    char head[64];
    const int n = std::snprintf(head, sizeof head, "%lld %llu ", static_cast<long long>(sentNs),
                                static_cast<unsigned long long>(sequence));
    std::string body(head, static_cast<size_t>(n));
    // The body is padded, never cut: an 18-character head with a size of 100 gets 82 'x', while a
    // size below the head's length leaves the head whole, so the send time survives for Received
    // to parse.
    if (static_cast<int>(body.size()) < bytes) body.append(static_cast<size_t>(bytes) - body.size(), 'x');
    return body;
}

// ---- The message load of one worker ----------------------------------------------------------------------

struct Shared {
    // The three flags are set by RunMessages and read by the workers. While measuring is off,
    // messages still flow but are left out of the delivered, failed, undeliverable and latency
    // figures. stopSending goes up before stop, so that the workers go on reading what is in
    // flight in between.
    std::atomic<bool> measuring{false};
    std::atomic<bool> stopSending{false};
    std::atomic<bool> stop{false};
    // Messages that arrived, were refused or were reported undeliverable: the count-bounded load ends
    // when it reaches what was sent.
    std::atomic<uint64_t> settled{0};
    // The slow reader and the end of its pause (0 until the pause starts).
    int pausedIndex = -1;
    // Doubles as the start signal: the worker owning the slow reader leaves it alone while this is
    // 0. It is atomic because in the timed load it is set while the workers are already running.
    std::atomic<int64_t> pauseEndNs{0};
};

// The event loop of one thread over its share of the pairs. Both members of a pair must belong to
// the same worker, because an arrival at one session changes the undelivered count of the other
// without a lock.
class Worker {
  public:
    // Holds references to the sessions, options and shared state, so these must outlive the
    // worker, and the session vector must not be resized while it runs.
    Worker(std::vector<LoadSession>* sessions, std::vector<int> members, const LoadOptions& options, Shared* shared)
        : sessions_(*sessions), members_(std::move(members)), options_(options), shared_(*shared)
    {
    }

    void Run()
    {
        const int epoll = epoll_create1(EPOLL_CLOEXEC);
        for (int index : members_) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = static_cast<uint32_t>(index);
            epoll_ctl(epoll, EPOLL_CTL_ADD, sessions_[static_cast<size_t>(index)].connection->fd(), &e);
        }
        // Primes the load: epoll reports only incoming data, and nothing would come in to trigger
        // a send if no first messages went out.
        for (int index : members_) TopUp(sessions_[static_cast<size_t>(index)]);
        std::vector<epoll_event> ready(256);
        const bool pauses = std::find(members_.begin(), members_.end(), shared_.pausedIndex) != members_.end();
        bool paused = false, resumed = false;
        while (!shared_.stop.load(std::memory_order_relaxed)) {
            if (pauses && !resumed) Pause(epoll, &paused, &resumed);
            // The 50 ms limit lets a quiet worker still notice the stop flag and the start or end
            // of the pause.
            const int n = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), 50);
            for (int i = 0; i < n; ++i) Serve(static_cast<int>(ready[static_cast<size_t>(i)].data.u32));
            if (!shared_.stopSending.load(std::memory_order_relaxed))
                for (int index : stalled_) TopUp(sessions_[static_cast<size_t>(index)]);
            // Cleared even when sending has stopped, as arrivals go on adding entries until the
            // loop ends.
            stalled_.clear();
        }
        close(epoll);
    }

    // These results are plain members without locks: the worker's thread writes them, and
    // RunMessages reads them after joining it.
    std::vector<uint32_t> latenciesUs;
    std::vector<uint32_t> pausedLatenciesUs;  // those of the slow reader
    std::vector<int64_t> receivedNs;          // arrival times (the count-bounded load)
    uint64_t delivered = 0;
    uint64_t failed = 0;
    uint64_t replies = 0;
    uint64_t events = 0;
    uint64_t undeliverable = 0;
    std::string firstFailure;

  private:
    // The slow reader's connection leaves the epoll set for the pause (unread bytes would wake every round)
    // and comes back, served at once, when the pause ends.
    void Pause(int epoll, bool* paused, bool* resumed)
    {
        // Called on each round until the reader has resumed. The first call after the pause starts
        // takes the connection out of the epoll set; later calls return until the end time has
        // passed.
        const int64_t end = shared_.pauseEndNs.load();
        if (end == 0) return;
        const int index = shared_.pausedIndex;
        const int fd = sessions_[static_cast<size_t>(index)].connection->fd();
        if (!*paused) {
            epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
            *paused = true;
        }
        if (NowNs() < end) return;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<uint32_t>(index);
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
        *resumed = true;
        Serve(index);
    }

    // Drains the socket first and parses afterwards, then settles the counters frame by frame. A
    // reply frees a place in the pipeline, and an arrival or a failure frees a place in a sender's
    // window.
    void Serve(int index)
    {
        LoadSession& s = sessions_[static_cast<size_t>(index)];
        if (s.ended) return;
        bool ended = false;
        while (true) {
            std::string bytes = s.connection->Read(0, &ended);
            if (bytes.empty()) break;
            s.reader.Feed(bytes);
        }
        qpwire::Frame frame;
        std::string error;
        FrameReader::Status status;
        while ((status = s.reader.Next(&frame, &error, ended)) == FrameReader::Status::Frame) {
            if (frame.kind == qpwire::Frame::Kind::Reply) {
                ++replies;
                if (frame.reply.Result() != 0u && firstFailure.empty())
                    firstFailure = frame.reply.head + " result " + std::to_string(frame.reply.Result().value_or(0xFFFFFFFFu));
                // An accepted reply lowers just the unanswered count. The message stays in the
                // undelivered count until the peer receives it or an undeliverable event reports
                // it lost.
                --s.unanswered;
                if (frame.reply.Result() != 0u && shared_.measuring.load(std::memory_order_relaxed)) ++failed;
                if (frame.reply.Result() != 0u) {  // a refused message never arrives
                    --s.undelivered;
                    shared_.settled.fetch_add(1, std::memory_order_relaxed);
                }
                TopUp(s);
            } else if (Count(s, frame.event);
                       frame.event.type == QP_EVENT_MESSAGE && frame.event.source != s.dn) {
                // The DN comparison before this keeps a message event that names the session
                // itself as its source from counting as a delivery.
                Received(s, frame.event);
            } else if (frame.event.type == QP_EVENT_UNDELIVERABLE) {
                // The sender learns that its message did not arrive: it no longer counts as in flight.
                if (shared_.measuring.load(std::memory_order_relaxed)) ++undeliverable;
                --s.undelivered;
                shared_.settled.fetch_add(1, std::memory_order_relaxed);
                stalled_.push_back(index);
            }
        }
        if (status == FrameReader::Status::Error || ended) {
            if (!s.ended) std::fprintf(stderr, "session %s ended: %s\n", s.dn.c_str(), error.c_str());
            s.ended = true;
        }
    }

    // Called from the initializer of the event branch in Serve, so it runs for each event frame,
    // including those that neither of the following conditions handles.
    void Count(const LoadSession& s, const qpwire::Event& event)
    {
        ++events;
        if (std::getenv("QPLOAD_TRACE") != nullptr)
            std::fprintf(stderr, "%s: %s\n", s.dn.c_str(), qpwire::DescribeEvent(event).c_str());
    }

    void Received(LoadSession& receiver, const qpwire::Event& event)
    {
        // The body begins with the send time, and strtoll stops at the space after it, so the
        // sequence number and the padding are ignored.
        const int64_t sentNs = std::strtoll(event.text.c_str(), nullptr, 10);
        if (shared_.measuring.load(std::memory_order_relaxed)) {
            ++delivered;
            const int64_t now = NowNs();
            // Nanoseconds to whole microseconds, held within 32 bits: 2,500,900 ns becomes 2500, a
            // negative difference becomes 0, and anything beyond about 4295 s stays at the
            // maximum.
            const auto us = static_cast<uint32_t>(std::clamp<int64_t>((now - sentNs) / 1000, 0, UINT32_MAX));
            // The receiver is a reference into the session vector, so its distance from the start
            // is its index. The slow reader's latencies are kept apart so that they do not distort
            // those of the others.
            if (&receiver - sessions_.data() == shared_.pausedIndex) pausedLatenciesUs.push_back(us);
            else latenciesUs.push_back(us);
            if (options_.messages > 0) receivedNs.push_back(now);
        }
        shared_.settled.fetch_add(1, std::memory_order_relaxed);
        LoadSession& sender = sessions_[static_cast<size_t>(receiver.peer)];
        --sender.undelivered;
        // The sender may be served later in this round: top it up once the round is done.
        stalled_.push_back(receiver.peer);
    }

    // Sends as many messages as the limits allow and does nothing when there is no room, so
    // calling it twice for a session is harmless. Requests built in one call go out in a single
    // write.
    void TopUp(LoadSession& s)
    {
        if (s.ended || shared_.stopSending.load(std::memory_order_relaxed)) return;
        std::string out;
        // Both limits apply. With a pipeline of 1 and a window of 10, one request is sent per
        // reply until 10 messages have yet to arrive; after that, replies alone release nothing
        // and an arrival is needed. In the count-bounded load, the sequence number also ends the
        // sending at the set total.
        while (s.unanswered < options_.pipeline && s.undelivered < options_.window &&
               (options_.messages == 0 || s.sequence < static_cast<uint64_t>(options_.messages))) {
            const LoadSession& peer = sessions_[static_cast<size_t>(s.peer)];
            // The send time is taken while the request is built, so time spent waiting in Write
            // counts towards the latency.
            s.AppendRequest("sendmessage",
                            {Field::Array("QP_A_FA_CONVERSATION", {Field::Text("QP_A_SZ_OBJECT_ID", s.conference)}),
                             Field::Text("QP_A_SZ_DN", peer.dn, qpwire::kTypeDn),
                             Field::Array("QP_A_FA_MESSAGE", {Field::Text("QP_A_SZ_MESSAGE_BODY",
                                                                          MessageBody(NowNs(), ++s.sequence,
                                                                                      options_.bodyBytes))})},
                            &out);
            ++s.unanswered;
            ++s.undelivered;
        }
        if (!out.empty() && !s.connection->Write(out, kReplyWaitMs)) {
            std::fprintf(stderr, "session %s: a message could not be sent\n", s.dn.c_str());
            s.ended = true;
        }
    }

    std::vector<LoadSession>& sessions_;
    std::vector<int> members_;
    const LoadOptions& options_;
    Shared& shared_;
    // Sessions whose window may have opened during the current round. One may appear several
    // times; TopUp leaves the list alone, so Run can walk it while sending.
    std::vector<int> stalled_;
};

// Creates the conference of the pair (a, b) from a's side. Empty on success, else the problem; sets
// *unsupported when the agent has no conferences.
std::string CreateConference(LoadSession& a, LoadSession& b, bool* unsupported)
{
    std::string out;
    a.AppendRequest("createconf",
                    {Field::Text("QP_A_SZ_DN", a.dn, qpwire::kTypeDn), Field::Text("QP_A_SZ_DN", b.dn, qpwire::kTypeDn)},
                    &out);
    if (!a.connection->Write(out, kReplyWaitMs)) return "createconf could not be sent";
    std::string error;
    auto reply = AwaitReply(a, &error);
    if (!reply) return "createconf: " + error;
    if (reply->Result() == kNotSupported) {
        *unsupported = true;
        return "the agent answers createconf with \"Not supported\"";
    }
    if (reply->Result() != 0u) return "createconf answered " + std::to_string(reply->Result().value_or(0xFFFFFFFFu));
    const Field* conversation = qpwire::FindTop(reply->fields, "QP_A_FA_CONVERSATION");
    const std::string guid = conversation ? qpwire::TextOf(conversation->nested, "QP_A_SZ_OBJECT_ID") : "";
    if (guid.empty()) return "createconf replied no conference";
    // Both members get the id, since each of them sends into the same conference.
    a.conference = b.conference = guid;
    return {};
}

}  // namespace

// The one place that numbers requests after the login; the counter lives in the session, so the
// ids continue from the one the login used.
void LoadSession::AppendRequest(std::string_view command, qpwire::Fields fields, std::string* out)
{
    fields.push_back(Field::Text("QP_A_SZ_TRANSACTION_ID", std::to_string(nextTransaction++)));
    out->append(qpwire::BuildRequest(command, fields, "", 0));
}

// A pool of threads logs the sessions in, so at most `threads` logins are in progress at once. The
// user and password functions are called with the session's index from several threads at a time.
LoginResult LoginAll(const Target& target, std::vector<LoadSession>* sessions, int threads,
                     std::string (*user)(int), std::string (*password)(int))
{
    LoginResult result;
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    std::mutex errorLock;
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // fetch_add hands each index to exactly one thread, so a session is touched by a
            // single thread and needs no lock; the totals in result are shared and are updated
            // under errorLock.
            for (size_t i; (i = next.fetch_add(1)) < sessions->size();) {
                std::string error;
                LoginTimes times;
                if (LoginOne(target, (*sessions)[i], user(static_cast<int>(i)), password(static_cast<int>(i)), &times,
                             &error)) {
                    std::lock_guard guard(errorLock);
                    result.connectSeconds += times.connect;
                    result.requestSeconds += times.request;
                    result.reconnects += times.reconnects;
                    continue;
                }
                (*sessions)[i].ended = true;
                ++failed;
                std::lock_guard guard(errorLock);
                if (result.firstError.empty()) result.firstError = error;
            }
        });
    }
    for (auto& t : pool) t.join();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.failed = failed.load();
    // Holds because each session ends as either a success or one count in failed.
    result.succeeded = static_cast<int>(sessions->size()) - result.failed;
    return result;
}

// Runs in three stages: create the conferences, run the workers under the clock, then let the
// traffic drain and merge the results. If a conference fails, it returns with problem set before
// any message is sent.
LoadResult RunMessages(std::vector<LoadSession>* sessions, const LoadOptions& options)
{
    LoadResult result;
    const int pairs = static_cast<int>(sessions->size()) / 2;
    // No more workers than pairs, but at least one, so that the stride of the loops below is never
    // 0.
    const int workers = std::max(1, std::min(options.workers, pairs));
    // Conferences, a pair at a time per worker thread.
    std::vector<std::string> problems(static_cast<size_t>(workers));
    std::atomic<bool> unsupported{false};
    {
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w) {
            pool.emplace_back([&, w] {
                // Pairs are dealt out by stride: with 4 workers, worker 1 takes pairs 1, 5, 9 and
                // so on, which are sessions 2 and 3, 10 and 11, 18 and 19. Each thread writes its
                // own entry of problems, and stops at its own first problem or once any thread
                // finds conferences unsupported.
                for (int p = w; p < pairs && problems[static_cast<size_t>(w)].empty() && !unsupported; p += workers) {
                    LoadSession& a = (*sessions)[static_cast<size_t>(2 * p)];
                    LoadSession& b = (*sessions)[static_cast<size_t>(2 * p + 1)];
                    if (a.ended || b.ended) continue;
                    bool none = false;
                    problems[static_cast<size_t>(w)] = CreateConference(a, b, &none);
                    if (none) unsupported = true;
                    a.peer = 2 * p + 1;
                    b.peer = 2 * p;
                }
            });
        }
        for (auto& t : pool) t.join();
    }
    // Tested before the list of problems, so this answer is reported as unsupported even if
    // another thread met a different failure.
    if (unsupported) {
        result.supported = false;
        result.problem = "the agent answers createconf with \"Not supported\"";
        return result;
    }
    for (const auto& p : problems)
        if (!p.empty()) {
            result.problem = p;
            return result;
        }

    Shared shared;
    if (options.pauseSeconds > 0 && sessions->size() >= 2 && !(*sessions)[1].ended) shared.pausedIndex = 1;
    std::vector<std::unique_ptr<Worker>> pool;
    int active = 0;
    for (int w = 0; w < workers; ++w) {
        std::vector<int> members;
        for (int p = w; p < pairs; p += workers)
            if (!(*sessions)[static_cast<size_t>(2 * p)].ended && !(*sessions)[static_cast<size_t>(2 * p + 1)].ended) {
                // Both members go to the same worker, as Worker requires. A pair with an ended
                // member is left out, and is not counted in active either.
                members.push_back(2 * p);
                members.push_back(2 * p + 1);
                ++active;
            }
        pool.push_back(std::make_unique<Worker>(sessions, std::move(members), options, &shared));
    }
    const auto cpu = [](pid_t pid) { return pid > 0 ? loadutil::CpuSeconds(pid) : -1.0; };
    double agentCpu = -1, directoryCpu = -1;
    const auto startCpu = [&] {
        agentCpu = cpu(options.agentPid);
        directoryCpu = cpu(options.directoryPid);
    };
    const auto endCpu = [&] {
        // The difference of two readings; if the first one failed (-1), the result keeps its
        // default instead of a meaningless number.
        if (agentCpu >= 0) result.agentCpuSeconds = cpu(options.agentPid) - agentCpu;
        if (directoryCpu >= 0) result.directoryCpuSeconds = cpu(options.directoryPid) - directoryCpu;
    };
    // Waits until `until` (or, when `done` is given, until it is true), sampling the agent's RSS.
    const auto watch = [&](Clock::time_point until, const std::function<bool()>& done) {
        while (Clock::now() < until && !(done && done())) {
            if (options.agentPid > 0)
                result.agentRssPeakKb = std::max(result.agentRssPeakKb, loadutil::StatusKb(options.agentPid, "VmRSS"));
            // Polls every 2 ms when waiting for a condition, because the delay in noticing it adds
            // to the CPU reading taken afterwards; a plain timed wait needs only the RSS samples.
            std::this_thread::sleep_for(std::chrono::milliseconds(done ? 2 : 100));
        }
    };

    std::vector<std::thread> threads;
    Clock::time_point start;
    if (options.messages > 0) {
        // Every sender sends its messages from the start; measured until the last has settled.
        result.expected = static_cast<uint64_t>(active) * 2 * static_cast<uint64_t>(options.messages);
        startCpu();
        start = Clock::now();
        // Set before the threads start, so that the first arrivals are counted too; the timed load
        // instead turns it on after the warm-up.
        shared.measuring = true;
        if (shared.pausedIndex >= 0) shared.pauseEndNs = NowNs() + static_cast<int64_t>(options.pauseSeconds * 1e9);
        for (auto& w : pool) threads.emplace_back([&w] { w->Run(); });
        watch(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds)),
              [&] { return shared.settled.load(std::memory_order_relaxed) >= result.expected; });
        // Compares settled messages, not delivered ones: a refused or undeliverable message will
        // not arrive, and waiting for it would always run into the timeout.
        result.timedOut = shared.settled.load() < result.expected;
        endCpu();
        shared.measuring = false;
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } else {
        for (auto& w : pool) threads.emplace_back([&w] { w->Run(); });
        std::this_thread::sleep_for(std::chrono::duration<double>(options.warmSeconds));
        startCpu();
        start = Clock::now();
        if (shared.pausedIndex >= 0) shared.pauseEndNs = NowNs() + static_cast<int64_t>(options.pauseSeconds * 1e9);
        shared.measuring = true;
        watch(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds)), {});
        shared.measuring = false;
        endCpu();
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Let what is in flight arrive, so the connections are quiet before the next reading.
    shared.stopSending = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    shared.stop = true;
    // Must come before the merge below, which reads the workers' plain counters and vectors.
    for (auto& t : threads) t.join();

    std::vector<uint32_t> all, paused;
    std::vector<int64_t> arrivals;
    for (auto& w : pool) {
        result.delivered += w->delivered;
        result.failed += w->failed;
        result.replies += w->replies;
        result.undeliverable += w->undeliverable;
        result.events += w->events;
        if (result.firstFailure.empty()) result.firstFailure = w->firstFailure;
        all.insert(all.end(), w->latenciesUs.begin(), w->latenciesUs.end());
        paused.insert(paused.end(), w->pausedLatenciesUs.begin(), w->pausedLatenciesUs.end());
        arrivals.insert(arrivals.end(), w->receivedNs.begin(), w->receivedNs.end());
    }
    if (shared.pausedIndex < 0) all.insert(all.end(), paused.begin(), paused.end());
    else {
        // With a slow reader, its latencies stay out of the percentiles and the maximum below,
        // while its messages are still part of result.delivered.
        result.pausedDelivered = paused.size();
        result.pausedMaxMs = paused.empty() ? 0 : *std::max_element(paused.begin(), paused.end()) / 1000.0;
    }
    if (options.messages > 0 && !arrivals.empty()) {
        // As the peer's load program reports it: the rate between the 10th and 90th percentile of arrivals,
        // and the whole time up to the last arrival.
        std::sort(arrivals.begin(), arrivals.end());
        // With 1000 arrivals these are indexes 100 and 900; if those lie 0.4 s apart, the steady
        // rate is 800 / 0.4 = 2000 per second. A single arrival gives 0 for both, and the check
        // below then leaves the rate unset, as it does for equal times, which would divide by
        // zero.
        const size_t i10 = arrivals.size() / 10, i90 = arrivals.size() * 9 / 10;
        if (i90 > i10 && arrivals[i90] > arrivals[i10])
            result.steadyRate = double(i90 - i10) / (double(arrivals[i90] - arrivals[i10]) / 1e9);
        const int64_t startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        // Replaces the elapsed time measured above, which also contains the polling delay or,
        // after a timeout, the wait for messages that did not come.
        result.seconds = double(arrivals.back() - startNs) / 1e9;
    }
    for (const auto& s : *sessions) result.endedSessions += s.ended ? 1 : 0;
    result.p50Ms = loadutil::Percentile(all, 0.50) / 1000.0;  // latencies are kept in microseconds
    result.p99Ms = loadutil::Percentile(all, 0.99) / 1000.0;
    result.maxMs = all.empty() ? 0 : *std::max_element(all.begin(), all.end()) / 1000.0;
    return result;
}

}  // namespace qpload
