#include "bench/qpma_load_client.h"

#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace qpload {
namespace {

using Clock = std::chrono::steady_clock;
using qpclient::Field;
using qpclient::Fields;
using qpclient::FrameReader;

constexpr uint32_t kNotSupported = 0xD10A;
constexpr int kReplyWaitMs = 30000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Reads until the next reply arrives (events before it are dropped); none when the connection ends, breaks
// the protocol or stays silent too long.
std::optional<qpclient::Reply> AwaitReply(LoadSession& s, std::string* error)
{
    const auto end = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    bool ended = false;
    while (Clock::now() < end) {
        qpclient::Frame frame;
        const auto status = s.reader.Next(&frame, error, ended);
        if (status == FrameReader::Status::Error) return std::nullopt;
        if (status == FrameReader::Status::Frame) {
            if (frame.kind == qpclient::Frame::Kind::Reply) return std::move(frame.reply);
            continue;
        }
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
    double connect = 0;
    double request = 0;
};

bool LoginOne(const Target& target, LoadSession& s, const std::string& user, const std::string& password,
              LoginTimes* times, std::string* error)
{
    const auto start = Clock::now();
    s.connection = qpclient::Connection::Open(target.host, target.port, target.caFile, error);
    if (!s.connection) return false;
    const auto connected = Clock::now();
    times->connect = std::chrono::duration<double>(connected - start).count();
    Fields fields = qpclient::Session::LoginFields(user, password, error);
    if (fields.empty()) return false;
    fields.push_back(Field::Text("QP_A_SZ_TRANSACTION_ID", std::to_string(s.nextTransaction++)));
    // A login the agent refuses as busy (its share of handlers for logins is full) is sent again shortly,
    // as a client does.
    constexpr uint32_t kServerBusy = 0xD123;
    std::optional<qpclient::Reply> reply;
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!s.connection->Write(qpclient::BuildRequest("login", fields, target.host, target.port), kReplyWaitMs)) {
            *error = "the login could not be sent";
            return false;
        }
        reply = AwaitReply(s, error);
        if (!reply) return false;
        if (reply->Result() != kServerBusy) break;
    }
    if (reply->Result() != 0u) {
        *error = "login of " + user + " answered " + std::to_string(reply->Result().value_or(0xFFFFFFFFu));
        return false;
    }
    s.dn = qpclient::TextOf(reply->fields, "QP_A_SZ_DN");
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
    char head[64];
    const int n = std::snprintf(head, sizeof head, "%lld %llu ", static_cast<long long>(sentNs),
                                static_cast<unsigned long long>(sequence));
    std::string body(head, static_cast<size_t>(n));
    if (static_cast<int>(body.size()) < bytes) body.append(static_cast<size_t>(bytes) - body.size(), 'x');
    return body;
}

// ---- The message load of one worker ----------------------------------------------------------------------

struct Shared {
    std::atomic<bool> measuring{false};
    std::atomic<bool> stopSending{false};
    std::atomic<bool> stop{false};
};

