// The block-allocated containers: byte array, bit array, blocked stream, heap and record array.
#include "search/containers/blocked_bit_array.h"
#include "search/containers/blocked_byte_array.h"
#include "search/containers/blocked_heap.h"
#include "search/containers/blocked_record_array.h"
#include "search/containers/blocked_stream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

const HRESULT kAlreadyInit = MakeHResult(0x8089F03Du);
const HRESULT kNotInit = MakeHResult(0x8089F0C5u);
const HRESULT kBlockSize = MakeHResult(0x8089F0C6u);
const HRESULT kRecordSize = MakeHResult(0x8089F0C7u);
const HRESULT kPhase = MakeHResult(0x8089F0C8u);
// The top bit is clear, so as an HRESULT this is a success code, unlike its neighbours. A caller
// that checks only for a negative result reads past the end unnoticed, so the tests compare the
// exact value.
const HRESULT kAtEnd = 0x0089F0C9;
const HRESULT kRange = MakeHResult(0x8089F041u);

}  // namespace

// The accepted sizes are powers of two from 16 to 2^28. 24 lies inside that range but is no power
// of two, while 8 and 2^29 are the nearest powers outside it.
TEST(KsBlockedByteArray, InitChecksTheBlockSize)
{
    struct Case {
        ULONG blockSize;
        HRESULT result;
    };
    const Case cases[] = {
        {8, kBlockSize}, {24, kBlockSize}, {0, kBlockSize}, {16, 0}, {1u << 28, 0}, {1u << 29, kBlockSize},
    };
    for (const auto& c : cases) {
        CKS_BlockedByteArray array;
        EXPECT_EQ(array.Init(c.blockSize), c.result) << c.blockSize;
        if (c.result == 0) {
            // A second Init is refused even when it asks for the same size.
            EXPECT_EQ(array.Init(c.blockSize), kAlreadyInit);
        }
    }
    CKS_BlockedByteArray uninitialised;
    unsigned char* p = nullptr;
    EXPECT_EQ(uninitialised.GetBytePtr(0, &p), kNotInit);
    CKS_CachedBlockedByteArray cached;
    EXPECT_EQ(cached.GetBytePtr(0, &p), kNotInit);
}

TEST(KsBlockedByteArray, SparseAddressesReadZeroAndKeepTheirBytes)
{
    // With 16-byte blocks: 15 is depth 0, 16 depth 1, the top addresses depth 7.
    const ULONG addresses[] = {0, 15, 16, 255, 256, 65535, 0x12345678, 0xFFFFFFF0u, 0xFFFFFFFFu};
    CKS_BlockedByteArray plain;
    CKS_CachedBlockedByteArray cached;
    ASSERT_EQ(plain.Init(16), 0);
    ASSERT_EQ(cached.Init(16), 0);
    // Blocks read as zero on first touch. 0 and 15 share a block, as do the last two addresses, so
    // writing one byte must leave the other at zero. The stamp a * 7 + 1, cut to a byte, is
    // non-zero for every address listed (15 gives 106).
    for (ULONG a : addresses) {
        unsigned char* p = nullptr;
        unsigned char* q = nullptr;
        ASSERT_EQ(plain.GetBytePtr(a, &p), 0);
        ASSERT_EQ(cached.GetBytePtr(a, &q), 0);
        EXPECT_EQ(*p, 0) << a;
        EXPECT_EQ(*q, 0) << a;
        *p = static_cast<unsigned char>(a * 7 + 1);
        *q = static_cast<unsigned char>(a * 7 + 1);
    }
    // A separate pass, so that each byte is read again only after the far addresses have been
    // added and the lookup has left its block.
    for (ULONG a : addresses) {
        unsigned char* p = nullptr;
        unsigned char* q = nullptr;
        ASSERT_EQ(plain.GetBytePtr(a, &p), 0);
        ASSERT_EQ(cached.GetBytePtr(a, &q), 0);
        EXPECT_EQ(*p, static_cast<unsigned char>(a * 7 + 1)) << a;
        EXPECT_EQ(*q, static_cast<unsigned char>(a * 7 + 1)) << a;
    }
    // A pointer stays valid for the rest of its block.
    unsigned char* start = nullptr;
    unsigned char* later = nullptr;
    // 32 and 47 are the first and last byte of block 2, hence the distance of 15.
    ASSERT_EQ(plain.GetBytePtr(32, &start), 0);
    ASSERT_EQ(plain.GetBytePtr(47, &later), 0);
    EXPECT_EQ(start + 15, later);
}

