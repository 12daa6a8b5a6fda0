// Scanning a document's words against a parse table.
#include "search/retrieve/scan_evaluator.h"

#include "search/base/word_order.h"
#include "search/retrieve/scan_locations.h"

#include <algorithm>
#include <vector>

namespace {

// The stream marks matching words once told so (ChangeSettings(0x800, 0)).
constexpr ULONG kMarkedWord = 0x800;
// Boundary bits of the granularities a word may close.
constexpr ULONG kBoundaryBits = 0x2FE;
// The notify site hears of the scan every this many words.
constexpr std::uint32_t kStatusEvery = 8;

// Runs a document's words through a parse table and reports whether the query holds. For each
// word, search_evaluator lets match_all_words mark the matching word entries, then test_operators
// folds the operator table over a stack of operands. Matches, operator results and locations live
// in the table itself and persist from word to word until a word closes their granule. A table
// therefore serves one scan at a time, and ClearSearchTable empties it for the next. Queries with
// a NOT are decided only where a granule ends, others as soon as a match makes them true.
location_enttag*& Locations(void*& slot)
{
    return reinterpret_cast<location_enttag*&>(slot);
}
location_enttag* ListOf(void* slot)
{
    return static_cast<location_enttag*>(slot);
}

bool HasNot(const table_deftag* table)
{
    return (table->ops->flags & KSOT_NOT) != 0;
}
// When this holds, the position of every matching word is recorded, not just those of entries
// flagged for proximity, because operators then compare positions.
bool HasOrdered(const table_deftag* table)
{
    return (table->ops->flags & KSOT_ORDERED) != 0 || table->ops->orderedProximity != 0;
}

// One operand on the evaluation stack.
struct Operand {
    bool value = false;
    std::uint32_t position = 0;       // 0 none
    location_enttag* list = nullptr;  // borrowed from the entry
};

HRESULT Ordered(op_enttag& op, const Operand& left, const Operand& right, Operand* out)
{
    location_enttag*& list = Locations(op.locations);
    if (left.value && right.value) {
        clear_location_list(list);
        bool found = false;
        if (const HRESULT hr = find_within(op.proximity, left.list, right.list, true, &list, &found);
            FAILED(hr))
            return hr;
        *out = Operand{found, find_location(list, 0, 0), list};
        return 0;
    }
    // An earlier success in the same granule stands even though one side is false now.
    if (op.resultFlag != 0) {
        *out = Operand{true, find_location(list, 0xFFFFFFFFu, 1), list};
        return 0;
    }
    const std::uint32_t p = left.position;
    const std::uint32_t q = right.position;
    // A NOT flips an operand's value but keeps its position, so a position may be set while the
    // value is false. Left at 9 and right at 4 hold here with position 4; left at 4 and right at 9
    // do not.
    if (p != 0 && q != 0 && q < p)
        *out = Operand{true, q, list};
    else if (left.value && p == 0 && q != 0)
        *out = Operand{true, q, list};
    else if (right.value && q == 0 && p != 0)
        *out = Operand{true, p, list};
    else
        *out = Operand{false, 0, list};
    return 0;
}

HRESULT And(op_enttag& op, const Operand& left, const Operand& right, bool ordered, Operand* out)
{
    location_enttag*& list = Locations(op.locations);
    if (left.value && right.value) {
        if (op.proximity != 0) {
            clear_location_list(list);
            bool found = false;
            if (const HRESULT hr = find_within(op.proximity, left.list, right.list, false, &list, &found);
                FAILED(hr))
                return hr;
            // The list was just rebuilt from the current positions, but an earlier find still
            // counts through resultFlag.
            if (found || op.resultFlag != 0) {
                *out = Operand{true, find_location(list, 0, 0), list};
                return 0;
            }
            *out = Operand{false, 0, list};
            return 0;
        }
        if (ordered) {
            const std::uint32_t low = std::min(left.position, right.position);
            const std::uint32_t high = std::max(left.position, right.position);
            // Position 0 means none, so the other side then supplies both ends: 0 and 7 record 7
            // to 7, while 3 and 7 record 3 to 7. With two zeros nothing is recorded.
            const std::uint32_t first = low != 0 ? low : high;
            if (first != 0)
                if (const HRESULT hr = insert_a_location(&list, first, high, true); FAILED(hr)) return hr;
        }
        *out = Operand{true, find_location(list, 0, 0), list};
        return 0;
    }
    *out = Operand{op.resultFlag != 0, find_location(list, 0, 0), list};
    return 0;
}

HRESULT Or(op_enttag& op, const Operand& left, const Operand& right, bool ordered, Operand* out)
{
    location_enttag*& list = Locations(op.locations);
    // The merged positions also serve an ordered operator above, which needs them to place the OR.
    if (op.proximity != 0 || ordered) {
        if (left.value)
            if (const HRESULT hr = combine_location_lists(&list, left.list); FAILED(hr)) return hr;
        if (right.value)
            if (const HRESULT hr = combine_location_lists(&list, right.list); FAILED(hr)) return hr;
    }
    *out = Operand{left.value || right.value || op.resultFlag != 0, find_location(list, 0, 0), list};
    return 0;
}

// Clears the result and locations of one operator-table entry.
void ClearEntry(op_enttag& e)
{
    // A word operator keeps its state in the word entry it points to, the other operators in their
    // own entry, so the two are cleared in different places.
    if (e.type == KSOP_WORD && e.word != nullptr) {
        e.word->match = 0;
        clear_location_list(ListOf(e.word->locations));
    } else {
        e.resultFlag = 0;
        clear_location_list(ListOf(e.locations));
    }
}

// Entries of every granularity whose granule this word closes start afresh.
void ResetClosedGranules(table_deftag* table, ULONG boundaries)
{
    const ULONG closed = boundaries & kBoundaryBits;
    if (closed == 0) return;
    for (ULONG i = 0; i < table->ops->count; ++i) {
        op_enttag& e = table->ops->entries[i];
        if ((e.granularity & closed) != 0) ClearEntry(e);
    }
}

// Drops the remembered results of the listed entries, so that the evaluation following it at a
// granule's end is not decided by a success from before an excluded word turned up. A table
// without such a list is left alone.
void ResetNotList(table_deftag* table)
{
    const not_resettag* reset = table->grans->notReset;
    if (reset == nullptr) return;
    for (ULONG i = 0; i < reset->count; ++i)
        ClearEntry(*reset->entries[i]);
}

bool EqualUnits(const unsigned short* a, const unsigned short* b, ULONG length)
{
    return std::equal(a, a + length, b);
}

}  // namespace

