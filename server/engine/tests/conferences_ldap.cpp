// Conferences and their traffic between users on real sockets (the stand-in agent of the session tests):
// two- and three-party conferences, messages in order, typing, invitations accepted and declined, leaving,
// undeliverable messages, auto-replies, refused posts from users who do not take part, conversation
// records handed on past the size threshold and when idle, user search with hostile values, and messages
// sent from several threads at once.
#include <map>
#include <mutex>

#include "server/base/tests/field_render.h"
#include "server/engine/conference_traffic.h"
#include "server/engine/conferences.h"
#include "server/engine/conversation_records.h"
#include "server/engine/engine_fields.h"
#include "server/engine/presence.h"
#include "server/engine/tests/session_test_agent.h"
#include "server/engine/user_search.h"

namespace {

using namespace session_test;
using engine_fields::FieldArray;
using Event = Client::Event;

// A request naming a conference (or none for a creation) and users; `nested` adds one nested array.
FieldArray Request(const std::string& guid, const std::vector<std::string>& dns, const char* nestedTag = nullptr,
                   const std::vector<std::pair<const char*, std::string>>& nestedTexts = {})
{
    FieldArray request;
    FieldArray conversation;
    if (!guid.empty()) field_test::AddText(conversation.out(), QP_A_SZ_OBJECT_ID, guid);
    if (nestedTag != nullptr && std::string_view(nestedTag) == QP_A_FA_CONVERSATION)
        for (const auto& [tag, text] : nestedTexts) field_test::AddText(conversation.out(), tag, text);
    if (!conversation.empty()) field_test::AddNested(request.out(), QP_A_FA_CONVERSATION, conversation);
    for (const std::string& dn : dns) field_test::AddText(request.out(), QP_A_SZ_DN, dn);
    if (nestedTag != nullptr && std::string_view(nestedTag) != QP_A_FA_CONVERSATION) {
        FieldArray nested;
        for (const auto& [tag, text] : nestedTexts) field_test::AddText(nested.out(), tag, text);
        field_test::AddNested(request.out(), nestedTag, nested);
    }
    return request;
}

std::string NestedText(FIELD* array, const char* holder, const char* tag)
{
    FIELD* outer = engine_fields::FindPresent(array, holder);
    if (outer == nullptr) return "";
    FIELD* inner = engine_fields::FindPresent(reinterpret_cast<FIELD*>(outer->value), tag);
    return inner != nullptr ? std::string(engine_fields::TextOf(*inner)) : "";
}

class ConferenceTest : public EngineSessionsTest {
  protected:
    static void SetUpTestSuite()
    {
        std::string ldif;
        auto user = [&](const char* name, const char* extra) {
            ldif += "dn: cn=" + std::string(name) + ",ou=users,@SUFFIX@\nobjectClass: inetOrgPerson\n" +
                    "objectClass: qpTestUserExtension\ncn: " + name + "\nsn: Sur" + name + "\ngivenName: Given" +
                    name + "\nuserPassword: " + name + "-pw\n" + extra + "\n";
        };
        user("cona", "vqpArchive: 1\nvqpQuery: 1\n");
        user("conb", "");
        user("conc", "");
        user("cond", "");
        user("cone", "");
        user("conf", "");  // keeps the deny list of the privacy test to itself
        user("secret", "");
        EngineSessionsTest::SetUpUsers(ldif);
    }

    void SetUp() override
    {
        EngineSessionsTest::SetUp();
        if (HasFatalFailure()) return;
        g_otherCallback = [this](uint16_t code, void* data) -> uint32_t {
            if (code != QP_CB_CONVERSATION_RECORD) return 0;
            std::lock_guard lock(recordsLock_);
            FIELD** segment = static_cast<FIELD**>(data);
            if (refuseRecords_ > 0) {
                --refuseRecords_;
                return 1;  // could not take it
            }
            records_.push_back(field_test::Render(*segment));
            return 0;  // read during the call; the engine frees it
        };
    }

    // Logs `name` in on a new client and makes it available (status 2) unless told otherwise.
    Client& Online(const std::string& name, uint16_t status = 2, const std::string& autoReply = "")
    {
        auto client = std::make_unique<Client>(port_);
        EXPECT_EQ(client->Login(name, name + "-pw"), "OK 0");
        QP_UserRecord* user = Record(name);
        EXPECT_NE(user, nullptr);
        if (user != nullptr) {
            FieldArray request;
            field_test::AddText(request.out(), QP_A_SZ_STATUS, std::to_string(status));
            if (!autoReply.empty()) field_test::AddText(request.out(), QP_A_SZ_MESSAGE_BODY, autoReply);
            EXPECT_EQ(QP_SetStatus(user, request.get()), 0);
        }
        clients_[name] = std::move(client);
        return *clients_[name];
    }
    Client& Of(const std::string& name) { return *clients_.at(name); }

