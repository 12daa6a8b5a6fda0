// The word-list builder's collection phase: the vocabulary, context words, ideographic pieces,
// variants, the stop rules, the memory states and the word-number and cross-reference streams.
#include "search/base/word_order.h"
#include "search/index/comp_number.h"
#include "search/index/index_io.h"
#include "search/index/word_builder_env.h"
#include "search/include/ks_word_records.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace {

using namespace ksift::index;

// Turns the words of items into a vocabulary and a stream of word numbers. IndexFiles reads an
// item's title stream and then its content stream; makeallwords derives context forms, pieces and
// variants from each lower-cased record, and processword finds or adds the node whose number
// addword_to_nrwns writes out. The environment carries positions, granules, counters and the
// memory state from one step to the next, and a high memory state interrupts the item. InitPhaseI
// has to run before the first item, and after EndPhaseI has dropped the chain table IndexFiles
// refuses further items.
constexpr std::uint32_t kMaxWordsPerItem = 10000000;
constexpr std::uint32_t kStopCheckInterval = 128;
constexpr std::uint32_t kStopMinWords = 20000;
constexpr int kMaxPathLevels = 9;
constexpr std::size_t kMaxContext = 511;
constexpr HRESULT kEndOfDocument = MakeHResult(0x8003F0BAu);
// Positive, so FAILED() is false for it: a caller has to test for it by name next to FAILED().
constexpr HRESULT kStopItem = 1;  // the rest of the item is not indexed
// Counters stay well inside 32 bits: a collection ends before any could wrap (and the merges of
// a pass add granules up to 24 bits).
constexpr std::uint32_t kPositionLimit = 0xF0000000u;
constexpr std::uint32_t kGranuleLimit = 0x00F00000u;
constexpr std::uint32_t kCountLimit = 0xF0000000u;

// The word being processed, lower-cased, with what the builder adds to it.
struct Word {
    const std::uint16_t* text;
    std::uint16_t length;
    std::uint32_t field;
    std::uint32_t state;
    std::uint32_t streamNumber;  // ordinal in its word stream
    // Also set on context words and variants. What it does in processword is keep a word out of
    // the stop rule's counts.
    bool ideographic;
};

// Positive answers of the site become KS_INDEX_OK, since a bare 1 would read as kStopItem further
// up.
HRESULT Progress(envirtag* env)
{
    if (env->settings.site == nullptr) return KS_INDEX_OK;
    const HRESULT hr = env->settings.site->UpdateStatus(1, 0, 0);
    return FAILED(hr) ? hr : KS_INDEX_OK;
}

HRESULT PutNumber(envirtag* env, std::uint32_t value)
{
    char buf[kCompNumberMaxBytes];
    int pos = 0;
    makecompnumb(buf, &pos, value);
    env->wordNumberBytes += static_cast<std::uint32_t>(pos);
    return WriteExact(env->wordNumbers, buf, static_cast<ULONG>(pos));
}

// Four bytes whatever the value, unlike PutNumber, whose length depends on the number.
HRESULT PutRaw(envirtag* env, std::uint32_t value)
{
    std::uint8_t buf[4];
    PutU32(buf, value);
    env->wordNumberBytes += 4;
    return WriteExact(env->wordNumbers, buf, 4);
}

// 0, the marker, the check values since the last marker (then reset).
HRESULT WriteMarker(envirtag* env, std::uint32_t marker)
{
    // 0 can introduce a marker because setupnode numbers words from 1, so no word number is ever
    // 0.
    if (const HRESULT hr = PutNumber(env, 0); FAILED(hr)) return hr;
    if (const HRESULT hr = PutNumber(env, marker); FAILED(hr)) return hr;
    if (const HRESULT hr = PutRaw(env, env->sum); FAILED(hr)) return hr;
    if (const HRESULT hr = PutRaw(env, env->sinceMarker); FAILED(hr)) return hr;
    // Reached only after all four writes succeeded; the next marker then covers just the hits
    // recorded from here on.
    env->sum = 0;
    env->sinceMarker = 0;
    return KS_INDEX_OK;
}

HRESULT write_gran_xref(envirtag* env)
{
    // With positions, the granules opened so far must match the full granules before nextPosition.
    // At position 257, nextGranule must be 2: 2 - 1 equals 256 / 256. Callers therefore set
    // nextPosition to the granule's first position before they come here.
    if (env->positions && env->nextGranule - 1 != (env->nextPosition - 1) / kPositionsPerGranule)
        return KS_E_BLD_GRANULE;
    std::uint8_t record[kGranuleRecordSize] = {};
    PutU32(record, env->itemNumber);
    // The first position of the item, not of this granule: positionBefore is set once, when
    // IndexFiles begins the item.
    PutU32(record + 4, env->positionBefore + 1);
    PutU32(record + 8, env->itemInfoPosition);
    ++env->nextGranule;
    return WriteExact(env->granules, record, kGranuleRecordSize);
}

