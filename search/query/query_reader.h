// The reading half of the query parser: cleans a query text, breaks ideographic runs, and reads
// it into word entries and postfix operator entries, with the index capability checks. The parse
// table is built from its output by KSBuildParseTable. One reader per parse.
#pragma once

#include "platform/com/com_base.h"
#include "search/include/ks_interfaces.h"

#include <string>
#include <vector>

struct KSParsedWord {
    ULONG flags = 0;
    ULONG field = 0;
    ULONG firstPages = 0;
    std::u16string form1, form2, form3;
};

struct KSParsedOp {
    ULONG id = 0;    // 0xFFFF operator, else word number from 1
    ULONG type = 0;  // KSOP_*
    ULONG proximity = 0;
    ULONG granularity = 8;  // the code (0-8)
};

struct KSParseOutput {
    std::vector<KSParsedWord> words;
    std::vector<KSParsedOp> ops;  // postfix order
    std::u16string text;          // the cleaned text
    ULONG opFlags = 0x70;
    ULONG smallestProximity = 0;  // smallest non-zero proximity of any operator (0: none)
    ULONG highestNotGranularity = 0;
    bool hasNot = false;
    bool hasOrdered = false;
    bool noScan = false;
    bool matchAll = false;
    bool literalWord = false;
};

// One keyword of the language in force: its text, value and string number.
struct KSKeyword {
    const unsigned short* text;
    ULONG value;
    ULONG number;
};
// The keywords a parse matches: switches and fields sorted by text, operators by position
// (OR, NOT, AND).
struct KSKeywords {
    std::vector<KSKeyword> switches, ops, fields;
};
// The built-in keywords of total_table.
const KSKeywords& KSStandardKeywords();

// Conversion mode: every keyword read is rewritten as `target`'s string of the same number.
struct KSConversion {
    IKSLangCodes* target = nullptr;
    std::u16string out;
    size_t copied = 0;  // the source is copied up to here
};

// Cleans `text` by the character classes (classes from 128 up from `convert`, or letters when
// there is none); the length is kept.
std::u16string KSPrescanQuery(const std::u16string& text, IKSCharConvert* convert);
// Separates ideographic runs into one-character words, quoting runs outside phrases. The result
// may be up to three times as long as the input, plus two quotes per run.
std::u16string KSKanjiSeqBreak(const std::u16string& text, IKSCharConvert* convert);

// Reads `text` (already cleaned) into `out`. 0 or a 0x8083F0cc code with *errorPos set.
// With `conversion`, builds its output instead (no index checks are made then).
HRESULT KSReadQuery(const std::u16string& text, IKSCharConvert* convert, ULONG indexBits,
                    ULONG parseFlags, const KSKeywords& keywords, KSConversion* conversion,
                    KSParseOutput& out, ULONG* errorPos);
