// Test helper: a small compound-file writer.
#include "search/tests/compound_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kstest {
namespace {

// Builds a complete compound file in memory from a flat list of nodes. The nodes become directory
// entries linked into sibling trees, and the stream data is packed into one mini stream. Sector
// counts are worked out before anything is written, because the header, the allocation tables and
// the directory all refer to sector positions.
constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kMini = 64;
// Ends a sector chain and also serves as the start sector of an entry without data. The free
// marker below doubles as "no entry" in the directory links.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;

void Put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::u16string Upper(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return s;
}

}  // namespace

Bytes BuildCompoundFile(const std::vector<CompoundNode>& nodes)
{
    // Directory entry 0 is the root; node i is entry i + 1.
    const std::size_t entries = nodes.size() + 1;
    std::vector<std::uint32_t> left(entries, kFree), right(entries, kFree), child(entries, kFree);
    for (std::size_t parent = 0; parent < entries; ++parent) {
        std::vector<std::size_t> kids;
        // A parent is a directory entry number, not an index into the nodes: 0 is the root and 1
        // is the first node.
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (static_cast<std::size_t>(nodes[i].parent) == parent) kids.push_back(i + 1);
        // Shorter names come first whatever their letters, and only equal lengths are compared,
        // ignoring ASCII case: "Zb" sorts before "abc". Readers search the sibling tree by this
        // order.
        std::sort(kids.begin(), kids.end(), [&](std::size_t a, std::size_t b) {
            const std::u16string& x = nodes[a - 1].name;
            const std::u16string& y = nodes[b - 1].name;
            return x.size() != y.size() ? x.size() < y.size() : Upper(x) < Upper(y);
        });
        // A chain to the right is a valid (if unbalanced) tree in that order.
        if (!kids.empty()) child[parent] = static_cast<std::uint32_t>(kids[0]);
        // With sorted children 3, 1, 2 the parent points to 3, 3 to 1 and 1 to 2. Left links stay
        // unused.
        for (std::size_t k = 0; k + 1 < kids.size(); ++k)
            right[kids[k]] = static_cast<std::uint32_t>(kids[k + 1]);
    }

    // Mini stream: every stream, in 64-byte mini sectors.
    Bytes mini;
    std::vector<std::uint32_t> miniFat;
    std::vector<std::uint32_t> start(entries, kEnd);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].storage || nodes[i].data.empty()) continue;
        const auto first = static_cast<std::uint32_t>(miniFat.size());
        // Rounds up: 100 bytes take two mini sectors, whose table entries are first + 1 and the
        // end mark.
        const std::size_t count = (nodes[i].data.size() + kMini - 1) / kMini;
        for (std::size_t k = 0; k < count; ++k)
            miniFat.push_back(k + 1 < count ? first + static_cast<std::uint32_t>(k) + 1 : kEnd);
        start[i + 1] = first;
        Bytes chunk = nodes[i].data;
        // Padding to whole mini sectors keeps the data in step with the table, so that mini sector
        // n starts at byte n * 64.
        chunk.resize(count * kMini, 0);
        mini.insert(mini.end(), chunk.begin(), chunk.end());
    }
    const std::uint32_t miniSectors = static_cast<std::uint32_t>((mini.size() + kSector - 1) / kSector);
    const std::uint32_t miniFatSectors = static_cast<std::uint32_t>((miniFat.size() * 4 + kSector - 1) / kSector);
    const std::uint32_t dirSectors = static_cast<std::uint32_t>((entries * 128 + kSector - 1) / kSector);
    const std::uint32_t dataSectors = miniSectors + miniFatSectors + dirSectors;
    std::uint32_t fatSectors = 1;
    // The FAT must also describe its own sectors, at 128 entries each. 127 data sectors fit with
    // one FAT sector; 128 need two, because 128 + 1 exceeds 128.
    while ((dataSectors + fatSectors) > fatSectors * (kSector / 4))
        ++fatSectors;
    const std::uint32_t total = dataSectors + fatSectors;

    // Sector layout: mini stream, mini FAT, directory, FAT.
    const std::uint32_t miniAt = 0, miniFatAt = miniSectors, dirAt = miniFatAt + miniFatSectors,
                        fatAt = dirAt + dirSectors;
    std::vector<std::uint32_t> fat(fatSectors * (kSector / 4), kFree);
    const auto chain = [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; ++k)
            fat[first + k] = k + 1 < count ? first + k + 1 : kEnd;
    };
    chain(miniAt, miniSectors);
    chain(miniFatAt, miniFatSectors);
    chain(dirAt, dirSectors);
    for (std::uint32_t k = 0; k < fatSectors; ++k)
        fat[fatAt + k] = kFatSect;

    // The extra sector is the header, which comes before sector 0.
    Bytes file((total + 1) * kSector, 0);
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(file.data(), signature, 8);
    Put16(file, 24, 0x3E);
    Put16(file, 26, 3);
    Put16(file, 28, 0xFFFE);
    // Sector sizes are stored as powers of two: 9 and 6 stand for 512 and 64 and must agree with
    // kSector and kMini.
    Put16(file, 30, 9);
    Put16(file, 32, 6);
    Put32(file, 44, fatSectors);
    Put32(file, 48, dirAt);
    Put32(file, 56, 4096);
    Put32(file, 60, miniFatSectors > 0 ? miniFatAt : kEnd);
    Put32(file, 64, miniFatSectors);
    Put32(file, 68, kEnd);
    // The 109 slots fill the header exactly to byte 512. No further list of FAT sectors is
    // written, so they must all fit here.
    for (std::uint32_t i = 0; i < 109; ++i)
        Put32(file, 76 + 4 * i, i < fatSectors ? fatAt + i : kFree);
    const auto sectorAt = [](std::uint32_t s) { return (std::size_t{s} + 1) * kSector; };

    std::copy(mini.begin(), mini.end(), file.begin() + sectorAt(miniAt));
    for (std::size_t k = 0; k < miniFat.size(); ++k)
        Put32(file, sectorAt(miniFatAt) + 4 * k, miniFat[k]);
    // The buffer is zeroed, and a 0 left here would read as a link to mini sector 0.
    for (std::size_t k = miniFat.size(); k < miniFatSectors * (kSector / 4); ++k)
        Put32(file, sectorAt(miniFatAt) + 4 * k, kFree);
    for (std::size_t k = 0; k < fat.size(); ++k)
        Put32(file, sectorAt(fatAt) + 4 * k, fat[k]);

    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t at = sectorAt(dirAt) + e * 128;
        const std::u16string name = e == 0 ? u"Root Entry" : nodes[e - 1].name;
        for (std::size_t i = 0; i < name.size() && i < 31; ++i)
            Put16(file, at + 2 * i, name[i]);
        // The length is in bytes and includes the terminating zero: "Root Entry" gives 22. The cap
        // of 31 characters leaves room for that zero in the 64-byte field.
        Put16(file, at + 64, static_cast<std::uint16_t>((std::min<std::size_t>(name.size(), 31) + 1) * 2));
        file[at + 66] = e == 0 ? 5 : nodes[e - 1].storage ? 1 : 2;
        file[at + 67] = 1;  // black
        Put32(file, at + 68, left[e]);
        Put32(file, at + 72, right[e]);
        Put32(file, at + 76, child[e]);
        // The root entry has no data of its own; its start and size describe the mini stream that
        // holds all the streams.
        if (e == 0) {
            Put32(file, at + 116, mini.empty() ? kEnd : miniAt);
            Put32(file, at + 120, static_cast<std::uint32_t>(mini.size()));
        } else if (!nodes[e - 1].storage) {
            Put32(file, at + 116, start[e]);
            // Stores the unpadded size, so a reader can tell the data from the padding.
            Put32(file, at + 120, static_cast<std::uint32_t>(nodes[e - 1].data.size()));
        }
    }
    // Unused entries of the last directory sector.
    for (std::size_t e = entries; e < dirSectors * (kSector / 128); ++e) {
        const std::size_t at = sectorAt(dirAt) + e * 128;
        // Five entries take two directory sectors and leave three entries unused. Their links need
        // the "no entry" mark, as zero would name the root.
        Put32(file, at + 68, kFree);
        Put32(file, at + 72, kFree);
        Put32(file, at + 76, kFree);
    }
    return file;
}

}  // namespace kstest
