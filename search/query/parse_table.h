// The parse table: the one block the query parser builds and every evaluator reads. It holds the
// query's words in their three matching forms, its operators in postfix order, the lead table of
// possible first characters, the granularity lists and the NOT reset list. One allocation
// (dmeMemAlloc) whose first word is its own allocation handle; freed whole with KSFreeParseTable.
#pragma once

#include "platform/com/com_base.h"

// Word entry.
struct word_ent_st {
    word_ent_st* next;      // next word of the table, null for the last
    void* handle;           // allocation handle while the entry is the parser's
    ULONG flags;            // KSWF_* and the range flags
    ULONG field;            // summary field number; 0 any field
    ULONG match;            // set to 1 by evaluation when a document word matched
    void* locations;        // evaluation's location list, null at first
    ULONG firstPages;       // 1 when read under FIRSTPAGES
    ULONG textSize;         // bytes of the three texts (with terminators)
    ULONG length1, length2, length3;
    unsigned short* text1;  // lower-case form
    unsigned short* text2;  // upper-case form
    unsigned short* text3;  // again the first form
};

// Word flags.
enum : ULONG {
    KSWF_CASE = 0x1,
    KSWF_NOCASE = 0x2,
    KSWF_LITERAL = 0x4,
    KSWF_QUESTION = 0x8,
    KSWF_STAR = 0x10,
    KSWF_FIELD = 0x20,
    KSWF_TEXT_ONLY = 0x40,
    KSWF_PROXIMITY = 0x80,
    KSWF_NOWILDCARD = 0x100,
    KSWF_FILENAME = 0x400,
    KSWF_PHRASE = 0x800,
    KSWF_TITLESTREAM = 0x1000,
    KSWF_RANGE_GT2 = 0x04000000,
    KSWF_RANGE_EQ2 = 0x08000000,
    KSWF_RANGE_LT2 = 0x10000000,
    KSWF_RANGE_GT1 = 0x20000000,
    KSWF_RANGE_EQ1 = 0x40000000,
    KSWF_RANGE_LT1 = 0x80000000,
};

// Operator types.
enum : ULONG { KSOP_WORD = 0, KSOP_NOT = 1, KSOP_ORDERED = 2, KSOP_AND = 3, KSOP_OR = 4 };
inline constexpr ULONG KSOP_ID_OPERATOR = 0xFFFF;

// Operator-table entry, in postfix order.
struct op_enttag {
    ULONG id;           // 0xFFFF for an operator, else the word's number from 1
    ULONG type;         // KSOP_*
    ULONG proximity;    // words, 0 none
    ULONG granularity;  // 1 << granularity code
    ULONG* result;      // a word's match flag; an operator's own resultFlag
    void* locations;    // evaluation's location list (operators), null at first
    word_ent_st* word;  // the word (words)
    ULONG resultFlag;   // an operator's result, zero at first
};

// Operator-table flags.
enum : ULONG {
    KSOT_SCAN = 0x80000000,
    KSOT_GRAN_DIFFERS = 0x40000000,
    KSOT_ORDERED = 0x10000000,
    KSOT_NOT = 0x08000000,
    KSOT_SCAN_TO_END = 0x8000,
};

// Word-table flags.
enum : ULONG {
    KSWT_FIRSTPAGES = 0x1,
    KSWT_ALL_FIRSTPAGES = 0x2,
    KSWT_MATCH_ALL = 0x4,
    KSWT_TITLE = 0x8,
    KSWT_OTHER = 0x10,
    KSWT_LITERAL = 0x20,
};

struct lead_tabletag {
    unsigned char entry[257];  // 1 when some word may begin with c; 256 stands for c >= 256
};

struct word_tabletag {
    ULONG count;
    ULONG flags;
    ULONG matchCounter;
    word_ent_st* entries;  // `count` entries, in the order read
};

struct op_tabletag {
    ULONG count;
    ULONG flags;
    ULONG orderedProximity;
    ULONG notGranularityMask;
    op_enttag* entries;  // `count` entries, postfix order
};

// A list of result flags: count, then the pointers.
struct gran_listtag {
    ULONG count;
    ULONG** flags;
};
struct not_resettag {
    ULONG count;
    op_enttag** entries;
};
struct gran_pairtag {
    ULONG granularity;  // 1 << code
    gran_listtag* list;
};
struct gran_glisttag {
    ULONG count;  // distinct granularities
    ULONG mask;
    not_resettag* notReset;  // null when the query has no NOT
    gran_pairtag* pairs;     // `count` pairs, lowest granularity first
};

struct query_texttag {
    ULONG bytes;            // the cleaned query text's length in bytes
    unsigned short* text;   // without terminator
};

struct table_deftag {
    void* handle;  // allocation handle of the whole table
    lead_tabletag* lead;
    word_tabletag* words;
    op_tabletag* ops;
    gran_glisttag* grans;
    query_texttag* text;
};

// Frees a parse table (null accepted). Evaluation's location lists must be gone already.
void KSFreeParseTable(void* table);
