// The parts of a conversation window that need no server: the participant records with their colour
// indexes and whole-ID look-ups, and the side panel's name lists and lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/conversation_participant.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/conversation_side_panel.h"
#include "client/win32/imclient/tests/client_test_env.h"

namespace {

using namespace qpcl;

CConversationParticipant* Record(const wchar_t* name, const wchar_t* id)
{
    auto* record = new CConversationParticipant;
    record->shownName = name;
    record->userId = id;
    return record;
}

TEST(ConversationParticipants, ColourIndexesGrowAndAreNeverReused)
{
    CConversationParticipantList list;
    list.Append(Record(L"Me", L"me"), L"me");
    list.Append(Record(L"Ann", L"ann"), L"me");
    list.Append(Record(L"Bob", L"bob"), L"me");
    EXPECT_EQ(list.ColorIndexAt(0), 0);
    EXPECT_EQ(list.ColorIndexAt(1), 1);
    EXPECT_EQ(list.ColorIndexAt(2), 2);
    // Ann leaves and comes back: a new, higher index; Bob keeps his.
    EXPECT_EQ(list.RemoveByUserID(L"ANN"), 1);
    list.Append(Record(L"Ann", L"ann"), L"me");
    EXPECT_EQ(list.ColorIndexAt(list.IndexOf(L"bob")), 2);
    EXPECT_EQ(list.ColorIndexAt(list.IndexOf(L"ann")), 3);
    // An unknown sender colours as 1; its name is empty.
    EXPECT_EQ(list.ColorIndexAt(-1), 1);
    EXPECT_EQ(list.GetName(-1), L"");
    EXPECT_EQ(list.GetName(1), L"Bob");
}

TEST(ConversationParticipants, UserIdsMatchWhole)
{
    CConversationParticipantList list;
    list.Append(Record(L"Bobby", L"cn=bobby,o=q"), L"cn=me,o=q");
    struct Case {
        const wchar_t* id;
        int index;
    };
    const Case cases[] = {{L"cn=bobby,o=q", 0}, {L"CN=BOBBY,O=Q", 0}, {L"cn=bob", -1}, {L"cn=bobby,o=q,x", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.id).size());
        EXPECT_EQ(list.IndexOf(c.id), c.index);
    }
    EXPECT_EQ(list.RemoveByUserID(L"cn=bob"), 0);
    EXPECT_EQ(list.Count(), 1);
}

class SidePanelTest : public testing::Test {
  protected:
    void SetUp() override { qpcltest::UseEnglishLibrary(); }
    CConversationSidePanel panel_{nullptr, 0};
};

TEST_F(SidePanelTest, NamesMoveBetweenStatesAndInviteesStayApart)
{
    panel_.TakePresence(kPrsAway, L"Ann");
    panel_.TakePresence(kPrsBusy, L"Bob");
    EXPECT_EQ(panel_.Lines()[1], L"Away: Ann");
    EXPECT_EQ(panel_.Lines()[2], L"Busy: Bob");
    panel_.TakePresence(kPrsOffline, L"Ann");
    EXPECT_EQ(panel_.Lines()[1], L"");
    EXPECT_EQ(panel_.Lines()[4], L"Offline: Ann");
    // Unknown and blocked change nothing; available clears every state line of the name.
    panel_.TakePresence(kPrsUnknown, L"Ann");
    EXPECT_EQ(panel_.Lines()[4], L"Offline: Ann");
    panel_.TakePresence(kPrsAvailable, L"Ann");
    EXPECT_EQ(panel_.Lines()[4], L"");
    // Invitees: one entry per name as written; letter case makes two.
    panel_.AddInvitee(L"Cy");
    panel_.AddInvitee(L"Cy");
    panel_.AddInvitee(L"cy");
    EXPECT_EQ(panel_.Lines()[0], L"Invited: Cy, cy");
    panel_.TakePresence(kPrsAvailable, L"Cy");
    EXPECT_EQ(panel_.Names(CConversationSidePanel::kInvited).size(), 2u);
    panel_.RemoveInvitee(L"Cy");
    panel_.Rebuild();
    EXPECT_EQ(panel_.Lines()[0], L"Invited: cy");
}

TEST_F(SidePanelTest, TheOwnStateShowsUnlessAvailable)
{
    panel_.Rebuild();
    EXPECT_FALSE(panel_.HasContent());
    panel_.SetOwnPresence(kPrsBusy);
    panel_.Rebuild();
    EXPECT_EQ(panel_.Lines()[5], L"Your status is Busy.");
    panel_.SetOwnPresence(kPrsUnknown);
    panel_.Rebuild();
    EXPECT_EQ(panel_.Lines()[5], L"Your status is Busy.");
    panel_.SetOwnPresence(kPrsAvailable);
    panel_.Rebuild();
    EXPECT_FALSE(panel_.HasContent());
}

}  // namespace
