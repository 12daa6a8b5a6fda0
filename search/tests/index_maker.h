// A test-side index maker: writes a small index from a table of items (group, item, their infos,
// and each word with its positions) through the engine's real encoders and writer, and reads an
// index back into the same table through the engine's readers. Later tests build their fixtures,
// damaged ones included, from its bytes.
#pragma once

#include "platform/com/com_base.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kstest {

using IndexBytes = std::vector<std::uint8_t>;
using WordHits =
    std::map<std::u16string, std::vector<std::uint32_t>>;  // word -> ascending positions (from 1)

struct MakerItem {
    std::string group;
    std::string groupInfo;  // taken from the group's first item
    std::string item;
    std::string itemInfo;
    WordHits words;
    bool operator==(const MakerItem&) const = default;
};

struct MakerOptions {
    bool scramble = false;
    bool firstAlone = false;  // hit lists start with a plain delta of their own
    std::string title;
    std::string identifier;
    std::vector<std::uint32_t> ownDeleted;   // item numbers marked in packet 21
    std::vector<std::uint32_t> mainDeleted;  // item numbers marked in packet 20
    std::uint32_t mainItems = 0;             // items the main-index bitmap covers
    bool mainList = false;                   // write packet 20 even when no main item is deleted
    std::vector<std::uint32_t> groupNumbers;  // numbers of the groups in order of appearance (default 1, 2, ...)
    // Position mode (word flags 1): as the writer then declares, each granule record covers 256
    // granules, items start on record boundaries and 32 unused granules follow each item.
    bool positionMode = false;
};

// What an index says, as the maker's table and the side facts.
struct IndexContent {
    std::vector<MakerItem> items;  // in item-number order
    std::vector<std::uint32_t> ownDeleted;
    std::vector<std::uint32_t> mainDeleted;
    std::string title;
    std::string identifier;
    std::uint32_t wordIndexRecords = 0;  // word-list index records read (each checked against its word)
};

// Writes an index of `items` into *bytes (each item spans as many granules as its largest position,
// at least one). Returns 0x00040000 or the first failure of the engine's writers.
HRESULT MakeIndex(const std::vector<MakerItem>& items, const MakerOptions& options, IndexBytes* bytes);
// Reads `bytes` back with the engine's readers. Returns 0x00040000 and fills *out, or the first
// failure (never crashes on damaged bytes).
HRESULT ReadIndex(const IndexBytes& bytes, IndexContent* out);

}  // namespace kstest
