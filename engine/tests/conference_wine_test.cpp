// Conferences, messages and server events of the engine library under Wine, between sessions of the real
// messaging agent of the agent fixture, in memory-test mode with no report allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QP.h"
#include "engine/tests/conference_test_fixture.h"

namespace {

using namespace qpenvtest;

TEST_F(EngineConferenceTest, TwoUsersConverseThroughTheirFirstMessages)
{
    Inbox aliceBox, bobBox;
    QPUserHandle alice = Login("w20", &aliceBox);
    QPUserHandle bob = Login("w21", &bobBox);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);

    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w21").c_str(), nullptr), 0u);
    EXPECT_EQ(Count(talk), 2u);
    EXPECT_EQ(QPIsConferenceInstantiated(talk), 0u);
    ASSERT_EQ(Send(talk, "hello bob"), 0u);
    EXPECT_EQ(QPIsConferenceInstantiated(talk), 1u);

    // A message in a conference bob never saw: it is made with the sender and bob, and the event itself
    // carries no conference.
    Seen got = bobBox.Take(108);
    ASSERT_EQ(got.type, 108u);
    EXPECT_EQ(got.text, "hello bob");
    EXPECT_EQ(got.source, Dn("w20"));
    EXPECT_EQ(got.senderDn, Dn("w20"));
    EXPECT_EQ(got.conferenceRc, 0xD118u);
    ASSERT_NE(got.conference, nullptr);
    EXPECT_EQ(Count(got.conference), 2u);
    EXPECT_EQ(QPIsConferenceInstantiated(got.conference), 1u);

    // The answer goes into that conference and arrives in alice's.
    ASSERT_EQ(Send(got.conference, "hello alice"), 0u);
    Seen back = aliceBox.Take(108);
    ASSERT_EQ(back.type, 108u);
    EXPECT_EQ(back.text, "hello alice");
    // Not copied by the callback: the event is gone with it, once the callback has returned (the inbox has
    // it while the callback still runs).
    uint32_t type = 0;
    QPResultCode gone = 0;
    for (int i = 0; i < 200 && (gone = QPGetEventType(back.event, &type)) == 0; ++i)
        Sleep(50);
    EXPECT_EQ(gone, 0xD101u);
    EXPECT_EQ(QPAreConferencesEqual(back.conference, talk), 1u);
    EXPECT_EQ(QPCopyConferenceGUID(back.conference, talk), 0xD10Au);

    // Typing reaches the other side with the known conference.
    EXPECT_EQ(QPSendTyping(talk, 1), 0u);
    Seen typing = bobBox.Take(112);
    EXPECT_EQ(typing.type, 112u);
    EXPECT_EQ(typing.conferenceRc, 0u);
    QPReleaseConference(&typing.conference);

    // Bob leaves the two-party conference: alice's is reset, so that her next message starts a new one.
    EXPECT_EQ(QPLeaveConference(&got.conference), 0u);
    EXPECT_EQ(got.conference, nullptr);
    Seen left = aliceBox.Take(107);
    EXPECT_EQ(left.type, 107u);
    QPReleaseConference(&left.conference);
    EXPECT_EQ(QPIsConferenceInstantiated(talk), 0u);
    EXPECT_EQ(Count(talk), 2u);

    QPReleaseConference(&back.conference);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    EXPECT_EQ(QPLogout(&alice), 0u);
    EXPECT_EQ(QPLogout(&bob), 0u);
}

