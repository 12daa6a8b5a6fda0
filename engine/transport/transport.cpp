#include "engine/transport/transport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "engine/base/result_detail.h"
#include "engine/transport/agent_trust.h"
#include "engine/transport/reply_reader.h"
#include "engine/transport/wire_fields.h"
#include "server/base/system_settings.h"
#include "server/base/threads.h"
#include "server/net/socket/socket.h"
#include "server/net/ssl/ssl_wrapper.h"

namespace qpenv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kConnectSeconds = 60;
constexpr int32_t kDataSeconds = 30;
constexpr auto kReplyWait = std::chrono::seconds(30);
constexpr auto kWaitReport = std::chrono::milliseconds(1900);
constexpr const char* kListenerName = "QP-TCP-LISTENER-Thread";
constexpr size_t kReadChunk = 16384;

struct Queued {
    std::string id;
    FIELD* reply;
};

// Errors after which the connection is of no further use.
bool ConnectionError(uint32_t rc)
{
    return rc == 0x2736 || rc == SVTCP_ERR_CLOSED || rc == SVTCP_ERR_RECV || rc == SVTCP_ERR_SEND;
}

std::string TextOfField(FIELD* fields, const char* tag, bool* present)
{
    FIELD* f = LocateFieldExact(tag, fields);
    *present = f != nullptr && f->value != 0 && (f->type == FT_SZ || f->type == FT_DN);
    return *present ? reinterpret_cast<const char*>(f->value) : std::string();
}

// The server's result of a reply: its decimal result code (an empty text reads as 0); false when the reply
// has none or it has no value.
bool ResultOf(FIELD* reply, uint32_t* result)
{
    bool present = false;
    const std::string text = TextOfField(reply, "QP_A_SZ_RESULT_CODE", &present);
    if (!present) return false;
    *result = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// Ends the reads of a connection at once (a reader waiting on it wakes with an error); closing follows.
void WakeReader(intptr_t descriptor)
{
#if defined(_WIN32)
    shutdown(static_cast<SOCKET>(descriptor), SD_BOTH);
#else
    shutdown(static_cast<int>(descriptor), SHUT_RDWR);
#endif
}

}  // namespace

// Everything one transport shares with its listener thread, which keeps it alive until it ends.
struct Link {
    int mode = 1;
    MM_VOID kernel = nullptr;
    MM_VOID sslKernel = nullptr;
    SV_SOCKET socket;

    std::recursive_mutex send;  // writes and closes of the connection
    std::mutex queueLock;       // replies, the reading time and the flags below
    std::condition_variable queued;
    std::deque<Queued> replies;
    std::set<std::string> unwanted;  // transaction IDs whose replies nobody waits for
    bool reading = false;
    Clock::time_point readingSince;
    Clock::duration readingTotal{};

    std::atomic<bool> connected{false};
    std::atomic<bool> loggedIn{false};
    std::atomic<bool> secure{false};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> transactions{0};
    std::atomic<Clock::rep> lastExchange{0};

    std::thread listener;
    ReplyReader reader;
    Transport::EndHandler onEnd;
    Transport::WaitHandler onWait;
    Transport::EventHandler onEvent;
    bool abortWait = false;  // the wait handler gave the connect up
    Clock::time_point waitStart;

    ~Link()
    {
        if (socket.descriptor != -1) svTcpClientClose(&socket);
        FreeReplies();
        MM_VOID attached = nullptr;
        if (kernel != nullptr) SSLDisable(&attached, kernel);
        if (sslKernel != nullptr) SSLCleanup(&sslKernel);
        if (kernel != nullptr) svTcpUnload(&kernel);
    }

    void FreeReplies()
    {
        std::lock_guard lock(queueLock);
        for (Queued& q : replies) FreeFields(&q.reply);
        replies.clear();
        unwanted.clear();
    }

    void Touch() { lastExchange = Clock::now().time_since_epoch().count(); }

    // Notes whether part of a reply is being read, so that waiters do not count that time.
    void SetReading(bool now)
    {
        std::lock_guard lock(queueLock);
        if (now == reading) return;
        reading = now;
        if (now)
            readingSince = Clock::now();
        else
            readingTotal += Clock::now() - readingSince;
    }
    Clock::duration ReadingSoFar() const
    {
        return readingTotal + (reading ? Clock::now() - readingSince : Clock::duration{});
    }

    uint32_t WriteAll(const std::string& bytes)
    {
        int32_t written = 0;
        return svTcpWrite(&socket, bytes.data(), static_cast<int32_t>(bytes.size()), &written);
    }

