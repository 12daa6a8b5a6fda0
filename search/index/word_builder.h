// The word-list builder: turns the words of the items fed to it into the word packets of one
// index. Phase I (collection) keeps an in-memory vocabulary of distinct words, numbers them in
// order of first occurrence, appends the word number of every hit to the word-number stream and
// one granule cross-reference record per granule to the cross-reference stream. Phase II sorts
// the vocabulary into the alphabetic word list, fills one hit store per word from the word-number
// stream and writes the hit lists, word records and word-list index. The builder owns no stream:
// the generation driver hands in every buffered stream and deletes the temporary ones.
//
// One environment per collection; one thread at a time. Results: 0x00040000 or a negative code.
#pragma once

#include "search/index/index_format.h"
#include "search/io/buffio.h"
#include "search/ksift.h"

#include <cstdint>

class IKSWordStream;
struct KS_WORDINFO;

inline constexpr HRESULT KS_E_BLD_NEAR_FULL = KSFailure(KS_COMP_INDEX, 0x00);    // 0x8004F000 item done, memory low
inline constexpr HRESULT KS_E_BLD_NO_ROOM = KSFailure(KS_COMP_INDEX, 0x37);      // 0x8004F037 item interrupted
inline constexpr HRESULT KS_E_BLD_TREE = KSFailure(KS_COMP_INDEX, 0x47);         // 0x8004F047
inline constexpr HRESULT KS_E_BLD_COUNT = KSFailure(KS_COMP_INDEX, 0x50);        // 0x8004F050
inline constexpr HRESULT KS_E_BLD_REFUSED = KSFailure(KS_COMP_INDEX, 0x53);      // 0x8004F053
inline constexpr HRESULT KS_E_BLD_NODE_MEMORY = KSFailure(KS_COMP_INDEX, 0x9B);  // 0x8004F09B
inline constexpr HRESULT KS_E_BLD_WORD_NUMBER = KSFailure(KS_COMP_INDEX, 0x9C);  // 0x8004F09C
inline constexpr HRESULT KS_E_BLD_XWN_NUMBER = KSFailure(KS_COMP_INDEX, 0x9D);   // 0x8004F09D
inline constexpr HRESULT KS_E_BLD_CHAIN = KSFailure(KS_COMP_INDEX, 0x9F);        // 0x8004F09F
inline constexpr HRESULT KS_E_BLD_PREFIX = KSFailure(KS_COMP_INDEX, 0xBF);       // 0x8004F0BF
inline constexpr HRESULT KS_E_BLD_LINK = KSFailure(KS_COMP_INDEX, 0xC0);         // 0x8004F0C0
inline constexpr HRESULT KS_E_BLD_HITS = KSFailure(0x84, 0x39);                  // 0x8084F039
inline constexpr HRESULT KS_E_BLD_RECORD = KSFailure(0x84, 0x41);                // 0x8084F041
inline constexpr HRESULT KS_E_BLD_READ = KSFailure(0x84, 0x46);                  // 0x8084F046
inline constexpr HRESULT KS_E_BLD_WRITE = KSFailure(0x84, 0x47);                 // 0x8084F047
inline constexpr HRESULT KS_E_BLD_MARKER = KSFailure(0x84, 0x60);                // 0x8084F060
inline constexpr HRESULT KS_E_BLD_ENTRY = KSFailure(0x84, 0xA0);                 // 0x8084F0A0
inline constexpr HRESULT KS_E_BLD_SUM = KSFailure(0x84, 0xD0);                   // 0x8084F0D0
inline constexpr HRESULT KS_E_BLD_HIT_COUNT = KSFailure(0x84, 0xD1);             // 0x8084F0D1
inline constexpr HRESULT KS_E_BLD_GRANULE = KSFailure(0x84, 0xDA);               // 0x8084F0DA

