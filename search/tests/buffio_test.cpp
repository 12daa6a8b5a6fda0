// The buffered stream handle over the test host: random operations against a plain byte-vector
// model, lazy temporary streams, clones, and every failure of the host surfacing as an error.
#include "search/io/buffio.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace kstest;

namespace {

// A read of at least one byte that gets nothing answers this; a short read answers 0 with the
// smaller count.
const HRESULT kEnd = MakeHResult(0x8004F04Bu);
// Covers a null stream or handle, and a lazy stream with no repository at the moment it has to be
// opened.
const HRESULT kNoStream = MakeHResult(0x8004F03Cu);
// Every other call that is tried on a closed handle here gives this, even the byte read, whose
// usual failure answer is -1.
const HRESULT kClosed = MakeHResult(0x8004F049u);
// Given for a target before the start and for an origin other than 0, 1 or 2.
const HRESULT kBadSeek = MakeHResult(0x8004F0ACu);

// Releases the stream reference a test holds when it goes out of scope.
struct StreamRef {
    // One owned reference. A copy of the struct would release it twice, so tests build it in place
    // and hand out the raw pointer. They declare it after the HostState, so it is released while
    // the host still exists.
    MemoryStream* stream;
    ~StreamRef() { stream->Release(); }
    MemoryStream* operator->() const { return stream; }
};

// Random reads, writes, seeks, byte accesses, flushes and resets on `h`, checked step by step
// against `model`, which starts as the stream's content. Ends with the pending bytes flushed.
void RunAgainstModel(BUFFIO_TAG* h, Bytes& model, unsigned seed, ULONG bufferSize)
{
    // The seed and step in the trace are enough to find a failing operation again. A fatal
    // assertion leaves only this function, so the caller still goes on to its own checks and the
    // cleanup.
    std::mt19937 random(seed);
    std::uint64_t pos = 0;
    // The bound is included: below(48) gives 0 to 48.
    auto below = [&](std::uint64_t n) { return static_cast<ULONG>(random() % (n + 1)); };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
        switch (random() % 9) {
            case 0: {  // write
                // Up to three buffers in one call, so a write may stay in the buffer, fill it
                // exactly or run over it several times.
                const Bytes data = Pattern(below(3 * bufferSize), static_cast<unsigned>(random()));
                ULONG written = 0;
                ASSERT_EQ(BuffIOWrite(h, data.data(), static_cast<ULONG>(data.size()), &written), 0);
                ASSERT_EQ(written, data.size());
                // Only a write with bytes in it extends the stream; the bytes between the old end
                // and the position become zeros.
                if (!data.empty() && model.size() < pos + data.size()) model.resize(pos + data.size(), 0);
                std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(pos));
                pos += data.size();
                break;
            }
            case 1: {  // read
                const ULONG length = below(3 * bufferSize);
                Bytes data(length + 1);
                // A value no correct read of the end leaves behind: the call has to set the count
                // to 0 itself.
                ULONG got = 99;
                const HRESULT hr = BuffIORead(h, data.data(), length, &got);
                const std::uint64_t expected =
                    pos < model.size() ? std::min<std::uint64_t>(length, model.size() - pos) : 0;
                ASSERT_EQ(hr, expected == 0 && length > 0 ? kEnd : 0);
                ASSERT_EQ(got, expected);
                ASSERT_TRUE(std::equal(data.begin(), data.begin() + got,
                                       model.begin() + static_cast<std::ptrdiff_t>(pos)));
                pos += got;
                break;
            }
            case 2: {  // seek from the start, also past the end
                // Going past the end changes the position but not the size, which stays as it is
                // until something is written there.
                const ULONG target = below(model.size() + 2 * bufferSize);
                ULONG reported = 0;
                ASSERT_EQ(BuffIOSeek(h, static_cast<LONG>(target), 0, &reported), 0);
                ASSERT_EQ(reported, target);
                pos = target;
                break;
            }
            case 3: {  // seek from the current position, also before the start
                // With a buffer of 16 the step runs from -16 to 16, so it lands both inside and
                // outside the buffered part.
                const LONG delta = static_cast<LONG>(below(2 * bufferSize)) - static_cast<LONG>(bufferSize);
                ULONG reported = 0;
                // The sum is formed in signed 64 bits, since an unsigned one would wrap: position
                // 5 and step -9 must give -4, which is refused.
                const bool valid = static_cast<std::int64_t>(pos) + delta >= 0;
                ASSERT_EQ(BuffIOSeek(h, delta, 1, &reported), valid ? 0 : kBadSeek);
                if (valid) pos = static_cast<std::uint64_t>(static_cast<std::int64_t>(pos) + delta);
                // A refused seek also reports a position, the unchanged one.
                ASSERT_EQ(reported, pos);
                break;
            }
            case 4: {  // seek to the end
                ULONG reported = 0;
                ASSERT_EQ(BuffIOSeek(h, 0, 2, &reported), 0);
                ASSERT_EQ(reported, model.size());
                pos = model.size();
                break;
            }
            case 5: {  // byte access
                ASSERT_EQ(BuffIOGetByte(h), pos < model.size() ? model[pos] : -1);
                // Meeting the end does not move the position, so a later write goes to the same
                // place.
                if (pos < model.size()) ++pos;
                break;
            }
            case 6: {
                const auto byte = static_cast<std::uint8_t>(random());
                ASSERT_EQ(BuffIOPutByte(h, byte), 0);
                // Like a write of one byte: past the end it first fills the gap with zeros.
                if (model.size() < pos + 1) model.resize(pos + 1, 0);
                model[pos++] = byte;
                break;
            }
            case 7:
                // The model is left alone on purpose: neither call may change the content, the
                // size or the position, and later steps would reveal it.
                ASSERT_EQ(random() % 2 ? BuffIOFlush(h) : BuffIOReset(h), 0);
                break;
            case 8:
                // Both values must count bytes that are still pending and have not reached the
                // stream.
                ASSERT_EQ(BuffIOGetAbsPos(h), pos);
                ASSERT_EQ(BuffIOGetStreamSize(h), model.size());
                break;
        }
    }
    // Callers compare the stream or the file directly after this, and that view lacks the pending
    // bytes until the flush.
    ASSERT_EQ(BuffIOFlush(h), 0);
}

}  // namespace

