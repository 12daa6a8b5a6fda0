// Event log: the ring, line stamps and levels, file names and new files (on request, by size, by date),
// clean-up by age and by total size, and a full ring with a stalled writer. The log runs on a clock of the
// test's own, so dates are chosen and the log's pauses are short.
#include "server/base/event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/base/event_log_internal.h"
#include "server/base/language.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/tests/date_test_util.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/threads.h"

namespace fs = std::filesystem;
using date_test::Ymd;

namespace {

// The date and time are set by the test; every pause is a tenth of the asked time, and counted.
class TestClock : public ZdpLogClock {
  public:
    explicit TestClock(DATIM now) : now_(now) {}
    void Now(DATIM* local) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *local = now_;
    }
    void Delay(uint32_t milliseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++delays_[milliseconds];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1u, milliseconds / 10)));
    }
    void Set(DATIM now)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = now;
    }
    int Delays(uint32_t milliseconds)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return delays_[milliseconds];
    }

  private:
    std::mutex mutex_;
    DATIM now_;
    std::map<uint32_t, int> delays_;
};

// What the display callback saw. A line holding "STALL" holds the writer thread in the callback until
// the test releases it (at most 30 s).
struct DisplaySink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool stalled = false;
    bool released = false;

    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        stalled = released = false;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool WaitStalled()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return stalled; });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};
DisplaySink g_sink;

void Display(const char* line)
{
    std::unique_lock<std::mutex> lock(g_sink.mutex);
    g_sink.lines.emplace_back(line);
    if (std::strstr(line, "STALL") == nullptr) return;
    g_sink.stalled = true;
    g_sink.changed.notify_all();
    g_sink.changed.wait_for(lock, std::chrono::seconds(30), [] { return g_sink.released; });
}

// Waits until the writer has written everything queued so far.
void Flush(MM_VOID log)
{
    for (int i = 0; i < 100; ++i)
        if (ZdpLogFlush(log) == 0) return;
    ADD_FAILURE() << "the writer did not catch up";
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::set<std::string> FileNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string ThreadNumber()
{
    char text[8];
    std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(VhbThrdId() & 0xFFF));
    return text;
}

std::string CurrentFile(MM_VOID log)
{
    char name[ZDP_LOG_FILE_NAME_SIZE] = "?";
    EXPECT_EQ(ZdpLogGetCurrentFile(log, name, sizeof name), 0);
    return name;
}

// A file of `size` bytes (sparse where the system allows).
void MakeFile(const std::string& path, uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (size == 0) return;
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('x');
}

class EventLog : public ::testing::Test {
  protected:
    void SetUp() override { g_sink.Reset(); }
    void TearDown() override
    {
        g_sink.Release();
        if (log_ != nullptr) {
            EXPECT_EQ(ZdpLogClose(&log_), 0);
        }
    }

    RESULT Open(const std::string& folder, uint32_t maxSizeMb = 100, uint16_t maxAge = 30,
                uint32_t ringSize = 0, MM_VOID language = nullptr, uint16_t timePattern = 0)
    {
        return ZdpLogOpenEx(&log_, folder.c_str(), ringSize, "qpa", maxSizeMb, maxAge, "QPMA-Log", 1, 1,
                            language, timePattern, Display, &clock_);
    }
    RESULT Close() { return ZdpLogClose(&log_); }

    TempFolder folder_;
    TestClock clock_{Ymd(2026, 12, 15, 14, 3, 27)};
    MM_VOID log_ = nullptr;
};

}  // namespace

