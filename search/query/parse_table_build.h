// Building the parse table (parse_table.h) from what the query reader read.
#pragma once

#include "search/query/parse_table.h"
#include "search/query/query_reader.h"

#include <vector>

// Moves the operands of unordered binary operators so that sub-expressions holding an ordered
// operator come first (the operands of an ordered operator stay as they are). Tables of fewer
// than three entries are left alone.
void order_first(std::vector<KSParsedOp>& ops);
// Indexes (postfix order) of every NOT entry and of the top entry of every operand holding a NOT.
std::vector<size_t> KSNotResetEntries(const std::vector<KSParsedOp>& ops);
// 0 and the table in *out (freed with KSFreeParseTable), or 0x8083F03E when memory runs out.
// `in.ops` is reordered by order_first.
HRESULT KSBuildParseTable(KSParseOutput& in, void** out);