TEST(KsBuffIOModel, StreamHandleMatchesByteVector)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // 23 is not a power of two, so window arithmetic that relies on masks or alignment would
        // fail here.
        for (ULONG bufferSize : {16u, 23u, 64u}) {
            HostState host;
            // The sizes run from 6 bytes (seed 12: 156 % 150) to 143, so some streams fit into one
            // buffer and others need many.
            Bytes model = Pattern(seed * 13 % 150, seed);
            StreamRef stream{MakeStream(host, model)};
            BUFFIO_TAG* h = nullptr;
            ASSERT_EQ(BuffIOInit(stream.stream, bufferSize, &h), 0);
            RunAgainstModel(h, model, seed, bufferSize);
            EXPECT_EQ(stream->Data(), model);
            EXPECT_EQ(BuffIOCleanup(h, 0), 0);
            EXPECT_EQ(host.LiveStreams(), 1);  // only the test's own reference is left
        }
    }
}

TEST(KsBuffIOModel, LazyTemporaryMatchesByteVector)
{
    for (unsigned seed = 100; seed < 108; ++seed) {
        HostState host;
        MemoryRepository repository(host);
        Bytes model;
        BUFFIO_TAG* h = nullptr;
        // Create only prepares the handle. The model starts empty, and the argument 1 asks for the
        // file to be kept after the cleanup.
        ASSERT_EQ(BuffIOCreate("work", "tmp", 1, 0x1042, 32, &repository, &h), 0);
        RunAgainstModel(h, model, seed, 32);
        EXPECT_EQ(BuffIOCleanup(h, 0), 0);
        ASSERT_NE(host.File("work.tmp"), nullptr);
        EXPECT_EQ(*host.File("work.tmp"), model);
        EXPECT_EQ(host.LiveStreams(), 0);
        EXPECT_EQ(host.monikersMade, host.monikersReleased);
    }
}