class Worker {
  public:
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
        for (int index : members_) TopUp(sessions_[static_cast<size_t>(index)]);
        std::vector<epoll_event> ready(256);
        while (!shared_.stop.load(std::memory_order_relaxed)) {
            const int n = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), 50);
            for (int i = 0; i < n; ++i) Serve(static_cast<int>(ready[static_cast<size_t>(i)].data.u32));
            if (!shared_.stopSending.load(std::memory_order_relaxed))
                for (int index : stalled_) TopUp(sessions_[static_cast<size_t>(index)]);
            stalled_.clear();
        }
        close(epoll);
    }

    std::vector<uint32_t> latenciesUs;
    uint64_t delivered = 0;
    uint64_t failed = 0;
    uint64_t replies = 0;
    uint64_t events = 0;
    uint64_t undeliverable = 0;
    std::string firstFailure;

  private:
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
        qpclient::Frame frame;
        std::string error;
        FrameReader::Status status;
        while ((status = s.reader.Next(&frame, &error, ended)) == FrameReader::Status::Frame) {
            if (frame.kind == qpclient::Frame::Kind::Reply) {
                ++replies;
                if (frame.reply.Result() != 0u && firstFailure.empty())
                    firstFailure = frame.reply.head + " result " + std::to_string(frame.reply.Result().value_or(0xFFFFFFFFu));
                --s.unanswered;
                if (frame.reply.Result() != 0u && shared_.measuring.load(std::memory_order_relaxed)) ++failed;
                if (frame.reply.Result() != 0u) --s.undelivered;  // a refused message never arrives
                TopUp(s);
            } else if (Count(s, frame.event); frame.event.type == qpclient::kEventMessage && frame.event.source != s.dn) {
                Received(s, frame.event);
            } else if (frame.event.type == qpclient::kEventUndeliverable) {
                // The sender learns that its message did not arrive: it no longer counts as in flight.
                if (shared_.measuring.load(std::memory_order_relaxed)) ++undeliverable;
                --s.undelivered;
                stalled_.push_back(index);
            }
        }
        if (status == FrameReader::Status::Error || ended) {
            if (!s.ended) std::fprintf(stderr, "session %s ended: %s\n", s.dn.c_str(), error.c_str());
            s.ended = true;
        }
    }

    void Count(const LoadSession& s, const qpclient::Event& event)
    {
        ++events;
        if (std::getenv("QPLOAD_TRACE") != nullptr)
            std::fprintf(stderr, "%s: %s\n", s.dn.c_str(), qpclient::DescribeEvent(event).c_str());
    }

    void Received(LoadSession& receiver, const qpclient::Event& event)
    {
        const int64_t sentNs = std::strtoll(event.text.c_str(), nullptr, 10);
        if (shared_.measuring.load(std::memory_order_relaxed)) {
            ++delivered;
            const int64_t us = (NowNs() - sentNs) / 1000;
            latenciesUs.push_back(static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX)));
        }
        LoadSession& sender = sessions_[static_cast<size_t>(receiver.peer)];
        --sender.undelivered;
        // The sender may be served later in this round: top it up once the round is done.
        stalled_.push_back(receiver.peer);
    }

    void TopUp(LoadSession& s)
    {
        if (s.ended || shared_.stopSending.load(std::memory_order_relaxed)) return;
        std::string out;
        while (s.unanswered < options_.pipeline && s.undelivered < options_.window) {
            const LoadSession& peer = sessions_[static_cast<size_t>(s.peer)];
            s.AppendRequest("sendmessage",
                            {Field::Array("QP_A_FA_CONVERSATION", {Field::Text("QP_A_SZ_OBJECT_ID", s.conference)}),
                             Field::Text("QP_A_SZ_DN", peer.dn, qpclient::kTypeDn),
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
    std::vector<int> stalled_;
};

// Creates the conference of the pair (a, b) from a's side. Empty on success, else the problem; sets
// *unsupported when the agent has no conferences.
std::string CreateConference(LoadSession& a, LoadSession& b, bool* unsupported)
{
    std::string out;
    a.AppendRequest("createconf",
                    {Field::Text("QP_A_SZ_DN", a.dn, qpclient::kTypeDn), Field::Text("QP_A_SZ_DN", b.dn, qpclient::kTypeDn)},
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
    const Field* conversation = qpclient::FindTop(reply->fields, "QP_A_FA_CONVERSATION");
    const std::string guid = conversation ? qpclient::TextOf(conversation->nested, "QP_A_SZ_OBJECT_ID") : "";
    if (guid.empty()) return "createconf replied no conference";
    a.conference = b.conference = guid;
    return {};
}

double Percentile(std::vector<uint32_t>& values, double fraction)
{
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at] / 1000.0;
}

}  // namespace

void LoadSession::AppendRequest(std::string_view command, qpclient::Fields fields, std::string* out)
{
    fields.push_back(Field::Text("QP_A_SZ_TRANSACTION_ID", std::to_string(nextTransaction++)));
    out->append(qpclient::BuildRequest(command, fields, "", 0));
}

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
            for (size_t i; (i = next.fetch_add(1)) < sessions->size();) {
                std::string error;
                LoginTimes times;
                if (LoginOne(target, (*sessions)[i], user(static_cast<int>(i)), password(static_cast<int>(i)), &times,
                             &error)) {
                    std::lock_guard guard(errorLock);
                    result.connectSeconds += times.connect;
                    result.requestSeconds += times.request;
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
    result.succeeded = static_cast<int>(sessions->size()) - result.failed;
    return result;
}

LoadResult RunMessages(std::vector<LoadSession>* sessions, const LoadOptions& options)
{
    LoadResult result;
    const int pairs = static_cast<int>(sessions->size()) / 2;
    const int workers = std::max(1, std::min(options.workers, pairs));
    // Conferences, a pair at a time per worker thread.
    std::vector<std::string> problems(static_cast<size_t>(workers));
    std::atomic<bool> unsupported{false};
    {
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w) {
            pool.emplace_back([&, w] {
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
    std::vector<std::unique_ptr<Worker>> pool;
    for (int w = 0; w < workers; ++w) {
        std::vector<int> members;
        for (int p = w; p < pairs; p += workers)
            if (!(*sessions)[static_cast<size_t>(2 * p)].ended && !(*sessions)[static_cast<size_t>(2 * p + 1)].ended) {
                members.push_back(2 * p);
                members.push_back(2 * p + 1);
            }
        pool.push_back(std::make_unique<Worker>(sessions, std::move(members), options, &shared));
    }
    std::vector<std::thread> threads;
    for (auto& w : pool) threads.emplace_back([&w] { w->Run(); });
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmSeconds));
    const auto start = Clock::now();
    shared.measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    shared.measuring = false;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Let what is in flight arrive, so the connections are quiet before the next reading.
    shared.stopSending = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    shared.stop = true;
    for (auto& t : threads) t.join();

    std::vector<uint32_t> all;
    for (auto& w : pool) {
        result.delivered += w->delivered;
        result.failed += w->failed;
        result.replies += w->replies;
        result.undeliverable += w->undeliverable;
        result.events += w->events;
        if (result.firstFailure.empty()) result.firstFailure = w->firstFailure;
        all.insert(all.end(), w->latenciesUs.begin(), w->latenciesUs.end());
    }
    for (const auto& s : *sessions) result.endedSessions += s.ended ? 1 : 0;
    result.p50Ms = Percentile(all, 0.50);
    result.p99Ms = Percentile(all, 0.99);
    result.maxMs = all.empty() ? 0 : *std::max_element(all.begin(), all.end()) / 1000.0;
    return result;
}

}  // namespace qpload