    // Creates a conference of `members` by `creator`; the identity text.
    std::string Create(const std::string& creator, const std::vector<std::string>& members)
    {
        std::vector<std::string> dns;
        for (const auto& m : members) dns.push_back(Dn(m));
        FieldArray request = Request("", dns);
        FIELD* raw = request.release();
        EXPECT_EQ(QP_CreateConference(Record(creator), &raw), 0);
        FieldArray reply(raw);
        return NestedText(reply.get(), QP_A_FA_CONVERSATION, QP_A_SZ_OBJECT_ID);
    }
    // Creates a conference that may be refused; its result.
    RESULT TryCreate(const std::string& creator, const std::vector<std::string>& members)
    {
        std::vector<std::string> dns;
        for (const auto& m : members) dns.push_back(Dn(m));
        FIELD* raw = Request("", dns).release();
        RESULT rc = QP_CreateConference(Record(creator), &raw);
        FreeFields(&raw);
        return rc;
    }
    // The user denies `denied` (allow-unless-denied mode).
    void Deny(const std::string& user, const std::string& denied)
    {
        FieldArray item, applied;
        field_test::AddText(item.out(), QP_A_SZ_BLOCKING_DENY_ITEM, Dn(denied));
        ASSERT_EQ(QP_CreateBlock(Record(user), item.get(), applied.out()), 0);
    }
    // A conference of `creator` alone (both users online) with `invitee` invited; its identity.
    std::string PendingInvitation(const std::string& creator, const std::string& invitee)
    {
        Online(creator);
        Online(invitee);
        const std::string guid = Create(creator, {creator});
        EXPECT_EQ(Invite(creator, guid, {invitee}, nullptr), 0);
        Expect(invitee, 117, creator, guid);
        Expect(creator, 118, invitee, guid);
        return guid;
    }
    size_t ConferencesOf(const std::string& name)
    {
        QP_UserRecord* user = Record(name);
        UserLockGuard lock(user);
        return user->conferenceList.size();
    }
    RESULT Say(const std::string& from, const std::string& guid, const std::vector<std::string>& to,
               const std::string& body)
    {
        std::vector<std::string> dns;
        for (const auto& m : to) dns.push_back(Dn(m));
        FieldArray request = Request(guid, dns, "QP_A_FA_MESSAGE", {{QP_A_SZ_MESSAGE_BODY, body}});
        return QP_SendMessage(Record(from), request.get());
    }
    RESULT Typing(const std::string& who, const std::string& guid, const char* type)
    {
        FieldArray request = Request(guid, {}, QP_A_FA_CONVERSATION, {{QP_A_SZ_TYPE, type}});
        return QP_SetTyping(Record(who), request.get());
    }
    RESULT Invite(const std::string& from, const std::string& guid, const std::vector<std::string>& users,
                  const char* text)
    {
        std::vector<std::string> dns;
        for (const auto& m : users) dns.push_back(Dn(m));
        FieldArray request = Request(guid, dns);
        if (text != nullptr) field_test::AddText(request.out(), QP_A_SZ_MESSAGE_BODY, text);
        return QP_SendInvite(Record(from), request.get());
    }
    RESULT Join(const std::string& who, const std::string& guid, std::string* rendered = nullptr)
    {
        FIELD* raw = Request(guid, {}).release();
        RESULT rc = QP_JoinConference(Record(who), &raw);
        FieldArray reply(raw);
        if (rendered != nullptr) *rendered = field_test::Render(reply.get());
        return rc;
    }
    RESULT Reject(const std::string& who, const std::string& guid)
    {
        return QP_RejectConference(Record(who), Request(guid, {}).get());
    }
    RESULT Leave(const std::string& who, const std::string& guid)
    {
        return QP_LeaveConference(Record(who), Request(guid, {}).get());
    }
    uint32_t Open()
    {
        uint32_t count = 0;
        QP_GetConferenceCount(g_engine, &count);
        return count;
    }
    std::vector<std::string> Records()
    {
        std::lock_guard lock(recordsLock_);
        return records_;
    }
    // The next event of `who` that is no status change (conference members follow each other's status).
    Event Next(const std::string& who)
    {
        Event event = Of(who).NextEvent();
        while (event.type == 103) event = Of(who).NextEvent();
        return event;
    }
    // True when nothing but status changes arrives for `who` within a moment.
    bool Quiet(const std::string& who)
    {
        while (!Of(who).Quiet())
            if (Of(who).NextEvent().type != 103) return false;
        return true;
    }
    void Expect(const std::string& who, uint32_t type, const std::string& source, const std::string& guid,
                const std::string& text = "")
    {
        Event event = Next(who);
        EXPECT_EQ(event.type, type) << who;
        EXPECT_EQ(event.source, Dn(source)) << who;
        EXPECT_EQ(event.guid, guid) << who;
        EXPECT_EQ(event.text, text) << who;
    }