// ---- Memory ----------------------------------------------------------------------------------

void* getmem(envirtag* env, std::uint32_t size)
{
    // Rounding to 8 keeps poolNext aligned for the pointer in the next WordNode: 44 bytes take 48.
    size = (size + 7) & ~7u;
    if (size > kPoolBlock - 16) return nullptr;
    // Whatever is left of the old block stays unused; nodes are never split across blocks or freed
    // one by one.
    if (env->poolNext == nullptr || env->poolFree < size) {
        std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kPoolBlock]);
        if (!block) return nullptr;
        env->poolNext = block.get();
        env->poolFree = kPoolBlock;
        try {
            env->pool.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            // The block is still owned by the local pointer and dies on return, so poolNext must
            // not keep its address. Null also makes the next call allocate afresh, whatever
            // poolFree says.
            env->poolNext = nullptr;
            return nullptr;
        }
        env->memoryInUse += kPoolBlock;
    }
    void* p = env->poolNext;
    // setupnode relies on these zeros: hits at 0 is how addword_to_nrwns recognises a word's first
    // hit.
    std::fill_n(env->poolNext, size, std::uint8_t{0});
    env->poolNext += size;
    env->poolFree -= size;
    return p;
}

// Raises the memory state and never lowers it; IndexFiles sets it back to 0 for each item. Without
// a given budget the state stays as it is.
void checkphase2(envirtag* env)
{
    if (!env->settings.budgetGiven) return;
    const std::uint64_t budget = env->settings.memoryBudget;
    if (env->memoryState == 0 && env->memoryInUse > budget) env->memoryState = 1;
    // State 1 turns into 2 once use passes two thirds of the budget, for example above 600000 of
    // 900000. Use above the whole budget therefore goes from 0 to 2 in a single call.
    if (env->memoryState == 1 && budget * 2 < env->memoryInUse * 3) env->memoryState = 2;
    const std::uint64_t element = env->nextGranule >= 64503 ? 4 : 2;
    // Estimated need, growing with hits and distinct words: 10000 hits and 2000 words at 2 bytes a
    // hit give 11023 * 2 + 120000 = 142046. It is held against budgetLeft, which InitPhaseI fixed.
    const std::uint64_t need = (std::uint64_t{env->hitsRecorded} + 1023) * element + std::uint64_t{env->distinctWords} * 60;
    // Comes last, so a state 1 set here lasts at least until the next check, and words are still
    // taken meanwhile.
    if (env->budgetLeft < need && env->memoryState == 0) env->memoryState = 1;
}

// No room left to take another word in this collection.
bool Full(const envirtag* env)
{
    // State 1 does not count as full. The limits lie far enough below 32 bits for one record to
    // add several hits after this test.
    return env->memoryState == 2 || env->nextPosition >= kPositionLimit || env->nextGranule >= kGranuleLimit ||
           env->hitsRecorded >= kCountLimit || env->distinctWords >= kCountLimit;
}

// ---- The vocabulary --------------------------------------------------------------------------

// Node identity: the same units and length, field code and word-state flags.
std::uint32_t HashWord(const Word& w)
{
    // FNV-1a constants, applied to whole 16-bit units instead of bytes.
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint16_t i = 0; i < w.length; ++i)
        h = (h ^ w.text[i]) * 0x100000001b3u;
    // The state takes part, so the same spelling in another style class or in the title is a
    // separate word with its own number.
    h = (h ^ (std::uint64_t{w.field} << 32 | w.state)) * 0x9E3779B97F4A7C15u;
    h ^= std::uint64_t{w.length} << 17;
    // Folds the high half in, because the chain is picked by the low bits alone.
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

bool SameWord(const Word& w, std::uint32_t hash, const WordNode* n)
{
    // Lengths are compared before the text, so std::equal never reads past the units stored in the
    // node.
    return n->hash == hash && n->length == w.length && n->field == static_cast<std::uint16_t>(w.field) &&
           n->state == w.state && std::equal(w.text, w.text + w.length, n->text);
}

// Must be a power of two: the mask is this minus 1, and GrowVocabulary only doubles it.
constexpr std::size_t kFirstChains = 4096;

// Memory of a chain table of `chains` heads, as the collection counts it.
std::uint64_t TableBytes(std::size_t chains)
{
    return std::uint64_t{chains} * sizeof(WordNode*);
}

