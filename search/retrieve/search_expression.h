// SearchExpression: evaluates one parse table against one index into one register. The table's
// operator entries (postfix) are walked with a register stack: a word pushes the register of its
// word records, an operator pops its operands and pushes the result. An estimate of the words' hit
// counts first allows two short cuts: an AND-only query with an absent word is empty at once, and
// on a word-level index a rare word's documents filter the gathering of the other words. A word
// whose positions no operator reads (a lone word, the operand of a NOT) keeps documents only. One
// search, one thread.
#pragma once

#include "search/query/parse_table.h"
#include "search/retrieve/registers.h"

#include <cstdint>

// Hit counts of the estimate's short cuts.
inline constexpr std::uint32_t kFilterHits = 1000;
inline constexpr std::uint32_t kFilterRatio = 5;

class SearchExpression {
  public:
    // Both borrowed. 0.
    HRESULT Init(IndexInfo* info, table_deftag* table);
    // Evaluates the table; *result (released first when set) receives the register, which the
    // caller releases. 0; 0x8082F03A for a missing table or `result`; 0x8082F0CB when the table's
    // operators do not leave one register; register and term failures; any answer but 0 of the
    // site after an entry (the evaluation then stops with that answer).
    HRESULT GetResult(Register** result, GranuleHitToItem* map, RelevanceCalculator* calculator);

  private:
    IndexInfo* m_info = nullptr;
    table_deftag* m_table = nullptr;
};
