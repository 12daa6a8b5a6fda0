// What retrieval reads of an index before searching it: the index information (IndexInfo), the
// deletion list (DeleteList), the item and group lists that turn a hit into the host's IDs and
// infos (ItemList, GroupList) and the document-to-item table of a document-level index
// (DGranuleHitToItem). Index files are outside input: IndexInfo::Init checks the numbers the others
// rely on, and every table or list read stays inside its packet. One thread at a time.
#pragma once

#include "search/containers/blocked_bit_array.h"
#include "search/include/ks_records.h"
#include "search/index/group_item_records.h"
#include "search/index/index_format.h"
#include "search/index/index_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IKSNotifySite;
class ItemRecords;
class PositionMapEntries;
class WordDirectory;

// Granularity word of a document-level index.
inline constexpr std::uint32_t kDocumentLevelIndex = 0x200;

// One hit handed to the host: its item number, document number and relevance (0-100).
struct DocumentHit {
    std::uint32_t item;
    std::uint32_t document;
    std::uint32_t relevance;
};

class IndexInfo {
  public:
    // Reads the second index's information (when `second` is given) for its deletion list, then the
    // main index's. The readers and the site are borrowed and must outlive this object. 0; 0x8004F067
    // for a main index of format level 3 or less; 0x8004F050 when the document table's record size
    // is not 16 or 12 or the table does not fit its packet; GetIdxFileInfo's failures.
    HRESULT Init(IOBufR* main, IOBufR* second, IKSNotifySite* site);

    IOBufR* MainReader() const { return m_main; }
    IOBufR* SecondReader() const { return m_second; }
    IKSNotifySite* Site() const { return m_site; }
    std::uint32_t ItemPacket() const { return m_info.itemsOffset; }
    std::uint32_t ItemPacketLength() const { return m_info.itemsLength; }
    std::uint32_t GroupPacket() const { return m_info.groupsOffset; }
    std::uint32_t GroupPacketLength() const { return m_info.groupsLength; }
    std::uint32_t Granularity() const { return Number(ksift::index::INFO_WORD_FLAGS); }
    std::uint32_t ContentFlags() const { return Number(ksift::index::INFO_DERIVED_FLAGS); }
    std::uint32_t FormatLevel() const { return m_info.version; }
    bool Scrambled() const { return Number(ksift::index::INFO_SCRAMBLED) == 1; }
    std::uint32_t Packet8Position() const { return m_info.wordIndexOffset; }
    std::uint32_t Packet8Length() const { return m_info.wordIndexLength; }
    // Word level: each position-map entry covers 2^GranuleShift granules; proximities below
    // ProximityLimit never reach across documents.
    std::uint32_t GranuleShift() const { return Number(ksift::index::INFO_GRANULE_SHIFT); }
    std::uint32_t ProximityLimit() const { return Number(ksift::index::INFO_ITEM_GAP); }
    std::uint32_t DocumentRecordSize() const { return Number(ksift::index::INFO_GRANULE_RECORD_SIZE); }
    std::uint32_t DocumentTable() const { return m_info.granulesOffset; }
    std::uint32_t Packet7Position() const { return m_info.wordsOffset; }
    std::uint32_t Packet7Length() const { return m_info.wordsLength; }
    std::uint32_t Packet6Length() const { return m_info.hitsLength; }
    // Information number 3: the documents of a document-level index.
    std::uint32_t ItemCount() const { return Number(ksift::index::INFO_GRANULES); }
    // Information number 21: the bound of a word-level index's documents.
    std::uint32_t GranuleCount() const { return Number(ksift::index::INFO_ITEMS); }
    // The upper bound of document numbers in a hit list: ItemCount at document level, else GranuleCount.
    std::uint32_t DocumentBound() const
    {
        return Granularity() == kDocumentLevelIndex ? ItemCount() : GranuleCount();
    }
    std::uint32_t HitListBase() const { return m_info.hitsOffset; }
    std::uint32_t DeletionListPosition() const { return m_deletionPosition; }
    std::uint32_t DeletionListLength() const { return m_deletionLength; }
    std::uint32_t OwnDeletionListPosition() const { return m_info.ownDeletesOffset; }
    std::uint32_t OwnDeletionListLength() const { return m_info.ownDeletesLength; }
    // Information numbers 0-49 as read (0 for others).
    std::uint32_t Number(int n) const
    {
        return n >= 0 && n < ksift::index::kInfoNumbers ? m_info.numbers[n] : 0;
    }

    // The word-list index in memory: the one SetWordDirectory gave, else read on first need. Null
    // when it cannot be read (word look-ups then walk the file).
    std::shared_ptr<const WordDirectory> Directory();
    void SetWordDirectory(std::shared_ptr<const WordDirectory> directory);
    // The position map's entries, read on need and kept, when a retrieve object gave them, else null
    // (look-ups then read the file).
    std::shared_ptr<const PositionMapEntries> MapEntriesInMemory() const { return m_table; }
    void SetMapEntries(std::shared_ptr<const PositionMapEntries> table) { m_table = std::move(table); }
    // The group and item records read on need and kept when a retrieve object gave them, else null
    // (the lists then read the file).
    std::shared_ptr<const ItemRecords> RecordsInMemory() const { return m_records; }
    void SetRecords(std::shared_ptr<const ItemRecords> records) { m_records = std::move(records); }

