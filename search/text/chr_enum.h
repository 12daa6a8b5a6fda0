// Character enumerators: the middle layer of a word stream. An enumerator reads one document stream
// and hands out one character record per UTF-16 unit (the unit, its language, attribute bits, style
// and field); the word enumerator above it groups the records into words. Each enumerator belongs to
// one word stream and is used by one thread at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/include/ks_interfaces.h"

#include <cstdint>

// Word-breaking settings the indexer hands to a word stream.
struct KS_WORDSTREAM_SETTINGS {
    std::uint32_t wordOptions;
    std::uint32_t wordFlags;  // bit 1 lines, bit 2 sentences, bit 3 paragraphs are recorded
    std::uint32_t option;
    std::uint16_t wordChunk;
};

// Field numbers of indexed text that the enumerators set.
inline constexpr std::uint32_t KS_FIELD_BODY = 0;
inline constexpr std::uint32_t KS_FIELD_LANGUAGE = 27;
inline constexpr std::uint32_t KS_FIELD_TITLE = 100;
inline constexpr std::uint32_t KS_FIELD_META_NAME = 101;
inline constexpr std::uint32_t KS_FIELD_META_CONTENT = 102;
inline constexpr std::uint32_t KS_FIELD_START_TAG = 103;   // XML: name of a start tag
inline constexpr std::uint32_t KS_FIELD_TAG_REST = 104;    // XML: rest of a tag, name of an end tag
inline constexpr std::uint32_t KS_FIELD_ATTR_NAME = 105;   // XML: name of an attribute
inline constexpr std::uint32_t KS_FIELD_ATTR_VALUE = 106;  // XML: value of an attribute

// One character as an enumerator hands it out.
struct KS_CHR_INFO {
    std::uint16_t chr;         // the code unit; 0xFFFF after the end
    std::int16_t language;     // language number; 0 unless the document names one
    std::uint32_t attributes;  // converter attribute bits, or an enumerator's own break bits
    std::uint32_t style;       // HTML style bits; bit 31 = inside a no-index region
    std::uint32_t field;       // field number of the text
};

class IKSChrEnum {
  public:
    virtual ~IKSChrEnum() = default;
    // 0 ready; 1 the stream holds no text of this kind (no words); negative: failure.
    virtual HRESULT Init() = 0;
    // 0 with a character in *info; 1 at the end (chr 0xFFFF); negative when reading failed (the
    // document is then incomplete, not finished).
    virtual HRESULT GetNextChrInfo(KS_CHR_INFO* info) = 0;
    // Starts the document again from its first character.
    virtual HRESULT Reset() = 0;
};

// What every enumerator is made with. Pointers are borrowed; an enumerator takes its own references
// on what it keeps.
struct KSChrEnumArgs {
    short charSet;
    const KS_WORDSTREAM_SETTINGS* settings;
    IStream* stream;
    IKSCharConvert* convert;
    IKSRepository* repository;
    IKSDetect* detect;
};
