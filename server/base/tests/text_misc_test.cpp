// 16-bit strings, byte and text routines, unique short names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/base/byte_text.h"
#include "server/base/dates.h"
#include "server/base/unique_name.h"
#include "server/base/utf16_string.h"

namespace {

using Units = std::vector<uint16_t>;

// The units of an ASCII text with a 0 unit.
Units U(const char* ascii)
{
    // strlen leaves the terminator out, so the 0 is added by hand; U("") gives just {0}. The text
    // must be ASCII: where char is signed, a byte above 0x7F would widen to 0xFF80 or more.
    Units u(ascii, ascii + std::strlen(ascii));
    u.push_back(0);
    return u;
}

}  // namespace

TEST(Utf16String, Length)
{
    struct Case {
        Units text;
        size_t length;
    };
    // Units are counted, not characters: the surrogate pair 0xD83D 0xDE00 has length 2. 0xFFFF is
    // an ordinary unit and does not end the text.
    const Case cases[] = {
        {{0}, 0},
        {U("abc"), 3},
        {{0xD83D, 0xDE00, 0}, 2},
        {{0xFFFF, 0}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u_strlen(c.text.data()), c.length);
}

TEST(Utf16String, CompareGivesTheUnsignedDifference)
{
    struct Case {
        Units a;
        Units b;
        int expected;
    };
    // The result is the first unequal unit of a minus that of b. 0xFFFF against 0x0001 gives 65535
    // - 1 = 0xFFFE; signed 16-bit units would give -1 - 1 = -2 and reverse the order.
    const Case cases[] = {
        {U("abc"), U("abc"), 0},
        {{0}, {0}, 0},
        {U("ab"), U("abc"), -'c'},  // a shorter text compares with its 0
        {U("abc"), U("ab"), 'c'},
        {U("b"), U("a"), 1},
        {{0xFFFF, 0}, {0x0001, 0}, 0xFFFE},  // units are unsigned
        {{0x0001, 0}, {0xFFFF, 0}, -0xFFFE},
        {{'a', 0x8000, 0}, {'a', 0x7FFF, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " | " + ::testing::PrintToString(c.b));
        EXPECT_EQ(u_strcmp(c.a.data(), c.b.data()), c.expected);
    }
}

TEST(Utf16String, DuplicateOnTheCHeap)
{
    const Units text = {'a', 0xD83D, 0xDE00, 0};
    uint16_t* copy = u_strdup(text.data());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text.data());
    EXPECT_EQ(Units(copy, copy + text.size()), text);
    std::free(copy);  // the caller frees with the C library's free
    EXPECT_EQ(u_strdup(nullptr), nullptr);
}

TEST(Utf16String, ConcatenateReturnsWhereTheTextBegins)
{
    uint16_t buffer[16];
    u_strcpy(buffer, U("ab").data());
    // Unlike the C library's strcat, the result points at the appended part: "ab" fills units 0
    // and 1, so "cde" begins at buffer + 2. Appending an empty text then returns buffer + 5, the
    // place of the terminator.
    uint16_t* at = u_strcat(buffer, U("cde").data());
    EXPECT_EQ(at, buffer + 2);
    EXPECT_EQ(Units(buffer, buffer + 6), U("abcde"));
    at = u_strcat(buffer, U("").data());
    EXPECT_EQ(at, buffer + 5);
    EXPECT_EQ(u_strlen(buffer), 5u);
}

TEST(Utf16String, CopyWithCountFillsWithZeros)
{
    struct Case {
        const char* text;
        size_t count;
        Units expected;
    };
    // The count is the exact number of units written. "ab" with 5 is followed by three zeros,
    // while "abc" with 3 leaves no room for one, so a caller gets a terminator only if the text is
    // shorter than the count.
    const Case cases[] = {
        {"ab", 5, {'a', 'b', 0, 0, 0}},
        {"abc", 3, {'a', 'b', 'c'}},  // as long as the count: no terminator
        {"abcdef", 3, {'a', 'b', 'c'}},
        {"", 2, {0, 0}},
        {"abc", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " count " + std::to_string(c.count));
        uint16_t buffer[8];
        // The pattern shows which units were written. The largest count is 5 and the buffer holds
        // 8, so buffer[c.count] stays inside it.
        for (auto& u : buffer)
            u = 0x5555;
        EXPECT_EQ(u_strncpy(buffer, U(c.text).data(), c.count), buffer);
        EXPECT_EQ(Units(buffer, buffer + c.count), c.expected);
        EXPECT_EQ(buffer[c.count], 0x5555);  // nothing beyond the count
    }
}

TEST(Utf16String, CopyWithTerminator)
{
    uint16_t buffer[8];
    for (auto& u : buffer)
        u = 0x5555;
    const Units text = {'x', 0xE9, 0};
    EXPECT_EQ(u_strcpy(buffer, text.data()), buffer);
    EXPECT_EQ(Units(buffer, buffer + 3), text);
    EXPECT_EQ(buffer[3], 0x5555);
}

TEST(ByteText, UnixMemcmpComparesUnsignedBytes)
{
    struct Case {
        std::vector<uint8_t> a;
        std::vector<uint8_t> b;
        uint16_t count;
        int expected;
    };
    // The result is 1, 0 or -1, not the difference of the bytes. 0x80 against 0x7F must give 1;
    // signed bytes would compare as -128 and 127 and give -1. Bytes beyond the count play no part,
    // so 0xFF and 0x00 are equal with count 0.
    const Case cases[] = {
        {{0x01, 0x80}, {0x01, 0x7F}, 2, 1},
        {{0x01, 0x7F}, {0x01, 0x80}, 2, -1},
        {{0x01, 0x80}, {0x01, 0x7F}, 1, 0},
        {{0x01, 0x80}, {0x01, 0x80}, 2, 0},
        {{0x00}, {0xFF}, 1, -1},
        {{0xFF}, {0x00}, 0, 0},
        {{0x10, 0x20, 0x30}, {0x10, 0x20, 0x31}, 3, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " | " + ::testing::PrintToString(c.b));
        EXPECT_EQ(unix_memcmp(c.a.data(), c.b.data(), c.count), c.expected);
    }
}

TEST(ByteText, UpperAndLowerCaseInPlace)
{
    char text[] = "Mixed Case 123 _x";
    EXPECT_EQ(strupr(text), text);
    EXPECT_STREQ(text, "MIXED CASE 123 _X");
    EXPECT_EQ(strlwr(text), text);
    EXPECT_STREQ(text, "mixed case 123 _x");
    char empty[] = "";
    EXPECT_EQ(strupr(empty), empty);
}

TEST(ByteText, KtrstrCopyReturnsTheTerminator)
{
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);
    // The returned pointer is where the next piece goes, so calls chain without measuring the text
    // again: "ab" ends at 2, "cd" overwrites that 0 and ends at 4, and an empty text stays at 4.
    char* end = KtrstrCopy(buffer, "ab");
    EXPECT_EQ(end, buffer + 2);
    EXPECT_EQ(*end, 0);
    end = KtrstrCopy(end, "cd");
    EXPECT_EQ(end, buffer + 4);
    EXPECT_STREQ(buffer, "abcd");
    end = KtrstrCopy(end, "");
    EXPECT_EQ(end, buffer + 4);
    // A null text copies nothing: the destination is returned as it was.
    buffer[5] = 'Q';
    EXPECT_EQ(KtrstrCopy(buffer + 5, nullptr), buffer + 5);
    EXPECT_EQ(buffer[5], 'Q');
}