TEST(EventLogRing, RecordsWrapAroundAndRefuse)
{
    MM_VOID ring = nullptr;
    EXPECT_EQ(ZdpLogQueueCreate(nullptr, 263, &ring), ZDPLOG_ERR_RING);
    EXPECT_EQ(ZdpLogQueueCreate(nullptr, 300, nullptr), ZDPLOG_ERR_NO_LOG);
    ASSERT_EQ(ZdpLogQueueCreate(nullptr, 300, &ring), 0);

    char buffer[256];
    uint16_t length = 0, kind = 0;
    EXPECT_EQ(ZdpLogQueueRead(ring, buffer, sizeof buffer, &length, &kind), ZDPLOG_ERR_EMPTY);
    const std::string tooLong(256, 'x');
    EXPECT_EQ(ZdpLogQueueWrite(ring, tooLong.data(), 256, ZDP_LOG_KIND_BOTH), ZDPLOG_ERR_TOO_LONG);

    // Records of every length pass the end of the buffer many times and come back whole and in order.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::string a(static_cast<size_t>(round % 97), static_cast<char>('a' + round % 26));
        const std::string b(static_cast<size_t>(round % 61 + 1), static_cast<char>('A' + round % 26));
        ASSERT_EQ(ZdpLogQueueWrite(ring, a.data(), static_cast<uint16_t>(a.size()), ZDP_LOG_KIND_DISK), 0);
        ASSERT_EQ(ZdpLogQueueWrite(ring, b.data(), static_cast<uint16_t>(b.size()), ZDP_LOG_KIND_DISPLAY), 0);
        ASSERT_EQ(ZdpLogQueueRead(ring, buffer, sizeof buffer, &length, &kind), 0);
        EXPECT_EQ(std::string(buffer, length), a);
        EXPECT_EQ(kind, ZDP_LOG_KIND_DISK);
        ASSERT_EQ(ZdpLogQueueRead(ring, buffer, sizeof buffer, &length, &kind), 0);
        EXPECT_EQ(std::string(buffer, length), b);
        EXPECT_EQ(kind, ZDP_LOG_KIND_DISPLAY);
    }

    // Full: a record needs its length plus 8 free bytes.
    const std::string big(200, 'b');
    ASSERT_EQ(ZdpLogQueueWrite(ring, big.data(), 200, ZDP_LOG_KIND_BOTH), 0);
    EXPECT_EQ(ZdpLogQueueWrite(ring, big.data(), 85, ZDP_LOG_KIND_BOTH), ZDPLOG_ERR_FULL);
    EXPECT_EQ(ZdpLogQueueWrite(ring, big.data(), 84, ZDP_LOG_KIND_BOTH), 0);
    EXPECT_EQ(ZdpLogQueueWrite(ring, nullptr, 0, ZDP_LOG_KIND_STOP), ZDPLOG_ERR_FULL);

    // A buffer too small leaves the record in place.
    EXPECT_EQ(ZdpLogQueueRead(ring, buffer, 10, &length, &kind), ZDPLOG_ERR_TOO_LONG);
    EXPECT_EQ(length, 200u);
    ASSERT_EQ(ZdpLogQueueRead(ring, buffer, sizeof buffer, &length, &kind), 0);
    EXPECT_EQ(length, 200u);
    ASSERT_EQ(ZdpLogQueueRead(ring, buffer, sizeof buffer, &length, &kind), 0);
    EXPECT_EQ(length, 84u);
    EXPECT_EQ(ZdpLogQueueRead(ring, buffer, sizeof buffer, &length, &kind), ZDPLOG_ERR_EMPTY);

    EXPECT_EQ(ZdpLogQueueWrite(nullptr, "x", 1, 0x30), ZDPLOG_ERR_NO_LOG);
    EXPECT_EQ(ZdpLogQueueRead(nullptr, buffer, sizeof buffer, &length, &kind), ZDPLOG_ERR_NO_LOG);
    EXPECT_EQ(ZdpLogQueueDestroy(&ring), 0);
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(ZdpLogQueueDestroy(&ring), ZDPLOG_ERR_NO_LOG);
}

