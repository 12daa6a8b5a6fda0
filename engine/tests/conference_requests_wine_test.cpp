// What a session's conference calls send to the agent, seen through a tap between the engine under Wine
// and the agent fixture's plain agent: a conference goes to the agent with its first message, a contact
// outside the contact list is watched once, a third person turns a conference into an invitation
// conference, and calls refused locally send nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/wire/client_proto.h"
#include "engine/QP.h"
#include "engine/tests/conference_test_fixture.h"
#include "engine/tests/request_tap.h"

namespace {

using namespace qpenvtest;

const std::string kZeroIdentity = "[00000000-00000000-00000000-0000-0000]";

// The form group of one text field as a request body carries it.
std::string Group(const std::string& tag, const std::string& text, uint8_t type = qpwire::kTypeText)
{
    return qpwire::EncodeForm({qpwire::Field::Text(tag, text, type)});
}

size_t Occurrences(const std::string& body, const std::string& part)
{
    size_t n = 0;
    for (size_t at = body.find(part); at != std::string::npos; at = body.find(part, at + part.size()))
        ++n;
    return n;
}

class ConferenceRequestsTest : public EngineConferenceTest {
  protected:
    std::string MoreSettings() const override { return "client.plainconnections = allow\n"; }
    void SetUp() override
    {
        EngineConferenceTest::SetUp();
        if (!HasFatalFailure()) tap_ = std::make_unique<RequestTap>(fixture_.Port("plain"));
    }
    void TearDown() override
    {
        EngineConferenceTest::TearDown();
        tap_.reset();
    }
    // A session whose requests the tap sees, and one that goes to the same agent directly.
    QPUserHandle Tapped(const std::string& name, Inbox* inbox) { return Login(name, inbox, tap_->port()); }
    QPUserHandle Direct(const std::string& name, Inbox* inbox)
    {
        return Login(name, inbox, fixture_.Port("plain"));
    }
    std::string DnGroup(const std::string& name) { return Group("QP_A_SZ_DN", Dn(name), qpwire::kTypeDn); }
    // The requests of `command` seen since the last Clear.
    std::vector<RequestTap::Request> Sent(const std::string& command)
    {
        std::vector<RequestTap::Request> found;
        for (const RequestTap::Request& r : tap_->Requests())
            if (r.command == command) found.push_back(r);
        return found;
    }

    std::unique_ptr<RequestTap> tap_;
};

TEST_F(ConferenceRequestsTest, FirstMessageMakesTheConferenceAndAnOutsiderIsWatchedOnce)
{
    Inbox aliceBox, bobBox;
    QPUserHandle alice = Tapped("w41", &aliceBox);
    QPUserHandle bob = Direct("w42", &bobBox);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
    tap_->Clear();

    // Refused locally: nothing goes out.
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    EXPECT_EQ(QPSendTyping(talk, 1), 0xD12Bu);
    QPConferenceHandle never = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &never), 0u);
    EXPECT_EQ(QPLeaveConference(&never), 0u);
    EXPECT_EQ(never, nullptr);
    EXPECT_EQ(tap_->Commands(), std::vector<std::string>{});

    // Bob is not in alice's contact list: one "notify" for him, however many conferences he joins.
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w42").c_str(), nullptr), 0u);
    QPConferenceHandle second = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &second), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(second, Dn("w42").c_str(), nullptr), 0u);
    const auto notified = Sent("notify");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(Occurrences(notified[0].body, DnGroup("w42")), 1u);
    EXPECT_TRUE(Sent("createconf").empty());
    EXPECT_EQ(QPReleaseConference(&second), 0u);

    // The first message: "createconf" with both DNs, then "sendmessage" with the identity it answered.
    tap_->Clear();
    QPMessageHandle message = nullptr;
    ASSERT_EQ(QPCreateMessage(talk, &message), 0u);
    ASSERT_EQ(QPSetMessageText(message, "first"), 0u);
    ASSERT_EQ(QPSendMessage(message), 0u);
    EXPECT_EQ(tap_->Commands(), (std::vector<std::string>{"createconf", "sendmessage"}));
    const auto created = Sent("createconf");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(Occurrences(created[0].body, Group("QP_A_SZ_OBJECT_ID", kZeroIdentity)), 1u);
    EXPECT_EQ(Occurrences(created[0].body, DnGroup("w41")), 1u);
    EXPECT_EQ(Occurrences(created[0].body, DnGroup("w42")), 1u);
    const auto identities = tap_->AnsweredIdentities();
    ASSERT_FALSE(identities.empty());
    EXPECT_NE(identities.front(), kZeroIdentity);
    const auto sent = Sent("sendmessage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Occurrences(sent[0].body, Group("QP_A_SZ_OBJECT_ID", identities.front())), 1u);
    Seen got = bobBox.Take(108);
    EXPECT_EQ(got.text, "first");
    QPReleaseConference(&got.conference);

    // The second message goes into the same conference without another "createconf".
    tap_->Clear();
    ASSERT_EQ(QPSendMessage(message), 0u);
    EXPECT_EQ(tap_->Commands(), std::vector<std::string>{"sendmessage"});
    EXPECT_EQ(QPReleaseMessage(&message), 0u);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    EXPECT_EQ(QPLogout(&alice), 0u);
    EXPECT_EQ(QPLogout(&bob), 0u);
}