inline constexpr std::uint32_t kWordStateTitle = 0x8000;      // the word came from the title stream
inline constexpr std::uint32_t kWordStateSpecial = 0xFF0000;  // bits 16-23: words made from others
inline constexpr std::uint32_t kWordStateDerived = 0x800000;  // context word, variant
inline constexpr std::uint16_t kContextMeta = 0xE000;         // joins a meta name and its content
inline constexpr std::uint16_t kContextPath = 0xE001;         // joins the levels of an element path

// The builder's settings, derived by the generation driver from the index attributes.
struct controls {
    std::uint32_t wordFlags;  // bit 0: hits are word positions; else boundary kinds ending a granule
    int optionA, optionB;
    int titlesOnly;
    int budgetGiven;
    int optionC, optionD, optionE, optionF;
    int indexExists;   // hit lists start with a first element of their own
    int fixedValue;    // 16: size of a granule cross-reference record
    int scramble;
    std::uint32_t memoryBudget;
    std::uint32_t highFlags;
    int optionG, optionH;
    int optionI;  // wordChunk: the longest piece of an ideographic word
    IKSNotifySite* site;       // borrowed
    IKSCharConvert* convert;   // borrowed; lower-cases every character
};

// One item's input, filled by the driver.
struct IndexFilesData {
    std::uint32_t counters[2];   // reset by IndexFiles
    std::uint32_t itemNumber;
    std::uint32_t itemInfoPosition;
    std::uint32_t indexNumber;   // the collection's number in the pass, from 1
    BUFFIO_TAG* granules;        // "xgx"
    IKSWordStream* title;        // either may be null
    IKSWordStream* content;
    int resume;  // set by the builder when it interrupts an item: 1 in the title, 2 in the content
};

struct envirtag;

// A new environment with the settings copied, or null without memory.
envirtag* InitializeIndexer(controls* settings);
// Starts collection into `wordNumbers`. 0x00040000; 0x8004F03E without memory.
HRESULT InitPhaseI(envirtag* env, BUFFIO_TAG* wordNumbers);
// Collects one item's words. 0x00040000; 0x8004F000 when the item was collected whole and the
// memory left is short (write a partial index next); 0x8004F037 when the item was interrupted for
// lack of memory or because a counter would pass 32 bits: the word stream and the word record keep
// where it stopped, and a call on a new collection with the same record goes on from there; the
// failures of the word streams, the site and the streams.
HRESULT IndexFiles(envirtag* env, IndexFilesData* item, KS_WORDINFO* title, KS_WORDINFO* content, ULONG flags);
// Ends collection. 0, or -1 when nothing was collected; *granules receives the granule count.
HRESULT EndIndexFiles(envirtag* env, void* reserved, ULONG* granules);
HRESULT EndPhaseI(envirtag* env);
void ShutDownIndexer(envirtag* env);
void AbortIndexer(envirtag* env);
// The derived flags (info number 5) of an index without words.
HRESULT MFIDeriveIndexSettings(controls* settings, ULONG* flags);

// Phase II, in this order after EndIndexFiles and EndPhaseI.
HRESULT OutputWordList(envirtag* env, BUFFIO_TAG* alpha);
HRESULT InitPhaseII(envirtag* env);
HRESULT AllocateWordMem(envirtag* env, BUFFIO_TAG* alpha);
HRESULT ReadNonRepeating(envirtag* env, BUFFIO_TAG* wordNumbers);
// Appends the hit lists of all words in index order to `out`.
HRESULT CompressIndex(envirtag* env, BUFFIO_TAG* out);
// Writes the word records to `words` and the word-list index to `wordIndex`.
HRESULT CompressAlpha(envirtag* env, BUFFIO_TAG* alpha, BUFFIO_TAG* words, BUFFIO_TAG* wordIndex);
// Fills the builder's numbers and packet lengths of `info`. 0x8004F03C for null arguments.
HRESULT MFILoadInfoPacket(envirtag* env, KS_MFI_InfoPacket* info);
HRESULT EndPhaseII(envirtag* env);

// Unused by the library itself: five-bit digits and a cut that keeps 0xF0-bracketed sequences whole.
void ksimake5bit000(unsigned char* out, int value);
int kstruncateword(const unsigned char* text, int length, int limit);
