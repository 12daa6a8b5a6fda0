// The file-information reader on small hand-made files of versions 1 to 3: their tables, packet
// placements, number forms, title scramblers and version fixes.
#include "search/index/comp_number.h"
#include "search/index/index_reader.h"
#include "search/tests/index_test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace kstest;
using namespace ksift::index;

namespace {

// Builds small index files byte by byte, so that a test knows the place and length of each packet,
// and checks what the reader makes of them. InfoPacket, or a hand-built number list for version 1,
// gives the packet of type 1; OldIndex puts the packets behind a table, and Read runs
// GetIdxFileInfo over the bytes in memory. The section packets differ in length, so a length in
// the returned Idx_Information shows which packet type it came from. Versions 1 and 2 also get
// files whose sizes contradict each other, for which IDX_E_FORMAT is expected.
struct Packet {
    std::uint16_t type;
    Bytes bytes;
};

// A file of `version` whose packets follow a table of `tableSize` bytes in the order given.
Bytes OldIndex(std::uint8_t version, std::uint16_t tableSize, const std::vector<Packet>& packets)
{
    // The whole table is reserved up front, so the first packet starts at kPrefixSize + tableSize.
    // The descriptors must fit in tableSize, since nothing here checks it and later ones would
    // overwrite packet bytes.
    Bytes file(kPrefixSize + tableSize, 0);
    file[0] = 0xFF;
    file[1] = 'Q';
    file[8] = 0x1D;
    file[9] = 0x0B;
    file[10] = version;
    file[18] = static_cast<std::uint8_t>(packets.size());
    PutU16(file.data() + 20, tableSize);
    for (std::size_t j = 0; j < packets.size(); ++j) {
        // The pointer is taken anew for each packet because the insert below can move the file's
        // storage.
        std::uint8_t* d = file.data() + kPrefixSize + kDescriptorSize * j;
        PutU16(d, packets[j].type);
        PutU32(d + 2, static_cast<std::uint32_t>(packets[j].bytes.size()));
        // The current end of the file is the packet's absolute offset, so the descriptor has to be
        // written before the packet's bytes are appended. An empty packet gets the same offset as
        // the one after it.
        PutU32(d + 6, static_cast<std::uint32_t>(file.size()));
        file.insert(file.end(), packets[j].bytes.begin(), packets[j].bytes.end());
    }
    return file;
}

// A version 2+ info packet with the numbers given by index and a title stored as given.
Bytes InfoPacket(const std::vector<std::pair<int, std::uint32_t>>& numbers, const Bytes& title)
{
    // Number k lies at byte 4 * k, and numbers the caller leaves out stay 0. The title must fit
    // behind kTitleOffset, as the copy has no bounds check.
    Bytes packet(kInfoPacketSize, 0);
    for (const auto& [k, v] : numbers)
        PutU32(packet.data() + 4 * k, v);
    // Written after the caller's numbers, so the title length always matches the title given.
    PutU32(packet.data() + 4 * INFO_TITLE_LENGTH, static_cast<std::uint32_t>(title.size()));
    std::copy(title.begin(), title.end(), packet.begin() + kTitleOffset);
    return packet;
}

// The streams close on return, so only the values in the info may be used afterwards. Callers look
// at *hr before they rely on them.
std::unique_ptr<Idx_Information> Read(const Bytes& file, HRESULT* hr)
{
    TestStreams streams;
    auto info = std::make_unique<Idx_Information>();
    *hr = GetIdxFileInfo(streams.Add(file), info.get());
    return info;
}

// Takes exactly titleLength bytes and does not depend on a terminating zero.
std::string Title(const Idx_Information& info)
{
    return std::string(reinterpret_cast<const char*>(info.title), info.titleLength);
}

}  // namespace

TEST(KsIndexOldVersions, Version3)
{
    Bytes title = {'o', 'l', 'd'};
    // The title is scrambled before it is packed, because InfoPacket stores it unchanged;
    // INFO_SCRAMBLED then tells the reader to undo it. Version 3 pairs with ByteScrambler2,
    // version 2 with ByteScrambler.
    ByteScrambler2(title.data(), 3, 3);
    const Bytes info = InfoPacket({{INFO_WORDS, 2},
                                   {INFO_GRANULES, 2},
                                   {INFO_GRANULE_RECORD_SIZE, 16},
                                   {INFO_MAIN_DELETES_LENGTH, 1},
                                   {INFO_SCRAMBLED, 1}},
                                  title);
    // The numbers and packets have to agree: 2 granules of 16 bytes make the 32 bytes of packet 5,
    // and the main deletes length of 1 is the size of packet 20.
    const Bytes file = OldIndex(3, 120,
                                {{1, info},
                                 {2, {}},
                                 {3, Bytes(5, 3)},
                                 {4, Bytes(6, 4)},
                                 {5, Bytes(32, 5)},
                                 {6, Bytes(3, 6)},
                                 {7, Bytes(4, 7)},
                                 {20, Bytes(1, 20)},
                                 {8, Bytes(2, 8)},
                                 {21, Bytes(1, 21)},
                                 {31, {}},
                                 {40, Bytes(3, 40)}});
    HRESULT hr = 0;
    const auto read = Read(file, &hr);
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(read->version, 3u);
    EXPECT_EQ(read->groupsLength, 5u);
    EXPECT_EQ(read->itemsLength, 6u);
    EXPECT_EQ(read->granulesLength, 32u);
    EXPECT_EQ(read->hitsLength, 3u);
    EXPECT_EQ(read->wordsLength, 4u);
    EXPECT_EQ(read->mainDeletesLength, 1u);
    EXPECT_EQ(read->wordIndexLength, 0u);  // packets 8, 21 and 40 are not read before version 4
    EXPECT_EQ(read->ownDeletesLength, 0u);
    EXPECT_EQ(read->identifierLength, 0u);
    EXPECT_EQ(read->numbers[INFO_WORDS], 2u);
    EXPECT_EQ(read->numbers[INFO_SCRAMBLED], 1u);
    EXPECT_EQ(Title(*read), "old");
}

