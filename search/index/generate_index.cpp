// The index generation driver: passes, partial indexes and their merges.
#include "search/index/generate_index.h"

#include "search/base/com_ptr.h"
#include "search/index/index_io.h"
#include "search/index/index_writer.h"

#include <algorithm>
#include <new>

namespace {

using namespace ksift::index;

constexpr unsigned short kStreamMode = 0x1042;
// Large blocks, so the host sees few calls (a build writes about 20 times the index it makes).
constexpr ULONG kStreamBuffer = 1 << 16;
constexpr const char* kTempName = "tempidxf";
// The low 16 bits of two IndexFiles failures that mean the collection must be written out before
// going on. After kNeedsMore the same item is passed again; after kNearlyFull it is already
// complete.
constexpr std::uint32_t kNeedsMore = 0xF037;
constexpr std::uint32_t kNearlyFull = 0xF000;

// *out takes the stream over only on success and is otherwise left alone.
HRESULT Create(IOGetMon* mon, const char* extension, int keep, TempStream* out)
{
    BUFFIO_TAG* h = nullptr;
    if (const HRESULT hr = BuffIOCreate(kTempName, extension, keep, kStreamMode, kStreamBuffer, mon, &h); FAILED(hr))
        return hr;
    out->reset(h);
    return KS_INDEX_OK;
}

// Maps an info number to its field in the packet. Valid are 0 to 21, 24, 26 and 28 to 34; any
// other falls through to the last line and indexes outside the array, as 22 would with 22 - 28 =
// -6.
std::uint32_t& Number(KS_MFI_InfoPacket& i, int k)
{
    if (k <= 21) return i.numbers0to21[k];
    if (k == 24) return i.number24;
    if (k == 26) return i.number26;
    return i.numbers28to34[k - 28];
}

// Takes the size from a seek to the end and leaves the stream standing there. A null stream or a
// failed seek counts as empty.
ULONG IdentifierSize(BUFFIO_TAG* id)
{
    if (id == nullptr) return 0;
    ULONG size = 0;
    return SUCCEEDED(BuffIOSeek(id, 0, 2, &size)) ? size : 0;
}

}  // namespace

ksIndexer::ksIndexer() = default;

ksIndexer::~ksIndexer()
{
    // EndCollection clears m_env, so it is still set here only when a collection was broken off.
    if (m_env != nullptr) AbortIndexer(m_env);
    m_partials.clear();  // each deleted with its handle
}

// Without a site every report succeeds. A failure from the host is passed on and ends the pass;
// its success codes are all reduced to KS_INDEX_OK so that callers need not tell them apart.
HRESULT ksIndexer::Report(ULONG code, ULONG_PTR a, ULONG_PTR b)
{
    if (m_control == nullptr || m_control->site == nullptr) return KS_INDEX_OK;
    const HRESULT hr = m_control->site->UpdateStatus(code, a, b);
    return FAILED(hr) ? hr : KS_INDEX_OK;
}

// Turns the host's attributes into the builder's settings and the word stream settings. It needs
// m_control and must run before PrepareToIndex, which starts the builder with m_settings.
HRESULT ksIndexer::SetAttributes()
{
    _KTRIXGEN_CONTROL& c = *m_control;
    tag_INDEX_ATTRIBUTES& a = c.attributes;
    std::uint16_t options = a.wordOptions;
    // The low four option bits ask for content words; with none of them set only titles are
    // indexed and the word flags fall back to the default.
    const bool some = (options & 0xF) != 0;
    controls& s = m_settings;
    s = controls{};
    s.wordFlags = a.wordFlags == 0 || !some ? KS_WF_DEFAULT : a.wordFlags;
    // Two bits make one level and the higher bit wins: option bits 3 give optionA = 2, just as 2
    // alone does. optionB follows the same rule with bits 4 and 8.
    s.optionA = (options & 2) ? 2 : (options & 1) ? 1 : 0;
    s.optionB = (options & 8) ? 2 : (options & 4) ? 1 : 0;
    s.titlesOnly = some ? 0 : 1;
    s.budgetGiven = 1;
    s.optionC = (a.indexFlags & 2) ? 3 : 0;
    // builderParam counts only when bit 1 of indexFlags is set; otherwise optionD is 4.
    s.optionD = (a.indexFlags & 2) ? a.builderParam : 4;
    s.optionE = 0;
    s.optionF = a.builderLevel;
    s.indexExists = c.kind != 0 || !m_partials.empty() ? 1 : 0;
    s.fixedValue = static_cast<int>(kGranuleRecordSize);
    s.scramble = c.state->scramble;  // as the pending lists were written
    // A smaller request from the host is raised to the minimum.
    s.memoryBudget = std::max<std::uint32_t>(c.memory, kMinimumBudget);
    s.highFlags = a.indexFlags & 0xFFF00000u;
    s.optionG = 0;
    s.optionH = (a.indexFlags >> 2) & 1;
    s.optionI = a.wordChunk & 0xFF;
    s.site = c.site;
    s.convert = c.convert;
    // Adds implied bits and stores them in the control block: options 1 become 0x21 and options 4
    // become 0x44. The low four bits do not change, so a second run gives the same result. This
    // must come before the word settings below, which copy the completed value.
    if (some) {
        if ((options & 0xE) == 0 && (options & 1)) options |= 0x20;
        if ((options & 7) == 4) options |= 0x40;
        a.wordOptions = options;
    }
    m_wordSettings = KS_WORDSTREAM_SETTINGS{};
    m_wordSettings.wordOptions = a.wordOptions;
    m_wordSettings.wordFlags = s.wordFlags;
    m_wordSettings.option = (c.options & 4) ? 4 : 0;
    m_wordSettings.wordChunk = static_cast<std::uint16_t>(a.wordChunk & 0xFF);
    return KS_INDEX_OK;
}

