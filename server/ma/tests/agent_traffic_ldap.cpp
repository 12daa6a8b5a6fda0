// The agent program as a process carrying users' traffic over TLS against a private directory server:
// presence between two users, a message delivered as event 108, typing, a conference of three with an
// invitation, another user's details, logout; the web console's live lists; an archived user's
// conversation reaching a transfer receiver as a queue file that deciphers to the conversation; concurrent
// logins of one user; a stopped directory server; a request its client gave up while the agent was held up;
// and conferences' members, privacy and limit.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/agent/tests/console_test_util.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/text_cipher.h"
#include "server/directory/tests/directory_test_env.h"
#include "server/ma/tests/conversation_test_records.h"
#include "server/ma/tests/mtp_test_receiver.h"
#include "tests/fixtures/agents/agent_directory_setup.h"
#include "tests/fixtures/agents/agent_process.h"
#include "tests/fixtures/agents/protocol_client.h"

namespace {

using namespace dirtest;
using matest::AgentProcess;
using matest::Connection;
using matest::Event;
using matest::Group;
using matest::Post;

class AgentTrafficTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        const std::string s = slapd_->suffix();
        std::string ldif = matest::AgentSystemLdif(s, "vqpServices: 1\nvqpThreads: 4\n");
        for (const char* name : {"ann", "ben", "cid"}) {
            ldif += "dn: cn=" + std::string(name) + ",ou=users," + s +
                    "\nobjectClass: inetOrgPerson\nobjectClass: qpTestUserExtension\ncn: " + name + "\nuid: " + name +
                    "\nsn: Sur" + name + "\ngivenName: Given" + name + "\nuserPassword: " + name + "-pw\n";
            if (std::string(name) == "ann") ldif += "vqpArchive: 1\nvqpQuery: 1\n";
            ldif += "\n";
        }
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }
    std::string Dn(const std::string& name) const { return "cn=" + name + ",ou=users," + slapd_->suffix(); }

    std::vector<std::string> Switches() const
    {
        std::vector<std::string> s =
            matest::AgentSwitches(*slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port_, folder_.path() + "/log");
        for (std::string more : {"-queue=" + folder_.path() + "/queue", std::string("-ssl=enable"),
                                 "-certfile=" + slapd_->folder() + "/server.pem",
                                 "-keyfile=" + slapd_->folder() + "/server.key", std::string("-keypassword=key-secret-19")})
            s.push_back(std::move(more));
        return s;
    }

    std::unique_ptr<AgentProcess> Start(const std::vector<std::string>& switches)
    {
        return matest::StartAgent(switches, port_, folder_.path() + "/out.txt");
    }

    const std::string kBusy = std::to_string(0xD123);

    // The result code of a login of `name` on `c` ("(none)" when no reply came).
    std::string LoginReply(Connection& c, const std::string& name) const
    {
        char* sealed = nullptr;
        EXPECT_EQ(EncryptEncodeAttribute(1, (name + "::" + name + "-pw").c_str(), &sealed), 0);
        const std::string credentials = sealed != nullptr ? sealed : "";
        MemFree_t(&sealed);
        EXPECT_TRUE(c.Send(Post("login", Group("QP_A_PARM1", credentials) +
                                             Group("QP_A_SZ_USER_AGENT", "VHBMX (Linux; test)"), port_)));
        return c.Read().Value("QP_A_SZ_RESULT_CODE");
    }

    // A user logged in over TLS and available.
    std::unique_ptr<Connection> Login(const std::string& name)
    {
        auto c = std::make_unique<Connection>(port_, slapd_->ca_file());
        EXPECT_TRUE(c->ok());
        EXPECT_EQ(LoginReply(*c, name), "0") << name;
        // As a client does after its login: available.
        EXPECT_EQ(Call(*c, "setstatus", Group("QP_A_SZ_STATUS", "2")).Value("QP_A_SZ_RESULT_CODE"), "0") << name;
        return c;
    }

    // Sends a command and reads its reply.
    static matest::Reply Call(Connection& c, const std::string& command, const std::string& body, uint16_t port)
    {
        EXPECT_TRUE(c.Send(Post(command, body + Group("QP_A_SZ_TRANSACTION_ID", "5"), port)));
        return c.Read();
    }
    matest::Reply Call(Connection& c, const std::string& command, const std::string& body) const
    {
        return Call(c, command, body, port_);
    }

    static std::string Conversation(const std::string& guid) { return Group("QP_A_FA_CONVERSATION", "1", 9) + Group("QP_A_SZ_OBJECT_ID", guid); }
    static std::string Message(const std::string& text)
    {
        return Group("QP_A_FA_MESSAGE", "1", 9) + Group("QP_A_SZ_MESSAGE_BODY", text);
    }

    // The conference identity of a creation reply.
    static std::string GuidOf(const matest::Reply& reply)
    {
        const matest::Record* conversation = reply.Find("QP_A_FA_CONVERSATION");
        if (conversation == nullptr) return "";
        for (const auto& r : conversation->nested)
            if (r.tag == "QP_A_SZ_OBJECT_ID") return r.value;
        return "";
    }

    // The next event that is no status change matches (within the same conference).
    void Expect(Connection& c, uint32_t type, const std::string& source, const std::string& guid,
                const std::string& text = "")
    {
        const Event e = c.NextEvent(true);
        EXPECT_EQ(e.type, type);
        EXPECT_EQ(e.source, source);
        // The identity's last part counts the archived conversation's segments: the conference is the rest.
        EXPECT_EQ(e.guid.substr(0, 33), guid.substr(0, 33));
        EXPECT_EQ(e.text, text);
    }

};

