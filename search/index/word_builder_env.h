// The word-list builder's environment, shared by its collection and writing halves only.
#pragma once

#include "search/index/hit_chunks.h"
#include "search/index/word_builder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ksift::index {

inline constexpr int kBucketCount = 6300;  // first-two-character classes of the index word order
inline constexpr std::uint32_t kPositionsPerGranule = 256;
inline constexpr std::uint32_t kItemGap = 32;
inline constexpr std::uint32_t kPositionMarker = 512;
inline constexpr std::uint32_t kPoolBlock = 16384;
inline constexpr std::uint32_t kMemoryMargin = 40000;

// One distinct word of the vocabulary.
struct WordNode {
    std::uint32_t state;  // word-state flags
    std::uint32_t hash;   // of text, field and state: picks the chain, and spares most comparisons
    WordNode* next;       // the next node of its hash chain
    std::uint32_t hits;
    std::uint32_t number;
    std::uint32_t lastHit;  // position or granule of the last hit recorded
    std::uint16_t length;
    std::uint16_t field;
    std::uint16_t text[1];  // `length` characters and a terminating 0
};

// The vocabulary of one collection: a hash table of chains, sorted into index order once, when the
// word list is written. Its cost per word does not depend on the order words arrive in (context words
// share long prefixes, which made ordered trees deep and their rebuilding dear).
struct Vocabulary {
    std::unique_ptr<WordNode*[]> heads;  // a power of two of chains
    std::size_t mask = 0;                // chains - 1
    std::size_t count = 0;               // nodes in the table
};

// Phase II: one header per word number.
struct WordHeader {
    std::uint32_t link;  // the next word number in index order, 0 for the last
    bool derived;        // takes the position of the word before it
    std::uint32_t hits;
    std::uint32_t length;  // bytes of the compressed hit list
    std::uint32_t offset;  // of the hit list in packet 6
    std::uint32_t store;   // index of its hit store, 0 = none
};

// The lower-case forms of the characters a collection has met. The converter answers a character
// the same way throughout a collection, and a table read costs far less than its call per character
// (a virtual call and a segment look-up). Kept outside the memory budget (136 KiB), so a collection
// ends where it did without it.
struct LowerCases {
    std::unique_ptr<std::uint16_t[]> form;   // one per UTF-16 unit, valid where `known` says so
    std::unique_ptr<std::uint64_t[]> known;  // a bit per unit: its form was answered
    bool allocated = false;                  // tried once; without memory every form is asked
};

}  // namespace ksift::index

struct envirtag {
    bool phaseIEnded = false;
    controls settings{};
    bool positions = false;  // word flags bit 0
    // Numbering.
    std::uint32_t nextGranule = 1;
    std::uint32_t numberBase = 0;
    std::uint32_t nextPosition = 1;
    std::uint32_t positionBefore = 0;
    // Memory and counters.
    int memoryState = 0;
    std::uint32_t distinctWords = 0;
    std::uint32_t hitsRecorded = 0;
    std::uint32_t wordsProcessed = 0;
    std::uint32_t sum = 0;        // word numbers since the last marker (wraps, as stored)
    std::uint32_t sinceMarker = 0;
    // The current item.
    std::uint32_t itemNumber = 0, itemInfoPosition = 0;
    BUFFIO_TAG* wordNumbers = nullptr;
    std::uint32_t wordNumberBytes = 0;  // written to "xwn"
    BUFFIO_TAG* granules = nullptr;
    std::vector<std::uint16_t> metaPrefix;
    std::uint64_t budgetLeft = 0;
    std::uint64_t memoryInUse = 0;
    ksift::index::Vocabulary vocabulary;
    std::vector<std::unique_ptr<std::uint8_t[]>> pool;
    ksift::index::LowerCases lowerCases;
    std::uint32_t poolFree = 0;
    std::uint8_t* poolNext = nullptr;
    // Element path of context words.
    std::vector<std::size_t> pathLevels;
    std::vector<std::uint16_t> path;
    std::vector<std::uint16_t> attribute;
    std::uint32_t lastField = 0xFFFFFFFFu;
    std::uint32_t fieldWords = 0;
    // The stop rule.
    std::uint32_t itemWords = 0, itemNewWords = 0, lastChecked = 0;
    std::uint32_t checkCountdown = 1024;
    // Phase II.
    std::uint32_t granuleCount = 0;
    std::uint32_t elementSize = 2;
    std::uint32_t bitmapSize = 0;
    std::uint32_t bitmapThreshold = 1;
    std::uint64_t listHits = 0, bitmapWords = 0;
    std::uint32_t firstWord = 0;
    std::vector<ksift::index::WordHeader> headers;
    std::vector<tagKS_IndexChunk> stores;
    std::unique_ptr<CKS_BlockedHeap> heap;
    std::unique_ptr<CKS_IndexChunkMgr> chunks;
    std::unique_ptr<std::uint8_t[]> encoderOut;
    std::uint32_t hitBytes = 0, wordBytes = 0, wordIndexBytes = 0, wordIndexRecords = 0;
};
