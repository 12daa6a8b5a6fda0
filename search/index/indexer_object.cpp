// The indexer object: the host's view of index building, updating, generation and verification.
#include "search/index/indexer_object.h"

#include "search/index/enumerators.h"
#include "search/index/index_merge.h"
#include "search/index/index_squeeze.h"
#include "search/index/index_verify.h"
#include "search/index/pending_walk.h"

namespace {

using namespace ksift::index;

// Turns the host's calls into steps on one control block, which Init builds and the other indexing
// methods require. AddDataItem matches or adds the group, in direct mode indexes the item's words
// at once, and then adds the item; Generate turns the result into a new main or incremental index.
// Squeeze works from the stored index pair instead, chaining squeeze and merge steps. New indexes
// are temporary streams that are deleted unless HandOut passes them to the host. The check methods
// work on the object's streams, which their Ex forms replace first.
constexpr HRESULT KS_E_NULL_ARGUMENT = KSFailure(KS_COMP_OBJECT, 0x3A);     // 0x8000F03A
constexpr HRESULT KS_E_NO_INTERFACE = KSFailure(KS_COMP_OBJECT, 0x42);      // 0x8000F042
constexpr HRESULT KS_E_NO_INDEX = KSFailure(KS_COMP_INDEX, 0x40);           // 0x8004F040
constexpr HRESULT KS_E_ATTRIBUTES_FIXED = KSFailure(KS_COMP_INDEX, 0x3D);   // 0x8004F03D

constexpr ULONG kFlagSynchronise = 0x1;
// Words are indexed while items are added, not in Generate. This bit is handled here alone: Init
// does not pass it on to InitIndexer.
constexpr ULONG kFlagDirect = 0x2;
constexpr ULONG kFlagWordOption = 0x4;

using Reader = std::unique_ptr<BUFFIO_TAG, BuffIODeleter>;

// Shuts a squeeze or merge step down when the step goes out of scope.
struct SqueezeGuard {
    // Not owned. The guard must be declared after the state it points at, so that it runs while
    // the state still exists.
    KSSQZ_INDEX_INFO* s;
    ~SqueezeGuard() { KSSqzIndexShutDown(s); }
};
// Works like SqueezeGuard, but the shutdown also needs the site, which must therefore outlive the
// guard.
struct MergeGuard {
    KSMRG_INDEX_INFO* m;
    IKSNotifySite* site;
    ~MergeGuard() { KSMrgIndexShutDown(m, site); }
};

// A buffered reader over `stream` (null for none).
HRESULT OpenReader(IStream* stream, Reader* out)
{
    // Reset first, so a null stream or a failure leaves no earlier reader behind.
    out->reset();
    if (stream == nullptr) return KS_INDEX_OK;
    BUFFIO_TAG* h = nullptr;
    if (const HRESULT hr = BuffIOInit(stream, 0, &h); FAILED(hr)) return hr;
    out->reset(h);
    return KS_INDEX_OK;
}

}  // namespace

HRESULT NulNotifySite::QueryInterface(REFIID, void** out)
{
    if (out != nullptr) *out = nullptr;
    return KS_E_NO_INTERFACE;
}

// Stands in when the host gives no site. Code 21 is answered with a failure built from `b`, so a
// `b` of 5 gives 0x80040005; any other code gets 0 and the work goes on. That includes code 23, so
// without a host site a failed word stream does not stop IndexDirectly.
HRESULT NulNotifySite::UpdateStatus(ULONG code, ULONG_PTR, ULONG_PTR b)
{
    return code == 21 ? static_cast<HRESULT>(0x80040000u | static_cast<std::uint32_t>(b)) : 0;
}

CKSIndex::CKSIndex(IUnknown* outer) : VNObject<IKSIndexer>(outer) {}

// The pass was set up on the control block and the control block borrows the site, so they go in
// this order.
CKSIndex::~CKSIndex()
{
    m_pass.reset();
    m_control.reset();
    SetSite(nullptr);
}

// The new site is counted before the old one is released, so setting the same site again cannot
// drop its last reference. The built-in site is a member of this object and is not counted.
void CKSIndex::SetSite(IKSNotifySite* site)
{
    if (site != nullptr && site != &m_nulSite) site->AddRef();
    if (m_site != nullptr && m_site != &m_nulSite) m_site->Release();
    m_site = site;
}