TEST_F(AgentTrafficTest, PresenceMessagesTypingConferenceOfThreeAndLogout)
{
    const uint16_t web = matest::FreePort();
    std::vector<std::string> switches = Switches();
    switches.push_back("-httpport=" + std::to_string(web));
    switches.push_back("-nomtp");
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    auto ann = Login("ann");
    auto ben = Login("ben");
    auto cid = Login("cid");

    // Presence: ben follows ann and sees her status change.
    EXPECT_EQ(Call(*ben, "notify", Group("QP_A_SZ_DN", Dn("ann"))).Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(Call(*ann, "setstatus", Group("QP_A_SZ_STATUS", "3")).Value("QP_A_SZ_RESULT_CODE"), "0");
    Event status;
    for (int i = 0; i < 10 && !(status.type == 103 && status.status == 3); ++i) status = ben->NextEvent();
    EXPECT_EQ(status.type, 103u);
    EXPECT_EQ(status.source, Dn("ann"));
    EXPECT_EQ(status.status, 3u);
    EXPECT_EQ(Call(*ben, "getstatus", Group("QP_A_SZ_DN", Dn("ann"))).Value("QP_A_SZ_STATUS"), "3");

    // A conference of two: typing and a message.
    const matest::Reply created =
        Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("ben")));
    ASSERT_EQ(created.Value("QP_A_SZ_RESULT_CODE"), "0");
    const std::string guid = GuidOf(created);
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(Call(*ann, "sendtyping", Group("QP_A_FA_CONVERSATION", "2", 9) + Group("QP_A_SZ_OBJECT_ID", guid) +
                                          Group("QP_A_SZ_TYPE", "112"))
                  .Value("QP_A_SZ_RESULT_CODE"),
              "0");
    Expect(*ben, 112, Dn("ann"), guid);
    EXPECT_EQ(Call(*ann, "sendmessage", Conversation(guid) + Group("QP_A_SZ_DN", Dn("ben")) + Message("hello ben"))
                  .Value("QP_A_SZ_RESULT_CODE"),
              "0");
    Expect(*ben, 108, Dn("ann"), guid, "hello ben");

    // The third user is invited, joins and writes to both.
    EXPECT_EQ(Call(*ann, "sendinvite", Conversation(guid) + Group("QP_A_SZ_DN", Dn("cid")) +
                                          Group("QP_A_SZ_MESSAGE_BODY", "join us"))
                  .Value("QP_A_SZ_RESULT_CODE"),
              "0");
    Expect(*cid, 117, Dn("ann"), guid, "join us");
    Expect(*ben, 118, Dn("cid"), guid);
    const matest::Reply joined = Call(*cid, "joinconf", Conversation(guid));
    EXPECT_EQ(joined.Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_NE(joined.Find("QP_A_FA_CONTACT_LIST"), nullptr);
    Expect(*ann, 118, Dn("cid"), guid);
    Expect(*ann, 106, Dn("cid"), guid);
    Expect(*ben, 106, Dn("cid"), guid);
    EXPECT_EQ(Call(*cid, "sendmessage",
                   Conversation(guid) + Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("ben")) + Message("three of us"))
                  .Value("QP_A_SZ_RESULT_CODE"),
              "0");
    Expect(*ann, 108, Dn("cid"), guid, "three of us");
    Expect(*ben, 108, Dn("cid"), guid, "three of us");

    // Someone else's details: the DN and the status the requester may see.
    const matest::Reply details = Call(*ben, "getdetails", Group("QP_A_SZ_DN", Dn("cid")));
    EXPECT_EQ(details.Value("QP_A_SZ_RESULT_CODE"), "0");
    const matest::Record* result = details.Find("QP_A_FA_RESULTS");
    ASSERT_NE(result, nullptr);
    std::string shownDn, shownStatus;
    for (const auto& r : result->nested) {
        if (r.tag == "QP_A_SZ_DN") shownDn = r.value;
        if (r.tag == "QP_A_SZ_STATUS") shownStatus = r.value;
    }
    EXPECT_EQ(shownDn, Dn("cid"));
    EXPECT_EQ(shownStatus, "2");
    EXPECT_EQ(Call(*ben, "getdetails", Group("QP_A_SZ_TRANSACTION_ID", "1")).Value("QP_A_SZ_RESULT_CODE"),
              std::to_string(0xD101));

    // The console lists the three sessions and the open conference.
    using consoletest::Request;
    using consoletest::ValueOf;
    const std::string conns = Request(web, "GET", "/conns", true).body;
    for (const char* name : {"ann", "ben", "cid"}) EXPECT_NE(conns.find(name), std::string::npos) << conns;
    EXPECT_EQ(ValueOf(Request(web, "GET", "/home", true).body, "STATUS_CONVERSATIONS_CURRENT"), "1");
    EXPECT_NE(Request(web, "GET", "/csthrd", true).body.find("TCP_CS_THREAD"), std::string::npos);

    // Logout: the others see the user leave the conference.
    const matest::Reply out = Call(*cid, "logout", "");
    EXPECT_EQ(out.Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_TRUE(cid->Closed());
    Expect(*ann, 107, Dn("cid"), guid);
    Expect(*ben, 107, Dn("cid"), guid);
    EXPECT_EQ(Call(*ann, "leaveconf", Conversation(guid)).Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(agent->Stop(), 0);
}

TEST_F(AgentTrafficTest, ArchivedConversationReachesTheArchiveReceiver)
{
    mtptest::Receiver receiver;
    std::vector<std::string> switches = Switches();
    switches.push_back("-mtpipaddr=127.0.0.1");
    switches.push_back("-mtpport=" + std::to_string(receiver.port()));
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    auto ann = Login("ann");
    auto ben = Login("ben");
    const matest::Reply created =
        Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("ben")));
    const std::string guid = GuidOf(created);
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(Call(*ann, "sendmessage", Conversation(guid) + Group("QP_A_SZ_DN", Dn("ben")) + Message("kept for the record"))
                  .Value("QP_A_SZ_RESULT_CODE"),
              "0");
    Expect(*ben, 108, Dn("ann"), guid, "kept for the record");
    // Leaving hands the conversation on: hand-off, queue file, transfer.
    EXPECT_EQ(Call(*ann, "leaveconf", Conversation(guid)).Value("QP_A_SZ_RESULT_CODE"), "0");
    for (int i = 0; i < 300 && receiver.Files().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<mtptest::Received> files = receiver.Files();
    ASSERT_EQ(files.size(), 1u) << agent->Output();
    const std::string xml = convtest::Decipher(files[0].bytes);
    EXPECT_NE(xml.find("kept for the record"), std::string::npos) << xml.substr(0, 400);
    EXPECT_NE(xml.find(Dn("ann")), std::string::npos);
    EXPECT_EQ(agent->Stop(), 0);
    // The queue folder keeps nothing once the receiver stored the file.
    std::error_code ec;
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path() + "/queue", ec))
        left += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 0u);
}