// A temporary that never outgrows its buffer reaches the host only when it is to be kept.
TEST(KsBuffIOLazy, TemporaryReachesHostOnlyWhenKeptOrOutgrown)
{
    struct Case {
        const char* name;
        // Passed to BuffIOCreate. With 1 a small stream is written out at cleanup; with 0 it
        // vanishes unless the host stream had to be opened earlier.
        int keep;
        ULONG bytes;        // written into a 32-byte buffer
        // With 0 the pending bytes are written if the stream is kept or already open, 1 deletes
        // the file, and 2 drops what is pending.
        unsigned char how;  // cleanup
        // False means the host was never asked for this stream at all.
        bool monikerObtained;
        bool fileLeft;
    };
    // 20 bytes stay inside the 32-byte buffer, while 70 force the host stream open during the
    // write. That is why cleanup 0 leaves a whole file for the outgrown stream although its keep
    // value is 0.
    const Case cases[] = {
        {"small, discarded", 0, 20, 0, false, false},          {"small, kept", 1, 20, 0, true, true},
        {"outgrown, kept by cleanup 0", 0, 70, 0, true, true}, {"outgrown, deleted", 0, 70, 1, true, false},
        {"kept but pending dropped", 1, 20, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostState host;
        MemoryRepository repository(host);
        BUFFIO_TAG* h = nullptr;
        // Without a name the host file is called kstemp, with the given extension. This mode has
        // the 0x100 bit that the check on the moniker flags looks for.
        ASSERT_EQ(BuffIOCreate(nullptr, "xal", c.keep, 0x1142, 32, &repository, &h), 0);
        const Bytes data = Pattern(c.bytes, 5);
        ASSERT_EQ(BuffIOWrite(h, data.data(), c.bytes, nullptr), 0);
        EXPECT_EQ(BuffIOCleanup(h, c.how), 0);
        EXPECT_EQ(!host.monikerFlags.empty(), c.monikerObtained);
        EXPECT_EQ(host.File("kstemp.xal") != nullptr, c.fileLeft);
        if (c.fileLeft) {
            EXPECT_EQ(*host.File("kstemp.xal"), data);
        }
        // The host sees 0x100 from the mode and, as bit 0, whether the stream is kept.
        if (c.monikerObtained) {
            // With keep 1 the expected value is 0x101, with keep 0 it is 0x100.
            EXPECT_EQ(host.monikerFlags.front(), 0x100u | static_cast<ULONG>(c.keep));
        }
        EXPECT_EQ(host.LiveStreams(), 0);
        EXPECT_EQ(host.monikersMade, host.monikersReleased);
    }
}

TEST(KsBuffIOLazy, ReadingAtTheKnownSizeEnds)
{
    HostState host;
    MemoryRepository repository(host);
    BUFFIO_TAG* h = nullptr;
    ASSERT_EQ(BuffIOCreate("t", "x", 0, 0x1042, 64, &repository, &h), 0);
    const Bytes data = Pattern(5, 1);
    ASSERT_EQ(BuffIOWrite(h, data.data(), 5, nullptr), 0);
    // The size is known from the write alone, so the reads below must stop at 5 without asking the
    // host.
    ASSERT_EQ(BuffIOSeek(h, 0, 0, nullptr), 0);
    Bytes got(10);
    ULONG n = 0;
    EXPECT_EQ(BuffIORead(h, got.data(), 10, &n), 0);  // partial count with 0
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    // The position now equals the size, so this read gets nothing and answers the end instead of
    // 0.
    EXPECT_EQ(BuffIORead(h, got.data(), 10, &n), kEnd);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(BuffIOGetByte(h), -1);
    EXPECT_TRUE(host.monikerFlags.empty());  // all of it stayed in the buffer
    EXPECT_EQ(BuffIOCleanup(h, 0), 0);
}

TEST(KsBuffIOWindow, RereadingWithinTheWindowLeavesTheStreamAlone)
{
    HostState host;
    const Bytes data = Pattern(100, 2);
    StreamRef stream{MakeStream(host, data)};
    BUFFIO_TAG* h = nullptr;
    ASSERT_EQ(BuffIOInit(stream.stream, 32, &h), 0);
    Bytes first(20), again(20);
    ASSERT_EQ(BuffIORead(h, first.data(), 20, nullptr), 0);
    // Counted after the first read has filled the window, so the difference below belongs to the
    // seek and the second read.
    const int reads = host.reads;
    const int seeks = host.seeks;
    // 20 - 15 = 5, which is still inside the window. The 15 bytes from there must equal the first
    // read from its index 5 on.
    ASSERT_EQ(BuffIOSeek(h, -15, 1, nullptr), 0);
    ASSERT_EQ(BuffIORead(h, again.data(), 15, nullptr), 0);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 15, first.begin() + 5));
    EXPECT_EQ(host.reads, reads);
    EXPECT_EQ(host.seeks, seeks);
    EXPECT_EQ(BuffIOCleanup(h, 0), 0);
}