void CKSIndex::SetStream(ksift::ComPtr<IStream>* slot, IStream* stream)
{
    *slot = ksift::ComPtr<IStream>::Share(stream);
}

HRESULT CKSIndex::Init(IStream* mainIndex, IStream* incIndex, IKSRepository* repository, ULONG flags, ULONG memory,
                       IKSNotifySite* site, IKSCharConvert* convert)
{
    // Needed throughout: the repository compares IDs and the converter lower-cases words.
    if (repository == nullptr || convert == nullptr) return KS_E_NULL_ARGUMENT;
    // Both readers are opened before any member changes, so a stream that cannot be opened leaves
    // the object as it was.
    Reader mainReader, incReader;
    if (const HRESULT hr = OpenReader(mainIndex, &mainReader); FAILED(hr)) return hr;
    if (const HRESULT hr = OpenReader(incIndex, &incReader); FAILED(hr)) return hr;
    // A site set earlier stays in force, and `site` is then ignored.
    if (m_site == nullptr) SetSite(site != nullptr ? site : &m_nulSite);
    SetStream(&m_main, mainIndex);
    SetStream(&m_inc, incIndex);
    m_repository = repository;
    // Kept whole, because AddDataItem and Generate test the direct bit, which the control block
    // does not get.
    m_flags = flags;
    _KTRIXGEN_CONTROL* control = nullptr;
    // The control block owns both readers from here on, also on failure.
    const HRESULT hr = InitIndexer(mainReader.release(), incReader.release(), repository, repository, m_site,
                                   flags & (kFlagSynchronise | kFlagWordOption), memory, &control);
    // Dropping the site lets a later Init set another one; otherwise the test above would keep
    // this one.
    if (control == nullptr) {
        SetSite(nullptr);
        return FAILED(hr) ? hr : KS_E_IDX_NULL;
    }
    m_control.reset(control);
    // The value in effect: if the host gave 0, this is the default InitIndexer chose.
    m_memory = control->memory;
    // InitIndexer takes no converter, so it is put in afterwards, before any word can be indexed.
    control->convert = convert;
    return hr;
}

// Either out pointer may be null if the host does not want that identifier, but at least one index
// must be open.
HRESULT CKSIndex::GetIndexID(IStream** mainID, IStream** incID)
{
    if (mainID != nullptr) *mainID = nullptr;
    if (incID != nullptr) *incID = nullptr;
    if (!m_control || (!m_control->mainReader && !m_control->incReader)) return KS_E_IDX_NULL;
    if (mainID != nullptr && m_control->mainReader)
        if (const HRESULT hr = GetIdxID(m_control->mainReader.get(), mainID); FAILED(hr)) return hr;
    if (incID != nullptr && m_control->incReader)
        if (const HRESULT hr = GetIdxID(m_control->incReader.get(), incID); FAILED(hr)) {
            // The host gets both identifiers it asked for or neither, so it has nothing to release
            // after a failure.
            if (mainID != nullptr && *mainID != nullptr) (*mainID)->Release(), *mainID = nullptr;
            return hr;
        }
    return KS_INDEX_OK;
}

// Reads from the newer index of a pair, the same choice Build makes, and not from the copy in the
// control block. Without an index the reader gets null.
HRESULT CKSIndex::GetIndexAttributes(tag_INDEX_ATTRIBUTES* attributes)
{
    if (!m_control || attributes == nullptr) return KS_E_IDX_NULL;
    BUFFIO_TAG* index = m_control->kind == 1   ? m_control->mainReader.get()
                        : m_control->kind == 2 ? m_control->incReader.get()
                                               : nullptr;
    return GetIdxAttrib(m_control->infoReader.get(), index, attributes);
}