HRESULT ksIndexer::OpenIndexerFiles()
{
    // Kind 2 gets an extension of its own because the index made here is not yet the result: Done
    // merges it with the existing incremental index.
    const char* extension = m_control->kind == 0 ? "idx" : m_control->kind == 1 ? "inc" : "in2";
    for (auto [ext, stream] : {std::pair{"xwn", &m_files.xwn}, {"xal", &m_files.xal}, {"xgx", &m_files.xgx},
                               {"xwi", &m_files.xwi}})
        if (const HRESULT hr = Create(m_files.mon, ext, 0, stream); FAILED(hr)) return hr;
    // Only an index that may itself become the result is created with `keep` set, which is the
    // first of a pass that needs no closing merge with an incremental index.
    const int keep = m_firstIndex && m_control->kind != 2 ? 1 : 0;
    return Create(m_files.mon, extension, keep, &m_files.index);
}

// Opens a new collection: fresh streams, a fresh builder and an item count of 0. Init calls it
// once and IndexAFile again after each partial index.
HRESULT ksIndexer::PrepareToIndex()
{
    m_result = [&]() -> HRESULT {
        if (const HRESULT hr = OpenIndexerFiles(); FAILED(hr)) return hr;
        // Partial indexes may have been added since SetAttributes, and InitializeIndexer is handed
        // the settings on the next line.
        m_settings.indexExists = m_control->kind != 0 || !m_partials.empty() ? 1 : 0;
        m_env = InitializeIndexer(&m_settings);
        if (m_env == nullptr) return KS_E_IDX_MEMORY;
        if (const HRESULT hr = InitPhaseI(m_env, m_files.xwn.get()); FAILED(hr)) return hr;
        m_itemsInCollection = 0;
        return Report(4);
    }();
    return m_result;
}

HRESULT ksIndexer::Init(_KTRIXGEN_CONTROL* control)
{
    if (control == nullptr || !control->state) return KS_E_IDX_NULL;
    // Stored first, because Report, SetAttributes and PrepareToIndex all read it.
    m_control = control;
    // A stop left over from an earlier run would otherwise end this one at its first check.
    control->stop = 0;
    m_result = KS_INDEX_OK;
    if (const HRESULT hr = Report(3); FAILED(hr)) return m_result = hr;
    SetAttributes();
    m_title.reset(new (std::nothrow) KS_WORDINFO{});
    m_content.reset(new (std::nothrow) KS_WORDINFO{});
    if (!m_title || !m_content) return m_result = KS_E_IDX_MEMORY;
    m_firstIndex = true;
    m_files.mon = control->mon;
    return PrepareToIndex();
}

// Shuts the builder down before the work streams it used are closed. The index stream stays, since
// it is still to be finished, handed on or dropped by the caller. A second call does no harm.
void ksIndexer::EndCollection()
{
    if (m_env != nullptr) ShutDownIndexer(m_env);
    m_env = nullptr;
    m_files.xwn.reset();
    m_files.xal.reset();
    m_files.xgx.reset();
    m_files.xwi.reset();
}