TEST(KsIndexOldVersions, Version2)
{
    Bytes title = {'t', 'w', 'o'};
    ByteScrambler(title.data(), 3, 3);
    // Here the word index has no packet of its own; INFO_WORD_INDEX_LENGTH gives its share of
    // packet 7. Of those 10 bytes the last 4 are the index, which leaves 6 for the word records.
    const Bytes info = InfoPacket({{INFO_GRANULES, 1},
                                   {INFO_GRANULE_RECORD_SIZE, 16},
                                   {INFO_WORD_INDEX_LENGTH, 4},
                                   {INFO_SCRAMBLED, 1}},
                                  title);
    const Bytes file = OldIndex(2, 100,
                                {{1, info},
                                 {2, {}},
                                 {3, Bytes(5, 3)},
                                 {4, Bytes(6, 4)},
                                 {5, Bytes(16, 5)},
                                 {6, Bytes(3, 6)},
                                 {7, Bytes(10, 7)},
                                 {20, {}}});
    HRESULT hr = 0;
    const auto read = Read(file, &hr);
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(read->version, 2u);
    // The word-list index lay at the end of the word records.
    EXPECT_EQ(read->wordsLength, 6u);
    EXPECT_EQ(read->wordIndexLength, 4u);
    EXPECT_EQ(read->wordIndexOffset, read->wordsOffset + 6);
    EXPECT_EQ(Title(*read), "two");

    // An index of 11 bytes cannot lie inside the 10 bytes of packet 7.
    Bytes tooLong = file;
    PutU32(tooLong.data() + kPrefixSize + 100 + 4 * INFO_WORD_INDEX_LENGTH,
           11);  // the info packet follows the table
    Read(tooLong, &hr);
    EXPECT_EQ(hr, IDX_E_FORMAT);
    // Only the size field changes; the packets stay where a table of 100 bytes put them.
    Bytes table150 = file;
    PutU16(table150.data() + 20, 150);
    Read(table150, &hr);
    EXPECT_EQ(hr, IDX_E_FORMAT);
}

TEST(KsIndexOldVersions, Version1)
{
    // Compressed numbers of the old form: numbers 0-28, then the title length and the title.
    Bytes info;
    for (int k = 0; k <= 28; ++k) {
        const std::uint32_t value = k == INFO_WORD_FLAGS ? 2
                                    : k == INFO_GRANULES ? 2
                                    : k == INFO_WORDS    ? 0x01020304
                                                         : 0;
        if (value == 0x01020304) {
            // The four-byte form written by hand: the first byte is 0xC0 combined with the top
            // byte 0x01, and the other three bytes follow from high to low.
            info.insert(info.end(), {0xC1, 0x02, 0x03, 0x04});
        } else {
            char buf[5];
            int pos = 0;
            makecompnumb(buf, &pos, value);
            info.insert(info.end(), buf, buf + pos);
        }
    }
    info.push_back(2);
    info.insert(info.end(), {'v', '1'});
    const Bytes file = OldIndex(1, 100,
                                {{1, info},
                                 {2, Bytes(4, 2)},
                                 {3, Bytes(5, 3)},
                                 {4, Bytes(6, 4)},
                                 {5, Bytes(16, 5)},
                                 {6, Bytes(7, 6)},
                                 {7, Bytes(9, 7)},
                                 {20, Bytes(2, 20)}});
    HRESULT hr = 0;
    const auto read = Read(file, &hr);
    ASSERT_EQ(hr, 0);
    EXPECT_EQ(read->version, 1u);
    EXPECT_EQ(read->numbers[INFO_WORDS], 0x01020304u);
    EXPECT_EQ(read->numbers[INFO_WORD_FLAGS], 2u);  // 1 << (2 - 1)
    // The packet holds no 8, so the reader supplies this record size for version 1. It fits the
    // data: 2 granules of 8 bytes are the 16 bytes of packet 5.
    EXPECT_EQ(read->numbers[INFO_GRANULE_RECORD_SIZE], 8u);
    // Taken from the size of packet 20, as the number list has no entry with this value for it.
    EXPECT_EQ(read->numbers[INFO_MAIN_DELETES_LENGTH], 2u);
    // Types 6 and 7 have the opposite meaning in versions 2 and 3, where 6 holds the hits and 7
    // the words.
    EXPECT_EQ(read->hitsLength, 9u);       // type 7
    EXPECT_EQ(read->wordsLength, 7u);      // type 6
    EXPECT_EQ(read->wordIndexLength, 4u);  // type 2
    EXPECT_EQ(Title(*read), "v1");

    // The numbers must lie inside the info packet.
    const Bytes cut = OldIndex(1, 100, {{1, Bytes(info.begin(), info.begin() + 10)}});
    Read(cut, &hr);
    EXPECT_EQ(hr, IDX_E_FORMAT);
}
