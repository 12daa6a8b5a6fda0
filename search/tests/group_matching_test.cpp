// The indexer's group matching table over hand-written main and pending group lists.
#include "search/index/group_matching.h"

#include "search/io/crc32.h"
#include "search/tests/index_test_streams.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kstest {
namespace {

using namespace ksift::index;

// `text` with four bytes appended that bring its fingerprint to `target`.
std::string ForceFingerprint(const std::string& text, std::uint32_t target)
{
    // The table of the reflected CRC-32 with polynomial 0xEDB88320, the one whose steps are undone
    // below.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // Walking back from the target fixes the table index of each of the four steps; the bytes
    // then follow from the state the text leaves.
    std::array<std::uint8_t, 4> index{};
    // A forward step is (crc >> 8) ^ table[k]. The shift leaves the top byte zero, so the top byte
    // of the result comes from table[k] alone. The 256 entries have different top bytes, which is
    // why the search finds exactly one k.
    std::uint32_t state = target;
    for (int step = 3; step >= 0; --step) {
        for (std::uint32_t n = 0; n < 256; ++n)
            if (table[n] >> 24 == state >> 24) index[step] = static_cast<std::uint8_t>(n);
        // Undoes one step. The lowest byte of the earlier state is lost and stands as zero, but
        // four steps need just the top byte each time, so the unknown part is never looked at.
        state = (state ^ table[index[step]]) << 8;
    }
    // The returned value is carried on as the running state, so the four bytes continue the same
    // checksum with the same start value, 631.
    std::uint32_t crc = BufferToCRC(reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<unsigned>(text.size()), 631);
    std::string out = text;
    for (const std::uint8_t k : index) {
        // A step looks up (crc ^ byte) & 0xFF, so the byte that selects entry k is the low byte of
        // crc XOR k: for a low byte of 3C and k = 5A it is 66.
        out.push_back(static_cast<char>((crc ^ k) & 0xFF));
        crc = (crc >> 8) ^ table[k];
    }
    return out;
}

struct Group {
    std::string id;
    std::uint32_t number;
};

// Lists are built with List, joined by InitGroupMatching and asked through the pending handle,
// which carries the table. TearDown closes them all, so a test may stop at a failed assertion
// without cleaning up.
class GroupMatchingTest : public ::testing::Test {
  protected:
    // Writes the groups in the order given and returns the open handle, which the fixture keeps
    // for closing. Checks inside are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    GROUP_TAG* List(const std::vector<Group>& groups, std::vector<ULONG>* offsets = nullptr)
    {
        GROUP_TAG* g = nullptr;
        EXPECT_EQ(InitGroupInfo(streams.Add(), 0, 5, 0, &g), KS_INDEX_OK);
        handles.push_back(g);
        for (const Group& group : groups) {
            // The offset is taken before the record is put, so it is where that record starts, the
            // value a match must later report.
            if (offsets != nullptr) offsets->push_back(GetGroupInfoOffset(g));
            std::string info = "info of " + group.id;
            KS_GROUP_RECORD r{0, Blob(group.id), Blob(info), 0, group.number, 0, 0, 0};
            EXPECT_EQ(PutGroupInfo(g, &r), KS_INDEX_OK);
        }
        return g;
    }
    void TearDown() override
    {
        // Any matching table goes before its list is closed. The call is made for source lists and
        // refused pending lists too, so it must accept a handle that has no table.
        for (GROUP_TAG* g : handles) {
            EndGroupMatching(g);
            EndGroupInfo(g);
        }
    }
    HRESULT Match(GROUP_TAG* pending, const std::string& id, KS_GROUP_RECORD* record)
    {
        __tagVARLENDATA blob = Blob(id);
        return MatchGroup(pending, &blob, 0, nullptr, nullptr, record);
    }

    TestStreams streams;
    // Initialized from the host of streams, so streams has to be declared before it; members are
    // constructed in order of declaration.
    MemoryRepository repository{streams.Host()};
    std::vector<GROUP_TAG*> handles;
};

TEST_F(GroupMatchingTest, IdsWithOneFingerprintAreToldApartByTheHost)
{
    // Both IDs are made to end at one fingerprint, so the table finds them in the same place and
    // must compare the IDs themselves.
    const std::string a = ForceFingerprint("group-a", 0x12345678);
    const std::string b = ForceFingerprint("group-b", 0x12345678);
    ASSERT_EQ(IdFingerprint(Blob(a)), IdFingerprint(Blob(b)));
    GROUP_TAG* source = List({{a, 1}, {b, 2}});
    GROUP_TAG* pending = List({});
    ASSERT_EQ(InitGroupMatching(source, 2, pending, 0, &repository), KS_INDEX_OK);
    // Asking for b, a and b again shows that neither ID hides the other, whichever was found last.
    for (const auto& [id, number] : std::vector<std::pair<std::string, std::uint32_t>>{{b, 2}, {a, 1}, {b, 2}}) {
        KS_GROUP_RECORD r{};
        EXPECT_EQ(Match(pending, id, &r), KS_INDEX_OK | 1);
        EXPECT_EQ(r.number, number);
    }
    KS_GROUP_RECORD r{};
    // A third ID with the same fingerprint is in neither list: the result carries no flag bits, so
    // an equal fingerprint alone is no match.
    EXPECT_EQ(Match(pending, ForceFingerprint("group-c", 0x12345678), &r), KS_INDEX_OK);
}

TEST_F(GroupMatchingTest, FlagsSayWhichListsHoldTheGroup)
{
    std::vector<ULONG> sourceOffsets, pendingOffsets;
    GROUP_TAG* source = List({{"main-only", 1}, {"both", 2}}, &sourceOffsets);
    GROUP_TAG* pending = List({{"both", 2}, {"pending-only", 3}}, &pendingOffsets);
    ASSERT_EQ(InitGroupMatching(source, 2, pending, 2, &repository), KS_INDEX_OK);
    // Bit 1 in the result means found in the source list and bit 2 in the pending list, so "both"
    // gives 3. For a group held by one list the other offset is set to 0; for an absent group both
    // outputs keep their 99.
    struct Case {
        std::string id;
        HRESULT result;
        ULONG source, pending;
    } cases[] = {{"main-only", KS_INDEX_OK | 1, sourceOffsets[0], 0},
                 {"both", KS_INDEX_OK | 3, sourceOffsets[1], pendingOffsets[0]},
                 {"pending-only", KS_INDEX_OK | 2, 0, pendingOffsets[1]},
                 {"absent", KS_INDEX_OK, 99, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        __tagVARLENDATA blob = Blob(c.id);
        ULONG s = 99, p = 99;
        KS_GROUP_RECORD r{};
        EXPECT_EQ(MatchGroup(pending, &blob, 0, &s, &p, &r), c.result);
        EXPECT_EQ(s, c.source);
        EXPECT_EQ(p, c.pending);
    }
    // Numbers 1 to the count give every group once; nothing outside is read.
    EXPECT_EQ(GroupMatchingCount(pending), 3u);
    std::vector<std::string> ids;
    // Goes one past either end on purpose. Numbers 0 and 4 must return plain KS_INDEX_OK without
    // flags and are skipped; 1 to 3 give the two source groups and the one that is pending alone.
    for (ULONG n = 0; n <= 4; ++n) {
        KS_GROUP_RECORD r{};
        const HRESULT hr = GroupNumToGroupInfo(pending, n, nullptr, nullptr, &r);
        if (hr != KS_INDEX_OK) ids.emplace_back(reinterpret_cast<const char*>(r.id.data), r.id.length);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"main-only", "both", "pending-only"}));
}

