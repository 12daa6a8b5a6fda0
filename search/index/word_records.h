// Word records (packet 7) and word-list index records (packet 8). A word record carries its flags,
// hit count, hit-list place and word type as compressed numbers, then the number of characters
// shared with the previous word and the remaining characters as UTF-16BE. Every 2048 bytes or more
// of word records, the next record with a new text gets a word-list index record that names its
// whole word and where it starts. Records are at most 1124 bytes after their length field; longer
// ones are refused on reading and on writing.
#pragma once

#include "search/io/buffio.h"

#include <cstdint>

inline constexpr int kWordRecordMax = 1124;
inline constexpr int kWordCharsMax = 511;
inline constexpr int kWordIndexInterval = 2048;

// The state shared by the word-record reader and writer; callers clear it (value-initialise).
struct KS_WORD_RECORD {
    BUFFIO_TAG* stream;      // reader: positioned at the next record
    std::uint32_t consumed;  // reader: bytes of packet 7 consumed
    // Writer.
    BUFFIO_TAG* wordOut;
    std::uint32_t wordBytes;
    BUFFIO_TAG* indexOut;
    std::uint32_t indexBytes;
    std::uint32_t indexRecords;
    std::int32_t interval;    // 2048
    std::int32_t untilIndex;  // bytes left until the next index record
    // Reader.
    std::uint32_t wordsLength;  // length of packet 7
    std::uint32_t hitsLength;   // length of packet 6
    int format;                 // compressed-number format (1 or 2)
    int scramble;
    std::uint32_t records;
    std::uint32_t lastLength;
    std::uint32_t flags;
    std::uint32_t attributes;  // reader: derived from the flags
    std::uint32_t hits;
    std::uint32_t hitTotal;  // writer: running total of hit counts
    std::uint32_t hitOffset;
    std::uint32_t hitLength;
    std::uint32_t prefixUsed;  // writer
    std::uint32_t wordType;
    std::uint32_t wordLength;      // characters
    std::uint32_t previousLength;  // reader
    std::uint16_t word[kWordCharsMax + 1];
    std::uint8_t record[kWordRecordMax];
    std::uint32_t writerPreviousLength;
    std::uint16_t writerPrevious[kWordCharsMax + 1];
    std::int64_t expectedOffset;  // reader: where the next hit list must start; -1 before the first
};

// The word-list index reader's state; callers clear it and set stream, length, format and scramble.
struct KS_WLI_STATE {
    BUFFIO_TAG* stream;        // positioned at the next record
    std::uint32_t wordOffset;  // offset of the named word record in packet 7
    std::uint8_t record[kWordRecordMax];
    std::uint32_t recordNumber;  // number of the named word record (from 1)
    int format;
    int scramble;
    std::uint16_t word[kWordCharsMax + 1];
    std::uint32_t wordLength;
    std::uint32_t length;    // length of packet 8
    std::uint32_t consumed;  // bytes of it read
};

// Builds one word record (everything after its length field) in `buf` (1124 bytes) from the `count`
// characters at `chars` that follow the `prefix` shared ones; *length receives its size.
// 0, or 0x8084F041 when it would exceed 1124 bytes or the word 511 characters.
HRESULT KSCmpCompressWordRec(int* length, char* buf, const unsigned short* chars, int count, int prefix,
                             int scramble, int spare1, unsigned long flags, unsigned long hits,
                             unsigned long offset, unsigned long size, unsigned long type, int spare2);
// Appends the word `w` describes to the word-record stream and, when due, an index record.
// 0x00040000; 0x8084F041 record too long; a stream failure.
HRESULT KSCmpWriteWordRec(KS_WORD_RECORD* w);
// Copies what a record just read says about its word into a record about to be written.
HRESULT KSCmpCopyWordRecord(const KS_WORD_RECORD* from, KS_WORD_RECORD* to);
// Reads the next word record. 0x00040000; 0x8004F04B at the end of packet 7; 0x8004F060 for a
// record of length 0, over 1124 bytes, running past packet 7 or malformed; 0x8004F050 when its
// prefix or hit list does not fit; a stream failure.
HRESULT KSGetWordRecord(KS_WORD_RECORD* r);
// Reads the next word-list index record. 0x00040000; 0x8004F04B at the end of packet 8;
// 0x8004F064 for a record of length 0, over 1124 bytes, running past packet 8 or malformed;
// a stream failure.
HRESULT KSGetWLIRec(KS_WLI_STATE* s);
// As KSGetWLIRec, from `packet` (the whole of packet 8, s->length bytes, in memory) at s->consumed;
// s->stream and s->record are not used.
HRESULT KSDecodeWLIRec(const std::uint8_t* packet, KS_WLI_STATE* s);

namespace ksift::index {

// The attributes a reader derives from a word record's flags; records of one text and word type
// are ordered by them.
std::uint32_t WordAttributes(std::uint32_t flags);

}  // namespace ksift::index