TEST_F(EngineConferenceTest, AThirdPersonTurnsItIntoAnInvitationConference)
{
    Inbox aliceBox, bobBox, carolBox;
    QPUserHandle alice = Login("w22", &aliceBox);
    QPUserHandle bob = Login("w23", &bobBox);
    QPUserHandle carol = Login("w24", &carolBox);
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w23").c_str(), "join us"), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w24").c_str(), nullptr), 0u);
    // Made on the agent with alice alone; both others are invited, bob no longer a participant.
    EXPECT_EQ(QPIsConferenceInstantiated(talk), 1u);
    EXPECT_EQ(Count(talk), 1u);
    EXPECT_EQ(Count(talk, true), 2u);
    for (Inbox* box : {&bobBox, &carolBox}) {
        Seen invitation = box->Take(117);
        EXPECT_EQ(invitation.type, 117u);
        EXPECT_EQ(invitation.source, Dn("w22"));
        EXPECT_EQ(invitation.contactDn, Dn("w22"));
        EXPECT_EQ(invitation.conferenceRc, 0u);
        QPReleaseConference(&invitation.conference);
    }
    EXPECT_EQ(QPAddConferenceRecipient(talk, Dn("w22").c_str(), nullptr), 0xD128u);

    // Participants and invitees as contacts, one by one and as arrays.
    QPContactHandle contact = nullptr;
    ASSERT_EQ(QPGetParticipant(talk, 0, &contact), 0u);
    QPContactHandle own = QPCopyContact(contact);
    EXPECT_EQ(DnOfContact(contact), Dn("w22"));
    EXPECT_EQ(QPAddConferenceContact(talk, own, nullptr), 0xD128u);
    EXPECT_EQ(QPReleaseContact(&own), 0u);
    EXPECT_EQ(QPGetParticipant(talk, 1, &contact), 0xD118u);
    ASSERT_EQ(QPGetInvitee(talk, 1, &contact), 0u);
    EXPECT_EQ(DnOfContact(contact), Dn("w24"));
    EXPECT_EQ(QPGetInvitee(talk, 2, &contact), 0xD118u);
    // An invitee's contact added to a new conference is its local participant.
    QPConferenceHandle side = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &side), 0u);
    ASSERT_EQ(QPGetInvitee(talk, 0, &contact), 0u);
    EXPECT_EQ(QPAddConferenceContact(side, contact, "aside"), 0u);
    EXPECT_EQ(QPAddConferenceContact(side, nullptr, nullptr), 0xD101u);
    EXPECT_EQ(QPReleaseContact(&contact), 0u);
    EXPECT_EQ(Count(side), 2u);
    ASSERT_EQ(QPGetParticipant(side, 1, &contact), 0u);
    EXPECT_EQ(DnOfContact(contact), Dn("w23"));
    EXPECT_EQ(QPReleaseConference(&side), 0u);
    QPContactArrayHandle members = nullptr, guests = nullptr;
    uint32_t memberCount = 0, guestCount = 0;
    EXPECT_EQ(QPGetConferenceContacts(talk, nullptr, nullptr, nullptr, nullptr), 0xD101u);
    ASSERT_EQ(QPGetConferenceContacts(talk, &members, &memberCount, &guests, &guestCount), 0u);
    EXPECT_EQ(memberCount, 1u);
    ASSERT_EQ(guestCount, 2u);
    std::vector<std::string> invited;
    for (uint32_t i = 0; i < guestCount; ++i)
        if (QPGetContactFromContactArray(guests, i, &contact) == 0) invited.push_back(DnOfContact(contact));
    EXPECT_EQ(invited, (std::vector<std::string>{Dn("w23"), Dn("w24")}));
    EXPECT_EQ(QPReleaseContactArray(&members), 0u);
    EXPECT_EQ(QPReleaseContactArray(&guests), 0u);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    for (QPUserHandle* u : {&alice, &bob, &carol}) EXPECT_EQ(QPLogout(u), 0u);
}