TEST(KsBuffIOWindow, ResetRereadsFromTheStream)
{
    HostState host;
    StreamRef stream{MakeStream(host, Pattern(64, 3))};
    BUFFIO_TAG* h = nullptr;
    ASSERT_EQ(BuffIOInit(stream.stream, 32, &h), 0);
    Bytes got(4);
    ASSERT_EQ(BuffIORead(h, got.data(), 4, nullptr), 0);
    const int old = stream->Data()[4];
    // Flipping every bit makes the new byte differ from the old one whatever the pattern holds.
    const int changed = old ^ 0xFF;
    stream->MutableData()[4] = static_cast<std::uint8_t>(changed);  // another writer meanwhile
    EXPECT_EQ(BuffIOGetByte(h), old);                               // still the window's copy
    // The byte read moved the position to 5; this goes back to 4 so that the same byte is read
    // again. Without the reset that follows, the window would still supply the old value.
    ASSERT_EQ(BuffIOSeek(h, -1, 1, nullptr), 0);
    ASSERT_EQ(BuffIOReset(h), 0);
    EXPECT_EQ(BuffIOGetAbsPos(h), 4u);
    EXPECT_EQ(BuffIOGetByte(h), changed);
    EXPECT_EQ(BuffIOCleanup(h, 0), 0);
}

TEST(KsBuffIOClone, TwoHandlesShareOneStream)
{
    HostState host;
    const Bytes data = Pattern(200, 4);
    StreamRef stream{MakeStream(host, data)};
    BUFFIO_TAG* a = nullptr;
    BUFFIO_TAG* b = nullptr;
    ASSERT_EQ(BuffIOInit(stream.stream, 16, &a), 0);
    ASSERT_EQ(BuffIOSeek(a, 100, 0, nullptr), 0);
    // The clone gets its own buffer size and starts at 0, not at the 100 where the first handle
    // stands.
    ASSERT_EQ(BuffIOClone(a, 24, &b), 0);
    EXPECT_EQ(BuffIOGetKSStream(a), BuffIOGetKSStream(b));
    // Interleaved byte reads: each handle keeps its own place on the shared stream.
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(BuffIOGetByte(a), data[100 + i]);
        ASSERT_EQ(BuffIOGetByte(b), data[i]);
    }
    // The clone goes first here and the original first in the next test; either order must leave
    // the remaining handle working.
    EXPECT_EQ(BuffIOCleanup(b, 0), 0);
    EXPECT_EQ(BuffIOCleanup(a, 0), 0);
    EXPECT_EQ(host.LiveStreams(), 1);
}

