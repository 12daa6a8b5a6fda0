// Layout of the installation files a web server may hold packed, shared by the reader here and the test
// packer: a packed file (magic, name length, name, LZO1X block stream) and a multi-file container
// ("SetupIP.fil": an 82-byte header, the common part's records and up to seven variant parts). A block
// stream is {u32 L; L bytes of LZO1X data} repeated. Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace packed {

inline constexpr uint8_t kPackedMagic[6] = {0x80, 0x99, 0x24, 0xEA, 0xE8, 0xEC};
inline constexpr uint8_t kContainerMagic[6] = {0x80, 0x99, 0x24, 0xEA, 0xE8, 0xFD};
inline constexpr size_t kMagicSize = 6;

// Packed file: magic, u8 name length n, one unused byte, n bytes of name, then the block stream.
inline constexpr size_t kPackedNameOffset = 8;

// Container header fields.
inline constexpr size_t kHeaderSize = 82;
inline constexpr size_t kFileTimeOffset = 6;  // low u32, high u32
inline constexpr size_t kFirstValueOffset = 14;
inline constexpr size_t kSecondValueOffset = 18;
inline constexpr size_t kVariantTableOffset = 22;  // seven {u32 offset, u32 packed size}
inline constexpr int kVariantCount = 7;
inline constexpr size_t kCommonSizeOffset = 78;

// Common-part record: marker, u16 folder length F (0 ends the records), folder, u16 name length N (0: a
// folder only), name, u64 file time, u32 packed size, block stream.
inline constexpr uint8_t kRecordMarker = 0xE4;

// Block limits: a block holds at most kMaxBlockSize bytes and unpacks to at most kMaxUnpackedSize.
inline constexpr uint32_t kMaxBlockSize = 133140;
inline constexpr uint32_t kMaxUnpackedSize = 131072;

// Variant part folders under the local folder, by selector: "WIN32\WMS\" + system + language.
inline constexpr const char* kVariantRoot = "WIN32\\WMS\\";
inline constexpr const char* kVariantSystem[kVariantCount] = {"NT\\", "NT\\", "95\\", "95\\",
                                                              "95\\", "95\\", "95\\"};
inline constexpr const char* kVariantLanguage[kVariantCount] = {"US\\", "JP\\", "US\\", "JP\\",
                                                                "KR\\", "CS\\", "CT\\"};

inline uint16_t GetU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace packed