TEST_F(EngineConferenceTest, LocalRulesOfMessagesAndConferences)
{
    Inbox box;
    QPUserHandle user = Login("w25", &box);
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(user, &talk), 0u);
    // The agent does not know it: typing sends nothing, leaving just releases it.
    EXPECT_EQ(QPSendTyping(talk, 1), 0xD12Bu);
    QPMessageHandle message = nullptr;
    ASSERT_EQ(QPCreateMessage(talk, &message), 0u);
    EXPECT_EQ(QPSendMessage(message), 0xD12Eu);
    const struct {
        size_t bytes;
        QPResultCode rc;
    } sizes[] = {{4095, 0}, {4096, 0xD12D}};
    for (const auto& s : sizes) EXPECT_EQ(QPSetMessageText(message, std::string(s.bytes, 'x').c_str()), s.rc) << s.bytes;
    ASSERT_EQ(QPSetMessageText(message, "abc"), 0u);
    uint32_t size = 0;
    EXPECT_EQ(QPGetMessageSize(message, &size), 0u);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(QPSetTextEncoding(1), 0u);
    EXPECT_EQ(QPGetMessageSize(message, &size), 0u);
    EXPECT_EQ(size, 4u);
    wchar_t wide[8] = {};
    EXPECT_EQ(QPGetMessageText(message, wide, 8), 0u);
    EXPECT_STREQ(wide, L"abc");
    ASSERT_EQ(QPSetTextEncoding(0), 0u);
    EXPECT_EQ(QPReceiveMessage(), 0u);
    EXPECT_EQ(QPGetMessageStatus(), 0u);
    // The fixture's users may not offer files.
    QPFileHandle file = nullptr;
    EXPECT_EQ(QPCreateFile(talk, &file), 0xD11Cu);
    // The local name, never sent; its limit counts UTF-8 bytes with the terminator.
    EXPECT_EQ(QPSetConferenceName(talk, std::string(383, 'n').c_str()), 0u);
    EXPECT_EQ(QPSetConferenceName(talk, std::string(384, 'n').c_str()), 0xD11Du);
    char name[400] = {};
    EXPECT_EQ(QPGetConferenceName(talk, name, sizeof name), 0u);
    EXPECT_EQ(std::string(name), std::string(383, 'n'));
    uint32_t secure = 9;
    EXPECT_EQ(QPIsConferenceSecure(talk, &secure), 0u);
    EXPECT_EQ(secure, 1u);
    uint32_t limit = 99;
    EXPECT_EQ(QPGetParticipantLimit(talk, &limit), 0u);
    EXPECT_EQ(limit, 32u);
    EXPECT_EQ(QPLeaveConference(&talk), 0u);
    EXPECT_EQ(talk, nullptr);
    // The message still holds its conference: readable until released.
    QPConferenceHandle held = nullptr;
    EXPECT_EQ(QPGetMessageConference(message, &held), 0u);
    EXPECT_NE(held, nullptr);
    EXPECT_EQ(QPReleaseConference(&held), 0u);
    // Released user: what it leaves behind answers 0xD137 and is freed by its last release.
    EXPECT_EQ(QPLogout(&user), 0u);
    EXPECT_EQ(QPGetMessageSize(message, &size), 0xD137u);
    EXPECT_EQ(QPReleaseMessage(&message), 0u);
}

