// The agent's glue to its archive module: the settings pairs handed to the module, the module's events
// as numbered log lines under "ARC", and the statistics counters.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/aa/aa_archive.h"
#include "server/aa/aa_data.h"
#include "server/aa/aa_messages.h"
#include "server/base/event_log.h"
#include "server/base/field_allocator.h"
#include "server/base/language.h"
#include "server/base/tests/temp_folder.h"
#include "server/engine/engine_fields.h"

namespace {

using engine_fields::FieldArray;

// The log takes Display as a plain function pointer, so its lines end up in globals. The lock
// keeps them consistent whichever thread the log calls from.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

void Display(const char* line)
{
    std::lock_guard lock(g_linesLock);
    g_lines.emplace_back(line);
}

class ArchiveGlueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { MemoryInit(); }
    static void TearDownTestSuite() { MemoryCleanup(); }
    // Order matters: the language needs the data block, and the log needs the language for its
    // message texts. TearDown undoes the three in reverse.
    void SetUp() override
    {
        ASSERT_EQ(AppInitData(), 0);
        auto* d = AppGetData();
        ASSERT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &d->language, AppGetMessageTable()), 0);
        ASSERT_EQ(ZdpLogOpen(&d->log, folder_.path().c_str(), 0, "qaa", 10, 30, nullptr, ZDP_LOG_LEVEL_DIAGNOSTIC, 0,
                             d->language, MSG_AA_TIME_FORMAT, &Display),
                  0);
        // Drops anything logged while the log was being opened, so a test sees just its own lines.
        std::lock_guard lock(g_linesLock);
        g_lines.clear();
    }
    void TearDown() override
    {
        auto* d = AppGetData();
        ZdpLogClose(&d->log);
        ZdpLangDestroy(&d->language);
        AppFreeData();
    }
    // The log lines so far, each from its category on.
    static std::vector<std::string> Lines()
    {
        // Flushes before taking the lock. Display takes the same lock, so a flush that waits for
        // it while this thread holds it would not return.
        ZdpLogFlush(AppGetData()->log);
        std::lock_guard lock(g_linesLock);
        std::vector<std::string> out;
        for (const auto& line : g_lines) {
            // Cuts off what stands before the category, such as the time, which differs from run
            // to run. Lines without the category are left out.
            const size_t at = line.find("ARC ");
            if (at != std::string::npos) out.push_back(line.substr(at));
        }
        // Emptying the list makes each call return only what was logged since the previous one.
        g_lines.clear();
        return out;
    }

    TempFolder folder_;
};

TEST_F(ArchiveGlueTest, EventsBecomeTheirMessagesWithTheirArguments)
{
    struct Case {
        uint32_t kind, event;
        const char* text;
        RESULT code;
        const char* line;  // null: nothing is logged
    };
    // The text and code of an event go where its message wants them: error codes are printed in
    // hex, 1041 reads its code as a number of hours, and 1036 reads its text as hex seconds and
    // prints the date, 5F3A0C12 giving 08-17-20. An unknown event or an unknown kind logs nothing.
    const Case cases[] = {
        {ARC_EVENT_INFO, 1001, "", 0, "ARC Validation of Archive Started"},
        {ARC_EVENT_INFO, 1003, "5F3A0C12.maf", 0, "ARC Validating Archive Segment 5F3A0C12.maf"},
        {ARC_EVENT_ERROR, 1005, "5F3A0C12.maf", 0x1504, "ARC Validation of Archive Segment 5F3A0C12.maf Failed [0x1504]"},
        {ARC_EVENT_ERROR, 1029, "", 0x1203, "ARC Archive store error [0x1203]"},
        // Three rows name 1031; the last one is logged.
        {ARC_EVENT_ERROR, 1031, "", 0x170E, "ARC Archive parser error [0x170E]"},
        {ARC_EVENT_INFO, 1036, "5F3A0C12", 0, "ARC Expiring Sessions Older than 08-17-20"},
        {ARC_EVENT_INFO, 1037, "12", 0, "ARC Expired 12 Sessions"},
        {ARC_EVENT_ERROR, 1040, "", 0x1804, "ARC Expire of Sessions Aborted [0x1804]"},
        {ARC_EVENT_INFO, 1000, "x", 0, nullptr},
        {ARC_EVENT_INFO, 1041, "AM_KSUpdateInterval", 0,
         "ARC Archive module setting AM_KSUpdateInterval of 0 hours is not usable; its default is used."},
        {ARC_EVENT_INFO, 1042, "x", 0, nullptr},
        {ARC_EVENT_ERROR, 0, "x", 1, nullptr},
        {1003, 1001, "", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.event));
        const ArcEventRecord record{ARC_SOURCE_MODULE, c.event, 1, c.text, c.code};
        // Called directly with a record on the stack, so no archive module has to run. The record
        // is only valid during the call.
        AppArcCallback(c.kind, &record);
        const auto lines = Lines();
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            // The count is checked before the line is used, and it also shows that the three rows
            // for 1031 yield one line and not three.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        }
    }
}

