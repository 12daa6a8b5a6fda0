// The block unpacker fed as a network delivers: in pieces cut anywhere, with hostile block lengths and
// contents, inside container files that end at their packed size.
#include <gtest/gtest.h>

#include "install/hostxfer/lzo_unpacker.h"
#include "install/hostxfer/packed_format.h"
#include "pack_writer.h"

using packtest::Bytes;

namespace {

struct Output {
    Bytes bytes;
    LZO_SINK Sink()
    {
        return [this](const uint8_t* data, size_t size) {
            bytes.insert(bytes.end(), data, data + size);
            return true;
        };
    }
};

// Feeds `stream` in pieces of the given sizes (the rest in one), then ends it.
XFER_RESULT FeedInPieces(const Bytes& stream, const std::vector<size_t>& pieces, Output* out)
{
    LzoUnpacker unpacker;
    size_t at = 0;
    for (size_t piece : pieces) {
        piece = std::min(piece, stream.size() - at);
        if (XFER_RESULT rc = unpacker.LzoUnpackBlocks(out->Sink(), stream.data() + at, piece, 0, nullptr))
            return rc;
        at += piece;
    }
    if (at < stream.size())
        if (XFER_RESULT rc =
                unpacker.LzoUnpackBlocks(out->Sink(), stream.data() + at, stream.size() - at, 0, nullptr))
            return rc;
    return unpacker.LzoUnpackBlocks(out->Sink(), nullptr, 0, 0, nullptr);
}

}  // namespace

TEST(LzoUnpacker, PiecesCutAnywhereUnpackAlike)
{
    ASSERT_EQ(LzoStartup(), XFER_OK);
    const Bytes data = packtest::Content(300000, 7);
    const Bytes stream = packtest::BlockStream(data);
    const uint32_t firstBlock = packed::GetU32(stream.data());
    struct Case {
        const char* what;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {"whole", {}},
        {"length prefix split 2 + 2", {2, 2}},
        {"length prefix split 1 + 3", {1, 3}},
        {"second prefix split 2 + 2", {4 + firstBlock + 2, 2}},
        {"receive-sized pieces", std::vector<size_t>(400, 1024)},
        {"single bytes at the start", {1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output out;
        ASSERT_EQ(FeedInPieces(stream, c.pieces, &out), XFER_OK);
        EXPECT_EQ(out.bytes, data);
    }
}

TEST(LzoUnpacker, HostileBlocksAreRefused)
{
    ASSERT_EQ(LzoStartup(), XFER_OK);
    auto withLength = [](uint32_t length, const Bytes& body) {
        Bytes out;
        packtest::PutU32(out, length);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // One block that unpacks to 131073 bytes: one byte past the output limit.
    const Bytes tooLarge = packtest::BlockStream(packtest::Content(131073, 3), 200000);
    const Bytes good = packtest::BlockStream(packtest::Content(5000, 4));
    Bytes truncated(good.begin(), good.end() - 10);
    struct Case {
        const char* what;
        Bytes stream;
    };
    const Case cases[] = {
        {"block of 200000 bytes", withLength(200000, Bytes(200000, 0x11))},
        {"block one past the limit",
         withLength(packed::kMaxBlockSize + 1, Bytes(packed::kMaxBlockSize + 1, 0))},
        {"empty block", withLength(0, {})},
        {"block expanding past 131072", tooLarge},
        {"garbage block", withLength(64, Bytes(64, 0xFF))},
        {"stream ending inside a block", truncated},
        {"stream ending inside a length prefix", Bytes(good.begin(), good.begin() + 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output out;
        EXPECT_EQ(FeedInPieces(c.stream, {1024}, &out), XFER_ERR_LZO_BLOCK);
        EXPECT_LE(out.bytes.size(), packed::kMaxUnpackedSize);
    }
}

// Container files end at their packed size: the bytes behind it are handed back, and the next file starts
// fresh even when its length prefix shares a piece with the end of the previous one.
TEST(LzoUnpacker, ContainerFilesEndAtTheirPackedSize)
{
    ASSERT_EQ(LzoStartup(), XFER_OK);
    const Bytes a = packtest::Content(140000, 1), b = packtest::Content(900, 2);
    const Bytes streamA = packtest::BlockStream(a), streamB = packtest::BlockStream(b);
    Bytes both = streamA;
    both.insert(both.end(), streamB.begin(), streamB.end());
    const uint32_t sizes[] = {packtest::PackedSize(streamA), packtest::PackedSize(streamB)};

    for (size_t piece : {size_t(1), size_t(3), size_t(1024), both.size()}) {
        SCOPED_TRACE(piece);
        LzoUnpacker unpacker;
        Output outs[2];
        int file = 0;
        std::vector<uint8_t> pending;
        for (size_t at = 0; at < both.size(); at += piece) {
            pending.insert(pending.end(), both.begin() + long(at),
                           both.begin() + long(std::min(both.size(), at + piece)));
            while (!pending.empty() && file < 2) {
                int64_t remaining = 0;
                ASSERT_EQ(unpacker.LzoUnpackBlocks(outs[file].Sink(), pending.data(), pending.size(),
                                                   sizes[file], &remaining),
                          XFER_OK);
                if (remaining < 0) {
                    pending.clear();
                    break;
                }
                pending.erase(pending.begin(), pending.end() - remaining);
                ++file;
            }
        }
        EXPECT_EQ(file, 2);
        EXPECT_EQ(outs[0].bytes, a);
        EXPECT_EQ(outs[1].bytes, b);
    }
    // Blocks that run past the packed size are refused.
    LzoUnpacker unpacker;
    Output out;
    EXPECT_EQ(unpacker.LzoUnpackBlocks(out.Sink(), streamA.data(), streamA.size(), sizes[0] - 1, nullptr),
              XFER_ERR_LZO_BLOCK);
}
