// Layout of the archive data file (".maf") and its index file (".mai"), shared by writer, reader, verify and
// repair. All numbers little-endian.
#pragma once

#include <cstdint>

#include "server/base/guid.h"

// A stored conversation's key; part 1 is its store time in seconds since 1970.
using ArchiveKey = Guid;

namespace arcfmt {

inline constexpr uint32_t kKeySize = 16;

// Data file header.
inline constexpr char kFileMagic[] = "Varden IMAF";
inline constexpr uint32_t kMagicSize = 11;
inline constexpr uint8_t kVersion = 1;
inline constexpr uint32_t kPassphraseOffset = 16;
inline constexpr uint32_t kPassphraseSize = 256;
inline constexpr uint32_t kFirstSegmentField = 272;
inline constexpr uint32_t kHeaderSize = 276;

// Segment: start marker, key, flags, length, data, zero word, key, end marker.
inline constexpr char kStartMarker[] = "[^SS^]";
inline constexpr char kEndMarker[] = "[^SE^]";
inline constexpr uint32_t kMarkerSize = 6;
inline constexpr uint32_t kFlagsAt = 22;
inline constexpr uint32_t kLengthAt = 26;
inline constexpr uint32_t kDataAt = 30;
inline constexpr uint32_t kSegmentOverhead = 56;  // a segment of n data bytes takes n + 56
inline constexpr uint32_t kFlagDeleted = 1;
inline constexpr uint32_t kFlagNotIndexed = 2;

// Index file: signature, entries of key + offset, control block as the last 16 bytes.
inline constexpr char kIndexMagic[] = "Varden IMAI";
inline constexpr uint32_t kIndexEntriesAt = 16;
inline constexpr uint32_t kIndexEntrySize = 20;
inline constexpr uint32_t kControlSize = 16;
inline constexpr uint16_t kControlCheck = 0x9999;

// Piece size of one file-layer call.
inline constexpr uint32_t kMaxPiece = 65534;

void PutKey(uint8_t* at, const ArchiveKey& key);
ArchiveKey DecodeKey(const uint8_t* at);

}  // namespace arcfmt