TEST_F(ConferenceRequestsTest, AContactOfTheListIsNotWatchedAgain)
{
    ASSERT_EQ(fixture_.Control("modify " + Dn("w43") + " vqpContactList 6;0;0;2;;" + Dn("w44") + ";Bo;"),
              "ok");
    Inbox aliceBox, bobBox;
    QPUserHandle bob = Direct("w44", &bobBox);
    QPUserHandle alice = Tapped("w43", &aliceBox);
    tap_->Clear();
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w44").c_str(), nullptr), 0u);
    EXPECT_TRUE(Sent("notify").empty());
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    EXPECT_EQ(QPLogout(&alice), 0u);
    EXPECT_EQ(QPLogout(&bob), 0u);
}

TEST_F(ConferenceRequestsTest, AThirdPersonGivesACreateWithTheUserAloneAndOneInvitation)
{
    Inbox aliceBox, bobBox, carolBox;
    QPUserHandle alice = Tapped("w45", &aliceBox);
    QPUserHandle bob = Direct("w46", &bobBox);
    QPUserHandle carol = Direct("w47", &carolBox);
    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w46").c_str(), "welcome"), 0u);
    tap_->Clear();
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w47").c_str(), nullptr), 0u);
    const auto created = Sent("createconf");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(Occurrences(created[0].body, "tag=QP_A_SZ_DN&"), 1u);
    EXPECT_EQ(Occurrences(created[0].body, DnGroup("w45")), 1u);
    const auto invited = Sent("sendinvite");
    ASSERT_EQ(invited.size(), 1u);
    EXPECT_EQ(Occurrences(invited[0].body, "tag=QP_A_SZ_DN&"), 2u);
    EXPECT_EQ(Occurrences(invited[0].body, DnGroup("w46")), 1u);
    EXPECT_EQ(Occurrences(invited[0].body, DnGroup("w47")), 1u);
    // The pending invitation goes with it.
    EXPECT_EQ(Occurrences(invited[0].body, Group("QP_A_SZ_MESSAGE_BODY", "welcome")), 1u);
    const std::vector<std::string> commands = tap_->Commands();
    const auto create = std::find(commands.begin(), commands.end(), "createconf");
    EXPECT_LT(create - commands.begin(),
              std::find(commands.begin(), commands.end(), "sendinvite") - commands.begin());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "notify"), 0);
    Seen invitation = bobBox.Take(117);
    EXPECT_EQ(invitation.text, "welcome");
    QPReleaseConference(&invitation.conference);
    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    for (QPUserHandle* u : {&alice, &bob, &carol})
        EXPECT_EQ(QPLogout(u), 0u);
}

}  // namespace
