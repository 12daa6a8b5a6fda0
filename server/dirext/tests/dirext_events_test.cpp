// Event monitoring against a scripted responder: the monitor request's bytes, the monitor response with
// its refused events, and event intermediate responses decoded into records (and refused when faulty).
#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace std::string_literals;

#include "platform/dirclient/tests/sdk_loader.h"
#include "server/dirext/dirext.h"
#include "server/dirext/tests/scripted_responder.h"

namespace {

// Response names are built as this prefix plus a last arc, so a test can switch from the monitor
// response (80) to an event (81) or to a name that is neither (82).
const std::string kPrefix = "2.16.840.1.187253.1.27.100.";

// Writes the length as a single byte, so content must stay under 128 bytes; from 0x80 on, that
// byte would be read as the start of a long-form length.
std::string Tlv(char tag, const std::string& content)
{
    return std::string(1, tag) + static_cast<char>(content.size()) + content;
}
std::string Str(const std::string& text) { return Tlv('\x04', text); }
// Holds one content byte, so it encodes 0 to 127 only; a larger number such as 300 is spelled out
// with Tlv as the bytes 01 2c.
std::string Int(int n) { return Tlv('\x02', std::string(1, static_cast<char>(n))); }
std::string Seq(const std::string& content) { return Tlv('\x30', content); }
std::string Event(int type, const std::string& data) { return Seq(Int(type) + Int(0) + data); }

// Declares a member with the same name as the library function. Inside the fixture the unqualified
// name then means the pointer looked up in ext_, while `::name` supplies the type from the header.
#define QP_EXT_CALL(name) decltype(&::name) name = ext_.Get<decltype(::name)>(#name)

class DirExtEventsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test calls through a null
        // pointer.
        ASSERT_TRUE(client_.loaded() && ext_.loaded()) << dlerror();
        ASSERT_TRUE(ldap_monitor_events && ldap_monitor_events_filtered && ldap_parse_monitor_events_response &&
                    ldap_parse_ds_event && ldap_event_free && dirext_memfree);
    }
    // Sends one monitor request to a responder that answers with `intermediates` and a final response;
    // hands each received message to `check` and returns the request's value.
    std::string Monitor(const qptest::ScriptedExtendedResponse& answer,
                        const std::function<void(LDAP*, LDAPMessage*, int kind)>& check)
    {
        // The responder outlives the inner block on purpose: the session must end first, because
        // requests() joins the serving thread, which goes on reading until the connection closes
        // or a wait runs out.
        qptest::ScriptedResponder responder({answer});
        {
            qptest::Session session(sdk_, sdk_.ldap_init("127.0.0.1", responder.port()));
            int version = LDAP_VERSION3;
            sdk_.ldap_set_option(session.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
            // The second type does not fit in one byte, so the request must show both a one-byte
            // integer and a two-byte one.
            EVT_EventSpecifier events[] = {{1, 2}, {300, 0}};
            int id = -1;
            EXPECT_EQ(ldap_monitor_events(session.get(), 2, events, &id), LDAP_SUCCESS);
            // Takes one message at a time. Intermediate responses arrive as 0x79 and keep the loop
            // going; the extended response, 0x78, ends it.
            for (int done = 0; !done;) {
                struct timeval wait{5, 0};
                LDAPMessage* message = nullptr;
                const int kind = sdk_.ldap_result(session.get(), id, 0, &wait, &message);
                // Covers both a timeout (0) and an error (-1); there is no message to free in
                // either case.
                if (kind <= 0) {
                    ADD_FAILURE() << "no answer";
                    break;
                }
                // The check only borrows the message, which is freed right after it, so a check
                // must neither free it nor keep it.
                check(session.get(), message, kind);
                done = kind == 0x78;
                sdk_.ldap_msgfree(message);
            }
        }
        return responder.requests().at(0);
    }

    // Declaration order matters: both libraries must be loaded before sdk_ and the function
    // pointers below are initialized from them.
    qptest::LoadedLibrary client_{QP_DIRCLIENT_LIB};
    qptest::LoadedLibrary ext_{QP_DIREXT_LIB};
    qptest::Sdk sdk_{client_};
    QP_EXT_CALL(ldap_monitor_events);
    QP_EXT_CALL(ldap_monitor_events_filtered);
    QP_EXT_CALL(ldap_parse_monitor_events_response);
    QP_EXT_CALL(ldap_parse_ds_event);
    QP_EXT_CALL(ldap_event_free);
    QP_EXT_CALL(dirext_memfree);
};