namespace {

// The counter of a name (characters 2 to 7) as a number.
uint32_t Counter(const char* name)
{
    // Characters 0 and 1 are left out, so the value has 24 bits: "65a1b2c3.000" gives 0xa1b2c3.
    // Differences between two counters are therefore masked with 0xFFFFFF.
    return static_cast<uint32_t>(std::strtoul(std::string(name + 2, 6).c_str(), nullptr, 16));
}

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

TEST(UniqueName, HasTheShortNameForm)
{
    struct Case {
        const char* extension;
        const char* tail;
    };
    // The tail has exactly three characters: a short extension is filled up with '0' ("x" gives
    // "x00"), a long one is cut ("abcd" gives "abc"), and null and empty both give "000".
    const Case cases[] = {
        {nullptr, "000"}, {"", "000"}, {"log", "log"}, {"x", "x00"}, {"ab", "ab0"}, {"abcd", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension ? c.extension : "(null)");
        char name[16];
        std::memset(name, 'Z', sizeof name);
        uint8_t top = 0x55;
        // The clock may move on during the call, so it is read on both sides and either reading
        // may match.
        const uint32_t before = KtrdateGetMachineGMT();
        KtrioCreateUniqueName("/var/qp/form", name, c.extension, 0, &top, 0);
        const uint32_t after = KtrdateGetMachineGMT();
        EXPECT_EQ(std::strlen(name), 12u);
        // Twelve characters and the terminator take 13 bytes; the byte after them must be
        // untouched.
        EXPECT_EQ(name[13], 'Z');
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(IsLowerHex(name[i])) << name;
        EXPECT_EQ(name[8], '.');
        EXPECT_STREQ(name + 9, c.tail);
        EXPECT_TRUE(top == (before >> 24) || top == (after >> 24));
        char top_text[3];
        // The byte handed back in top also forms the name's first two characters in hex, for
        // example 0x65 as "65".
        std::snprintf(top_text, sizeof top_text, "%02x", top);
        EXPECT_EQ(std::string(name, 2), top_text);
    }
}

TEST(UniqueName, CounterStartsAtTheTime)
{
    // A folder no other test uses: its counter starts at the current time, whose low 24 bits it shows.
    char name[13];
    const uint32_t before = KtrdateGetMachineGMT();
    KtrioCreateUniqueName("/unique/start/at/time", name, nullptr, 0, nullptr, 0);
    const uint32_t after = KtrdateGetMachineGMT();
    const uint32_t counter = Counter(name);
    EXPECT_TRUE(counter == (before & 0xFFFFFF) || counter == (after & 0xFFFFFF)) << name;
}

TEST(UniqueName, TwoNamesInOneSecondDifferByOne)
{
    char first[13];
    char second[13];
    KtrioCreateUniqueName("/var/qp/queue", first, "tmp", 0, nullptr, 0);
    KtrioCreateUniqueName("/var/qp/queue", second, "tmp", 0, nullptr, 0);
    // The mask keeps the step right when the counter wraps: from 0xFFFFFF to 0 the unsigned
    // difference is 0xFF000001, which masks to 1.
    EXPECT_EQ((Counter(second) - Counter(first)) & 0xFFFFFF, 1u) << first << " " << second;
}

TEST(UniqueName, FolderHashIgnoresCaseAndSeparators)
{
    // The same hash shares one counter: consecutive names count on from each other.
    const char* folders[] = {"/srv/QP/Archive", "/SRV/qp/ARCHIVE", "srv.qp.archive", "\\srv\\qp\\archive",
                             "srv:qp:archive"};
    char previous[13];
    KtrioCreateUniqueName("/srv/qp/archive", previous, nullptr, 0, nullptr, 0);
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        char name[13];
        KtrioCreateUniqueName(folder, name, nullptr, 0, nullptr, 0);
        // `previous` moves along with each pass, so a spelling must continue the count of the one
        // before it. With a different hash it would take its number from another counter.
        EXPECT_EQ((Counter(name) - Counter(previous)) & 0xFFFFFF, 1u) << previous << " " << name;
        std::memcpy(previous, name, sizeof name);
    }
}