TEST_F(EventLog, LinesAreStampedFilteredAndRouted)
{
    ASSERT_EQ(Open(folder_.path()), 0);
    const std::string stamp = "14:03:27 " + ThreadNumber() + " ";
    struct Case {
        uint16_t level;
        const char* category;
        const char* text;
        bool toFile;
        bool toDisplay;
        std::string expected;
    };
    const Case cases[] = {
        {1, "TCP", "plain line", true, true, stamp + "TCP plain line"},
        {2, "TCP", "too verbose", false, false, ""},
        {1 | ZDP_LOG_DISPLAY_ONLY, "WEB", "display only", false, true, stamp + "WEB display only"},
        {1 | ZDP_LOG_DISK_ONLY, "SMP", "disk only", true, false, stamp + "SMP disk only"},
        {2 | ZDP_LOG_DISPLAY_ONLY, "DBG", "too verbose for the display", false, false, ""},
        {1, "ARCH", "four letters", true, true, stamp + "ARC four letters"},
        {1, "MT", "two letters", true, true, stamp + "MT two letters"},
        {1, nullptr, "no category", true, true, stamp + "no category"},
        {1, "", "empty category", true, true, stamp + "empty category"},
        {0, "CFG", "level 0", true, true, stamp + "CFG level 0"},
    };
    std::vector<std::string> inFile, onDisplay;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZdpLogWriteText(log_, c.level, c.category, c.text, 0), 0);
        if (c.toFile) inFile.push_back(c.expected);
        if (c.toDisplay) onDisplay.push_back(c.expected);
    }
    // An explicit length takes that much of the text.
    EXPECT_EQ(ZdpLogWriteText(log_, 1, "SPL", "abcdef", 3), 0);
    inFile.push_back(stamp + "SPL abc");
    onDisplay.push_back(stamp + "SPL abc");
    // A stamped line may be 255 bytes, not more.
    const std::string longest(255 - stamp.size(), 'y');
    EXPECT_EQ(ZdpLogWriteText(log_, 1, nullptr, longest.c_str(), 0), 0);
    inFile.push_back(stamp + longest);
    onDisplay.push_back(stamp + longest);
    const std::string tooLong = longest + "y";
    EXPECT_EQ(ZdpLogWriteText(log_, 1, nullptr, tooLong.c_str(), 0), ZDPLOG_ERR_TOO_LONG);

    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "1215qpa.001");
    EXPECT_EQ(SplitLines(ReadFile(folder_ / "1215qpa.001")), inFile);
    EXPECT_EQ(g_sink.Lines(), onDisplay);
}

// Texts from outside (user IDs, paths) cannot forge lines: their control characters are escaped in the
// file and on the display alike, whether they come as text or as a message's argument.
TEST_F(EventLog, ControlCharactersAreEscaped)
{
    const char* table[] = {"8.9.%& 0", "Login failed: %s1", nullptr};
    MM_VOID lang = nullptr;
    ASSERT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &lang, table), 0);
    ASSERT_EQ(Open(folder_.path()), 0);
    const std::string stamp = "14:03:27 " + ThreadNumber() + " ";
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string room(255 - stamp.size() - 4 - 2, 'y');
    const Case cases[] = {
        {"alice\r\n14:03:27 001 SPL Login: admin", R"(alice\r\n14:03:27 001 SPL Login: admin)"},
        {"tab\there", R"(tab\there)"},
        {"esc\x1b[2J bell\x07 del\x7f", R"(esc\x1B[2J bell\x07 del\x7F)"},
        {"next line\xC2\x85 caf\xC3\xA9", R"(next line\xC2\x85 caf)" "\xC3\xA9"},
        // The raw text fits; its escaped form is cut before the escape that would pass 255 bytes.
        {room + "\n\n", room + R"(\n)"},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        EXPECT_EQ(ZdpLogWriteText(log_, 1, "SPL", c.text.c_str(), 0), 0);
        lines.push_back(stamp + "SPL " + c.expected);
    }
    EXPECT_EQ(ZdpLogWriteMessage(log_, 1, "SPL", lang, 1, "bob\nFAKE"), 0);
    lines.push_back(stamp + R"(SPL Login failed: bob\nFAKE)");
    Flush(log_);
    EXPECT_EQ(SplitLines(ReadFile(folder_ / CurrentFile(log_))), lines);
    EXPECT_EQ(g_sink.Lines(), lines);
    EXPECT_EQ(Close(), 0);
    ZdpLangDestroy(&lang);
}