HRESULT CKSIndex::SetIndexAttributes(tag_INDEX_ATTRIBUTES* attributes)
{
    // An existing index has its attributes already, and words indexed directly were collected
    // under the present ones, so from then on they cannot change.
    if (m_main || m_inc || m_directIndexed) return KS_E_ATTRIBUTES_FIXED;
    if (!m_control || !m_control->state || attributes == nullptr) return KS_E_IDX_NULL;
    if (m_control->kind != 0) return KS_E_ATTRIBUTES_FIXED;
    tag_INDEX_ATTRIBUTES& a = m_control->attributes;
    a = *attributes;
    m_title.clear();
    if (attributes->titleLength != 0 && attributes->title != nullptr) {
        // The struct copy above took over the caller's pointer, so the title is copied into the
        // object. The terminator is not counted: a title of 5 characters takes 6 places while
        // titleLength stays 5.
        m_title.assign(attributes->title, attributes->title + attributes->titleLength);
        m_title.push_back(0);
        a.title = m_title.data();
    } else {
        a.titleLength = 0;
        a.title = nullptr;
    }
    IDX_BUILD_STATE& s = *m_control->state;
    const int scramble = (a.indexFlags & 1) != 0 ? 1 : 0;
    // Init made the pending lists with the earlier setting; both have to follow, or they would
    // disagree with the attributes.
    if (scramble != s.scramble) {
        SetGroupScramble(s.pendingGroups.get(), scramble);
        SetItemScramble(s.pendingItems.get(), scramble);
        s.scramble = scramble;
    }
    // This word flag overrides whatever chunk value the caller gave.
    if ((a.wordFlags & 1) != 0) a.wordChunk = 1;
    return 0;
}

HRESULT CKSIndex::ReadBlob(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*), Blob* blob)
{
    // Offers the buffer left from the last item, with its size as the length, so most calls need
    // no new memory. If the item answers 1, it has put the length it needs in the same field: with
    // 16 bytes offered and 40 needed, the second call gets exactly 40.
    blob->value = {static_cast<std::uint16_t>(blob->bytes.size()), blob->bytes.data()};
    HRESULT hr = (item->*getter)(&blob->value);
    if (hr == 1) {
        // Too small: once more into a buffer of exactly the length the item asked for.
        blob->bytes.assign(blob->value.length, 0);
        blob->value = {static_cast<std::uint16_t>(blob->bytes.size()), blob->bytes.data()};
        hr = (item->*getter)(&blob->value);
    }
    return hr;
}

HRESULT CKSIndex::IndexDirectly(IKSDataItem* item)
{
    // Set before anything can fail, so SetIndexAttributes refuses from the first attempt on.
    m_directIndexed = true;
    // One pass collects the words of all items, so it is made for the first and kept until
    // Generate or a failure.
    if (!m_pass) {
        m_pass = std::make_unique<ksIndexer>();
        if (const HRESULT hr = m_pass->Init(m_control.get()); FAILED(hr)) {
            m_pass.reset();
            // Generate returns this failure instead of writing an index that lacks the words.
            m_directFailure = hr;
            return hr;
        }
    }
    // Gives the site the IDs of the item about to be indexed; a failing answer ends the call
    // before any word is read.
    if (const HRESULT hr = m_site->UpdateStatus(16, reinterpret_cast<ULONG_PTR>(&m_groupId.value),
                                                reinterpret_cast<ULONG_PTR>(&m_itemId.value));
        FAILED(hr))
        return hr;
    ksift::ComPtr<IKSWordStream> title, content;
    HRESULT got = item->GetTitleWordStream(m_pass->WordSettings(), m_pass->TitleInfo(), m_site, title.Put());
    if (SUCCEEDED(got)) got = m_site->UpdateStatus(1, 0, 0);
    // With no word options set only the title is indexed, and IndexAFile gets a null content
    // stream.
    if (SUCCEEDED(got) && m_control->attributes.wordOptions != 0) {
        got = item->GetContentWordStream(m_pass->WordSettings(), m_pass->ContentInfo(), m_site, content.Put());
        if (SUCCEEDED(got)) got = m_site->UpdateStatus(1, 0, 0);
    }
    if (FAILED(got)) {
        // Both streams go, even if only the content failed. If the site then lets the work go on,
        // the item is indexed without words but still keeps its place and number.
        title.Reset();
        content.Reset();
        if (const HRESULT answer = m_site->UpdateStatus(23, static_cast<ULONG_PTR>(got), 0); FAILED(answer))
            return answer;
    }
    if (!m_control->stop) {
        const IDX_BUILD_STATE& s = *m_control->state;
        // The item is not in the list yet, so its offset and number are foretold: with 7 as the
        // last item it will be 8. AddAnItem must use the same values, so no other item may be
        // added in between.
        if (const HRESULT hr = m_pass->IndexAFile(title.Get(), content.Get(), s.pendingItemsLength, s.lastItem + 1);
            FAILED(hr)) {
            // The pass cannot go on; what it collected is lost, so Generate must not succeed.
            m_pass.reset();
            m_directFailure = hr;
            return hr;
        }
    }
    title.Reset();
    content.Reset();
    return m_repository->DataItemAdded(item);
}