TEST_F(GroupMatchingTest, AppendModeEntersPendingGroupsAfterTheSource)
{
    GROUP_TAG* source = List({{"one", 1}, {"two", 2}});
    // With this flag set on the source, the pending "one" is not merged with the source group of
    // the same ID and number. It gets the next place, 2 + 1 = 3, and is reported as pending only.
    SetGroupNoDeleteListFlag(source);
    GROUP_TAG* pending = List({{"one", 1}});
    ASSERT_EQ(InitGroupMatching(source, 2, pending, 1, &repository), KS_INDEX_OK);
    EXPECT_EQ(GroupMatchingCount(pending), 3u);
    KS_GROUP_RECORD r{};
    EXPECT_EQ(GroupNumToGroupInfo(pending, 3, nullptr, nullptr, &r), KS_INDEX_OK | 2);
}

TEST_F(GroupMatchingTest, AddedGroupsAreFoundAndConflictsRefused)
{
    GROUP_TAG* source = List({{"old", 1}});
    GROUP_TAG* pending = List({});
    ASSERT_EQ(InitGroupMatching(source, 1, pending, 0, &repository), KS_INDEX_OK);
    std::string id = "new";
    __tagVARLENDATA blob = Blob(id);
    ASSERT_EQ(AddToGroupMatching(pending, 40, 0, 0, &blob), KS_INDEX_OK);
    // The count follows the highest number and not the groups present: after 1 and 40 it is 40,
    // with the numbers between them empty.
    EXPECT_EQ(GroupMatchingCount(pending), 40u);
    std::string other = "old!";
    __tagVARLENDATA otherBlob = Blob(other);
    // Number 1 already belongs to "old", so another ID may not take it. Number 0 is refused as
    // well, since numbering starts at 1.
    EXPECT_EQ(AddToGroupMatching(pending, 1, 0, 0, &otherBlob), KS_E_IDX_PENDING_DAMAGED);
    EXPECT_EQ(AddToGroupMatching(pending, 0, 0, 0, &blob), KS_E_IDX_PENDING_DAMAGED);
}

TEST_F(GroupMatchingTest, DamagedListsAreRefused)
{
    // The error names the list at fault, except that two IDs under one number across the lists
    // count as damage to the index itself. The number 0xFFFFFFF0 must be refused outright and not
    // used as a table size.
    struct Case {
        const char* name;
        std::vector<Group> source, pending;
        HRESULT result;
    } cases[] = {
        {"source number beyond the table", {{"a", 1}, {"b", 7}}, {}, KS_E_IDX_DAMAGED},
        {"source number 0", {{"a", 0}}, {}, KS_E_IDX_DAMAGED},
        {"two source groups with one number", {{"a", 1}, {"b", 1}}, {}, KS_E_IDX_DAMAGED},
        {"ID differs between the lists", {{"a", 1}}, {{"b", 1}}, KS_E_IDX_DAMAGED},
        {"pending number 0", {{"a", 1}}, {{"b", 0}}, KS_E_IDX_PENDING_DAMAGED},
        {"pending number far beyond the lists", {{"a", 1}}, {{"b", 0xFFFFFFF0u}}, KS_E_IDX_PENDING_DAMAGED},
        {"two pending groups with one number", {}, {{"a", 1}, {"b", 1}}, KS_E_IDX_PENDING_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GROUP_TAG* source = List(c.source);
        GROUP_TAG* pending = List(c.pending);
        EXPECT_EQ(InitGroupMatching(source, static_cast<ULONG>(c.source.size()), pending,
                                    static_cast<ULONG>(c.pending.size()), &repository),
                  c.result);
        // A refused pair must leave no half-built table on the pending handle, which is still
        // closed in TearDown.
        EXPECT_EQ(pending->matching, nullptr);
    }
}

}  // namespace
}  // namespace kstest