// The value of `tag` among a record's nested records, or "(none)".
std::string NestedValue(const matest::Record& record, const std::string& tag)
{
    for (const auto& r : record.nested)
        if (r.tag == tag) return r.value;
    return "(none)";
}

TEST_F(AgentTrafficTest, SearchAndOtherUsersDetails)
{
    std::vector<std::string> switches = Switches();
    switches.push_back("-nomtp");
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    auto ann = Login("ann");
    auto ben = Login("ben");
    auto cid = Login("cid");

    // A search by the user with the right: created, run after the reply, its results polled.
    EXPECT_EQ(Call(*ann, "createsearch", Group("QP_A_SZ_USERID", Dn("ben"))).Value("QP_A_SZ_RESULT_CODE"), "0");
    matest::Reply results;
    for (int i = 0; i < 50; ++i) {
        results = Call(*ann, "getresults", "");
        if (results.Value("QP_A_SZ_STATUS") != "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(results.Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(results.Value("QP_A_SZ_STATUS"), "5");
    const matest::Record* found = results.Find("QP_A_FA_RESULTS");
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->nested.size(), 1u);
    EXPECT_EQ(NestedValue(found->nested[0], "QP_A_SZ_DN"), Dn("ben"));
    // Without the right: refused.
    EXPECT_EQ(Call(*ben, "createsearch", Group("QP_A_SZ_USERID", "ann")).Value("QP_A_SZ_RESULT_CODE"),
              std::to_string(0xD11C));

    // Details of two users of which the first does not exist: both entries, the failure only logged.
    const std::string nobody = "cn=nobody,ou=users," + slapd_->suffix();
    const matest::Reply two = Call(*ben, "getdetails", Group("QP_A_SZ_DN", nobody) + Group("QP_A_SZ_DN", Dn("cid")));
    EXPECT_EQ(two.Value("QP_A_SZ_RESULT_CODE"), "0");
    std::vector<const matest::Record*> entries;
    for (const auto& r : two.records)
        if (r.tag == "QP_A_FA_RESULTS") entries.push_back(&r);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(NestedValue(*entries[0], "QP_A_SZ_DN"), nobody);
    EXPECT_EQ(NestedValue(*entries[0], "QP_A_SZ_STATUS"), "(none)");
    EXPECT_EQ(NestedValue(*entries[1], "QP_A_SZ_DN"), Dn("cid"));
    EXPECT_EQ(NestedValue(*entries[1], "QP_A_SZ_STATUS"), "2");
    // That user alone: the failure is the reply.
    EXPECT_NE(Call(*ben, "getdetails", Group("QP_A_SZ_DN", nobody)).Value("QP_A_SZ_RESULT_CODE"), "0");
    // By user ID: the ID, the DN and the details.
    const matest::Reply byId = Call(*ben, "getdetails", Group("QP_A_SZ_USERID", "cid"));
    EXPECT_EQ(byId.Value("QP_A_SZ_RESULT_CODE"), "0");
    const matest::Record* entry = byId.Find("QP_A_FA_RESULTS");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(NestedValue(*entry, "QP_A_SZ_USERID"), "cid");
    EXPECT_EQ(NestedValue(*entry, "QP_A_SZ_DN"), Dn("cid"));

    // A user who denies ben: ben sees no status of it any more.
    EXPECT_EQ(Call(*cid, "createblock", Group("QP_A_SZ_BLOCKING_DENY_ITEM", Dn("ben"))).Value("QP_A_SZ_RESULT_CODE"), "0");
    const matest::Reply hidden = Call(*ben, "getdetails", Group("QP_A_SZ_DN", Dn("cid")));
    ASSERT_NE(hidden.Find("QP_A_FA_RESULTS"), nullptr);
    EXPECT_EQ(NestedValue(*hidden.Find("QP_A_FA_RESULTS"), "QP_A_SZ_STATUS"), "0");
    EXPECT_EQ(agent->Stop(), 0);
}

// Records the queue folder cannot take are held and counted (log, console, SNMP); a stop writes them to
// the fallback folder of the work path (none lost, none left in memory), and the next start sends them to
// the archive receiver. The queue folder and the held files are the agent's user's alone.
TEST_F(AgentTrafficTest, HeldRecordsSurviveShutdownAndGoOutAfterTheNextStart)
{
    const std::string queue = folder_.path() + "/queue";
    const std::string held = root_->path() + "/var/opt/varden/quillpost/temp/archive-held";
    const auto mode = [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::status(path, ec).permissions();
    };
    const uint16_t web = matest::FreePort();
    std::vector<std::string> switches = Switches();
    for (std::string more : {"-nomtp", "-httpuser=admin", "-httppassword=console-pw"}) switches.push_back(more);
    switches.push_back("-httpport=" + std::to_string(web));
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(mode(queue), std::filesystem::perms::owner_all);
    // The queue folder is gone (a file in its place): no queue file can be made.
    std::filesystem::rename(queue, queue + ".away");
    WriteFile(queue, "not a folder");
    {
        auto ann = Login("ann");
        auto ben = Login("ben");
        for (int i = 0; i < 3; ++i) {
            const std::string guid =
                GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("ben"))));
            ASSERT_EQ(guid.size(), 38u);
            const std::string text = "held record " + std::to_string(i);
            EXPECT_EQ(Call(*ann, "sendmessage", Conversation(guid) + Group("QP_A_SZ_DN", Dn("ben")) + Message(text))
                          .Value("QP_A_SZ_RESULT_CODE"),
                      "0");
            EXPECT_EQ(Call(*ann, "leaveconf", Conversation(guid)).Value("QP_A_SZ_RESULT_CODE"), "0");
        }
    }
    const auto status = [web](const std::string& page, const std::string& name) {
        return consoletest::ValueOf(consoletest::Request(web, "GET", page, true, "admin:console-pw").body, name);
    };
    for (int i = 0; i < 200 && status("/home", "STATUS_ARCHIVE_HELD") != "3"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(status("/home", "STATUS_ARCHIVE_HELD"), "3");
    EXPECT_EQ(status("/snmp", "qpmaArchiveHeldRecords"), "3");

    EXPECT_EQ(agent->Stop(), 0);
    const std::string output = agent->Output();  // complete once the agent ended
    for (const char* count : {"(1 held)", "(2 held)", "(3 held)"}) EXPECT_NE(output.find(count), std::string::npos) << count;
    EXPECT_NE(output.find("Shutdown: 3 conversation records are held in memory; waiting up to 10 seconds"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Shutdown: 3 held conversation records were written to " + held), std::string::npos) << output;
    EXPECT_EQ(output.find("lost"), std::string::npos);
    EXPECT_EQ(mode(held), std::filesystem::perms::owner_all);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(held)) {
        ++files;
        EXPECT_EQ(mode(entry.path()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(files, 3u);

    // The folder is back: the next start queues the held records again and sends them.
    std::filesystem::remove(queue);
    std::filesystem::rename(queue + ".away", queue);
    mtptest::Receiver receiver;
    switches = Switches();
    switches.push_back("-mtpipaddr=127.0.0.1");
    switches.push_back("-mtpport=" + std::to_string(receiver.port()));
    agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    for (int i = 0; i < 300 && receiver.Files().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<mtptest::Received> sent = receiver.Files();
    ASSERT_EQ(sent.size(), 3u) << agent->Output();
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_NE(convtest::Decipher(sent[i].bytes).find("held record " + std::to_string(i)), std::string::npos) << i;
    EXPECT_EQ(agent->Stop(), 0);
    EXPECT_NE(agent->Output().find("3 conversation records held at the last shutdown were queued again from " + held),
              std::string::npos)
        << agent->Output();
    EXPECT_TRUE(std::filesystem::is_empty(held));
}

// The console and the SNMP document show the conversation records the engine holds in memory: the message
// bytes of open archived conversations, within the engine's limits, and none once they are handed on.
TEST_F(AgentTrafficTest, ConsoleAndSnmpShowTheConversationMemory)
{
    const uint16_t web = matest::FreePort();
    std::vector<std::string> switches = Switches();
    for (std::string more : {"-nomtp", "-httpuser=admin", "-httppassword=console-pw"})
        switches.push_back(more);
    switches.push_back("-httpport=" + std::to_string(web));
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    const auto status = [web](const std::string& page, const std::string& name) {
        return consoletest::ValueOf(consoletest::Request(web, "GET", page, true, "admin:console-pw").body,
                                    name);
    };
    auto ann = Login("ann");  // archived
    auto ben = Login("ben");
    const std::string guid =
        GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("ben"))));
    ASSERT_EQ(guid.size(), 38u);
    const std::string text(300, 'm');
    EXPECT_EQ(Call(*ann, "sendmessage", Conversation(guid) + Group("QP_A_SZ_DN", Dn("ben")) + Message(text))
                  .Value("QP_A_SZ_RESULT_CODE"),
              "0");
    EXPECT_EQ(status("/snmp", "qpmaMemUsed"), "300");
    EXPECT_EQ(status("/home", "STATUS_LOG_CURRENT_TOTAL"), "300");
    EXPECT_EQ(status("/home", "STATUS_LOG_MAX_CONFERENCE_TOTAL"), "51200");
    EXPECT_EQ(status("/home", "STATUS_LOG_MAX_TOTAL"), std::to_string(0xA00000));
    EXPECT_EQ(Call(*ann, "leaveconf", Conversation(guid)).Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(status("/snmp", "qpmaMemUsed"), "0");
    EXPECT_EQ(agent->Stop(), 0);
}

// One user logging in on many connections at once: the login that binds last keeps the session, and every
// other connection is told so (event 114) and holds no session any more.
TEST_F(AgentTrafficTest, ConcurrentLoginsOfOneUserLeaveOneLiveConnection)
{
    std::vector<std::string> switches = Switches();
    switches.push_back("-nomtp");
    switches.push_back("-threads=16");  // room for all the logins at once
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    auto ann = Login("ann");
    constexpr int kConnections = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Connection>> cids;
        for (int i = 0; i < kConnections; ++i) {
            cids.push_back(std::make_unique<Connection>(port_, slapd_->ca_file()));
            ASSERT_TRUE(cids.back()->ok());
        }
        std::vector<std::string> results(kConnections);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kConnections; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kConnections) std::this_thread::yield();
                results[i] = LoginReply(*cids[i], "cid");
            });
        }
        for (auto& thread : threads) thread.join();
        // Every take-over's event was written before the login that made it replied, so it waits on
        // its connection ahead of the reply to the next request there.
        int loggedIn = 0;
        Connection* owner = nullptr;
        int live = 0;
        for (int i = 0; i < kConnections; ++i) {
            if (results[i] != "0") continue;
            ++loggedIn;
            const std::string status = Call(*cids[i], "getstatus", "").Value("QP_A_SZ_RESULT_CODE");
            bool told = false;
            for (Event e = cids[i]->NextEvent(true, 0); e.type != 0; e = cids[i]->NextEvent(true, 0))
                told = told || e.type == 114;
            if (told) {
                EXPECT_NE(status, "0") << "connection " << i << " was told but still holds the session";
            } else {
                EXPECT_EQ(status, "0") << "connection " << i;
                owner = cids[i].get();
                ++live;
            }
        }
        ASSERT_GE(loggedIn, 2);
        EXPECT_EQ(live, 1);
        if (owner == nullptr) continue;
        // The session's events go to the connection that kept it.
        EXPECT_EQ(Call(*owner, "setstatus", Group("QP_A_SZ_STATUS", "2")).Value("QP_A_SZ_RESULT_CODE"), "0");
        const std::string guid =
            GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("cid"))));
        ASSERT_EQ(guid.size(), 38u);
        EXPECT_EQ(Call(*ann, "sendmessage", Conversation(guid) + Group("QP_A_SZ_DN", Dn("cid")) + Message("to you"))
                      .Value("QP_A_SZ_RESULT_CODE"),
                  "0");
        Expect(*owner, 108, Dn("ann"), guid, "to you");
    }
    EXPECT_EQ(agent->Stop(), 0);
}

