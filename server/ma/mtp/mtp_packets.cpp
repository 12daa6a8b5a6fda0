// Packing and unpacking of the transfer protocol's prefix, header and address block.
#include "server/ma/mtp/mtp_packets.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr uint8_t kMagic[4] = {0xFF, 'Q', 'Z', 'V'};
constexpr uint8_t kProduct = 20;
constexpr uint8_t kFileType = 10;

// Low byte first, by shifts, so the result depends on neither the host's byte order nor alignment:
// 0x1234 is stored as 34 12.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::atomic<uint16_t> gMessageId{0};

}  // namespace

MTPHeader MTPHeaderInit(uint16_t type, uint32_t dataLength)
{
    MTPHeader header;
    header.headerLength = MTP_PACKET_HEAD;
    header.type = type;
    header.dataLength = dataLength;
    // The total covers head and data: 100 bytes of data give 136.
    header.total = static_cast<uint32_t>(MTP_PACKET_HEAD) + dataLength;
    return header;
}

// Prefix fields fill bytes 0 to 15 and header fields 16 to 35. MTPUnpackPacket reads the same
// offsets, so the two must change together.
MtpPacketHead MTPPackPacket(const QzvPrefix& prefix, const MTPHeader& header)
{
    MtpPacketHead out{};
    std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
    Put32(&out[4], MTP_PREFIX_SIZE);
    out[8] = kProduct;
    out[9] = kFileType;
    out[10] = prefix.major;
    out[11] = prefix.minor;
    Put16(&out[12], 0);
    out[14] = prefix.hint[0];
    out[15] = prefix.hint[1];
    Put16(&out[16], header.flags);
    Put32(&out[18], header.total);
    Put16(&out[22], header.headerLength);
    Put32(&out[24], header.dataLength);
    Put16(&out[28], header.type);
    Put16(&out[30], header.subType);
    Put16(&out[32], header.reserved);
    Put16(&out[34], header.messageId);
    return out;
}

bool QzvMagicCheck(std::span<const uint8_t> bytes)
{
    // The size is tested first, so that the comparison never reads past a short span.
    return bytes.size() >= 4 && std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin());
}

bool MTPUnpackPacket(std::span<const uint8_t, MTP_PACKET_HEAD> b, QzvPrefix* prefix, MTPHeader* header)
{
    // Checked before the first write: on false, prefix and header are left untouched. The size at
    // 4 and the word at 12 are not looked at.
    if (!QzvMagicCheck(b) || b[8] != kProduct || b[9] != kFileType) return false;
    prefix->major = b[10];
    prefix->minor = b[11];
    prefix->hint[0] = b[14];
    prefix->hint[1] = b[15];
    header->flags = Get16(&b[16]);
    header->total = Get32(&b[18]);
    header->headerLength = Get16(&b[22]);
    header->dataLength = Get32(&b[24]);
    header->type = Get16(&b[28]);
    header->subType = Get16(&b[30]);
    header->reserved = Get16(&b[32]);
    header->messageId = Get16(&b[34]);
    return true;
}

// Must agree with MTPPackAddress: three 2-byte offsets, then a length byte and the text for each
// string present. "abc", none and "" take 6 + 4 + 0 + 1 = 11 bytes.
size_t MTPPackedAddressSize(const std::optional<std::string_view> (&strings)[3])
{
    size_t size = 6;
    for (const auto& s : strings)
        if (s) size += std::min<size_t>(s->size(), 255) + 1;
    return size;
}

std::vector<uint8_t> MTPPackAddress(const std::optional<std::string_view> (&strings)[3])
{
    std::vector<uint8_t> block(6);
    for (int i = 0; i < 3; ++i) {
        if (!strings[i]) {
            Put16(&block[2 * i], 0xFFFF);
            continue;
        }
        // The length has to fit one byte, so longer strings are cut. The block is thus at most 6 +
        // 3 * 256 = 774 bytes, and no real offset can equal the 0xFFFF that marks an absent
        // string.
        const size_t length = std::min<size_t>(strings[i]->size(), 255);
        // The offset is the block's size before the string is added: for "abc", none and "" the
        // table holds 6, 0xFFFF and 10.
        Put16(&block[2 * i], static_cast<uint16_t>(block.size()));
        block.push_back(static_cast<uint8_t>(length));
        block.insert(block.end(), strings[i]->begin(), strings[i]->begin() + static_cast<ptrdiff_t>(length));
    }
    return block;
}

std::optional<std::string> MTPAddressString(std::span<const uint8_t> block, int index)
{
    if (index < 0 || index > 2 || block.size() < 6) return std::nullopt;
    const uint16_t offset = Get16(&block[2 * static_cast<size_t>(index)]);
    // Must come before the length byte is read, as the offset comes from the block itself.
    if (offset == 0xFFFF || offset >= block.size()) return std::nullopt;
    const size_t length = block[offset];
    // The text must end within the block: offset 6 and length 3 need at least 10 bytes.
    if (offset + 1 + length > block.size()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&block[offset + 1]), length);
}

uint16_t MTPNextMessageId()
{
    // The atomic increment gives concurrent callers different ids. The first is 1, and after 65535
    // comes 0.
    return ++gMessageId;
}
