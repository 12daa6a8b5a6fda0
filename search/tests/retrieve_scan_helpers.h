// Scan tests' documents: a word stream over a list of words with their boundaries and positions,
// a parse-table holder and one call that scans a document the way the scan context does.
#pragma once

#include "search/query/parse_table.h"
#include "search/retrieve/scan_evaluator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

struct ScanWord {
    std::string text;
    std::uint32_t boundaries = 0;  // KS_WORD_LINE, _SENTENCE, _PARAGRAPH
    std::uint32_t position = 0;    // 0: the word's place in the list, from 1
    std::uint32_t field = 0;       // summary field number, 0 none
};

struct FreeParseTable {
    void operator()(table_deftag* t) const;  // frees the scan's location lists too
};
using TablePtr = std::unique_ptr<table_deftag, FreeParseTable>;

// The query's parse table (null when it does not parse).
TablePtr ParseScanQuery(const std::string& query, unsigned long indexBits);

struct ScanRun {
    HRESULT hr = 0;
    ULONG relevance = 0;
    std::uint32_t lastPosition = 0;  // of the last word read
    std::uint32_t wordsRead = 0;     // GetNextWord calls
    std::uint32_t marks = 0;         // ChangeSettings(0x800, 0) calls
};

// Clears the table and scans `words`; `extraFlags` are added to the search word's flags and a
// non-zero `field` is forced on every word.
ScanRun Scan(table_deftag* table, const std::vector<ScanWord>& words, IKSNotifySite* site = nullptr,
             ULONG extraFlags = 0, int field = 0);

}  // namespace kstest