// A directory server that stops answering (stopped by its process id) holds only the login threads, none
// of the handlers: logins over the login threads and their waiting places are refused as busy at once,
// the messages of users already logged in keep flowing, and the logins that wait end by the directory's
// time-out or, when they waited too long for a thread, as busy. The log says so once per cause, and counts
// every busy answer when logins are taken again.
TEST_F(AgentTrafficTest, AStoppedDirectoryHoldsOnlyTheLoginThreads)
{
    std::vector<std::string> switches = Switches();
    for (const char* more : {"-nomtp", "-threads=4", "-diridletimeout=3", "-dirquerytimeout=3"})
        switches.push_back(more);
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    auto ann = Login("ann");
    auto ben = Login("ben");
    const std::string guid =
        GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("ben"))));
    ASSERT_EQ(guid.size(), 38u);
    constexpr int kShare = 8 * 5;  // twice the four handler threads, and four waiting places for each
    constexpr int kLogins = kShare + 4;
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < kLogins; ++i) {
        clients.push_back(std::make_unique<Connection>(port_, slapd_->ca_file()));
        ASSERT_TRUE(clients.back()->ok());
    }

    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{slapd_->pid()};
    ASSERT_TRUE(slapd_->Freeze());
    std::vector<std::string> results(kLogins);
    std::vector<std::chrono::steady_clock::duration> took(kLogins);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLogins; ++i) {
        threads.emplace_back([&, i] {
            const auto started = std::chrono::steady_clock::now();
            results[i] = LoginReply(*clients[i], "frozen" + std::to_string(i));
            took[i] = std::chrono::steady_clock::now() - started;
            ++answered;
        });
    }
    // The logins over the login threads are answered at once.
    for (int i = 0; i < 200 && answered.load() < kLogins - kShare; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(answered.load(), kLogins - kShare);
    for (int i = 0; i < 3; ++i) {
        const std::string text = "during the outage " + std::to_string(i);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Call(*ann, "sendmessage", Conversation(guid) + Group("QP_A_SZ_DN", Dn("ben")) + Message(text))
                      .Value("QP_A_SZ_RESULT_CODE"),
                  "0");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        Expect(*ben, 108, Dn("ann"), guid, text);
    }
    for (auto& thread : threads) thread.join();
    int busy = 0;
    for (int i = 0; i < kLogins; ++i) {
        SCOPED_TRACE("login " + std::to_string(i));
        EXPECT_NE(results[i], "0");
        EXPECT_NE(results[i], "(none)");  // a reply came: the login failed cleanly
        EXPECT_LT(took[i], std::chrono::seconds(20));
        busy += results[i] == kBusy ? 1 : 0;
    }
    EXPECT_GE(busy, kLogins - kShare);
    EXPECT_NE(agent->Output().find("Logins are refused as busy"), std::string::npos);

    // Once the directory answers again, so do logins.
    ASSERT_EQ(kill(slapd_->pid(), SIGCONT), 0);
    Connection again(port_, slapd_->ca_file());
    std::string result;
    for (int i = 0; i < 20 && (result = LoginReply(again, "cid")) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(result, "0");
    EXPECT_EQ(agent->Stop(), 0);
    const std::string output = agent->Output();  // complete once the agent ended
    const auto count = [&output](const std::string& text) {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("logins are already in progress or waiting for a login thread"), 1u) << output;
    EXPECT_EQ(count("they waited more than 5 seconds for a login thread"), 1u) << output;
    // The episode's end counts the late answers too, beyond those refused at once; a busy answer of the
    // directory itself would be no login thread's.
    const std::string taken = "Logins are taken again; ";
    ASSERT_EQ(count(taken), 1u) << output;
    const int counted = std::atoi(output.c_str() + output.find(taken) + taken.size());
    EXPECT_GT(counted, kLogins - kShare) << output;
    EXPECT_LE(counted, busy) << output;
}