    std::map<std::string, std::unique_ptr<Client>> clients_;
    std::mutex recordsLock_;
    std::vector<std::string> records_;
    int refuseRecords_ = 0;
};

TEST_F(ConferenceTest, TwoPartyConferenceCarriesTypingAndMessagesInOrder)
{
    Online("conb");
    Online("conc");
    const std::string guid = Create("conb", {"conb", "conc"});
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(Open(), 1u);
    EXPECT_EQ(Typing("conb", guid, "112"), 0);
    Expect("conc", 112, "conb", guid);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Say("conb", guid, {"conc", "conb"}, "m" + std::to_string(i)), 0);
    for (int i = 0; i < 5; ++i) Expect("conc", 108, "conb", guid, "m" + std::to_string(i));
    EXPECT_EQ(Typing("conb", guid, "113"), 0);
    Expect("conc", 113, "conb", guid);
    EXPECT_EQ(Say("conc", guid, {"conb"}, "back"), 0);
    Expect("conb", 108, "conc", guid, "back");
    EXPECT_TRUE(Quiet("conb"));  // the sender named itself and got nothing
    // Typing without a type is refused; a wrong identity finds nothing.
    FieldArray untyped = Request(guid, {});
    EXPECT_EQ(QP_SetTyping(Record("conb"), untyped.get()), 0xD101);
    for (const std::string& bad : {guid.substr(0, 37), guid + "0", std::string(38, '0')})
        EXPECT_EQ(Say("conb", bad, {"conc"}, "x"), 0xD12B) << bad;
    // Leaving a two-party conference closes it for both.
    EXPECT_EQ(Leave("conb", guid), 0);
    Expect("conc", 107, "conb", guid);
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(Say("conc", guid, {"conb"}, "late"), 0xD12B);
}

TEST_F(ConferenceTest, InvitationsAcceptedAndDeclinedAndAParticipantLeaving)
{
    for (const char* name : {"conb", "conc", "cond", "cone"}) Online(name);
    const std::string guid = Create("conb", {"conb", "conc"});
    EXPECT_EQ(Invite("conb", guid, {"cond", "cone"}, "join us"), 0);
    // One text: the first invitee's invitation carries it, the second's has none.
    Event first = Next("cond");
    EXPECT_EQ(first.type, 117u);
    EXPECT_EQ(first.source, Dn("conb"));
    EXPECT_EQ(first.text, "join us");
    Event second = Next("cone");
    EXPECT_EQ(second.type, 117u);
    EXPECT_FALSE(second.hasText);
    for (const char* participant : {"conb", "conc"}) {
        Expect(participant, 118, "cond", guid);
        Expect(participant, 118, "cone", guid);
    }
    // An invitee may not post before joining.
    EXPECT_EQ(Say("cond", guid, {"conb"}, "early"), 0xD12B);

    std::string reply;
    EXPECT_EQ(Join("cond", guid, &reply), 0);
    EXPECT_EQ(reply, "SZ_OBJECT_FLAGS=0,FA_CONTACT_LIST{SZ_DN~" + Dn("conb") + ",SZ_DN~" + Dn("conc") + ",SZ_DN~" +
                         Dn("cond") + "},FA_RESULTS{SZ_DN~" + Dn("cone") + "}");
    Expect("conb", 106, "cond", guid);
    Expect("conc", 106, "cond", guid);
    EXPECT_EQ(Join("cond", guid), 0xD10D);  // joined already

    EXPECT_EQ(Reject("cone", guid), 0);
    for (const char* participant : {"conb", "conc", "cond"}) Expect(participant, 119, "cone", guid);
    EXPECT_EQ(Say("cone", guid, {"conb"}, "gone"), 0xD12B);

    EXPECT_EQ(Say("cond", guid, {"conb", "conc"}, "hello all"), 0);
    Expect("conb", 108, "cond", guid, "hello all");
    Expect("conc", 108, "cond", guid, "hello all");

    EXPECT_EQ(Leave("conc", guid), 0);
    Expect("conb", 107, "conc", guid);
    Expect("cond", 107, "conc", guid);
    EXPECT_EQ(Open(), 1u);  // two remain
    EXPECT_EQ(Say("conc", guid, {"conb"}, "after"), 0xD12B);
    EXPECT_EQ(Say("conb", guid, {"cond", "conc"}, "still here"), 0);
    Expect("cond", 108, "conb", guid, "still here");
    Expect("conb", 102, "conc", guid);  // the one who left is no longer reached
    EXPECT_EQ(Leave("cond", guid), 0);
    Expect("conb", 107, "cond", guid);
    EXPECT_EQ(Open(), 0u);
    QP_UserRecord* b = Record("conb");
    UserLockGuard lock(b);
    EXPECT_TRUE(b->conferenceList.empty());
}

