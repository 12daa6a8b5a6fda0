// The index format's byte examples, case by case: compressed numbers, hit lists, word records and
// word-list index records, group and item records, the writer's fix-ups and the title.
#include "search/index/comp_number.h"
#include "search/index/delete_lists.h"
#include "search/index/group_item_records.h"
#include "search/index/hit_lists.h"
#include "search/index/index_io.h"
#include "search/index/index_reader.h"
#include "search/index/index_writer.h"
#include "search/index/word_records.h"
#include "search/io/crc32.h"
#include "search/tests/index_test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>

using namespace kstest;
using namespace ksift::index;

namespace {

// Both ends are inclusive, so Range(2, 20, 2) gives ten numbers, and from > to gives an empty
// list. The step must not be 0, and to + step must stay within 32 bits, since a wrapped n would
// start the loop over.
std::vector<std::uint32_t> Range(std::uint32_t from, std::uint32_t to, std::uint32_t step = 1)
{
    std::vector<std::uint32_t> v;
    for (std::uint32_t n = from; n <= to; n += step)
        v.push_back(n);
    return v;
}

}  // namespace

// Each value goes through the writer and back through the reader, so a change to one side alone
// fails here. Both positions are compared too, because callers chain fields by the position these
// functions leave behind.
TEST(KsIndexGolden, CompressedNumbers)
{
    struct Case {
        std::uint32_t value;
        Bytes bytes;
    };
    // The top two bits of the first byte select the size. 00 leaves 6 bits in one byte, 01 leaves
    // 14 bits in two and 10 leaves 22 bits in three; 0xC0 is followed by four full bytes. The
    // values sit on both sides of each change of size: 63 still fits in 6 bits, while 64 becomes
    // 0x40 0x40.
    const Case cases[] = {
        {63, {0x3F}},
        {64, {0x40, 0x40}},
        {0x3FFF, {0x7F, 0xFF}},
        {0x4000, {0x80, 0x40, 0x00}},
        {0x400000, {0xC0, 0x00, 0x40, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char buf[8] = {};
        int pos = 0;
        makecompnumb(buf, &pos, c.value);
        EXPECT_EQ(Bytes(buf, buf + pos), c.bytes);
        int readPos = 0;
        EXPECT_EQ(expandcompnumbnew(reinterpret_cast<unsigned char*>(buf), &readPos, 2), c.value);
        EXPECT_EQ(readPos, pos);
    }
    // In format 1 the prefix 11 means four bytes in all, with the other 30 bits as the value, so
    // 0xC1 0x02 0x03 0x04 is 0x01020304. The trailing 0xEE must stay unread, which the position of
    // 4 shows.
    const unsigned char old[] = {0xC1, 0x02, 0x03, 0x04, 0xEE};
    int pos = 0;
    EXPECT_EQ(expandcompnumbnew(old, &pos, 1), 0x01020304u);
    EXPECT_EQ(pos, 4);
    // A number cut short is not read past its buffer.
    std::size_t at = 0;
    std::uint32_t value = 0;
    // In format 2 the same 0xC1 announces five bytes, but only three are offered. A failed read
    // also leaves the position where it was.
    EXPECT_FALSE(ReadCompNumber(old, 3, &at, 2, &value));
    EXPECT_EQ(at, 0u);
}

// The encoder has several forms for the same numbers, so the exact bytes pin down which one it
// picks. Decoding then has to give the input back, whatever form was chosen.
TEST(KsIndexGolden, HitListEncoding)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> numbers;
        bool firstAlone;
        Bytes bytes;
    };
    std::vector<std::uint32_t> mixed = {3, 5, 9, 10, 11, 40, 41, 42, 43, 44, 45, 300};
    // Elements count from the last position reached, at first 0. 0x4A is a run of ten, and 0x9F
    // 0xFF is a run of 4095, so 4100 numbers need 0x45 for the last five. 0xC3 is followed by 24
    // position bits, and 0x55 0x55 0x50 sets 2, 4 and so on up to 20: four bytes, where single
    // deltas would take ten.
    const Case cases[] = {
        {"run of ten", Range(1, 10), false, {0x4A}},
        {"first alone, then a run", Range(1, 10), true, {0x01, 0x49}},
        {"seven", {7}, false, {0x07}},
        {"5000", {5000}, false, {0xD0, 0x13, 0x88}},
        {"4100 in a row", Range(1, 4100), false, {0x9F, 0xFF, 0x45}},
        {"even numbers", Range(2, 20, 2), false, {0xC3, 0x55, 0x55, 0x50}},
        {"window, delta, run, delta", mixed, false, {0xA2, 0x8E, 0x1C, 0x45, 0x80, 0xFF}},
        {"tie goes to the deltas", {3, 8}, false, {0x03, 0x05}},
    };
    // In the mixed list, 0xA2 0x8E is a 12-position window with 3, 5, 9, 10 and 11 set, which ends
    // at 12. Then 0x1C adds 28 to reach 40, 0x45 runs from 41 to 45, and 0x80 0xFF adds 255 to
    // reach 300. The tie case costs two bytes either way, as a window or as deltas 3 and 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes list;
        ASSERT_EQ(EncodeHits(c.numbers, c.firstAlone, &list), KS_INDEX_OK);
        EXPECT_EQ(list, c.bytes);
        EXPECT_EQ(DecodeHits(list), c.numbers);
    }
}