TEST_F(DirExtEventsTest, RequestAndResponse)
{
    int code = -1, bad = -1;
    EVT_EventSpecifier* refused = nullptr;
    // One refused event, type 300 (01 2c). The `s` suffix keeps the zero byte, which a plain
    // literal would lose as its terminator.
    const auto request = Monitor({0, kPrefix + "80", Seq(Int(1) + Tlv('\x31', Seq(Tlv('\x02', "\x01\x2c") + Tlv('\x0a', "\x00"s))))},
                                 [&](LDAP* ld, LDAPMessage* message, int) {
                                     EXPECT_EQ(ldap_parse_monitor_events_response(ld, message, &code, nullptr, &bad,
                                                                                 &refused, 0),
                                               LDAP_SUCCESS);
                                 });
    // The leading 2 is the number of events, followed by a set with one sequence per specifier:
    // {1, 2} gives integer 1 and enumerated 2, {300, 0} gives integer 01 2c and enumerated 0.
    EXPECT_EQ(request, Seq(Int(2) + Tlv('\x31', Seq(Int(1) + Tlv('\x0a', "\x02")) + Seq(Tlv('\x02', "\x01\x2c") + Tlv('\x0a', "\x00"s)))));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(bad, 1);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused[0].eventType, 300);
    // The array was allocated by the library, so the library's own release function has to free
    // it.
    dirext_memfree(refused);

    // The event response's OID where the monitor response belongs: 84, also as the session's code.
    Monitor({0, kPrefix + "81", std::nullopt}, [&](LDAP* ld, LDAPMessage* message, int) {
        EXPECT_EQ(ldap_parse_monitor_events_response(ld, message, &code, nullptr, &bad, &refused, 0),
                  LDAP_DECODING_ERROR);
        int stored = 0;
        sdk_.ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &stored);
        EXPECT_EQ(stored, LDAP_DECODING_ERROR);
    });
    int id = 0;
    EXPECT_EQ(ldap_monitor_events(nullptr, 1, nullptr, &id), LDAP_PARAM_ERROR);
}