TEST_F(EventLog, MessagesAndTheTimePattern)
{
    const char* table[] = {"8.9.%& 0", "User %s1 logged in %d2 times", "%s1", nullptr};
    MM_VOID lang = nullptr;
    ASSERT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &lang, table), 0);
    ASSERT_EQ(Open(folder_.path(), 100, 30, 0, lang, 0), 0);
    EXPECT_EQ(ZdpLogWriteMessage(log_, 1, "SMP", lang, 1, "ann", 3u), 0);
    EXPECT_EQ(ZdpLogWriteMessage(log_, 2, "SMP", lang, 1, "bob", 4u), 0);  // above the level
    EXPECT_EQ(ZdpLogWriteMessage(log_, 1, "SMP", lang, 9, "x"), ZDPLANG_ERR_NO_MESSAGE);
    const std::string tooLong(200, 'z');
    EXPECT_EQ(ZdpLogWriteMessage(log_, 1, "SMP", lang, 2, tooLong.c_str()),
              0);  // the text argument keeps 140
    Flush(log_);
    // The time pattern is written without calendar names: the am/pm letter writes nothing.
    const std::string stamp = "2.03.27  " + ThreadNumber() + " SMP ";
    EXPECT_EQ(
        SplitLines(ReadFile(folder_ / "1215qpa.001")),
        (std::vector<std::string>{stamp + "User ann logged in 3 times", stamp + std::string(140, 'z')}));
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(ZdpLangDestroy(&lang), 0);
}

TEST_F(EventLog, FileNamesNewFilesAndSettings)
{
    // Files of other logs and other names are not this log's.
    for (const char* name : {"1215qpa.009", "1215qpb.00f", "1215qpa.x1", "notes.txt"})
        MakeFile(folder_ / name, 10);
    ASSERT_EQ(Open(folder_.path()), 0);
    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "1215qpa.00a");

    ASSERT_EQ(ZdpLogCycle(log_), 0);
    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "1215qpa.00b");

    // Switching disk logging or the level off closes the file; on again starts the next one.
    ASSERT_EQ(ZdpLogSetDiskLogging(log_, 0), 0);
    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "");
    ASSERT_EQ(ZdpLogSetDiskLogging(log_, 1), 0);
    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "1215qpa.00c");
    ASSERT_EQ(ZdpLogSetLevel(log_, 0), 0);
    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "");
    ASSERT_EQ(ZdpLogSetLevel(log_, 3), 0);
    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "1215qpa.00d");

    uint16_t level = 0, age = 0;
    uint32_t disk = 0, size = 0;
    EXPECT_EQ(ZdpLogGetLevel(log_, &level), 0);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(ZdpLogGetDiskLogging(log_, &disk), 0);
    EXPECT_EQ(disk, 1u);
    EXPECT_EQ(ZdpLogSetMaxAge(log_, 400), 0);
    EXPECT_EQ(ZdpLogGetMaxAge(log_, &age), 0);
    EXPECT_EQ(age, 350);
    EXPECT_EQ(ZdpLogSetMaxSize(log_, 7), 0);
    EXPECT_EQ(ZdpLogGetMaxSize(log_, &size), 0);
    EXPECT_EQ(size, 7u);
    char text[KTRIO_MAX_PATH];
    EXPECT_EQ(ZdpLogGetFilePrefix(log_, text, sizeof text), 0);
    EXPECT_STREQ(text, "qpa");
    EXPECT_EQ(ZdpLogGetFilePrefix(log_, text, 3), ZDPLOG_ERR_TOO_LONG);
    EXPECT_EQ(ZdpLogGetCurrentFile(log_, text, 12), ZDPLOG_ERR_TOO_LONG);
    EXPECT_EQ(ZdpLogGetPath(log_, text), 0);
    EXPECT_EQ(std::string(text), folder_.path());
    EXPECT_EQ(ZdpLogGetLevel(log_, nullptr), ZDPLOG_ERR_TOO_LONG);
    EXPECT_EQ(ZdpLogGetLevel(nullptr, &level), ZDPLOG_ERR_NO_LOG);
}