// Numbers must rise strictly, so a repeat is refused just like a step back. Elements hold
// distances forward, and a distance of 0 or less has no place in them.
TEST(KsIndexGolden, HitListEncoderRefusals)
{
    std::uint8_t out[4];
    cmpidxenviron env{};
    env.output = out;
    env.capacity = sizeof out;
    ASSERT_EQ(CompressIndexPiece(&env, 9), KS_INDEX_OK);
    EXPECT_EQ(CompressIndexPiece(&env, 9), KS_E_IDX_HITS_ORDER);
    EXPECT_EQ(CompressIndexPiece(&env, 4), KS_E_IDX_HITS_ORDER);

    // A delta above 0xFFF takes three bytes, so 5000 cannot go into the two bytes allowed. The
    // encoder has to report this, although the array behind the pointer is larger than the stated
    // capacity.
    cmpidxenviron small{};
    small.output = out;
    small.capacity = 2;
    small.lastNumber = 1;
    EXPECT_EQ(CompressIndexPiece(&small, 5000), KS_E_IDX_HITS_FULL);
}

// These steps work on one element at a time: the opcode is decoded first, then numbers are drawn
// until the element is exhausted. The current position must come out right after each kind of
// element, because the next one counts from it.
TEST(KsIndexGolden, HitListDecodingElements)
{
    // 0x6C: a window of five positions with 2 and 3 set.
    ksidcidxpiecestruct_type s{};
    // From 10 the window covers positions 11 to 15. The low five bits, 01100, give 12 and 13, and
    // current moves on to 15, the end of the window, not to the last number delivered.
    s.current = 10;
    s.bytes[0] = 0x6C;
    EXPECT_EQ(ksidcdecodeopcode(&s), 0);
    EXPECT_EQ(ksidcdecodeelement(&s), 12);
    EXPECT_EQ(ksidcdecodeelement(&s), 13);
    EXPECT_EQ(ksidcdecodeelement(&s), KSIDC_EXHAUSTED);
    EXPECT_EQ(s.current, 15u);
    // Asking again after the end gives the same answer, so a caller may repeat the call without
    // restarting the element.
    EXPECT_EQ(ksidcdecodeelement(&s), KSIDC_EXHAUSTED);

    // 0xB2: back by three, nothing delivered.
    ksidcidxpiecestruct_type j{};
    j.current = 20;
    j.bytes[0] = 0xB2;
    // The low bits of a back jump hold the distance less one: 0xB2 carries 2 and moves back three,
    // from 20 to 17. It has its own result code, so that a caller does not take it for a number or
    // for the end of the element.
    EXPECT_EQ(ksidcdecodeopcode(&j), 0);
    EXPECT_EQ(ksidcdecodeelement(&j), KSIDC_BACK_JUMP);
    EXPECT_EQ(j.current, 17u);

    // The last number of a 12-position window and the gap after it.
    ksidcidxpiecestruct_type w{};
    w.current = 100;
    w.bytes[0] = 0xA2;
    w.bytes[1] = 0x8E;
    // The result is the count of bytes still to come after the opcode: 1 for this two-byte window,
    // 0 for the one-byte elements above.
    EXPECT_EQ(ksidcdecodeopcode(&w), 1);
    // The window covers 101 to 112 and its last set bit is position 11, hence 111. The one clear
    // position after it is the gap, which a merge must step back over before it appends another
    // list.
    EXPECT_EQ(ksidclastelement(&w), 111);
    EXPECT_EQ(w.gap, 1u);
    EXPECT_EQ(w.current, 112u);
}

