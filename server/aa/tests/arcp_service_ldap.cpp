// The archive search service as a client meets it: qpaa against the test directory, its archive prepared
// beforehand with indexed conversations, spoken to over TLS on its client port. Logins with and without the
// archive right and their throttle, searches paged and stopped, stored conversations read back, and
// requests that must be refused: another session's search, summaries that lead out of the store, unknown
// paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/archive/tests/archive_test_env.h"
#include "server/aa/archive/xml_tags.h"
#include "server/aa/search/tests/archive_search_fixture.h"
#include "server/aa/store/archive_module.h"
#include "server/aa/tests/aa_test_system.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/ma/tests/agent_directory_setup.h"
#include "server/ma/tests/login_body.h"
#include "server/ma/tests/protocol_client.h"

namespace {

using matest::AgentProcess;
using matest::Connection;
using matest::Group;
using matest::Hex;
using matest::Post;
using matest::Reply;

constexpr char kPassphrase[] = "archive words";
constexpr int kConversations = 5;
// The records start in September 2020, inside this range.
constexpr uint32_t kTime = 1600000000;
constexpr char kFrom[] = "1577836800";
constexpr char kTo[] = "1609459200";

std::string Sealed(int key, const std::string& text)
{
    char* out = nullptr;
    EXPECT_EQ(EncryptEncodeAttribute(key, text.c_str(), &out), 0);
    std::string s = out != nullptr ? out : "";
    MemFree_t(&out);
    return s;
}

std::string Opened(const std::string& text)
{
    char* out = nullptr;
    EXPECT_EQ(DecodeDecryptAttribute(2, text.c_str(), &out), 0);
    std::string s = out != nullptr ? out : "";
    MemFree_t(&out);
    return s;
}

std::string Code(const Reply& reply)
{
    return Hex(reply.Value("QP_A_SZ_RESULT_CODE"));
}

class ArchiveServiceTest : public matest::AgentSuite {
  protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        aatest::InstallCharTables(root_->path());
        // alice and carol may search the archive; bob may not.
        const std::string ldif =
            aatest::ArchiveSystemLdif(slapd_->suffix(), kPassphrase,
                                      "vqpArchiveACL: " + slapd_->user_dn("alice") + "\nvqpArchiveACL: " +
                                          slapd_->user_dn("carol") + "\n");
        ASSERT_TRUE(slapd_->AddLdif(ldif));
        PrepareStore();
    }

    // Conversations stored and indexed before the agent starts, as its maintenance would have left them.
    static void PrepareStore()
    {
        std::filesystem::remove_all(Store());
        std::filesystem::create_directories(Store());
        const std::string setting = Sealed(0, kPassphrase);
        const std::string store = Store();
        const ArcModuleSetting settings[] = {{"AM_StorePath", store.c_str()}, {"AM_Passphrase", setting.c_str()}};
        ArchiveModule* module = nullptr;
        ASSERT_EQ(QPArcModuleStart(&module, "/prog", settings, 2, nullptr), 0);
        {
            ArchiveIndexing indexing;
            ASSERT_EQ(indexing.Start(module), 0);
            for (int i = 0; i < kConversations; ++i) {
                std::vector<uint8_t> bytes = arctest::Padded(searchtest::Record(
                    kTime + uint32_t(i), i, "alice", slapd_->user_dn("alice"), "walrus number " + std::to_string(i)));
                ASSERT_EQ(QPArcStoreSession(module, bytes.data(), uint32_t(bytes.size())), 0);
            }
            ASSERT_EQ(indexing.Admin()->UpdateIndexes(), 0);
        }
        QPArcModuleStop(module);
    }

    static std::string Store() { return root_->path() + "/var/opt/varden/quillpost/store"; }
    std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

