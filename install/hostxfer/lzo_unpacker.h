// The block unpacker of packed files and container files. Data arrives in receive-sized pieces that cut
// blocks (and their 4-byte length prefixes) anywhere; the unpacker gathers each block whole, unpacks it
// with LZO's bounds-checked decompressor and hands the output to a sink. One unpacker serves one transfer
// on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "install/hostxfer/hostxfer_codes.h"

// Initialises the LZO library: 0, or 108 when it refuses.
XFER_RESULT LzoStartup();

// Receives unpacked output; false when it cannot be written.
using LZO_SINK = std::function<bool(const uint8_t* data, size_t size)>;

class LzoUnpacker {
  public:
    LzoUnpacker();

    // Gathers blocks from `bytes` and unpacks each complete block into `sink`. With a packed size (the
    // sum of the block lengths of one container file), the call stops when that sum is reached: the number
    // of given bytes not consumed goes to *remaining (0 or more) and the unpacker is ready for the next
    // file; while the file is incomplete *remaining is -1. A count of 0 ends the stream: 0 when no block
    // is partly gathered, else 109. Results: 0; 109 for a block longer than 133140 bytes, one that does not
    // unpack or unpacks to more than 131072 bytes, or blocks that overshoot the packed size; 107 when the
    // sink refuses. After a failure, Reset before the next stream.
    XFER_RESULT LzoUnpackBlocks(const LZO_SINK& sink, const uint8_t* bytes, size_t count, uint32_t packedSize,
                                int64_t* remaining);

    // Forgets any partly gathered block and the running total.
    void Reset();

  private:
    XFER_RESULT UnpackBlock(const LZO_SINK& sink);

    uint8_t prefix_[4] = {};
    size_t prefixBytes_ = 0;
    uint32_t blockLength_ = 0;  // 0 while the next length prefix is awaited
    std::vector<uint8_t> block_;
    std::vector<uint8_t> output_;
    uint64_t total_ = 0;  // block lengths of the current container file so far
};