TEST_F(DirExtEventsTest, EventsAreDecoded)
{
    // The first integer is checked as `seconds` and the third as `event`, so distinct numbers
    // reveal swapped fields.
    const std::string stamp = Seq(Int(10) + Int(2) + Int(3));
    // Four strings are the accepted number; `five` adds one more and must make the whole event
    // fail.
    const std::string four = Tlv('\xa7', Str("a") + Str("b") + Str("c") + Str("d"));
    const std::string five = Tlv('\xa7', Str("a") + Str("b") + Str("c") + Str("d") + Str("e"));
    const std::string referral = Seq(Int(9) + Str("addr"));
    // `check` may be null when `rc` is an error, since it is called only after a successful parse.
    struct Case {
        std::string value;
        int rc;
        std::function<void(void*)> check;
    };
    // The order here is the order of sending, and the index of a case is its only link to the
    // received message. Several good values are followed by a variant with one fault, such as a
    // count of 3 with one referral, or an unknown parameter tag.
    const std::vector<Case> cases = {
        {Event(1, Tlv('\x61', Str("cn=p") + Str("cn=e") + Str("user") + stamp + Int(7) + Int(1))), 0,
         [](void* data) {
             // The value stops after the last integer, so the optional new DN is absent and must
             // come out as null.
             auto* r = static_cast<EVT_EntryInfo*>(data);
             EXPECT_STREQ(r->entryDN, "cn=e");
             EXPECT_EQ(r->creationTime.seconds, 10u);
             EXPECT_EQ(r->verb, 7u);
             EXPECT_EQ(r->newDN, nullptr);
         }},
        {Event(2, Tlv('\x6a', "")), 0, [](void* data) { EXPECT_EQ(data, nullptr); }},
        {Event(3, Tlv('\x63', Int(1) + Int(2) + Int(3) + Int(4) + Tlv('\x85', "cn=p") + Tlv('\x86', Int(5) + Int(6)) + four)),
         0,
         [](void* data) {
             // Four integers come first, the last being 4; the 0x86 element holds 5 and 6, so
             // index 1 must give 6.
             auto* r = static_cast<EVT_EventData*>(data);
             EXPECT_EQ(r->curProcess, 4u);
             EXPECT_EQ(r->intValues[1], 6u);
             EXPECT_STREQ(r->strValues[3], "d");
         }},
        {Event(3, Tlv('\x63', Int(1) + Int(2) + Int(3) + Int(4) + Tlv('\x85', "cn=p") + five)), LDAP_DECODING_ERROR, nullptr},
        {Event(4, Tlv('\x66', Str("cn=e") + Int(1) + Str("cn=v") + Seq(Int(3) + Seq(referral + referral + referral)))), 0,
         [](void* data) {
             // Looking at the last of three referrals shows that the whole array was filled, not
             // just its first element.
             auto* r = static_cast<EVT_SEVInfo*>(data);
             ASSERT_EQ(r->referralCount, 3);
             EXPECT_EQ(r->referrals[2].length, 4);
             EXPECT_EQ(std::string(reinterpret_cast<char*>(r->referrals[2].address), 4), "addr");
         }},
        {Event(4, Tlv('\x66', Str("cn=e") + Int(1) + Str("cn=v") + Seq(Int(3) + Seq(referral)))), LDAP_DECODING_ERROR, nullptr},
        {Event(5, Tlv('\x67', Str("cn=c") + Int(1) + Str(std::string(32, 'n')) + Str("d") + Str("m"))), LDAP_DECODING_ERROR, nullptr},
        {Event(5, Tlv('\x68', Int(1) + Str("\x7f\x00\x00\x01"s))), 0,
         [](void* data) {
             auto* r = static_cast<EVT_NetAddress*>(data);
             EXPECT_EQ(r->length, 4u);
             EXPECT_EQ(r->data[0], 0x7f);
         }},
        {Event(6, Tlv('\x6d', Int(3) + Str("name") + Tlv('\x84', "text"))), 0,
         [](void* data) { EXPECT_STREQ(static_cast<EVT_ChangeConfigParm*>(data)->value.utf8Str, "text"); }},
        {Event(6, Tlv('\x6d', Int(5) + Str("name") + Tlv('\x84', "text"))), LDAP_DECODING_ERROR, nullptr},
        {Event(7, Tlv('\x70', Int(1) + Int(2) + Str("cn=p") + Str("%s") + Int(3) + Int(3) +
                                 Seq(Tlv('\x82', "x") + Tlv('\x87', Int(1) + Seq(stamp)) + Tlv('\x83', "bin")))), 0,
         [](void* data) {
             // The count comes from the integer before the sequence, not from the format, which
             // has a single %s. The three parameters are a text, a counted list with one time
             // stamp, and three raw bytes.
             auto* r = static_cast<EVT_DebugInfo*>(data);
             ASSERT_EQ(r->paramCount, 3);
             EXPECT_STREQ(r->parameters[0].value.utf8Str, "x");
             EXPECT_EQ(r->parameters[1].value.timeStampVector.timeStamps[0].event, 3u);
             EXPECT_EQ(r->parameters[2].value.binary.size, 3);
         }},
        {Event(7, Tlv('\x70', Int(1) + Int(2) + Str("cn=p") + Str("%s") + Int(3) + Int(2) + Seq(Tlv('\x82', "x") + Tlv('\x89', "")))),
         LDAP_DECODING_ERROR, nullptr},
        {Seq(Int(1)), LDAP_DECODING_ERROR, nullptr},
    };
    qptest::ScriptedExtendedResponse answer{0, kPrefix + "80", Seq(Int(0))};
    for (const auto& c : cases) answer.intermediates.emplace_back(kPrefix + "81", c.value);
    answer.intermediates.emplace_back(kPrefix + "82", Event(1, ""));  // not an event response
    size_t next = 0;
    Monitor(answer, [&](LDAP* ld, LDAPMessage* message, int kind) {
        // Skips the final extended response, which carries no event and must not advance `next`.
        if (kind != 0x79) return;
        SCOPED_TRACE(next);
        int type = -1, result = -1;
        // Starts as a non-null marker, so finding null afterwards proves that the parser itself
        // cleared the output, both on failure and for an event without data.
        void* data = reinterpret_cast<void*>(1);
        const int rc = ldap_parse_ds_event(ld, message, &type, &result, &data, 0);
        // The message after the last case has the response name ending in 82 and must be refused
        // for that name.
        if (next == cases.size()) {
            EXPECT_EQ(rc, LDAP_DECODING_ERROR);
        } else {
            EXPECT_EQ(rc, cases[next].rc);
            if (rc == 0) cases[next].check(data);
            else EXPECT_EQ(data, nullptr);
        }
        // Runs after the check, which reads into this memory; after a failed parse the call is
        // made with null.
        ldap_event_free(rc == 0 ? data : nullptr);
        ++next;
    });
    // Without this count, a run in which no intermediate response arrived would pass with no case
    // checked.
    EXPECT_EQ(next, cases.size() + 1);
}

}  // namespace
