// Opening an index for retrieval: its information, deletion list, item and group lists and the
// document-to-item table.
#include "search/retrieve/index_info.h"

#include "search/index/index_reader.h"
#include "search/retrieve/item_records.h"
#include "search/retrieve/retrieve_results.h"
#include "search/retrieve/word_directory.h"

#include <algorithm>
#include <memory>
#include <new>

using namespace ksift::index;

namespace {

// Turns an opened index file into what a search needs: its header fields, the bits of deleted
// documents, the item and group records and the table from document number to item.
// IndexInfo::Init has to succeed first, because the lists take their readers, positions and
// lengths from it. A hit's document number can then be tested for deletion and looked up in the
// table, whose record leads to an item, whose record in turn leads to its group. Item and group
// records come from packets kept in memory when those fit the index, and otherwise from the file.
constexpr ULONG kListReaderBuffer = 2048;
constexpr ULONG kLargeReads = 1 << 16;
constexpr std::uint32_t kFirstSearchableLevel = 4;

HRESULT ReadInfo(IOBufR* reader, Idx_Information* out)
{
    // Checked here so that both the main and the second index fail with the same code when no file
    // is open.
    if (reader == nullptr || reader->Handle() == nullptr) return KS_E_IDX_NULL;
    *out = Idx_Information{};
    return GetIdxFileInfo(reader->Handle(), out);
}

// A group or item record is at most this long (its length is a 16-bit field).
constexpr std::size_t kLongestRecord = 0x10000;

// The record at `offset` of a kept packet, decoded by `decode(bytes, available)` from its block
// (or from the blocks it runs over). KS_E_IDX_DAMAGED when the kept bytes cannot give it: the
// caller then reads the file as before.
template <class Decode>
HRESULT DecodeKept(const PacketBlocks& packet, std::uint32_t offset, const IndexInfo& info, Decode&& decode)
{
    const std::uint8_t* bytes = nullptr;
    std::size_t available = 0;
    // The first try asks for a single byte and decodes from whatever the window makes available,
    // which avoids joining blocks for a record that lies within one.
    if (FAILED(packet.Window(offset, 1, info, &bytes, &available))) return KS_E_IDX_DAMAGED;
    HRESULT hr = decode(bytes, available);
    // A record running past its block is taken again with the blocks after, in growing windows: most
    // records are short.
    for (std::size_t want = 1024; hr == KS_E_IDX_DAMAGED && offset + available < packet.Length() &&
                                  available < kLongestRecord;
         want *= 4) {
        // The window grows through 1024, 4096, 16384 and 65536 bytes. The loop ends when the
        // record decodes, another failure comes up, or the window reaches the packet's end or the
        // longest possible record.
        if (FAILED(packet.Window(offset, std::min(want, kLongestRecord), info, &bytes, &available)))
            return KS_E_IDX_DAMAGED;
        hr = decode(bytes, available);
    }
    return hr;
}

// The table's records of `size` bytes, `count` of them, inside a packet of `length` bytes.
bool TableFits(std::uint32_t size, std::uint32_t count, std::uint32_t length)
{
    // The product needs 64 bits: 16 bytes times 0x10000000 records would wrap to 0 in 32 bits and
    // pass the test.
    return (size == 16 || size == 12) && std::uint64_t{size} * count <= length;
}

}  // namespace

// ---- IndexInfo ---------------------------------------------------------------------------------

HRESULT IndexInfo::Init(IOBufR* main, IOBufR* second, IKSNotifySite* site)
{
    // The readers and the site are kept as plain pointers that later look-ups use, so the readers
    // must outlive this object.
    m_main = main;
    m_second = second;
    m_site = site;
    // Forgets the word directory of an earlier index, so that Directory() loads one for the new
    // file.
    m_directory.reset();
    m_directoryTried = false;
    // With a second index, the deletions that apply to the main index are taken from the second
    // one's header; its position and length belong to that file and must be read through its
    // reader.
    if (second != nullptr) {
        auto info = std::make_unique<Idx_Information>();
        if (const HRESULT hr = ReadInfo(second, info.get()); FAILED(hr)) return hr;
        m_deletionPosition = info->mainDeletesOffset;
        m_deletionLength = info->mainDeletesLength;
    }
    if (const HRESULT hr = ReadInfo(main, &m_info); FAILED(hr)) return hr;
    if (m_info.version < kFirstSearchableLevel) return KS_E_IDX_OLD_VERSION;
    // Without a second index, the main file's own deletion list applies.
    if (second == nullptr) {
        m_deletionPosition = m_info.mainDeletesOffset;
        m_deletionLength = m_info.mainDeletesLength;
    }
    // Every document number below the bound is looked up in the table, so the table must hold them.
    if (!TableFits(DocumentRecordSize(), ItemCount(), m_info.granulesLength)) return KS_E_IDX_DAMAGED;
    return 0;
}