TEST(KsBuffIOClone, PendingBytesAreWrittenBeforeCloning)
{
    HostState host;
    StreamRef stream{MakeStream(host, {})};
    BUFFIO_TAG* a = nullptr;
    BUFFIO_TAG* b = nullptr;
    ASSERT_EQ(BuffIOInit(stream.stream, 64, &a), 0);
    const Bytes data = Pattern(10, 6);
    ASSERT_EQ(BuffIOWrite(a, data.data(), 10, nullptr), 0);
    // The 10 bytes fit in the 64-byte buffer, so they are still pending. The clone reads through
    // the shared stream and would find it empty if cloning did not flush first.
    ASSERT_EQ(BuffIOClone(a, 64, &b), 0);
    EXPECT_EQ(stream->Data(), data);
    Bytes got(10);
    ASSERT_EQ(BuffIORead(b, got.data(), 10, nullptr), 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(BuffIOCleanup(a, 0), 0);
    EXPECT_EQ(BuffIOCleanup(b, 0), 0);

    BUFFIO_TAG* none = nullptr;
    EXPECT_EQ(BuffIOClone(nullptr, 64, &none), kNoStream);
    EXPECT_EQ(none, nullptr);
}

TEST(KsBuffIOLifecycle, CloseReopenAndReCreate)
{
    HostState host;
    MemoryRepository repository(host);
    BUFFIO_TAG* h = nullptr;
    ASSERT_EQ(BuffIOCreate("idx", "new", 0, 0x1042, 16, &repository, &h), 0);
    const Bytes first = Pattern(10, 7);
    ASSERT_EQ(BuffIOWrite(h, first.data(), 10, nullptr), 0);
    ASSERT_EQ(BuffIOClose(h), 0);  // a close writes even a temporary that stayed in its buffer
    ASSERT_NE(host.File("idx.new"), nullptr);
    EXPECT_EQ(*host.File("idx.new"), first);
    // Zero bytes and no buffer would be harmless on an open handle; the closed state is answered
    // before the length matters.
    EXPECT_EQ(BuffIORead(h, nullptr, 0, nullptr), kClosed);
    // Not -1 as at the end or on a failure, so a loop that compares with -1 alone would not stop
    // on a closed handle.
    EXPECT_EQ(BuffIOGetByte(h), kClosed);

    // From 0x1042 the bits 0x1000 and 0x2 go and 0x40 stays. The position starts again at 0, as
    // the read below shows.
    ASSERT_EQ(BuffIOReopen(h), 0);
    EXPECT_EQ(host.openModes.back(), 0x0040u);  // read-only: write, read/write and create removed
    Bytes got(10);
    ASSERT_EQ(BuffIORead(h, got.data(), 10, nullptr), 0);
    EXPECT_EQ(got, first);

    // Empties the stream: the file at the end holds the second pattern alone.
    ASSERT_EQ(BuffIOReCreate(h), 0);
    EXPECT_EQ(BuffIOGetStreamSize(h), 0u);
    const Bytes second = Pattern(40, 8);
    // 40 bytes exceed the 16-byte buffer, so the stream must be open when the mode is checked. A
    // write that fits might leave the read-only open as the last one recorded.
    ASSERT_EQ(BuffIOWrite(h, second.data(), 40, nullptr), 0);
    EXPECT_EQ(host.openModes.back(), 0x1042u);  // reopened with the original mode
    EXPECT_EQ(BuffIOCleanup(h, 0), 0);
    EXPECT_EQ(*host.File("idx.new"), second);
    EXPECT_EQ(host.LiveStreams(), 0);
}

TEST(KsBuffIOCopy, CopiesReportsProgressAndStopsWhenAsked)
{
    HostState host;
    const Bytes data = Pattern(100, 9);
    StreamRef stream{MakeStream(host, data)};
    MemoryRepository repository(host);
    BUFFIO_TAG* source = nullptr;
    BUFFIO_TAG* target = nullptr;
    ASSERT_EQ(BuffIOInit(stream.stream, 16, &source), 0);
    ASSERT_EQ(BuffIOCreate("out", "idx", 1, 0x1042, 32, &repository, &target), 0);
    // The copy starts at the source's position, so 90 of the 100 bytes remain.
    ASSERT_EQ(BuffIOSeek(source, 10, 0, nullptr), 0);

    RecordingSite site;
    ULONG copied = 0;
    // The limit of 1000 is an upper bound; running out of source bytes is a success.
    ASSERT_EQ(BuffIOCopyFrom(source, target, &site, 1000, &copied), 0);  // stops at the end
    EXPECT_EQ(copied, 90u);
    EXPECT_GT(site.updates, 0);
    EXPECT_EQ(BuffIOGetStreamSize(target), 90u);

    RecordingSite stopping;
    // The very first progress call asks to stop, and its answer must come back unchanged.
    stopping.failAt = 1;
    ASSERT_EQ(BuffIOSeek(source, 0, 0, nullptr), 0);
    EXPECT_EQ(BuffIOCopyFrom(source, target, &stopping, 50, &copied), stopping.answer);
    // Progress is reported after some bytes have moved, so a stopped copy leaves a part of the 50
    // in the target. The caller learns from the count how much.
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, 50u);

    // Cleanup comes before the file is looked at, since the last bytes of the target may still be
    // pending.
    EXPECT_EQ(BuffIOCleanup(target, 0), 0);
    const Bytes expected(data.begin() + 10, data.end());
    Bytes head(host.File("out.idx")->begin(), host.File("out.idx")->begin() + 90);
    // The second copy went on at the target's position 90, so the rest of the file repeats the
    // source from its start.
    Bytes continued(host.File("out.idx")->begin() + 90, host.File("out.idx")->end());
    EXPECT_EQ(head, expected);
    EXPECT_TRUE(std::equal(continued.begin(), continued.end(), data.begin()));
    EXPECT_EQ(BuffIOCleanup(source, 0), 0);
}