HRESULT CKSIndex::AddDataItem(IKSDataItem* item)
{
    if (item == nullptr) return KS_E_NULL_ARGUMENT;
    if (!m_control || !m_control->state) return KS_E_IDX_NULL;
    if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetGroupID, &m_groupId); FAILED(hr)) return hr;
    // This also makes a group that is found the current one, which AddAnItem relies on.
    const HRESULT group = MatchAGroup(m_control.get(), &m_groupId.value, nullptr);
    if (FAILED(group)) return group;
    if ((group & 3) == 0) {
        // Asked for only when the group is new; a known group keeps the info it has.
        if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetGroupInfo, &m_groupInfo); FAILED(hr)) return hr;
        if (const HRESULT hr = AddAGroup(m_control.get(), &m_groupId.value, &m_groupInfo.value); FAILED(hr))
            return hr;
    }
    if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetItemID, &m_itemId); FAILED(hr)) return hr;
    // Must come before AddAnItem, because IndexDirectly works out the item's offset and number
    // from the state as it stands before the addition.
    if ((m_flags & kFlagDirect) != 0)
        if (const HRESULT hr = IndexDirectly(item); FAILED(hr)) return hr;
    if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetItemInfo, &m_itemInfo); FAILED(hr)) return hr;
    if (const HRESULT hr = AddAnItem(m_control.get(), &m_itemId.value, &m_itemInfo.value); FAILED(hr)) return hr;
    // A stored delete list marks the numbers after its index's last item: the new item's is cleared.
    IDX_BUILD_STATE& s = *m_control->state;
    // Bits count from 0 and items from 1: item 9 has bit 8, which a list of 2 bytes still covers
    // since 8 is below 16. An item past the end of the list has no bit to clear. The size in bits
    // is taken in 64 bits so that it cannot wrap.
    if (s.pendingBits != nullptr && s.lastItem != 0 && s.lastItem - 1 < std::uint64_t{s.pendingBitsLength} * 8)
        if (const HRESULT hr = s.pendingBits->ClearBit(s.lastItem - 1); FAILED(hr)) return hr;
    // Both answers are successes; 0x00040000 tells that later indexing steps will fail because
    // there is nothing to index.
    return m_control->stop ? KS_INDEX_OK : 0;
}

// Deletes the given item, or with a null item the one matched last. No group ID is read, so the
// group must have been made current by an earlier call. Answers 0 if deleted and 1 if there was
// nothing to delete.
HRESULT CKSIndex::DeleteDataItem(IKSDataItem* item)
{
    if (!m_control || !m_control->state) return KS_E_IDX_NULL;
    if (m_control->kind == 0) return KS_E_NO_INDEX;
    IDX_BUILD_STATE* s = m_control->state.get();
    if (item != nullptr) {
        if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetItemID, &m_itemId); FAILED(hr)) return hr;
        if (!s->items || m_itemId.value.length == 0) return 1;
        KS_ITEM_RECORD record{};
        const HRESULT found = MatchItem(s, &m_itemId.value, &record);
        if (FAILED(found)) return found;
        if ((found & 3) == 0) return 1;
    }
    // Reached with a null item as well, where this is the test that an earlier match is still
    // there.
    if (!s->items || s->itemMatch == 0) return 1;
    const HRESULT hr = DeleteMatchedItem(s);
    return FAILED(hr) ? hr : 0;
}

