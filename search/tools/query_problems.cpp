// The ksift tool's texts about queries it cannot search as written.
#include "search/tools/query_problems.h"

#include "search/query/query_language.h"

namespace ksiftcli {

namespace {

// A character that may stand inside a word: letters and digits, and any character from 128 up
// (whose class the conversion tables give).
bool WordCharacter(char16_t c)
{
    // A "-" after such a character belongs to the word, so FindSilentMark passes over the one in
    // "e-mail".
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c >= 0x80;
}

struct CodeText {
    HRESULT code;
    const char* text;
};

// QueryFailureText searches this list from the top. KSQ_E_END is not in it, because its text
// depends on the query as well as the code.
constexpr CodeText kParserFailures[] = {
    {KSQ_E_MEMORY, "out of memory"},
    {KSQ_E_TABLE_MEMORY, "out of memory"},
    {KSQ_E_SWITCH_LAST, "a switch (/name) must be followed by a word"},
    {KSQ_E_UNKNOWN, "unknown switch name after \"/\""},
    {KSQ_E_PROXIMITY, "the distance after \"/\" or \"=\" is not a number"},
    {KSQ_E_WITHIN, "/within needs \"=\" and a number, as in /within=5"},
    {KSQ_E_SUMMARY, "/summary= needs a field name or number"},
    {KSQ_E_EMPTY_PHRASE, "an empty phrase (\"\")"},
    {KSQ_E_WILDCARDS, "/nowildcard cannot be combined with /prefix or /partial_word"},
    {KSQ_E_SYNTAX,
     "NOT cannot stand under a word distance (/within=N or /N), /field takes no \"=\", "
     "and a range (< or >) needs a value"},
    {KSQ_E_NO_SWITCH, "\"/\" without a switch name"},
    {KSQ_E_EMPTY_WORD, "a word is empty once its punctuation is taken off"},
    {KSQ_E_NO_FIELDS, "the index holds no summary fields to search"},
    {KSQ_E_NO_TEXT, "the index holds no text to search"},
    {KSQ_E_FILENAME, "the index cannot be searched by file name"},
    {KSQ_E_LITERAL, "words under /nowildcard cannot be searched in an index"},
    {KSQ_E_NO_PROXIMITY, "the index keeps no word positions for a distance"},
    {KSQ_E_NO_WORD, "the query holds no word to search for"},
    {KSQ_E_CLOSE_AFTER_OP, "\")\" right after an operator: a word is missing"},
    {KSQ_E_TOO_LONG, "a word of 512 or more characters, or a field name of more than 509"},
    {KSQ_E_CLOSE_FIRST, "\")\" where a word should begin: an empty group, or one never opened"},
    {KSQ_E_TOO_DEEP, "parentheses nested more than 64 deep"},
};

// Whether a "(" outside the phrases of `query` is left without its ")".
bool GroupLeftOpen(const std::u16string& query)
{
    // Parentheses between quotes are plain text and must not count, so the scan tracks whether it
    // is inside a phrase. For "(a (b)" the count goes 1, 2, 1 and the group is reported as open.
    bool inPhrase = false;
    long open = 0;
    for (const char16_t c : query) {
        if (c == u'"') inPhrase = !inPhrase;
        if (inPhrase) continue;
        if (c == u'(') ++open;
        // A ")" with nothing open is ignored. If the count could fall below zero, the stray one in
        // ") (a" would hide the unclosed "(" after it.
        if (c == u')' && open > 0) --open;
    }
    return open > 0;
}

}  // namespace

// Scans once from the left and returns at the first mark found, so a query with several problems
// reports only the leftmost. A quote without a partner makes the rest of the text count as a
// phrase.
std::optional<QueryProblem> FindSilentMark(const std::u16string& query)
{
    bool inPhrase = false;
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char16_t c = query[i];
        if (c == u'"') {
            inPhrase = !inPhrase;
        } else if (inPhrase && (c == u'*' || c == u'?')) {
            // The position is the index of the wildcard itself, not of the phrase or word that
            // holds it.
            return QueryProblem{i,
                                "a wildcard (* or ?) cannot stand inside a phrase, whose words are whole "
                                "words: put the word with its wildcard outside the quotes"};
        } else if (!inPhrase && c == u'-' && (i == 0 || !WordCharacter(query[i - 1]))) {
            // A "-" is reported when it opens the query or follows something other than a word
            // character. In "a -b" the one at index 2 follows a space and is reported; in "a-b" it
            // follows a letter and is passed over.
            return QueryProblem{i,
                                "\"-\" is not an operator: to leave out the documents that hold a word, "
                                "write !word or NOT word"};
        }
    }
    return std::nullopt;
}

std::string QueryFailureText(long code, const std::u16string& query)
{
    // This one code covers two mistakes, so the query is scanned again to tell them apart: an
    // unclosed "(" is named first, and otherwise the text speaks of a missing word.
    if (static_cast<HRESULT>(code) == KSQ_E_END)
        return GroupLeftOpen(query) ? "a \"(\" is not closed with \")\""
                                    : "the query ends where a word is still needed: after AND, OR, NOT, "
                                      "&, |, !, .. or a switch";
    // The cast brings the code to the type of the table's constants, so both sides compare in the
    // same width and sign.
    for (const CodeText& entry : kParserFailures)
        if (entry.code == static_cast<HRESULT>(code)) return entry.text;
    return {};
}

}  // namespace ksiftcli
