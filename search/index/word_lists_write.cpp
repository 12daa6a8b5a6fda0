// The word-list builder's writing phase: the alphabetic word list, the hit stores, the hit lists,
// the word records, the word-list index and the builder's info numbers.
#include "search/base/word_order.h"
#include "search/index/comp_number.h"
#include "search/index/hit_lists.h"
#include "search/index/index_io.h"
#include "search/index/word_builder_env.h"
#include "search/index/word_frequency.h"
#include "search/index/word_records.h"

#include <algorithm>
#include <new>

namespace {

using namespace ksift::index;

// Frames every entry of the alphabetic list: ReadEntry checks both pairs, so a reader that has
// lost its place stops with KS_E_BLD_MARKER instead of decoding stray bytes.
constexpr std::uint8_t kOpen[2] = {'-', '|'};
constexpr std::uint8_t kClose[2] = {'|', '-'};
// Limit on an entry's length field as AllocateWordMem reads it; that field counts the numbers, the
// characters and the closing pair, but not the four bytes before them.
constexpr std::uint32_t kAlphaRecordMax = 1122;
constexpr std::uint32_t kProgressEvery = 90;
constexpr ULONG kHeapBlock = 4096;
constexpr std::uint32_t kEncoderOut = 810;

// Callers pass a counter that starts at 1, so the first report comes at item 90. A failure from
// the site is handed back and ends the running step; any success code becomes KS_INDEX_OK.
HRESULT Progress(envirtag* env, std::uint32_t n)
{
    if (n % kProgressEvery != 0 || env->settings.site == nullptr) return KS_INDEX_OK;
    const HRESULT hr = env->settings.site->UpdateStatus(1, 0, 0);
    return FAILED(hr) ? hr : KS_INDEX_OK;
}

// Index order of two nodes: text, word type, then the attributes a reader derives from the flags,
// which is the order the merge of partial indexes relies on.
bool NodeBefore(const WordNode* a, const WordNode* b)
{
    // This comparison is given no lengths, so a tie is settled below over the full lengths. Two
    // different texts therefore do not count as equal here.
    int c = KSIndexerUnicodeStrCmp(const_cast<unsigned short*>(a->text), const_cast<unsigned short*>(b->text));
    if (c == 0) {
        c = std::lexicographical_compare(a->text, a->text + a->length, b->text, b->text + b->length) ? -1
            : std::equal(a->text, a->text + a->length, b->text, b->text + b->length)                 ? 0
                                                                                                     : 1;
    }
    if (c != 0) return c < 0;
    if (a->field != b->field) return a->field < b->field;
    const std::uint32_t fa = WordAttributes(a->state), fb = WordAttributes(b->state);
    if (fa != fb) return fa < fb;
    // The raw flags are the last key, so nodes that differ only in bits the attributes ignore
    // still get a fixed order.
    return a->state < b->state;
}

// Texts compared unit by unit, the end of a text before any unit: the index word order inside one
// first-two-character class when no text holds a unit 0 (NodeBefore's two text steps then agree with
// it). Sorted by three-way partitioning on one unit at a time, so the long prefixes that context words
// share are compared once per level rather than once per comparison; nodes of equal text are then put
// in NodeBefore's order.
using NodeIt = std::vector<WordNode*>::iterator;

std::uint32_t UnitAt(const WordNode* n, std::size_t depth)
{
    // The shift by one keeps 0 free for the end of the text: a stored unit 0 comes back as 1 and
    // still sorts after a text that stops there.
    return depth < n->length ? n->text[depth] + 1u : 0u;
}

// Every node in the range must already agree on its first `depth` units. The smaller and larger
// parts are sorted by recursion, while the equal part stays in the loop one unit deeper, so a long
// shared prefix costs loop rounds and not stack.
void SortTexts(NodeIt first, NodeIt last, std::size_t depth)
{
    while (last - first > 1) {
        // Short ranges go straight to NodeBefore, which compares whole texts and so needs no
        // depth.
        if (last - first < 12) {
            std::sort(first, last, NodeBefore);
            return;
        }
        const std::uint32_t pivot = UnitAt(*(first + (last - first) / 2), depth);
        // Throughout the loop [first, lt) is below the pivot, [lt, i) equals it, [i, gt) is
        // unexamined and [gt, last) is above it. After a swap with --gt the index i stays put,
        // because the node swapped in has not been looked at yet.
        NodeIt lt = first, i = first, gt = last;
        while (i < gt) {
            const std::uint32_t u = UnitAt(*i, depth);
            if (u < pivot)
                std::iter_swap(lt++, i++);
            else if (u > pivot)
                std::iter_swap(i, --gt);
            else
                ++i;
        }
        // Both outer parts agree only on the units before `depth`, so they are sorted again at the
        // same depth; just the middle part may move on to the next unit.
        SortTexts(first, lt, depth);
        SortTexts(gt, last, depth);
        // Pivot 0 means that the middle texts all end here. There is no further unit to split them
        // by, so without this return the loop would go on at ever greater depths.
        if (pivot == 0) {  // the texts of [lt, gt) are equal
            std::sort(lt, gt, NodeBefore);
            return;
        }
        first = lt;
        last = gt;
        ++depth;
    }
}

void SortClass(NodeIt first, NodeIt last)
{
    // One pass over the texts decides the method for the whole class. A single text with a unit 0
    // sends every node of the class through NodeBefore, since the partitioning could order such
    // texts differently.
    const bool zeroUnit = std::any_of(first, last, [](const WordNode* n) {
        return std::find(n->text, n->text + n->length, std::uint16_t{0}) != n->text + n->length;
    });
    if (zeroUnit)
        std::sort(first, last, NodeBefore);
    else
        SortTexts(first, last, 0);
}

// The vocabulary's nodes in index order: spread over the first-two-character classes (the first key
// of the index word order), then each class sorted.
HRESULT SortedNodes(const Vocabulary& v, std::vector<WordNode*>* out)
{
    try {
        // Counting sort: start[b + 1] first counts class b, and the running sum then turns
        // start[b] into the first slot of class b. Classes of 2, 0 and 3 nodes give 0, 2, 2, 5.
        std::vector<std::uint32_t> start(kBucketCount + 1, 0);
        auto bucketOf = [](const WordNode* n) {
            return KSIndexerHashNumber(n->text[0], n->length > 1 ? n->text[1] : 0) % kBucketCount;
        };
        for (std::size_t c = 0; c <= v.mask; ++c)
            for (const WordNode* n = v.heads[c]; n != nullptr; n = n->next)
                ++start[bucketOf(n) + 1];
        for (int b = 0; b < kBucketCount; ++b)
            start[b + 1] += start[b];
        out->assign(start[kBucketCount], nullptr);
        // The write positions move as nodes are placed, so they are a copy; `start` must keep the
        // class borders for the sorting loop below.
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t c = 0; c <= v.mask; ++c)
            for (WordNode* n = v.heads[c]; n != nullptr; n = n->next)
                (*out)[fill[bucketOf(n)]++] = n;
        for (int b = 0; b < kBucketCount; ++b)
            SortClass(out->begin() + start[b], out->begin() + start[b + 1]);
    } catch (const std::bad_alloc&) {
        // Callers test result codes only, so running out of memory must not leave here as an
        // exception.
        return KS_E_IDX_MEMORY;
    }
    return KS_INDEX_OK;
}