// Answers 0 with `found` filled in, or 1 if the group or the item is unknown or its ID is empty.
// The group has to be matched first, since that loads the item list the second match searches.
HRESULT CKSIndex::MatchDataItem(IKSDataItem* item, IKSDataItem* found)
{
    if (item == nullptr || found == nullptr) return KS_E_NULL_ARGUMENT;
    if (!m_control || !m_control->state) return KS_E_IDX_NULL;
    if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetGroupID, &m_groupId); FAILED(hr)) return hr;
    if (m_groupId.value.length == 0) return 1;
    __tagVARLENDATA groupInfo{}, itemInfo{};
    const HRESULT group = MatchAGroup(m_control.get(), &m_groupId.value, &groupInfo);
    if (FAILED(group)) return group;
    if ((group & 3) == 0) return 1;
    if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetItemID, &m_itemId); FAILED(hr)) return hr;
    if (m_itemId.value.length == 0) return 1;
    const HRESULT match = MatchAnItem(m_control.get(), &m_itemId.value, &itemInfo);
    if (FAILED(match)) return match;
    if ((match & 3) == 0) return 1;
    // Filled only after both matches succeed, so an item that is not found leaves `found`
    // untouched.
    if (const HRESULT hr = found->SetGroupID(&m_groupId.value); FAILED(hr)) return hr;
    if (const HRESULT hr = found->SetGroupInfo(&groupInfo); FAILED(hr)) return hr;
    if (const HRESULT hr = found->SetItemID(&m_itemId.value); FAILED(hr)) return hr;
    if (itemInfo.length != 0)
        if (const HRESULT hr = found->SetItemInfo(&itemInfo); FAILED(hr)) return hr;
    return 0;
}

HRESULT CKSIndex::DeleteGroup(IKSDataItem* item)
{
    if (!m_control || !m_control->state) return KS_E_IDX_NULL;
    if (m_control->kind == 0) return KS_E_NO_INDEX;
    if (item == nullptr) return 1;
    if (const HRESULT hr = ReadBlob(item, &IKSDataItem::GetGroupID, &m_groupId); FAILED(hr)) return hr;
    if (m_groupId.value.length == 0) return 1;
    const HRESULT group = MatchAGroup(m_control.get(), &m_groupId.value, nullptr);
    if (FAILED(group)) return group;
    return (group & 3) == 0 ? 1 : 0;
}

HRESULT CKSIndex::EnumGroup(IVNQXEnumGroups** groups)
{
    if (groups != nullptr) *groups = nullptr;
    if (!m_control) return KS_E_IDX_NULL;
    if (m_control->kind == 0) return KSFailure(KS_COMP_INDEX, 0x35);
    // The qualifier picks the free function; without it the call would mean this method, which
    // hides it.
    return ::EnumGroup(m_control.get(), groups);
}

// Lists the items of one group, so unlike EnumGroup it also needs an ID that is not empty.
HRESULT CKSIndex::EnumItem(__tagVARLENDATA* groupID, IVNQXEnumItems** items)
{
    if (items != nullptr) *items = nullptr;
    if (!m_control) return KS_E_IDX_NULL;
    if (m_control->kind == 0) return KSFailure(KS_COMP_INDEX, 0x35);
    if (groupID == nullptr || groupID->length == 0) return KS_E_IDX_NULL;
    return ::EnumItem(m_control.get(), groupID, items);
}

// Takes over `produced` in every case: the host gets its moniker, or the stream is closed and its
// file deleted.
HRESULT CKSIndex::HandOut(BUFFIO_TAG* produced, IKSMoniker** out)
{
    TempStream stream(produced);  // deleted unless handed out
    IKSMoniker* moniker = BuffIOGetKSMoniker(produced);
    if (moniker == nullptr) return KS_E_IDX_NULL;
    // The reference is taken before the stream is closed, so that the moniker outlives the stream
    // it came from.
    moniker->AddRef();
    // Closing keeps the file: it is the host's new index.
    if (const HRESULT hr = BuffIOCleanup(stream.release(), 0); FAILED(hr)) {
        moniker->Release();
        return hr;
    }
    *out = moniker;
    return 0;
}

