// Packets of the message transfer protocol that carries archive-queue files from the messaging agent to
// the archive agent: the 16-byte prefix, the 20-byte transport header (both little-endian on the wire),
// the packed address block of the hello, and the protocol's result codes. Shared by the sender here and
// by the receiver of the archive agent; pure functions, no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/types.h"

inline constexpr size_t MTP_PREFIX_SIZE = 16;
inline constexpr size_t MTP_HEADER_SIZE = 20;
inline constexpr size_t MTP_PACKET_HEAD = MTP_PREFIX_SIZE + MTP_HEADER_SIZE;  // 36
inline constexpr size_t MTP_BLOCK_SIZE = 8192;
inline constexpr uint16_t MTP_VERSION_57 = 0x0507;
inline constexpr uint16_t MTP_VERSION_56 = 0x0506;
// Files of this many bytes or fewer are never transferred.
inline constexpr uint64_t MTP_MIN_FILE_SIZE = 50;

// Packet types.
enum MTPPacketType : uint16_t {
    MTP_HELLO = 0,
    MTP_QUIT = 1,
    MTP_STORED = 3,
    MTP_FILE_HEADER = 5,
    MTP_FAILED = 7,
    MTP_NOOP = 8,
    MTP_DATA = 9,
    MTP_RETRY = 10,
    MTP_ACK = 11,
};

// Result codes of the transfer.
inline constexpr RESULT MTP_ERR_BAD_REPLY = 1;        // invalid reply prefix, or a file too small
inline constexpr RESULT MTP_ERR_NO_REPLY = 0x9800;    // no valid reply, or an unexpected final reply
inline constexpr RESULT MTP_ERR_REFUSED = 0x9803;     // the receiver reported a failure
inline constexpr RESULT MTP_ERR_PACKET_TYPE = 0x9805; // unexpected packet type

struct QzvPrefix {
    uint8_t major = 5;
    uint8_t minor = 7;
    uint8_t hint[2] = {0, 0};
    uint16_t Version() const { return static_cast<uint16_t>(major << 8 | minor); }
};

struct MTPHeader {
    uint16_t flags = 0;
    uint32_t total = 0;
    uint16_t headerLength = 0xFFFF;
    uint32_t dataLength = 0;
    uint16_t type = 0;
    uint16_t subType = 0;
    uint16_t reserved = 0xFFFF;
    uint16_t messageId = 0;
};

using MtpPacketHead = std::array<uint8_t, MTP_PACKET_HEAD>;

// The packet head's layout: byte offsets into the 36 bytes (16- and 32-bit numbers little-endian).
inline constexpr uint8_t MTP_MAGIC[4] = {0xFF, 'Q', 'Z', 'V'};
inline constexpr uint8_t MTP_PRODUCT = 20;
inline constexpr uint8_t MTP_FILE_TYPE = 10;
enum MTPHeadOffset : size_t {
    MTP_AT_MAGIC = 0,            // 4 bytes MTP_MAGIC
    MTP_AT_PREFIX_SIZE = 4,      // 32: MTP_PREFIX_SIZE
    MTP_AT_PRODUCT = 8,          // 8: MTP_PRODUCT
    MTP_AT_FILE_TYPE = 9,        // 8: MTP_FILE_TYPE
    MTP_AT_MAJOR = 10,           // 8
    MTP_AT_MINOR = 11,           // 8
    MTP_AT_PREFIX_ZERO = 12,     // 16: 0
    MTP_AT_HINT = 14,            // 2 bytes
    MTP_AT_FLAGS = 16,           // 16, the transport header from here on
    MTP_AT_TOTAL = 18,           // 32
    MTP_AT_HEADER_LENGTH = 22,   // 16
    MTP_AT_DATA_LENGTH = 24,     // 32
    MTP_AT_TYPE = 28,            // 16
    MTP_AT_SUB_TYPE = 30,        // 16
    MTP_AT_RESERVED = 32,        // 16
    MTP_AT_MESSAGE_ID = 34,      // 16
};

// A header for a packet of `type` carrying `dataLength` bytes (header length 36, total 36 + data).
MTPHeader MTPHeaderInit(uint16_t type, uint32_t dataLength);
// The 36 bytes of prefix and header.
MtpPacketHead MTPPackPacket(const QzvPrefix& prefix, const MTPHeader& header);
// Unpacks 36 bytes; false when the prefix is not valid (magic, product 20, file type 10).
bool MTPUnpackPacket(std::span<const uint8_t, MTP_PACKET_HEAD> bytes, QzvPrefix* prefix, MTPHeader* header);
// True when the first four bytes are the magic 0xFF "QZV".
bool QzvMagicCheck(std::span<const uint8_t> bytes);

// The packed address block: three optional strings of at most 255 bytes (longer ones are cut).
std::vector<uint8_t> MTPPackAddress(const std::optional<std::string_view> (&strings)[3]);
size_t MTPPackedAddressSize(const std::optional<std::string_view> (&strings)[3]);
// Reads string `index` (0-2) of a block; nullopt when absent or when the block is damaged.
std::optional<std::string> MTPAddressString(std::span<const uint8_t> block, int index);

// The process-wide message number, incremented for every packet sent.
uint16_t MTPNextMessageId();
