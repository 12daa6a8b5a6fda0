// Fuzzes the unpacking of what an MTP peer sends: the 36-byte packet head and the hello's address block.
// A head that unpacks must pack back to the same bytes (but for the zero word, which is not kept), and an
// address string never reads outside the block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "server/agent/mtp/mtp_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= MTP_PACKET_HEAD) {
        const std::span<const uint8_t, MTP_PACKET_HEAD> head(data, MTP_PACKET_HEAD);
        QzvPrefix prefix;
        MTPHeader header;
        if (MTPUnpackPacket(head, &prefix, &header)) {
            MtpPacketHead again = MTPPackPacket(prefix, header);
            again[MTP_AT_PREFIX_SIZE] = data[MTP_AT_PREFIX_SIZE];  // the prefix size is written, not read
            again[MTP_AT_PREFIX_SIZE + 1] = data[MTP_AT_PREFIX_SIZE + 1];
            again[MTP_AT_PREFIX_SIZE + 2] = data[MTP_AT_PREFIX_SIZE + 2];
            again[MTP_AT_PREFIX_SIZE + 3] = data[MTP_AT_PREFIX_SIZE + 3];
            again[MTP_AT_PREFIX_ZERO] = data[MTP_AT_PREFIX_ZERO];
            again[MTP_AT_PREFIX_ZERO + 1] = data[MTP_AT_PREFIX_ZERO + 1];
            if (!std::equal(again.begin(), again.end(), data)) std::abort();
        }
    }
    const std::span<const uint8_t> block(data, size);
    for (int index = -1; index <= 3; ++index) {
        const auto text = MTPAddressString(block, index);
        if (text && text->size() > 255) std::abort();
    }
    return 0;
}