    // Closes the connection (under the send lock) and wakes every waiter.
    bool CloseConnection()
    {
        std::lock_guard lock(send);
        const bool wasLoggedIn = loggedIn.exchange(false);
        if (socket.descriptor != -1) svTcpClientClose(&socket);
        connected = false;
        secure = false;
        queued.notify_all();
        return wasLoggedIn;
    }

    // Ends a session whose connection failed; tells the owner when it was logged in.
    void Lost(bool replaced)
    {
        std::lock_guard lock(send);
        if (CloseConnection() && mode == 1 && onEnd) onEnd(replaced);
    }

    void Queue(FIELD* reply)
    {
        bool present = false;
        std::string id = TextOfField(reply, "QP_A_SZ_TRANSACTION_ID", &present);
        std::lock_guard lock(queueLock);
        if (present && unwanted.erase(id) > 0) {
            FreeFields(&reply);
            return;
        }
        replies.push_back({std::move(id), reply});
        queued.notify_all();
    }

    // Hands on every complete frame the reader holds. 0, or the error that makes the connection useless.
    uint32_t Dispatch(uint32_t* lastEvent)
    {
        for (;;) {
            ReplyReader::Item item = reader.Next();
            switch (item.kind) {
            case ReplyReader::Kind::NeedMore: SetReading(reader.Partial()); return 0;
            case ReplyReader::Kind::Error: return item.error;
            case ReplyReader::Kind::Event:
                *lastEvent = item.eventType;
                // The agent ends this session: the account logged in elsewhere.
                if (item.eventType == QP_EVENT_LOGGED_IN_ELSEWHERE && mode == 1)
                    return QP_EVENT_LOGGED_IN_ELSEWHERE;
                if (item.rejected == 0 && mode == 1 && onEvent) onEvent(item.event);
                break;
            case ReplyReader::Kind::Reply:
                *lastEvent = 0;
                Queue(item.reply);
                break;
            }
        }
    }

