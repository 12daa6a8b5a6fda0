// The stand-in for the messaging agent that the session tests serve clients with: the TCP agent framework
// on 127.0.0.1 with a small request handler (login, logout, replies under the session write lock, the
// agent's answers to callbacks 1001 and 1002), plain client sockets that read replies and events, and a
// fixture that logs users in against a private directory server. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "common/wire/client_result_codes.h"
#include "server/base/memory_manager.h"
#include "server/base/tests/field_render.h"
#include "server/directory/directory_operations.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/engine/attribute_tables.h"
#include "server/engine/contact_list.h"
#include "server/engine/engine.h"
#include "server/engine/engine_fields.h"
#include "server/engine/engine_tags.h"
#include "server/engine/presence.h"
#include "server/engine/scope_contexts.h"
#include "server/engine/session_events.h"
#include "server/engine/user_sessions.h"
#include "server/engine/user_settings.h"
#include "server/net/socket/socket.h"
#include "server/net/tcp_agent/tcp_agent.h"
#include "tests/fixtures/ports/free_port.h"

namespace session_test {

using namespace dirtest;


// ---- The stand-in for the messaging agent ----------------------------------------------------------------

inline QP_Engine* g_engine = nullptr;
inline std::atomic<int> g_takeOvers{0};
inline std::atomic<int> g_forcedOff{0};
// The codes the agent does not answer itself go here when set (set before the engine starts).
inline std::function<uint32_t(uint16_t, void*)> g_otherCallback;

// The agent's application callback: unbinds a taken-over connection, closes a forced-off one.
inline uint32_t AgentCallback(uintptr_t, uint16_t code, void* data)
{
    if (code == QP_CB_SESSION_TAKEN_OVER) {
        auto* user = static_cast<QP_UserRecord*>(data);
        TcpAClearConnectionContext(user->connection);  // the caller holds the record
        ++g_takeOvers;
    } else if (code == QP_CB_SESSION_FORCED_OFF) {
        MM_VOID connection = data;
        TcpAClearConnectionContext(connection);
        TcpACloseConnection(&connection);
        ++g_forcedOff;
    } else if (g_otherCallback) {
        return g_otherCallback(code, data);
    }
    return 0;
}

inline std::string Frame(const std::string& payload)
{
    const auto n = static_cast<uint32_t>(payload.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + payload;
}

// One writer per connection: replies and events go out whole, one at a time, under the connection's own
// lock (kept for the test's length). A write that finds the connection lost ends it there, as the agent's
// writer does: its closing call then ends the session, once.
inline std::mutex g_writersLock;
inline std::map<MM_VOID, std::unique_ptr<std::mutex>> g_writers;
inline std::map<MM_VOID, uint64_t> g_tokens;  // the framework's token of each connection served

inline RESULT WriteAll(MM_VOID connection, const char* bytes, size_t length)
{
    std::mutex* writer = nullptr;
    {
        std::lock_guard guard(g_writersLock);
        auto& slot = g_writers[connection];
        if (slot == nullptr) slot = std::make_unique<std::mutex>();
        writer = slot.get();
    }
    RESULT rc = 0;
    {
        std::lock_guard guard(*writer);
        KtrmmLockGuard<SV_SOCKET> socket(connection);
        if (!socket) return TCPA_RESULT_NOT_SOCKET;
        int32_t written = 0;
        rc = svTcpWrite(socket.get(), bytes, int32_t(length), &written);
    }
    if (QP_IsLostConnection(rc)) {
        std::lock_guard guard(g_writersLock);
        if (auto token = g_tokens.find(connection); token != g_tokens.end()) TcpAEndConnection(token->second);
    }
    return rc;
}

// The engine's event writer: each event frame straight onto the connection.
inline RESULT WriteEventFrame(uintptr_t, MM_VOID connection, const char* frame, uint32_t length)
{
    return WriteAll(connection, frame, length);
}

inline RESULT Reply(TCPA_REQUEST* request, const std::string& text)
{
    const std::string frame = Frame(text);
    return WriteAll(request->connection, frame.data(), frame.size());
}

inline RESULT ReplyCode(TCPA_REQUEST* request, RESULT rc)
{
    char text[16];
    std::snprintf(text, sizeof text, rc == 0 ? "OK 0" : "ERR %04X", unsigned(QP_MapResultCode(rc)));
    return Reply(request, text);
}

// " <dn>=<status>" for each contact of a login reply's contact list that carries details.
inline std::string ContactStatuses(FIELD* reply)
{
    std::string out;
    FIELD* list = LocateFieldExact(QP_A_FA_CONTACT_LIST, reply);
    if (list == nullptr || list->type != FT_FA) return out;
    for (FIELD* item = reinterpret_cast<FIELD*>(list->value); item->tag != nullptr; ++item) {
        if (IsField(item, QP_A_FA_CONTACT) == 0) continue;
        FIELD* fields = reinterpret_cast<FIELD*>(item->value);
        FIELD* dn = LocateFieldExact(QP_A_SZ_DN, fields);
        FIELD* details = LocateFieldExact(QP_A_FA_USER_DETAILS, fields);
        FIELD* status = details != nullptr ? LocateFieldExact(QP_A_SZ_STATUS, reinterpret_cast<FIELD*>(details->value))
                                           : nullptr;
        if (dn == nullptr || status == nullptr) continue;
        out += " " + std::string(reinterpret_cast<const char*>(dn->value)) + "=" +
               reinterpret_cast<const char*>(status->value);
    }
    return out;
}

// "STATUS n [text]", "DENY dn", "SET attribute value" (replace through the settings change of a client),
// "PING"; each answered "OK 0" or "ERR <code>".
inline RESULT PresenceRequest(TCPA_REQUEST* request, QP_UserRecord* session, const std::string& verb,
                       const std::string& first, const std::string& second)
{
    if (verb == "STATUS") {
        Fields fields;
        fields.Text(QP_A_SZ_STATUS, first);
        if (!second.empty()) fields.Text(QP_A_SZ_STATUS_TEXT, second);
        return ReplyCode(request, QP_SetStatus(session, fields.get()));
    }
    if (verb == "DENY") {
        Fields item, applied;
        item.Text(QP_A_SZ_BLOCKING_DENY_ITEM, first);
        return ReplyCode(request, QP_CreateBlock(session, item.get(), applied.out()));
    }
    if (verb == "SET") {
        Fields change;
        EXPECT_EQ(engine_fields::AddTextField(change.out(), first.c_str(), second, FT_SZ, FM_REPLACE_VALUES), 0);
        return ReplyCode(request, QP_UpdateAttributes(session, change.get()));
    }
    return ReplyCode(request, verb == "PING" ? 0 : 0xD101);
}

// Requests: "LOGIN user password" and "LOGOUT"; replies "OK <taken-over>" or "ERR <code hex>".
inline uint32_t AgentRequest(TCPA_REQUEST* request)
{
    auto* session = static_cast<QP_UserRecord*>(request->session);
    if (request->closed != 0) {
        request->closed = 0;
        {
            std::lock_guard guard(g_writersLock);
            g_tokens.erase(request->connection);
        }
        if (session != nullptr) QP_LogoutConnection(session, request->connection);
        request->session = nullptr;
        return 0;
    }
    {
        std::lock_guard guard(g_writersLock);
        g_tokens[request->connection] = request->token;
    }
    std::string payload;
    {
        KtrmmLockGuard<SV_SOCKET> socket(request->connection);
        if (!socket) return TCPA_RESULT_NOT_SOCKET;
        uint8_t head[4];
        int32_t got = 0;
        if (RESULT rc = svTcpReadAll(socket.get(), head, 4, &got); rc != 0) return rc;
        uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        if (length > 4096) return TCPA_RESULT_NOT_SOCKET;
        payload.resize(length);
        if (RESULT rc = svTcpReadAll(socket.get(), payload.data(), int32_t(length), &got); rc != 0) return rc;
    }
    std::istringstream words(payload);
    std::string verb, user, password;
    words >> verb >> user >> password;
    if (verb == "LOGIN") {
        Fields fields;
        fields.Text(QP_A_SZ_USERID, user).Text(QP_A_SZ_CREDENTIALS, password);
        QP_UserRecord* opened = nullptr;
        char name[384];
        int takenOver = 0;
        RESULT rc = QP_Login(g_engine, fields.get(), 1, request->connection, nullptr, &opened, name, sizeof name,
                             &takenOver);
        if (rc == 0xA70E) rc = 0;
        if (rc != 0) {
            RESULT mapped = QP_MapResultCode(rc);
            if (mapped == 0xD10C || mapped == 0xD10D || mapped == 0xD146) mapped = 0xD149;
            char text[16];
            std::snprintf(text, sizeof text, "ERR %04X", unsigned(mapped));
            return Reply(request, text);
        }
        // The reply carries the contact list with each contact's status; then the user watches them.
        Fields reply;
        QP_GetSessionSettings(opened, reply.out());
        QP_BuildLoginContactList(opened, g_engine, reply.get());
        request->session = opened;
        RESULT sent = Reply(request, "OK " + std::to_string(takenOver) + ContactStatuses(reply.get()));
        QP_WatchContacts(opened, reply.get());
        return sent;
    }
    if (session != nullptr && verb != "LOGOUT") return PresenceRequest(request, session, verb, user, password);
    if (verb == "LOGOUT" && session != nullptr) {
        QP_Logout(session);
        RESULT rc = Reply(request, "OK 0");
        request->session = nullptr;
        return rc;
    }
    return Reply(request, "ERR D101");
}

// ---- Clients ---------------------------------------------------------------------------------------------

// A plain client socket; small receive buffer on request so that a client that stops reading fills up.
class Client {
  public:
    explicit Client(uint16_t port, int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { Close(); }
    void Close()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    bool Send(const std::string& payload)
    {
        std::string frame = Frame(payload);
        return send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
    }
    // Reads exactly n bytes within 10 s; empty when they did not come.
    std::string Read(size_t n)
    {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, size_t(got));
        }
        return out.size() == n ? out : std::string();
    }
    static uint32_t Little(const std::string& bytes, size_t at)
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    }
    // The next item: a reply frame's text, or "EVENT <type> <source>" for an event (payload skipped for
    // the types without one).
    std::string Next()
    {
        std::string head = Read(4);
        if (head.empty()) return "(nothing)";
        uint32_t little = Little(head, 0);
        if (little >= 101 && little <= 121) {
            std::string length = Read(4);
            if (length.empty()) return "(truncated)";
            std::string source = Read(Little(length, 0));
            if (!source.empty()) source.pop_back();
            return "EVENT " + std::to_string(little) + " " + source;
        }
        uint32_t n = uint8_t(head[0]) << 24 | uint8_t(head[1]) << 16 | uint8_t(head[2]) << 8 | uint8_t(head[3]);
        return Read(n);
    }
    // The next item as "EVENT 103 <source> <status> <text>" for a status event, else as Next gives it.
    std::string NextStatus()
    {
        std::string item = Next();
        if (!item.starts_with("EVENT 103 ")) return item;
        std::string payload = Read(6);
        if (payload.empty()) return "(truncated)";
        std::string text = Read(Little(payload, 2));
        if (!text.empty()) text.pop_back();
        return item + " " + std::to_string(uint8_t(payload[0]) | uint8_t(payload[1]) << 8) + " " + text;
    }
    // One event with its payload as the type lays it out; `type` 0 when nothing (or no event) came.
    struct Event {
        uint32_t type = 0;
        std::string source, guid, text;
        bool hasText = false;
        uint32_t flags = 0, size = 0;
    };
    Event NextEvent()
    {
        Event event;
        std::string head = Read(4);
        if (head.empty() || Little(head, 0) < 101 || Little(head, 0) > 121) return event;
        auto word = [&] {
            std::string w = Read(4);
            return w.empty() ? 0u : Little(w, 0);
        };
        auto text = [&](bool* present) {
            uint32_t n = word();
            if (present != nullptr) *present = n != 0;
            std::string t = n != 0 ? Read(n) : std::string();
            if (!t.empty()) t.pop_back();
            return t;
        };
        event.source = text(nullptr);
        const uint32_t type = Little(head, 0);
        switch (type) {
            case 103:
                Read(2);
                event.text = text(&event.hasText);
                break;
            case 114:
            case 115:
            case 101:
                break;
            default:
                event.guid = text(nullptr);
                if (type == 106 || type == 107 || type == 108 || type == 109 || type == 121) event.flags = word();
                if (type == 108 || type == 109 || type == 117 || type == 121) event.text = text(&event.hasText);
                if (type == 109) event.size = word();
        }
        event.type = type;
        return event;
    }
    // True when nothing arrives within `ms` milliseconds.
    bool Quiet(int ms = 200)
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }
    // The login's reply. A concurrent login of the same user may take the session over before this
    // reply is written: its event 114 is then skipped here.
    std::string Login(const std::string& user, const std::string& password)
    {
        if (!Send("LOGIN " + user + " " + password)) return "(send failed)";
        std::string item = Next();
        while (item.rfind("EVENT 114 ", 0) == 0) item = Next();
        return item;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

inline bool Eventually(const std::function<bool()>& done, int seconds = 15)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// ---- The fixture -----------------------------------------------------------------------------------------

class EngineSessionsTest : public DirectorySuite {
  protected:
    static void SetUpTestSuite() { SetUpUsers(""); }
    // The suite's directory with the users of these tests and the entries of `more` (LDIF; "@SUFFIX@"
    // stands for the directory's suffix).
    static void SetUpUsers(const std::string& more)
    {
        DirectorySuite::SetUpTestSuite();
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        std::string ldif = "dn: ou=qp," + s + "\nobjectClass: organizationalUnit\nou: qp\n\n";
        ldif += "dn: cn=default,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: default\nvqpServices: 1\n\n";
        for (const char* user : {"sesa", "sesb", "sesc", "sesd"})
            ldif += "dn: cn=" + std::string(user) + ",ou=users," + s + "\nobjectClass: inetOrgPerson\ncn: " + user +
                    "\nsn: " + user + "\nuserPassword: " + user + "-pw\n\n";
        // Users with the system's attributes: pra and prc follow prb; prc's policy locks its client settings.
        ldif += "dn: cn=lockclient,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: lockclient\n"
                "vqpLockedAttrList: vqpClientSettings\n\n";
        auto person = [&](const std::string& cn, const std::string& extra) {
            ldif += "dn: cn=" + cn + ",ou=users," + s + "\nobjectClass: inetOrgPerson\nobjectClass: qpTestUserExtension\n"
                    "cn: " + cn + "\nsn: " + cn + "\nuserPassword: " + cn + "-pw\nvqpServices: 1\n" + extra + "\n";
        };
        const std::string users = ",ou=users," + s;
        person("prb", "");
        person("prd", "");
        person("pre", "");
        person("prf", "");
        ldif += "dn: cn=lockblock,ou=qp," + s + "\nobjectClass: vqpPolicy\ncn: lockblock\nvqpLockedAttrList: vqpBlocking\n\n";
        person("prg", "vqpPolicyDN: cn=lockblock,ou=qp," + s + "\n");
        person("pra", "vqpContactList: 1;0;0;2;0;cn=prb" + users + ";B;\nvqpContactList: 2;0;1;2;0;cn=gone" + users +
                          ";Gone;\n");
        person("prc", "vqpContactList: 1;0;0;2;0;cn=prb" + users + ";B;\nvqpPolicyDN: cn=lockclient,ou=qp," + s + "\n");
        std::string extra = more;
        for (size_t at = extra.find("@SUFFIX@"); at != std::string::npos; at = extra.find("@SUFFIX@"))
            extra.replace(at, 8, s);
        ASSERT_TRUE(slapd_->AddLdif(ldif + extra));
    }

    void SetUp() override
    {
        ASSERT_NE(slapd_, nullptr);
        g_takeOvers = 0;
        g_forcedOff = 0;
        ASSERT_EQ(QP_EngineCreate(&AgentCallback, 0, &g_engine), 0);
        ASSERT_EQ(QP_SetEventWriter(g_engine, &WriteEventFrame, 0), 0);
        Fields settings;
        AddPoolDefaults(settings, *slapd_);
        AddServer(settings, *slapd_, 0, 0);
        settings.Number("F_B_USE_USER_AUTH", 1);
        ASSERT_EQ(QP_EngineConfigure(g_engine, DIR_BACKEND_LDAP, settings.get()), 0);
        Fields scopes;
        scopes.Multi(ATTR_SCOPE_CONTEXT_LIST, {"1:ou=users," + slapd_->suffix()}, FM_PLAIN);
        ASSERT_EQ(ParseScopeContextList(scopes.get()), 0);
        g_engine->directory.loginContexts = scopes.release();
        DirConnection* conn = nullptr;
        ASSERT_EQ(DirGetConnection(g_engine->directory.dir, &conn), 0);
        Fields wanted;
        ASSERT_EQ(BuildAttributeList(wanted.out(), TABLE_POLICY), 0);
        Objects found;
        EXPECT_EQ(DirReadEntry(conn, ("cn=default,ou=qp," + slapd_->suffix()).c_str(), wanted.get(), &found.list),
                  0);
        DirReleaseConnection(&conn);
        ASSERT_NE(found.list, nullptr);
        g_engine->directory.defaultPolicy = std::exchange(found.list->fields, nullptr);
        g_engine->failedLoginFloor = std::chrono::milliseconds(50);
        ASSERT_EQ(QP_EngineStart(g_engine, 0), 0);

        ASSERT_EQ(svTcpLoad(nullptr, 0, &kernel_), 0);
        port_ = qptest::FreePort();
        ASSERT_NE(port_, 0);
        ASSERT_EQ(TcpASetOption(TCPA_OPT_HANDLERS, 8), 0);
        ASSERT_EQ(TcpAStart(kernel_, nullptr, "127.0.0.1", port_, 1, 1, &AgentRequest), 0);
    }
    void TearDown() override
    {
        TcpAStop();
        svTcpUnload(&kernel_);
        QP_EngineStop(g_engine);
        QP_EngineDestroy(&g_engine);
        g_otherCallback = nullptr;
        std::lock_guard guard(g_writersLock);
        g_writers.clear();
        g_tokens.clear();
    }

    std::string Dn(const std::string& user) const { return "cn=" + user + ",ou=users," + slapd_->suffix(); }
    QP_UserRecord* Record(const std::string& user) const
    {
        QP_UserRecord* record = nullptr;
        QP_FindUserByDN(Dn(user).c_str(), &record);
        return record;
    }
    uint32_t LoginTime(const std::string& user) const
    {
        uint32_t seconds = 0;
        QP_GetSessionLoginTime(Record(user), &seconds);
        return seconds;
    }

    MM_VOID kernel_ = nullptr;
    uint16_t port_ = 0;
};

}  // namespace session_test