HRESULT CreateVocabulary(envirtag* env)
{
    Vocabulary& v = env->vocabulary;
    // The trailing () sets the heads to null, which is what ends a search in an empty chain.
    v.heads.reset(new (std::nothrow) WordNode*[kFirstChains]());
    if (!v.heads) return KS_E_IDX_MEMORY;
    v.mask = kFirstChains - 1;
    v.count = 0;
    env->memoryInUse += TableBytes(kFirstChains);
    return KS_INDEX_OK;
}

// Doubles the chains once there are as many nodes as chains. Without memory the chains just grow
// longer: still correct, and the budget check ends the collection soon after.
void GrowVocabulary(envirtag* env)
{
    Vocabulary& v = env->vocabulary;
    const std::size_t chains = (v.mask + 1) * 2;
    // Allocated before the old table is touched, so a failure leaves the vocabulary as it was.
    std::unique_ptr<WordNode*[]> heads(new (std::nothrow) WordNode*[chains]());
    if (!heads) return;
    for (std::size_t c = 0; c <= v.mask; ++c) {
        for (WordNode* n = v.heads[c]; n != nullptr;) {
            // Saved first, because the node itself is relinked into its new chain. Nodes stay
            // where they are in the pool, and their stored hash spares reading the text again.
            WordNode* next = n->next;
            WordNode*& head = heads[n->hash & (chains - 1)];
            n->next = head;
            head = n;
            n = next;
        }
    }
    // Needs the old mask, so it has to precede the assignment of the new one.
    env->memoryInUse += TableBytes(chains) - TableBytes(v.mask + 1);
    v.heads = std::move(heads);
    v.mask = chains - 1;
    checkphase2(env);
}

// Records a hit of `node`: its word number to "xwn" unless it already has one at this place.
HRESULT addword_to_nrwns(envirtag* env, WordNode* node)
{
    const bool special = (node->state & kWordStateSpecial) != 0;
    // Without positions a place is the open granule, so a word counts once per granule however
    // often it occurs there.
    std::uint32_t place = env->nextGranule - 1;
    // A special word shares the position of the word before it and does not advance nextPosition.
    if (env->positions) place = special ? env->nextPosition - 1 : env->nextPosition;
    // The test is >= and not == because of the next step: a special word met before any other is
    // stored at place 1 while its place still computes as 0, and a repeat must be recognised.
    if (node->hits != 0 && node->lastHit >= place) return KS_INDEX_OK;
    if (place == 0) place = 1;  // a derived word before any word of the collection
    // With positions, a word landing on 1, 257, 513 and so on opens a granule. The record has to
    // go out before nextPosition moves on, or the check in write_gran_xref would no longer test
    // the granule's start.
    if (env->positions && !special && env->nextPosition % kPositionsPerGranule == 1)
        if (const HRESULT hr = write_gran_xref(env); FAILED(hr)) return hr;
    ++node->hits;
    node->lastHit = place;
    if (const HRESULT hr = PutNumber(env, node->number); FAILED(hr)) return hr;
    ++env->hitsRecorded;
    // The sum and the count go out with the next marker as check values, so they change only after
    // the number was written.
    env->sum += node->number;
    ++env->sinceMarker;
    if (env->positions && !special) ++env->nextPosition;
    // The memory estimate is renewed every 1024 recorded hits instead of at each one.
    if (--env->checkCountdown == 0) {
        env->checkCountdown = 1024;
        checkphase2(env);
    }
    return KS_INDEX_OK;
}

WordNode* setupnode(envirtag* env, const Word& w, std::uint32_t hash)
{
    // text is declared with one unit but sized here. With text at offset 32, a word of 5 units
    // needs 32 + 12 = 44 bytes, its terminating 0 included.
    const std::uint32_t size = static_cast<std::uint32_t>(offsetof(WordNode, text)) + 2u * (w.length + 1u);
    auto* node = static_cast<WordNode*>(getmem(env, size));
    if (node == nullptr) return nullptr;
    node->state = w.state;
    node->hash = hash;
    node->length = w.length;
    node->field = static_cast<std::uint16_t>(w.field);
    std::copy_n(w.text, w.length, node->text);
    node->text[w.length] = 0;
    // Numbers run from 1 without gaps, in order of first arrival and not in index order.
    node->number = ++env->distinctWords;
    // Root forms and phonetic templates (high flags bits 21 and 23) stay empty.
    return node;
}