// A request that reached the agent longer ago than its client waits for the reply (the agent was held up
// meanwhile) has been given up: it is answered busy, not carried out, and logged; the next one is carried
// out.
TEST_F(AgentTrafficTest, ARequestItsClientGaveUpIsAnsweredBusyAndNotCarriedOut)
{
    std::vector<std::string> switches = Switches();
    switches.push_back("-nomtp");
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    auto ann = Login("ann");
    auto ben = Login("ben");
    const std::string guid =
        GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ann")) + Group("QP_A_SZ_DN", Dn("ben"))));
    ASSERT_EQ(guid.size(), 38u);
    const std::string toBen = Conversation(guid) + Group("QP_A_SZ_DN", Dn("ben"));

    ASSERT_TRUE(agent->Hold());
    EXPECT_TRUE(ann->Send(Post(
        "sendmessage", toBen + Message("while held up") + Group("QP_A_SZ_TRANSACTION_ID", "41"), port_)));
    std::this_thread::sleep_for(std::chrono::seconds(32));  // longer than a client waits for a reply
    ASSERT_TRUE(agent->Resume());
    const matest::Reply late = ann->Read();
    EXPECT_EQ(late.Value("QP_A_SZ_RESULT_CODE"), kBusy);
    EXPECT_EQ(late.Value("QP_A_SZ_TRANSACTION_ID"), "41");

    EXPECT_EQ(Call(*ann, "sendmessage", toBen + Message("after the pause")).Value("QP_A_SZ_RESULT_CODE"),
              "0");
    Expect(*ben, 108, Dn("ann"), guid, "after the pause");  // the first message ben gets
    EXPECT_EQ(agent->Stop(), 0);  // its log is all written by then
    EXPECT_NE(agent->Output().find("Request sendmessage from 127.0.0.1 answered busy and not carried out"),
              std::string::npos)
        << agent->Output();
}