// The mask is copied because search_evaluator may add a bit to it during a scan; the table's own
// mask stays unchanged.
scan_searchword MakeSearchWord(const table_deftag* table)
{
    return scan_searchword{table->ops->flags, table->grans->mask};
}

bool match_word(const word_ent_st& entry, const unsigned short* text, ULONG length, ULONG field)
{
    // A field entry needs a word that lies in some field. Its own field 0 accepts any of them,
    // while field 3 rejects a word in field 5. Entries without the flag ignore fields.
    if ((entry.flags & KSWF_FIELD) != 0 && (field == 0 || (entry.field != 0 && entry.field != field)))
        return false;
    const bool literal = (entry.flags & KSWF_LITERAL) != 0;
    if (literal && (entry.flags & KSWF_CASE) != 0)
        return length == entry.length1 && EqualUnits(text, entry.text1, length);
    if (literal && (entry.flags & KSWF_NOCASE) != 0) {
        if (length != entry.length1) return false;
        // Each unit may match either form on its own, so with forms AB and ab the word aB matches
        // too. Past the end of the second form only the first one counts.
        for (ULONG k = 0; k < length; ++k)
            if (text[k] != entry.text1[k] && (k >= entry.length2 || text[k] != entry.text2[k])) return false;
        return true;
    }
    // Everything else is a pattern, including a literal with neither case flag. For an exact-case
    // match the first form is passed twice, so no second form can match; a result of 0 means a
    // match.
    const bool caseOnly = (entry.flags & KSWF_CASE) != 0 || entry.text2 == nullptr;
    auto* word = const_cast<unsigned short*>(text);
    return word_pattern_up_low(word, length, entry.text1, entry.length1, caseOnly ? entry.text1 : entry.text2,
                               caseOnly ? entry.length1 : entry.length2) == 0;
}