HRESULT processword(envirtag* env, const Word& w)
{
    // A refusal is not an error: makeallwords turns it into KS_INDEX_OK. So when state 2 is
    // reached in the middle of a record, its remaining forms are dropped quietly.
    if (w.length == 0 || w.text[0] == 0 || env->memoryState == 2) return KS_E_BLD_REFUSED;
    ++env->wordsProcessed;
    if (!w.ideographic) {
        ++env->itemWords;
        // lastChecked keeps several words with the same stream number from repeating the check and
        // the progress call.
        if (w.streamNumber % kStopCheckInterval == 0 && w.streamNumber != env->lastChecked) {
            env->lastChecked = w.streamNumber;
            // Garbage (most words never seen before) stops the item.
            if (env->itemWords > kStopMinWords && std::uint64_t{env->itemNewWords} * 10 >= std::uint64_t{env->itemWords} * 3)
                return kStopItem;
            if (const HRESULT hr = Progress(env); FAILED(hr)) return hr;
        }
    }
    Vocabulary& v = env->vocabulary;
    const std::uint32_t hash = HashWord(w);
    // Points into the current table, so it must not be used after GrowVocabulary, which replaces
    // that table; growth therefore comes after the node is linked in.
    WordNode** head = &v.heads[hash & v.mask];
    for (WordNode* n = *head; n != nullptr; n = n->next)
        if (SameWord(w, hash, n)) return addword_to_nrwns(env, n);
    WordNode* node = setupnode(env, w, hash);
    if (node == nullptr) return KS_E_BLD_NODE_MEMORY;
    node->next = *head;
    *head = node;
    ++v.count;
    if (const HRESULT hr = addword_to_nrwns(env, node); FAILED(hr)) return hr;
    // True once there are as many nodes as chains: the 4096th node makes the first table grow to
    // 8192.
    if (v.count > v.mask) GrowVocabulary(env);
    if (!w.ideographic) ++env->itemNewWords;
    return KS_INDEX_OK;
}

// ---- Context words ---------------------------------------------------------------------------

// The context word of `w` into *out (empty when it has none); keeps the element path and prefix.
void MakeContextWord(envirtag* env, const Word& w, std::vector<std::uint16_t>* out)
{
    out->clear();
    const std::uint16_t* text = w.text;
    switch (w.field) {
        case KS_FIELD_META_NAME:
            // Kept for the meta content words that follow; a word of any other field clears it.
            env->metaPrefix.assign(text, text + w.length);
            return;
        case KS_FIELD_META_CONTENT:
            if (!env->metaPrefix.empty() && env->metaPrefix.size() + w.length + 2 < 512) {
                out->push_back(kContextMeta);
                out->insert(out->end(), env->metaPrefix.begin(), env->metaPrefix.end());
                out->push_back(kContextMeta);
                out->insert(out->end(), text, text + w.length);
            }
            return;
        default:
            break;
    }
    // Past this point the word belongs to neither meta field, so the name no longer applies.
    env->metaPrefix.clear();
    switch (w.field) {
        case KS_FIELD_START_TAG:
            if (env->path.size() + 1 + w.length <= kMaxContext && env->pathLevels.size() < kMaxPathLevels) {
                // Remembers the path length before this element, so that closing it is a plain
                // cut. "book" stores 0 and makes the path 5 units long; "title" inside it stores 5
                // and makes it 11; the next tag rest cuts back to 5.
                env->pathLevels.push_back(env->path.size());
                env->path.push_back(kContextPath);
                env->path.insert(env->path.end(), text, text + w.length);
            }
            return;
        case KS_FIELD_TAG_REST:
            if (!env->pathLevels.empty()) {
                env->path.resize(env->pathLevels.back());
                env->pathLevels.pop_back();
            }
            return;
        case KS_FIELD_ATTR_NAME:
            env->attribute.assign(text, text + w.length);
            // The separator is stored with the name, so an attribute value can be appended
            // directly.
            env->attribute.push_back(kContextPath);
            return;
        default:
            break;
    }
    if (env->path.empty()) return;
    // An attribute name serves the values right after it; a word of another field ends its use.
    if (w.field != KS_FIELD_ATTR_VALUE) env->attribute.clear();
    const std::size_t attribute = w.field == KS_FIELD_ATTR_VALUE ? env->attribute.size() : 0;
    // Keeps a context word below 512 units, which also lets its length fit the 16-bit field of
    // Word.
    if (env->path.size() + 1 + attribute + w.length >= 512) return;
    out->assign(env->path.begin(), env->path.end());
    out->push_back(kContextPath);
    if (attribute != 0) out->insert(out->end(), env->attribute.begin(), env->attribute.end());
    out->insert(out->end(), text, text + w.length);
}

// Maps style bits to a class from 0 to 7, which fits the three state bits makeallwords puts it in.
// The first match wins, so the order matters: 0x400002 gives 0, although 0x2 alone gives 2.
unsigned StyleClass(std::uint32_t s)
{
    if (s == 0) return 0;
    if (s & 0x2000) return 7;
    if (s & 0x5801) return 6;
    if (s & 0x8204) return 5;
    if (s & 0x70118) return 4;
    if (s & 0x180000) return 3;
    if (s & 0x1C00000) return 0;
    if (s & 0x18200002) return 2;
    if (s & 0x60000E0) return 1;
    return 0;
}

