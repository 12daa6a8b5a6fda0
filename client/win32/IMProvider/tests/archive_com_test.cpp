// The archive objects of QPCP32.dll under Wine against the archive agent of the agent fixture: a user logs
// in through the provider, logs in to the archive, finds the fixture's archived conversations by text and
// by participant, and reads a conversation's messages in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/win32/IMProvider/tests/provider_fixture.h"

namespace qpcptest {
namespace {

DATE Date(WORD year, WORD month, WORD day)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    DATE date = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &date));
    return date;
}

class ArchiveComTest : public ProviderComTest {
  protected:
    // The archive user of a provider login of `name`.
    void ArchiveLogin(const std::string& name)
    {
        ASSERT_EQ(LoginUser(name, &user_), S_OK);
        ASSERT_EQ(provider_->ArchiveLogin(user_.Get(), Bstr(L"127.0.0.1").Get(), fixture_.Port("archive"),
                                          archive_.Out()),
                  S_OK);
        ASSERT_TRUE(archive_);
    }
    void TearDown() override
    {
        if (archive_) {
            EXPECT_EQ(provider_->ArchiveLogout(archive_.Get()), S_OK);
        }
        archive_.Reset();
        if (user_) user_->Logout();
        user_.Reset();
        ProviderComTest::TearDown();
    }
    // Polls until the first page comes (bounded); a poll before it answers S_OK with no result.
    static ComPtr<IQPArchivedResult> FirstPage(IQPArchiveSearch* search)
    {
        ComPtr<IQPArchivedResult> result;
        for (int i = 0; i < 400 && !result; ++i) {
            EXPECT_EQ(search->GetResult(result.Out()), S_OK);
            if (!result) Sleep(25);
        }
        return result;
    }

    ComPtr<IQPUser> user_;
    ComPtr<IQPUser> archive_;
};

TEST_F(ArchiveComTest, FindsConversationsAndReadsTheirMessagesInOrder)
{
    StartWithAgents();
    ArchiveLogin("w171");

    // By text, over every date.
    ComPtr<IQPArchiveSearch> search;
    ASSERT_EQ(archive_->CreateArchiveSearch(search.Out()), S_OK);
    ASSERT_EQ(search->InitSearch(nullptr, Bstr(L"narwhal").Get(), 0, 0), S_OK);
    ASSERT_EQ(search->Search(1), S_OK);
    ComPtr<IQPArchivedResult> page = FirstPage(search.Get());
    ASSERT_TRUE(page);
    LONG count = 0, max = 0, total = 0;
    EXPECT_EQ(page->GetSessionCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(page->GetMaxHits(&max), S_OK);
    EXPECT_EQ(max, 100);
    EXPECT_EQ(page->GetTotalHits(&total), S_OK);
    EXPECT_EQ(total, 2);

    // The first segment of the conversation: its summary and its messages in order.
    ComPtr<IQPArcSessionSummary> summary;
    for (LONG i = 0; i < count && !summary; ++i) {
        ComPtr<IQPArcSessionSummary> s;
        ASSERT_EQ(page->GetSessionSummary(i, s.Out()), S_OK);
        Bstr text;
        ASSERT_EQ(s->GetText(text.Out()), S_OK);
        if (std::wstring(text.Text()).rfind(L"narwhal hello", 0) == 0) summary = s;
    }
    ASSERT_TRUE(summary);
    DATE end = 0;
    EXPECT_EQ(summary->GetEndTime(&end), E_NOTIMPL);
    LONG participants = 0;
    EXPECT_EQ(summary->GetParticipantCount(&participants), S_OK);
    ASSERT_EQ(participants, 2);
    Bstr first, second;
    EXPECT_EQ(summary->GetParticipantID(0, first.Out()), S_OK);
    EXPECT_EQ(summary->GetParticipantID(1, second.Out()), S_OK);
    EXPECT_STREQ(first.Text(), L"Ann Archer");
    EXPECT_STREQ(second.Text(), L"Baker");  // only a last name

    ComPtr<IQPArcSession> session;
    ASSERT_EQ(summary->GetSession(session.Out()), S_OK);
    LONG events = 0;
    ASSERT_EQ(session->GetEventCount(&events), S_OK);
    const struct {
        QPEventType type;
        const wchar_t* source;
        const wchar_t* text;
    } expected[] = {{QPEventJoin, L"Baker", L""},
                    {QPEventSendMessage, L"Ann Archer", L"narwhal hello"},
                    {QPEventSendMessage, L"Baker", L"narwhal reply"},
                    {QPEventLeave, L"Baker", L""}};
    ASSERT_EQ(events, 4);
    DATE previous = 0;
    for (LONG i = 0; i < events; ++i) {
        ComPtr<IQPArcSessionEvent> event;
        ASSERT_EQ(session->GetEvent(i, event.Out()), S_OK);
        QPEventType type = QPEventUnknown;
        EXPECT_EQ(event->GetType(&type), S_OK);
        EXPECT_EQ(type, expected[i].type) << i;
        Bstr source, text, target;
        EXPECT_EQ(event->GetSource(source.Out()), S_OK);
        EXPECT_STREQ(source.Text(), expected[i].source) << i;
        EXPECT_EQ(event->GetText(text.Out()), S_OK);
        EXPECT_STREQ(text.Text(), expected[i].text) << i;
        EXPECT_EQ(event->GetTarget(target.Out()), E_FAIL) << i;
        DATE time = 0;
        EXPECT_EQ(event->GetTime(&time), S_OK);
        EXPECT_GT(time, previous) << i;
        previous = time;
    }

    // By participant, bounded by dates around the conversations (local dates: their UTC seconds).
    ComPtr<IQPArchiveSearch> byUser;
    ASSERT_EQ(archive_->CreateArchiveSearch(byUser.Out()), S_OK);
    ASSERT_EQ(byUser->InitSearch(nullptr, nullptr, Date(2020, 9, 1), Date(2020, 10, 1)), S_OK);
    ASSERT_EQ(byUser->AddParticipant(Bstr(L"w167").Get()), S_OK);
    LONG all = 0;
    ASSERT_EQ(byUser->SearchAll(&all), S_OK);
    EXPECT_EQ(all, 1);
    page = FirstPage(byUser.Get());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetSessionCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    // A search that finds nothing still ends in a result, of no conversations (its caller stops waiting).
    ComPtr<IQPArchiveSearch> nothing;
    ASSERT_EQ(archive_->CreateArchiveSearch(nothing.Out()), S_OK);
    ASSERT_EQ(nothing->InitSearch(nullptr, Bstr(L"nosuchwordanywhere").Get(), 0, 0), S_OK);
    ASSERT_EQ(nothing->Search(1), S_OK);
    page = FirstPage(nothing.Get());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetSessionCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // Before 1970: refused before anything is sent.
    ComPtr<IQPArchiveSearch> early;
    ASSERT_EQ(archive_->CreateArchiveSearch(early.Out()), S_OK);
    EXPECT_EQ(early->InitSearch(nullptr, Bstr(L"narwhal").Get(), Date(1969, 12, 31), 0), E_INVALIDARG);
}

}  // namespace
}  // namespace qpcptest