// At most one of the two results is set. If neither index was produced, the answer is 0 and both
// stay null.
HRESULT CKSIndex::Generate(IStream* indexID, IKSMoniker** newMain, IKSMoniker** newInc)
{
    if (newMain == nullptr || newInc == nullptr) return KS_E_NULL_ARGUMENT;
    *newMain = nullptr;
    *newInc = nullptr;
    if (!m_control || !m_control->state) return KS_E_IDX_NULL;
    // The words a failed pass had collected are gone, so the first failure is repeated here.
    if (FAILED(m_directFailure)) return m_directFailure;

    // The identifier: the one given, else the incremental index's, else the main index's.
    ksift::ComPtr<IStream> stored;
    // The answer is not tested: if no identifier comes back, `stored` stays empty and the main
    // index is tried next. With none there either, the identifier reader is null.
    if (indexID == nullptr && m_control->incReader) GetIdxID(m_control->incReader.get(), stored.Put());
    if (indexID == nullptr && !stored && m_control->mainReader) GetIdxID(m_control->mainReader.get(), stored.Put());
    Reader identifier;
    if (const HRESULT hr = OpenReader(indexID != nullptr ? indexID : stored.Get(), &identifier); FAILED(hr)) return hr;

    IDX_BUILD_STATE* state = m_control->state.get();
    BUFFIO_TAG* main = nullptr;
    BUFFIO_TAG* inc = nullptr;
    HRESULT hr = KS_INDEX_OK;
    // Direct mode without any item has no pass and takes the ordinary way below.
    if ((m_flags & kFlagDirect) != 0 && m_pass) {
        // Moved out of the object, so the pass is gone after this call whether it succeeds or not.
        std::unique_ptr<ksIndexer> pass = std::move(m_pass);
        hr = qdiInitGetNextItem(state);
        GET_NEXT_INFO info{};
        if (SUCCEEDED(hr)) hr = qdiPauseGetNextItem(state, 2, &info);
        if (SUCCEEDED(hr)) hr = pass->Done(identifier.get(), info, &main, &inc);
    } else {
        hr = ksGenerateIndex(m_control.get(), identifier.get(), &main, &inc);
    }
    if (FAILED(hr)) {
        // Takes over whatever was already produced, so that the temporary files are deleted on
        // return.
        TempStream dropMain(main), dropInc(inc);
        return hr;
    }
    if (main != nullptr) {
        // A new main index is handed out alone; an incremental one produced beside it is deleted.
        TempStream dropInc(inc);
        return HandOut(main, newMain);
    }
    if (inc != nullptr) return HandOut(inc, newInc);
    return 0;
}

// Bits 2 and 3 of `how` choose the chain. With neither, only the incremental index is squeezed.
// With 8 the squeezed index is merged into the main one. With 4 the merged index is squeezed once
// more. Each step reads the output of the one before, so the states are shut down in reverse
// order.
HRESULT CKSIndex::Squeeze(ULONG how, IKSMoniker** newIndex)
{
    if (newIndex == nullptr) return KS_E_NULL_ARGUMENT;
    *newIndex = nullptr;
    if (!m_control || !m_control->incReader) return KS_E_IDX_NULL;
    BUFFIO_TAG* inc = m_control->incReader.get();
    IKSNotifySite* site = m_site != nullptr ? m_site : &m_nulSite;
    ksift::ComPtr<IStream> stored;
    GetIdxID(inc, stored.Put());
    Reader identifier;
    if (const HRESULT hr = OpenReader(stored.Get(), &identifier); FAILED(hr)) return hr;

    // Each step's state shuts down with it; an output not handed out is deleted.
    KSSQZ_INDEX_INFO first;
    SqueezeGuard firstGuard{&first};
    BUFFIO_TAG* result = nullptr;
    HRESULT hr = KSSqzIndexInit(&first, inc, m_control->mon, 1);
    if (SUCCEEDED(hr)) hr = KSSqzIndex(identifier.get(), site, &first, &result);
    if (FAILED(hr)) return hr;
    first.succeeded = false;  // an output not handed out is an intermediate: deleted at shutdown
    const bool squeezed = hr != 1;
    // This reader still belongs to the control block, so it may feed the merge but must not be
    // handed out.
    if (!squeezed) result = inc;  // nothing to squeeze: the incremental index stands for it
    if ((how & 0xC) == 0) return squeezed ? HandOutKept(&first, newIndex) : KS_E_IDX_NULL;

    Idx_Information incInfo{};
    if (GetIdxFileInfo(inc, &incInfo) < 0) return KS_E_IDX_DAMAGED;
    // Without delete lists a second squeeze is left out: a `how` of 4 becomes 8, and the chain
    // ends with the merge.
    if (incInfo.mainDeletesLength == 0 && incInfo.ownDeletesLength == 0) how = 8;
    if (!m_control->mainReader || !m_control->state) return KS_E_IDX_NULL;
    KSMRG_INDEX_INFO merge;
    MergeGuard mergeGuard{&merge, site};
    hr = KSMrgIndexInit(&merge, m_control->mainReader.get(), result, m_control->mon,
                        m_control->state->pendingGroups.get(), 0, 0, 0, 1);
    BUFFIO_TAG* merged = nullptr;
    if (SUCCEEDED(hr)) hr = KSMrgIndex(&merge, site, &merged);
    if (FAILED(hr)) return hr;
    // As with the first squeeze, the merged index counts as an intermediate until it is handed
    // out.
    merge.succeeded = false;
    if ((how & 4) == 0) return HandOutKept(&merge, newIndex);

    KSSQZ_INDEX_INFO second;
    SqueezeGuard secondGuard{&second};
    hr = KSSqzIndexInit(&second, merged, m_control->mon, 2);
    BUFFIO_TAG* last = nullptr;
    if (SUCCEEDED(hr)) hr = KSSqzIndex(identifier.get(), site, &second, &last);
    if (FAILED(hr)) return hr;
    // The merged index is then the final one; the second squeeze produced no output.
    if (hr == 1) return HandOutKept(&merge, newIndex);  // nothing left to squeeze after the merge
    return HandOutKept(&second, newIndex);
}