HRESULT makeallwords(envirtag* env, KS_WORDINFO* info, bool title)
{
    std::uint32_t style = info->style;
    // A change of field restarts the count, so the rule for the first 20 body words applies to
    // each run of body words.
    if (info->field != env->lastField) {
        env->lastField = info->field;
        env->fieldWords = 0;
    }
    // 0x100000 gives class 3, unless another bit of the style already earns a higher class.
    if (info->field == KS_FIELD_BODY && env->fieldWords++ < 20) style |= 0x100000;
    // Clears the class and title bits the record came with, so that the node's identity rests on
    // the values computed here.
    std::uint32_t state = info->wordState & ~(0x7000u | kWordStateTitle);
    state |= StyleClass(style) << 12;
    if (title) state |= kWordStateTitle;
    const bool ideographic = (info->wordClass & 0x18) != 0;
    const Word whole{info->text, info->length, info->field, state, info->wordNumber, ideographic};

    // Context first, so that the element path and meta prefix follow every word.
    std::vector<std::uint16_t> context;
    try {
        MakeContextWord(env, whole, &context);
    } catch (const std::bad_alloc&) {
        return KS_E_BLD_NODE_MEMORY;
    }
    const bool hasContext = !context.empty();
    auto contextOf = [&](const Word& w) -> HRESULT {
        if (!hasContext) return KS_INDEX_OK;
        std::vector<std::uint16_t> c(env->path.begin(), env->path.end());
        if (whole.field == KS_FIELD_META_CONTENT) {
            // The whole word is the tail of its context word; cutting it off leaves the prefix to
            // put the piece behind.
            c.assign(context.begin(), context.end() - whole.length);
        } else {
            c.push_back(kContextPath);
            if (whole.field == KS_FIELD_ATTR_VALUE) c.insert(c.end(), env->attribute.begin(), env->attribute.end());
        }
        if (c.size() + w.length >= 512) return KS_INDEX_OK;
        c.insert(c.end(), w.text, w.text + w.length);
        Word cw = w;
        // Points into a local vector. That suffices, as setupnode copies the units into the node.
        cw.text = c.data();
        cw.length = static_cast<std::uint16_t>(c.size());
        cw.state |= kWordStateDerived;
        cw.ideographic = true;
        const HRESULT hr = processword(env, cw);
        return hr == KS_E_BLD_REFUSED ? KS_INDEX_OK : hr;
    };
    auto one = [&](const Word& w) -> HRESULT {
        HRESULT hr = processword(env, w);
        if (hr == KS_E_BLD_REFUSED) hr = KS_INDEX_OK;
        if (FAILED(hr) || hr == kStopItem) return hr;
        return contextOf(w);
    };

    // Whole words of these fields are not recorded: MakeContextWord uses them to keep the meta
    // prefix, the element path and the attribute.
    const bool indexed = info->field != KS_FIELD_META_NAME && info->field != KS_FIELD_START_TAG &&
                         info->field != KS_FIELD_TAG_REST && info->field != KS_FIELD_ATTR_NAME;
    if (indexed) {
        HRESULT hr = processword(env, whole);
        if (hr == KS_E_BLD_REFUSED) hr = KS_INDEX_OK;
        if (FAILED(hr) || hr == kStopItem) return hr;
        if (hasContext) {
            Word c = whole;
            c.text = context.data();
            c.length = static_cast<std::uint16_t>(context.size());
            c.state |= kWordStateDerived;
            c.ideographic = true;
            hr = processword(env, c);
            if (hr == KS_E_BLD_REFUSED) hr = KS_INDEX_OK;
            if (FAILED(hr) || hr == kStopItem) return hr;
        }
    }
    if (ideographic) {
        const int chunk = std::max(1, env->settings.optionI);
        // Takes the pieces of up to optionI units at each start, longest first: ABC with optionI 2
        // gives AB, A, BC, B, C. An option below 1 counts as 1.
        for (int start = 0; start < whole.length; ++start) {
            const int longest = std::min(chunk, whole.length - start);
            for (int length = longest; length >= 1; --length) {
                Word piece = whole;
                piece.text = whole.text + start;
                piece.length = static_cast<std::uint16_t>(length);
                if (const HRESULT hr = one(piece); FAILED(hr) || hr == kStopItem) return hr;
            }
        }
        return KS_INDEX_OK;
    }
    for (std::uint16_t v = 0; v < info->variantCount && v < KS_MAX_VARIANTS; ++v) {
        const KS_WORDVARIANT& variant = info->variants[v];
        // Skips variants that are empty, not shorter than the word, or reach past its end; the end
        // is computed in 32 bits, so it cannot wrap.
        if (variant.length == 0 || variant.length >= whole.length ||
            std::uint32_t{variant.start} + variant.length > whole.length)
            continue;
        Word sub = whole;
        sub.text = whole.text + variant.start;
        sub.length = variant.length;
        sub.state |= kWordStateDerived;
        sub.ideographic = true;
        if (const HRESULT hr = one(sub); FAILED(hr) || hr == kStopItem) return hr;
    }
    return KS_INDEX_OK;
}