std::shared_ptr<const WordDirectory> IndexInfo::Directory()
{
    if (m_directory || m_directoryTried) return m_directory;
    // Set before loading, so a failed load is not tried again on each look-up; null then tells the
    // callers that there is no directory.
    m_directoryTried = true;
    if (m_main == nullptr) return nullptr;
    try {
        auto directory = std::make_shared<WordDirectory>();
        if (SUCCEEDED(directory->Load(*this))) m_directory = std::move(directory);
    } catch (const std::bad_alloc&) {
        // Look-ups walk the file.
    }
    return m_directory;
}

void IndexInfo::SetWordDirectory(std::shared_ptr<const WordDirectory> directory)
{
    m_directory = std::move(directory);
    // Marked as tried even for a null directory, so passing null stops Directory() from loading
    // one itself.
    m_directoryTried = true;
}

HRESULT ReadMainBytes(const IndexInfo& info, std::uint32_t position, std::size_t length,
                      std::vector<std::uint8_t>* out)
{
    out->clear();
    if (length == 0) return 0;
    if (info.MainReader() == nullptr) return KS_E_RET_NULL;
    // The range is checked before the resize, so a damaged length cannot ask for more than 2 GB of
    // memory.
    if (std::uint64_t{position} + length > 0x7FFFFFFF) return KS_E_IDX_DAMAGED;
    try {
        out->resize(length);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    // If the read fails, the vector keeps its new size with incomplete contents, so callers must
    // go by the return code.
    return ReadMainBytes(info, position, length, out->data());
}

HRESULT ReadMainBytes(const IndexInfo& info, std::uint32_t position, std::size_t length, std::uint8_t* out)
{
    if (length == 0) return 0;
    if (info.MainReader() == nullptr) return KS_E_RET_NULL;
    if (std::uint64_t{position} + length > 0x7FFFFFFF) return KS_E_IDX_DAMAGED;
    // The bytes are read through a clone with a buffer fitted to the request: 300 bytes take a
    // buffer of 300, while 200000 take one of 65536 and are asked for as three full pieces and a
    // last one of 3392.
    IOBufR reader;
    // A read smaller than the large blocks takes a buffer of its own size: no byte read for nothing.
    const auto buffer = static_cast<ULONG>(std::min<std::size_t>(length, kLargeReads));
    if (const HRESULT hr = reader.Clone(info.MainReader(), buffer); FAILED(hr)) return hr;
    // Releases the clone on each return below, the failures included.
    struct Closer {
        IOBufR& r;
        ~Closer() { r.Cleanup(0); }
    } closer{reader};
    if (const HRESULT hr = reader.Seek(static_cast<LONG>(position), 0, nullptr); FAILED(hr)) return hr;
    for (std::size_t at = 0; at < length;) {
        const ULONG want = static_cast<ULONG>(std::min<std::size_t>(length - at, kLargeReads));
        ULONG got = 0;
        if (const HRESULT hr = reader.Read(out + at, want, &got); FAILED(hr)) return hr;
        // A short read just continues the loop; no bytes at all means the range runs past the end
        // of the file, and without this test the loop would not end.
        if (got == 0) return KS_E_IDX_DAMAGED;
        at += got;
    }
    return 0;
}

// ---- DeleteList --------------------------------------------------------------------------------

HRESULT DeleteList::Init(IndexInfo* info)
{
    if (info == nullptr) return KS_E_RET_NULL;
    // A block size of zero marks a bit store not yet set up, so a repeated Init does not set it up
    // twice.
    if (m_bits.BlockSize() == 0) {
        if (const HRESULT hr = m_bits.Init(4096); FAILED(hr)) return hr;
    }
    IOBufR* reader = info->SecondReader();
    std::uint32_t position = info->DeletionListPosition();
    std::uint32_t length = info->DeletionListLength();
    // Reader, position and length have to be switched together, since the two lists lie in
    // different files.
    if (reader == nullptr) {
        reader = info->MainReader();
        position = info->OwnDeletionListPosition();
        length = info->OwnDeletionListLength();
    }
    // An empty list returns before m_empty is cleared, which leaves IsDeleted its short way out.
    if (length == 0) return 0;
    if (const HRESULT hr = reader->Seek(static_cast<LONG>(position), 0, nullptr); FAILED(hr)) return hr;
    for (std::uint32_t k = 0; k < length; ++k) {
        const int byte = reader->GetByte();
        if (byte < 0) return KS_E_IDX_DAMAGED;  // the list passes the end of the file
        // A zero byte marks no document as deleted, so storing it is skipped; k still advances,
        // which keeps later bytes at their right place.
        if (byte == 0) continue;
        if (const HRESULT hr = m_bits.SetByte(k, static_cast<unsigned char>(byte)); FAILED(hr)) return hr;
    }
    // Cleared after the whole list has been read, so a list that failed halfway is not put to use
    // by this call.
    m_empty = false;
    return 0;
}

HRESULT DeleteList::IsDeleted(DocumentHit* hit)
{
    // The answer is a code, not a truth value: 0 means deleted and 1 means live, and both count as
    // success.
    if (m_empty) return 1;
    KS_BOOL set = 0;
    // Documents are numbered from 1 and bits from 0, so document 1 is bit 0; a document number of
    // 0 would wrap and must not be passed.
    if (const HRESULT hr = m_bits.TestBit(hit->document - 1, &set); FAILED(hr)) return hr;
    return set ? 0 : 1;
}

// ---- ItemList and GroupList --------------------------------------------------------------------

ItemList::~ItemList()
{
    // The item reader was opened on m_reader's handle, so it is ended before that handle is
    // cleaned up.
    EndItemInfo(m_items);
    m_reader.Cleanup(2);
}

HRESULT ItemList::Init(IndexInfo* info)
{
    if (info == nullptr || info->MainReader() == nullptr) return KS_E_RET_NULL;
    // A second Init is refused, since it would replace m_items without ending it.
    if (m_items != nullptr) return KS_E_RET_ALREADY;
    if (const HRESULT hr = m_reader.Clone(info->MainReader(), kListReaderBuffer); FAILED(hr)) return hr;
    m_packetLength = info->ItemPacketLength();
    // The pointer is kept for decoding records from memory later, so the IndexInfo must outlive
    // this list.
    m_index = info;
    m_records = info->RecordsInMemory();
    m_scrambled = info->Scrambled();
    const HRESULT hr =
        InitItemInfo(m_reader.Handle(), info->ItemPacket(), static_cast<int>(info->FormatLevel()),
                     info->Scrambled() ? 1 : 0, &m_items);
    return FAILED(hr) ? hr : 0;
}

HRESULT ItemList::GetItemListInfo(std::uint32_t item, std::uint32_t* group, std::uint32_t* number,
                                  __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo)
{
    if (m_items == nullptr) return KS_E_RET_NULL;
    // `item` is a byte offset into the item packet, not a running number, so it is compared with
    // the packet's length.
    if (item >= m_packetLength) return KS_E_IDX_DAMAGED;
    KS_ITEM_RECORD record{};
    const PacketBlocks* kept = m_records ? &m_records->Items() : nullptr;
    // Starting out as damaged sends a call without usable kept records straight to the file.
    HRESULT hr = KS_E_IDX_DAMAGED;
    // Kept records are used when their packet has the same length as this index's, since offsets
    // into a different packet would give wrong records.
    if (kept != nullptr && kept->Length() == m_packetLength)
        hr = DecodeKept(*kept, item, *m_index, [&](const std::uint8_t* bytes, std::size_t available) {
            return DecodeItemRecord(bytes, available, m_scrambled, m_id, m_info, &record);
        });
    // Without the records in memory, or for a record reaching past its packet, the file is read as before.
    if (hr == KS_E_IDX_DAMAGED) {
        if (hr = PositionItemInfo(m_items, 0, item, 2); FAILED(hr)) return hr;
        if (hr = GetItemInfo(m_items, &record); FAILED(hr)) return hr;
    } else if (FAILED(hr)) {
        // Failures other than damage, such as a lack of memory, are returned at once; reading the
        // file is the way out for damage alone.
        return hr;
    }
    if (group != nullptr) *group = record.groupOffset;
    if (number != nullptr) *number = record.number;
    // The descriptor is copied, not the bytes it refers to, so the caller should use the data
    // before the next read from this list.
    if (itemID != nullptr) *itemID = record.id;
    if (itemInfo != nullptr) *itemInfo = record.info;
    return 0;
}

GroupList::~GroupList()
{
    // As with items, the group reader goes before the handle it works on.
    EndGroupInfo(m_groups);
    m_reader.Cleanup(2);
}

HRESULT GroupList::Init(IndexInfo* info)
{
    if (info == nullptr || info->MainReader() == nullptr) return KS_E_RET_NULL;
    if (m_groups != nullptr) return KS_E_RET_ALREADY;
    if (const HRESULT hr = m_reader.Clone(info->MainReader(), kListReaderBuffer); FAILED(hr)) return hr;
    m_packetLength = info->GroupPacketLength();
    m_index = info;
    m_records = info->RecordsInMemory();
    m_scrambled = info->Scrambled();
    const HRESULT hr =
        InitGroupInfo(m_reader.Handle(), info->GroupPacket(), static_cast<int>(info->FormatLevel()),
                      info->Scrambled() ? 1 : 0, &m_groups);
    return FAILED(hr) ? hr : 0;
}

HRESULT GroupList::GetGroupListInfo(std::uint32_t group, __tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo)
{
    if (m_groups == nullptr) return KS_E_RET_NULL;
    // `group` is an offset too, of the kind GetItemListInfo hands out as the item's group.
    if (group >= m_packetLength) return KS_E_IDX_DAMAGED;
    KS_GROUP_RECORD record{};
    const PacketBlocks* kept = m_records ? &m_records->Groups() : nullptr;
    HRESULT hr = KS_E_IDX_DAMAGED;
    // The same two-way look-up as for items: matching kept bytes first, and the file when they are
    // absent or cannot give the record.
    if (kept != nullptr && kept->Length() == m_packetLength)
        hr = DecodeKept(*kept, group, *m_index, [&](const std::uint8_t* bytes, std::size_t available) {
            return DecodeGroupRecord(bytes, available, m_scrambled, m_id, m_info, &record);
        });
    // Without the records in memory, or for a record reaching past its packet, the file is read as before.
    if (hr == KS_E_IDX_DAMAGED) {
        if (hr = PositionGroupInfo(m_groups, 0, group, 2); FAILED(hr)) return hr;
        if (hr = GetGroupInfo(m_groups, &record); FAILED(hr)) return hr;
    } else if (FAILED(hr)) {
        return hr;
    }
    // The ID and info stay valid until the next group is read, so a caller may reuse them for
    // following hits of the same group but must copy them to keep them longer.
    if (groupID != nullptr) *groupID = record.id;
    if (groupInfo != nullptr) *groupInfo = record.info;
    return 0;
}

// ---- DGranuleHitToItem -------------------------------------------------------------------------

HRESULT DGranuleHitToItem::Init(IndexInfo* info)
{
    if (info == nullptr) return KS_E_RET_NULL;
    // This is the index's main reader itself, not a clone, so each GetItemData moves its position;
    // other users of the reader must seek before they read.
    m_reader = info->MainReader();
    m_recordSize = info->DocumentRecordSize();
    m_table = info->DocumentTable();
    m_itemCount = info->ItemCount();
    try {
        // One buffer of record size serves each look-up, which spares an allocation per hit.
        m_record.assign(m_recordSize, 0);
    } catch (const std::bad_alloc&) {
        return KS_E_RET_MEMORY;
    }
    return 0;
}

HRESULT DGranuleHitToItem::GetItemData(std::uint32_t hit, std::uint32_t* value, std::uint32_t* item,
                                       std::uint32_t* extra1, std::uint32_t* extra2)
{
    // The document table has no values for these two, so they are zeroed up front, even when the
    // call then fails.
    if (extra1 != nullptr) *extra1 = 0;
    if (extra2 != nullptr) *extra2 = 0;
    if (hit == 0 || hit > m_itemCount) return KS_E_RET_DOCUMENT_RANGE;
    // The item field ends at byte 12, so a smaller buffer, as before Init, cannot be decoded.
    if (m_reader == nullptr || m_record.size() < 12) return KS_E_RET_NULL;
    // IndexInfo::Init checked that item count x record size fits the table's packet.
    const std::uint64_t at = std::uint64_t{hit - 1} * m_recordSize + m_table;
    // Hit 3 with 12-byte records lies 24 bytes into the table. The position is worked out in 64
    // bits and checked here, because Seek takes a signed 32-bit value.
    if (at > 0x7FFFFFFF) return KS_E_IDX_DAMAGED;
    if (const HRESULT hr = m_reader->Seek(static_cast<LONG>(at), 0, nullptr); FAILED(hr)) return hr;
    ULONG got = 0;
    if (const HRESULT hr = m_reader->Read(m_record.data(), m_recordSize, &got); FAILED(hr)) return hr;
    if (got != m_recordSize) return KS_E_IDX_DAMAGED;
    if (value != nullptr) *value = GetU32(m_record.data());
    // The offset read here is what GetItemListInfo takes as `item`; bytes 4 to 7 of the record are
    // not handed out.
    if (item != nullptr) *item = GetU32(m_record.data() + 8);
    return 0;
}