    void SetUp() override
    {
        AgentSuite::SetUp();
        ca_ = slapd_->ca_file();
        StartAgent(true);
    }
    void StartAgent(bool ssl, const std::vector<std::string>& extra = {},
                    const std::string& logLevel = "-loglevel=d")
    {
        std::vector<std::string> switches =
            matest::AgentSwitches(*slapd_, "cn=aa,ou=srv,ou=system," + slapd_->suffix(), port_, Path("aa-log"));
        for (const std::string& more :
             {std::string(ssl ? "-ssl=enable" : "-ssl=disable"), "-certfile=" + slapd_->folder() + "/server.pem",
              "-keyfile=" + slapd_->folder() + "/server.key", std::string("-keypassword=key-secret-19"),
              std::string("-nosnmp"), std::string("-nomtp"), "-queue=" + Path("queue"), logLevel})
            switches.push_back(more);
        switches.insert(switches.end(), extra.begin(), extra.end());
        agent_ = std::make_unique<AgentProcess>(QPAA_PROGRAM, switches, Path("aa.out"));
        ASSERT_TRUE(agent_->WaitReady(port_)) << agent_->Output();
    }
    void TearDown() override
    {
        if (agent_ != nullptr) {
            EXPECT_EQ(agent_->Stop(), 0) << agent_->Output();
        }
    }