TEST(KsBuffIOArguments, MissingStreamsAndHandles)
{
    // Starts as a non-null value so that the failed Init can be seen to clear it.
    BUFFIO_TAG* h = reinterpret_cast<BUFFIO_TAG*>(1);
    EXPECT_EQ(BuffIOInit(nullptr, 0, &h), kNoStream);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(BuffIOOpen(nullptr, 0, 0, &h), kNoStream);
    EXPECT_EQ(BuffIOCleanup(nullptr, 0), 0);
    EXPECT_EQ(BuffIOGetByte(nullptr), -1);

    // A lazily created stream without a source fails only when it is needed.
    ASSERT_EQ(BuffIOCreate("a", "b", 1, 0x1042, 16, nullptr, &h), 0);
    const Bytes data = Pattern(8, 1);
    ASSERT_EQ(BuffIOWrite(h, data.data(), 8, nullptr), 0);
    // The 8 bytes fit in the buffer, so the missing repository goes unnoticed until the cleanup
    // has to write a stream that is to be kept.
    EXPECT_EQ(BuffIOCleanup(h, 0), kNoStream);

    // Seeks before the start or with an unknown origin.
    HostState host;
    StreamRef stream{MakeStream(host, Pattern(10, 1))};
    // A buffer size of 0 is accepted.
    ASSERT_EQ(BuffIOInit(stream.stream, 0, &h), 0);
    EXPECT_EQ(BuffIOSeek(h, -1, 0, nullptr), kBadSeek);
    EXPECT_EQ(BuffIOSeek(h, 0, 3, nullptr), kBadSeek);
    EXPECT_EQ(BuffIOCleanup(h, 0), 0);
}

