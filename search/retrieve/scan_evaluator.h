// The scan evaluator: checks one document's word stream against a parse table, with no index. Each
// word read is matched against the query words (marking them and noting their positions); the
// postfix operator table is evaluated after a matching word and at granule boundaries, and the scan
// stops at the first moment the document satisfies the query. All state lives in the parse table,
// so one table serves one scan at a time; ClearSearchTable readies it for the next document and
// remove_locations / remove_operator_lists free what the scan hung on it.
#pragma once

#include "search/include/ks_interfaces.h"
#include "search/include/ks_word_records.h"
#include "search/query/parse_table.h"

#include <cstdint>

// Results of search_evaluator.
inline constexpr HRESULT kScanMatch = 0x00040000;
inline constexpr HRESULT kScanNoMatch = static_cast<HRESULT>(0x80040000);

// The evaluator's view of the query: operator-table flags and the granularity word (the
// granularity list's mask, plus 0x800 once the stream was told to mark matching words).
struct scan_searchword {
    ULONG flags;
    ULONG granularity;
};

struct SCANDATA_tag {
    ULONG relevance;          // set after a match
    table_deftag* table;      // borrowed
    scan_searchword* search;  // borrowed
    IKSNotifySite* site;      // borrowed; may be null
};

// Fills a search word for `table`.
scan_searchword MakeSearchWord(const table_deftag* table);

// Reads `words` (which fills `info`) until the document satisfies the query: kScanMatch, with the
// relevance stored; kScanNoMatch when the words run out first; a failure of the stream or of the
// site; 0x8004F03E when memory for a location list runs out. `field` non-zero forces that field
// number on every word.
HRESULT search_evaluator(IKSWordStream* words, KS_WORDINFO* info, SCANDATA_tag* scan, int field);
// Clears every word's match flag and locations, every operator's result and locations and the
// match counter.
void ClearSearchTable(table_deftag* table);
// Free the location lists of the words / of the operators.
void remove_locations(word_tabletag* words);
void remove_operator_lists(op_tabletag* ops);

// Matches one document word against every query word (after the lead table); marks, counts and
// notes the positions of those that match. 0 or 0x8004F03E; *matched tells whether any did.
HRESULT match_all_words(table_deftag* table, const KS_WORDINFO& word, ULONG field, bool* matched);
// Whether the document word (`text`, `length`, field number `field`) matches the entry.
bool match_word(const word_ent_st& entry, const unsigned short* text, ULONG length, ULONG field);
// Evaluates the postfix operator table; *root receives the value of the whole query. 0 or
// 0x8004F03E.
HRESULT test_operators(table_deftag* table, bool* root);
// Stores the relevance: the match count, or when the table does not ask for that, the match count
// × 10000 / the last position held between 10 and 10000.
void eval_SetRelevance(SCANDATA_tag* scan, const KS_WORDINFO& info);