HRESULT match_all_words(table_deftag* table, const KS_WORDINFO& word, ULONG field, bool* matched)
{
    *matched = false;
    if (word.length == 0) return 0;
    const unsigned short lead = word.text[0];
    // A quick filter on the first unit, which spares most words the loop below. Units from 256 up
    // share the last slot, so for them it only tells whether any entry may start that high.
    if (table->lead->entry[std::min<unsigned>(lead, 256)] == 0) return 0;
    const bool noteAll = HasOrdered(table);
    word_tabletag& words = *table->words;
    // The loop does not stop at the first match, since several entries can fit one word and each
    // operator looks at its own entry.
    for (ULONG i = 0; i < words.count; ++i) {
        word_ent_st& entry = words.entries[i];
        if (!match_word(entry, word.text, word.length, field)) continue;
        *matched = true;
        // Counts matching entries, not words: a word that fits two entries adds 2, and the
        // relevance grows with it.
        ++words.matchCounter;
        entry.match = 1;
        if (noteAll || (entry.flags & KSWF_PROXIMITY) != 0)
            if (const HRESULT hr =
                    insert_a_location(&Locations(entry.locations), word.wordNumber, word.wordNumber, true);
                FAILED(hr))
                return hr;
    }
    return 0;
}

// Evaluates the table in postfix order: words push an operand, NOT changes the top one, and the
// binary operators replace two by one. A malformed table (a missing word, too few operands, an
// unknown type) is no error; the query just does not hold.
HRESULT test_operators(table_deftag* table, bool* root)
{
    *root = false;
    const bool ordered = HasOrdered(table);
    std::vector<Operand> stack;
    op_tabletag& ops = *table->ops;
    for (ULONG i = 0; i < ops.count; ++i) {
        op_enttag& e = ops.entries[i];
        if (e.type == KSOP_WORD) {
            if (e.word == nullptr) return 0;
            location_enttag* list = ListOf(e.word->locations);
            stack.push_back(Operand{e.word->match != 0, find_location(list, 0, 0), list});
            continue;
        }
        if (e.type == KSOP_NOT) {
            if (stack.empty()) return 0;
            // Only the value flips; position and list stay, and Ordered relies on that.
            stack.back().value = !stack.back().value;
            continue;
        }
        if (stack.size() < 2) return 0;
        // The right operand was pushed last, so it comes off first; swapping the two would reverse
        // ordered operators.
        const Operand right = stack.back();
        stack.pop_back();
        const Operand left = stack.back();
        Operand result;
        HRESULT hr = 0;
        switch (e.type) {
            case KSOP_ORDERED:
                hr = Ordered(e, left, right, &result);
                break;
            case KSOP_AND:
                hr = And(e, left, right, ordered, &result);
                break;
            case KSOP_OR:
                hr = Or(e, left, right, ordered, &result);
                break;
            default:
                return 0;
        }
        if (FAILED(hr)) return hr;
        // Success is remembered in the entry, so later evaluations still see it after the words
        // have moved on. Only a clearing of the entry takes it back.
        if (result.value) e.resultFlag = 1;
        stack.back() = result;
    }
    *root = stack.size() == 1 && stack.back().value;
    return 0;
}

void eval_SetRelevance(SCANDATA_tag* scan, const KS_WORDINFO& info)
{
    const ULONG matches = scan->table->words->matchCounter;
    if ((scan->search->flags & KSOT_SCAN) != 0) {
        scan->relevance = matches;
        return;
    }
    // Matches per 10000 words read, so 3 matches by word 200 give 150. The lower bound of 10
    // tempers early hits: one match at word 2 gives 1000 and not 5000. The product is formed in 64
    // bits so that it cannot overflow.
    const std::uint64_t p = std::clamp<std::uint32_t>(info.wordNumber, 10, 10000);
    scan->relevance = static_cast<ULONG>(std::uint64_t{matches} * 10000 / p);
}