// A merge joins two encoded lists without decoding them in full, so it needs to make single
// elements by hand: deltas, back jumps, the splice mark, and a first element moved by some
// distance.
TEST(KsIndexGolden, HitListElementBuilders)
{
    struct Case {
        std::uint32_t value;
        Bytes bytes;
    };
    // Each pair of values sits at the edge of a size. One byte holds 6 bits; the prefixes 0x8, 0xD
    // and 0xE each add 4 bits of their own byte to one, two or three more, giving 12, 20 and 28
    // bits. 0xF0 is followed by all 32 bits.
    const Case deltas[] = {{0x3F, {0x3F}},
                           {0x40, {0x80, 0x40}},
                           {0xFFF, {0x8F, 0xFF}},
                           {0x1000, {0xD0, 0x10, 0x00}},
                           {0xFFFFF, {0xDF, 0xFF, 0xFF}},
                           {0x100000, {0xE0, 0x10, 0x00, 0x00}},
                           {0xFFFFFFFF, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const Case& c : deltas) {
        SCOPED_TRACE(c.value);
        ksidcidxpiecestruct_type s{};
        const int size = ksidcmakedelta(&s, c.value);
        EXPECT_EQ(Bytes(s.bytes, s.bytes + size), c.bytes);
    }
    ksidcidxpiecestruct_type s{};
    ksidcmakenegjump(&s, 3);
    EXPECT_EQ(s.bytes[0], 0xB2);
    ksidcmakecontrolsplicecode(&s);
    EXPECT_EQ(s.bytes[0], 0xBA);

    // A merge appends B = {20, 21} after A = {3, 5, 9, 10, 11} re-based by 20: back by A's gap
    // (current 12 -> 11), splice, a delta that only moves current to 20, then B's own elements.
    Bytes list = {0xA2, 0x8E, 0xB0, 0xBA};
    // After the jump back to 11 a delta of 9 reaches 20, the base of the second list. The splice
    // mark before it keeps that 20 from being delivered as a hit; 0x14 then adds 20 to give 40,
    // and 0x41 gives 41.
    ksidcmakedelta(&s, 9);
    list.insert(list.end(), s.bytes, s.bytes + s.size);
    list.insert(list.end(), {0x14, 0x41});
    EXPECT_EQ(DecodeHits(list), (std::vector<std::uint32_t>{3, 5, 9, 10, 11, 40, 41}));

    ksidcidxpiecestruct_type a{};
    a.bytes[0] = 0x3E;
    // Moving an element can change its size: 0x3E plus 2 is 0x40, which no longer fits in 6 bits
    // and becomes 0x80 0x40. Code that patches a list in place has to allow for the extra byte.
    EXPECT_TRUE(ksidcadjustelement(&a, 2));
    EXPECT_EQ(Bytes(a.bytes, a.bytes + a.size), (Bytes{0x80, 0x40}));
}

TEST(KsIndexGolden, HitListDamage)
{
    // Truncated elements and numbers past 32 bits are damage; nothing is read past the list.
    const Bytes cases[] = {{0x80},
                           {0xD0, 0x01},
                           {0xC4, 0xFF, 0xFF},
                           {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
                           {0xB0},
                           {0xF0, 0xFF, 0xFF, 0xFF, 0xF0, 0x9F, 0xFF}};
    for (const Bytes& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        const std::vector<std::uint8_t> exact(c);
        HitListReader reader(exact.data(), exact.size());
        std::uint32_t n = 0;
        int got = 0;
        // Numbers found before the damage may still be delivered. What counts is the final result,
        // which must be the damage code and not an ordinary end of list.
        while ((got = reader.Next(&n)) == 1) {
        }
        EXPECT_EQ(got, -1);
    }
}

// A record is its length, six small fields and the characters that differ from the previous word,
// two bytes each with the high byte first. For "index" that is 6 + 10 = 16, or 0x10; "indexer"
// shares five characters, so its length is 6 + 4 = 0x0A.
TEST(KsIndexGolden, WordRecords)
{
    TestStreams streams;
    BUFFIO_TAG* words = streams.Add();
    BUFFIO_TAG* index = streams.Add();
    auto w = WordWriter(words, index, kWordIndexInterval);
    const std::u16string list[] = {u"index", u"indexer"};
    std::uint32_t offset = 0;
    for (const std::u16string& word : list) {
        w->hits = 1;
        // Each record owns one hit byte, and the offsets run 0, 1 without a hole, because the
        // reader refuses hit lists that do not follow on from one another.
        w->hitOffset = offset++;
        w->hitLength = 1;
        w->wordType = 1;
        w->wordLength = static_cast<std::uint32_t>(word.size());
        std::copy(word.begin(), word.end(), w->word);
        ASSERT_EQ(KSCmpWriteWordRec(w.get()), KS_INDEX_OK);
    }
    const Bytes expectedWords = {0x10, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x69, 0x00, 0x6E,
                                 0x00, 0x64, 0x00, 0x65, 0x00, 0x78,  // "index"
                                 0x0A, 0x00, 0x01, 0x01, 0x01, 0x01, 0x05, 0x00, 0x65, 0x00, 0x72};  // +"er"
    EXPECT_EQ(streams.Data(words), expectedWords);
    // The first record also gets an index record, made of the word offset 0, the record number 1
    // and the word in full: 2 + 10 = 0x0C bytes after the length.
    const Bytes expectedIndex = {0x0C, 0x00, 0x01, 0x00, 0x69, 0x00, 0x6E,
                                 0x00, 0x64, 0x00, 0x65, 0x00, 0x78};
    EXPECT_EQ(streams.Data(index), expectedIndex);
    EXPECT_EQ(w->prefixUsed, 5u);

    // Read back.
    auto r = WordReader(streams.Add(expectedWords), static_cast<std::uint32_t>(expectedWords.size()), 2);
    ASSERT_EQ(KSGetWordRecord(r.get()), KS_INDEX_OK);
    EXPECT_EQ(std::u16string(r->word, r->word + r->wordLength), u"index");
    ASSERT_EQ(KSGetWordRecord(r.get()), KS_INDEX_OK);
    EXPECT_EQ(std::u16string(r->word, r->word + r->wordLength), u"indexer");
    EXPECT_EQ(r->records, 2u);
    EXPECT_EQ(KSGetWordRecord(r.get()), KS_E_IDX_END);
}

// A record that gets an index record is stored with prefix 0, so that a reader sent there by the
// index can start without knowing the word before it.
TEST(KsIndexGolden, WordListIndexPlacement)
{
    struct Case {
        const char* name;
        std::vector<std::u16string> words;
        std::int32_t interval;
        std::vector<std::uint32_t> indexed;  // record numbers that get an index record
        std::vector<std::uint32_t> prefixes;
    };
    // With interval 8 the third word is indexed and gives up its prefix; with the default interval
    // it is not, and keeps the six characters "indexe" in common with "indexer". In the repeated
    // case the second "b" shares its one character and gets no index record, which waits for "c".
    const Case cases[] = {
        {"after an index record the full word", {u"index", u"indexer", u"indexes"}, 8, {1, 3}, {0, 5, 0}},
        {"not while the text repeats", {u"a", u"b", u"b", u"c"}, 1, {1, 4}, {0, 0, 1, 0}},
        {"the default interval", {u"index", u"indexer", u"indexes"}, kWordIndexInterval, {1}, {0, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestStreams streams;
        BUFFIO_TAG* words = streams.Add();
        BUFFIO_TAG* index = streams.Add();
        auto w = WordWriter(words, index, c.interval);
        std::vector<std::uint32_t> prefixes;
        for (const std::u16string& word : c.words) {
            w->wordLength = static_cast<std::uint32_t>(word.size());
            std::copy(word.begin(), word.end(), w->word);
            ASSERT_EQ(KSCmpWriteWordRec(w.get()), KS_INDEX_OK);
            prefixes.push_back(w->prefixUsed);
        }
        EXPECT_EQ(prefixes, c.prefixes);
        BUFFIO_TAG* in = streams.Add(streams.Data(index));
        KS_WLI_STATE s{};
        s.stream = in;
        // The length bounds the reading loop below, which ends when the records in it are used up.
        s.length = w->indexBytes;
        s.format = 2;
        std::vector<std::uint32_t> indexed;
        while (KSGetWLIRec(&s) == KS_INDEX_OK)
            indexed.push_back(s.recordNumber);
        EXPECT_EQ(indexed, c.indexed);
        // The loop would also end early on a bad record. The writer's own count and the list of
        // expected numbers both have to match, so that cannot pass unnoticed.
        EXPECT_EQ(w->indexRecords, c.indexed.size());
    }
}

// The first record is good in each case and the fault sits in the second, so the checks that
// depend on the previous record are covered as well.
TEST(KsIndexGolden, WordRecordRefusals)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t hitsLength;
        HRESULT second;
    };
    // Two records "a" and "b", each with one hit list byte; the second's offset varies.
    auto records = [](std::uint8_t secondOffset, std::uint8_t prefix) {
        return Bytes{0x08, 0x00, 0x01, 0x00,         0x01, 0x01, 0x00,   0x00, 0x61,
                     0x08, 0x00, 0x01, secondOffset, 0x01, 0x01, prefix, 0x00, 0x62};
    };
    const Case cases[] = {
        {"consecutive hit lists", records(1, 0), 4, KS_INDEX_OK},
        {"a gap of one byte", records(2, 0), 4, KS_E_IDX_DAMAGED},
        {"a hit list past packet 6", records(1, 0), 1, KS_E_IDX_DAMAGED},
        {"a prefix longer than the previous word", records(1, 2), 4, KS_E_IDX_DAMAGED},
        {"a record of length 0",
         {0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x61, 0x00},
         4,
         KS_E_IDX_WORD_RECORD},
        {"a record running past the packet",
         {0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x61, 0x09, 0x00},
         4,
         KS_E_IDX_WORD_RECORD},
        {"a record over 1124 bytes",
         {0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x61, 0x44, 0x65},
         4,
         KS_E_IDX_WORD_RECORD},
    };
    // In the last case 0x44 0x65 is a two-byte compressed number, 0x0465 = 1125, one more than a
    // record may have. It must be refused for its size, before its bytes are fetched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestStreams streams;
        Bytes bytes = c.bytes;
        bytes.resize(std::max<std::size_t>(bytes.size(), 1200), 0);  // room a reader might overrun into
        // The reader is told the unpadded length, so the zeros added to the stream lie outside the
        // packet and must not be taken as part of a record.
        auto r = WordReader(streams.Add(bytes), static_cast<std::uint32_t>(c.bytes.size()), c.hitsLength);
        EXPECT_EQ(KSGetWordRecord(r.get()), KS_INDEX_OK);
        EXPECT_EQ(KSGetWordRecord(r.get()), c.second);
    }

    // Writers refuse what readers refuse.
    char buf[kWordRecordMax];
    int length = 0;
    std::vector<unsigned short> chars(600, 'x');
    EXPECT_EQ(KSCmpCompressWordRec(&length, buf, chars.data(), 512, 0, 0, 0, 0, 0, 0, 0, 0, 0),
              KS_E_IDX_WORD_TOO_LONG);
    // 511 characters is the longest word allowed. The length is made up of six fields of one byte
    // each, all zero here, and 1022 bytes of text; it does not count the length field that
    // precedes a record in the packet.
    EXPECT_EQ(KSCmpCompressWordRec(&length, buf, chars.data(), 511, 0, 0, 0, 0, 0, 0, 0, 0, 0), KS_OK);
    EXPECT_EQ(length, 5 + 1 + 1022);

    TestStreams streams;
    KS_WLI_STATE s{};
    s.stream = streams.Add({0x00, 0x01});
    s.length = 2;
    s.format = 2;
    EXPECT_EQ(KSGetWLIRec(&s), KS_E_IDX_WLI_RECORD);
    s.stream = streams.Add({0x44, 0x65, 0x00});
    // The state is used again with another stream, so the count of bytes consumed has to go back
    // to 0 along with the new length.
    s.consumed = 0;
    s.length = 3;
    EXPECT_EQ(KSGetWLIRec(&s), KS_E_IDX_WLI_RECORD);
}

// Lengths up to 40 also cross the point where the length field grows to two bytes: a word record
// has 6 + 2 * count bytes and reaches 64 at 29 characters, while the index record has 2 + 2 *
// count and reaches it at 31.
TEST(KsIndexGolden, WordCharactersOfEveryLengthAndScrambling)
{
    // Words of 0 to 40 characters, high and low bytes all different, plain and scrambled (the key
    // starts from the record's length, so every length starts it elsewhere): a word record and a
    // word-list index record, the latter read from a stream and from memory, give the word back.
    for (const bool scramble : {false, true})
        for (int count = 0; count <= 40; ++count) {
            SCOPED_TRACE(std::to_string(count) + (scramble ? " scrambled" : ""));
            std::vector<unsigned short> chars;
            // The step changes both bytes of each character, so swapped or shifted bytes show up.
            // From k = 27 the sum passes 16 bits and the cast wraps it; the values are plain
            // 16-bit units and need not form valid text.
            for (int k = 0; k < count; ++k)
                chars.push_back(static_cast<unsigned short>(0x1234 + k * 0x0907));
            const std::u16string expected(chars.begin(), chars.end());

            char record[kWordRecordMax];
            int length = 0;
            // The function gives the record without its length, which the block below puts in
            // front as a compressed number, the way a reader expects to find it.
            ASSERT_EQ(KSCmpCompressWordRec(&length, record, chars.data(), count, 0, scramble ? 1 : 0, 0, 0, 1, 0, 1,
                                           1, 0),
                      KS_OK);
            Bytes words;
            {
                char field[kCompNumberMaxBytes];
                int size = 0;
                makecompnumb(field, &size, static_cast<unsigned long>(length));
                words.assign(field, field + size);
                words.insert(words.end(), record, record + length);
            }
            TestStreams streams;
            auto r = WordReader(streams.Add(words), static_cast<std::uint32_t>(words.size()), 1, scramble);
            ASSERT_EQ(KSGetWordRecord(r.get()), KS_INDEX_OK);
            EXPECT_EQ(std::u16string(r->word, r->word + r->wordLength), expected);

            // The index record: word offset 5, record number 3, the word scrambled from its length.
            Bytes body = {0x05, 0x03};
            for (const unsigned short c : chars) {
                body.push_back(static_cast<std::uint8_t>(c >> 8));
                body.push_back(static_cast<std::uint8_t>(c));
            }
            if (scramble)
                ByteScrambler2(body.data() + 2, static_cast<ULONG>(2 * count), static_cast<ULONG>(body.size()));
            Bytes index;
            {
                char field[kCompNumberMaxBytes];
                int size = 0;
                makecompnumb(field, &size, static_cast<unsigned long>(body.size()));
                index.assign(field, field + size);
                index.insert(index.end(), body.begin(), body.end());
            }
            for (const bool inMemory : {false, true}) {
                SCOPED_TRACE(inMemory ? "from memory" : "from a stream");
                KS_WLI_STATE s{};
                s.stream = streams.Add(index);
                s.length = static_cast<std::uint32_t>(index.size());
                s.format = 2;
                s.scramble = scramble ? 1 : 0;
                // Both ways of reading share the same state. In memory the pointer stays at the
                // start of the data and the consumed count says where to go on, which is why the
                // second call below passes the same pointer and still reports the end.
                ASSERT_EQ(inMemory ? KSDecodeWLIRec(index.data(), &s) : KSGetWLIRec(&s), KS_INDEX_OK);
                EXPECT_EQ(std::u16string(s.word, s.word + s.wordLength), expected);
                EXPECT_EQ(s.wordOffset, 5u);
                EXPECT_EQ(s.recordNumber, 3u);
                EXPECT_EQ(s.consumed, index.size());
                EXPECT_EQ(inMemory ? KSDecodeWLIRec(index.data(), &s) : KSGetWLIRec(&s), KS_E_IDX_END);
            }
        }
}

// Byte i is XORed with the low byte of start + i * 0x5B, at every length (the eight-byte steps and
// the bytes after them), from any start and at any alignment; twice gives the bytes back.
TEST(KsIndexGolden, ScramblerKeysOfEveryLengthAndStart)
{
    // Only the low byte of the start matters, so 0x100 gives the same keys as 0. From 7 the keys
    // run 0x07, 0x62, 0xBD, 0x18, the last being 0x118 cut to a byte.
    for (const ULONG start : {0u, 1u, 7u, 0xA5u, 0xFFu, 0x100u, 0x12345u})
        for (ULONG length = 0; length <= 41; ++length)
            for (const std::size_t at : {0u, 3u}) {
                SCOPED_TRACE(testing::Message() << "start " << start << ", length " << length << ", at " << at);
                // The extra byte at the end and the bytes before the offset act as guards. Their
                // expected key is 0, so a step of eight that writes outside the range is caught.
                Bytes bytes(at + length + 1, 0);
                for (std::size_t k = 0; k < bytes.size(); ++k)
                    bytes[k] = static_cast<std::uint8_t>(k * 37 + 11);
                const Bytes plain = bytes;
                ByteScrambler2(bytes.data() + at, length, start);
                for (std::size_t k = 0; k < bytes.size(); ++k) {
                    const bool inside = k >= at && k < at + length;
                    const auto key = inside ? static_cast<std::uint8_t>(start + (k - at) * 0x5B) : 0;
                    ASSERT_EQ(bytes[k], plain[k] ^ key) << "byte " << k;
                }
                ByteScrambler2(bytes.data() + at, length, start);
                EXPECT_EQ(bytes, plain);
            }
}

// A group record has a fixed part of 24 bytes and an item record one of 20. Both start with three
// 16-bit numbers: the total length and the offsets at which the ID and the info begin.
TEST(KsIndexGolden, GroupAndItemRecords)
{
    TestStreams streams;
    BUFFIO_TAG* groups = streams.Add();
    GROUP_TAG* g = nullptr;
    ASSERT_EQ(InitGroupInfo(groups, 0, 5, 0, &g), KS_INDEX_OK);
    std::uint8_t id[] = {'a', 'b', 'c'};
    KS_GROUP_RECORD record{0, {3, id}, {0, nullptr}, 0, 1, 2, 0, 40};
    ASSERT_EQ(PutGroupInfo(g, &record), KS_INDEX_OK);
    // 24 + 3 bytes of ID gives 27, and the call stores it in the caller's record. With no info,
    // the info offset is 27 too, equal to the end of the record.
    EXPECT_EQ(record.length, 27);
    EndGroupInfo(g);
    const Bytes expected = {0x1B, 0x00, 0x18, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x01,
                            0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 'a',  'b',  'c'};
    EXPECT_EQ(streams.Data(groups), expected);

    // An item record without ID (length 20) is refused by the reader, and never written.
    Bytes bare(20, 0);
    // Length, ID offset and info offset are all 20, so the ID has no bytes although the record is
    // otherwise well formed.
    PutU16(bare.data(), 20);
    PutU16(bare.data() + 2, 20);
    PutU16(bare.data() + 4, 20);
    ITEM_TAG* i = nullptr;
    ASSERT_EQ(InitItemInfo(streams.Add(bare), 0, 5, 0, &i), KS_INDEX_OK);
    KS_ITEM_RECORD item{};
    EXPECT_EQ(GetItemInfo(i, &item), KS_E_IDX_RECORD);
    EXPECT_EQ(PositionItemInfo(i, 0, 0, 5), KS_E_IDX_POSITION);
    EndItemInfo(i);
    ASSERT_EQ(InitItemInfo(streams.Add(), 0, 5, 0, &i), KS_INDEX_OK);
    EXPECT_EQ(PutItemInfo(i, &item), KS_E_IDX_RECORD);
    std::vector<std::uint8_t> big(16384, 'i');
    item.id = {static_cast<std::uint16_t>(big.size()), big.data()};
    EXPECT_EQ(PutItemInfo(i, &item), KS_E_IDX_RECORD);
    // 16383 bytes is the longest ID accepted; one more was refused just above. The refused calls
    // leave the list usable for this one.
    item.id.length = 16383;
    EXPECT_EQ(PutItemInfo(i, &item), KS_INDEX_OK);
    EndItemInfo(i);

    unsigned char number[4];
    EXPECT_EQ(ReadNumber(streams.Add({1, 2, 3, 4}), number, 3), KS_E_IDX_NUMBER_SIZE);
}

// Scrambling must stay hidden from the caller on both sides: the stored bytes differ from the ID,
// the buffers passed in keep their contents, and reading gives the plain text back.
TEST(KsIndexGolden, ScrambledRecordsRoundTrip)
{
    TestStreams streams;
    BUFFIO_TAG* items = streams.Add();
    ITEM_TAG* i = nullptr;
    ASSERT_EQ(InitItemInfo(items, 0, 5, 1, &i), KS_INDEX_OK);
    std::uint8_t id[] = {'i', 't', 'e', 'm', '-', '1'};
    std::uint8_t info[] = {'i', 'n', 'f', 'o', '-', '1'};
    KS_ITEM_RECORD record{0, {6, id}, {6, info}, 0, 7, 0, 24};
    ASSERT_EQ(PutItemInfo(i, &record), KS_INDEX_OK);
    EXPECT_EQ(std::memcmp(id, "item-1", 6), 0);  // the caller's bytes are unchanged
    EXPECT_EQ(std::memcmp(info, "info-1", 6), 0);
    const Bytes stored = streams.Data(items);
    // The ID starts right after the 20 bytes of the fixed part.
    EXPECT_NE(std::memcmp(stored.data() + 20, "item-1", 6), 0);
    // Writing leaves the list at its end, so it has to go back to the start before the record can
    // be read.
    ASSERT_EQ(PositionItemInfo(i, 0, 0, 3), KS_INDEX_OK);
    KS_ITEM_RECORD back{};
    ASSERT_EQ(GetItemInfo(i, &back), KS_INDEX_OK);
    EXPECT_EQ(std::memcmp(back.id.data, "item-1", 6), 0);
    EXPECT_EQ(std::memcmp(back.info.data, "info-1", 6), 0);
    EXPECT_EQ(back.number, 7u);
    EXPECT_EQ(back.groupOffset, 24u);
    EndItemInfo(i);
}

TEST(KsIndexGolden, WriterFixupsAndTitle)
{
    // Three records of the same text with classes 2, 0 and 3 all end with class 0; two items over
    // granule records 0-2 and 3-7 get their word-number spaces.
    WriterInput input;
    // The class is held in the two bits 0xC. "other" has class 1 and keeps it, which shows that
    // the lowest class spreads only among records with the same text.
    input.words = {{u"same", 0x8}, {u"same", 0x0}, {u"same", 0xC}, {u"other", 0x4}};
    input.granuleItems = {1, 1, 1, 2, 2, 2, 2, 2};
    input.wordFlags = 1;
    input.title = std::string(250, 't');
    Bytes index;
    KS_MFI_InfoPacket info{};
    ASSERT_EQ(WriteTestIndex(input, kWriterWordLists, &index, &info), KS_INDEX_OK);

    TestStreams streams;
    BUFFIO_TAG* h = streams.Add(index);
    auto file = std::make_unique<Idx_Information>();
    ASSERT_EQ(GetIdxFileInfo(h, file.get()), 0);
    auto r = WordReader(h, file->wordsLength, file->hitsLength);
    // Reading the file information has moved the stream, and the word reader starts from wherever
    // it stands, so the seek must come before the first record.
    ASSERT_EQ(SeekAbsolute(h, file->wordsOffset), 0);
    std::vector<std::uint32_t> classes;
    while (KSGetWordRecord(r.get()) == KS_INDEX_OK)
        classes.push_back(r->flags & 0xC);
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{0, 0, 0, 4}));

    struct Space {
        std::uint32_t first, end;
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spaces;
    for (std::uint32_t g = 0; g < 8; ++g) {
        const Bytes& bytes = index;
        // A granule record takes 16 bytes; the first and last word number of its item's space are
        // at offsets 4 and 12.
        const std::uint8_t* rec = bytes.data() + file->granulesOffset + 16 * g;
        spaces.emplace_back(GetU32(rec + 4), GetU32(rec + 12));
    }
    // Each granule is worth 256 word numbers, the shift of 8 checked below. The first item has
    // three, so it gets 1 to 768; the second has five and gets the next 1280, up to 2048. The
    // larger of the two is the word space stored for the file.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {1, 768}, {1, 768}, {1, 768}, {769, 2048}, {769, 2048}, {769, 2048}, {769, 2048}, {769, 2048}};
    EXPECT_EQ(spaces, expected);
    EXPECT_EQ(file->numbers[INFO_WORD_SPACE], 1280u);
    EXPECT_EQ(file->numbers[INFO_GRANULE_SHIFT], 8u);
    EXPECT_EQ(file->numbers[INFO_ITEM_GAP], 32u);

    // A title of 250 bytes is cut to 200, and the stored length must be the cut one, both as read
    // back and in the raw info packet.
    EXPECT_EQ(file->titleLength, 200u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->title)), std::string(200, 't'));
    EXPECT_EQ(GetU32(index.data() + kInfoPacketOffset + 4 * INFO_TITLE_LENGTH), 200u);
}

