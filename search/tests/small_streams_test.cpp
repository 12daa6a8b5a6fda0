// The small stream helpers: the read-only byte reader and the window stream.
#include "search/io/strm_buffer.h"
#include "search/io/window_stream.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

using namespace kstest;

// Checks two small stream helpers against an in-memory host whose call counts show when they touch
// the stream beneath. The reader tests compare bytes, offsets and seek results with a known
// pattern, then make one refill fail. The window test lays 30 bytes over a 100-byte stream and
// tries reads, seeks and resizing at its limits. Steps build on the position left by the step
// before, so their order matters.
TEST(KsStrmBuffer, ReadsBytesWithTheirPositionsAcrossRefills)
{
    HostState host;
    const Bytes data = Pattern(5000, 1);
    MemoryStream* stream = MakeStream(host, data);
    auto* reader = new CKSIOStrmBuffer(stream);
    for (ULONG i = 0; i < 5000; ++i) {
        ULONG offset = 0;
        ASSERT_EQ(reader->GetByteWithOffset(&offset), data[i]);
        ASSERT_EQ(offset, i);
    }
    EXPECT_EQ(reader->GetByte(), -1);
    EXPECT_EQ(reader->GetOffset(), 5000u);
    EXPECT_EQ(reader->GetStreamSize(), 5000u);
    EXPECT_EQ(host.reads, 3);  // two full buffers, then the end

    // Seeks inside the buffer move without the stream; others reposition it.
    ULONG position = 0;
    ASSERT_EQ(reader->Seek(10, STREAM_SEEK_SET, &position), 0);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(reader->GetByte(), data[10]);
    const int reads = host.reads;
    // GetByte moved the position from 10 to 11, so 100 further on is 111, and 50 back from there
    // is 61.
    ASSERT_EQ(reader->Seek(100, STREAM_SEEK_CUR, &position), 0);
    EXPECT_EQ(position, 111u);
    ASSERT_EQ(reader->Seek(-50, STREAM_SEEK_CUR, &position), 0);
    EXPECT_EQ(position, 61u);
    EXPECT_EQ(reader->GetByte(), data[61]);
    EXPECT_EQ(host.reads, reads);
    EXPECT_EQ(reader->Seek(-100, STREAM_SEEK_CUR, &position), MakeHResult(0x8003F0ACu));  // before the start
    EXPECT_EQ(reader->Seek(0, 2, &position), MakeHResult(0x8003F0ACu));

    char text[4];
    // Both refused seeks left the position at 62, just after the byte read above, so this Read
    // starts there.
    EXPECT_EQ(reader->Read(text, 4), 4);
    EXPECT_EQ(static_cast<std::uint8_t>(text[0]), data[62]);

    reader->Release();
    stream->Release();
    EXPECT_EQ(host.LiveStreams(), 0);
}

TEST(KsStrmBuffer, IStreamFormIsReadOnly)
{
    HostState host;
    MemoryStream* stream = MakeStream(host, Pattern(10, 2));
    auto* reader = new CKSIOStrmBuffer(stream);
    Bytes got(20);
    ULONG n = 0;
    EXPECT_EQ(reader->Read(got.data(), 20, &n), 1);  // ran out: 1 with the count
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(reader->Read(static_cast<void*>(nullptr), 1, &n), MakeHResult(0x8003F03Bu));
    // The double offset selects the IStream form of Seek. It refuses a backward move even though
    // all 10 bytes are read and 9 would lie inside the stream.
    EXPECT_EQ(reader->Seek(-1.0, STREAM_SEEK_CUR, nullptr), MakeHResult(0x8003F0ACu));
    EXPECT_EQ(reader->Write(got.data(), 1, nullptr), MakeHResult(0x8000F038u));
    EXPECT_EQ(reader->SetSize(0), MakeHResult(0x8000F038u));
    EXPECT_EQ(reader->Stat(nullptr, 0), MakeHResult(0x8000F03Au));
    STATSTG stat{};
    // A nonzero start value makes the later zero check prove that Stat writes the field.
    stat.grfMode = 7;
    ASSERT_EQ(reader->Stat(&stat, 0), 0);
    EXPECT_EQ(stat.type, 3u);
    EXPECT_EQ(stat.grfMode, 0u);
    void* out = nullptr;
    EXPECT_EQ(reader->QueryInterface(IID_IStream, &out), MakeHResult(0x8000F042u));

    // Aims the fault at the next read alone; the GetByte below can then refill.
    host.failReadAt = host.reads + 1;
    ASSERT_EQ(reader->Seek(0.0, STREAM_SEEK_SET, nullptr), kHostFailure);  // its refill fails
    EXPECT_EQ(reader->GetByte(), 0 + Pattern(10, 2)[0]);                   // and the next one works
    reader->Release();
    stream->Release();
}

