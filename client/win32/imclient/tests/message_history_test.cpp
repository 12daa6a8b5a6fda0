// The message history: records as added, the conversation text built from them.
#include "client/win32/imclient/message_history.h"

#include <gtest/gtest.h>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_test_env.h"

namespace qpcl {
namespace {

// Checks how a message history keeps its records and turns them into one text. Each case fills a
// fresh history and has BuildText write into a string that already holds something; the second
// test reads single records back by index. Expected texts are put together from the loaded header
// string and this helper, which formats a time with the user's locale, so they hold no fixed date
// format. The fixture loads the English library first, because the header is a string resource.
std::wstring DateText(double value) { return CDateTime(value).Format(0, LOCALE_USER_DEFAULT).value_or(L"-"); }

class MessageHistoryTest : public testing::Test {
  protected:
    void SetUp() override { qpcltest::UseEnglishLibrary(); }
};

TEST_F(MessageHistoryTest, BuildTextAppendsHeaderAndRecords)
{
    const double first = 46373.25, second = 46373.5;
    const SharedText alice = std::make_shared<const std::wstring>(L"Alice");
    const std::wstring header = LoadResString(IDS_CONVERSATION_HEADER);
    ASSERT_FALSE(header.empty());

    struct Case {
        const char* name;
        std::vector<std::tuple<double, const wchar_t*, SharedText>> records;
        std::wstring expected;  // after the "before:" the caller held
    };
    // A record becomes the sender, a space, the time in brackets, a line end, the text and two
    // line ends. Without sender and text that leaves " (time)" and three line ends, as in the last
    // case.
    const Case cases[] = {
        {"empty history", {}, L""},
        {"two messages, the header from the first",
         {{first, L"Hello\r\nthere", alice}, {second, L"Hi", std::make_shared<const std::wstring>(L"Bob")}},
         header + L"(" + DateText(first) + L")\r\n\r\nAlice (" + DateText(first) + L")\r\nHello\r\nthere\r\n\r\n" +
             L"Bob (" + DateText(second) + L")\r\nHi\r\n\r\n"},
        {"no sender, no text",
         {{second, nullptr, nullptr}},
         header + L"(" + DateText(second) + L")\r\n\r\n (" + DateText(second) + L")\r\n\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMessageHistory history;
        for (const auto& [time, text, sender] : c.records) EXPECT_GE(history.Add(time, text, sender), 0);
        // The text already in the string must survive: BuildText appends and does not clear.
        std::wstring out = L"before:";
        history.BuildText(&out);
        EXPECT_EQ(out, L"before:" + c.expected);
    }
}

TEST_F(MessageHistoryTest, RecordsShareTheSenderAndTakeTheTime)
{
    CMessageHistory history;
    const SharedText alice = std::make_shared<const std::wstring>(L"Alice");
    CDateTime before;
    // A time of 0.0 makes Add take the current time, so the clock is read on both sides of the
    // call and the record must lie between.
    before.SetToNow();
    ASSERT_EQ(history.Add(0.0, L"now", alice), 0);
    ASSERT_EQ(history.Add(36585.75, L"then", alice), 1);
    CDateTime after;
    after.SetToNow();

    const CConversationMessage* now = history.GetAt(0);
    ASSERT_NE(now, nullptr);
    // The pointers are compared, not the names: the record holds the caller's string itself.
    EXPECT_EQ(now->GetSenderName().get(), alice.get());
    EXPECT_EQ(*now->GetText(), L"now");
    EXPECT_EQ(now->GetTime().GetStatus(), CDateTime::kValid);
    EXPECT_GE(now->GetTime().Value(), before.Value());
    EXPECT_LE(now->GetTime().Value(), after.Value());
    EXPECT_DOUBLE_EQ(history.GetAt(1)->GetTime().Value(), 36585.75);
    // Two records are held, so index 2 gives null. This has to stand before the next Add, which
    // fills that index.
    EXPECT_EQ(history.GetAt(2), nullptr);

    // The display length counts a smile as its entry less one; a record without text has none.
    ASSERT_EQ(history.Add(1.0, L"a :) b", nullptr), 2);
    ASSERT_EQ(history.Add(1.0, nullptr, nullptr), 3);
    EXPECT_EQ(history.GetAt(2)->GetDisplayLength(), 4);
    EXPECT_EQ(history.GetAt(3)->GetDisplayLength(), 0);
    EXPECT_EQ(history.GetAt(3)->GetText(), nullptr);
}

}  // namespace
}  // namespace qpcl