HRESULT search_evaluator(IKSWordStream* words, KS_WORDINFO* info, SCANDATA_tag* scan, int field)
{
    table_deftag* table = scan->table;
    scan_searchword& search = *scan->search;
    const bool hasNot = HasNot(table);
    const bool toEnd = (search.flags & KSOT_SCAN_TO_END) != 0;
    const ULONG notMask = table->ops->notGranularityMask;
    const auto matchNow = [&]() {
        eval_SetRelevance(scan, *info);
        return kScanMatch;
    };
    bool satisfied = false;  // the query held at some point (a scan to the end)
    bool pending = true;     // words were read since the last granule evaluation
    for (std::uint32_t read = 1;; ++read) {
        // The site can stop a long scan here: a failing status ends it with that status.
        if (read % kStatusEvery == 0 && scan->site != nullptr)
            if (const HRESULT hr = scan->site->UpdateStatus(1, 0, 0); FAILED(hr)) return hr;
        const HRESULT next = words->GetNextWord();
        if (FAILED(next)) return next;
        // The end of the words closes the open granule: a query with a NOT is settled only at a
        // granule's end, and a scan to the end reports whether the query ever held.
        const auto close = [&]() -> HRESULT {
            // Skipped when the last word already closed the NOT granule, because that evaluation
            // has been counted.
            if (hasNot && pending) {
                ResetNotList(table);
                bool root = false;
                if (const HRESULT hr = test_operators(table, &root); FAILED(hr)) return hr;
                satisfied = satisfied || root;
            }
            return satisfied ? matchNow() : kScanNoMatch;
        };
        // A word stream hands out its last word together with the end flag: that word counts too.
        const bool atEnd = next == 1 || (info->flags & KS_WORD_END) != 0;
        if (atEnd && info->length == 0) return close();
        pending = true;
        // A field given by the caller overrides the one the stream reports.
        const ULONG wordField = field != 0 ? static_cast<ULONG>(field) : info->field;
        bool evaluated = false;
        if (info->length > 0) {
            bool matched = false;
            if (const HRESULT hr = match_all_words(table, *info, wordField, &matched); FAILED(hr)) return hr;
            if (matched) {
                if (hasNot && table->ops->orderedProximity != 0) {
                    // Marked words then pass the granularity test below, so the operators are
                    // evaluated at them as well as at granule ends.
                    search.granularity |= kMarkedWord;
                    words->ChangeSettings(kMarkedWord, 0);
                }
                // Without a NOT, a further word in the granule cannot undo a success, so the query
                // can be tested at once. With a NOT, a later word may still exclude the granule.
                if (!hasNot) {
                    evaluated = true;
                    bool root = false;
                    if (const HRESULT hr = test_operators(table, &root); FAILED(hr)) return hr;
                    if (root) {
                        if (!toEnd) return matchNow();
                        satisfied = true;
                    }
                }
            }
        }
        // Skipped if this word was just evaluated, since nothing has changed since then.
        if ((info->flags & search.granularity) != 0 && !evaluated) {
            const bool closesNot = hasNot && (info->flags & notMask) != 0;
            if (closesNot) ResetNotList(table);
            bool root = false;
            if (const HRESULT hr = test_operators(table, &root); FAILED(hr)) return hr;
            // With a NOT, a true result in mid-granule is provisional and counts only at the
            // closing word.
            if (root && (!hasNot || closesNot)) {
                if (!toEnd) return matchNow();
                satisfied = true;
            }
            if (closesNot) pending = false;
        }
        if (atEnd) return close();
        // Done last, so the word that closes a granule still belongs to it.
        ResetClosedGranules(table, info->flags);
    }
}

// Empties the whole table whatever the granularity. The location slots keep their lists for reuse;
// remove_locations and remove_operator_lists free them.
void ClearSearchTable(table_deftag* table)
{
    word_tabletag& words = *table->words;
    for (ULONG i = 0; i < words.count; ++i) {
        words.entries[i].match = 0;
        clear_location_list(ListOf(words.entries[i].locations));
    }
    op_tabletag& ops = *table->ops;
    for (ULONG i = 0; i < ops.count; ++i) {
        ops.entries[i].resultFlag = 0;
        clear_location_list(ListOf(ops.entries[i].locations));
    }
    words.matchCounter = 0;
}

// Takes the address of each slot, unlike the clearing functions, because the list itself goes and
// not just its contents.
void remove_locations(word_tabletag* words)
{
    for (ULONG i = 0; i < words->count; ++i)
        free_location_list(&Locations(words->entries[i].locations));
}

// The counterpart for operator entries. Both are needed to free a table's locations, as word and
// operator entries hold separate lists.
void remove_operator_lists(op_tabletag* ops)
{
    for (ULONG i = 0; i < ops->count; ++i)
        free_location_list(&Locations(ops->entries[i].locations));
}
