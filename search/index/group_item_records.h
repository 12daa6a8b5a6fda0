// Group records (packet 3) and item records (packet 4) of an index, and the handles GROUP_TAG and
// ITEM_TAG that walk and write them over a packet of an index stream or over a temporary "Groups" /
// "Items" stream. A group record is a 24-byte header (length, ID offset, info offset, reserved,
// group number, item count, first and last item offset) followed by ID and info; an item record a
// 20-byte header (length, ID offset, info offset, reserved, item number, group record offset, next
// item link) followed by ID and info. IDs and infos are scrambled (keylessly) when the index's
// scramble flag is set. Readers and writers accept only records with a non-empty ID and a length
// of 25..16407 (groups) or 21..16403 (items).
//
// Results: 0x00040000; 0x8004F03C null handle or argument; 0x8004F03E no memory; 0x8004F041 a record
// length out of range or malformed header; 0x8004F04A unknown positioning mode; 0x8004F059 number
// size not 1, 2 or 4; 0x8004F050 a copy that came up short; stream failures unchanged.
#pragma once

#include "search/include/ks_records.h"
#include "search/io/buffio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A group record in memory. ID and info point into the handle's buffers after a read.
struct KS_GROUP_RECORD {
    std::uint16_t length;
    __tagVARLENDATA id;
    __tagVARLENDATA info;
    std::uint16_t reserved;
    std::uint32_t number;
    std::uint32_t itemCount;
    std::uint32_t firstItem;  // offsets within packet 4
    std::uint32_t lastItem;
};

// An item record in memory; the link precedes the group offset here, unlike in the file.
struct KS_ITEM_RECORD {
    std::uint16_t length;
    __tagVARLENDATA id;
    __tagVARLENDATA info;
    std::uint16_t reserved;
    std::uint32_t number;
    std::uint32_t link;         // next item of the group when it does not follow directly, else 0
    std::uint32_t groupOffset;  // within packet 3
};

// Handle flag bits.
inline constexpr unsigned kListSequential = 0x1;  // no seeking: work where the stream stands
inline constexpr unsigned kListScramble = 0x2;
inline constexpr unsigned kListOwnsStream = 0x4;
inline constexpr unsigned kListNoDeleteList = 0x8;

// What group and item handles share.
struct KS_RECORD_LIST {
    unsigned flags;
    BUFFIO_TAG* stream;
    int format;
    std::uint32_t current;       // offset within the packet
    std::uint32_t previous;      // groups: offset of the record before the current one
    std::uint32_t packetOffset;  // the packet's offset in the stream
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> info;
};
struct GROUP_TAG : KS_RECORD_LIST {
    void* matching;  // the group matching table of the indexer, or null
};
struct ITEM_TAG : KS_RECORD_LIST {};

// Handles over the packet at `packetOffset` of `s` (not owned unless `flags` bit 2; bit 0
// scramble). *out is freed with End...Info.
HRESULT InitGroupInfo(BUFFIO_TAG* s, ULONG packetOffset, int format, int flags, GROUP_TAG** out);
HRESULT InitItemInfo(BUFFIO_TAG* s, ULONG packetOffset, int format, int flags, ITEM_TAG** out);
// As above over a new 30720-byte buffered reader of `s`, owned by a sequential handle.
HRESULT InitGroupInfoEx(IStream* s, ULONG packetOffset, int format, int flags, GROUP_TAG** out);
HRESULT InitItemInfoEx(IStream* s, ULONG packetOffset, int format, int flags, ITEM_TAG** out);
// Handles over a new temporary stream "Groups" / "Items" obtained through `monikers` (borrowed);
// `flags` bit 0 scramble, bit 1 sequential, bit 2 owns (the stream is deleted at the end).
HRESULT InitGroupInfoTemp(int format, int flags, IOGetMon* monikers, GROUP_TAG** out);
HRESULT InitItemInfoTemp(int format, int flags, IOGetMon* monikers, ITEM_TAG** out);
// Ends a handle (null accepted); an owned stream is cleaned up and deleted.
HRESULT EndGroupInfo(GROUP_TAG* g);
HRESULT EndItemInfo(ITEM_TAG* i);
void SetGroupScramble(GROUP_TAG* g, int on);
void SetItemScramble(ITEM_TAG* i, int on);
void SetGroupNoDeleteListFlag(GROUP_TAG* g);
// Lets another reader use the stream meanwhile (null accepted).
HRESULT PauseGroupInfo(GROUP_TAG* g);
HRESULT PauseItemInfo(ITEM_TAG* i);