TEST(KsIndexGolden, WriterWithoutLists)
{
    // Without writer flag bit 0 the list packets have length 0, at the next packet's offset, with
    // checksum 0, and the info record keeps its own values.
    WriterInput input;
    input.words = {{u"word", 0}};
    input.granuleItems = {1};
    input.groups = Bytes(30, 1);
    input.items = Bytes(25, 2);
    input.identifier = "id";
    input.ownDeletes = {0x7F};
    Bytes index;
    KS_MFI_InfoPacket info{};
    ASSERT_EQ(WriteTestIndex(input, kWriterWordLists, &index, &info), KS_INDEX_OK);
    // The caller's record still describes the lists it was given, while the file holds empty
    // packets. Code that needs the state of the file must read it from the file.
    EXPECT_EQ(info.groups.length, 30u);
    EXPECT_EQ(info.items.length, 25u);
    EXPECT_EQ(info.identifier.length, 2u);
    EXPECT_EQ(info.ownDeletes.length, 1u);
    EXPECT_EQ(info.numbers0to21[INFO_ITEMS], 1u);

    const int emptySlots[] = {2, 3, 4, 9, 10, 15};
    // Slots count from 1. In a descriptor the length is at offset 2 and the packet's offset at 6;
    // d + 16 is the same offset field in the next descriptor, ten bytes on. The last slot has no
    // successor, so its offset must be the end of the file.
    for (const int slot : emptySlots) {
        SCOPED_TRACE(slot);
        const std::uint8_t* d = index.data() + kPrefixSize + kDescriptorSize * (slot - 1);
        EXPECT_EQ(GetU32(d + 2), 0u);
        const std::uint32_t nextOffset =
            slot == 15 ? static_cast<std::uint32_t>(index.size()) : GetU32(d + 16);
        EXPECT_EQ(GetU32(d + 6), nextOffset);
    }
    TestStreams streams;
    auto file = std::make_unique<Idx_Information>();
    ASSERT_EQ(GetIdxFileInfo(streams.Add(index), file.get()), 0);
    // The checksums count from 0, one less than the slot: slot 3 is at + 2 and slot 15 at + 14.
    EXPECT_EQ(file->numbers[INFO_CHECKSUMS + 2], 0u);   // groups
    EXPECT_EQ(file->numbers[INFO_CHECKSUMS + 14], 0u);  // identifier
    EXPECT_NE(file->numbers[INFO_CHECKSUMS + 0], 0u);   // info packet
    EXPECT_EQ(file->numbers[INFO_ITEMS], 0u);
}

