// The expiry pass over real month indexes on an injected date: pages of 50, the cut-off day's own
// conversations kept, and nothing expired while the store is younger than the cut-off.
#include "server/aa/maint/archive_expiry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/aa/archive/xml_tags.h"
#include "server/aa/maint/archive_maintenance.h"
#include "server/aa/maint/tests/maint_test_env.h"

namespace {

using namespace mainttest;

// 90 days before 15 March 2004 is 16 December 2003.
const DATIM kToday = date_test::Ymd(2004, 3, 15, 2);
const uint32_t kCutoff = TimeOf(2003, 12, 16);

class ExpiryTest : public MaintTest {
protected:
    void SetUp() override
    {
        MaintTest::SetUp();
        Start();
        // The store's files are as old as the archive.
        module_->store->oldestTime = TimeOf(2003, 1, 1);
    }
    // The index search, each page it gave noted.
    ArcSearchPage Recording()
    {
        return [this](const std::string& query, uint32_t first, uint32_t count, uint32_t* returned, char* buffer,
                      uint32_t* capacity) {
            const RESULT rc = ArcModuleSearchPage(module_)(query, first, count, returned, buffer, capacity);
            queries_.push_back(query);
            pages_.push_back({first, rc == 0 ? *returned : 9999});
            return rc;
        };
    }
    // The conversations the index still finds before the cut-off's end of day, their words.
    std::vector<std::string> Left()
    {
        std::vector<std::string> words;
        const std::string query = "(/summary = <conv<time >3A267000<" + Hex(kCutoff + 86399) + ")";
        std::vector<char> buffer(1 << 20);
        uint32_t returned = 0, capacity = static_cast<uint32_t>(buffer.size());
        EXPECT_EQ(ArcModuleSearchPage(module_)(query, 1, 1000, &returned, buffer.data(), &capacity), 0);
        for (uint32_t hit = 1; hit <= returned; ++hit) {
            uint32_t length = 0;
            XmlHitItemInfoLength(buffer.data(), hit, &length);
            std::vector<char> info(length + 1);
            XmlHitItemInfo(buffer.data(), hit, info.data(), static_cast<uint32_t>(info.size()));
            const std::string text(info.data());
            const auto at = text.find("   </conv>");
            words.push_back(text.substr(text.rfind('>', at) + 1, at - text.rfind('>', at) - 1));
        }
        return words;
    }
    static std::string Hex(uint32_t value)
    {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", value);
        return hex;
    }

    struct Page {
        uint32_t first, returned;
        bool operator==(const Page&) const = default;
    };
    std::vector<std::string> queries_;
    std::vector<Page> pages_;
};

TEST_F(ExpiryTest, HundredTwentyOldConversationsGoInPagesOfFifty)
{
    // 120 conversations of 20 November to 15 December 2003, one on the cut-off day after midnight, one newer.
    for (uint32_t n = 0; n < 120; ++n) Store(Record(TimeOf(2003, 11, 20 + n % 11) + n * 60 + 40000, n, "old"));
    Store(Record(TimeOf(2003, 12, 15, 23, 59), 500, "lastold"));
    Store(Record(TimeOf(2003, 12, 16, 0, 30), 501, "cutoffday"));
    Store(Record(TimeOf(2004, 2, 1, 12), 502, "recent"));
    ASSERT_EQ(Admin()->UpdateIndexes(), 0);
    ClearEvents();

    EXPECT_EQ(ArcExpireSessionsOn(module_, kToday, Recording()), 121u);
    EXPECT_EQ(queries_.at(0), "(/summary = <conv<time >3A267000<" + Hex(kCutoff) + ")");
    // The cut-off day's conversation is a hit too, and is kept.
    EXPECT_EQ(pages_, (std::vector<Page>{{1, 50}, {51, 50}, {101, 22}}));
    EXPECT_EQ(EventText(1036), Hex(kCutoff));
    EXPECT_EQ(EventText(1037), "121");
    EXPECT_EQ(Events(), (std::vector<uint32_t>{1035, 1036, 1039, 1037}));

    // The removals reach the indexes at their next update.
    ASSERT_EQ(Admin()->UpdateIndexes(), 0);
    EXPECT_EQ(Left(), std::vector<std::string>{"cutoffday"});
    EXPECT_EQ(Count(200402, "recent"), 1u);
}

TEST_F(ExpiryTest, ExactlyHundredTwentyAreThreePages)
{
    for (uint32_t n = 0; n < 120; ++n) Store(Record(TimeOf(2003, 12, 1) + n * 600, n, "old"));
    ASSERT_EQ(Admin()->UpdateIndexes(), 0);
    EXPECT_EQ(ArcExpireSessionsOn(module_, kToday, Recording()), 120u);
    EXPECT_EQ(pages_, (std::vector<Page>{{1, 50}, {51, 50}, {101, 20}}));
}

TEST_F(ExpiryTest, NothingGoesWhileTheStoreIsYoungerThanTheCutoff)
{
    Store(Record(TimeOf(2003, 11, 20, 10), 1, "old"));
    ASSERT_EQ(Admin()->UpdateIndexes(), 0);
    module_->store->oldestTime = kCutoff;
    EXPECT_EQ(ArcExpireSessionsOn(module_, kToday, Recording()), 0u);
    EXPECT_TRUE(pages_.empty());
    EXPECT_EQ(Left(), std::vector<std::string>{"old"});
}

TEST_F(ExpiryTest, AFailedSearchAbortsThePass)
{
    const ArcSearchPage failing = [](const std::string&, uint32_t, uint32_t, uint32_t*, char*, uint32_t*) {
        return RESULT{0x1702};
    };
    EXPECT_EQ(ArcExpireSessionsOn(module_, kToday, failing), 0u);
    const std::vector<uint32_t> events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), 1040u), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), 1039u), events.end());
}

}  // namespace
