// The group matching table over the main and pending group lists.
#include "search/index/group_matching.h"

#include "search/io/crc32.h"

#include <algorithm>
#include <memory>
#include <new>

namespace ksift::index {

// Keeps, for two group lists, a table of record offsets and ID fingerprints that hangs off the
// pending handle, and answers lookups by host ID or by number from it. InitGroupMatching has to
// run first, since it reads both lists from the start to fill the table; AddToGroupMatching then
// enters groups as they are written. A lookup picks an entry and rereads its record from the list.
// Building and looking up move the list handles, so a caller cannot count on their current offset
// surviving a call.
std::uint32_t IdFingerprint(const __tagVARLENDATA& id)
{
    return BufferToCRC(id.data, id.length, 631);
}

// Maps any non-negative answer other than 0 to 1, so callers test only for failure and for 0. A
// failure keeps its low 16 bits: 0x80070005 becomes 0x80040005.
HRESULT CompareAnswer(HRESULT answer)
{
    if (answer >= 0) return answer == 0 ? 0 : 1;
    return static_cast<HRESULT>(0x80040000u | (static_cast<std::uint32_t>(answer) & 0xFFFFu));
}

}  // namespace ksift::index

namespace {

using namespace ksift::index;

VMATCH_GROUP_TAG* Table(GROUP_TAG* pending)
{
    return pending == nullptr ? nullptr : static_cast<VMATCH_GROUP_TAG*>(pending->matching);
}

// Reads the record at `offset` of `list`.
HRESULT ReadGroupAt(GROUP_TAG* list, ULONG offset, KS_GROUP_RECORD* group)
{
    // An entry can name the source list only if there is one, so a null list here counts as index
    // damage, not as a bad argument.
    if (list == nullptr) return KS_E_IDX_DAMAGED;
    if (const HRESULT hr = PositionGroupInfo(list, 0, offset, 2); FAILED(hr)) return hr;
    return GetGroupInfo(list, group);
}

// Reads the record an entry names: from the pending list when it is there, else from the source.
HRESULT ReadEntry(VMATCH_GROUP_TAG& table, GROUP_TAG* pending, const VMATCH_GROUP_ENTRY& e,
                  KS_GROUP_RECORD* group)
{
    // A group in both lists is read from the pending one, so its pending record takes precedence
    // over the source record.
    if (e.flags & kGroupInPending) return ReadGroupAt(pending, e.pendingOffset, group);
    return ReadGroupAt(table.source, e.sourceOffset, group);
}

bool Grow(VMATCH_GROUP_TAG& table, std::uint64_t entries)
{
    try {
        // Only ever enlarges. New entries are zeroed, and flags of 0 mark a number no group has.
        // Resizing can move the entries, so take references to them afterwards.
        if (table.entries.size() < entries) table.entries.resize(entries, VMATCH_GROUP_ENTRY{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

HRESULT BuildTable(VMATCH_GROUP_TAG& table, GROUP_TAG* source, ULONG sourceCount, GROUP_TAG* pending,
                   ULONG pendingCount)
{
    const bool append = source != nullptr && (source->flags & kListNoDeleteList) != 0;
    // Numbers are handed out one by one over both lists, so a pending number above the sum of the
    // counts can only come from a damaged incremental index; refusing it also bounds the table.
    const std::uint64_t limit = std::uint64_t{sourceCount} + pendingCount;
    std::uint32_t highest = 0;
    if (pendingCount != 0) {
        // This first pass only checks the numbers and finds the highest, because the table must be
        // sized before anything is entered.
        if (const HRESULT hr = PositionGroupInfo(pending, 0, 0, 3); FAILED(hr)) return hr;
        for (ULONG i = 0; i < pendingCount; ++i) {
            KS_GROUP_RECORD g{};
            if (const HRESULT hr = GetGroupInfo(pending, &g); FAILED(hr)) return hr;
            if (g.number == 0 || g.number > limit) return KS_E_IDX_PENDING_DAMAGED;
            highest = std::max(highest, g.number);
        }
    }
    // With 3 source groups and pending numbers 2 and 5, the limit is 5 and the count max(5, 3) =
    // 5. In append mode the count is the sum, 3 + 2 = 5, whatever the pending numbers are.
    table.count = append ? static_cast<std::uint32_t>(limit) : std::max<std::uint32_t>(highest, sourceCount);
    // The 20 spare entries let later groups be added without resizing each time.
    if (!Grow(table, std::uint64_t{table.count} + 20)) return KS_E_IDX_MEMORY;

    if (sourceCount != 0) {
        if (source == nullptr) return KS_E_IDX_NULL;
        if (const HRESULT hr = PositionGroupInfo(source, 0, 0, 3); FAILED(hr)) return hr;
        for (ULONG i = 0; i < sourceCount; ++i) {
            // Taken before the read, which advances the handle past the record.
            const ULONG offset = GetGroupInfoOffset(source);
            KS_GROUP_RECORD g{};
            if (const HRESULT hr = GetGroupInfo(source, &g); FAILED(hr)) return hr;
            if (g.number == 0 || g.number > table.count) return KS_E_IDX_DAMAGED;
            VMATCH_GROUP_ENTRY& e = table.entries[g.number - 1];
            if (e.flags != 0) return KS_E_IDX_DAMAGED;  // two groups with one number
            e = VMATCH_GROUP_ENTRY{kGroupInSource, g.id.length, IdFingerprint(g.id), offset, 0};
        }
    }
    if (pendingCount != 0) {
        // The first pass left the handle behind the last record, so it has to go back to the
        // start.
        if (const HRESULT hr = PositionGroupInfo(pending, 0, 0, 3); FAILED(hr)) return hr;
        for (ULONG i = 0; i < pendingCount; ++i) {
            const ULONG offset = GetGroupInfoOffset(pending);
            KS_GROUP_RECORD g{};
            if (const HRESULT hr = GetGroupInfo(pending, &g); FAILED(hr)) return hr;
            // In append mode position decides: with 3 source groups, the first pending group takes
            // entry 3, that is, number 4.
            VMATCH_GROUP_ENTRY& e = table.entries[append ? sourceCount + i : g.number - 1];
            const std::uint32_t fingerprint = IdFingerprint(g.id);
            if (e.flags & kGroupInPending) return KS_E_IDX_PENDING_DAMAGED;
            // A group present in both lists must carry the same ID in each; the entry then keeps
            // both offsets.
            if (e.flags & kGroupInSource) {
                if (e.idLength != g.id.length || e.fingerprint != fingerprint) return KS_E_IDX_DAMAGED;
            } else {
                e.idLength = g.id.length;
                e.fingerprint = fingerprint;
                e.sourceOffset = 0;
            }
            e.flags |= kGroupInPending;
            e.pendingOffset = offset;
        }
    }
    return KS_INDEX_OK;
}

}  // namespace

HRESULT InitGroupMatching(GROUP_TAG* source, ULONG sourceCount, GROUP_TAG* pending, ULONG pendingCount,
                          IKSRepository* com)
{
    if (pending == nullptr) return KS_E_IDX_NULL;
    // Drops an earlier table first, so after a failure the handle has none rather than a stale
    // one.
    EndGroupMatching(pending);
    std::unique_ptr<VMATCH_GROUP_TAG> table(new (std::nothrow) VMATCH_GROUP_TAG);
    if (!table) return KS_E_IDX_MEMORY;
    // The host interface and the source handle are borrowed and must outlive the table.
    table->com = com;
    table->source = source;
    if (const HRESULT hr = BuildTable(*table, source, sourceCount, pending, pendingCount); FAILED(hr))
        return hr;
    // Attached only once complete; until then the smart pointer frees it on each early return.
    pending->matching = table.release();
    return KS_INDEX_OK;
}

HRESULT AddToGroupMatching(GROUP_TAG* pending, ULONG groupNumber, int refuseBits, ULONG pendingOffset,
                           __tagVARLENDATA* id)
{
    VMATCH_GROUP_TAG* table = Table(pending);
    if (table == nullptr || id == nullptr) return KS_E_IDX_NULL;
    if (groupNumber == 0) return KS_E_IDX_PENDING_DAMAGED;
    // Growing to the number plus 19 keeps spare room: with 25 entries, number 26 gives 45. It
    // comes before the count is raised, so a failure leaves the table as it was.
    if (groupNumber > table->entries.size() && !Grow(*table, std::uint64_t{groupNumber} + 19))
        return KS_E_IDX_MEMORY;
    table->count = std::max<std::uint32_t>(table->count, groupNumber);
    VMATCH_GROUP_ENTRY& e = table->entries[groupNumber - 1];
    const std::uint32_t fingerprint = IdFingerprint(*id);
    if (e.flags != 0) {
        // With refuseBits 2, a group so far only in the source list (flags 1) passes and ends with
        // flags 3; entering it again is refused. With refuseBits 0 a repeat just replaces the
        // pending offset.
        if ((e.flags & refuseBits) != 0 || e.idLength != id->length || e.fingerprint != fingerprint)
            return KS_E_IDX_PENDING_DAMAGED;
        e.flags |= kGroupInPending;
    } else {
        e = VMATCH_GROUP_ENTRY{kGroupInPending, id->length, fingerprint, 0, 0};
    }
    e.pendingOffset = pendingOffset;
    return KS_INDEX_OK;
}

// The caller's ID must not lie in the buffers of either list handle, as reading a candidate
// overwrites them. Without a match the offsets are left untouched and the record may hold a
// rejected candidate, so go by the low bits of the result.
HRESULT MatchGroup(GROUP_TAG* pending, __tagVARLENDATA* id, int, ULONG* sourceOffset, ULONG* pendingOffset,
                   KS_GROUP_RECORD* group)
{
    VMATCH_GROUP_TAG* table = Table(pending);
    if (table == nullptr || id == nullptr || group == nullptr) return KS_E_IDX_MEMORY;
    const std::uint32_t fingerprint = IdFingerprint(*id);
    const std::uint32_t count = table->count;
    for (std::uint32_t step = 0; step < count; ++step) {
        // Starts at the last match and wraps round, so repeated lookups of one group succeed at
        // once. With count 5 and next 3 the order is 3, 4, 0, 1, 2.
        const std::uint32_t at = (table->next + step) % count;
        const VMATCH_GROUP_ENTRY& e = table->entries[at];
        // Skips unused numbers and avoids reading records that cannot match. IDs whose bytes
        // differ are therefore normally never put to the host, even if it would call them equal.
        if (e.flags == 0 || e.fingerprint != fingerprint || e.idLength != id->length) continue;
        if (const HRESULT hr = ReadEntry(*table, pending, e, group); FAILED(hr)) return hr;
        // Different IDs can share a fingerprint and length, so the host has the final word and the
        // search goes on after a mismatch.
        const HRESULT same = CompareAnswer(table->com->CompareGroup(id, &group->id));
        if (FAILED(same)) return same;
        if (same != 0) continue;
        if (sourceOffset != nullptr) *sourceOffset = e.sourceOffset;
        if (pendingOffset != nullptr) *pendingOffset = e.pendingOffset;
        table->next = at;
        return KS_INDEX_OK | (e.flags & (kGroupInSource | kGroupInPending));
    }
    return KS_INDEX_OK;
}

HRESULT GroupNumToGroupInfo(GROUP_TAG* pending, ULONG number, ULONG* sourceOffset, ULONG* pendingOffset,
                            KS_GROUP_RECORD* group)
{
    VMATCH_GROUP_TAG* table = Table(pending);
    if (table == nullptr || group == nullptr) return KS_E_IDX_NULL;
    // An unknown number is a success without flag bits, so a caller must test those bits before
    // using the record.
    if (number == 0 || number > table->count) return KS_INDEX_OK;
    const VMATCH_GROUP_ENTRY& e = table->entries[number - 1];
    if (e.flags == 0) return KS_INDEX_OK;
    if (const HRESULT hr = ReadEntry(*table, pending, e, group); FAILED(hr)) return hr;
    if (sourceOffset != nullptr) *sourceOffset = e.sourceOffset;
    if (pendingOffset != nullptr) *pendingOffset = e.pendingOffset;
    return KS_INDEX_OK | (e.flags & (kGroupInSource | kGroupInPending));
}

ULONG GroupMatchingCount(GROUP_TAG* pending)
{
    const VMATCH_GROUP_TAG* table = Table(pending);
    // This is the highest number, not a tally of groups: unused numbers below it are included.
    return table == nullptr ? 0 : table->count;
}

void EndGroupMatching(GROUP_TAG* pending)
{
    if (pending == nullptr) return;
    // The handle stores an untyped pointer, and the cast back is needed for the entries to be
    // freed. Clearing it afterwards makes a second call harmless.
    delete static_cast<VMATCH_GROUP_TAG*>(pending->matching);
    pending->matching = nullptr;
}