// Indexes one item, writing the collection out as a partial index each time the builder reports
// that it is full. m_item is set up once per item and not between rounds, so the builder finds
// there what it left when an item is continued.
HRESULT ksIndexer::IndexAFile(IKSWordStream* title, IKSWordStream* content, ULONG itemInfoPosition, ULONG itemNumber)
{
    if (m_control == nullptr || m_env == nullptr) return KS_E_IDX_NULL;
    m_item = IndexFilesData{};
    m_item.itemNumber = itemNumber;
    m_item.itemInfoPosition = itemInfoPosition;
    m_item.indexNumber = static_cast<std::uint32_t>(m_partials.size()) + 1;
    m_item.granules = m_files.xgx.get();
    m_item.title = title;
    m_item.content = content;
    HRESULT last = KS_INDEX_OK;
    do {
        if (m_pending != 0) {
            const GET_NEXT_INFO none{};
            // The partial index gets an empty info without group and item lists; the last merge
            // supplies those. m_pending must still be set during this call, because MakeIndex
            // tells a partial index from the closing one by it.
            if (const HRESULT hr = MakeIndex(nullptr, none); FAILED(hr)) return hr;
            if (const HRESULT hr = PrepareToIndex(); FAILED(hr)) return hr;
            // PrepareToIndex has replaced the stream and the table has grown, so both values in
            // m_item are out of date.
            m_item.granules = m_files.xgx.get();
            m_item.indexNumber = static_cast<std::uint32_t>(m_partials.size()) + 1;
            const std::uint32_t was = m_pending;
            m_pending = 0;
            if (was == kNearlyFull) return KS_INDEX_OK;  // the item was indexed whole
        }
        last = IndexFiles(m_env, &m_item, m_title.get(), m_content.get(), 0);
        // Counts rounds in the current collection, so an item continued after kNeedsMore counts in
        // the new collection too.
        ++m_itemsInCollection;
        // Only the low 16 bits are compared, whatever the upper half of the failure holds.
        const std::uint32_t code = static_cast<std::uint32_t>(last) & 0xFFFF;
        if (FAILED(last) && (code == kNearlyFull || code == kNeedsMore)) {
            m_pending = code;
            last = KS_INDEX_OK;
        }
        if (m_control->stop) return m_result = KS_E_GEN_STOPPED;
    } while (m_pending != 0);
    if (FAILED(last)) m_result = last;
    return last;
}

// Fills the parts of the packet that come from the control block and the walk's info. The
// builder's own numbers are added by MFILoadInfoPacket or, without a builder, by
// WriteIndexWithoutWords.
void ksIndexer::FillInfo(KS_MFI_InfoPacket* packet, BUFFIO_TAG* indexID, const GET_NEXT_INFO& info)
{
    KS_MFI_InfoPacket& i = *packet;
    const tag_INDEX_ATTRIBUTES& a = m_control->attributes;
    Number(i, INFO_MAIN_DELETED) = info.mainDeleted;
    Number(i, INFO_OWN_DELETED) = info.pendingDeleted;
    Number(i, INFO_ITEMS_AT_GENERATION) = info.mainItemCount + info.incItemCount;
    Number(i, INFO_WORD_CHUNK) = a.wordChunk;
    Number(i, INFO_GROUPS) = info.groupCount;
    Number(i, INFO_ITEMS) = info.itemCount;
    Number(i, INFO_LANGUAGE) = 0x5355;  // "US"
    Number(i, INFO_GRANULE_RECORD_SIZE) = kGranuleRecordSize;
    // The bitmap lengths go into the packet twice, here and as packet lengths below.
    // LoadDeleteLists refuses an index in which they differ, so both must come from the same
    // value.
    Number(i, INFO_MAIN_DELETES_LENGTH) = info.mainBitsLength;
    Number(i, INFO_OWN_DELETES_LENGTH) = info.pendingBitsLength;
    Number(i, INFO_PAUSE_COUNT) = info.carried2;
    Number(i, INFO_SCRAMBLED) = static_cast<std::uint32_t>(m_settings.scramble);
    i.groups.length = info.groupsLength;
    i.items.length = info.itemsLength;
    i.mainDeletes.length = info.mainBitsLength;
    i.ownDeletes.length = info.pendingBitsLength;
    i.identifier.length = IdentifierSize(indexID);
    // The copy below uses the length already cut to kMaxTitle.
    i.titleLength = std::min<std::uint32_t>(a.titleLength, kMaxTitle);
    if (a.title != nullptr) std::copy(a.title, a.title + i.titleLength, i.title);
}

