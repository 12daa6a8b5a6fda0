// CKS_BufferedIStm: the buffered stream as an IStream object, where it differs from the handle.
#include "search/io/buffered_istm.h"
#include "search/tests/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace kstest;

namespace {

// Expected when there is no stream to work on: Init and Open with null, Stat before a successful
// Init, and CopyFrom after Close.
const HRESULT kNoSource = MakeHResult(0x8004F03Bu);

}  // namespace

// Random reads, writes and seeks through the IStream operations against a byte-vector model.
TEST(KsBufferedIStm, MatchesByteVectorThroughIStream)
{
    for (unsigned seed = 1; seed <= 8; ++seed) {
        HostState host;
        // The start sizes run from 12 bytes (seed 6: 102 % 90) to 85 (seed 5), so the 16 given to
        // Init is sometimes more than the whole stream and mostly less.
        Bytes model = Pattern(seed * 17 % 90, seed);
        MemoryStream* stream = MakeStream(host, model);
        auto* object = new CKS_BufferedIStm;
        ASSERT_EQ(object->Init(stream, 16), 0);
        std::mt19937 random(seed);
        std::uint64_t pos = 0;
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            // Lengths run from 0 to 39, so one call can span several buffers of 16 or ask for
            // nothing.
            const ULONG length = random() % 40;
            switch (random() % 3) {
                case 0: {
                    const Bytes data = Pattern(length, static_cast<unsigned>(random()));
                    ULONG written = 0;
                    ASSERT_EQ(object->Write(data.data(), length, &written), 0);
                    ASSERT_EQ(written, length);
                    // A gap left by a seek past the end reads as zeros: size 17, position 30 and 5
                    // bytes give size 35 with zeros at 17 to 29. An empty write must not lengthen
                    // the stream, hence the length test.
                    if (length > 0 && model.size() < pos + length) model.resize(pos + length, 0);
                    std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(pos));
                    pos += length;
                    break;
                }
                case 1: {
                    Bytes data(length + 1);
                    ULONG got = 0;
                    const HRESULT hr = object->Read(data.data(), length, &got);
                    // With 34 bytes and position 30, a request for 10 yields 4. The comparison
                    // comes first because the unsigned subtraction would wrap for a position past
                    // the end.
                    const std::uint64_t expected =
                        pos < model.size() ? std::min<std::uint64_t>(length, model.size() - pos) : 0;
                    ASSERT_EQ(hr, expected == 0 && length > 0 ? 1 : 0);  // 1 at the end, not a failure
                    ASSERT_EQ(got, expected);
                    ASSERT_TRUE(std::equal(data.begin(), data.begin() + got,
                                           model.begin() + static_cast<std::ptrdiff_t>(pos)));
                    pos += got;
                    break;
                }
                case 2: {
                    // The target may lie up to 19 bytes past the end, which sets up gaps for
                    // writes and empty reads. Seek takes a double, and these small integers are
                    // exact in it.
                    const auto target = static_cast<double>(random() % (model.size() + 20));
                    double reported = -1;
                    ASSERT_EQ(object->Seek(target, STREAM_SEEK_SET, &reported), 0);
                    ASSERT_EQ(reported, target);
                    pos = static_cast<std::uint64_t>(target);
                    break;
                }
            }
        }
        // The last writes may still sit in the buffer, so the stream equals the model only after
        // this flush.
        ASSERT_EQ(object->Flush(), 0);
        EXPECT_EQ(stream->Data(), model);
        EXPECT_EQ(object->Cleanup(0), 0);
        object->Release();
        stream->Release();
        EXPECT_EQ(host.LiveStreams(), 0);
    }
}

TEST(KsBufferedIStm, DiffersFromTheHandleWhereDocumented)
{
    HostState host;
    MemoryStream* stream = MakeStream(host, Pattern(40, 2));
    auto* object = new CKS_BufferedIStm;

    // The failed Init and Open must leave the object fit for the real Init below.
    EXPECT_EQ(object->Init(nullptr, 0), kNoSource);
    EXPECT_EQ(object->Open(nullptr, 0, 0), kNoSource);
    EXPECT_EQ(object->Stat(nullptr, 0), kNoSource);  // no underlying stream yet
    ASSERT_EQ(object->Init(stream, 8192), 0);

    // A non-null start value shows that the refused query clears the pointer itself.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IStream, &out), MakeHResult(0x8004F042u));
    EXPECT_EQ(out, nullptr);

    // Stat and SetSize go straight to the underlying stream.
    STATSTG stat{};
    ASSERT_EQ(object->Stat(&stat, 0), 0);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize, 40.0);

    // A clone reads the same stream from its own position.
    IStream* clone = nullptr;
    // If the two shared a position, the second read would return bytes 10 to 19 and differ from
    // the first.
    ASSERT_EQ(object->Clone(&clone), 0);
    Bytes a(10), b(10);
    ASSERT_EQ(object->Read(a.data(), 10, nullptr), 0);
    ASSERT_EQ(clone->Read(b.data(), 10, nullptr), 0);
    EXPECT_EQ(a, b);
    clone->Release();

    // The last Release drops pending bytes without writing them.
    const Bytes data = Pattern(5, 3);
    ASSERT_EQ(object->Write(data.data(), 5, nullptr), 0);
    // Counted after Write and before Release, so any write made by Release would show. A caller
    // that wants the bytes kept has to flush first.
    const int writes = host.writes;
    object->Release();
    EXPECT_EQ(host.writes, writes);
    EXPECT_EQ(host.LiveStreams(), 1);
    stream->Release();
}

TEST(KsBufferedIStm, LazyTemporaryAndCopy)
{
    HostState host;
    MemoryRepository repository(host);
    MemoryStream* stream = MakeStream(host, Pattern(30, 4));
    auto* source = new CKS_BufferedIStm;
    auto* target = new CKS_BufferedIStm;
    ASSERT_EQ(source->Init(stream, 8), 0);
    ASSERT_EQ(target->Create("copy", nullptr, 1, 0x1042, 16, &repository), 0);
    EXPECT_EQ(target->GetStreamSize(), 0u);
    ULONG copied = 0;
    // Asking for more than the source holds is no error: the copy ends at 30 and returns 0.
    ASSERT_EQ(target->CopyFrom(source, nullptr, 100, &copied), 0);
    EXPECT_EQ(copied, 30u);
    EXPECT_EQ(target->CopyFrom(nullptr, nullptr, 1, &copied), MakeHResult(0x8004F03Au));
    // The target's buffer size is 16, so part of the 30 bytes can still be pending; the file is
    // complete only after this call.
    ASSERT_EQ(target->Cleanup(0), 0);
    ASSERT_NE(host.File("copy.tmp"), nullptr);
    EXPECT_EQ(*host.File("copy.tmp"), stream->Data());
    ASSERT_EQ(target->Close(), 0);
    ULONG dummy = 0;
    EXPECT_EQ(target->CopyFrom(source, nullptr, 1, &dummy), kNoSource);  // no buffer any more
    target->Release();
    source->Release();
    stream->Release();
    EXPECT_EQ(host.LiveStreams(), 0);
    EXPECT_EQ(host.monikersMade, host.monikersReleased);
}