    Reply Ask(Connection& c, const std::string& command, const std::string& body)
    {
        EXPECT_TRUE(c.Send(Post(command, body + Group("QP_A_SZ_TRANSACTION_ID", "9"), port_)));
        return c.Read();
    }
    Reply Login(Connection& c, const std::string& user, const std::string& password)
    {
        return Ask(c, "login", matest::Credentials(user, password));
    }
    // Asks for a search over the records' range.
    Reply AskSearch(Connection& c, const std::string& words, const std::string& finish = "2",
                    const std::string& type = "1")
    {
        return Ask(c, "searcharchive",
                   Group("QP_A_UW_SEARCH_TYPE", type) + Group("QP_A_UD_ARC_MAX_HITS", "100") +
                       Group("QP_A_UD_ARC_START", "1") + Group("QP_A_UD_ARC_FINISH", finish) +
                       Group("QP_A_SZ_START_TIME", kFrom) + Group("QP_A_SZ_END_TIME", kTo) +
                       Group("QP_A_SZ_MESSAGE_BODY", Sealed(2, words)));
    }
    // A search over the records' range; its number.
    std::string Search(Connection& c, const std::string& words, const std::string& finish = "2",
                       const std::string& type = "1")
    {
        const Reply r = AskSearch(c, words, finish, type);
        EXPECT_EQ(Code(r), "0");
        return r.Value("QP_A_UD_OBJECT_ID");
    }
    // Polls until the page is ready (bounded).
    Reply Results(Connection& c, const std::string& number)
    {
        Reply r;
        for (int i = 0; i < 300; ++i) {
            r = Ask(c, "getarcresults", Group("QP_A_UD_OBJECT_ID", number));
            const std::string status = r.Value("QP_A_UW_STATUS");
            if (Code(r) != "0" || (status != "7" && status != "8")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return r;
    }
    std::string LogText() const
    {
        std::string all;
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(Path("aa-log"), error)) {
            std::ifstream in(e.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    std::string ca_;
    std::unique_ptr<AgentProcess> agent_;
};

TEST_F(ArchiveServiceTest, LoginNeedsPasswordAndArchiveRight)
{
    struct Case {
        const char* user;
        const char* password;
        const char* code;
    };
    const Case cases[] = {
        {"alice", "alice-pw", "0"},
        {"alice", "wrong", "D149"},     // a wrong password ...
        {"nobody", "alice-pw", "D149"}, // ... and an unknown user are not told apart
        {"bob", "bob-pw", "D202"},      // not on the archive list
        {"carol", "carol-pw", "D142"},  // expired, and the directory refuses it: told why
    };
    for (const Case& c : cases) {
        Connection connection(port_, ca_);
        ASSERT_TRUE(connection.ok()) << LogText();
        const Reply r = Login(connection, c.user, c.password);
        EXPECT_EQ(Code(r), c.code) << c.user;
        EXPECT_EQ(r.Value("QP_A_SZ_TRANSACTION_ID"), "9");
        if (std::string(c.code) == "0") {
            EXPECT_EQ(r.Value("QP_A_SZ_DN"), slapd_->user_dn(c.user));
        }
    }
    // By DN, and with the plain fields over TLS.
    Connection byDn(port_, ca_);
    EXPECT_EQ(Code(Ask(byDn, "login", Group("QP_A_PARM1", Sealed(1, ":" + slapd_->user_dn("alice") + ":alice-pw")))),
              "0");
    Connection plain(port_, ca_);
    EXPECT_EQ(Code(Ask(plain, "login", Group("QP_A_SZ_USERID", "alice") + Group("QP_A_SZ_CREDENTIALS", "alice-pw"))),
              "0");
}

// Failed logins pass the messaging agent's throttle: a name that failed often is locked out, its right
// password refused as a wrong one is, whether or not the user is on the archive list; other names are not.
TEST_F(ArchiveServiceTest, RepeatedFailuresLockANameOutOnOrOffTheArchiveList)
{
    EXPECT_EQ(agent_->Stop(), 0);
    StartAgent(true, {"-logindelay=20", "-loginfailures=3", "-loginlockout=600"});
    for (const std::string user : {"alice", "bob"}) {
        SCOPED_TRACE(user);
        for (int i = 0; i < 3; ++i) {
            Connection c(port_, ca_);
            EXPECT_EQ(Code(Login(c, user, "guess-" + std::to_string(i))), "D149") << i;
        }
        Connection c(port_, ca_);
        EXPECT_EQ(Code(Login(c, user, user + "-pw")), "D149");
    }
    Connection carol(port_, ca_);
    EXPECT_EQ(Code(Login(carol, "carol", "carol-pw")), "D142");  // checked, and told why
    EXPECT_EQ(agent_->Stop(), 0);
    agent_.reset();
    const std::string log = LogText();
    size_t lockouts = 0;
    for (size_t at = log.find("locked out"); at != std::string::npos; at = log.find("locked out", at + 1))
        ++lockouts;
    EXPECT_EQ(lockouts, 2u) << log;
}

// A failed login is answered when its hold ends, without holding a handler meanwhile (nor the agent's stop);
// while the name is held, its right password is refused unchecked, and is told apart (not on the archive
// list) only after.
TEST_F(ArchiveServiceTest, AFailedLoginIsAnsweredLateWithoutHoldingAHandler)
{
    EXPECT_EQ(agent_->Stop(), 0);
    StartAgent(true, {"-threads=1", "-logindelay=6000"});
    Connection alice(port_, ca_);
    ASSERT_EQ(Code(Login(alice, "alice", "alice-pw")), "0");
    Connection guesser(port_, ca_);
    ASSERT_TRUE(guesser.Send(
        Post("login", matest::Credentials("bob", "guess") + Group("QP_A_SZ_TRANSACTION_ID", "9"), port_)));
    // The guess is judged (and logged) at once; its answer waits for the hold.
    for (int i = 0; i < 200 && LogText().find("Login failed") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(LogText().find("Login failed"), std::string::npos) << LogText();
    std::atomic<int> order{0};
    int refusalCame = 0;
    std::string refusal;
    std::thread reader([&] {
        refusal = Code(guesser.Read());
        refusalCame = ++order;
    });
    // The one handler is free: alice's request is answered before the refusal comes.
    EXPECT_EQ(Code(Ask(alice, "whatever", "")), "D203");
    const int answerCame = ++order;
    Connection held(port_, ca_);
    EXPECT_EQ(Code(Login(held, "bob", "bob-pw")), "D149");
    reader.join();
    EXPECT_EQ(refusal, "D149");
    EXPECT_LT(answerCame, refusalCame);
    Connection after(port_, ca_);
    EXPECT_EQ(Code(Login(after, "bob", "bob-pw")), "D202");

    // A stop does not wait for a refusal still held back: its connection is closed unanswered.
    Connection pending(port_, ca_);
    ASSERT_TRUE(pending.Send(
        Post("login", matest::Credentials("carol", "guess") + Group("QP_A_SZ_TRANSACTION_ID", "9"), port_)));
    const auto judged = [this] {
        const std::string log = LogText();
        for (size_t at = log.find("Login failed"); at != std::string::npos; at = log.find("Login failed", at + 1))
            if (log.substr(at, log.find('\n', at) - at).find("carol") != std::string::npos) return true;
        return false;
    };
    for (int i = 0; i < 200 && !judged(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(judged()) << LogText();
    EXPECT_EQ(agent_->Stop(), 0) << agent_->Output();
    agent_.reset();
    EXPECT_TRUE(pending.Closed());
}

// Without SSL the service still answers, and the agent says at start that its port is open to reading.
TEST_F(ArchiveServiceTest, WithoutSslTheAgentWarns)
{
    EXPECT_EQ(LogText().find("runs without SSL"), std::string::npos);
    EXPECT_EQ(agent_->Stop(), 0);
    StartAgent(false);
    Connection c(port_);
    EXPECT_EQ(Code(Login(c, "alice", "alice-pw")), "0");
    const std::string warning = "archive search service on port " + std::to_string(port_) + " runs without SSL";
    // The log is written behind the agent's back: wait for the line (bounded).
    for (int i = 0; i < 100 && LogText().find(warning) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(LogText().find(warning), std::string::npos) << LogText();
}

TEST_F(ArchiveServiceTest, UnknownPathsAndSessions)
{
    {
        // Before a login an unknown path closes the connection; the search requests need a session.
        Connection c(port_, ca_);
        EXPECT_EQ(Code(Ask(c, "getarcresults", Group("QP_A_UD_OBJECT_ID", "1"))), "D101");
        EXPECT_TRUE(c.Send(Post("whatever", Group("QP_A_SZ_TRANSACTION_ID", "1"), port_)));
        const Reply r = c.Read();
        EXPECT_NE(r.status, 200);
        EXPECT_TRUE(c.Closed());
    }
    Connection c(port_, ca_);
    ASSERT_EQ(Code(Login(c, "alice", "alice-pw")), "0");
    EXPECT_EQ(Code(Ask(c, "whatever", "")), "D203");
    {
        // A connection that ends without "/logout" takes its user out of the list.
        Connection gone(port_, ca_);
        ASSERT_EQ(Code(Login(gone, "alice", "alice-pw")), "0");
    }
    EXPECT_EQ(Code(Ask(c, "logout", "")), "0");
    EXPECT_TRUE(c.Closed());
    // The lines are written behind the replies, the logout's after its reply: wait for all of them.
    std::string log;
    for (int i = 0; i < 100 && (log.find("Request (Terminate)") == std::string::npos ||
                                log.find("Request (Logout)") == std::string::npos);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = LogText();
    }
    EXPECT_NE(log.find("Request (Terminate)"), std::string::npos) << log;
    EXPECT_NE(log.find("Request (Logout)"), std::string::npos);
    EXPECT_NE(log.find("Unknown Request"), std::string::npos);
    // The logged address is the connection's, whatever the client says of itself.
    Connection liar(port_, ca_);
    ASSERT_EQ(Code(Ask(liar, "login", matest::Credentials("alice", "alice-pw") + Group("vqpIPAddress", "10.9.9.9"))),
              "0");
    for (int i = 0; i < 100 && LogText().find("via 127.0.0.1") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(LogText().find("via 127.0.0.1"), std::string::npos);
    EXPECT_EQ(LogText().find("via 10.9.9.9"), std::string::npos);
}

TEST_F(ArchiveServiceTest, SearchPagesStopAndStoredConversation)
{
    Connection c(port_, ca_);
    ASSERT_EQ(Code(Login(c, "alice", "alice-pw")), "0");
    const std::string number = Search(c, "walrus");
    Reply page = Results(c, number);
    ASSERT_EQ(Code(page), "0");
    EXPECT_EQ(page.Value("QP_A_UW_STATUS"), "9") << LogText();
    EXPECT_EQ(page.Value("QP_A_UD_ARC_START"), "1");
    EXPECT_EQ(page.Value("QP_A_UD_ARC_FINISH"), "2");
    EXPECT_EQ(page.Value("QP_A_UD_ARC_AVAILABLE"), std::to_string(kConversations));
    const matest::Record* results = page.Find("QP_A_FA_RESULTS");
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->nested.size(), 1u);
    const std::string xml = Opened(results->nested[0].value);
    uint32_t length = 0;
    ASSERT_EQ(XmlHitItemInfoLength(xml.c_str(), 1, &length), 0) << xml;
    std::string summary(length + 1, '\0');
    ASSERT_EQ(XmlHitItemInfo(xml.c_str(), 1, summary.data(), length + 1), 0);
    summary.resize(length);

    // Another session, even of the same user, neither reads nor stops this search.
    {
        Connection other(port_, ca_);
        ASSERT_EQ(Code(Login(other, "alice", "alice-pw")), "0");
        EXPECT_EQ(Code(Ask(other, "getarcresults", Group("QP_A_UD_OBJECT_ID", number))), "D121");
        EXPECT_EQ(Code(Ask(other, "stopsearch", Group("QP_A_UD_OBJECT_ID", number))), "D121");
    }
    // The next page, then a stop.
    page = Results(c, number);
    EXPECT_EQ(page.Value("QP_A_UD_ARC_START"), "3");
    EXPECT_EQ(page.Value("QP_A_UD_ARC_FINISH"), "4");
    EXPECT_EQ(Code(Ask(c, "stopsearch", Group("QP_A_UD_OBJECT_ID", number))), "0");
    EXPECT_EQ(Ask(c, "getarcresults", Group("QP_A_UD_OBJECT_ID", number)).Value("QP_A_UW_STATUS"), "4");
    EXPECT_EQ(Code(Ask(c, "stopsearch", "")), "D10E");

    // The stored conversation of a hit.
    const Reply session = Ask(c, "getarcsession", Group("QP_A_SZ_SUMMARY_XML", Sealed(2, summary)));
    ASSERT_EQ(Code(session), "0");
    EXPECT_NE(Opened(session.Value("QP_A_SZ_SESSION_XML")).find("walrus number"), std::string::npos);
    EXPECT_EQ(Code(Ask(c, "getarcsession", "")), "D22C");

    // A page far larger than the hits: all of them at once, and the last page.
    const std::string big = Search(c, "walrus", "4000000000");
    page = Results(c, big);
    EXPECT_EQ(Code(page), "0");
    EXPECT_EQ(page.Value("QP_A_UW_STATUS"), "2");
    EXPECT_EQ(page.Value("QP_A_UD_ARC_FINISH"), std::to_string(kConversations));
}

// A query text whose sealed form passes 4,096 bytes is read whole: the search runs with it and finds the
// one conversation it names, not the whole archive.
TEST_F(ArchiveServiceTest, ALongSealedTextIsSearchedWhole)
{
    Connection c(port_, ca_);
    ASSERT_EQ(Code(Login(c, "alice", "alice-pw")), "0");
    // Blanks outside the phrase count as one: the query stays short while its sealed form is long.
    const std::string words = "\"walrus number 3\"" + std::string(3500, ' ');
    ASSERT_GT(Sealed(2, words).size(), 4096u);
    const Reply page = Results(c, Search(c, words, "10"));
    ASSERT_EQ(Code(page), "0");
    EXPECT_EQ(page.Value("QP_A_UD_ARC_AVAILABLE"), "1") << LogText();
}

TEST_F(ArchiveServiceTest, HostileSummariesReadNothingOutsideTheStore)
{
    Connection c(port_, ca_);
    ASSERT_EQ(Code(Login(c, "alice", "alice-pw")), "0");
    const std::string number = Search(c, "walrus", "1");
    const Reply page = Results(c, number);
    const matest::Record* results = page.Find("QP_A_FA_RESULTS");
    ASSERT_NE(results, nullptr);
    const std::string xml = Opened(results->nested[0].value);
    uint32_t length = 0;
    ASSERT_EQ(XmlHitItemInfoLength(xml.c_str(), 1, &length), 0);
    std::string summary(length + 1, '\0');
    ASSERT_EQ(XmlHitItemInfo(xml.c_str(), 1, summary.data(), length + 1), 0);
    summary.resize(length);

    const size_t open = summary.find("<file>") + 6;
    const size_t close = summary.find("</file>");
    ASSERT_LT(open, close) << summary;
    // A client is given the archive file's name, not the store's path on the agent's disk.
    const std::string name = summary.substr(open, close - open);
    ASSERT_EQ(name.find('/'), std::string::npos) << summary;
    const std::string file = Store() + "/" + name;
    // A copy of a real archive file outside the store, and a link to it inside.
    const std::string outside = Path("outside.maf");
    std::filesystem::copy_file(file, outside);
    std::filesystem::copy_file(file.substr(0, file.size() - 1) + "i", Path("outside.mai"));
    std::filesystem::create_symlink(outside, Store() + "/link.maf");
    std::filesystem::create_symlink(Path("outside.mai"), Store() + "/link.mai");
    auto with = [&](const std::string& path) {
        return summary.substr(0, open) + path + summary.substr(close);
    };
    const std::string hostile[] = {
        with(outside),
        with(Store() + "/../" + std::filesystem::path(folder_.path()).filename().string() + "/outside.maf"),
        with(Store() + "/../../../../../../.." + outside),
        with(Store() + "/link.maf"),
        with(Store() + "/" + name.substr(0, name.size() - 4) + ".mai"),
        with("relative/" + name),
    };
    for (const std::string& s : hostile) {
        const Reply r = Ask(c, "getarcsession", Group("QP_A_SZ_SUMMARY_XML", Sealed(2, s)));
        EXPECT_NE(Code(r), "0") << s;
        EXPECT_EQ(r.Find("QP_A_SZ_SESSION_XML"), nullptr) << s;
    }
    // A summary that names the file by the store's path, as earlier results did, still reads it.
    EXPECT_EQ(Code(Ask(c, "getarcsession", Group("QP_A_SZ_SUMMARY_XML", Sealed(2, with(file))))), "0");
    // The stored length counts, not the summary's: a huge "<slen>" reads the conversation as stored.
    std::string huge = summary;
    const size_t slen = huge.find("<slen>") + 6;
    huge.replace(slen, huge.find("</slen>") - slen, "4294967295");
    const Reply r = Ask(c, "getarcsession", Group("QP_A_SZ_SUMMARY_XML", Sealed(2, huge)));
    EXPECT_EQ(Code(r), "0");
    EXPECT_NE(Opened(r.Value("QP_A_SZ_SESSION_XML")).find("walrus number"), std::string::npos);
    // Garbage where a summary belongs: an error, and the service goes on.
    for (const std::string& junk : {std::string("<info>"), std::string(5000, '<'), std::string("not base64")}) {
        const Reply j = Ask(c, "getarcsession", Group("QP_A_SZ_SUMMARY_XML", junk == "not base64" ? junk : Sealed(2, junk)));
        EXPECT_NE(Code(j), "0");
    }
    EXPECT_EQ(Code(Ask(c, "stopsearch", Group("QP_A_UD_OBJECT_ID", number))), "0");
    std::filesystem::remove(Store() + "/link.maf");
    std::filesystem::remove(Store() + "/link.mai");
}

// A conversation whose segment length is damaged in the store is refused with a clear code instead of
// being read by that length; the others are read and the agent goes on.
TEST_F(ArchiveServiceTest, DamagedSegmentIsRefusedAndTheAgentGoesOn)
{
    Connection c(port_, ca_);
    ASSERT_EQ(Code(Login(c, "alice", "alice-pw")), "0");
    const Reply page = Results(c, Search(c, "walrus", "10"));
    const matest::Record* results = page.Find("QP_A_FA_RESULTS");
    ASSERT_NE(results, nullptr);
    const std::string xml = Opened(results->nested[0].value);
    std::vector<std::string> summaries;
    uint32_t length = 0;
    for (uint32_t hit = 1; XmlHitItemInfoLength(xml.c_str(), hit, &length) == 0; ++hit) {
        std::string summary(length + 1, '\0');
        ASSERT_EQ(XmlHitItemInfo(xml.c_str(), hit, summary.data(), length + 1), 0);
        summaries.push_back(summary.substr(0, length));
    }
    ASSERT_EQ(summaries.size(), size_t(kConversations));

    std::string archive;
    for (const auto& e : std::filesystem::directory_iterator(Store()))
        if (e.path().extension() == ".maf") archive = e.path();
    ASSERT_FALSE(archive.empty());
    // The first segment's length, put back when the test ends.
    struct Damage {
        std::string path;
        char saved[4] = {};
        void Write(const char* bytes, char* keep)
        {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekg(276 + 26);
            if (keep != nullptr) f.read(keep, 4);
            f.seekp(276 + 26);
            f.write(bytes, 4);
        }
        ~Damage() { Write(saved, nullptr); }
    } damage{archive};
    damage.Write("\xFF\xFF\xFF\xFF", damage.saved);

    int refused = 0;
    for (const std::string& summary : summaries) {
        const Reply r = Ask(c, "getarcsession", Group("QP_A_SZ_SUMMARY_XML", Sealed(2, summary)));
        if (Code(r) == "D216") {
            ++refused;
            EXPECT_EQ(r.Find("QP_A_SZ_SESSION_XML"), nullptr);
        } else {
            EXPECT_EQ(Code(r), "0");
            EXPECT_NE(Opened(r.Value("QP_A_SZ_SESSION_XML")).find("walrus number"), std::string::npos);
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(Code(Results(c, Search(c, "walrus"))), "0");
}

}  // namespace

namespace {

// The command-line client's output, and its exit status in *status.
std::string RunArchiveClient(const std::string& arguments, int* status)
{
    std::string output;
    FILE* pipe = popen((std::string(QPARC_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

TEST_F(ArchiveServiceTest, CommandLineClientSearchesPagesAndShows)
{
    const std::string login =
        "--ca " + ca_ + " --port " + std::to_string(port_) + " --user alice --password alice-pw ";
    int status = -1;
    std::string out = RunArchiveClient(login + "search --text walrus --page 2 --from 2020-09-01 --to 2020-09-30", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(std::to_string(kConversations) + " hit(s)"), std::string::npos) << out;
    size_t lines = 0;
    for (size_t at = out.find("[alice]"); at != std::string::npos; at = out.find("[alice]", at + 1)) ++lines;
    EXPECT_EQ(lines, size_t(kConversations)) << out;

    out = RunArchiveClient(login + "show 3 --text walrus", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("<conv"), std::string::npos) << out;
    EXPECT_NE(out.find("walrus number"), std::string::npos) << out;

    out = RunArchiveClient(login + "search --text walrus --to 2020-08-31", &status);
    EXPECT_NE(out.find("0 hit(s)"), std::string::npos) << out;
    out = RunArchiveClient("--ca " + ca_ + " --port " + std::to_string(port_) + " --user bob --password bob-pw search",
                           &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("0xD202"), std::string::npos) << out;

    // The text is looked for in the messages: words that only stand in the participants' DNs, user ids
    // and the conversations' ids find nothing.
    for (const std::string word : {"users", "cn", "alice", "c1"}) {
        out = RunArchiveClient(login + "search --text " + word + " --from 2020-09-01 --to 2020-09-30",
                               &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("0 hit(s)"), std::string::npos) << word << "\n" << out;
    }
}

// One user's open searches are bounded across connections and refused with a code that the client tells
// in words; the searches of a connection end with it.
TEST_F(ArchiveServiceTest, OpenSearchesAreBoundedAndEndWithTheirConnection)
{
    const std::string login =
        "--ca " + ca_ + " --port " + std::to_string(port_) + " --user alice --password alice-pw ";
    Connection other(port_, ca_);
    ASSERT_EQ(Code(Login(other, "alice", "alice-pw")), "0");
    {
        Connection first(port_, ca_);
        ASSERT_EQ(Code(Login(first, "alice", "alice-pw")), "0");
        for (size_t i = 0; i < ARC_SEARCH_USER_MAX; ++i)
            Search(first, "walrus");
        EXPECT_EQ(Code(AskSearch(other, "walrus")), "D242");
        int status = 0;
        const std::string out = RunArchiveClient(login + "search --text walrus", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find("(0xD242): too many of your archive searches are open"), std::string::npos) << out;
    }
    // The agent sees the first connection's end a moment later.
    std::string code;
    for (int i = 0; i < 100 && (code = Code(AskSearch(other, "walrus"))) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(code, "0");
    int status = -1;
    const std::string out = RunArchiveClient(login + "search --text walrus", &status);
    EXPECT_EQ(status, 0) << out;
}

// An archive user's searches and reads are logged at the Normal level: who, from where, looking for what,
// and which conversation they read; never the enciphered values.
TEST_F(ArchiveServiceTest, SearchesAndReadsAreAudited)
{
    EXPECT_EQ(agent_->Stop(), 0);
    StartAgent(true, {}, "-loglevel=n");
    Connection c(port_, ca_);
    ASSERT_EQ(Code(Login(c, "alice", "alice-pw")), "0");
    const std::string number = Search(c, "walrus", "1");
    const Reply page = Results(c, number);
    const matest::Record* results = page.Find("QP_A_FA_RESULTS");
    ASSERT_NE(results, nullptr);
    const std::string xml = Opened(results->nested[0].value);
    uint32_t length = 0;
    ASSERT_EQ(XmlHitItemInfoLength(xml.c_str(), 1, &length), 0);
    std::string summary(length + 1, '\0');
    ASSERT_EQ(XmlHitItemInfo(xml.c_str(), 1, summary.data(), length + 1), 0);
    summary.resize(length);
    ASSERT_EQ(Code(Ask(c, "getarcsession", Group("QP_A_SZ_SUMMARY_XML", Sealed(2, summary)))), "0");

    const std::string dn = slapd_->user_dn("alice");
    const size_t sid = summary.find("<sid>") + 5;
    const std::string criteria = "text \"walrus\"; from 2020-01-01 00:00 to 2021-01-01 00:00 UTC";
    const std::string searched = "Archive search " + number + " by " + dn + " from 127.0.0.1: " + criteria;
    const std::string read = "Archive conversation read by " + dn + " from 127.0.0.1: " +
                             summary.substr(sid, summary.find("</sid>") - sid) + " (conversation c";
    std::string log;
    auto logged = [&](const std::string& line) { return log.find(line) != std::string::npos; };
    for (int i = 0; i < 100 && !(logged(searched) && logged(read)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = LogText();
    }
    EXPECT_NE(log.find(searched), std::string::npos) << log;
    EXPECT_NE(log.find(read), std::string::npos) << log;
    EXPECT_NE(log.find("2020-09-13 12:26 UTC: alice)"), std::string::npos) << log;
    EXPECT_EQ(log.find(Sealed(2, "walrus")), std::string::npos);
    // The requests' own lines stay at the Diagnostic level.
    EXPECT_EQ(log.find("Request (Create Archive Search)"), std::string::npos);
}

}  // namespace