TEST_F(ConferenceTest, ALastParticipantLeavingWithPendingInvitationsClosesWithEvent105)
{
    const std::string guid = PendingInvitation("conb", "conc");
    EXPECT_EQ(Leave("conb", guid), 0);
    Expect("conc", 105, "conb", guid);
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(Join("conc", guid), 0xD12B);  // closed: nobody takes part any more
    EXPECT_EQ(Invite("conc", guid, {"conb"}, nullptr), 0xD12B);
    QP_Logout(Record("conc"));              // the invitation goes with the session
    QP_UserRecord* c = Record("conc");
    UserLockGuard lock(c);
    EXPECT_TRUE(c->conferenceList.empty());
}

TEST_F(ConferenceTest, UndeliverableMessagesAreReportedAndNothingElse)
{
    Online("conb");
    Online("conc", 1);  // logged in but offline
    Online("cond");
    const std::string guid = Create("conb", {"conb", "conc", "cond"});
    // The request's own spelling of the DN comes back in event 102.
    std::string upper = Dn("conc");
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    FieldArray request = Request(guid, {upper, Dn("cone"), Dn("cond")}, "QP_A_FA_MESSAGE",
                                 {{QP_A_SZ_MESSAGE_BODY, "anyone?"}});
    EXPECT_EQ(QP_SendMessage(Record("conb"), request.get()), 0);
    Event offline = Next("conb");
    EXPECT_EQ(offline.type, 102u);
    EXPECT_EQ(offline.source, upper);
    EXPECT_EQ(offline.guid, guid);
    Expect("conb", 102, "cone", guid);  // never logged in: not in the user table, still reported
    Expect("cond", 108, "conb", guid, "anyone?");
    EXPECT_TRUE(Quiet("conc"));
    EXPECT_TRUE(Quiet("conb"));
}

TEST_F(ConferenceTest, ARecipientWhoseConnectionFailsIsReportedAndItsSessionEndsOnce)
{
    Online("conb");
    auto stalled = std::make_unique<Client>(port_, 4096);  // never reads
    ASSERT_EQ(stalled->Login("conc", "conc-pw"), "OK 0");
    QP_UserRecord* c = Record("conc");
    {
        UserLockGuard lock(c);
        c->status = 2;
    }
    const std::string guid = Create("conb", {"conb", "conc"});
    const std::string big(512 * 1024, 'q');
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        EXPECT_EQ(Say("conb", guid, {"conc"}, big), 0);  // delivery problems never fail the request
        UserLockGuard lock(c);
        failed = !c->connected;
    }
    ASSERT_TRUE(failed);
    // The writer ended the connection where the write failed; its closing ends the session, and the
    // engine forces nobody off besides (no callback 1002).
    EXPECT_TRUE(Eventually([&] { return LoginTime("conc") == 0; }));
    Expect("conb", 102, "conc", guid);
    Expect("conb", 107, "conc", guid);  // and with the session, its conferences went
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(g_forcedOff.load(), 0);
}

TEST_F(ConferenceTest, AwayRecipientAutoRepliesOnlyInTwoPartyConferences)
{
    Online("conb");
    Online("conc", 4, "gone fishing");
    Online("cond", 5, "idle reply");
    const std::string pair = Create("conb", {"conb", "conc"});
    EXPECT_EQ(Say("conb", pair, {"conc"}, "there?"), 0);
    Expect("conc", 108, "conb", pair, "there?");
    Event reply = Next("conb");
    EXPECT_EQ(reply.type, 121u);
    EXPECT_EQ(reply.source, Dn("conc"));
    EXPECT_EQ(reply.text, "gone fishing");

    const std::string idlePair = Create("conb", {"conb", "cond"});
    EXPECT_EQ(Say("conb", idlePair, {"cond"}, "idle?"), 0);
    Expect("cond", 108, "conb", idlePair, "idle?");
    const std::string three = Create("conb", {"conb", "conc", "cond"});
    EXPECT_EQ(Say("conb", three, {"conc", "cond"}, "all?"), 0);
    Expect("conc", 108, "conb", three, "all?");
    Expect("cond", 108, "conb", three, "all?");
    EXPECT_TRUE(Quiet("conb"));  // neither the idle user nor the three-party conference replied
}