// The converter's lower-case form of `ch`, or `ch` when it has none or cannot answer. Answers are
// kept; a failure is asked again the next time.
std::uint16_t LowerCase(envirtag* env, std::uint16_t ch)
{
    IKSCharConvert* convert = env->settings.convert;
    if (convert == nullptr) return ch;
    LowerCases& cases = env->lowerCases;
    if (!cases.allocated) {
        constexpr std::size_t kUnits = std::size_t{1} << 16;
        // Set before the attempt, so a failed allocation is not tried again for each character.
        cases.allocated = true;
        cases.form.reset(new (std::nothrow) std::uint16_t[kUnits]);
        if (cases.form) cases.known.reset(new (std::nothrow) std::uint64_t[kUnits / 64]());
    }
    std::uint64_t* known = cases.known.get();
    // One bit per unit: unit 65 is bit 1 of entry 1.
    const std::uint64_t bit = std::uint64_t{1} << (ch % 64);
    if (known != nullptr && (known[ch / 64] & bit) != 0) return cases.form[ch];
    unsigned short lower = ch;
    if (FAILED(convert->LowercaseUnicodeChr(ch, &lower))) return ch;
    if (known != nullptr) {
        cases.form[ch] = lower;
        known[ch / 64] |= bit;
    }
    return lower;
}

// Lower-cases the record's word in place and collects it.
HRESULT TakeWord(envirtag* env, KS_WORDINFO* info, bool title)
{
    for (std::uint16_t i = 0; i < info->length; ++i)
        info->text[i] = LowerCase(env, info->text[i]);
    return makeallwords(env, info, title);
}

bool CompleteWord(const KS_WORDINFO* info)
{
    return (info->flags & KS_WORD_COMPLETE) != 0 && info->length != 0 && (info->style & 0x80000000u) == 0;
}

enum class StreamEnd { Next, EndItem, Interrupted };

// Reads one word stream of the item; *result receives the item's result so far.
HRESULT CollectStream(envirtag* env, IndexFilesData* item, IKSWordStream* stream, KS_WORDINFO* info, bool title,
                      bool resumeWord, StreamEnd* how)
{
    *how = StreamEnd::Next;
    auto take = [&]() -> HRESULT {
        // Asked before TakeWord changes or records anything, so the record is left as delivered
        // and can be taken in full when the item is resumed.
        if (Full(env)) {
            // IndexFiles reads this to know which stream to go on with: 1 for the title, 2 for the
            // content.
            item->resume = title ? 1 : 2;
            *how = StreamEnd::Interrupted;
            return KS_E_BLD_NO_ROOM;
        }
        const HRESULT hr = TakeWord(env, info, title);
        if (hr == kStopItem) *how = StreamEnd::EndItem;
        return hr;
    };
    // The word left in the record was read but never taken, so it goes in before the stream is
    // asked for another.
    if (resumeWord && CompleteWord(info)) {
        if (const HRESULT hr = take(); FAILED(hr) || *how != StreamEnd::Next) return hr;
    }
    if (stream == nullptr) return KS_INDEX_OK;
    for (;;) {
        if (env->itemWords >= kMaxWordsPerItem) {
            *how = StreamEnd::EndItem;
            return KS_INDEX_OK;
        }
        HRESULT hr = stream->GetNextWord();
        // For the content stream this failure code is the ordinary end; for a title it stays a
        // failure.
        if (!title && hr == kEndOfDocument) {
            hr = 1;
            info->flags |= KS_WORD_END;
        }
        const bool end = hr == 1 || (info->flags & KS_WORD_END) != 0;
        if (FAILED(hr) && !end) {
            // The site decides: a nonzero answer ends the item with that answer, while 0, or no
            // site, ends just this stream.
            const HRESULT answer =
                env->settings.site != nullptr ? env->settings.site->MakeLogEntry(22, static_cast<ULONG>(hr), 0, 3) : 0;
            if (answer != 0) {
                *how = StreamEnd::EndItem;
                return answer;
            }
            return hr;  // the item's result; the next stream begins
        }
        // A failure that comes with the end flag is reported but does not become the item's
        // result, unless the site's answer fails.
        if (end && FAILED(hr) && env->settings.site != nullptr) {
            const HRESULT answer = env->settings.site->UpdateStatus(22, 3, static_cast<ULONG_PTR>(hr));
            if (FAILED(answer)) {
                *how = StreamEnd::EndItem;
                return answer;
            }
        }
        // Runs before the end is acted on, because the last record may still carry a word.
        if (CompleteWord(info)) {
            if (const HRESULT r = take(); FAILED(r) || *how != StreamEnd::Next) return r;
        } else if (!end && (info->flags & KS_WORD_COMPLETE) == 0 && (info->flags & env->settings.wordFlags) != 0 &&
                   !env->positions) {
            // Without positions, a break flagged in wordFlags closes the granule with a marker and
            // opens another for the same item.
            if (const HRESULT r = WriteMarker(env, env->settings.wordFlags); FAILED(r)) return r;
            if (const HRESULT r = write_gran_xref(env); FAILED(r)) return r;
        }
        if (end) return KS_INDEX_OK;
    }
}