TEST(KsIndexGolden, PacketChecksums)
{
    TestStreams streams;
    BUFFIO_TAG* h = streams.Add({1, 2, 3, 4, 5});
    unsigned char buffer[4096];
    // A value other than 0, so that the check below shows the call really stores a result for an
    // empty packet.
    std::uint32_t crc = 99;
    EXPECT_EQ(KSCalcPacketCRC(h, 0, buffer, 4096, 2, 0, &crc, nullptr), KS_INDEX_OK);
    EXPECT_EQ(crc, 0u);  // an empty packet, not the start value 777
    // With a buffer of two bytes the three bytes 2, 3, 4 take more than one read. The result must
    // equal the one over the same bytes in memory, so the size of the buffer cannot affect a
    // checksum.
    ASSERT_EQ(KSCalcPacketCRC(h, 0, buffer, 2, 1, 3, &crc, nullptr), KS_INDEX_OK);
    unsigned char bytes[] = {2, 3, 4};
    std::uint32_t inMemory = 0;
    ASSERT_EQ(KSCalcPacketCRC(nullptr, 1, bytes, 3, 0, 3, &inMemory, nullptr), KS_INDEX_OK);
    EXPECT_EQ(crc, inMemory);
    EXPECT_NE(crc, 777u);
    // Offset 3 plus length 4 is 7, past the five bytes of the stream. A short packet is an error
    // and not a checksum over what is there.
    EXPECT_EQ(KSCalcPacketCRC(h, 0, buffer, 4096, 3, 4, &crc, nullptr), KS_E_IDX_DAMAGED);

    // A packet longer than one fold of the CRC routine, in memory and read in pieces.
    const Bytes big = Pattern(70000, 5);
    std::vector<unsigned char> copy(big.begin(), big.end());
    ASSERT_EQ(KSCalcPacketCRC(nullptr, 1, copy.data(), 70000, 0, 70000, &inMemory, nullptr), KS_INDEX_OK);
    ASSERT_EQ(KSCalcPacketCRC(streams.Add(big), 0, buffer, 4096, 0, 70000, &crc, nullptr), KS_INDEX_OK);
    EXPECT_EQ(crc, inMemory);
    // Feeding one result in as the next start value continues the checksum. Split at 65535, with
    // 4465 bytes left over, it must agree with the single pass that begins at 777.
    const unsigned tail =
        BufferToCRC(copy.data() + 65535, 70000 - 65535, BufferToCRC(copy.data(), 65535, 777));
    EXPECT_EQ(crc, tail);
}