// Bit n lives in byte n / 8 under the mask 128 >> (n % 8): bit 15 is the lowest bit of byte 1.
TEST(KsBlockedBitArray, BitZeroIsTheHighBitOfByteZero)
{
    CKS_BlockedBitArray bits;
    ASSERT_EQ(bits.Init(4096), 0);
    ASSERT_EQ(bits.SetBit(0), 0);
    unsigned char byte = 0;
    ASSERT_EQ(bits.GetByte(0, &byte), 0);
    EXPECT_EQ(byte, 128);
    ASSERT_EQ(bits.SetBit(15), 0);
    ASSERT_EQ(bits.GetByte(1, &byte), 0);
    EXPECT_EQ(byte, 1);

    // Starts as neither 0 nor 1, so the check proves that TestBit stores a result for an untouched
    // bit too.
    KS_BOOL set = 7;
    ASSERT_EQ(bits.TestBit(1000000, &set), 0);  // never touched
    EXPECT_EQ(set, 0);
    ASSERT_EQ(bits.SetBit(1000000), 0);
    ASSERT_EQ(bits.TestBit(1000000, &set), 0);
    EXPECT_EQ(set, 1);
    ASSERT_EQ(bits.ClearBit(1000000), 0);
    ASSERT_EQ(bits.TestBit(1000000, &set), 0);
    EXPECT_EQ(set, 0);
    // SetByte shares the bit layout: bit 40 is the high bit of byte 5, and 0xA5 has it set.
    ASSERT_EQ(bits.SetByte(5, 0xA5), 0);
    ASSERT_EQ(bits.TestBit(40, &set), 0);
    EXPECT_EQ(set, 1);

    EXPECT_EQ(bits.TestBit(0, nullptr), MakeHResult(0x8089F03Au));
    // The code differs from TestBit's in its upper half (0x8000 against 0x8089), so the two can't
    // share a constant.
    EXPECT_EQ(bits.GetByte(0, nullptr), MakeHResult(0x8000F03Au));
    CKS_BlockedBitArray uninitialised;
    EXPECT_EQ(uninitialised.SetBit(0), kNotInit);
}

// The stream has two phases: it takes writes until Rewind and reads until Reset, and a call from
// the other phase returns kPhase.
TEST(KsBlockedStream, WriteOnceThenRead)
{
    CKS_BlockedStream stream;
    ASSERT_EQ(stream.Init(16), 0);
    std::vector<unsigned char> data(100);
    std::iota(data.begin(), data.end(), static_cast<unsigned char>(1));
    unsigned char byte = 0;
    EXPECT_EQ(stream.ReadByte(&byte), kPhase);  // not rewound yet
    ULONG written = 0;
    // 60 is no multiple of 16, so the second write starts inside a block. The count covers one
    // call only: 40, not 100.
    ASSERT_EQ(stream.WriteData(data.data(), 60, &written), 0);
    ASSERT_EQ(stream.WriteData(data.data() + 60, 40, &written), 0);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(stream.WriteData(nullptr, 1, &written), MakeHResult(0x8089F03Cu));

    stream.Rewind();
    EXPECT_EQ(stream.WriteData(data.data(), 1, &written), kPhase);
    std::vector<unsigned char> back(120);
    ULONG read = 0;
    ASSERT_EQ(stream.ReadData(back.data(), 30, &read), 0);
    ASSERT_EQ(stream.ReadByte(&byte), 0);
    EXPECT_EQ(byte, 31);
    // 31 bytes are consumed, so 69 of the 89 requested remain. They are delivered together with
    // the end code, so a caller must use the count even when the result isn't 0.
    EXPECT_EQ(stream.ReadData(back.data() + 31, 89, &read), kAtEnd);  // cut short by the length
    EXPECT_EQ(read, 69u);
    back.resize(100);
    // ReadByte took this byte, leaving a gap in the buffer between the two bulk reads.
    back[30] = byte;
    EXPECT_EQ(back, data);
    EXPECT_EQ(stream.ReadByte(&byte), kAtEnd);
    EXPECT_EQ(stream.ReadData(back.data(), 1, &read), kAtEnd);
    EXPECT_EQ(read, 0u);
    // The null check comes before the end check: the stream is exhausted here, yet the result is
    // kRange.
    EXPECT_EQ(stream.ReadData(nullptr, 1, &read), kRange);

    stream.Rewind();  // a second rewind keeps the length
    EXPECT_EQ(stream.Length(), 100u);
    ASSERT_EQ(stream.ReadByte(&byte), 0);
    EXPECT_EQ(byte, 1);

    stream.Reset();  // back to writing
    ASSERT_EQ(stream.WriteData(data.data(), 3, &written), 0);
    stream.Rewind();
    EXPECT_EQ(stream.Length(), 3u);
}