TEST_F(ConferenceTest, OnlyParticipantsPostAndOnlyParticipantsReceive)
{
    Online("conb");
    Online("conc");
    Online("cond");
    const std::string guid = Create("conb", {"conb", "conc"});
    // An outsider who learned the identity is refused, and nobody hears anything.
    EXPECT_EQ(Say("cond", guid, {"conb", "conc"}, "let me in"), 0xD12B);
    EXPECT_EQ(Typing("cond", guid, "112"), 0xD12B);
    FieldArray file = Request(guid, {Dn("conb")}, "QP_A_FA_FILE", {{"QP_A_FA_FILE_NAME", "x.txt"}});
    EXPECT_EQ(QP_SendFile(Record("cond"), file.get()), 0xD12B);
    EXPECT_EQ(Invite("cond", guid, {"cond"}, nullptr), 0xD12B);
    EXPECT_TRUE(Quiet("conb"));
    EXPECT_TRUE(Quiet("conc"));
    // A participant naming an outsider does not reach the outsider.
    EXPECT_EQ(Say("conb", guid, {"cond", "conc"}, "inside"), 0);
    Expect("conb", 102, "cond", guid);
    Expect("conc", 108, "conb", guid, "inside");
    FieldArray offer = Request(guid, {Dn("cond"), Dn("conc"), Dn("conb")}, "QP_A_FA_FILE",
                               {{"QP_A_FA_FILE_NAME", "plan.pdf"}, {"QP_A_FA_FILE_SIZE", "1234"}});
    EXPECT_EQ(QP_SendFile(Record("conb"), offer.get()), 0);
    for (const char* receiver : {"conc", "conb"}) {  // the sender named itself and gets it too
        Event event = Next(receiver);
        EXPECT_EQ(event.type, 109u);
        EXPECT_EQ(event.text, "plan.pdf");
        EXPECT_EQ(event.size, 1234u);
    }
    EXPECT_TRUE(Quiet("cond"));
}

TEST_F(ConferenceTest, PrivacyRefusesConferencesAndInvitationsFromDeniedUsers)
{
    Online("conb");
    Online("conf");
    Online("cond");
    FieldArray item, applied;
    field_test::AddText(item.out(), QP_A_SZ_BLOCKING_DENY_ITEM, Dn("conb"));
    ASSERT_EQ(QP_CreateBlock(Record("conf"), item.get(), applied.out()), 0);
    FIELD* raw = Request("", {Dn("conb"), Dn("conf")}).release();
    EXPECT_EQ(QP_CreateConference(Record("conb"), &raw), 0xD139);
    FreeFields(&raw);
    EXPECT_EQ(Open(), 0u);
    const std::string guid = Create("conb", {"conb", "cond"});
    EXPECT_EQ(Invite("conb", guid, {"conf"}, "hi"), 0xD139);
    EXPECT_TRUE(Quiet("conf"));
}

TEST_F(ConferenceTest, TheCreatorAlwaysTakesPart)
{
    Online("conb");
    Online("conc");
    const std::string guid = Create("conb", {"conc"});  // the creator does not name itself
    ASSERT_EQ(guid.size(), 38u);
    EXPECT_EQ(ConferencesOf("conb"), 1u);
    EXPECT_EQ(Say("conb", guid, {"conc"}, "mine too"), 0);
    Expect("conc", 108, "conb", guid, "mine too");
    EXPECT_EQ(Leave("conc", guid), 0);  // two took part: the conference closes
    Expect("conb", 107, "conc", guid);
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(ConferencesOf("conb"), 0u);
}

TEST_F(ConferenceTest, MembersMustBeAllowedToReachEachOtherWhoeverAsks)
{
    for (const char* name : {"conb", "conc", "cond", "conf"}) Online(name);
    Deny("conf", "conb");
    // A third user may not put two users together when one denies the other, in either direction.
    EXPECT_EQ(TryCreate("cond", {"conb", "conf"}), 0xD139);
    EXPECT_EQ(TryCreate("cond", {"conf", "conb"}), 0xD139);
    // Nor may the denying user start one with the denied user.
    EXPECT_EQ(TryCreate("conf", {"conf", "conb"}), 0xD139);
    EXPECT_EQ(Open(), 0u);
    // Inviting the denying user into a conference the denied user takes part in is refused as well,
    // and so is inviting the denied user next to an invitation still pending for the other.
    const std::string guid = Create("cond", {"cond", "conb"});
    EXPECT_EQ(Invite("cond", guid, {"conf"}, "hi"), 0xD139);
    const std::string other = Create("cond", {"cond", "conc"});
    EXPECT_EQ(Invite("cond", other, {"conf"}, nullptr), 0);
    Expect("conf", 117, "cond", other);
    EXPECT_EQ(Invite("cond", other, {"conb"}, nullptr), 0xD139);
    EXPECT_TRUE(Quiet("conb"));
    // Users who allow each other still meet: the invitee learns every member when joining.
    std::string reply;
    EXPECT_EQ(Join("conf", other, &reply), 0);
    EXPECT_NE(reply.find("FA_CONTACT_LIST{SZ_DN~" + Dn("cond") + ",SZ_DN~" + Dn("conc") + ",SZ_DN~" + Dn("conf") + "}"),
              std::string::npos)
        << reply;
}

