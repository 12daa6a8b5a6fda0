// Building the parse table from the reader's output: one allocation laid out as parse_table.h
// describes. The postfix tree walks (ordered operands first, the NOT reset list) use explicit
// stacks so that long chains of terms cannot exhaust the call stack.
#include "search/query/parse_table_build.h"

#include "search/base/memory.h"
#include "search/query/query_language.h"

#include <cstring>
#include <limits>

namespace {

// Packs the parser's output into one zeroed memory block holding the whole parse table.
// KSBuildParseTable reorders the postfix operators, adds up the padded sizes of the parts to get
// their offsets, allocates once and fills the parts in. Word entries are filled before operators
// point at their match flags, and granularities stay codes until the lists are grouped by them.
// Tree and Contains recover the operand structure from the postfix order, for the reordering and
// for the NOT list. Align rounds a size up to a multiple of 8, 13 to 16, so that each part starts
// at an 8-byte offset.
constexpr size_t Align(size_t n)
{
    return (n + 7) & ~size_t{7};
}

// The operand structure of a postfix table: children of each entry.
struct Tree {
    std::vector<size_t> left, right;  // right unused (npos) for NOT; both npos for words
    static constexpr size_t npos = std::numeric_limits<size_t>::max();

    explicit Tree(const std::vector<KSParsedOp>& ops) : left(ops.size(), npos), right(ops.size(), npos)
    {
        // Holds the roots of the operands not yet consumed. For word 0, word 1 and AND at 2,
        // entries 0 and 1 are pushed, then entry 2 takes both as children and stands in their
        // place. The input must be valid postfix, because back() needs a non-empty stack.
        std::vector<size_t> stack;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].type == KSOP_NOT) {
                left[i] = stack.back();
                stack.back() = i;
            } else if (ops[i].type != KSOP_WORD) {
                // The operand pushed last is on top, so the right child comes off before the left.
                right[i] = stack.back();
                stack.pop_back();
                left[i] = stack.back();
                stack.back() = i;
            } else {
                stack.push_back(i);
            }
        }
    }
};

// Whether each entry's subtree holds an entry of `type`.
std::vector<bool> Contains(const std::vector<KSParsedOp>& ops, const Tree& tree, ULONG type)
{
    std::vector<bool> has(ops.size(), false);
    // In postfix order children stand before their operator, so one forward pass finds their
    // answers ready.
    for (size_t i = 0; i < ops.size(); ++i) {
        has[i] = ops[i].type == type;
        if (tree.left[i] != Tree::npos && has[tree.left[i]]) has[i] = true;
        if (tree.right[i] != Tree::npos && has[tree.right[i]]) has[i] = true;
    }
    return has;
}

}  // namespace

void order_first(std::vector<KSParsedOp>& ops)
{
    // An operator with two operands needs at least three entries, so a shorter table has nothing
    // to swap.
    if (ops.size() < 3) return;
    const Tree tree(ops);
    const std::vector<bool> ordered = Contains(ops, tree, KSOP_ORDERED);
    struct Frame {
        size_t node;
        int stage;
    };
    std::vector<KSParsedOp> result;
    result.reserve(ops.size());
    // The walk starts at the last entry, the root of a postfix expression; stage counts the
    // children already entered.
    std::vector<Frame> stack{{ops.size() - 1, 0}};
    while (!stack.empty()) {
        // This must be a copy: it keeps the old stage for children[] after the increment below,
        // and it outlives the push_back, which may move the stack's storage.
        const Frame frame = stack.back();
        const KSParsedOp& op = ops[frame.node];
        size_t first = tree.left[frame.node];
        size_t second = tree.right[frame.node];
        // Operands change places when only the second one holds an ORDERED: A B C ORDERED AND
        // becomes B C ORDERED A AND. The operands of an ORDERED itself keep their order.
        if (second != Tree::npos && op.type != KSOP_ORDERED && ordered[second] && !ordered[first])
            std::swap(first, second);
        const size_t children[2] = {first, second};
        const int count = first == Tree::npos ? 0 : second == Tree::npos ? 1 : 2;
        if (frame.stage < count) {
            ++stack.back().stage;
            stack.push_back({children[frame.stage], 0});
        } else {
            // An entry is written after its children, so the result is postfix again.
            result.push_back(op);
            stack.pop_back();
        }
    }
    ops = std::move(result);
}