TEST(KsBlockedHeap, RecordsNeverStraddleABlock)
{
    CKS_BlockedHeap heap;
    void* p = nullptr;
    EXPECT_EQ(heap.Allocate(8, &p), kNotInit);
    ASSERT_EQ(heap.Init(64), 0);
    EXPECT_EQ(heap.Allocate(0, &p), kRange);
    EXPECT_EQ(heap.Allocate(65, &p), kRange);

    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    // Addresses 0 to 39 are taken, leaving 24 bytes in block 0. The third request would fit there
    // exactly but goes to 104: the heap doesn't return to a tail it has skipped.
    ASSERT_EQ(heap.Allocate(40, &first), 0);
    ASSERT_EQ(heap.Allocate(40, &second), 0);  // does not fit the rest of block 0: address 64
    ASSERT_EQ(heap.Allocate(24, &third), 0);   // fits behind it in block 1
    unsigned char* at0 = nullptr;
    unsigned char* at64 = nullptr;
    unsigned char* at104 = nullptr;
    ASSERT_EQ(heap.GetBytePtr(0, &at0), 0);
    ASSERT_EQ(heap.GetBytePtr(64, &at64), 0);
    ASSERT_EQ(heap.GetBytePtr(104, &at104), 0);
    EXPECT_EQ(first, at0);
    EXPECT_EQ(second, at64);
    EXPECT_EQ(third, at104);
}

// With n = blockSize / recordSize whole records per block, a record starts at (index / n) *
// blockSize + (index % n) * recordSize. For size 24 in blocks of 64, n is 2 and index 3 lands at
// 64 + 24 = 88; the last 16 bytes of each block stay unused.
TEST(KsBlockedRecordArray, RecordsAreLaidOutPerBlock)
{
    struct Case {
        ULONG recordSize;
        ULONG blockSize;
        ULONG index;
        ULONG address;
    };
    const Case cases[] = {
        {24, 64, 2, 64},  // two records per block
        {24, 64, 3, 88},
        {16, 64, 5, 80},  // power of two: index x size
        {64, 64, 3, 192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recordSize << "/" << c.blockSize << " #" << c.index);
        CKS_BlockedRecordArray records;
        ASSERT_EQ(records.Init(c.recordSize, c.blockSize), 0);
        void* record = nullptr;
        unsigned char* byte = nullptr;
        ASSERT_EQ(records.GetRecPtr(c.index, &record), 0);
        ASSERT_EQ(records.GetBytePtr(c.address, &byte), 0);
        EXPECT_EQ(record, byte);
    }

    CKS_BlockedRecordArray records;
    void* record = nullptr;
    EXPECT_EQ(records.GetRecPtr(0, &record), kNotInit);
    // A refused Init leaves the array uninitialised, so the valid call after these three still
    // succeeds.
    EXPECT_EQ(records.Init(0, 64), kRecordSize);
    EXPECT_EQ(records.Init(65, 64), kRecordSize);
    EXPECT_EQ(records.Init(8, 24), kBlockSize);
    ASSERT_EQ(records.Init(24, 64), 0);
    EXPECT_EQ(records.Init(24, 64), kAlreadyInit);
    // Whole records of the 32-bit address space: 2^26 blocks of two records.
    EXPECT_EQ(records.LargestIndex(), (1u << 27) - 1);
    EXPECT_EQ(records.GetRecPtr((1u << 27), &record), kRange);
    ASSERT_EQ(records.GetRecPtr((1u << 27) - 1, &record), 0);
    unsigned char* last = nullptr;
    // The last 64-byte block starts at 0xFFFFFFC0, and its second record lies 24 bytes in.
    ASSERT_EQ(records.GetBytePtr(0xFFFFFFC0u + 24, &last), 0);
    EXPECT_EQ(record, last);
}