// The stream must stand at the start of an entry: opening pair, 16-bit length with the high byte
// first, payload, closing pair. The length includes the closing pair, so length bytes 01 2C mean
// 300, of which 298 go into `record`.
HRESULT ReadEntry(BUFFIO_TAG* alpha, std::uint32_t limit, HRESULT tooLong, std::vector<std::uint8_t>* record)
{
    std::uint8_t head[4];
    if (const HRESULT hr = ReadExact(alpha, head, 4, KS_E_BLD_READ); FAILED(hr)) return hr;
    if (head[0] != kOpen[0] || head[1] != kOpen[1]) return KS_E_BLD_MARKER;
    const std::uint32_t length = static_cast<std::uint32_t>(head[2] << 8 | head[3]);
    // The limit is tested before the buffer is resized. The caller chooses the error because the
    // two passes over the list use different limits.
    if (length > limit) return tooLong;
    if (length < 2) return KS_E_BLD_MARKER;
    record->resize(length - 2);
    if (const HRESULT hr = ReadExact(alpha, record->data(), length - 2, KS_E_BLD_READ); FAILED(hr)) return hr;
    std::uint8_t tail[2];
    if (const HRESULT hr = ReadExact(alpha, tail, 2, KS_E_BLD_READ); FAILED(hr)) return hr;
    if (tail[0] != kClose[0] || tail[1] != kClose[1]) return KS_E_BLD_MARKER;
    return KS_INDEX_OK;
}