TEST_F(ArchiveGlueTest, SettingsPairsSplitAtTheFirstColonAndLongOnesAreRefused)
{
    // One string at the limit of 511 bytes and one a byte above it, to test both sides of the
    // boundary.
    const std::string longest(AA_MODULE_SETTING_MAX, 'v'), tooLong(AA_MODULE_SETTING_MAX + 1, 'v');
    struct Case {
        const char* what;
        const char* tag;
        std::string text;
        RESULT rc;
        std::string name, value;
    };
    // The field's tag decides how a row is read: "vqpModuleSettings" carries name and value in its
    // text, while another tag is itself the name and its text the value, colons included. A
    // refused name is reported by its first 64 characters, so an oversized one cannot flood the
    // log.
    const Case cases[] = {
        {"name and value", "vqpModuleSettings", "AM_KSDelay:2", 0, "AM_KSDelay", "2"},
        {"only the first colon splits", "vqpModuleSettings", "AM_StorePath:/a:b", 0, "AM_StorePath", "/a:b"},
        {"a leading colon: empty name", "vqpModuleSettings", ":2", 0, "", "2"},
        {"no colon: empty value", "vqpModuleSettings", "AM_KSDelay", 0, "AM_KSDelay", ""},
        {"another field: its tag", "AM_GeneralDelay", "7", 0, "AM_GeneralDelay", "7"},
        {"a value of 511 bytes", "AM_Passphrase", longest, 0, "AM_Passphrase", longest},
        {"a value of 512 bytes", "vqpModuleSettings", "AM_StorePath:" + tooLong, 0xD201, "AM_StorePath", ""},
        {"a name of 512 bytes", tooLong.c_str(), "1", 0xD201, tooLong.substr(0, 64), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list for every case, so the single pair expected below can only come from this
        // row.
        FieldArray list;
        ASSERT_EQ(engine_fields::AddTextField(list.out(), c.tag, c.text, FT_SZ), 0);
        AaModulePairs pairs;
        std::string refused;
        ASSERT_EQ(AppBuildModulePairs(list.get(), &pairs, &refused), c.rc);
        // After a refusal the setting's name is what counts; the pairs are not looked at.
        if (c.rc != 0) {
            EXPECT_EQ(refused, c.name);
            continue;
        }
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].first, c.name);
        EXPECT_EQ(pairs[0].second, c.value);
    }
}

TEST_F(ArchiveGlueTest, ARefusedSettingStopsTheStartAndNamesOnlyTheSetting)
{
    // One byte too long, so the start is refused before a module exists.
    const std::string secret(AA_MODULE_SETTING_MAX + 1, 's');
    ASSERT_EQ(engine_fields::AddTextField(&AppGetSettings()->moduleSettings, "AM_Passphrase", secret, FT_SZ), 0);
    EXPECT_EQ(AppStartArchiveModule(), 0xD201);
    EXPECT_EQ(AppGetSettings()->archiveModule, nullptr);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The whole line is compared, so the passphrase cannot appear anywhere in it.
    EXPECT_EQ(lines[0], "ARC Archive module setting AM_Passphrase is longer than 511 bytes and was refused.");
    // Stopping is also needed after a failed start: it frees the settings list and sets the
    // pointer to null, so the next test does not inherit the long value.
    AppStopArchiveModule();
    EXPECT_EQ(AppGetSettings()->moduleSettings, nullptr);
}

TEST_F(ArchiveGlueTest, CountersMoveByTheirCodes)
{
    auto& c = AppGetData()->counters;
    auto& own = AppGetData()->ownCounters;
    // The counter is unsigned, so a decrement at 0 would wrap to a huge number of sessions.
    AppUpdateCounters(AA_COUNT_LOGOUT);  // nobody logged in: stays at 0
    EXPECT_EQ(c.currentSessions.load(), 0u);
    // The current count runs 1, 2, 1, 2, so the peak stays at 2 while the total of logins reaches
    // 3.
    for (uint16_t code : {AA_COUNT_LOGIN, AA_COUNT_LOGIN, AA_COUNT_LOGOUT, AA_COUNT_LOGIN})
        AppUpdateCounters(code);
    EXPECT_EQ(c.currentSessions.load(), 2u);
    EXPECT_EQ(c.totalLogins.load(), 3u);
    EXPECT_EQ(c.peakSessions.load(), 2u);
    // Code 4 is sent twice and code 9 three times, so a mix-up of the two error counters would
    // show in the sums.
    for (uint16_t code : {3, 4, 4, 5, 6, 7, 8, 9, 9, 9, 10})
        AppUpdateCounters(code);
    EXPECT_EQ(c.requests.load(), 1u);
    EXPECT_EQ(c.requestErrors.load(), 2u);
    EXPECT_EQ(own.archivedSessions.load(), 1u);
    EXPECT_EQ(c.searches.load(), 1u);
    EXPECT_EQ(own.archiveFailures.load(), 3u);
}

}  // namespace