std::vector<size_t> KSNotResetEntries(const std::vector<KSParsedOp>& ops)
{
    std::vector<size_t> listed;
    if (ops.empty()) return listed;
    const Tree tree(ops);
    const std::vector<bool> hasNot = Contains(ops, tree, KSOP_NOT);
    std::vector<bool> mark(ops.size(), false);
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].type == KSOP_NOT) mark[i] = true;
        // Marks each operand that has a NOT within it. In A NOT B AND C OR, the NOT and the AND
        // are listed but the OR is not: a root is listed only when it is itself a NOT.
        for (size_t child : {tree.left[i], tree.right[i]})
            if (child != Tree::npos && hasNot[child]) mark[child] = true;
    }
    for (size_t i = 0; i < ops.size(); ++i)
        if (mark[i]) listed.push_back(i);
    return listed;
}

void KSFreeParseTable(void* table)
{
    if (table == nullptr) return;
    auto* t = static_cast<table_deftag*>(table);
    dmeMemDealloc(t->handle, t);
}

HRESULT KSBuildParseTable(KSParseOutput& in, void** out)
{
    // This comes before anything that records positions: the indexes from KSNotResetEntries are
    // used later for the entries of the finished table.
    order_first(in.ops);
    const std::vector<size_t> notReset = in.hasNot ? KSNotResetEntries(in.ops) : std::vector<size_t>{};

    ULONG perGranularity[9] = {};
    for (const auto& op : in.ops) ++perGranularity[op.granularity > 8 ? 8 : op.granularity];
    size_t usedGranularities = 0;
    for (ULONG n : perGranularity)
        if (n != 0) ++usedGranularities;
    size_t operators = 0;
    for (const auto& op : in.ops)
        if (op.type != KSOP_WORD) ++operators;

    size_t textBytes = 0;
    // Each word is padded separately, in step with the advance of texts below. Three forms of 4
    // units need (12 + 3) * 2 = 30 bytes with terminators, padded to 32.
    for (const auto& w : in.words) textBytes += Align((w.form1.size() + w.form2.size() + w.form3.size() + 3) * 2);

    // Layout.
    size_t size = 0;
    // Returns the offset where the part begins and moves size past its padded length. These stay
    // plain offsets until the block exists.
    auto reserve = [&size](size_t bytes) {
        const size_t at = size;
        size += Align(bytes);
        return at;
    };
    const size_t atHeader = reserve(sizeof(table_deftag));
    const size_t atLead = reserve(sizeof(lead_tabletag));
    const size_t atWordTable = reserve(sizeof(word_tabletag));
    const size_t atWords = reserve(sizeof(word_ent_st) * in.words.size());
    const size_t atTexts = reserve(textBytes);
    const size_t atOpTable = reserve(sizeof(op_tabletag));
    const size_t atOps = reserve(sizeof(op_enttag) * in.ops.size());
    const size_t atGrans = reserve(sizeof(gran_glisttag));
    const size_t atPairs = reserve(sizeof(gran_pairtag) * usedGranularities);
    const size_t atLists = reserve(sizeof(gran_listtag) * usedGranularities);
    // An entry has one granularity, so the lists together never need more than ops.size()
    // pointers.
    const size_t atListPointers = reserve(sizeof(ULONG*) * in.ops.size());
    const size_t atNot = in.hasNot ? reserve(sizeof(not_resettag)) : 0;
    // A word has no operands and so cannot contain a NOT; room for the operators is enough.
    const size_t atNotPointers = in.hasNot ? reserve(sizeof(op_enttag*) * operators) : 0;
    const size_t atText = reserve(sizeof(query_texttag));
    const size_t atTextChars = reserve(in.text.size() * 2);
    // The size is checked while still a size_t, before the cast to ULONG could cut it short.
    if (size > 0xFFFFFFF0u) return KSQ_E_TABLE_MEMORY;

    void* handle = nullptr;
    auto* base = static_cast<unsigned char*>(dmeMemAlloc(&handle, static_cast<ULONG>(size)));
    if (base == nullptr) return KSQ_E_TABLE_MEMORY;
    // The code below relies on the zeros: list counts and word flags grow from 0, and text
    // terminators and unused pointers are never written.
    std::memset(base, 0, size);
    auto at = [base](size_t offset) { return base + offset; };

    auto* table = reinterpret_cast<table_deftag*>(at(atHeader));
    table->handle = handle;
    table->lead = reinterpret_cast<lead_tabletag*>(at(atLead));
    table->words = reinterpret_cast<word_tabletag*>(at(atWordTable));
    table->ops = reinterpret_cast<op_tabletag*>(at(atOpTable));
    table->grans = reinterpret_cast<gran_glisttag*>(at(atGrans));
    table->text = reinterpret_cast<query_texttag*>(at(atText));

    // Word table.
    word_tabletag& words = *table->words;
    words.count = static_cast<ULONG>(in.words.size());
    words.entries = reinterpret_cast<word_ent_st*>(at(atWords));
    auto* texts = reinterpret_cast<unsigned short*>(at(atTexts));
    size_t firstPagesWords = 0;
    for (size_t i = 0; i < in.words.size(); ++i) {
        const KSParsedWord& w = in.words[i];
        word_ent_st& e = words.entries[i];
        e.next = i + 1 < in.words.size() ? &words.entries[i + 1] : nullptr;
        e.flags = w.flags;
        e.field = w.field;
        e.firstPages = w.firstPages;
        e.length1 = static_cast<ULONG>(w.form1.size());
        e.length2 = static_cast<ULONG>(w.form2.size());
        e.length3 = static_cast<ULONG>(w.form3.size());
        e.textSize = (e.length1 + e.length2 + e.length3 + 3) * 2;
        unsigned short* p = texts;
        for (auto [form, slot] : {std::pair{&w.form1, &e.text1}, {&w.form2, &e.text2}, {&w.form3, &e.text3}}) {
            *slot = p;
            std::memcpy(p, form->data(), form->size() * 2);
            p += form->size() + 1;  // the terminator is already zero
        }
        // The padded byte size is halved because texts counts 16-bit units: 30 bytes pad to 32 and
        // move it on by 16.
        texts += Align(e.textSize) / 2;
        if (w.firstPages) ++firstPagesWords;
        // Flags gather over the words, so a query that mixes field 100 with other fields has both
        // of these set.
        words.flags |= w.field == 100 ? KSWT_TITLE : KSWT_OTHER;
        if (w.flags & KSWF_NOWILDCARD) words.flags |= KSWT_LITERAL;
    }
    if (firstPagesWords != 0) words.flags |= KSWT_FIRSTPAGES;
    if (firstPagesWords != 0 && firstPagesWords == in.words.size()) words.flags |= KSWT_ALL_FIRSTPAGES;
    if (in.words.empty() || (in.words.size() == 1 && in.words[0].form1 == u"*")) words.flags |= KSWT_MATCH_ALL;

    // Lead table.
    for (size_t i = 0; i < in.words.size(); ++i) {
        const word_ent_st& e = words.entries[i];
        // Taking the first unit of each form covers both cases: a word with the forms cat and CAT
        // marks c and C.
        for (const unsigned short* form : {e.text1, e.text2, e.text3}) {
            const unsigned short c = form[0];
            if (c == 0) continue;
            if ((c == u'*' || c == u'?' || c == u'[') && !(words.flags & KSWT_LITERAL))
                std::memset(table->lead->entry, 1, 256);
            else
                table->lead->entry[c > 256 ? 256 : c] = 1;
        }
    }

    // Operator table.
    op_tabletag& ops = *table->ops;
    ops.count = static_cast<ULONG>(in.ops.size());
    ops.entries = reinterpret_cast<op_enttag*>(at(atOps));
    ops.flags = in.opFlags;
    if (in.hasOrdered) ops.flags |= KSOT_ORDERED;
    if (in.hasNot) ops.flags |= KSOT_NOT;
    // Clearing comes after opFlags is copied, so noScan wins over a scan flag set there.
    if (in.noScan) ops.flags &= ~KSOT_SCAN;
    // An ordered query that states no proximity gets 100; a query without ORDERED gets 0.
    ops.orderedProximity = in.hasOrdered ? (in.smallestProximity != 0 ? in.smallestProximity : 100) : 0;
    // Bit 9 is set in any case. With a NOT, the bits from its highest granularity up to 8 join it,
    // except 6 and 7: starting at 4 gives 0x200 + 0x10 + 0x20 + 0x100 = 0x330.
    ops.notGranularityMask = 0x200;
    if (in.hasNot)
        for (ULONG code = in.highestNotGranularity; code <= 8; ++code)
            if (code != 6 && code != 7) ops.notGranularityMask |= 1u << code;
    for (size_t i = 0; i < in.ops.size(); ++i) {
        const KSParsedOp& o = in.ops[i];
        op_enttag& e = ops.entries[i];
        e.id = o.id;
        e.type = o.type;
        e.proximity = o.proximity;
        e.granularity = o.granularity;
        if (o.type == KSOP_WORD) {
            // Word ids count from 1, so id 3 is entries[2]. Sharing the word's match flag as
            // result means that a match set on the word is seen through the operator table at
            // once.
            e.word = &words.entries[o.id - 1];
            e.result = &e.word->match;
        } else {
            e.result = &e.resultFlag;
        }
    }

    // Granularity lists, lowest granularity first; then codes become bits.
    gran_glisttag& grans = *table->grans;
    grans.pairs = reinterpret_cast<gran_pairtag*>(at(atPairs));
    auto* lists = reinterpret_cast<gran_listtag*>(at(atLists));
    auto** pointers = reinterpret_cast<ULONG**>(at(atListPointers));
    for (ULONG code = 0; code <= 8; ++code) {
        if (perGranularity[code] == 0) continue;
        gran_listtag& list = lists[grans.count];
        list.flags = pointers;
        for (size_t i = 0; i < in.ops.size(); ++i)
            if (ops.entries[i].granularity == code) list.flags[list.count++] = ops.entries[i].result;
        // The lists lie end to end in one run: with two entries of code 1 and three of code 4, the
        // first list takes pointers 0 and 1 and the second 2 to 4.
        pointers += list.count;
        grans.pairs[grans.count++] = {1u << code, &list};
        grans.mask |= 1u << code;
    }
    // This must follow the grouping above, which compares the stored value with the plain code;
    // code 4 becomes 0x10 here.
    for (size_t i = 0; i < in.ops.size(); ++i) ops.entries[i].granularity = 1u << ops.entries[i].granularity;
    if (in.hasNot) {
        grans.notReset = reinterpret_cast<not_resettag*>(at(atNot));
        grans.notReset->entries = reinterpret_cast<op_enttag**>(at(atNotPointers));
        for (size_t i : notReset) grans.notReset->entries[grans.notReset->count++] = &ops.entries[i];
    }

    // The cleaned query text.
    table->text->bytes = static_cast<ULONG>(in.text.size() * 2);
    table->text->text = reinterpret_cast<unsigned short*>(at(atTextChars));
    std::memcpy(table->text->text, in.text.data(), in.text.size() * 2);

    *out = table;
    return KS_OK;
}