// The limit counts the open conferences a user created, whoever else takes part: nobody can fill another
// user's room by naming or inviting that user.
TEST_F(ConferenceTest, OpenConferencesCountAgainstTheirCreatorOnly)
{
    for (const char* name : {"conb", "conc", "cond"}) Online(name);
    QP_SetConferenceLimit(2);
    const std::string first = Create("conb", {"conb", "conc"});
    const std::string second = Create("conb", {"conb", "conc", "cond"});
    EXPECT_EQ(TryCreate("conb", {"conb", "cond"}), 0xD123);  // the creator is full
    // conc is in two open conferences, and still creates, is named and is invited.
    const std::string third = Create("conc", {"conc", "cond"});
    EXPECT_FALSE(Create("cond", {"cond", "conc"}).empty());
    const std::string fifth = Create("cond", {"cond"});
    EXPECT_EQ(Invite("cond", fifth, {"conc"}, nullptr), 0);
    Expect("conc", 117, "cond", fifth);
    Expect("cond", 118, "conc", fifth);
    EXPECT_EQ(Open(), 5u);
    // A conference its creator left counts until it closes; a closed one gives its place back.
    EXPECT_EQ(Leave("conb", second), 0);
    Expect("cond", 107, "conb", second);
    EXPECT_EQ(TryCreate("conb", {"conb", "cond"}), 0xD123);
    EXPECT_EQ(Leave("conb", first), 0);
    EXPECT_EQ(Open(), 4u);
    EXPECT_FALSE(Create("conb", {"conb", "cond"}).empty());
    QP_SetConferenceLimit(0);
    EXPECT_EQ(Say("conc", second, {"cond"}, "still open"), 0);
    Expect("cond", 108, "conc", second, "still open");
}

TEST_F(ConferenceTest, ARejectionThatLeavesOneParticipantClosesTheConference)
{
    const std::string guid = PendingInvitation("conb", "conc");
    EXPECT_EQ(Reject("conc", guid), 0);
    Expect("conb", 119, "conc", guid);
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(ConferencesOf("conb"), 0u);
    EXPECT_EQ(ConferencesOf("conc"), 0u);
    EXPECT_EQ(Say("conb", guid, {"conc"}, "anyone?"), 0xD12B);
}

TEST_F(ConferenceTest, AnInviteeLoggingOutRejectsTheInvitation)
{
    for (const char* name : {"conb", "conc", "cond"}) Online(name);
    // With another invitation pending the conference stays open; the last one's logout closes it.
    const std::string guid = Create("conb", {"conb"});
    EXPECT_EQ(Invite("conb", guid, {"conc", "cond"}, nullptr), 0);
    Expect("conc", 117, "conb", guid);
    Expect("cond", 117, "conb", guid);
    Expect("conb", 118, "conc", guid);
    Expect("conb", 118, "cond", guid);
    EXPECT_EQ(QP_Logout(Record("conc")), 0);
    Expect("conb", 119, "conc", guid);
    EXPECT_EQ(Open(), 1u);
    EXPECT_EQ(Join("conc", guid), 0xD12B);  // the invitation went with the session
    EXPECT_EQ(QP_Logout(Record("cond")), 0);
    Expect("conb", 119, "cond", guid);
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(ConferencesOf("conb"), 0u);
}

