/*
 * Unpacks a stream of LZO blocks, each preceded by a four-byte length, from input cut at any
 * point. Prefix bytes and block data collect in members across calls until a block is complete;
 * UnpackBlock then decompresses it and hands the result to the sink. An error does not clear this
 * state, so Reset must run before another stream is started.
 */
#include "install/hostxfer/lzo_unpacker.h"

#include <lzo/lzo1x.h>

#include <algorithm>

#include "install/hostxfer/packed_format.h"

XFER_RESULT LzoStartup()
{
    // LZO requires a successful lzo_init before its other functions are used.
    return lzo_init() == LZO_E_OK ? XFER_OK : XFER_ERR_LZO_INIT;
}

LzoUnpacker::LzoUnpacker() : output_(packed::kMaxUnpackedSize)
{
    // Accepted lengths never exceed this size, so collecting a block does not reallocate.
    block_.reserve(packed::kMaxBlockSize);
}

void LzoUnpacker::Reset()
{
    prefixBytes_ = 0;
    blockLength_ = 0;
    block_.clear();
    total_ = 0;
}

XFER_RESULT LzoUnpacker::UnpackBlock(const LZO_SINK& sink)
{
    // Carries the output capacity in and the unpacked size out.
    lzo_uint produced = output_.size();
    // The safe decompressor checks both the input and the output bounds: hostile blocks end here.
    const int rc = lzo1x_decompress_safe(block_.data(), block_.size(), output_.data(), &produced, nullptr);
    if (rc != LZO_E_OK) return XFER_ERR_LZO_BLOCK;
    if (produced > 0 && !sink(output_.data(), produced)) return XFER_ERR_LOCAL_FILE;
    block_.clear();
    blockLength_ = 0;
    return XFER_OK;
}

XFER_RESULT LzoUnpacker::LzoUnpackBlocks(const LZO_SINK& sink, const uint8_t* bytes, size_t count,
                                         uint32_t packedSize, int64_t* remaining)
{
    if (remaining) *remaining = -1;
    // An empty call marks the end of input: a half-read prefix or block is an error, and the state
    // is reset either way.
    if (count == 0) {
        const bool pending = prefixBytes_ != 0 || blockLength_ != 0;
        Reset();
        return pending ? XFER_ERR_LZO_BLOCK : XFER_OK;
    }
    size_t at = 0;
    while (at < count) {
        if (blockLength_ == 0) {
            while (prefixBytes_ < 4 && at < count)
                prefix_[prefixBytes_++] = bytes[at++];
            if (prefixBytes_ < 4) break;
            prefixBytes_ = 0;
            const uint32_t length = packed::GetU32(prefix_);
            // Zero cannot be accepted because blockLength_ 0 means a prefix is awaited.
            if (length == 0 || length > packed::kMaxBlockSize) return XFER_ERR_LZO_BLOCK;
            if (packedSize != 0 && total_ + length > packedSize) return XFER_ERR_LZO_BLOCK;
            blockLength_ = length;
        }
        // With a 10-byte block and 4 bytes available, 4 are taken now and at most 6 by the next
        // call.
        const size_t take = std::min(count - at, size_t(blockLength_) - block_.size());
        block_.insert(block_.end(), bytes + at, bytes + at + take);
        at += take;
        if (block_.size() < blockLength_) break;
        const uint32_t length = blockLength_;
        if (XFER_RESULT rc = UnpackBlock(sink)) return rc;
        if (packedSize != 0) {
            total_ += length;
            // Only block lengths count, not prefixes: with packedSize 300, blocks of 100 and 200
            // end the stream, and bytes after them are left to the caller through remaining.
            if (total_ == packedSize) {
                total_ = 0;
                if (remaining) *remaining = int64_t(count - at);
                return XFER_OK;
            }
        }
    }
    return XFER_OK;
}