// Conferences over the wire: the creator always takes part, members must be allowed to reach each other
// whoever creates the conference, and the open conferences a user created are limited (-maxconfs), not
// those others made with the user.
TEST_F(AgentTrafficTest, ConferencesKeepTheirCreatorTheMembersPrivacyAndTheLimit)
{
    std::vector<std::string> switches = Switches();
    switches.push_back("-nomtp");
    switches.push_back("-maxconfs=2");
    auto agent = Start(switches);
    ASSERT_NE(agent, nullptr);
    auto ann = Login("ann");
    auto ben = Login("ben");
    auto cid = Login("cid");
    // The suite's directory is shared: an earlier test may have left cid denying ben ("already listed").
    const std::string denied =
        Call(*cid, "createblock", Group("QP_A_SZ_BLOCKING_DENY_ITEM", Dn("ben"))).Value("QP_A_SZ_RESULT_CODE");
    EXPECT_TRUE(denied == "0" || denied == std::to_string(0xD127)) << denied;
    EXPECT_EQ(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ben")) + Group("QP_A_SZ_DN", Dn("cid")))
                  .Value("QP_A_SZ_RESULT_CODE"),
              std::to_string(0xD139));
    const std::string guid = GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ben"))));
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(Call(*ben, "sendmessage", Conversation(guid) + Group("QP_A_SZ_DN", Dn("ann")) + Message("hi creator"))
                  .Value("QP_A_SZ_RESULT_CODE"),
              "0");
    Expect(*ann, 108, Dn("ben"), guid, "hi creator");
    const std::string withCid = GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("cid"))));
    EXPECT_EQ(withCid.size(), 38u);
    EXPECT_EQ(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ben"))).Value("QP_A_SZ_RESULT_CODE"),
              std::to_string(0xD123));
    // A closed conference gives its creator's place back; ben, in two of ann's conferences, still makes his
    // own with her.
    EXPECT_EQ(Call(*ann, "leaveconf", Conversation(withCid)).Value("QP_A_SZ_RESULT_CODE"), "0");
    EXPECT_EQ(GuidOf(Call(*ann, "createconf", Group("QP_A_SZ_DN", Dn("ben")))).size(), 38u);
    EXPECT_EQ(GuidOf(Call(*ben, "createconf", Group("QP_A_SZ_DN", Dn("ann")))).size(), 38u);
    EXPECT_EQ(agent->Stop(), 0);
}

}  // namespace
