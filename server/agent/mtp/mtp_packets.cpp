// Packing and unpacking of the transfer protocol's prefix, header and address block.
#include "server/agent/mtp/mtp_packets.h"

#include <algorithm>
#include <atomic>

#include "server/base/little_endian.h"

namespace {

// Shared by all connections of the process, so the ids on one connection may have gaps.
std::atomic<uint16_t> gMessageId{0};

}  // namespace

// `total` counts head and data, and the sum is 32 bits wide: OpenToSend refuses files above
// UINT32_MAX - MTP_PACKET_HEAD so that it cannot wrap. The caller fills in flags, subtype and
// message id afterwards.
MTPHeader MTPHeaderInit(uint16_t type, uint32_t dataLength)
{
    MTPHeader header;
    header.headerLength = MTP_PACKET_HEAD;
    header.type = type;
    header.dataLength = dataLength;
    header.total = static_cast<uint32_t>(MTP_PACKET_HEAD) + dataLength;
    return header;
}

MtpPacketHead MTPPackPacket(const QzvPrefix& prefix, const MTPHeader& header)
{
    // Zeroed first, so a byte that no field below covers goes out as 0.
    MtpPacketHead out{};
    std::copy(std::begin(MTP_MAGIC), std::end(MTP_MAGIC), out.begin() + MTP_AT_MAGIC);
    PutFixed32(&out[MTP_AT_PREFIX_SIZE], MTP_PREFIX_SIZE);
    out[MTP_AT_PRODUCT] = MTP_PRODUCT;
    out[MTP_AT_FILE_TYPE] = MTP_FILE_TYPE;
    out[MTP_AT_MAJOR] = prefix.major;
    out[MTP_AT_MINOR] = prefix.minor;
    PutFixed16(&out[MTP_AT_PREFIX_ZERO], 0);
    out[MTP_AT_HINT] = prefix.hint[0];
    out[MTP_AT_HINT + 1] = prefix.hint[1];
    PutFixed16(&out[MTP_AT_FLAGS], header.flags);
    PutFixed32(&out[MTP_AT_TOTAL], header.total);
    PutFixed16(&out[MTP_AT_HEADER_LENGTH], header.headerLength);
    PutFixed32(&out[MTP_AT_DATA_LENGTH], header.dataLength);
    PutFixed16(&out[MTP_AT_TYPE], header.type);
    PutFixed16(&out[MTP_AT_SUB_TYPE], header.subType);
    PutFixed16(&out[MTP_AT_RESERVED], header.reserved);
    PutFixed16(&out[MTP_AT_MESSAGE_ID], header.messageId);
    return out;
}

bool QzvMagicCheck(std::span<const uint8_t> bytes)
{
    // The length is tested first, so a short span gives false before any byte past its end is
    // read.
    return bytes.size() >= sizeof MTP_MAGIC &&
           std::equal(std::begin(MTP_MAGIC), std::end(MTP_MAGIC), bytes.begin());
}

// Checks only the magic, product and file type, and leaves both outputs untouched when it returns
// false. Version, type and lengths come back as received: Connect, for one, bounds `dataLength` by
// kMaxHelloData before it allocates.
bool MTPUnpackPacket(std::span<const uint8_t, MTP_PACKET_HEAD> b, QzvPrefix* prefix, MTPHeader* header)
{
    if (!QzvMagicCheck(b) || b[MTP_AT_PRODUCT] != MTP_PRODUCT || b[MTP_AT_FILE_TYPE] != MTP_FILE_TYPE)
        return false;
    prefix->major = b[MTP_AT_MAJOR];
    prefix->minor = b[MTP_AT_MINOR];
    prefix->hint[0] = b[MTP_AT_HINT];
    prefix->hint[1] = b[MTP_AT_HINT + 1];
    header->flags = DecodeFixed16(&b[MTP_AT_FLAGS]);
    header->total = DecodeFixed32(&b[MTP_AT_TOTAL]);
    header->headerLength = DecodeFixed16(&b[MTP_AT_HEADER_LENGTH]);
    header->dataLength = DecodeFixed32(&b[MTP_AT_DATA_LENGTH]);
    header->type = DecodeFixed16(&b[MTP_AT_TYPE]);
    header->subType = DecodeFixed16(&b[MTP_AT_SUB_TYPE]);
    header->reserved = DecodeFixed16(&b[MTP_AT_RESERVED]);
    header->messageId = DecodeFixed16(&b[MTP_AT_MESSAGE_ID]);
    return true;
}

// Must follow the same layout as MTPPackAddress: "ab", an absent string and an empty one need 6 +
// 3 + 0 + 1 = 10 bytes.
size_t MTPPackedAddressSize(const std::optional<std::string_view> (&strings)[3])
{
    size_t size = 6;
    for (const auto& s : strings)
        if (s) size += std::min<size_t>(s->size(), 255) + 1;
    return size;
}

// Three 16-bit offsets, then each present string as a length byte and its characters. With only
// the second string present, "arch1", the offsets are 0xFFFF, 6, 0xFFFF and the block is 12 bytes
// long.
std::vector<uint8_t> MTPPackAddress(const std::optional<std::string_view> (&strings)[3])
{
    std::vector<uint8_t> block(6);
    for (int i = 0; i < 3; ++i) {
        // Absent differs from empty: an empty string gets a real offset and a length byte of 0.
        if (!strings[i]) {
            PutFixed16(&block[2 * i], 0xFFFF);
            continue;
        }
        const size_t length = std::min<size_t>(strings[i]->size(), 255);
        // Taken before the length byte is appended, since the offset points at that byte. Longer
        // strings are cut to 255 so the length fits in it.
        PutFixed16(&block[2 * i], static_cast<uint16_t>(block.size()));
        block.push_back(static_cast<uint8_t>(length));
        block.insert(block.end(), strings[i]->begin(), strings[i]->begin() + static_cast<ptrdiff_t>(length));
    }
    return block;
}

std::optional<std::string> MTPAddressString(std::span<const uint8_t> block, int index)
{
    if (index < 0 || index > 2 || block.size() < 6) return std::nullopt;
    const uint16_t offset = DecodeFixed16(&block[2 * static_cast<size_t>(index)]);
    if (offset == 0xFFFF || offset >= block.size()) return std::nullopt;
    const size_t length = block[offset];
    // The sum is done in size_t and cannot wrap. In a 12-byte block, offset 6 with length 5 ends
    // at 12 and passes; length 6 would end at 13 and gives nullopt.
    if (offset + 1 + length > block.size()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&block[offset + 1]), length);
}

uint16_t MTPNextMessageId()
{
    // One atomic step, so threads calling together get different ids. The first is 1, and 65535 is
    // followed by 0.
    return ++gMessageId;
}
