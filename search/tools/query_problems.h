// What the ksift tool tells a user about a query that cannot be searched as written: the marks the
// engine's query language would silently read as spaces though a user means them as operators (a
// leading "-", a wildcard inside a phrase), and the parser's failures in words. Pure functions of
// the query text; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ksiftcli {

// A query problem: where it is (in UTF-16 units from the start of the text) and what it is.
struct QueryProblem {
    std::size_t position;
    std::string text;
};

// The first mark in `query` that the query language would drop without a word: a "-" at the start
// of a word outside a phrase (not an operator: "!" and NOT leave out a word), or "*" or "?" inside a
// phrase (a phrase holds whole words). std::nullopt when there is none.
std::optional<QueryProblem> FindSilentMark(const std::u16string& query);

// The parser's failure `code` (0x8083F0nn) for `query` in words, or an empty text for a code that
// is not one of the parser's.
std::string QueryFailureText(long code, const std::u16string& query);

}  // namespace ksiftcli