  private:
    IOBufR* m_main = nullptr;
    IOBufR* m_second = nullptr;
    IKSNotifySite* m_site = nullptr;
    Idx_Information m_info{};
    std::shared_ptr<const WordDirectory> m_directory;
    bool m_directoryTried = false;
    std::shared_ptr<const PositionMapEntries> m_table;
    std::shared_ptr<const ItemRecords> m_records;
    std::uint32_t m_deletionPosition = 0;
    std::uint32_t m_deletionLength = 0;
};

// `length` bytes at `position` of the main index, read in large blocks through a clone of its reader.
// 0; a clone, seek or read failure; 0x8004F050 when the file ends first; 0x8082F000 no memory.
HRESULT ReadMainBytes(const IndexInfo& info, std::uint32_t position, std::size_t length,
                      std::vector<std::uint8_t>* out);
// The same into `length` bytes at `out`.
HRESULT ReadMainBytes(const IndexInfo& info, std::uint32_t position, std::size_t length, std::uint8_t* out);

class DeleteList {
  public:
    // Reads the deletion list IndexInfo names (second index's packet 20, else the main index's
    // packet 21). 0 (an empty list for length 0), a bit array failure, or a read or seek failure.
    HRESULT Init(IndexInfo* info);
    // 1 when the document is live (or the list is empty), 0 when it is deleted, or a bit array failure.
    HRESULT IsDeleted(DocumentHit* hit);
    // No document is deleted.
    bool Empty() const { return m_empty; }

  private:
    CKS_BlockedBitArray m_bits;
    bool m_empty = true;
};

// Readers of the item and group records. Each holds its own clone of the main reader.
class ItemList {
  public:
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList();
    // 0 or the failure of cloning the reader or opening the record reader.
    HRESULT Init(IndexInfo* info);
    // The record at offset `item` of the item packet: its group (the group record's offset), its item
    // number for the host, its ID and info (pointing into this list until its next read). 0;
    // 0x8004F050 for an offset outside the packet; the record reader's failures.
    HRESULT GetItemListInfo(std::uint32_t item, std::uint32_t* group, std::uint32_t* number,
                            __tagVARLENDATA* itemID, __tagVARLENDATA* itemInfo);

  private:
    IOBufR m_reader;
    ITEM_TAG* m_items = nullptr;
    std::uint32_t m_packetLength = 0;
    const IndexInfo* m_index = nullptr;
    std::shared_ptr<const ItemRecords> m_records;  // read instead of the file when there
    bool m_scrambled = false;
    std::vector<std::uint8_t> m_id;
    std::vector<std::uint8_t> m_info;
};

class GroupList {
  public:
    GroupList() = default;
    GroupList(const GroupList&) = delete;
    GroupList& operator=(const GroupList&) = delete;
    ~GroupList();
    HRESULT Init(IndexInfo* info);
    // The record at offset `group` of the group packet; as GetItemListInfo.
    HRESULT GetGroupListInfo(std::uint32_t group, __tagVARLENDATA* groupID, __tagVARLENDATA* groupInfo);

  private:
    IOBufR m_reader;
    GROUP_TAG* m_groups = nullptr;
    std::uint32_t m_packetLength = 0;
    const IndexInfo* m_index = nullptr;
    std::shared_ptr<const ItemRecords> m_records;  // read instead of the file when there
    bool m_scrambled = false;
    std::vector<std::uint8_t> m_id;
    std::vector<std::uint8_t> m_info;
};

// Turns a hit number into the item it belongs to.
class GranuleHitToItem {
  public:
    GranuleHitToItem() = default;
    GranuleHitToItem(const GranuleHitToItem&) = delete;
    GranuleHitToItem& operator=(const GranuleHitToItem&) = delete;
    virtual ~GranuleHitToItem() = default;
    virtual HRESULT Init(IndexInfo* info) = 0;
    virtual HRESULT GetItemData(std::uint32_t hit, std::uint32_t* value, std::uint32_t* item,
                                std::uint32_t* extra1, std::uint32_t* extra2) = 0;
};

// The document-to-item table of a document-level index.
class DGranuleHitToItem final : public GranuleHitToItem {
  public:
    // 0, or 0x8082F000 when the record buffer cannot be had.
    HRESULT Init(IndexInfo* info) override;
    // *value and *item: the first and third number of document `hit`'s record; extras 0. 0;
    // 0x8082F0CE for a document of 0 or above the item count; read and seek failures.
    HRESULT GetItemData(std::uint32_t hit, std::uint32_t* value, std::uint32_t* item, std::uint32_t* extra1,
                        std::uint32_t* extra2) override;

  private:
    IOBufR* m_reader = nullptr;
    std::uint32_t m_recordSize = 0;
    std::uint32_t m_table = 0;
    std::uint32_t m_itemCount = 0;
    std::vector<std::uint8_t> m_record;
};