// Turns the current collection into an index in m_files.index. Where the first index is also the
// last it stays there; otherwise it moves to the partial table. On failure m_env may remain set,
// and the destructor then aborts the builder.
HRESULT ksIndexer::MakeIndex(BUFFIO_TAG* indexID, const GET_NEXT_INFO& info)
{
    if (m_control == nullptr || m_env == nullptr) return KS_E_IDX_NULL;
    m_result = [&]() -> HRESULT {
        ULONG granules = 0;
        m_collected = EndIndexFiles(m_env, nullptr, &granules);
        // With -1 no index is written and the builder stays open; Done looks at m_collected and
        // handles this case itself.
        if (m_collected == -1) {
            EndPhaseI(m_env);
            return KS_INDEX_OK;
        }
        // Asked between the long steps, so a stop takes effect without waiting for the whole
        // index.
        auto stopped = [&] { return m_control->stop != 0; };
        if (const HRESULT hr = Report(5); FAILED(hr)) return hr;
        envirtag* env = m_env;
        // The order is fixed by the streams: xal is written here and used by AllocateWordMem and
        // CompressAlpha, while xgx passes through CompressIndex and CompressAlpha before the
        // writer gets it.
        if (const HRESULT hr = OutputWordList(env, m_files.xal.get()); FAILED(hr)) return hr;
        if (stopped()) return KS_E_GEN_STOPPED;
        if (const HRESULT hr = EndPhaseI(env); FAILED(hr)) return hr;
        if (const HRESULT hr = Report(6); FAILED(hr)) return hr;
        if (const HRESULT hr = InitPhaseII(env); FAILED(hr)) return hr;
        if (const HRESULT hr = AllocateWordMem(env, m_files.xal.get()); FAILED(hr)) return hr;
        if (const HRESULT hr = ReadNonRepeating(env, m_files.xwn.get()); FAILED(hr)) return hr;
        if (stopped()) return KS_E_GEN_STOPPED;
        if (const HRESULT hr = Report(7); FAILED(hr)) return hr;
        if (const HRESULT hr = CompressIndex(env, m_files.xgx.get()); FAILED(hr)) return hr;
        if (const HRESULT hr = Report(8); FAILED(hr)) return hr;
        if (const HRESULT hr = CompressAlpha(env, m_files.xal.get(), m_files.xgx.get(), m_files.xwi.get()); FAILED(hr))
            return hr;
        // The index being made is not in the table yet, hence the + 1: the first partial index is
        // reported as number 1.
        const HRESULT r = m_pending != 0 ? Report(11, m_partials.size() + 1) : Report(9);
        if (FAILED(r)) return r;
        if (stopped()) return KS_E_GEN_STOPPED;

        auto packet = std::make_unique<KS_MFI_InfoPacket>();
        FillInfo(packet.get(), indexID, info);
        // m_writerFlags lasts for the whole pass, so the bit must be cleared as well as set. Only
        // the index that closes the pass carries it.
        m_writerFlags = m_pending == 0 ? (m_writerFlags | kWriterComplete) : (m_writerFlags & ~kWriterComplete);
        if (const HRESULT hr = MFILoadInfoPacket(env, packet.get()); FAILED(hr)) return hr;
        if (const HRESULT hr = MakeFinalIndex(packet.get(), m_writerFlags | kWriterWordLists, m_control->site,
                                              info.groups, info.items, m_files.xgx.get(), m_files.index.get(),
                                              nullptr, nullptr, m_files.xwi.get(), info.delList, indexID);
            FAILED(hr))
            return hr;
        // The builder and the work streams may go only now, since MakeFinalIndex has just read xgx
        // and xwi.
        EndPhaseII(env);
        EndCollection();
        // Closes the stream but keeps its handle, through which a later merge opens it again.
        if (const HRESULT hr = BuffIOClose(m_files.index.get()); FAILED(hr)) return hr;
        if (m_pending == 0 && m_firstIndex) return KS_INDEX_OK;  // the only index of the pass
        return AddPartial();
    }();
    return m_result;
}

HRESULT ksIndexer::AddPartial()
{
    // Sizes are summed in KiB, each rounded up past its end: 2048 bytes count as 3. Both limits
    // are tested before anything is changed.
    const ULONG size = BuffIOGetStreamSize(m_files.index.get());
    const std::uint64_t kib = m_partialKiB + size / 1024 + 1;
    if (kib > kMaxPartialKiB || m_partials.size() >= kMaxPartialIndexes) return KS_E_GEN_TOO_MANY;
    try {
        // The move leaves m_files.index empty until the next collection or WriteIndexWithoutWords
        // creates a new stream.
        m_partials.push_back(std::move(m_files.index));
    } catch (const std::bad_alloc&) {
        return KS_E_IDX_MEMORY;
    }
    m_partialKiB = kib;
    // From here on each further index of the pass goes to the table too, the closing one included.
    m_firstIndex = false;
    m_settings.indexExists = 1;
    return KS_INDEX_OK;
}

