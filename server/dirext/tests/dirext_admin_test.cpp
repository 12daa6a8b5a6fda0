// The administrative extended operations against a scripted responder: each member's request bytes and
// OID pair, and its reading of good and faulty answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/dirclient/tests/sdk_loader.h"
#include "server/dirext/dirext.h"
#include "server/dirext/tests/scripted_responder.h"

namespace {

// Calls the loaded extension library over a client session to a local responder and compares the
// bytes that arrive there. A test looks its functions up by name with Get, then gives Run a script
// of answers and a lambda; Run makes one call per answer and returns the result codes beside the
// recorded request values. The small BER helpers build both the expected requests and the scripted
// replies, so the expectations do not lean on the library's own encoder. One test is a table of
// operations that return just a code, the other covers operations that fill an output argument.
const std::string kPrefix = "2.16.840.1.187253.1.27.100.";

// Writes the length as a single byte, so content must stay below 128 bytes; from 128 on, that byte
// would read as a long-form marker. Tag 0x04 with "o=x" gives 04 03 6F 3D 78. A result can be the
// content of another call, which is how nested sequences are built.
std::string Tlv(char tag, const std::string& content)
{
    return std::string(1, tag) + static_cast<char>(content.size()) + content;
}
std::string Str(const std::string& text) { return Tlv('\x04', text); }
// One content byte, read by BER as two's complement: 0 to 127 come out as given, but 200 would
// read as -56. Int(5) is 02 01 05.
std::string Int(int n) { return Tlv('\x02', std::string(1, static_cast<char>(n))); }
std::string Seq(const std::string& content) { return Tlv('\x30', content); }

class DirExtAdminTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test looks up names in a
    // library that did not load.
    void SetUp() override { ASSERT_TRUE(client_.loaded() && ext_.loaded()) << dlerror(); }
    template <typename F>
    F* Get(const char* name)
    {
        // A missing name is a non-fatal failure and null is returned. Both tests therefore check
        // HasFailure after their lookups, before calling through the pointers.
        auto* f = ext_.Get<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Runs `call` once per scripted answer on one session; returns the codes and the request values.
    std::pair<std::vector<int>, std::vector<std::string>> Run(std::vector<qptest::ScriptedExtendedResponse> script,
                                                              const std::function<int(LDAP*)>& call)
    {
        // The script must not be moved from here, because its size sets the number of calls below.
        qptest::ScriptedResponder responder(script);
        std::vector<int> codes;
        {
            // The block ends the session before the recorded requests are read.
            qptest::Session session(sdk_, sdk_.ldap_init("127.0.0.1", responder.port()));
            // Extended operations belong to LDAPv3, so the version is set before the first call.
            int version = LDAP_VERSION3;
            sdk_.ldap_set_option(session.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
            for (size_t i = 0; i < script.size(); ++i) codes.push_back(call(session.get()));
        }
        return {codes, responder.requests()};
    }

    // Order matters: members are built from top to bottom and destroyed in reverse, so sdk_ finds
    // client_ already loaded and is gone before the library is released.
    qptest::LoadedLibrary client_{QP_DIRCLIENT_LIB};
    qptest::LoadedLibrary ext_{QP_DIREXT_LIB};
    qptest::Sdk sdk_{client_};
};

// Runs a table of operations that report through their result code alone, then checks that bad
// arguments are refused before anything is sent.
TEST_F(DirExtAdminTest, RequestsWithoutOutput)
{
    struct Case {
        const char* name;
        std::function<int(LDAP*)> call;
        // Last number of the response OID; it is appended to kPrefix.
        int response;
        // The exact bytes expected as request value; empty for operations that send no parameters.
        std::string request;
    };
    auto* split = Get<decltype(::ldap_split_partition)>("ldap_split_partition");
    auto* create = Get<decltype(::ldap_create_naming_context)>("ldap_create_naming_context");
    auto* add = Get<decltype(::ldap_add_replica)>("ldap_add_replica");
    auto* refresh = Get<decltype(::ldap_refresh_server)>("ldap_refresh_server");
    auto* receive = Get<decltype(::ldap_receive_all_updates)>("ldap_receive_all_updates");
    auto* send = Get<decltype(::ldap_send_all_updates)>("ldap_send_all_updates");
    auto* sync = Get<decltype(::ldap_request_partition_sync)>("ldap_request_partition_sync");
    auto* filter = Get<decltype(::ldap_set_replication_filter)>("ldap_set_replication_filter");
    auto* trigger = Get<decltype(::ldap_trigger_back_process)>("ldap_trigger_back_process");
    auto* orphan = Get<decltype(::ldap_remove_orphan_partition)>("ldap_remove_orphan_partition");
    ASSERT_FALSE(HasFailure());
    // The order on the wire is often not that of the arguments: split takes the name first but
    // sends 5 ahead of it. Null arguments differ too: the last one of receive goes out as
    // "unusedParam", that of send as an empty string. In a filter text one $ separates names, $$
    // ends a class and $$$ ends the list, so "user$cn$sn$$group$member$$$" becomes two inner
    // sequences. The number given to trigger shows up in the OID (2 expects 48, 6 expects 56), not
    // in the request value.
    const Case cases[] = {
        {"split", [&](LDAP* ld) { return split(ld, "o=x", 5); }, 4, Int(5) + Str("o=x")},
        {"alias", [&](LDAP* ld) { return create(ld, "o=x", 0); }, 4, Int(0) + Str("o=x")},
        {"add replica", [&](LDAP* ld) { return add(ld, "o=x", "cn=s", LDAP_RT_SECONDARY, 2); }, 8,
         Int(2) + Int(1) + Str("cn=s") + Str("o=x")},
        {"refresh", [&](LDAP* ld) { return refresh(ld); }, 10, ""},
        {"receive", [&](LDAP* ld) { return receive(ld, "o=x", "cn=t", nullptr); }, 22,
         Str("o=x") + Str("cn=t") + Str("unusedParam")},
        {"send", [&](LDAP* ld) { return send(ld, "o=x", nullptr); }, 24, Str("o=x") + Str("")},
        {"sync", [&](LDAP* ld) { return sync(ld, "cn=s", "o=x", 9); }, 26, Str("cn=s") + Str("o=x") + Int(9)},
        {"filter", [&](LDAP* ld) { return filter(ld, "cn=s", "user$cn$$$"); }, 36,
         Str("cn=s") + Seq(Seq(Str("user") + Seq(Str("cn"))))},
        {"filter of two", [&](LDAP* ld) { return filter(ld, "cn=s", "user$cn$sn$$group$member$$$"); }, 36,
         Str("cn=s") + Seq(Seq(Str("user") + Seq(Str("cn") + Str("sn"))) + Seq(Str("group") + Seq(Str("member"))))},
        {"janitor", [&](LDAP* ld) { return trigger(ld, 2); }, 48, ""},
        {"purge", [&](LDAP* ld) { return trigger(ld, 6); }, 56, ""},
        {"orphan", [&](LDAP* ld) { return orphan(ld, "cn=s", "o=y"); }, 42, Str("cn=s") + Str("o=y")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string oid = kPrefix + std::to_string(c.response);
        // A good answer, then one whose OID is the neighbour's: the request still succeeded on the server.
        const auto [codes, requests] =
            Run({{0, oid, std::nullopt}, {0, kPrefix + std::to_string(c.response + 10), std::nullopt}}, c.call);
        // The second code shows that a success answer with the wrong OID is still turned into an
        // error.
        EXPECT_EQ(codes, (std::vector<int>{LDAP_SUCCESS, LDAP_NOT_SUPPORTED}));
        // Fatal, because the next line indexes the list.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], c.request);
    }
    // Refused without a request.
    EXPECT_EQ(trigger(nullptr, 1), LDAP_PARAM_ERROR);
    // A single answer is scripted, so the lambda runs once. If one of the refused calls did reach
    // the responder, it would use up that answer and add to the recorded requests.
    const auto [codes, requests] = Run({{0, kPrefix + "44", std::nullopt}}, [&](LDAP* ld) {
        EXPECT_EQ(trigger(ld, 7), LDAP_PARAM_ERROR);
        // A class without attributes is refused, and so is a list that lacks its closing $$$.
        EXPECT_EQ(filter(ld, "cn=s", "user"), LDAP_PARAM_ERROR);
        EXPECT_EQ(filter(ld, "cn=s", "user$cn"), LDAP_PARAM_ERROR);
        // Here the second name is null; in the table above a null last argument is accepted.
        EXPECT_EQ(receive(ld, "o=x", nullptr, "cn=f"), LDAP_PARAM_ERROR);
        EXPECT_EQ(split(ld, nullptr, 0), LDAP_PARAM_ERROR);
        return trigger(ld, 1);
    });
    EXPECT_EQ(codes, std::vector<int>{LDAP_SUCCESS});
    // Exactly one request, with an empty value: the one from the final trigger call.
    EXPECT_EQ(requests, std::vector<std::string>{""});
}

// Covers operations that decode a reply into an output argument, with faulty replies mixed in to
// pin down which code each kind of fault gives.
TEST_F(DirExtAdminTest, RequestsWithOutput)
{
    auto* count = Get<decltype(::ldap_partition_entry_count)>("ldap_partition_entry_count");
    auto* info = Get<decltype(::ldap_get_replica_info)>("ldap_get_replica_info");
    auto* bind_dn = Get<decltype(::ldap_get_bind_dn)>("ldap_get_bind_dn");
    auto* list = Get<decltype(::ldap_list_replicas)>("ldap_list_replicas");
    auto* get_filter = Get<decltype(::ldap_get_replication_filter)>("ldap_get_replication_filter");
    auto* rights = Get<decltype(::ldap_get_effective_privileges)>("ldap_get_effective_privileges");
    auto* memfree = Get<decltype(::dirext_memfree)>("dirext_memfree");
    ASSERT_FALSE(HasFailure());

    // Shared by the four calls below; 99 differs from the scripted 7, so a result that was not
    // stored would show.
    unsigned long n = 99;
    const auto counted = Run({{0, kPrefix + "14", Int(7)},
                              {0, kPrefix + "14", std::nullopt},
                              {0, kPrefix + "14", Str("7")},
                              {LDAP_NO_SUCH_OBJECT, std::nullopt, std::nullopt}},
                             [&](LDAP* ld) { return count(ld, "o=x", &n); });
    // In script order: a good integer, a reply without a value, a value of the wrong type, and a
    // server error that is passed on as it came.
    EXPECT_EQ(counted.first, (std::vector<int>{0, LDAP_OPERATIONS_ERROR, LDAP_ENCODING_ERROR, LDAP_NO_SUCH_OBJECT}));
    // Still 7 after three failures, so a failed call leaves the output alone.
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(counted.second[0], Str("o=x"));

    LDAPReplicaInfo replica{};
    const std::string long_dn(800, 'd');
    const auto infos = Run({{0, kPrefix + "18", Int(1) + Int(2) + Int(3) + Int(4) + Int(5) +
                                                    Tlv('\x04', "o=x") + Int(2) + Int(8)},
                            {0, kPrefix + "18", Int(1) + Int(2)}},
                           [&](LDAP* ld) { return info(ld, "o=x", "cn=s", &replica); });
    // The second reply stops after two integers and is refused; the checks below still find the
    // values of the first.
    EXPECT_EQ(infos.first, (std::vector<int>{0, LDAP_ENCODING_ERROR}));
    // The server name goes out first, although the call takes it second.
    EXPECT_EQ(infos.second[0], Str("cn=s") + Str("o=x"));
    EXPECT_EQ(std::make_tuple(replica.rootID, replica.localReplicaID, std::string(replica.namingContextDN),
                              replica.replicaType, replica.flags),
              std::make_tuple(1, 5, std::string("o=x"), LDAP_RT_READONLY, 8));

    std::vector<std::string> identities;
    // Written by hand because Tlv has no long form: 82 announces two length bytes, and 03 20 is 3
    // * 256 + 32 = 800.
    const std::string long_value = std::string("\x04\x82\x03\x20", 4) + long_dn;
    const auto bound = Run({{0, kPrefix + "32", Str("cn=me")}, {0, kPrefix + "32", long_value}}, [&](LDAP* ld) {
        char* identity = nullptr;
        const int rc = bind_dn(ld, &identity);
        if (identity) identities.emplace_back(identity);
        memfree(identity);
        return rc;
    });
    EXPECT_EQ(bound.first, (std::vector<int>{0, 0}));
    // An identity of 800 characters is cut to its first 770 and still counts as success.
    EXPECT_EQ(identities, (std::vector<std::string>{"cn=me", long_dn.substr(0, 770)}));

    std::vector<std::string> replicas;
    const auto listed = Run({{0, kPrefix + "20", Seq(Str("cn=a") + Str("cn=b"))}}, [&](LDAP* ld) {
        char** values = nullptr;
        const int rc = list(ld, "cn=s", &values);
        // The list ends with a null pointer, and the loop also copes with no list at all.
        for (char** v = values; v && *v; ++v) replicas.emplace_back(*v);
        // This list is released with the client library's ldap_value_free, unlike the single
        // texts, which go to dirext_memfree.
        if (values) sdk_.ldap_value_free(values);
        return rc;
    });
    EXPECT_EQ(listed.first, std::vector<int>{0});
    EXPECT_EQ(replicas, (std::vector<std::string>{"cn=a", "cn=b"}));

    std::vector<std::string> filters;
    const std::string two = Seq(Seq(Str("user") + Seq(Str("cn") + Str("sn"))) + Seq(Str("group") + Seq(Str("member"))));
    const auto read = Run({{0, kPrefix + "38", two},
                           {0, kPrefix + "99", Seq(Seq(Str("user") + Seq(Str("cn"))))},  // any OID will do
                           {0, std::nullopt, two},
                           {0, kPrefix + "38", std::nullopt},
                           {0, kPrefix + "38", Str("user")},
                           {0, kPrefix + "38", Seq(Seq(Str("user") + Seq(Str("cn"))) + Str("x"))}},
                          [&](LDAP* ld) {
                              char* text = nullptr;
                              const int rc = get_filter(ld, "cn=s", &text);
                              if (text) filters.emplace_back(text);
                              memfree(text);
                              return rc;
                          });
    // A reply without an OID is not supported, one without a value is an operations error, and a
    // string where a sequence belongs is a decoding error, at the top or inside the list.
    EXPECT_EQ(read.first, (std::vector<int>{0, 0, LDAP_NOT_SUPPORTED, LDAP_OPERATIONS_ERROR, LDAP_DECODING_ERROR,
                                            LDAP_DECODING_ERROR}));
    // Two texts from six calls: the failing ones handed out none. The text has the same $ form
    // that ldap_set_replication_filter takes.
    EXPECT_EQ(filters, (std::vector<std::string>{"user$cn$sn$$group$member$$$", "user$cn$$$"}));

    int privileges = 0;
    const auto checked = Run({{0, kPrefix + "34", Int(6)}},
                             [&](LDAP* ld) { return rights(ld, "o=x", "cn=t", "cn", &privileges); });
    EXPECT_EQ(checked.first, std::vector<int>{0});
    // Unlike several operations above, this one sends its names in argument order.
    EXPECT_EQ(checked.second[0], Str("o=x") + Str("cn=t") + Str("cn"));
    EXPECT_EQ(privileges, 6);
}

}  // namespace