// Mode 2: go to offset `value` within the packet; 3: to the packet's start; 4: stay.
HRESULT PositionGroupInfo(GROUP_TAG* g, ULONG reserved, ULONG value, int mode);
HRESULT PositionItemInfo(ITEM_TAG* i, ULONG reserved, ULONG value, int mode);
ULONG GetGroupInfoOffset(GROUP_TAG* g);
ULONG GetItemInfoOffset(ITEM_TAG* i);
ULONG GetLastGroupInfoOffset(GROUP_TAG* g);
BUFFIO_TAG* GetGroupBuffIO(GROUP_TAG* g);  // null for a sequential handle
BUFFIO_TAG* GetItemBuffIO(ITEM_TAG* i);
ULONG GetSizeOfGroups(GROUP_TAG* g);
ULONG GetSizeOfItems(ITEM_TAG* i);
ULONG GetMaxGroupNum(GROUP_TAG* g);

// Reads the record at the current offset and advances past it; ID and info stay valid until the
// next read or the end of the handle.
HRESULT GetGroupInfo(GROUP_TAG* g, KS_GROUP_RECORD* record);
HRESULT GetItemInfo(ITEM_TAG* i, KS_ITEM_RECORD* record);
// The record at the start of `bytes` (`available` bytes of its packet from there on), as the readers
// above would read it, with ID and info copied (descrambled when `scramble`) into `id` and `info`,
// where the record's ID and info point until their next use. As GetGroupInfo / GetItemInfo, and
// 0x8004F050 for a record that passes the end of `bytes`.
HRESULT DecodeGroupRecord(const std::uint8_t* bytes, std::size_t available, bool scramble,
                          std::vector<std::uint8_t>& id, std::vector<std::uint8_t>& info,
                          KS_GROUP_RECORD* record);
HRESULT DecodeItemRecord(const std::uint8_t* bytes, std::size_t available, bool scramble,
                         std::vector<std::uint8_t>& id, std::vector<std::uint8_t>& info,
                         KS_ITEM_RECORD* record);
// The next item of `previous`'s group: follows its link when set; *offset receives where it was read.
HRESULT GetNextItemInfo(ITEM_TAG* i, KS_ITEM_RECORD* previous, ULONG* offset);
// Writes a record at the current offset, fills in its length and advances.
HRESULT PutGroupInfo(GROUP_TAG* g, KS_GROUP_RECORD* record);
HRESULT PutItemInfo(ITEM_TAG* i, KS_ITEM_RECORD* record);
// Adds `addItems` to the item count of the group record at `recordOffset` and sets its last item.
HRESULT UpdateGroupInfo(GROUP_TAG* g, ULONG recordOffset, ULONG addItems, ULONG lastItemOffset);
// Links the item record at `recordOffset` to `next` when `next` does not directly follow it.
HRESULT UpdateItemOffset(ITEM_TAG* i, ULONG recordOffset, ULONG next);
// Copies the handle's whole list to `to` / `bytes` bytes of `from` into the handle's stream.
HRESULT CopyAllGroupsToBuffIO(GROUP_TAG* g, BUFFIO_TAG* to);
HRESULT CopyAllItemsToBuffIO(ITEM_TAG* i, BUFFIO_TAG* to);
HRESULT CopyGroups(BUFFIO_TAG* from, GROUP_TAG* g, ULONG bytes);
HRESULT CopyItems(BUFFIO_TAG* from, ITEM_TAG* i, ULONG bytes);
// One little-endian number of `size` (1, 2 or 4) bytes, stored in `out` at that width.
HRESULT ReadNumber(BUFFIO_TAG* s, unsigned char* out, unsigned short size);
HRESULT WriteNumber(BUFFIO_TAG* s, const unsigned char* in, unsigned short size);