// The list operations the index build uses: temporary lists, group updates, item chains that skip
// records, copies, and sequential readers over a host stream.
TEST(KsIndexLists, TemporaryListsChainsAndCopies)
{
    TestStreams streams;
    MemoryRepository repository(streams.Host());
    GROUP_TAG* g = nullptr;
    ITEM_TAG* i = nullptr;
    ASSERT_EQ(InitGroupInfoTemp(4, 4 | 1, &repository, &g), KS_INDEX_OK);
    ASSERT_EQ(InitItemInfoTemp(4, 4 | 1, &repository, &i), KS_INDEX_OK);

    std::uint8_t ga[] = {'G', 'a'};
    std::uint8_t gb[] = {'G', 'b'};
    KS_GROUP_RECORD groupA{0, {2, ga}, {0, nullptr}, 0, 1, 0, 0, 0};
    KS_GROUP_RECORD groupB{0, {2, gb}, {0, nullptr}, 0, 2, 0, 0, 0};
    ASSERT_EQ(PutGroupInfo(g, &groupA), KS_INDEX_OK);
    // Taken before the record is written, this is where the next record will go; once it is
    // written, the same offset is that of the last record.
    const ULONG offsetB = GetGroupInfoOffset(g);
    ASSERT_EQ(PutGroupInfo(g, &groupB), KS_INDEX_OK);
    EXPECT_EQ(GetLastGroupInfoOffset(g), offsetB);

    // Items A1, B1, A2: A1 links past B1 to A2.
    std::uint8_t a1[] = {'a', '1'}, b1[] = {'b', '1'}, a2[] = {'a', '2'};
    KS_ITEM_RECORD items[] = {{0, {2, a1}, {0, nullptr}, 0, 1, 0, 0},
                              {0, {2, b1}, {0, nullptr}, 0, 2, 0, offsetB},
                              {0, {2, a2}, {0, nullptr}, 0, 3, 0, 0}};
    std::vector<ULONG> offsets;
    for (KS_ITEM_RECORD& item : items) {
        // Each record has 20 bytes plus a two-byte ID, so items start at 0, 22 and 44. The offsets
        // are needed later, as the links are set only once the target's place is known.
        offsets.push_back(GetItemInfoOffset(i));
        ASSERT_EQ(PutItemInfo(i, &item), KS_INDEX_OK);
    }
    ASSERT_EQ(UpdateItemOffset(i, offsets[0], offsets[2]), KS_INDEX_OK);
    ASSERT_EQ(UpdateItemOffset(i, offsets[1], offsets[1] + 22), KS_INDEX_OK);  // follows directly: no link
    // Count and last item are filled in after the group is written, since neither is known until
    // its items are. The update goes to a given offset, so the list is positioned again before it
    // is read.
    ASSERT_EQ(UpdateGroupInfo(g, 0, 2, offsets[2]), KS_INDEX_OK);
    ASSERT_EQ(UpdateGroupInfo(g, offsetB, 1, offsets[1]), KS_INDEX_OK);

    ASSERT_EQ(PositionGroupInfo(g, 0, 0, 3), KS_INDEX_OK);
    KS_GROUP_RECORD back{};
    ASSERT_EQ(GetGroupInfo(g, &back), KS_INDEX_OK);
    EXPECT_EQ(back.itemCount, 2u);
    EXPECT_EQ(back.lastItem, offsets[2]);
    ASSERT_EQ(PositionItemInfo(i, 0, offsets[0], 2), KS_INDEX_OK);
    KS_ITEM_RECORD item{};
    ASSERT_EQ(GetItemInfo(i, &item), KS_INDEX_OK);
    EXPECT_EQ(item.link, offsets[2]);
    ULONG at = 0;
    // This follows the link of the item just read, so it goes from A1 at 0 to A2 at 44 and passes
    // over B1 at 22.
    ASSERT_EQ(GetNextItemInfo(i, &item, &at), KS_INDEX_OK);
    EXPECT_EQ(at, offsets[2]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item.id.data), item.id.length), "a2");

    // The whole item list copied out, then read back by a sequential reader over a host stream.
    BUFFIO_TAG* copy = streams.Add();
    ASSERT_EQ(CopyAllItemsToBuffIO(i, copy), KS_INDEX_OK);
    const Bytes copied = streams.Data(copy);
    // The size is asked for before the lists are ended below, after which the handle must not be
    // used.
    EXPECT_EQ(copied.size(), GetSizeOfItems(i));
    EXPECT_EQ(EndGroupInfo(g), KS_INDEX_OK);
    EXPECT_EQ(EndItemInfo(i), KS_INDEX_OK);
    EXPECT_EQ(streams.Host().File("Groups."), nullptr);  // owned temporary lists are deleted

    // The seven bytes in front belong to no record; reading works only if the start offset given
    // to the reader is kept to.
    Bytes padded(7, 0xEE);
    padded.insert(padded.end(), copied.begin(), copied.end());
    MemoryStream* stream = MakeStream(streams.Host(), padded);
    ITEM_TAG* sequential = nullptr;
    ASSERT_EQ(InitItemInfoEx(stream, 7, 4, 1, &sequential), KS_INDEX_OK);
    // The caller gives up its reference at once, so the list has to hold its own for the reads
    // that follow.
    stream->Release();
    EXPECT_EQ(GetItemBuffIO(sequential), nullptr);
    std::vector<std::string> ids;
    // A sequential reader takes the records in the order they are stored and does not follow
    // links, so B1 appears between A1 and A2.
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(GetItemInfo(sequential, &item), KS_INDEX_OK);
        ids.emplace_back(reinterpret_cast<char*>(item.id.data), item.id.length);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b1", "a2"}));
    EXPECT_EQ(EndItemInfo(sequential), KS_INDEX_OK);

    // CopyItems fills a list from another stream and positions it at its start.
    ITEM_TAG* filled = nullptr;
    ASSERT_EQ(InitItemInfo(streams.Add(), 0, 4, 1, &filled), KS_INDEX_OK);
    BUFFIO_TAG* source = streams.Add(copied);
    ASSERT_EQ(CopyItems(source, filled, static_cast<ULONG>(copied.size())), KS_INDEX_OK);
    // No positioning call is needed here, since the copy leaves the list at its first record.
    ASSERT_EQ(GetItemInfo(filled, &item), KS_INDEX_OK);
    EXPECT_EQ(item.number, 1u);
    EXPECT_EQ(CopyItems(source, filled, 1), KS_E_IDX_DAMAGED);  // nothing left to copy
    EndItemInfo(filled);
}
