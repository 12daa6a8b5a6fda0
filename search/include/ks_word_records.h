// The records of word breaking that cross the engine's interfaces: the settings the indexer chooses
// (KS_WORDSTREAM_SETTINGS), the word record every word stream fills (KS_WORDINFO), and the field
// numbers of indexed text. The caller owns both records; a word stream only borrows them.
#pragma once

#include <cstdint>

// Word-breaking settings, chosen by the indexer and copied by each word stream.
struct KS_WORDSTREAM_SETTINGS {
    std::uint32_t wordOptions;  // the word stream keeps bits 0-2; 0x4 or 0x8: index the property stream
    std::uint32_t wordFlags;    // the word stream keeps bits 0x2CE (boundaries to record, below)
    std::uint32_t option;       // for an external word breaker only
    std::uint16_t wordChunk;    // for an external word breaker only
};

// KS_WORDSTREAM_SETTINGS::wordFlags.
inline constexpr std::uint32_t KS_WF_LINES = 0x2;       // record line boundaries
inline constexpr std::uint32_t KS_WF_SENTENCES = 0x4;   // record sentence boundaries
inline constexpr std::uint32_t KS_WF_PARAGRAPHS = 0x8;  // record paragraphs, find them in plain text
inline constexpr std::uint32_t KS_WF_KEPT = 0x2CE;      // the bits a word stream keeps
inline constexpr std::uint32_t KS_WF_DEFAULT = 512;     // the indexer's default: no boundaries

inline constexpr int KS_MAX_WORD = 511;         // characters kept of a word
inline constexpr int KS_MAX_PUNCT = 50;         // punctuation entries kept after a word
inline constexpr int KS_MAX_VARIANTS = 2048;    // room for sub-word pairs, terminator included
inline constexpr int KS_VARIANT_LIMIT = 2045;   // pairs are added while fewer than this exist
inline constexpr int KS_MAX_JOIN_SPLITS = 47;   // join characters at which a word is split

// One sub-word of a word: `length` characters of `text` from `start`.
struct KS_WORDVARIANT {
    std::uint16_t start;
    std::uint16_t length;
};

// The record each GetNextWord fills. It is reused for every word: a word stream clears only the
// per-word fields (userValue, field, flags, digitCount, text[0], wordState, length, punctCount,
// variantCount) before it breaks the next word.
struct KS_WORDINFO {
    std::uint32_t userValue;    // 0 from the engine's own word streams
    std::uint32_t field;        // field number of the word's first character (KS_FIELD_...)
    std::uint32_t flags;        // KS_WORD_...
    std::int16_t language;      // language of the first character
    std::uint32_t digitCount;   // characters of the word that are digits
    std::uint16_t text[KS_MAX_WORD + 1];  // the word, NUL-terminated
    std::uint32_t wordClass;    // attribute bits 0x1E of the first character
    std::uint32_t wordNumber;   // ordinal of the word in the stream, from 1
    std::uint32_t wordState;    // KS_WORDSTATE_JOINED; the word-list builder adds bits of its own
    std::uint16_t length;       // characters in `text`
    std::uint32_t style;        // style bits of the first character
    std::uint16_t punctCount;   // entries in `punct`
    std::uint16_t punct[KS_MAX_PUNCT + 1];  // what ended the word: punctuation, or one space
    std::uint16_t variantCount;             // pairs in `variants`, not counting the {0, 0} after them
    KS_WORDVARIANT variants[KS_MAX_VARIANTS];  // sub-words at join characters
};

// KS_WORDINFO::flags.
inline constexpr std::uint32_t KS_WORD_COMPLETE = 0x1;
inline constexpr std::uint32_t KS_WORD_LINE = 0x2;           // a line boundary follows the word
inline constexpr std::uint32_t KS_WORD_SENTENCE = 0x4;       // a sentence boundary follows
inline constexpr std::uint32_t KS_WORD_PARAGRAPH = 0x8;      // a paragraph boundary follows
inline constexpr std::uint32_t KS_WORD_STREAM_DONE = 0x100;  // one stream of a compound document ended
inline constexpr std::uint32_t KS_WORD_END = 0x200;          // the stream has ended
inline constexpr std::uint32_t KS_WORD_HELD = 0x400;         // internal: a character waits for the next word

// KS_WORDINFO::wordState.
inline constexpr std::uint32_t KS_WORDSTATE_JOINED = 0x2;  // the word contains a join character

// Field numbers of indexed text.
inline constexpr std::uint32_t KS_FIELD_BODY = 0;
inline constexpr std::uint32_t KS_FIELD_SUMMARY_FIRST = 1;   // document summary fields 1..51
inline constexpr std::uint32_t KS_FIELD_LANGUAGE = 27;       // the summary field of the language
inline constexpr std::uint32_t KS_FIELD_SUMMARY_LAST = 51;
inline constexpr std::uint32_t KS_FIELD_TITLE = 100;         // the document title
inline constexpr std::uint32_t KS_FIELD_META_NAME = 101;     // name of a meta tag that is no summary field
inline constexpr std::uint32_t KS_FIELD_META_CONTENT = 102;  // its content
inline constexpr std::uint32_t KS_FIELD_START_TAG = 103;     // XML: name of a start tag
inline constexpr std::uint32_t KS_FIELD_TAG_REST = 104;      // XML: rest of a tag, name of an end tag
inline constexpr std::uint32_t KS_FIELD_ATTR_NAME = 105;     // XML: name of an attribute
inline constexpr std::uint32_t KS_FIELD_ATTR_VALUE = 106;    // XML: value of an attribute