// Writes the current bitmaps to the start of the delete list stream, the main one first and the
// own one directly behind it.
HRESULT ksIndexer::WriteDeleteLists(GET_NEXT_INFO* info)
{
    IDX_BUILD_STATE& s = *m_control->state;
    BUFFIO_TAG* out = info->delList;
    if (out == nullptr || s.mainBits == nullptr || s.pendingBits == nullptr) return KS_E_IDX_NULL;
    if (const HRESULT hr = SeekAbsolute(out, 0); FAILED(hr)) return hr;
    for (std::uint32_t n = 0; n < info->mainBitsLength; ++n) {
        unsigned char byte = 0;
        if (const HRESULT hr = s.mainBits->GetByte(n, &byte); FAILED(hr)) return hr;
        if (const HRESULT hr = BuffIOPutByte(out, byte); FAILED(hr)) return hr;
    }
    // Rounds up to whole bytes, so 13 items take 2. The sum is made in 64 bits because a count
    // near the 32-bit limit would wrap.
    const std::uint32_t own = static_cast<std::uint32_t>((std::uint64_t{info->itemCount} + 7) / 8);
    for (std::uint32_t n = 0; n < own; ++n) {
        unsigned char byte = 0;
        if (const HRESULT hr = s.pendingBits->GetByte(n, &byte); FAILED(hr)) return hr;
        // Sets the bits behind the last item, so numbers that no item has read as deleted: with 13
        // items the last byte gets 0xFF >> 5 = 0x07.
        if (n + 1 == own && info->itemCount % 8 != 0) byte |= static_cast<unsigned char>(0xFFu >> (info->itemCount % 8));
        if (const HRESULT hr = BuffIOPutByte(out, byte); FAILED(hr)) return hr;
    }
    // FillInfo must record the length actually written, not the one the walk reported.
    info->pendingBitsLength = own;
    return BuffIOFlush(out);
}

// Writes an index that has group, item and delete lists but no word lists: kWriterWordLists is not
// passed and the word streams are null. Done calls it after EndCollection, so the numbers that
// otherwise come from the builder are derived from m_settings here.
HRESULT ksIndexer::WriteIndexWithoutWords(BUFFIO_TAG* indexID, const GET_NEXT_INFO& info)
{
    auto packet = std::make_unique<KS_MFI_InfoPacket>();
    KS_MFI_InfoPacket& i = *packet;
    FillInfo(&i, indexID, info);
    ULONG derived = 0;
    MFIDeriveIndexSettings(&m_settings, &derived);
    Number(i, INFO_DERIVED_FLAGS) = derived | 0x8000 | m_settings.highFlags;
    // The same fallback as in SetAttributes: an index of titles only records the default word
    // flags.
    Number(i, INFO_WORD_FLAGS) = m_settings.titlesOnly ? KS_WF_DEFAULT : m_settings.wordFlags;
    Number(i, INFO_BUILDER_PARAM) = static_cast<std::uint32_t>(m_settings.optionD);
    if (m_control->kind == 1) m_writerFlags |= kWriterComplete;
    // For kind 2 this index is only an input to the closing merge in Done, so it is not marked
    // complete.
    if (m_control->kind == 2) m_writerFlags &= ~kWriterComplete;
    if (m_control->kind == 0) m_writerFlags |= kWriterComplete;
    if (!m_files.index) {
        // The last collection's index stream was handed to the partial table: a new one.
        if (const HRESULT hr = Create(m_files.mon, m_control->kind == 0 ? "idx" : m_control->kind == 1 ? "inc" : "in2",
                                      0, &m_files.index);
            FAILED(hr))
            return hr;
    }
    if (const HRESULT hr = MakeFinalIndex(&i, m_writerFlags, m_control->site, info.groups, info.items, nullptr,
                                          m_files.index.get(), nullptr, nullptr, nullptr, info.delList, indexID);
        FAILED(hr))
        return hr;
    if (const HRESULT hr = BuffIOClose(m_files.index.get()); FAILED(hr)) return hr;
    // With partial indexes waiting, this one joins them as the last input of the merge; otherwise
    // it stays in m_files.index as the result.
    return m_partials.empty() ? KS_INDEX_OK : AddPartial();
}

