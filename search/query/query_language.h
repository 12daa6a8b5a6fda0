// The vocabulary of the full-text query language: its keyword strings (operators, switches,
// summary-field names) by string number, the three keyword tables that name them, the character
// classes of the ASCII range, keyword lookup, and the parser's result codes. Read-only data,
// safe from any thread.
#pragma once

#include "platform/com/com_base.h"
#include "search/include/ks_results.h"

#include <cstdint>

// One keyword of a table: its string number (entry number-2 of total_table) and its value.
struct KSKeywordPair {
    ULONG number;
    ULONG value;
};

// The keyword strings; entry n-2 holds string number n (2..130). Empty entries are "".
inline constexpr int KS_TOTAL_TABLE_SIZE = 129;
extern const unsigned short* const total_table[KS_TOTAL_TABLE_SIZE];
// The string of number `number`, null outside 2..130.
const unsigned short* KSKeywordString(ULONG number);

// Operators by position: OR (value 0), NOT (1), AND (2).
inline constexpr ULONG KS_SEARCH_OPS = 3;
extern const KSKeywordPair dmelng_search_ops[KS_SEARCH_OPS];
// Switches and summary-field names in ascending code-unit order of their strings.
inline constexpr ULONG KS_SEARCH_SWITCHES = 72;
const KSKeywordPair* dmelng_search_switch();
// The summary-field names alone, same order.
inline constexpr ULONG KS_SEARCH_SUMM_FIELDS = 47;
const KSKeywordPair* dmelng_search_summ_fields();
ULONG get_search_switch_entries();
ULONG get_search_summ_field_entries();

// Switch values.
enum : ULONG {
    KSW_CASE = 0x10002,
    KSW_NOCASE,
    KSW_LINE,
    KSW_SENTENCE,
    KSW_PARAGRAPH,
    KSW_PAGE,
    KSW_HARDPAGE,
    KSW_FIELD,
    KSW_RECORD,
    KSW_DOCUMENT,
    KSW_ENTIRE,
    KSW_TEXT_ONLY,
    KSW_FIRSTPAGES,
    KSW_SUMMARY,
    KSW_WITHIN,
    KSW_NOWITHIN,
    KSW_NOWILDCARD,
    KSW_WILDCARD,
    KSW_PREFIX,
    KSW_NOPREFIX,
    KSW_NOSCAN,
    KSW_FILENAME,
    KSW_PARTIAL_WORD,
    KSW_NOPARTIAL_WORD,
    KSW_TITLESTREAM,
};

// Class bits of a query character.
inline constexpr unsigned short KSC_ALNUM = 0x0002;
inline constexpr unsigned short KSC_DIGIT = 0x0020;
inline constexpr unsigned short KSC_JOINER = 0x0080;
inline constexpr unsigned short KSC_WILDCARD = 0x2000;
inline constexpr unsigned short KSC_SYNTAX = 0x4000;
inline constexpr unsigned short KSC_RANGE = 0x8000;
// Classes of the characters below 128.
extern const unsigned short chartype[128];

// Binary search of `token` (already upper-cased) in `table` of `count` entries sorted by their
// strings (`strings` gives the string of a number): 1 and *value when found, else 2.
using KSStringOf = const unsigned short* (*)(ULONG number, const void* user);
int matchtbl(const unsigned short* token, const KSKeywordPair* table, ULONG count, KSStringOf strings,
             const void* user, ULONG* value);

// Results of the parser (component 0x83).
inline constexpr std::uint32_t KS_COMP_QUERY = 0x83;
constexpr HRESULT KSQueryFailure(std::uint32_t code)
{
    return KSFailure(KS_COMP_QUERY, code);
}
inline constexpr HRESULT KSQ_E_MEMORY = KSQueryFailure(0x00);        // no memory for a copy of the text
inline constexpr HRESULT KSQ_E_END = KSQueryFailure(0x07);           // the text ended where more was needed
inline constexpr HRESULT KSQ_E_SWITCH_LAST = KSQueryFailure(0x0A);   // a statement ends right after a switch
inline constexpr HRESULT KSQ_E_UNKNOWN = KSQueryFailure(0x0B);       // unknown switch, or unconvertible keyword
inline constexpr HRESULT KSQ_E_PROXIMITY = KSQueryFailure(0x18);     // proximity value not a number
inline constexpr HRESULT KSQ_E_WITHIN = KSQueryFailure(0x19);        // WITHIN without "="
inline constexpr HRESULT KSQ_E_SUMMARY = KSQueryFailure(0x1A);       // SUMMARY "=" with nothing after it
inline constexpr HRESULT KSQ_E_EMPTY_PHRASE = KSQueryFailure(0x1D);  // empty phrase
inline constexpr HRESULT KSQ_E_WILDCARDS = KSQueryFailure(0x1E);     // NOWILDCARD with PREFIX or PARTIAL_WORD
inline constexpr HRESULT KSQ_E_SYNTAX = KSQueryFailure(0x1F);        // NOT under proximity; FIELD=; bad range
inline constexpr HRESULT KSQ_E_NO_SWITCH = KSQueryFailure(0x22);     // "/" without a switch
inline constexpr HRESULT KSQ_E_EMPTY_WORD = KSQueryFailure(0x23);    // a word empty after stripping
inline constexpr HRESULT KSQ_E_NO_FIELDS = KSQueryFailure(0x24);     // field search, index has no fields
inline constexpr HRESULT KSQ_E_NO_TEXT = KSQueryFailure(0x25);       // text search, index has no text
inline constexpr HRESULT KSQ_E_FILENAME = KSQueryFailure(0x27);      // file-name search on a text index
inline constexpr HRESULT KSQ_E_LITERAL = KSQueryFailure(0x28);       // literal word on an index
inline constexpr HRESULT KSQ_E_NO_PROXIMITY = KSQueryFailure(0x29);  // proximity on an index without words
inline constexpr HRESULT KSQ_E_NO_WORD = KSQueryFailure(0x2A);       // the query holds no word
inline constexpr HRESULT KSQ_E_CLOSE_AFTER_OP = KSQueryFailure(0x2D);  // ")" after an operator
inline constexpr HRESULT KSQ_E_TOO_LONG = KSQueryFailure(0x2F);        // token of 512+, user field over 509
inline constexpr HRESULT KSQ_E_CLOSE_FIRST = KSQueryFailure(0x30);     // ")" at the start of a group
inline constexpr HRESULT KSQ_E_TOO_DEEP = KSQueryFailure(0x31);        // groups nested deeper than 64
inline constexpr HRESULT KSQ_E_INVALIDARG = KSQueryFailure(0x3A);      // null converter
inline constexpr HRESULT KSQ_E_TABLE_MEMORY = KSQueryFailure(0x3E);    // no memory for a table entry

// Limits of the language.
inline constexpr ULONG KSQ_MAX_TOKEN = 511;       // characters of one token
inline constexpr ULONG KSQ_MAX_USER_FIELD = 509;  // characters of a user field name
inline constexpr int KSQ_MAX_NESTING = 64;        // levels of parentheses