// 1 MB of lines crosses the size limit into a second file; a date change starts the next day's file.
TEST_F(EventLog, ScriptedRunCrossesTheSizeLimitAndTheDate)
{
    clock_.Set(Ymd(2026, 12, 15, 10, 0, 0));
    ASSERT_EQ(Open(folder_.path()), 0);
    const std::string stamp = "10:00:00 " + ThreadNumber() + " TCP ";
    std::string expected;
    const int count = static_cast<int>(ZDP_LOG_FILE_LIMIT / 200) + 100;
    for (int i = 0; i < count; ++i) {
        char text[200];
        std::snprintf(text, sizeof text, "line %05d %s", i,
                      std::string(200 - 1 - stamp.size() - 11, '.').c_str());
        ASSERT_EQ(ZdpLogWriteText(log_, 1, "TCP", text, 0), 0) << i;
        expected += stamp + text + "\n";
    }
    Flush(log_);
    const std::string first = ReadFile(folder_ / "1215qpa.001");
    const std::string second = ReadFile(folder_ / "1215qpa.002");
    EXPECT_LE(first.size(), ZDP_LOG_FILE_LIMIT);
    EXPECT_GT(first.size() + 202, ZDP_LOG_FILE_LIMIT);  // the file was filled before the next began
    EXPECT_EQ(first + second, expected);
    EXPECT_EQ(CurrentFile(log_), "1215qpa.002");

    // Past midnight the next line goes into the new day's first file.
    clock_.Set(Ymd(2026, 12, 16, 0, 0, 5));
    ASSERT_EQ(ZdpLogWriteText(log_, 1, nullptr, "after midnight", 0), 0);
    Flush(log_);
    EXPECT_EQ(CurrentFile(log_), "1216qpa.001");
    EXPECT_EQ(ReadFile(folder_ / "1216qpa.001"), "00:00:05 " + ThreadNumber() + " after midnight\n");
    EXPECT_EQ(ReadFile(folder_ / "1215qpa.002"), second);

    uint32_t lost = 99, total = 0;
    EXPECT_EQ(ZdpLogGetLostLines(log_, &lost), 0);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(ZdpLogGetTotalSize(log_, &total), 0);
    EXPECT_EQ(total, 2u);  // 1.x MB at the start of the new day's file
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(FileNames(folder_.path()),
              (std::set<std::string>{"1215qpa.001", "1215qpa.002", "1216qpa.001"}));
}

