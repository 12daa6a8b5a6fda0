// The group and item enumerators over an indexer's build state.
#include "search/index/enumerators.h"

#include <vector>

namespace {

using namespace ksift::index;

// Copies of the entry returned last; the out pointers point at them until the next call.
class EntryBuffers {
  public:
    // Copies the bytes, so the entry handed out does not depend on the list's own record. The
    // blobs are set again after every copy because assign may move a vector's storage.
    HRESULT Keep(const __tagVARLENDATA& id, const __tagVARLENDATA& info)
    {
        try {
            m_id.assign(id.data, id.data + id.length);
            m_info.assign(info.data, info.data + info.length);
        } catch (const std::bad_alloc&) {
            return KS_E_IDX_MEMORY;
        }
        m_idBlob = {id.length, m_id.data()};
        m_infoBlob = {info.length, m_info.data()};
        return KS_OK;
    }
    // Either out pointer may be null when the caller does not want that part. The blobs are
    // members, so they live no longer than the enumerator.
    void Hand(__tagVARLENDATA** id, __tagVARLENDATA** info)
    {
        if (id != nullptr) *id = &m_idBlob;
        if (info != nullptr) *info = &m_infoBlob;
    }

  private:
    std::vector<std::uint8_t> m_id, m_info;
    __tagVARLENDATA m_idBlob{}, m_infoBlob{};
};

// The result of Next for one entry (or none at the end).
HRESULT Deliver(ULONG count, ULONG* fetched, bool got)
{
    if (fetched != nullptr) *fetched = got ? 1 : 0;
    if (!got) return 1;
    // One entry is delivered at most, so a larger request is answered as partly met: a count of 5
    // gives result 1 with *fetched = 1.
    return count == 1 ? KS_OK : 1;
}

class CKSEnumGroup final : public VNObject<IVNQXEnumGroups> {
  public:
    // The state is borrowed, not owned.
    CKSEnumGroup(IDX_BUILD_STATE* state) : VNObject(nullptr), m_state(state) {}

    HRESULT Next(ULONG count, __tagVARLENDATA** id, __tagVARLENDATA** info, ULONG* fetched) override
    {
        // Only a request for exactly one entry may leave out `fetched`, since its result alone
        // tells whether an entry came.
        if (count != 1 && fetched == nullptr) return KS_E_IDX_NULL;
        GROUP_TAG* pending = m_state->pendingGroups.get();
        // m_number is the number tried last and is raised before the lookup, so the numbers run
        // from 1 to the count inclusive. After a failed lookup the next call goes on with the
        // following number.
        while (m_number < GroupMatchingCount(pending)) {
            KS_GROUP_RECORD g{};
            const HRESULT hr = GroupNumToGroupInfo(pending, ++m_number, nullptr, nullptr, &g);
            if (FAILED(hr)) return hr;
            if ((hr & 3) == 0) continue;  // a number no group has
            if (const HRESULT kept = m_buffers.Keep(g.id, g.info); FAILED(kept)) return kept;
            m_buffers.Hand(id, info);
            return Deliver(count, fetched, true);
        }
        return Deliver(count, fetched, false);
    }
    HRESULT Skip(ULONG) override { return KS_E_NOTSUPPORTED; }
    HRESULT Reset() override { return KS_E_NOTSUPPORTED; }
    HRESULT Clone(IVNQXEnumGroups**) override { return KS_E_NOTSUPPORTED; }

  private:
    IDX_BUILD_STATE* m_state;
    ULONG m_number = 0;
    EntryBuffers m_buffers;
};

// One stretch of a group's items: in the main or the pending item list.
struct ItemStretch {
    ITEM_TAG* list;
    CKS_BlockedBitArray* deleted;
    // groupOffset is the place of the group's record in the group list of the same side; the main
    // and the pending items of one group therefore name different offsets.
    ULONG groupOffset, first, last, count;
};

class CKSEnumItem final : public VNObject<IVNQXEnumItems> {
  public:
    CKSEnumItem(std::vector<ItemStretch> stretches) : VNObject(nullptr), m_stretches(std::move(stretches)) {}