TEST(KsWindowStream, ReadsAndSeeksStayInsideTheWindow)
{
    HostState host;
    const Bytes data = Pattern(100, 3);
    MemoryStream* base = MakeStream(host, data);
    ASSERT_EQ(base->Seek(77, STREAM_SEEK_SET, nullptr), 0);
    // The window covers bytes 20 to 49 of base; 77 is where base stands now and must stand again
    // after the last Release.
    auto* window = new CKSISIStm(base, 20, 77, 30);

    Bytes got(50);
    ULONG n = 0;
    ASSERT_EQ(window->Read(got.data(), 50, &n), 0);
    EXPECT_EQ(n, 30u);  // cut to the window
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 30, data.begin() + 20));

    struct Case {
        double offset;
        DWORD origin;
        HRESULT result;
        double position;
    };
    // With length 30, an end offset counts backwards: 10 gives 30 - 10 = 20, while 40 stops at 0.
    // A negative offset lands on 30 from the start or the end, but is an error from the current
    // position.
    const Case cases[] = {
        {5, STREAM_SEEK_SET, 0, 5},
        {30, STREAM_SEEK_SET, 0, 30},
        {-1, STREAM_SEEK_SET, 0, 30},
        {0, STREAM_SEEK_END, 0, 30},
        {10, STREAM_SEEK_END, 0, 20},
        {40, STREAM_SEEK_END, 0, 0},
        {-3, STREAM_SEEK_END, 0, 30},
        {4, STREAM_SEEK_CUR, 0, 34},  // from 30: capped at the length
        {-1, STREAM_SEEK_CUR, MakeHResult(0x8003F0ACu), -1},
        {0, 3, MakeHResult(0x8003F0ACu), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        ASSERT_EQ(window->Seek(0, STREAM_SEEK_END, nullptr), 0);  // start at the end: 30
        double position = -1;
        EXPECT_EQ(window->Seek(c.offset, c.origin, &position), c.result);
        if (c.result == 0) {
            EXPECT_EQ(position, std::min(c.position, 30.0));
        }
    }

    ASSERT_EQ(window->Seek(28, STREAM_SEEK_SET, nullptr), 0);
    ASSERT_EQ(window->SetSize(10), 0);  // the position moves inside the shorter window
    double position = 0;
    ASSERT_EQ(window->Seek(0, STREAM_SEEK_CUR, &position), 0);
    // The position drops from 28 to 9, the last of the 10 bytes left, and not to the length.
    EXPECT_EQ(position, 9.0);
    ASSERT_EQ(window->SetSize(0), 0);
    ASSERT_EQ(window->Seek(0, STREAM_SEEK_CUR, &position), 0);
    EXPECT_EQ(position, 0.0);
    ASSERT_EQ(window->Read(got.data(), 5, &n), 0);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(window->Stat(nullptr, 0), MakeHResult(0x8000F038u));
    EXPECT_EQ(window->Read(nullptr, 1, &n), MakeHResult(0x8003F03Bu));
    host.failSeekAt = host.seeks + 1;
    // Read seeks base even when the window is empty, and reports its own code in place of
    // kHostFailure.
    EXPECT_EQ(window->Read(got.data(), 1, &n), MakeHResult(0x8000F045u));

    // Moves base off 77 so that the restore on Release shows.
    ASSERT_EQ(base->Seek(3, STREAM_SEEK_SET, nullptr), 0);
    window->Release();
    EXPECT_EQ(base->Position(), 77u);  // restored
    base->Release();
}