TEST_F(ConferenceTest, ConversationRecordIsHandedOnPastTheThresholdAndWhenIdle)
{
    Online("cona");
    Online("conb");
    const std::string guid = Create("cona", {"cona", "conb"});
    uint32_t total = 0;
    EXPECT_EQ(Say("cona", guid, {"conb"}, std::string(30000, 'a')), 0);
    EXPECT_EQ(Say("conb", guid, {"cona"}, std::string(21200, 'b')), 0);
    QP_ArchiveStatsGet(g_engine, nullptr, nullptr, &total);
    EXPECT_EQ(total, 51200u);
    EXPECT_TRUE(Records().empty());  // exactly 51200 bytes: not yet
    EXPECT_EQ(Say("cona", guid, {"conb"}, "c"), 0);
    ASSERT_EQ(Records().size(), 1u);
    const std::string segment = Records()[0];
    const std::string id = guid.substr(0, 33) + "0100]";  // the first segment's number in part 5
    EXPECT_EQ(segment.find("FA_CONVERSATION{UD_DATE#"), 0u) << segment.substr(0, 200);
    EXPECT_NE(segment.find("SZ_OBJECT_ID~" + id), std::string::npos);
    EXPECT_NE(segment.find("FA_PARTICIPANTS{FA_USER_DETAILS{SZ_DN~" + Dn("cona") + ",Given Name=Givencona,Surname=Surcona}"),
              std::string::npos);
    EXPECT_NE(segment.find("SZ_DN~" + Dn("cona") + ",SZ_MESSAGE_BODY=" + std::string(30000, 'a') + ",UD_MESSAGE_TYPE#0}"),
              std::string::npos);
    EXPECT_NE(segment.find("SZ_DN~" + Dn("conb") + ",SZ_MESSAGE_BODY=" + std::string(21200, 'b')), std::string::npos);
    EXPECT_NE(segment.find("SZ_MESSAGE_BODY=c,UD_MESSAGE_TYPE#0}"), std::string::npos);
    QP_ArchiveStatsGet(g_engine, nullptr, nullptr, &total);
    EXPECT_EQ(total, 0u);

    // A segment the callee cannot take is kept and handed on before the next one.
    EXPECT_EQ(Say("conb", guid, {"cona"}, "kept"), 0);
    {
        std::lock_guard lock(recordsLock_);
        refuseRecords_ = 1;
    }
    QP_SetConferenceIdleSeconds(0);
    EXPECT_EQ(QP_ConferenceMonitorPass(g_engine), 0);
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(QP_ConferenceMonitorPass(g_engine), 0);  // no open segment: nothing new, the kept one waits
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(Say("cona", guid, {"conb"}, "later"), 0);
    EXPECT_EQ(QP_ConferenceMonitorPass(g_engine), 0);
    ASSERT_EQ(Records().size(), 3u);
    EXPECT_NE(Records()[1].find("SZ_MESSAGE_BODY=kept"), std::string::npos);
    EXPECT_NE(Records()[1].find("FA_EVENT{UD_EVENT#9"), std::string::npos);  // the idle end
    EXPECT_NE(Records()[1].find(guid.substr(0, 33) + "0200]"), std::string::npos);
    EXPECT_NE(Records()[2].find("SZ_MESSAGE_BODY=later"), std::string::npos);
    EXPECT_NE(Records()[2].find(guid.substr(0, 33) + "0300]"), std::string::npos);
    // Leaving hands on a segment that ends with the leave.
    EXPECT_EQ(Say("conb", guid, {"cona"}, "bye"), 0);
    EXPECT_EQ(Leave("conb", guid), 0);
    ASSERT_EQ(Records().size(), 4u);
    const std::string last = Records()[3];
    EXPECT_EQ(last.rfind("FA_EVENT{UD_EVENT#3"), last.rfind("FA_EVENT{"));
}

TEST_F(ConferenceTest, ConferencesWithoutArchivedUsersKeepNoRecord)
{
    Online("conb");
    Online("conc");
    const std::string guid = Create("conb", {"conb", "conc"});
    EXPECT_EQ(Say("conb", guid, {"conc"}, std::string(60000, 'z')), 0);
    QP_SetConferenceIdleSeconds(0);
    QP_ConferenceMonitorPass(g_engine);
    EXPECT_EQ(Leave("conb", guid), 0);
    EXPECT_TRUE(Records().empty());
}

// ---- User search -----------------------------------------------------------------------------------------

class UserSearchTest : public ConferenceTest {
  protected:
    // Creates and runs a search of `who`; the results rendered, the state into *state.
    RESULT Search(const std::string& who, FieldArray request, uint16_t* state, std::vector<std::string>* found)
    {
        FIELD* raw = request.release();
        RESULT rc = QP_CreateSearch(Record(who), &raw);
        FieldArray left(raw);
        if (rc != 0) return rc;
        QP_RunSearch(Record(who));
        FIELD* results = nullptr;
        rc = QP_GetSearchResults(Record(who), 0, state, &results, nullptr);
        FieldArray owned(results);
        for (FIELD* contact = owned.get(); contact != nullptr && contact->tag != nullptr; ++contact) {
            FIELD* dn = engine_fields::FindPresent(reinterpret_cast<FIELD*>(contact->value), QP_A_SZ_DN);
            FIELD* status = engine_fields::FindPresent(reinterpret_cast<FIELD*>(contact->value), QP_A_SZ_STATUS);
            found->push_back(std::string(engine_fields::TextOf(*dn)) + " " +
                             (status != nullptr ? std::string(engine_fields::TextOf(*status)) : "?"));
        }
        return rc;
    }
};

