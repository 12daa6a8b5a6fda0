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
struct tag_INDEX_ATTRIBUTES;    // index attribute record (indexer)
struct __MIDL_IKSIndexer_0001;  // repair options (indexer)
struct __MIDL_IKSIndexer_0002;  // check options (index verification)
struct KS_ENUMWORDLIST_INFO;    // one entry of a word-list enumeration (query side)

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