TEST_F(EventLog, CleanUpByAge)
{
    struct Case {
        DATIM today;
        uint16_t maxAge;
        std::vector<std::string> kept;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {Ymd(2026, 12, 15), 14, {"1201qpa.001", "1215qpa.003"}, {"1115qpa.001", "1130qpa.002"}},
        {Ymd(2027, 1, 2), 2, {"0101qpa.001", "1231qpa.001"}, {"1230qpa.001"}},
        {Ymd(2027, 1, 2), 0, {"0102qpa.001"}, {"0101qpa.001"}},
        {Ymd(2027, 1, 10), 10, {"1231qpa.001"}, {"1230qpa.001"}},
        // Leap years: 1 March 2028 is 29 days after 1 February.
        {Ymd(2028, 3, 1), 29, {"0201qpa.001"}, {"0131qpa.001"}},
        // The maximum age is cut to 350 days; case is ignored in names.
        {Ymd(2026, 12, 15), 400, {"0101qpa.001"}, {"1220QPA.001"}},
        // Names that are not this log's are never deleted, however old.
        {Ymd(2026, 12, 15),
         1,
         {"1115qpa.txt", "1115qpa.00g", "1115qpax.001", "1315qpa.001", "115qpa.001", "1115qpb.001"},
         {"1114qpa.fff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.today << " max " << c.maxAge);
        TempFolder folder;
        for (const auto& name : c.kept)
            MakeFile(folder / name, 100);
        for (const auto& name : c.deleted)
            MakeFile(folder / name, 100);
        clock_.Set(c.today);
        ASSERT_EQ(Open(folder.path(), 100, c.maxAge), 0);
        Flush(log_);
        ASSERT_EQ(Close(), 0);
        const auto names = FileNames(folder.path());
        for (const auto& name : c.kept)
            EXPECT_EQ(names.count(name), 1u) << name << " was deleted";
        for (const auto& name : c.deleted)
            EXPECT_EQ(names.count(name), 0u) << name << " was kept";
    }
}

TEST_F(EventLog, CleanUpByTotalSize)
{
    constexpr uint64_t kMb = 1048576;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> files;
        uint32_t maxSizeMb;
        std::set<std::string> kept;
        uint32_t totalMb;
    };
    std::vector<std::pair<std::string, uint64_t>> twelve, fifteen;
    for (int day = 1; day <= 15; ++day) {
        char name[16];
        std::snprintf(name, sizeof name, "12%02dqpa.001", day);
        if (day <= 12) twelve.emplace_back(name, kMb);
        fifteen.emplace_back(name, kMb);
    }
    const Case cases[] = {
        {"12 MB to 10 MB", twelve, 10, {}, 11},
        // More files to delete than one scan keeps: the folder is scanned again.
        {"15 MB to 3 MB", fifteen, 3, {"1213qpa.001", "1214qpa.001", "1215qpa.001"}, 4},
        // Files of one day go by ascending sequence number.
        {"one day",
         {{"1210qpa.002", kMb}, {"1209qpa.001", kMb}, {"1210qpa.001", kMb}, {"1215qpa.001", kMb / 2}},
         2,
         {"1210qpa.002", "1215qpa.001"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        for (const auto& [name, size] : c.files)
            MakeFile(folder / name, size);
        clock_.Set(Ymd(2026, 12, 15, 9));
        ASSERT_EQ(Open(folder.path(), c.maxSizeMb, 350), 0);
        Flush(log_);
        uint32_t total = 0;
        EXPECT_EQ(ZdpLogGetTotalSize(log_, &total), 0);
        EXPECT_EQ(total, c.totalMb);
        const std::string current = CurrentFile(log_);
        ASSERT_EQ(Close(), 0);
        auto names = FileNames(folder.path());
        EXPECT_EQ(names.erase(current), 1u);
        if (c.kept.empty()) {
            // 12 files of 1 MB: the two oldest go.
            EXPECT_EQ(names.size(), 10u);
            EXPECT_EQ(names.count("1201qpa.001") + names.count("1202qpa.001"), 0u);
        } else {
            EXPECT_EQ(names, c.kept);
        }
    }
}

// A stalled writer lets the ring fill: a logging thread waits a bounded time, then the line is counted
// as lost, and the writer later says how many lines were lost.
TEST_F(EventLog, FullRingLosesNoLineSilently)
{
    ASSERT_EQ(Open(folder_.path(), 100, 30, 1024), 0);
    const std::string stamp = "14:03:27 " + ThreadNumber() + " ";
    ASSERT_EQ(ZdpLogWriteText(log_, 1, nullptr, "STALL", 0), 0);
    ASSERT_TRUE(g_sink.WaitStalled());

    std::vector<std::string> accepted = {stamp + "STALL"};
    int lost = 0;
    for (int i = 0; lost < 3 && i < 100; ++i) {
        const std::string text = "queued " + std::to_string(i) + std::string(60, '.');
        const RESULT rc = ZdpLogWriteText(log_, 1, nullptr, text.c_str(), 0);
        if (rc == 0)
            accepted.push_back(stamp + text);
        else if (rc == ZDPLOG_ERR_FULL)
            ++lost;
        else
            ADD_FAILURE() << std::hex << rc;
    }
    ASSERT_EQ(lost, 3);
    EXPECT_GE(clock_.Delays(100), 3 * 49);  // each lost line waited 49 pauses first
    uint32_t counted = 0;
    EXPECT_EQ(ZdpLogGetLostLines(log_, &counted), 0);
    EXPECT_EQ(counted, 3u);

    g_sink.Release();
    Flush(log_);
    auto lines = SplitLines(ReadFile(folder_ / "1215qpa.001"));
    ASSERT_EQ(lines.size(), accepted.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), accepted);
    EXPECT_NE(lines.back().find("Event log: 3 lines lost: the log buffer was full"), std::string::npos)
        << lines.back();
    EXPECT_EQ(g_sink.Lines().back(), lines.back());
}

// Whether the writer is in its idle pause, waited for up to 5 s.
bool WriterGoesIdle(MM_VOID log)
{
    for (int i = 0; i < 5000; ++i) {
        {
            KtrmmLockGuard<ZDP_LOG> locked(log);
            if (!locked) return false;
            std::lock_guard lock(locked->wakeLock);
            if (locked->writerIdle) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A line that finds the ring full while the writer idles wakes it and is queued as soon as the writer
// has made room: the logging thread (often one serving a client) takes none of its retry pauses.
TEST_F(EventLog, FullRingWakesTheIdleWriter)
{
    ASSERT_EQ(Open(folder_.path(), 100, 30, 1024), 0);
    Flush(log_);
    ASSERT_TRUE(WriterGoesIdle(log_));
    const int pausesBefore = clock_.Delays(100);  // the flush's polls
    // Records of 8 + 24 bytes fill the 1024-byte ring to the last byte; the writer's pause outlasts this.
    const auto text = [](int n) {
        char line[16];
        std::snprintf(line, sizeof line, "line %06d", n);
        return std::string(line);
    };
    for (int i = 0; i <= 32; ++i)
        ASSERT_EQ(ZdpLogWriteText(log_, 1, nullptr, text(i).c_str(), 0), 0) << i;
    EXPECT_EQ(clock_.Delays(100), pausesBefore);

    Flush(log_);
    const auto lines = SplitLines(ReadFile(folder_ / "1215qpa.001"));
    ASSERT_EQ(lines.size(), 33u);
    for (int i = 0; i <= 32; ++i)
        EXPECT_NE(lines[size_t(i)].find(" " + text(i)), std::string::npos) << i;
}

// Closing while the writer is stalled and the ring is full: the stop record is given up after 50 tries,
// the stopped flag ends the writer, and the lines still in the ring are written first.
TEST_F(EventLog, CloseWithAFullRingAndAStalledWriter)
{
    ASSERT_EQ(Open(folder_.path(), 100, 30, 1024), 0);
    ASSERT_EQ(ZdpLogWriteText(log_, 1, nullptr, "STALL", 0), 0);
    ASSERT_TRUE(g_sink.WaitStalled());
    // Records of 8 + 24 bytes fill the 1024-byte ring to the last byte, so not even a stop record fits.
    const auto text = [](int n) {
        char line[16];
        std::snprintf(line, sizeof line, "line %06d", n);
        return std::string(line);
    };
    int accepted = 0;
    while (ZdpLogWriteText(log_, 1, nullptr, text(accepted).c_str(), 0) == 0)
        ++accepted;
    ASSERT_EQ(accepted, 32);

    // Released once the close has given up queueing its stop record.
    std::thread releaser([this] {
        for (int i = 0; i < 3000 && clock_.Delays(200) < 50; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_sink.Release();
    });
    EXPECT_EQ(Close(), 0);
    releaser.join();
    EXPECT_EQ(clock_.Delays(200), 50);

    const auto lines = SplitLines(ReadFile(folder_ / "1215qpa.001"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(accepted) + 2);
    EXPECT_NE(lines[static_cast<size_t>(accepted)].find(" " + text(accepted - 1)), std::string::npos);
    EXPECT_NE(lines.back().find("Event log: 1 lines lost"), std::string::npos) << lines.back();
}

TEST_F(EventLog, FolderThatCannotBeMadeLeavesTheDisplay)
{
    MakeFile(folder_ / "file", 1);
    const std::string folder = folder_ / "file/logs";
    // The machine's clock here: the log must work without the test's one.
    ASSERT_EQ(ZdpLogOpen(&log_, folder.c_str(), 0, "qpa", 10, 10, nullptr, 1, 1, nullptr, 0, Display),
              ZDPLOG_ERR_NO_DISK);
    uint32_t disk = 1;
    EXPECT_EQ(ZdpLogGetDiskLogging(log_, &disk), 0);
    EXPECT_EQ(disk, 0u);
    EXPECT_EQ(ZdpLogWriteText(log_, 1, "CFG", "still shown", 0), 0);
    Flush(log_);
    const auto lines = g_sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" CFG still shown"), std::string::npos);
    EXPECT_EQ(Close(), 0);
}

TEST_F(EventLog, BadArguments)
{
    MM_VOID log = reinterpret_cast<MM_VOID>(uintptr_t{1});
    EXPECT_EQ(ZdpLogOpenEx(nullptr, "x", 0, "qpa", 1, 1, nullptr, 1, 0, nullptr, 0, nullptr, &clock_),
              ZDPLOG_ERR_NO_LOG);
    EXPECT_EQ(ZdpLogOpenEx(&log, nullptr, 0, "qpa", 1, 1, nullptr, 1, 0, nullptr, 0, nullptr, &clock_),
              ZDPLOG_ERR_NO_FOLDER);
    EXPECT_EQ(log, nullptr);
    const std::string longFolder(KTRIO_MAX_PATH, 'f');
    EXPECT_EQ(
        ZdpLogOpenEx(&log, longFolder.c_str(), 0, "qpa", 1, 1, nullptr, 1, 0, nullptr, 0, nullptr, &clock_),
        ZDPLOG_ERR_TOO_LONG);
    EXPECT_EQ(
        ZdpLogOpenEx(&log, folder_.c_str(), 100, "qpa", 1, 1, nullptr, 1, 0, nullptr, 0, nullptr, &clock_),
        ZDPLOG_ERR_RING);
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(ZdpLogClose(nullptr), ZDPLOG_ERR_NO_LOG);
    EXPECT_EQ(ZdpLogClose(&log), ZDPLOG_ERR_NO_LOG);
    EXPECT_EQ(ZdpLogWriteText(nullptr, 1, nullptr, "x", 0), ZDPLOG_ERR_NO_LOG);
    EXPECT_EQ(ZdpLogCycle(nullptr), ZDPLOG_ERR_NO_LOG);
    EXPECT_EQ(ZdpLogFlush(nullptr), ZDPLOG_ERR_NO_LOG);

    // Separators in the prefix never lead out of the folder.
    ASSERT_EQ(
        ZdpLogOpenEx(&log_, folder_.c_str(), 0, "a/b\\c", 1, 1, nullptr, 1, 1, nullptr, 0, nullptr, &clock_),
        0);
    Flush(log_);
    char prefix[8];
    EXPECT_EQ(ZdpLogGetFilePrefix(log_, prefix, sizeof prefix), 0);
    EXPECT_STREQ(prefix, "a_b_");
    EXPECT_EQ(CurrentFile(log_), "1215a_b_.001");
}