// Merges two open indexes into a new stream. Only a closing merge brings `given`, the group, item
// and delete lists of the whole index, and with it the identifier.
HRESULT ksIndexer::Merge(BUFFIO_TAG* a, BUFFIO_TAG* b, const KSMRG_GIVEN_LISTS* given, BUFFIO_TAG* indexID,
                         TempStream* out)
{
    KSMRG_INDEX_INFO m;
    HRESULT hr = KSMrgIndexInit(&m, a, b, m_files.mon, nullptr, 1, 1, 1, given != nullptr ? 1 : 0);
    if (SUCCEEDED(hr)) {
        m.given = given;
        if (given != nullptr) m.identifier = indexID;
        hr = KSMrgIndex(&m, m_control->site, nullptr);
    }
    BUFFIO_TAG* result = SUCCEEDED(hr) ? m.out : nullptr;
    if (result != nullptr) m.out = nullptr;  // kept: the shutdown would end it
    // Runs after a failed merge as well, so that m is released in every case. The merge's own
    // failure is reported ahead of one from the shutdown.
    const HRESULT shut = KSMrgIndexShutDown(&m, m_control->site);
    out->reset(result);
    if (FAILED(hr)) return hr;
    if (FAILED(shut)) return shut;
    // The result is left closed like any other index of the pass; whoever merges it further must
    // reopen it.
    return BuffIOClose(result);
}

// Merges neighbours until one index is left. An odd count first joins the last two, then pairs are
// merged across the table: 5 become 4, then 2, then 1. Only neighbours are joined, so the indexes
// keep their order.
HRESULT ksIndexer::MergePartials(BUFFIO_TAG* indexID, const GET_NEXT_INFO& info)
{
    const KSMRG_GIVEN_LISTS given{info.groups,        info.items,         info.delList,
                                  info.groupsLength,  info.itemsLength,   info.groupCount,
                                  info.itemCount,     info.mainItemCount + info.incItemCount,
                                  m_control->kind == 1 ? info.mainBitsLength : 0,
                                  m_control->kind == 1 ? info.pendingBitsLength : 0,
                                  m_control->kind == 1 ? info.mainDeleted : 0,
                                  m_control->kind == 1 ? info.pendingDeleted : 0};
    auto mergeTwo = [&](std::size_t first, TempStream* out) -> HRESULT {
        TempStream& a = m_partials[first];
        TempStream& b = m_partials[first + 1];
        if (const HRESULT hr = BuffIOReopen(a.get()); FAILED(hr)) return hr;
        if (const HRESULT hr = BuffIOReopen(b.get()); FAILED(hr)) return hr;
        // Two left means that this merge makes the final index, so it alone gets the given lists.
        // The table is not shortened within a round, so the test cannot come true halfway through
        // one.
        const bool last = m_partials.size() == 2;
        if (const HRESULT hr = Merge(a.get(), b.get(), last ? &given : nullptr, indexID, out); FAILED(hr)) return hr;
        // The inputs are released right after their merge, so they do not take up temporary space
        // for the rest of the pass.
        a.reset();
        b.reset();
        return Report(1);
    };
    while (m_partials.size() > 1) {
        if (m_partials.size() % 2 == 1) {
            const std::size_t k = m_partials.size() - 2;
            TempStream merged;
            if (const HRESULT hr = mergeTwo(k, &merged); FAILED(hr)) return hr;
            m_partials[k] = std::move(merged);
            m_partials.pop_back();
            continue;
        }
        const std::size_t pairs = m_partials.size() / 2;
        for (std::size_t p = 0; p < pairs; ++p) {
            TempStream merged;
            if (const HRESULT hr = mergeTwo(2 * p, &merged); FAILED(hr)) return hr;
            // Slot p is already empty: its index was consumed by this merge for p = 0, or by an
            // earlier one, as slot 1 was when pair 2 and 3 is stored there.
            m_partials[p] = std::move(merged);
        }
        m_partials.resize(pairs);
    }
    return KS_INDEX_OK;
}