TEST_F(UserSearchTest, HostileValuesFindNothingTheyShouldNot)
{
    Online("cona");
    Online("conb");
    struct Case {
        const char* tag;
        uint8_t method;
        std::string value;
        RESULT rc;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {QP_A_SZ_USERID, 0, "conb", 0, {Dn("conb") + " 2"}},
        {QP_A_SZ_USERID, FM_EQUAL, "cond", 0, {Dn("cond") + " 1"}},  // not logged in: offline
        {"CN", FM_BEGINS_WITH, "conc", 0, {Dn("conc") + " 1"}},
        {QP_A_SZ_USERID, 0, "con*)(cn=*", 0xAD25, {}},  // holds "=": read as a DN, which names nothing
        {QP_A_SZ_USERID, 0, Dn("conc"), 0, {Dn("conc") + " 1"}},
        {QP_A_SZ_USERID, 0, "*)(", 0, {}},
        {"CN", FM_BEGINS_WITH, "secret)(|(cn=*", 0, {}},
        {"CN", FM_PLAIN, "*", 0, {}},                        // method 0 is an equality, never filter text
        {"Surname", FM_PLAIN, "*)(objectClass=*", 0, {}},
        {"userPassword", FM_EQUAL, "secret-pw", 0xD101, {}},  // not a searchable attribute
        {"CN", 99, "conb", 0xD101, {}},                       // not a filter operator
    };
    for (const Case& c : cases) {
        FieldArray request;
        field_test::AddText(request.out(), c.tag, c.value, c.method);
        uint16_t state = 99;
        std::vector<std::string> found;
        EXPECT_EQ(Search("cona", std::move(request), &state, &found), c.rc) << c.tag << " " << c.value;
        EXPECT_EQ(found, c.found) << c.tag << " " << c.value;
        EXPECT_EQ(state, c.rc == 0 && c.found.empty() ? 2 : 5) << c.value;
    }
}

TEST_F(UserSearchTest, SearchNeedsTheRightAndKnowsItsId)
{
    Online("cona");
    Online("conb");
    FieldArray request;
    field_test::AddText(request.out(), QP_A_SZ_USERID, "conc");
    uint16_t state = 0;
    std::vector<std::string> found;
    EXPECT_EQ(Search("conb", std::move(request), &state, &found), 0xD11C);
    FIELD* raw = nullptr;
    field_test::AddText(&raw, QP_A_SZ_OBJECT_ID, "4711");
    field_test::AddText(&raw, QP_A_SZ_USERID, "conc");
    ASSERT_EQ(QP_CreateSearch(Record("cona"), &raw), 0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(QP_RunSearch(Record("cona")), 0);
    EXPECT_EQ(QP_RunSearch(Record("cona")), 0xD113);  // once only
    uint32_t count = 0;
    EXPECT_EQ(QP_GetSearchResults(Record("cona"), 4712, &state, nullptr, &count), 0xD114);
    EXPECT_EQ(QP_GetSearchResults(Record("cona"), 4711, &state, nullptr, &count), 0xD113);
    EXPECT_EQ(state, 5);
}

// ---- Concurrency -----------------------------------------------------------------------------------------

TEST_F(ConferenceTest, MessagesFromSeveralThreadsArriveCompleteAndInEachSendersOrder)
{
    for (const char* name : {"cona", "conb", "conc", "cond"}) Online(name);
    const std::string guid = Create("cona", {"cona", "conb", "conc", "cond"});
    constexpr int kMessages = 20;
    std::vector<std::thread> senders;
    for (const char* name : {"cona", "conb", "conc"}) {
        senders.emplace_back([&, sender = std::string(name)] {
            for (int i = 0; i < kMessages; ++i) Say(sender, guid, {"cona", "conb", "conc", "cond"}, sender + std::to_string(i));
        });
    }
    std::thread typer([&] {
        for (int i = 0; i < kMessages; ++i) Typing("cond", guid, i % 2 == 0 ? "112" : "113");
    });
    std::map<std::string, int> next;
    int messages = 0;
    for (int received = 0; received < 3 * kMessages + kMessages;) {
        Event event = Next("cond");
        ASSERT_NE(event.type, 0u);
        if (event.type == 108) {
            const std::string sender = event.text.substr(0, 4);
            EXPECT_EQ(event.text, sender + std::to_string(next[sender]++));
            ++messages;
            ++received;
        } else {
            ++received;  // its own typing notices never come back; only messages arrive here
        }
        if (messages == 3 * kMessages) break;
    }
    for (auto& t : senders) t.join();
    typer.join();
    EXPECT_EQ(messages, 3 * kMessages);
    // Records were handed on while all this ran (the first user is archived); the logouts end the rest.
    for (const char* name : {"cona", "conb", "conc", "cond"}) QP_Logout(Record(name));
    EXPECT_EQ(Open(), 0u);
}

}  // namespace