// Takes the output out of the step's state before handing it on; otherwise the guard's shutdown
// would still find it there and delete the host's new index.
template <class State>
HRESULT CKSIndex::HandOutKept(State* state, IKSMoniker** out)
{
    BUFFIO_TAG* produced = state->out;
    state->out = nullptr;
    return HandOut(produced, out);
}

HRESULT CKSIndex::CheckIdx(__MIDL_IKSIndexer_0002* options)
{
    return KSCheckIndexes(m_main.Get(), m_inc.Get(), m_site != nullptr ? m_site : &m_nulSite, m_repository, options);
}

// The streams and the site stay set after the call, so a later CheckIdx uses them too.
HRESULT CKSIndex::CheckIdxEx(IStream* mainIndex, IStream* incIndex, IKSNotifySite* site,
                             __MIDL_IKSIndexer_0002* options)
{
    SetStream(&m_main, mainIndex);
    SetStream(&m_inc, incIndex);
    SetSite(site != nullptr ? site : &m_nulSite);
    return CheckIdx(options);
}

HRESULT CKSIndex::CheckSqueeze(IStream* index, __MIDL_IKSIndexer_0002* options)
{
    if (options == nullptr) return KS_E_IDX_NULL;
    if (index == nullptr) return KS_E_CHK_NO_STREAM;
    // A failure is held back so that the new index is checked as well; of two failures, that of
    // the old pair is returned.
    const HRESULT old = CheckIdx(options);
    // The new index alone, as a main index; the selection stays so for the caller.
    options->selection = kSelectMain;
    const HRESULT fresh =
        KSCheckIndexes(index, nullptr, m_site != nullptr ? m_site : &m_nulSite, m_repository, options);
    if (FAILED(old)) return old;
    if (FAILED(fresh)) return fresh;
    if (!m_main) return KS_E_CHK_NO_STREAM;
    // The contents are compared only when both sides passed their own check, and a main index is
    // needed to compare with.
    return KSCompareIndexes(m_main.Get(), m_inc.Get(), index, m_site != nullptr ? m_site : &m_nulSite, m_repository,
                            options);
}

HRESULT CKSIndex::CheckSqueezeEx(IStream* mainIndex, IStream* incIndex, IStream* newIndex, IKSNotifySite* site,
                                 __MIDL_IKSIndexer_0002* options)
{
    SetStream(&m_main, mainIndex);
    SetStream(&m_inc, incIndex);
    SetSite(site != nullptr ? site : &m_nulSite);
    return CheckSqueeze(newIndex, options);
}

// A merge, like a squeeze, yields a single index that is compared with the old pair, so the same
// check serves.
HRESULT CKSIndex::CheckMerge(IStream* index, __MIDL_IKSIndexer_0002* options)
{
    return CheckSqueeze(index, options);
}

HRESULT CKSIndex::CheckMergeEx(IStream* mainIndex, IStream* incIndex, IStream* newIndex, IKSNotifySite* site,
                               __MIDL_IKSIndexer_0002* options)
{
    return CheckSqueezeEx(mainIndex, incIndex, newIndex, site, options);
}

HRESULT CKSIndex::RepairIdx(__MIDL_IKSIndexer_0001*)
{
    return 0;  // no repair is provided
}

HRESULT CKSIndex::RepairIdxEx(IStream* index, IKSNotifySite* site, __MIDL_IKSIndexer_0001* options)
{
    SetStream(&m_main, index);
    SetStream(&m_inc, index);
    SetSite(site != nullptr ? site : &m_nulSite);
    return RepairIdx(options);
}