TEST_F(EngineConferenceTest, CopiedEventsOutliveTheCallback)
{
    Inbox aliceBox, bobBox;
    bobBox.keep = true;
    QPUserHandle alice = Login("w26", &aliceBox);
    QPUserHandle bob = Login("w27", &bobBox);
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w27").c_str(), nullptr), 0u);
    ASSERT_EQ(Send(talk, "kept"), 0u);
    Seen got = bobBox.Take(108);
    ASSERT_EQ(got.type, 108u);
    QPEventHandle kept = nullptr;
    {
        std::lock_guard guard(bobBox.lock);
        for (QPEventHandle e : bobBox.kept) {
            uint32_t type = 0;
            if (QPGetEventType(e, &type) == 0 && type == 108) kept = e;
        }
    }
    ASSERT_NE(kept, nullptr);
    QPMessageHandle message = nullptr;
    ASSERT_EQ(QPGetEventMessage(kept, &message), 0u);
    char text[16] = {};
    EXPECT_EQ(QPGetMessageText(message, text, sizeof text), 0u);
    EXPECT_STREQ(text, "kept");
    uint32_t when = 0;
    EXPECT_EQ(QPGetEventGMT(kept, &when), 0u);
    EXPECT_GT(when, 0u);
    QPFileHandle file = reinterpret_cast<QPFileHandle>(1);
    EXPECT_EQ(QPGetEventFile(kept, &file), 0u);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(QPReleaseMessage(&message), 0u);
    QPEventHandle none = reinterpret_cast<QPEventHandle>(1);
    EXPECT_EQ(QPCopyEvent(nullptr, &none), 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(QPCopyEvent(kept, nullptr), 0xD101u);
    char small[1];
    EXPECT_EQ(QPGetEventSource(kept, small, 0), 0xD101u);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    EXPECT_EQ(QPLogout(&alice), 0u);
    EXPECT_EQ(QPLogout(&bob), 0u);
    // Held past their user's release: they answer 0xD137 and are freed by their last release.
    uint32_t count = 0;
    EXPECT_EQ(QPGetParticipantCount(got.conference, &count), 0xD137u);
    EXPECT_EQ(QPGetEventType(kept, &when), 0xD137u);
    QPReleaseConference(&got.conference);
}

TEST_F(EngineConferenceTest, LeavingAThreePartyConferenceTakesOutOnlyTheOneWhoLeft)
{
    Inbox aliceBox, bobBox, carolBox;
    QPUserHandle alice = Login("w28", &aliceBox);
    QPUserHandle bob = Login("w29", &bobBox);
    QPUserHandle carol = Login("w30", &carolBox);
    // Bob's first message makes alice's conference with him.
    QPConferenceHandle bobs = nullptr;
    ASSERT_EQ(QPCreateConference(bob, &bobs), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(bobs, Dn("w28").c_str(), nullptr), 0u);
    ASSERT_EQ(Send(bobs, "hi alice"), 0u);
    Seen first = aliceBox.Take(108);
    ASSERT_NE(first.conference, nullptr);
    // Alice then watches bob: he is not in her contact list ("notify").
    QPConferenceHandle watch = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &watch), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(watch, Dn("w29").c_str(), nullptr), 0u);
    // Carol joins the conversation on alice's invitation.
    ASSERT_EQ(QPAddConferenceRecipient(first.conference, Dn("w30").c_str(), nullptr), 0u);
    Seen invitation = carolBox.Take(117);
    ASSERT_NE(invitation.conference, nullptr);
    ASSERT_EQ(QPJoinConference(invitation.conference), 0u);
    Seen joined = aliceBox.Take(106);
    EXPECT_EQ(joined.source, Dn("w30"));
    QPReleaseConference(&joined.conference);
    EXPECT_EQ(Count(first.conference), 3u);
    EXPECT_EQ(QPLeaveConference(&watch), 0u);
    // Bob leaves: alice's conference loses only him and goes on; her listener reads on at once.
    ASSERT_EQ(QPLeaveConference(&bobs), 0u);
    Seen left = aliceBox.Take(107);
    EXPECT_EQ(left.source, Dn("w29"));
    EXPECT_EQ(left.contactDn, Dn("w29"));
    QPReleaseConference(&left.conference);
    EXPECT_EQ(QPIsConferenceInstantiated(first.conference), 1u);
    EXPECT_EQ(Count(first.conference), 2u);
    ASSERT_EQ(Send(invitation.conference, "still here"), 0u);
    {
        std::unique_lock guard(aliceBox.lock);
        EXPECT_TRUE(aliceBox.arrived.wait_for(guard, 10s, [&] {
            return std::any_of(aliceBox.seen.begin(), aliceBox.seen.end(), [](const Seen& s) { return s.type == 108; });
        }));
    }
    QPReleaseConference(&first.conference);
    QPReleaseConference(&invitation.conference);
    for (QPUserHandle* u : {&alice, &bob, &carol}) EXPECT_EQ(QPLogout(u), 0u);
}

TEST_F(EngineConferenceTest, ThirtyOneMembersTakeOneMoreAndThirtyTwoNone)
{
    // The user and 31 others, each logged in: the agent invites only present users.
    constexpr int kOthers = 31;
    std::vector<std::unique_ptr<Inbox>> boxes;
    std::vector<QPUserHandle> users;
    auto name = [](int n) { return "w" + std::to_string(n); };
    for (int n = 48; n <= 48 + kOthers; ++n) {
        boxes.push_back(std::make_unique<Inbox>());
        users.push_back(Login(name(n), boxes.back().get()));
        ASSERT_NE(users.back(), nullptr) << name(n);
    }
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(users[0], &talk), 0u);
    for (int n = 49; n < 48 + kOthers; ++n) ASSERT_EQ(QPAddConferenceRecipient(talk, Dn(name(n)).c_str(), nullptr), 0u) << n;
    EXPECT_EQ(Count(talk) + Count(talk, true), 31u);
    EXPECT_EQ(QPAddConferenceRecipient(talk, Dn(name(48 + kOthers)).c_str(), nullptr), 0u);
    EXPECT_EQ(Count(talk) + Count(talk, true), 32u);
    EXPECT_EQ(QPAddConferenceRecipient(talk, Dn("w80").c_str(), nullptr), 0xD134u);
    EXPECT_EQ(Count(talk) + Count(talk, true), 32u);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    for (QPUserHandle& u : users) EXPECT_EQ(QPLogout(&u), 0u);
}