    void Listen()
    {
        VhbThrdNameCurrent(kListenerName);
        uint32_t lastEvent = 0;
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            if (stop) return;
            if (const uint32_t rc = Dispatch(&lastEvent)) {
                if (!stop) Lost(rc == QP_EVENT_LOGGED_IN_ELSEWHERE);
                return;
            }
            int32_t count = 0;
            const RESULT rc = svTcpRead(&socket, chunk.data(), static_cast<int32_t>(chunk.size()), &count);
            if (rc == 0) {
                reader.Feed(std::string_view(chunk.data(), static_cast<size_t>(count)));
                continue;
            }
            if (stop) return;
            if (rc == SVTCP_ERR_READ_TIMEOUT || rc == SVTCP_ERR_WOULD_BLOCK) continue;
            Lost(lastEvent == QP_EVENT_LOGGED_IN_ELSEWHERE);
            return;
        }
    }

    // Takes the reply with transaction ID `id` from the queue, waiting for it.
    uint32_t WaitReply(const std::string& id, FIELD** reply)
    {
        std::unique_lock lock(queueLock);
        const Clock::duration readingAtStart = ReadingSoFar();
        const Clock::time_point start = Clock::now();
        for (;;) {
            const auto match = std::find_if(replies.begin(), replies.end(), [&](const Queued& q) { return q.id == id; });
            if (match != replies.end()) {
                *reply = match->reply;
                replies.erase(match);
                return 0;
            }
            if (!connected) return SVTCP_ERR_CLOSED;
            // Time spent while a reply was being read does not count.
            const Clock::time_point deadline = start + kReplyWait + (ReadingSoFar() - readingAtStart);
            if (Clock::now() >= deadline) return SVTCP_ERR_READ_TIMEOUT;
            queued.wait_until(lock, deadline);
        }
    }

    // Reads on this thread until a reply arrives (events before it are read past), for up to the data
    // time-out: an agent may take that long (a slow directory, its delayed refusal of a failed login).
    // A read that would block, as the TLS layer reports a record that stalls for a while, reads again.
    uint32_t ReadReplyHere(FIELD** reply)
    {
        const Clock::time_point deadline = Clock::now() + kReplyWait;
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            ReplyReader::Item item = reader.Next();
            if (item.kind == ReplyReader::Kind::Reply) {
                *reply = item.reply;
                return 0;
            }
            if (item.kind == ReplyReader::Kind::Error) return item.error;
            if (item.kind == ReplyReader::Kind::Event) continue;
            int32_t count = 0;
            const RESULT rc = svTcpRead(&socket, chunk.data(), static_cast<int32_t>(chunk.size()), &count);
            if (rc == 0) {
                reader.Feed(std::string_view(chunk.data(), static_cast<size_t>(count)));
                continue;
            }
            if (rc != SVTCP_ERR_WOULD_BLOCK && rc != SVTCP_ERR_READ_TIMEOUT) return rc;
            if (Clock::now() >= deadline) return SVTCP_ERR_READ_TIMEOUT;
        }
    }

    // The socket layer's retry callback while a connect waits.
    static void WaitHook(uintptr_t context, uint32_t* code)
    {
        auto* self = reinterpret_cast<Link*>(context);
        // The socket layer also asks after waits that ended at once: only a real wait is reported.
        if (!self->abortWait && self->onWait && Clock::now() - self->waitStart >= kWaitReport)
            self->abortWait = self->onWait();
        if (self->abortWait) *code = kTransportAborted;
    }

    uint32_t Connect(const std::string& host, uint16_t port, bool tls, bool* certificateRefused)
    {
        *certificateRefused = false;
        abortWait = false;
        waitStart = Clock::now();
        uint32_t rc = ConnectWaiting(host, port, tls, certificateRefused);
        svTcpSetConnRetryFunc(&socket, nullptr, 0);
        // Given up by the application: whatever step was waiting, the connect ends as aborted.
        if (rc != 0 && abortWait) rc = kTransportAborted;
        abortWait = false;
        return rc;
    }

    uint32_t ConnectWaiting(const std::string& host, uint16_t port, bool tls, bool* certificateRefused)
    {
        if (tls && sslKernel == nullptr) {
            if (const RESULT rc = SSLInit(&sslKernel)) return rc;
        }
        MM_VOID attached = nullptr;
        SSLDisable(&attached, kernel);
        if (tls) {
            if (const RESULT rc = SSLEnable(sslKernel, kernel)) return rc;
        }
        // The socket layer takes a name it cannot resolve for this machine: such a name fails here.
        uint32_t address = 0;
        if (svTcpAddr2UD(kernel, host.c_str(), &address) != 0 || address == 0xFFFFFFFF) return SVTCP_ERR_NO_HOST;
        if (const RESULT rc = svTcpClientOpenExt(kernel, host.c_str(), port, kConnectSeconds, kDataSeconds, 0, &socket,
                                                 &Link::WaitHook, reinterpret_cast<uintptr_t>(this)))
            return rc;
        connected = true;
        if (tls) {
            if (const RESULT rc = SSLStart_Client(&socket)) {
                CloseConnection();
                return rc;
            }
            std::string problem;
            if (!AgentCertificateTrusted(socket.ssl, host, &problem)) {
                CloseConnection();
                *certificateRefused = true;
                NoteResultDetail(kTransportHandshake, AgentTrustRefusal(problem));
                return kTransportHandshake;
            }
        }
        secure = tls;
        svTcpSetAsyncMode(kernel, &socket, nullptr, 1);
        return 0;
    }

    // The request text with a copy of `request`, `extra` fields and a new transaction ID into *id.
    std::string RequestText(const char* command, const FIELD* request, qpwire::Fields extra, const std::string& host,
                            uint16_t port, std::string* id)
    {
        qpwire::Fields fields = WireFieldsOf(request);
        for (qpwire::Field& f : extra) fields.push_back(std::move(f));
        *id = std::to_string(++transactions);
        fields.push_back(qpwire::Field::Text("QP_A_SZ_TRANSACTION_ID", *id));
        return qpwire::BuildRequest(command, fields, host, port);
    }

    void StopListener()
    {
        stop = true;
        {
            std::lock_guard lock(send);
            if (socket.descriptor != -1) WakeReader(socket.descriptor);
        }
        if (!listener.joinable()) return;
        if (listener.get_id() == std::this_thread::get_id())
            listener.detach();  // the listener itself: it ends when its current step returns
        else
            listener.join();
    }
};

uint32_t Transport::Create(int mode, std::unique_ptr<Transport>* out)
{
    out->reset();
    std::unique_ptr<Transport> t(new Transport);
    t->link_ = std::make_shared<Link>();
    t->link_->mode = mode;
    if (const RESULT rc = svTcpLoad(nullptr, 0, &t->link_->kernel)) {
        t->link_->kernel = nullptr;
        return rc;
    }
    *out = std::move(t);
    return 0;
}

Transport::~Transport()
{
    Disconnect();
}

void Transport::SetEndHandler(EndHandler handler)
{
    std::lock_guard lock(link_->send);
    link_->onEnd = std::move(handler);
}