// The numbers at the start of an entry: hits, word number, flags, length, field, prefix.
bool DecodeEntry(const std::vector<std::uint8_t>& r, std::uint32_t (&v)[6], std::size_t* pos)
{
    *pos = 0;
    // The order is the one OutputWordList writes. Afterwards *pos stands on the first character
    // byte, from which CompressAlpha goes on.
    for (std::uint32_t& x : v)
        if (!ReadCompNumber(r.data(), r.size(), pos, kCompNumberFormat, &x)) return false;
    return true;
}

// Maps an info number to its place in the packet, which has gaps in its numbering: k must be 0-21,
// 24, 26 or 28-34, and nothing checks it. Number 30, for instance, is element 2 of the last array.
std::uint32_t& Number(KS_MFI_InfoPacket& i, int k)
{
    if (k <= 21) return i.numbers0to21[k];
    if (k == 24) return i.number24;
    if (k == 26) return i.number26;
    return i.numbers28to34[k - 28];
}

}  // namespace

// First step of the phase. It fixes the element size, bitmap size and threshold that
// AllocateWordMem uses again, writes the sorted nodes as prefix-compressed entries, and then drops
// the vocabulary; the later steps read the words back from `alpha`.
HRESULT OutputWordList(envirtag* env, BUFFIO_TAG* alpha)
{
    if (env == nullptr || alpha == nullptr || !env->vocabulary.heads) return KS_E_IDX_NULL;
    env->granuleCount = env->nextGranule - 1;
    // Lists of granule numbers fit 16-bit elements while there are fewer than 65535 granules; word
    // positions take 32 bits.
    env->elementSize = env->positions || env->granuleCount >= 65535 ? 4 : 2;
    const std::uint64_t span = env->positions ? env->nextPosition : env->granuleCount;
    // Bytes for a bit per number up to the span, rounded up to whole elements. A span of 1000 with
    // 2-byte elements gives 1002 / 8 + 1 = 126, already a multiple of 2.
    std::uint64_t bitmap = (span + 2) / 8 + 1;
    bitmap = (bitmap + env->elementSize - 1) / env->elementSize * env->elementSize;
    // AllocateWordMem multiplies this size by 8 to get bits; the limit keeps that product within
    // 32 bits.
    if (bitmap > 0x1FFFFFFFu) return KS_E_BLD_RECORD;
    env->bitmapSize = static_cast<std::uint32_t>(bitmap);
    // The hit count at which a plain list takes as many bytes as the bitmap: with 126 bytes and
    // 2-byte elements, 63 hits.
    env->bitmapThreshold = std::max<std::uint32_t>(1, env->bitmapSize / env->elementSize);

    std::vector<WordNode*> nodes;
    std::vector<std::uint16_t> previous;
    std::vector<std::uint8_t> entry;
    std::uint32_t written = 0;
    if (const HRESULT hr = SortedNodes(env->vocabulary, &nodes); FAILED(hr)) return hr;
    if (nodes.size() != env->vocabulary.count) return KS_E_BLD_COUNT;
    for (const WordNode* n : nodes) {
        // The same choice as in AllocateWordMem, which picks the store's format; the two
        // conditions have to change together.
        if (env->positions || n->hits < env->bitmapThreshold)
            env->listHits += n->hits;
        else
            ++env->bitmapWords;
        std::uint32_t prefix = 0;
        const std::uint32_t shared = std::min<std::uint32_t>({n->length, static_cast<std::uint32_t>(previous.size()), 255});
        while (prefix < shared && n->text[prefix] == previous[prefix]) {
            if (n->text[prefix] == 0) return KS_E_BLD_PREFIX;
            ++prefix;
        }
        // Room for six numbers of the greatest size, so the encoding below cannot run over the
        // buffer.
        char numbers[6 * kCompNumberMaxBytes];
        int pos = 0;
        // DecodeEntry and its callers find these values by position, so the order is part of the
        // entry format.
        for (const std::uint32_t v : {n->hits, n->number, n->state, std::uint32_t{n->length}, std::uint32_t{n->field}, prefix})
            makecompnumb(numbers, &pos, v);
        // The 2 stands for the closing pair; the opening pair and the length itself are not
        // counted. With 8 bytes of numbers, 5 characters and a prefix of 3 this is 2 + 8 + 4 = 14,
        // and the whole entry has 18 bytes.
        const std::uint32_t length = 2 + static_cast<std::uint32_t>(pos) + 2 * (n->length - prefix);
        entry.assign({kOpen[0], kOpen[1], static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        entry.insert(entry.end(), numbers, numbers + pos);
        for (std::uint32_t i = prefix; i < n->length; ++i) {
            entry.push_back(static_cast<std::uint8_t>(n->text[i] >> 8));
            entry.push_back(static_cast<std::uint8_t>(n->text[i]));
        }
        entry.push_back(kClose[0]);
        entry.push_back(kClose[1]);
        ULONG done = 0;
        if (const HRESULT hr = BuffIOWrite(alpha, entry.data(), static_cast<ULONG>(entry.size()), &done); FAILED(hr))
            return hr;
        // A write that succeeds with fewer bytes would leave a torn entry, so the count is checked
        // as well as the result.
        if (done != entry.size()) return KS_E_BLD_WRITE;
        // The full text is kept, not just the part written, because the next prefix is measured
        // against all of it.
        previous.assign(n->text, n->text + n->length);
        if (const HRESULT hr = Progress(env, ++written); FAILED(hr)) return hr;
    }
    // Both later passes read exactly distinctWords entries, so a different number written here
    // would break them.
    if (written != env->distinctWords) return KS_E_BLD_COUNT;
    // The node pointers gathered above must not be followed after this point.
    env->vocabulary = {};
    env->pool.clear();
    env->poolNext = nullptr;
    env->memoryInUse = 0;
    return KS_INDEX_OK;
}

// Must run before CompressIndex, which refuses to work without this buffer.
HRESULT InitPhaseII(envirtag* env)
{
    if (env == nullptr) return KS_E_IDX_NULL;
    env->encoderOut.reset(new (std::nothrow) std::uint8_t[kEncoderOut]);
    return env->encoderOut ? KS_INDEX_OK : KS_E_IDX_MEMORY;
}

// First pass over the alphabetic list: gives each word a header and a hit store of the right
// format and capacity, and links the headers in alphabetic order. ReadNonRepeating fills the
// stores and CompressIndex follows the links.
HRESULT AllocateWordMem(envirtag* env, BUFFIO_TAG* alpha)
{
    if (env == nullptr || alpha == nullptr) return KS_E_IDX_NULL;
    if (const HRESULT hr = SeekAbsolute(alpha, 0); FAILED(hr)) return hr;
    try {
        // Both tables are indexed by word number, which starts at 1. Slot 0 stays unused, so 0 in
        // `store` or `link` can mean that nothing is set.
        env->headers.assign(std::size_t{env->distinctWords} + 1, WordHeader{});
        env->stores.assign(std::size_t{env->distinctWords} + 1, tagKS_IndexChunk{});
        env->heap = std::make_unique<CKS_BlockedHeap>();
        env->chunks = std::make_unique<CKS_IndexChunkMgr>();
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    if (const HRESULT hr = env->heap->Init(kHeapBlock); FAILED(hr)) return hr;
    std::vector<std::uint8_t> record;
    std::uint32_t previous = 0;
    for (std::uint32_t n = 1; n <= env->distinctWords; ++n) {
        if (const HRESULT hr = ReadEntry(alpha, kAlphaRecordMax, KS_E_BLD_MARKER, &record); FAILED(hr)) return hr;
        std::uint32_t v[6];
        std::size_t pos = 0;
        if (!DecodeEntry(record, v, &pos)) return KS_E_BLD_MARKER;
        const std::uint32_t hits = v[0], number = v[1], state = v[2];
        if (number == 0 || number > env->distinctWords) return KS_E_BLD_WORD_NUMBER;
        WordHeader& h = env->headers[number];
        // A store already set means that the same word number came up in an earlier entry.
        if (h.store != 0) return KS_E_BLD_LINK;
        if (previous == 0) {
            env->firstWord = number;
        } else {
            if (env->headers[previous].link != 0) return KS_E_BLD_LINK;
            env->headers[previous].link = number;
        }
        previous = number;
        // Remembered for ReadNonRepeating, which gives such a word the position before the current
        // one instead of a new one.
        h.derived = (state & kWordStateSpecial) != 0;
        h.store = number;
        const bool bitmap = !env->positions && hits >= env->bitmapThreshold;
        const KS_ICFORMAT format = bitmap ? KS_IC_BITMAP : env->elementSize == 2 ? KS_IC_U16 : KS_IC_U32;
        // A bitmap's capacity is counted in bits and a list's in hits: 126 bytes give 1008,
        // whereas a list gets exactly the hits its entry announces.
        const ULONG capacity = bitmap ? env->bitmapSize * 8 : hits;
        if (const HRESULT hr = env->chunks->InitChunk(&env->stores[number], env->heap.get(), capacity, format); FAILED(hr))
            return hr;
        if (const HRESULT hr = Progress(env, n); FAILED(hr)) return hr;
    }
    for (std::uint32_t n = 1; n <= env->distinctWords; ++n)
        if (env->headers[n].store == 0) return KS_E_BLD_COUNT;
    return KS_INDEX_OK;
}

// Replays the word numbers in the order they occurred and adds the current granule or position to
// each word's store. A 0 closes a granule and is followed by another number and the 32-bit sum and
// count of the word numbers since the last 0. AllocateWordMem must have run.
HRESULT ReadNonRepeating(envirtag* env, BUFFIO_TAG* wordNumbers)
{
    if (env == nullptr || wordNumbers == nullptr || env->headers.empty()) return KS_E_IDX_NULL;
    if (const HRESULT hr = SeekAbsolute(wordNumbers, 0); FAILED(hr)) return hr;
    std::uint32_t granule = 1, position = 1, sum = 0, count = 0, seen = 0;
    std::uint64_t consumed = 0;
    auto next = [&](std::uint32_t* value) -> HRESULT {
        std::uint8_t buf[kCompNumberMaxBytes];
        if (const HRESULT hr = ReadExact(wordNumbers, buf, 1, KS_E_BLD_READ); FAILED(hr)) return hr;
        // The top two bits of the first byte tell how many bytes follow: 0, 1 or 2 stand for
        // themselves and 3 means four. A first byte of 85 hex therefore starts a three-byte
        // number.
        const int form = buf[0] >> 6;
        const ULONG more = form == 3 ? 4 : static_cast<ULONG>(form);
        if (more != 0)
            if (const HRESULT hr = ReadExact(wordNumbers, buf + 1, more, KS_E_BLD_READ); FAILED(hr)) return hr;
        std::size_t pos = 0;
        ReadCompNumber(buf, 1 + more, &pos, kCompNumberFormat, value);
        consumed += 1 + more;
        return KS_INDEX_OK;
    };
    // The recorded byte count ends the loop, so `consumed` has to grow with every byte read, the
    // check bytes included.
    while (consumed < env->wordNumberBytes) {
        std::uint32_t w = 0;
        if (const HRESULT hr = next(&w); FAILED(hr)) return hr;
        if (w != 0) {
            if (w > env->distinctWords) return KS_E_BLD_XWN_NUMBER;
            WordHeader& h = env->headers[w];
            std::uint32_t place = granule;
            // A derived word shares the position of the word before it and does not advance the
            // counter: a plain word gets 1, a derived one after it 1 again, the next plain word 2.
            // The lower bound covers a derived word that comes first.
            if (env->positions) place = h.derived ? std::max<std::uint32_t>(position - 1, 1) : position;
            if (const HRESULT hr = env->chunks->PutNextHit(&env->stores[w], place); FAILED(hr)) return hr;
            ++h.hits;
            if (env->positions && !h.derived) ++position;
            sum += w;
            ++count;
        } else {
            // The number after the 0 has to be read to reach the check values, though its value is
            // not used.
            std::uint32_t marker = 0;
            if (const HRESULT hr = next(&marker); FAILED(hr)) return hr;
            ++granule;
            if (env->positions) {
                // Moves on to the first position of a granule, and one granule further if the gap
                // would be under kItemGap. If a granule had 100 positions, 151 would become 201,
                // or 301 when the required gap is more than 50.
                std::uint32_t rounded = (position - 1) % kPositionsPerGranule == 0
                                            ? position
                                            : ((position - 1) / kPositionsPerGranule + 1) * kPositionsPerGranule + 1;
                if (rounded - position < kItemGap) rounded += kPositionsPerGranule;
                position = rounded;
            }
            std::uint8_t check[8];
            if (const HRESULT hr = ReadExact(wordNumbers, check, 8, KS_E_BLD_READ); FAILED(hr)) return hr;
            consumed += 8;
            if (GetU32(check) != sum) return KS_E_BLD_SUM;
            if (GetU32(check + 4) != count) return KS_E_BLD_HIT_COUNT;
            sum = count = 0;
        }
        if (const HRESULT hr = Progress(env, ++seen); FAILED(hr)) return hr;
    }
    return KS_INDEX_OK;
}

// Follows the links, not the word numbers, so the hit lists lie in the order of the word records.
// KSGetWordRecord depends on this: it expects each list to start where the one before it ended.
HRESULT CompressIndex(envirtag* env, BUFFIO_TAG* out)
{
    if (env == nullptr || out == nullptr || !env->encoderOut || env->headers.empty()) return KS_E_IDX_NULL;
    std::uint32_t w = env->firstWord, visited = 0, last = 0;
    std::uint64_t offset = 0;
    auto cenv = std::make_unique<cmpidxenviron>();
    while (w != 0) {
        // Counting the visits stops a chain that loops back on itself, which would otherwise never
        // reach link 0.
        if (w > env->distinctWords || ++visited > env->distinctWords) return KS_E_BLD_CHAIN;
        WordHeader& h = env->headers[w];
        tagKS_IndexChunk& store = env->stores[w];
        if (const HRESULT hr = env->chunks->Rewind(&store); FAILED(hr)) return hr;
        *cenv = cmpidxenviron{};
        // The encoder starts from a cleared state for each word, so nothing carries over from the
        // previous list; just the output buffer is shared.
        cenv->output = env->encoderOut.get();
        cenv->capacity = kEncoderOut;
        cenv->firstAlone = env->settings.indexExists ? 1 : 0;
        std::uint64_t length = 0;
        for (std::uint32_t i = 0; i < h.hits; ++i) {
            ULONG n = 0;
            if (const HRESULT hr = env->chunks->GetNextHit(&store, &n); FAILED(hr)) return hr;
            // Added in 64 bits so that a sum beyond 32 bits is seen and refused instead of
            // wrapping to a small number.
            const std::uint64_t number = std::uint64_t{n} + env->numberBase;
            if (number > 0xFFFFFFFFu) return KSFailure(KS_COMP_INDEX, 0xC1);
            // Set before the call, so the encoder knows while it handles the final hit that the
            // list ends there.
            cenv->lastNumber = i + 1 == h.hits ? 1 : 0;
            if (const HRESULT hr = CompressIndexPiece(cenv.get(), static_cast<unsigned long>(number)); FAILED(hr))
                return hr;
            // Written after every call, because the next call works with the same buffer.
            if (const HRESULT hr = WriteExact(out, cenv->output, cenv->outCount); FAILED(hr)) return hr;
            length += cenv->outCount;
        }
        // Record offsets have 32 bits, so the end of the list is checked before the casts.
        if (offset + length > 0xFFFFFFFFu) return KSFailure(KS_COMP_INDEX, 0xC1);
        h.offset = static_cast<std::uint32_t>(offset);
        h.length = static_cast<std::uint32_t>(length);
        offset += length;
        last = w;
        w = h.link;
        if (const HRESULT hr = Progress(env, visited); FAILED(hr)) return hr;
    }
    if (visited != env->distinctWords || (visited != 0 && last == 0)) return KS_E_BLD_CHAIN;
    env->hitBytes = static_cast<std::uint32_t>(offset);
    return KS_INDEX_OK;
}

// Second pass over the alphabetic list: undoes its prefix compression, joins each word with the
// offset and length that CompressIndex left in its header, and passes it to the record writer.
// `wordIndex` may be null; the writer then makes no index records.
HRESULT CompressAlpha(envirtag* env, BUFFIO_TAG* alpha, BUFFIO_TAG* words, BUFFIO_TAG* wordIndex)
{
    if (env == nullptr || alpha == nullptr || words == nullptr || env->headers.empty()) return KS_E_IDX_NULL;
    if (const HRESULT hr = SeekAbsolute(alpha, 0); FAILED(hr)) return hr;
    WordFrequency frequency;
    if (env->positions) {
        const std::uint32_t total = env->hitsRecorded;
        // Larger collections use bigger shifts. A total of 65536 gives thresholds 512, 64 and 8,
        // while 131072 gives 512, 32 and 2.
        const bool big = total > 65536;
        frequency.t0 = total >> (big ? 8 : 7);
        frequency.t1 = total >> (big ? 12 : 10);
        frequency.t2 = total >> (big ? 16 : 13);
        DefineFieldWeights(&frequency.weights);
    } else {
        frequency = WordFrequency::Make(env->hitsRecorded, env->itemNumber, false);
    }
    auto w = std::make_unique<KS_WORD_RECORD>();
    w->wordOut = words;
    w->indexOut = wordIndex;
    w->interval = kWordIndexInterval;
    w->scramble = env->settings.scramble;
    std::vector<std::uint8_t> record;
    std::vector<std::uint16_t> text;
    std::uint64_t run = 0;
    for (std::uint32_t n = 1; n <= env->distinctWords; ++n) {
        if (const HRESULT hr = ReadEntry(alpha, kWordRecordMax, KS_E_BLD_RECORD, &record); FAILED(hr)) return hr;
        std::uint32_t v[6];
        std::size_t pos = 0;
        if (!DecodeEntry(record, v, &pos)) return KS_E_BLD_MARKER;
        const std::uint32_t hits = v[0], number = v[1], state = v[2], length = v[3], field = v[4], prefix = v[5];
        if (number == 0 || number > env->distinctWords) return KS_E_BLD_ENTRY;
        // The prefix may not reach past the previous text, and the bytes left must be exactly two
        // per remaining character; the copy into w->word relies on the length limit.
        if (length > 512 || length > static_cast<std::uint32_t>(kWordCharsMax) || prefix > length ||
            prefix > text.size() || (record.size() - pos) != 2 * (length - prefix))
            return KS_E_BLD_RECORD;
        const WordHeader& h = env->headers[number];
        // The hits announced in the alphabetic list must equal those ReadNonRepeating actually
        // placed.
        if (h.hits != hits) return KS_E_BLD_HITS;
        // Has to be worked out before the resize, while `text` still has the previous word's
        // length.
        const bool sameText = prefix == length && text.size() == length;
        text.resize(prefix);
        for (std::size_t i = pos; i + 1 < record.size(); i += 2)
            text.push_back(static_cast<std::uint16_t>(record[i] << 8 | record[i + 1]));
        // Neighbouring entries with the same text are classed by their running total: entries with
        // 10, 5 and 3 hits are classed by 10, 15 and 18. The record itself keeps its own hit
        // count.
        run = sameText ? run + hits : hits;
        std::copy(text.begin(), text.end(), w->word);
        w->word[text.size()] = 0;
        w->wordLength = length;
        w->hits = hits;
        w->hitOffset = h.offset;
        w->hitLength = h.length;
        w->wordType = field;
        w->flags = frequency.Apply(state, run, field);
        if (const HRESULT hr = KSCmpWriteWordRec(w.get()); FAILED(hr)) return hr;
        if (const HRESULT hr = Progress(env, n); FAILED(hr)) return hr;
    }
    env->wordBytes = w->wordBytes;
    env->wordIndexBytes = w->indexBytes;
    env->wordIndexRecords = w->indexRecords;
    return KS_INDEX_OK;
}

// Uses plain totals left by the earlier steps, so it must follow CompressIndex and CompressAlpha;
// it needs nothing that EndPhaseII frees.
HRESULT MFILoadInfoPacket(envirtag* env, KS_MFI_InfoPacket* info)
{
    if (env == nullptr || info == nullptr) return KS_E_IDX_NULL;
    KS_MFI_InfoPacket& i = *info;
    const controls& s = env->settings;
    i.hits.length = env->hitBytes;
    i.words.length = env->wordBytes;
    i.wordIndex.length = env->wordIndexBytes;
    Number(i, INFO_WORD_INDEX_LENGTH) = env->wordIndexBytes;
    Number(i, INFO_WORDS) = env->distinctWords;
    Number(i, INFO_HITS) = env->hitsRecorded;
    Number(i, INFO_GRANULE_BASE) = env->numberBase;
    Number(i, INFO_GRANULES) = env->nextGranule - 1;
    Number(i, INFO_WORD_FLAGS) = s.titlesOnly ? 512 : s.wordFlags;
    ULONG derived = 0;
    // The derivation takes a pointer it may write through, so it works on a copy and the builder's
    // settings stay as they are.
    controls copy = s;
    MFIDeriveIndexSettings(&copy, &derived);
    derived |= 0x8000;
    if (s.optionE == 1) derived |= 0x10;
    Number(i, INFO_DERIVED_FLAGS) = derived | s.highFlags;
    Number(i, INFO_WORD_INDEX_RECORDS) = env->wordIndexRecords;
    Number(i, INFO_BUILDER_PARAM) = static_cast<std::uint32_t>(s.optionD);
    Number(i, INFO_WORDS_FED) = env->wordsProcessed;
    Number(i, INFO_GRANULE_RECORD_SIZE) = static_cast<std::uint32_t>(s.fixedValue);
    Number(i, INFO_SCRAMBLED) = static_cast<std::uint32_t>(s.scramble);
    return KS_INDEX_OK;
}

// Frees the working memory of the phase but keeps the totals in `env`. The stores go before the
// heap they were set up on.
HRESULT EndPhaseII(envirtag* env)
{
    if (env == nullptr) return KS_E_IDX_NULL;
    env->encoderOut.reset();
    env->headers.clear();
    env->headers.shrink_to_fit();
    env->stores.clear();
    env->stores.shrink_to_fit();
    env->heap.reset();
    env->chunks.reset();
    return KS_INDEX_OK;
}