TEST_F(EngineConferenceTest, PresenceWithoutTextEmptiesTheCachedText)
{
    Inbox aliceBox, bobBox;
    QPUserHandle alice = Login("w81", &aliceBox);
    QPUserHandle bob = Login("w82", &bobBox);
    // Alice watches bob through a conference ("notify").
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w82").c_str(), nullptr), 0u);
    QPContactHandle contact = nullptr;
    ASSERT_EQ(QPGetParticipant(talk, 1, &contact), 0u);
    auto statusOf = [&](uint16_t* status) {
        char text[200] = "junk";
        EXPECT_EQ(QPGetContactStatus(contact, status, text, sizeof text), 0u);
        return std::string(text);
    };
    // The presence events until the one that brings `wanted` (the agent may tell the current one first).
    auto awaitStatus = [&](uint16_t wanted) {
        uint16_t status = 0;
        std::string text;
        for (int i = 0; i < 3 && status != wanted; ++i) {
            Seen event = aliceBox.Take(103);
            if (event.type != 103) break;
            EXPECT_EQ(event.source, Dn("w82"));
            EXPECT_EQ(event.contactDn, Dn("w82"));
            text = statusOf(&status);
        }
        EXPECT_EQ(status, wanted);
        return text;
    };
    ASSERT_EQ(QPSetUserStatus(bob, 3, "in a meeting", nullptr), 0u);
    EXPECT_EQ(awaitStatus(3), "in a meeting");
    ASSERT_EQ(QPSetUserStatus(bob, 2, nullptr, nullptr), 0u);
    EXPECT_EQ(awaitStatus(2), "");
    EXPECT_EQ(QPReleaseContact(&contact), 0u);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    EXPECT_EQ(QPLogout(&alice), 0u);
    EXPECT_EQ(QPLogout(&bob), 0u);
}

}  // namespace

namespace {

using namespace qpenvtest;

// The user's conference list: those it made and those an arriving message made, in order, while held.
TEST_F(EngineConferenceTest, ConferenceListHoldsTheUsersHeldConferencesInOrder)
{
    Inbox aliceBox, bobBox;
    QPUserHandle alice = Login("w186", &aliceBox);
    QPUserHandle bob = Login("w187", &bobBox);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);

    uint32_t count = 99;
    ASSERT_EQ(QPGetConferenceCount(bob, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QPGetConferenceCount(bob, nullptr), 0xD101u);
    QPConferenceHandle found = nullptr;
    EXPECT_EQ(QPGetConference(bob, 0, &found), 0xD116u);
    EXPECT_EQ(QPGetConference(nullptr, 0, &found), 0xD101u);
    EXPECT_EQ(found, nullptr);

    QPConferenceHandle talk = nullptr, aside = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPCreateConference(alice, &aside), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w187").c_str(), nullptr), 0u);
    ASSERT_EQ(Send(talk, "hello"), 0u);
    ASSERT_EQ(QPGetConferenceCount(alice, &count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(QPGetConference(alice, 1, &found), 0u);
    EXPECT_EQ(found, aside);
    EXPECT_EQ(QPReleaseConference(&found), 0u);
    EXPECT_EQ(QPGetConference(alice, 2, &found), 0xD116u);

    // The conference the message made on bob's side is in his list.
    Seen got = bobBox.Take(108);
    ASSERT_EQ(got.type, 108u);
    ASSERT_EQ(QPGetConferenceCount(bob, &count), 0u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(QPGetConference(bob, 0, &found), 0u);
    EXPECT_EQ(found, got.conference);
    EXPECT_EQ(QPReleaseConference(&found), 0u);
    EXPECT_EQ(QPReleaseConference(&got.conference), 0u);

    // Released by everyone, the first conference leaves: the second is now the first.
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    ASSERT_EQ(QPGetConferenceCount(alice, &count), 0u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(QPGetConference(alice, 0, &found), 0u);
    EXPECT_EQ(found, aside);
    EXPECT_EQ(QPReleaseConference(&found), 0u);
    EXPECT_EQ(QPReleaseConference(&aside), 0u);
    EXPECT_EQ(QPLogout(&alice), 0u);
    EXPECT_EQ(QPLogout(&bob), 0u);
}

}  // namespace