void Transport::SetWaitHandler(WaitHandler handler)
{
    std::lock_guard lock(link_->send);
    link_->onWait = std::move(handler);
}

void Transport::SetEventHandler(EventHandler handler)
{
    std::lock_guard lock(link_->send);
    link_->onEvent = std::move(handler);
}

void Transport::Disconnect()
{
    Link& l = *link_;
    l.StopListener();
    l.CloseConnection();
    l.FreeReplies();
    l.reader.Reset();
    l.SetReading(false);
}

uint32_t Transport::Login(const std::string& host, uint16_t port, const FIELD* request, uint32_t* serverResult,
                          FIELD** reply)
{
    *reply = nullptr;
    Disconnect();
    Link& l = *link_;
    l.stop = false;
    bool refused = false;
    uint32_t rc = l.Connect(host, port, true, &refused);
    // A failed handshake means an agent without TLS; a refused certificate never falls back.
    if (rc == kTransportHandshake && !refused) {
        if (QpClientPlainConnectionsAllowed())
            rc = l.Connect(host, port, false, &refused);
        else
            NoteResultDetail(
                rc, "the agent at " + host + ":" + std::to_string(port) +
                        " did not complete a TLS handshake; an agent without TLS is used only when " +
                        std::string(kQpPlainConnectionsSetting) + " = allow is set in " +
                        QpSystemSettingsPath());
    }
    if (rc != 0) return rc;

    {
        std::lock_guard lock(l.send);
        qpwire::Fields extra;
        // The connection's local address, else this machine's; left out when neither is known.
        char dotted[16] = {};
        if (svTcpConnectInfoLocal(&l.socket, dotted, nullptr) != 0 || dotted[0] == '\0')
            svTcpIsMe(l.kernel, nullptr, dotted, nullptr, nullptr);
        if (dotted[0] != '\0') extra.push_back(qpwire::Field::Text("vqpIPAddress", dotted));
        std::string id;
        rc = l.WriteAll(l.RequestText("login", request, std::move(extra), host, port, &id));
        if (rc == 0) rc = l.ReadReplyHere(reply);
        if (rc == 0 && !ResultOf(*reply, serverResult)) rc = kReplyProtocolError;
        if (rc == kReplyMoved) rc = kTransportNotConnected;
    }
    if (rc != 0) {
        FreeFields(reply);
        Disconnect();
        return rc;
    }
    l.Touch();
    l.loggedIn = true;
    std::shared_ptr<Link> keep = link_;
    l.listener = std::thread([keep] { keep->Listen(); });
    return 0;
}

uint32_t Transport::Request(const char* command, const FIELD* request, uint32_t* serverResult, FIELD** reply)
{
    if (reply != nullptr) *reply = nullptr;
    if (command == nullptr || serverResult == nullptr) return 0xD101;
    Link& l = *link_;
    if (!l.connected) return kTransportNotConnected;
    std::string id;
    uint32_t rc = 0;
    {
        std::lock_guard lock(l.send);
        if (!l.connected) return kTransportNotConnected;
        rc = l.WriteAll(l.RequestText(command, request, {}, "", 0, &id));
    }
    FIELD* answer = nullptr;
    if (rc == 0) rc = l.WaitReply(id, &answer);
    if (rc == 0) {
        if (!ResultOf(answer, serverResult)) {
            FreeFields(&answer);
            return kReplyProtocolError;
        }
        l.Touch();
        if (reply != nullptr)
            *reply = answer;
        else
            FreeFields(&answer);
        return 0;
    }
    if (ConnectionError(rc)) {
        l.Lost(false);
        // The listener may still be ending; it is stopped, not waited for, on its own thread.
        Disconnect();
    }
    return rc;
}

uint32_t Transport::Post(const char* command, const FIELD* request)
{
    if (command == nullptr) return 0xD101;
    Link& l = *link_;
    std::lock_guard lock(l.send);
    if (!l.connected) return kTransportNotConnected;
    std::string id;
    const std::string text = l.RequestText(command, request, {}, "", 0, &id);
    {
        std::lock_guard queue(l.queueLock);
        l.unwanted.insert(id);
    }
    return l.WriteAll(text);
}

bool Transport::LoggedIn() const
{
    return link_->loggedIn;
}

bool Transport::Secure() const
{
    return link_->secure;
}

uint32_t Transport::TransactionCount() const
{
    return link_->transactions;
}

Clock::time_point Transport::LastExchange() const
{
    return Clock::time_point(Clock::duration(link_->lastExchange.load()));
}

}  // namespace qpenv