// Each fault of the host is returned unchanged, and once the host works again the handle goes on
// as if the failing step had not been tried: pending bytes are still pending.
TEST(KsBuffIOFailures, HostFailuresSurfaceAndLeaveTheHandleUsable)
{
    using Op = std::function<HRESULT(BUFFIO_TAG*, Bytes & model)>;
    // Writes `data` at the handle's position, into the model as far as the handle took it.
    auto write = [](BUFFIO_TAG* h, Bytes& model, const Bytes& data) {
        // Taken first, because the write itself moves the position.
        const ULONG pos = BuffIOGetAbsPos(h);
        ULONG written = 0;
        const HRESULT hr = BuffIOWrite(h, data.data(), static_cast<ULONG>(data.size()), &written);
        // A failing write may have taken part of the data. The model grows by just the reported
        // count, so both stay equal after a failure.
        if (model.size() < pos + written) model.resize(pos + written);
        std::copy(data.begin(), data.begin() + written, model.begin() + pos);
        return hr;
    };
    auto read = [](BUFFIO_TAG* h, ULONG n) {
        Bytes b(n);
        return BuffIORead(h, b.data(), n, nullptr);
    };
    // For cases that start from a fresh handle at position 0 with nothing buffered.
    const Op nothing = [](BUFFIO_TAG*, Bytes&) { return HRESULT{0}; };
    struct Case {
        const char* name;
        // A pointer to member picks which counter of the host to arm, so one loop serves reads,
        // writes and seeks.
        int HostState::*fault;
        int at;    // counted from the start of `op`
        Op setUp;  // runs while the host works
        Op op;     // must fail with the host's failure
    };
    // The buffer holds 16 bytes. A read of 40 needs more than one refill, so its second read can
    // fail; 90 lies outside the window left by a read of 4. Writing exactly 16 leaves a full
    // buffer pending, and the next read must flush it first. The lambdas refer to the local
    // helpers, which outlive this table.
    const Case cases[] = {
        {"first refill read", &HostState::failReadAt, 1, nothing,
         [&](BUFFIO_TAG* h, Bytes&) { return read(h, 10); }},
        {"later refill read", &HostState::failReadAt, 2, nothing,
         [&](BUFFIO_TAG* h, Bytes&) { return read(h, 40); }},
        {"repositioning before a refill", &HostState::failSeekAt, 1, nothing,
         [&](BUFFIO_TAG* h, Bytes&) { return read(h, 10); }},
        {"rereading after a reset", &HostState::failSeekAt, 1,
         [&](BUFFIO_TAG* h, Bytes&) {
             // Leaves the handle at 5 while the stream has run ahead to fill the window, so after
             // the reset the next read has to seek back.
             read(h, 5);
             return BuffIOReset(h);
         },
         [&](BUFFIO_TAG* h, Bytes&) { return read(h, 4); }},
        {"seek outside the window", &HostState::failSeekAt, 1,
         [&](BUFFIO_TAG* h, Bytes&) { return read(h, 4); },
         [](BUFFIO_TAG* h, Bytes&) { return BuffIOSeek(h, 90, 0, nullptr); }},
        {"size of a stream of unknown size", &HostState::failSeekAt, 1, nothing,
         [](BUFFIO_TAG* h, Bytes&) { return BuffIOSeek(h, 0, 2, nullptr); }},
        {"explicit flush", &HostState::failWriteAt, 1,
         [&](BUFFIO_TAG* h, Bytes& m) { return write(h, m, Pattern(10, 20)); },
         [](BUFFIO_TAG* h, Bytes&) { return BuffIOFlush(h); }},
        {"flush of a full buffer while writing", &HostState::failWriteAt, 1, nothing,
         [&](BUFFIO_TAG* h, Bytes& m) { return write(h, m, Pattern(40, 21)); }},
        {"flush before a refill", &HostState::failWriteAt, 1,
         [&](BUFFIO_TAG* h, Bytes& m) { return write(h, m, Pattern(16, 22)); },
         [&](BUFFIO_TAG* h, Bytes&) { return read(h, 4); }},
        {"flush at reset", &HostState::failWriteAt, 1,
         [&](BUFFIO_TAG* h, Bytes& m) { return write(h, m, Pattern(5, 23)); },
         [](BUFFIO_TAG* h, Bytes&) { return BuffIOReset(h); }},
        {"flush at close", &HostState::failWriteAt, 1,
         [&](BUFFIO_TAG* h, Bytes& m) { return write(h, m, Pattern(5, 24)); },
         [](BUFFIO_TAG* h, Bytes&) { return BuffIOClose(h); }},
        {"repositioning before a flush", &HostState::failSeekAt, 1,
         [&](BUFFIO_TAG* h, Bytes& m) {
             read(h, 20);  // window 16-32, the stream stands at 32
             // 18 is inside the window, so the stream itself stays at 32.
             BuffIOSeek(h, 18, 0, nullptr);
             // Leaves 18 to 23 pending. Seeking to 80 must write them first, and for that the
             // stream has to go back from 32 to 18; this is the seek that fails.
             return write(h, m, Pattern(6, 25));
         },
         [](BUFFIO_TAG* h, Bytes&) { return BuffIOSeek(h, 80, 0, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostState host;
        Bytes model = Pattern(100, 11);
        StreamRef stream{MakeStream(host, model)};
        BUFFIO_TAG* h = nullptr;
        ASSERT_EQ(BuffIOInit(stream.stream, 16, &h), 0);
        ASSERT_EQ(c.setUp(h, model), 0);
        // The setup also used the host. Without this reset, the number in the table would not
        // count from the start of the tested operation.
        host.reads = host.writes = host.seeks = 0;
        host.*c.fault = c.at;
        EXPECT_EQ(c.op(h, model), kHostFailure);

        host.failReadAt = host.failWriteAt = host.failSeekAt = 0;
        // Bytes that were pending at the failure must come out now. For the failed close this also
        // shows that the handle stayed open.
        ASSERT_EQ(BuffIOFlush(h), 0);
        EXPECT_EQ(stream->Data(), model);
        // Reading everything back through the same handle checks its window and position too, not
        // just the content of the stream.
        ASSERT_EQ(BuffIOSeek(h, 0, 0, nullptr), 0);
        Bytes all(model.size());
        ASSERT_EQ(BuffIORead(h, all.data(), static_cast<ULONG>(all.size()), nullptr), 0);
        EXPECT_EQ(all, model);
        EXPECT_EQ(BuffIOCleanup(h, 0), 0);
    }
}

TEST(KsBuffIOFailures, LazyStreamFailuresSurface)
{
    struct Case {
        const char* name;
        int HostState::*fault;
        int keep;
        // Above 16 the host is needed during the write, otherwise not before the cleanup.
        ULONG bytes;
    };
    // The 10-byte cases need keep 1: with 0 such a stream would be dropped without touching the
    // host, and no fault could occur.
    const Case cases[] = {
        {"moniker refused on overflow", &HostState::failMonikerAt, 0, 40},
        {"open refused on overflow", &HostState::failOpenAt, 0, 40},
        {"moniker refused at cleanup", &HostState::failMonikerAt, 1, 10},
        {"open refused at cleanup", &HostState::failOpenAt, 1, 10},
        {"write refused at cleanup", &HostState::failWriteAt, 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostState host;
        MemoryRepository repository(host);
        // Armed before the create, which must still succeed because it does not reach the host.
        host.*c.fault = 1;
        BUFFIO_TAG* h = nullptr;
        ASSERT_EQ(BuffIOCreate("t", "x", c.keep, 0x1042, 16, &repository, &h), 0);
        const Bytes data = Pattern(c.bytes, 3);
        ULONG written = 0;
        const HRESULT write = BuffIOWrite(h, data.data(), c.bytes, &written);
        if (c.bytes > 16) {
            EXPECT_EQ(write, kHostFailure);
            // One full buffer was accepted before the failure and stays pending; the other 24
            // bytes were not taken.
            EXPECT_EQ(written, 16u);
            host.failMonikerAt = host.failOpenAt = 0;
            EXPECT_EQ(BuffIOFlush(h), 0);  // the 16 pending bytes reach the host after all
            ASSERT_NE(host.File("t.x"), nullptr);
            EXPECT_EQ(*host.File("t.x"), Bytes(data.begin(), data.begin() + 16));
            EXPECT_EQ(BuffIOCleanup(h, 0), 0);
        } else {
            EXPECT_EQ(write, 0);
            // The cleanup reports the failure yet still gives everything back, as the stream and
            // moniker counts below confirm.
            EXPECT_EQ(BuffIOCleanup(h, 0), kHostFailure);
        }
        EXPECT_EQ(host.LiveStreams(), 0);
        EXPECT_EQ(host.monikersMade, host.monikersReleased);
    }
}

TEST(KsBuffIOFailures, ByteReadsAnswerMinusOneOnFailure)
{
    HostState host;
    StreamRef stream{MakeStream(host, Pattern(10, 1))};
    BUFFIO_TAG* h = nullptr;
    ASSERT_EQ(BuffIOInit(stream.stream, 16, &h), 0);
    host.failReadAt = 1;
    EXPECT_EQ(BuffIOGetByte(h), -1);
    // The failed try did not move the position, so the same byte comes now. Since -1 also means
    // the end, the byte read alone cannot tell the two apart.
    EXPECT_EQ(BuffIOGetByte(h), Pattern(10, 1)[0]);
    EXPECT_EQ(BuffIOCleanup(h, 0), 0);
}

TEST(KsBuffIOCopy, SourceFailureIsReturned)
{
    HostState host;
    StreamRef from{MakeStream(host, Pattern(50, 12))};
    StreamRef to{MakeStream(host, {})};
    BUFFIO_TAG* source = nullptr;
    BUFFIO_TAG* target = nullptr;
    ASSERT_EQ(BuffIOInit(from.stream, 16, &source), 0);
    ASSERT_EQ(BuffIOInit(to.stream, 16, &target), 0);
    host.failReadAt = 1;
    // A value other than 0 shows that the failing copy sets the count.
    ULONG copied = 7;
    EXPECT_EQ(BuffIOCopyFrom(source, target, nullptr, 50, &copied), kHostFailure);
    EXPECT_EQ(copied, 0u);
    // All 50 bytes arrive, so the failed read had not moved the source. A null site is allowed and
    // means no progress calls.
    EXPECT_EQ(BuffIOCopyFrom(source, target, nullptr, 50, &copied), 0);
    EXPECT_EQ(copied, 50u);
    // Must come before the comparison: the target's last bytes may still be in its 16-byte buffer.
    EXPECT_EQ(BuffIOCleanup(target, 0), 0);
    EXPECT_EQ(to->Data(), from->Data());
    EXPECT_EQ(BuffIOCleanup(source, 0), 0);
}