// Closes the pass: writes the last collection, merges the partial indexes and, for kind 2, merges
// the outcome with the existing incremental index. The result goes to *newMain for kind 0 and to
// *newInc otherwise; the other stays null.
HRESULT ksIndexer::Done(BUFFIO_TAG* indexID, const GET_NEXT_INFO& pause, BUFFIO_TAG** newMain, BUFFIO_TAG** newInc)
{
    if (newMain == nullptr || newInc == nullptr) return KS_E_GEN_ARGUMENT;
    *newMain = *newInc = nullptr;
    if (m_control == nullptr || m_env == nullptr) return KS_E_IDX_NULL;
    m_result = [&]() -> HRESULT {
        if (m_control->stop) return KS_E_GEN_STOPPED;
        GET_NEXT_INFO info = pause;
        const int kind = m_control->kind;
        if (kind != 0) {
            if (const HRESULT hr = WriteDeleteLists(&info); FAILED(hr)) return hr;
        } else {
            // Without an existing index there is nothing to delete from, so no bitmaps are
            // written.
            info.mainBitsLength = info.pendingBitsLength = 0;
            info.delList = nullptr;
        }
        // This is 0 when the last item filled its collection with kNearlyFull and the new one
        // opened after it received nothing.
        const std::uint32_t itemsIndexed = m_itemsInCollection;
        if (const HRESULT hr = MakeIndex(indexID, info); FAILED(hr)) return hr;
        const IDX_BUILD_STATE& s = *m_control->state;
        const bool sameDeletes = s.mainDeleted == s.mainDeletedAtInit && s.pendingDeleted == s.pendingDeletedAtInit;
        // No words in any collection and no further deletions: the run succeeds without an index,
        // with both out pointers null and stop set as the sign of it.
        if (m_collected == -1 && m_partials.empty() && sameDeletes) {
            m_control->stop = 1;
            EndCollection();
            m_files.index.reset();
            return Report(kind != 0 ? 41 : 15);
        }
        // The group, item and delete lists must still be written although this collection has no
        // words of its own.
        if (itemsIndexed == 0 || m_collected == -1) {
            EndCollection();
            if (const HRESULT hr = WriteIndexWithoutWords(indexID, info); FAILED(hr)) return hr;
        }
        if (m_partials.size() > 1) {
            const ULONG n = static_cast<ULONG>(m_partials.size());
            if (const HRESULT hr = Report(10, n, std::min<ULONG>(n, 2)); FAILED(hr)) return hr;
            if (const HRESULT hr = MergePartials(indexID, info); FAILED(hr)) return hr;
            m_files.index = std::move(m_partials.front());
            m_partials.clear();
        }
        // The index made so far covers only the new items; the result must also contain the words
        // of the existing incremental index. The given lists already describe both together.
        if (kind == 2) {
            if (const HRESULT hr = Report(10, 2, 2); FAILED(hr)) return hr;
            const KSMRG_GIVEN_LISTS given{info.groups,       info.items,          info.delList,
                                          info.groupsLength, info.itemsLength,    info.groupCount,
                                          info.itemCount,    info.mainItemCount + info.incItemCount,
                                          info.mainBitsLength, info.pendingBitsLength,
                                          info.mainDeleted,  info.pendingDeleted};
            if (const HRESULT hr = BuffIOReopen(m_files.index.get()); FAILED(hr)) return hr;
            TempStream merged;
            if (const HRESULT hr = Merge(m_control->incReader.get(), m_files.index.get(), &given, indexID, &merged);
                FAILED(hr))
                return hr;
            m_files.index = std::move(merged);
        }
        // The caller becomes the owner of the stream, which every path has left closed.
        BUFFIO_TAG* result = m_files.index.release();
        (kind == 0 ? *newMain : *newInc) = result;
        return KS_INDEX_OK;
    }();
    return m_result;
}

namespace {

// Asks the host for the item and for its title and content word streams. The host is called back
// between these steps, and a failure from it ends the item at once.
HRESULT GetNextWordStreams(_KTRIXGEN_CONTROL* control, ksIndexer& pass, __tagVARLENDATA* groupID,
                           __tagVARLENDATA* groupInfo, __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo,
                           ksift::ComPtr<IKSWordStream>* title, ksift::ComPtr<IKSWordStream>* content)
{
    if (control->com == nullptr) return KS_E_IDX_NULL;
    ksift::ComPtr<IKSDataItem> item;
    if (const HRESULT hr = control->com->CreateHitDataItem(groupID, groupInfo, itemID, itemInfo, item.Put()); FAILED(hr))
        return hr;
    if (!item) return KS_E_IDX_NULL;
    auto tick = [&]() -> HRESULT {
        if (control->site == nullptr) return KS_INDEX_OK;
        const HRESULT hr = control->site->UpdateStatus(1, 0, 0);
        return FAILED(hr) ? hr : KS_INDEX_OK;
    };
    if (const HRESULT hr = tick(); FAILED(hr)) return hr;
    if (const HRESULT hr = item->GetTitleWordStream(pass.WordSettings(), pass.TitleInfo(), control->site, title->Put());
        FAILED(hr))
        return hr;
    if (const HRESULT hr = tick(); FAILED(hr)) return hr;
    // Without word options `content` stays null and the item is indexed by its title alone.
    if (control->attributes.wordOptions != 0) {
        const HRESULT hr =
            item->GetContentWordStream(pass.WordSettings(), pass.ContentInfo(), control->site, content->Put());
        // A failure whose low 16 bits are 0 is passed over and the item goes on with its title:
        // 0x80040000 passes, 0x80004005 does not.
        if (FAILED(hr) && (static_cast<std::uint32_t>(hr) & 0xFFFF) != 0) return hr;
        if (const HRESULT t = tick(); FAILED(t)) return t;
    }
    return KS_INDEX_OK;
}

}  // namespace