TEST(UniqueName, FineNamesStepByOne)
{
    // With the fine flag the counter steps by one (32 per second): the last character is its low five bits
    // in base 32, after the six digits of the rest.
    auto value = [](const char* name) {
        // '0' to '9' stand for 0 to 9 and 'a' to 'v' for 10 to 31. Counter 000001 with last
        // character 'v' is 1 * 32 + 31 = 63; the next value, 64, is counter 000002 with '0'.
        const char last = name[11];
        const uint32_t low =
            last <= '9' ? static_cast<uint32_t>(last - '0') : static_cast<uint32_t>(last - 'a' + 10);
        return Counter(name) * 32 + low;
    };
    char name[13];
    KtrioCreateUniqueName("/var/qp/fine", name, "dat", 0, nullptr, 1);
    uint32_t previous = value(name);
    for (int i = 0; i < 100; ++i) {
        KtrioCreateUniqueName("/var/qp/fine", name, "dat", 0, nullptr, 1);
        SCOPED_TRACE(name);
        // Only two characters of "dat" remain, because the counter's last digit takes the place of
        // the third.
        EXPECT_EQ(std::string(name + 8, 3), ".da");
        const char last = name[11];
        EXPECT_TRUE((last >= '0' && last <= '9') || (last >= 'a' && last <= 'v'));
        const uint32_t v = value(name);
        EXPECT_GT(v, previous);  // one more, or the next second's first value
        previous = v;
    }
}

TEST(UniqueName, FirstCharacterReplacesCharacterZero)
{
    struct Case {
        char first;
        char expected;
    };
    // 0xF8 comes out as 'x' because its top bit is dropped: 0xF8 & 0x7F = 0x78. 'Q' shows that the
    // case is kept.
    const Case cases[] = {{'x', 'x'}, {static_cast<char>(0xF8), 'x'}, {'Q', 'Q'}};
    for (const auto& c : cases) {
        char name[13];
        KtrioCreateUniqueName("/var/qp/first", name, nullptr, c.first, nullptr, 0);
        EXPECT_EQ(name[0], c.expected);
        EXPECT_EQ(name[12], 0);
    }
}

TEST(UniqueName, NamesOfOneFolderDoNotRepeat)
{
    std::set<std::string> names;
    char name[13];
    for (int i = 0; i < 1000; ++i) {
        KtrioCreateUniqueName("/var/qp/many", name, nullptr, 0, nullptr, 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 1000u);
    // Without a folder the calling thread chooses the counter.
    for (int i = 0; i < 100; ++i) {
        KtrioCreateUniqueName(nullptr, name, nullptr, 0, nullptr, 0);
        names.insert(name);
    }
    EXPECT_EQ(std::strlen(name), 12u);
}

TEST(UniqueName, ThreadsSharingAFolderGetDistinctNames)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The outer vector has its full size before the first thread starts and each thread
        // appends only to made[t], so no lock is needed. t is captured by value because the loop
        // goes on changing it.
        threads.emplace_back([&made, t] {
            char name[13];
            for (int i = 0; i < kEach; ++i) {
                KtrioCreateUniqueName("/var/qp/threads", name, "q", 0, nullptr, 0);
                made[t].push_back(name);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (const auto& v : made)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(PathHooks, NetworkConnectionHooksDoNothing)
{
    EXPECT_EQ(KtrioNetCreateConnection("//server/share/file", 1, 2), 0);
    EXPECT_EQ(KtrioNetCreateConnection(nullptr, 0, 0), 0);
    KtrioNetDestroyConnection();
}