    // Walks the stretches one after another and keeps its place in m_stretch, m_read, m_previous
    // and m_next between calls. Every item is checked against its stretch before it is delivered.
    HRESULT Next(ULONG count, __tagVARLENDATA** id, __tagVARLENDATA** info, ULONG* fetched) override
    {
        if (count != 1 && fetched == nullptr) return KS_E_IDX_NULL;
        while (m_stretch < m_stretches.size()) {
            const ItemStretch& s = m_stretches[m_stretch];
            // The count from the group record ends a stretch, not the last link. Setting m_read to
            // 0 makes the next stretch start at its own first item; a stretch with count 0 is
            // passed at once.
            if (m_read == s.count) {
                ++m_stretch;
                m_read = 0;
                continue;
            }
            const ULONG at = m_read == 0 ? s.first : m_next;
            if (m_read != 0 && at <= m_previous) return KS_E_ENUM_END;  // the chain turns back
            if (at > s.last) return KS_E_ENUM_PAST_LAST;
            KS_ITEM_RECORD item{};
            // Each item is sought by its offset, so the walk does not depend on where another
            // reader left the shared list.
            if (FAILED(PositionItemInfo(s.list, 0, at, 2)) || FAILED(GetItemInfo(s.list, &item)))
                return KS_E_ENUM_END;
            if (item.groupOffset != s.groupOffset) return KS_E_ENUM_NOT_GROUPS;
            // The place moves on before the delete test: a deleted item counts towards s.count,
            // and the loop can pass over it without reading it again.
            ++m_read;
            m_previous = at;
            // A link of 0 means that the next item lies directly behind: an item at 100 with
            // length 40 is followed by the one at 140.
            m_next = item.link != 0 ? item.link : at + item.length;
            KS_BOOL gone = 0;
            // Item n is bit n - 1, so number 0 must not reach the subtraction. An item whose bit
            // cannot be read is delivered as if it were not deleted.
            if (s.deleted != nullptr && item.number != 0 && SUCCEEDED(s.deleted->TestBit(item.number - 1, &gone)) &&
                gone)
                continue;
            if (const HRESULT kept = m_buffers.Keep(item.id, item.info); FAILED(kept)) return kept;
            m_buffers.Hand(id, info);
            return Deliver(count, fetched, true);
        }
        return Deliver(count, fetched, false);
    }
    HRESULT Skip(ULONG) override { return KS_E_NOTSUPPORTED; }
    HRESULT Reset() override { return KS_E_NOTSUPPORTED; }
    HRESULT Clone(IVNQXEnumItems**) override { return KS_E_NOTSUPPORTED; }

  private:
    std::vector<ItemStretch> m_stretches;
    std::size_t m_stretch = 0;
    ULONG m_read = 0, m_previous = 0, m_next = 0;
    EntryBuffers m_buffers;
};

// Creates the enumerator and takes the caller's reference on it; without memory *out stays as the
// caller set it, which is null in both uses here.
template <class Object, class Interface, class... Args>
HRESULT Hand(Interface** out, Args&&... args)
{
    auto* object = new (std::nothrow) Object(std::forward<Args>(args)...);
    if (object == nullptr) return KS_E_IDX_MEMORY;
    *out = object;
    (*out)->AddRef();
    return KS_INDEX_OK;
}

HRESULT ReadGroup(GROUP_TAG* list, ULONG offset, KS_GROUP_RECORD* g)
{
    if (const HRESULT hr = PositionGroupInfo(list, 0, offset, 2); FAILED(hr)) return hr;
    return GetGroupInfo(list, g);
}

}  // namespace

HRESULT EnumGroup(_KTRIXGEN_CONTROL* control, IVNQXEnumGroups** out)
{
    if (out == nullptr) return KS_E_IDX_NULL;
    *out = nullptr;
    if (control == nullptr || !control->state) return KS_E_IDX_NULL;
    return Hand<CKSEnumGroup>(out, control->state.get());
}

HRESULT EnumItem(_KTRIXGEN_CONTROL* control, __tagVARLENDATA* groupID, IVNQXEnumItems** out)
{
    if (out == nullptr) return KS_E_IDX_NULL;
    *out = nullptr;
    if (control == nullptr || !control->state) return KS_E_IDX_NULL;
    if (groupID == nullptr || groupID->length == 0 || groupID->data == nullptr) return KS_E_IDX_NULL;
    IDX_BUILD_STATE& s = *control->state;
    ULONG sourceOffset = 0, pendingOffset = 0;
    KS_GROUP_RECORD g{};
    // The low bits of a successful result tell which lists know the group, and the two offsets are
    // its records in those lists.
    const HRESULT found = MatchGroup(s.pendingGroups.get(), groupID, 0, &sourceOffset, &pendingOffset, &g);
    if (FAILED(found)) return found;
    if ((found & 3) == 0) return 1;
    // Kept aside because the ReadGroup calls below overwrite g; the pending record must still
    // carry this number.
    const std::uint32_t number = g.number;
    // The deletions recorded in the index decide, not those made since Init.
    CKS_BlockedBitArray* mainBits = s.haveLoaded ? s.loaded.main.get() : s.mainBits;
    CKS_BlockedBitArray* pendingBits = s.haveLoaded ? s.loaded.own.get() : s.pendingBits;
    std::vector<ItemStretch> stretches;
    // The main stretch goes in before the pending one, which fixes the order in which Next
    // delivers the items.
    if (found & kGroupInSource) {
        if (const HRESULT hr = ReadGroup(s.mainGroups.get(), sourceOffset, &g); FAILED(hr)) return hr;
        stretches.push_back({s.mainItems.get(), mainBits, sourceOffset, g.firstItem, g.lastItem, g.itemCount});
    }
    if (found & kGroupInPending) {
        if (const HRESULT hr = ReadGroup(s.pendingGroups.get(), pendingOffset, &g); FAILED(hr)) return hr;
        if (g.number != number) return KS_E_ENUM_GROUP;
        stretches.push_back(
            {s.pendingItems.get(), pendingBits, pendingOffset, g.firstItem, g.lastItem, g.itemCount});
    }
    return Hand<CKSEnumItem>(out, std::move(stretches));
}
