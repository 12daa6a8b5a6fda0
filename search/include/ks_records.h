// Records passed across the engine's interfaces. Records whose fields belong to the word streams,
// the indexer and the query side are declared here by name only and defined by those modules.
#pragma once

#include "platform/com/com_base.h"

#include <cstdint>

class IKSRepository;
class IKSCharConvert;
class IKSDataItem;
class IKSDetect;
class IKSNotifySite;

using KS_BOOL = std::int32_t;

// An opaque byte string given by the host: group and item IDs and infos. When it is filled by a
// getter, `length` carries the capacity of `data` on input.
struct __tagVARLENDATA {
    std::uint16_t length;
    std::uint8_t* data;
};

// Create, update and index time of a data item: copied whole, never interpreted by the engine.
struct __MIDL_IVNQITYPES_0001 {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};

struct KS_WORDSTREAM_SETTINGS;  // word-breaking settings (word streams)
struct KS_WORDINFO;             // the word record a word stream fills (word streams)

// The attributes of an index: set on a new index, read back from an index's info packet.
struct tag_INDEX_ATTRIBUTES {
    std::uint16_t titleLength;       // title bytes
    std::uint8_t* title;             // on get: the reader's own buffer, NUL-terminated
    std::uint16_t wordOptions;       // bits 0-3; 0 = titles only
    std::uint16_t wordFlags;         // bit 0: hits are word positions, not granules
    std::uint32_t indexFlags;        // bit 0: scramble group and item info; other bits for the builder
    std::uint8_t builderLevel;       // 0, 1 or 2
    std::uint8_t builderParam;       // used when indexFlags bit 1 is set
    std::uint16_t wordChunk;         // for the builder and the word streams
    std::uint32_t baseCount;         // on get: granule base plus granule count
    std::uint32_t mainDeletedCount;  // on get: deleted main-index items recorded in the index
    std::uint32_t ownDeletedCount;   // on get: deleted items of the index itself
};

// Repair options: carried by RepairIdx, never read.
struct __MIDL_IKSIndexer_0001 {
    std::uint32_t reserved[4];
};

// Check options of the index verification.
struct __MIDL_IKSIndexer_0002 {
    std::uint32_t unused;
    std::uint32_t progressInterval;  // a progress report after every this many units
    std::uint32_t checks;            // check bits (low 16 used)
    std::uint32_t selection;         // 0x10000 main index, 0x20000 incremental index
};

// One entry of a word-list enumeration.
struct KS_ENUMWORDLIST_INFO {
    std::uint32_t recordNumber;  // counted from 1
    std::uint32_t secondNumber;  // the record's second number as the word-record reader leaves it
    std::uint32_t wordCount;     // the index's info number 0
};

// Argument of IKSWordStream::Init.
struct KS_WORDSTREAM_INIT {
    std::uint32_t format;              // document format number
    std::uint16_t baseCodePage;        // character set of the document's bytes
    KS_WORDSTREAM_SETTINGS* settings;  // word-breaking settings
    KS_WORDINFO* wordInfo;             // the record each GetNextWord fills
    IKSRepository* repository;         // host callbacks, also the source of temporary streams
    IStream* stream;                   // the document's bytes at position 0; null when `storage` is given
    IStorage* storage;                 // the whole compound document for formats read from a storage
    IKSCharConvert* charConvert;       // character conversion tables
    IKSDataItem* dataItem;             // the document being indexed
    IKSDetect* detect;                 // format and language detection
    IKSNotifySite* notifySite;         // progress callback, may be null
};