HRESULT EndItem(envirtag* env)
{
    if (const HRESULT hr = WriteMarker(env, env->positions ? kPositionMarker : env->settings.wordFlags); FAILED(hr))
        return hr;
    if (!env->positions) return KS_INDEX_OK;
    const std::uint32_t p = env->nextPosition;
    // The next granule start at or after p: 257 stays 257, and 300 gives 513.
    std::uint32_t next = (p - 1) % kPositionsPerGranule == 0 ? p : ((p - 1) / kPositionsPerGranule + 1) * kPositionsPerGranule + 1;
    // Keeps at least 32 unused positions between items. From 500 the next start is 513, only 13
    // away, so that granule is recorded empty and the next item begins at 769. An item without
    // words gets its one granule this way too.
    if (next - p < kItemGap) {
        env->nextPosition = next;
        if (const HRESULT hr = write_gran_xref(env); FAILED(hr)) return hr;
        next += kPositionsPerGranule;
    }
    env->nextPosition = next;
    return KS_INDEX_OK;
}

}  // namespace

// Works on a copy of the settings. The result is released with ShutDownIndexer or AbortIndexer;
// null means null settings or no memory.
envirtag* InitializeIndexer(controls* settings)
{
    if (settings == nullptr) return nullptr;
    auto* env = new (std::nothrow) envirtag;
    if (env == nullptr) return nullptr;
    env->settings = *settings;
    env->positions = (settings->wordFlags & 1) != 0;
    return env;
}

HRESULT InitPhaseI(envirtag* env, BUFFIO_TAG* wordNumbers)
{
    if (env == nullptr || wordNumbers == nullptr) return KS_E_IDX_NULL;
    // Computed before the chain table is counted, and held at 0 so that the unsigned subtraction
    // cannot wrap.
    if (env->settings.budgetGiven)
        env->budgetLeft = env->settings.memoryBudget > env->memoryInUse ? env->settings.memoryBudget - env->memoryInUse : 0;
    if (const HRESULT hr = CreateVocabulary(env); FAILED(hr)) return hr;
    env->wordNumbers = wordNumbers;
    return KS_INDEX_OK;
}