HRESULT ksGenerateIndex(_KTRIXGEN_CONTROL* control, BUFFIO_TAG* indexID, BUFFIO_TAG** newMain, BUFFIO_TAG** newInc)
{
    // Cleared before the arguments are checked, so the caller finds null after any failure.
    if (newMain != nullptr) *newMain = nullptr;
    if (newInc != nullptr) *newInc = nullptr;
    if (control == nullptr || !control->state || newMain == nullptr || newInc == nullptr) return KS_E_IDX_NULL;
    IDX_BUILD_STATE* state = control->state.get();
    if (const HRESULT hr = qdiInitGetNextItem(state); FAILED(hr)) return hr;
    // Ends the walk with flags 0, not the 2 of a finished run, and returns the caller's own
    // result; what the pause answers is ignored so that it cannot hide the first failure.
    auto giveBack = [&](HRESULT hr) {
        GET_NEXT_INFO ignored{};
        qdiPauseGetNextItem(state, 0, &ignored);
        return hr;
    };
    // Nothing was added and no deletion was made since Init, so no pass is started; stop is set,
    // as in Done when nothing is to be written.
    if (!control->itemsAdded && state->mainDeleted == state->mainDeletedAtInit &&
        state->pendingDeleted == state->pendingDeletedAtInit) {
        control->stop = 1;
        return giveBack(KS_INDEX_OK);
    }
    auto pass = std::make_unique<ksIndexer>();
    if (const HRESULT hr = pass->Init(control); FAILED(hr)) return giveBack(hr);
    __tagVARLENDATA groupID{}, groupInfo{}, itemID{}, itemInfo{};
    for (;;) {
        ULONG offset = 0, number = 0;
        const HRESULT walk = qdiGetNextItem(state, &offset, &number, &groupID, &groupInfo, &itemID, &itemInfo);
        if (FAILED(walk)) {
            // A failed walk cannot go on, so the host is only informed and its answer is not used.
            if (control->site != nullptr) control->site->UpdateStatus(23, static_cast<ULONG_PTR>(walk), 0);
            return giveBack(walk);
        }
        if (walk == KS_WALK_END) break;
        if (control->site != nullptr) {
            const HRESULT hr = control->site->UpdateStatus(16, reinterpret_cast<ULONG_PTR>(&groupID),
                                                           reinterpret_cast<ULONG_PTR>(&itemID));
            if (FAILED(hr)) return giveBack(hr);
        }
        ksift::ComPtr<IKSWordStream> title, content;
        const HRESULT got = GetNextWordStreams(control, *pass, &groupID, &groupInfo, &itemID, &itemInfo, &title, &content);
        // The host decides about an item that could not be read. A failure from it ends the run;
        // otherwise the item still goes to IndexAFile, but with null streams. Both are reset
        // because the title may have arrived before the content failed.
        if (FAILED(got)) {
            title.Reset();
            content.Reset();
            const HRESULT answer = control->site != nullptr
                                       ? control->site->UpdateStatus(23, static_cast<ULONG_PTR>(got), 0)
                                       : KS_INDEX_OK;
            if (FAILED(answer)) return giveBack(answer);
        }
        // Leaves the loop as at the end of the walk; Done then sees the stop and returns
        // KS_E_GEN_STOPPED.
        if (control->stop) break;
        if (const HRESULT hr = pass->IndexAFile(title.Get(), content.Get(), offset, number); FAILED(hr))
            return giveBack(hr);
    }
    GET_NEXT_INFO info{};
    // Must precede Done, which takes the lists, lengths and counts of the final index from this
    // info.
    if (const HRESULT hr = qdiPauseGetNextItem(state, 2, &info); FAILED(hr)) return giveBack(hr);
    const HRESULT done = pass->Done(indexID, info, newMain, newInc);
    // The walk was already paused with its progress kept, so a failed generation has to give it
    // back here too.
    if (FAILED(done)) return giveBack(done);
    return KS_INDEX_OK;
}