// Fails with KS_E_BLD_NO_ROOM when the item was interrupted and must be resumed, and with
// KS_E_BLD_NEAR_FULL when the item is finished but little room is left for another.
HRESULT IndexFiles(envirtag* env, IndexFilesData* item, KS_WORDINFO* title, KS_WORDINFO* content, ULONG)
{
    if (env == nullptr || item == nullptr || !env->vocabulary.heads || item->granules == nullptr) return KS_E_IDX_NULL;
    env->itemNumber = item->itemNumber;
    env->itemInfoPosition = item->itemInfoPosition;
    env->granules = item->granules;
    env->memoryState = 0;
    env->path.clear();
    env->pathLevels.clear();
    env->attribute.clear();
    env->metaPrefix.clear();
    env->lastField = 0xFFFFFFFFu;
    env->itemWords = env->itemNewWords = env->lastChecked = 0;
    // Has to precede write_gran_xref, which stores it in the granule record.
    env->positionBefore = env->nextPosition - 1;
    item->counters[0] = item->counters[1] = 0;
    if (!env->positions)
        if (const HRESULT hr = write_gran_xref(env); FAILED(hr)) return hr;

    // An interrupted item goes on where it stopped, with the word left in its record.
    const int resume = item->indexNumber > 1 && env->wordsProcessed == 0 ? item->resume : 0;
    item->resume = 0;
    HRESULT result = KS_INDEX_OK;
    StreamEnd how = StreamEnd::Next;
    if (resume != 2 && (item->title != nullptr || resume == 1) && title != nullptr) {
        const HRESULT hr = CollectStream(env, item, item->title, title, true, resume == 1, &how);
        if (how == StreamEnd::Interrupted) {
            // The part collected so far is closed like a whole item, so its marker and check
            // values are in the stream.
            if (const HRESULT m = EndItem(env); FAILED(m)) return m;
            return hr;
        }
        if (FAILED(hr)) {
            if (how == StreamEnd::EndItem) return hr;
            // A failed title does not stop the content; its failure is returned after the item has
            // been closed.
            result = hr;
        }
    }
    if (how == StreamEnd::Next && content != nullptr && (item->content != nullptr || resume == 2)) {
        const HRESULT hr = CollectStream(env, item, item->content, content, false, resume == 2, &how);
        if (how == StreamEnd::Interrupted) {
            if (const HRESULT m = EndItem(env); FAILED(m)) return m;
            return hr;
        }
        if (FAILED(hr)) {
            if (how == StreamEnd::EndItem) return hr;
            result = hr;
        }
    }
    if (const HRESULT hr = EndItem(env); FAILED(hr)) return hr;
    if (FAILED(result)) return result;
    if (env->settings.budgetGiven && env->wordsProcessed != 0) {
        checkphase2(env);
        const std::uint64_t budget = env->settings.memoryBudget;
        const std::uint64_t element = env->nextGranule >= 64503 ? 4 : 2;
        const std::uint64_t need = (std::uint64_t{env->hitsRecorded} + 1023) * element + std::uint64_t{env->distinctWords} * 60;
        // The margin is added to the use instead of taken from the budget, so a budget below 40000
        // cannot wrap.
        const bool low = env->memoryInUse + kMemoryMargin > budget || need + kMemoryMargin > env->budgetLeft;
        if (env->memoryState != 0 || low || Full(env)) return KS_E_BLD_NEAR_FULL;
    }
    return KS_INDEX_OK;
}

HRESULT EndIndexFiles(envirtag* env, void*, ULONG* granules)
{
    if (env == nullptr) return KS_E_IDX_NULL;
    env->phaseIEnded = true;
    if (granules != nullptr) *granules = env->nextGranule - 1;
    // -1 tells that nothing was collected; the granule count has been stored even then.
    return env->wordsProcessed == 0 || env->distinctWords == 0 ? -1 : 0;
}

HRESULT EndPhaseI(envirtag* env)
{
    if (env == nullptr) return KS_E_IDX_NULL;
    // Drops only the chain heads. The nodes live in the pool and stay until the environment is
    // deleted.
    env->vocabulary = {};
    return KS_INDEX_OK;
}

void ShutDownIndexer(envirtag* env)
{
    delete env;
}

void AbortIndexer(envirtag* env)
{
    delete env;  // the pool, the vocabulary and the phase-II stores go with it
}

// Some values set more than one bit: optionA 2 gives 0x9 and optionB 2 gives 0x6.
HRESULT MFIDeriveIndexSettings(controls* s, ULONG* flags)
{
    if (s == nullptr || flags == nullptr) return KS_E_IDX_NULL;
    ULONG f = 0;
    if (s->optionA > 0) f |= 0x1;
    if (s->optionA == 2) f |= 0x8;
    if (s->optionB == 1) f |= 0x2;
    if (s->optionB == 2) f |= 0x6;
    if (s->titlesOnly) f |= 0x10000;
    if (s->optionC & 1) f |= 0x20;
    if (s->optionF == 0) f |= 0x40;
    if (s->optionF == 1) f |= 0x80;
    if (s->optionF == 2) f |= 0x100;
    if (s->optionH == 1) f |= 0x2000;
    *flags = f;
    return KS_INDEX_OK;
}

// Writes the low 15 bits as three base-32 digits and a 0, so out needs 4 bytes: 1000 becomes
// "0V8". Higher bits are lost.
void ksimake5bit000(unsigned char* out, int value)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    out[0] = static_cast<unsigned char>(digits[(value >> 10) & 31]);
    out[1] = static_cast<unsigned char>(digits[(value >> 5) & 31]);
    out[2] = static_cast<unsigned char>(digits[value & 31]);
    out[3] = 0;
}

// Gives a length within the limit that does not cut between a pair of 0xF0 bytes. With limit 8, a
// lone 0xF0 at index 6 gives 6; a pair at 2 and 5 gives 8.
int kstruncateword(const unsigned char* text, int length, int limit)
{
    if (length < limit) return length;
    int cut = limit;
    bool inside = false;
    int opened = 0;
    for (int i = 0; i < limit; ++i)
        if (text[i] == 0xF0) {
            inside = !inside;
            opened = i;
        }
    return inside ? opened : cut;
}
