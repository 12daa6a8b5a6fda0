// The compound-file reader: header, allocation tables, directory, storages, streams, enumerators.
#include "search/compound/cfb_reader.h"

#include "search/base/com_ptr.h"
#include "search/include/ks_results.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Opens a compound file, a tree of storages and streams kept inside one file, for reading through
// an ILockBytes. OpenCompoundFile builds a CompoundFile, whose Open loads the allocation tables
// and the directory once, and returns a storage over directory entry 0. Storages find their
// children by name; a stream gets its whole sector list when it is opened, so Read only turns
// positions into sectors. Storages, streams and enumerators share the loaded file, which lives
// until the last of them is gone. Calls that would change the content are refused.
constexpr HRESULT kNotCompound = KSFailure(KS_COMP_STORAGE, KS_CODE_NOT_COMPOUND);  // 0x8003F04E
constexpr HRESULT kDamaged = KSFailure(KS_COMP_STORAGE, KS_CODE_BAD_FORMAT);        // 0x8003F039
constexpr HRESULT kNoElement = KSFailure(KS_COMP_STORAGE, KS_CODE_INVALID_ARG);     // 0x8003F03A
constexpr HRESULT kReadOnly = KSFailure(KS_COMP_STORAGE, KS_CODE_NOT_SUPPORTED);    // 0x8003F038
constexpr HRESULT kNoMemory = KSFailure(KS_COMP_STORAGE, KS_CODE_MEMORY);           // 0x8003F000
constexpr HRESULT kNoInterface = KSFailure(KS_COMP_STORAGE, KS_CODE_NO_INTERFACE);  // 0x8003F042

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Sector numbers above this are markers, such as kEndOfChain, and have no place in the file.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kHeaderDifat = 109;
constexpr std::uint32_t kEntrySize = 128;
constexpr std::uint32_t kMaxEntries = 1u << 20;  // directory entries read at most
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

// Builds the value byte by byte, so neither the alignment of `p` nor the byte order of the host
// matters.
std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Entry {
    std::u16string name;
    std::uint8_t type = 0;
    // The three links are directory entry numbers, with kNoStream for none: left and right join
    // siblings into a binary tree, child is the root of the tree of a storage's own children.
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    // First sector of the content. Whether it counts in m_fat or m_miniFat depends on the size
    // (see StreamSectors); for the root entry it starts the mini stream.
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    CLSID clsid{};
};

// Upper-case folding of the names as the format compares them (ASCII and Latin-1 letters).
char16_t Fold(char16_t c)
{
    // 0xF7 is the division sign and has no upper case. 0xFF is left out because its capital is not
    // 32 below it. Example: 0xE9 becomes 0xC9.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    return c;
}
bool SameName(const std::u16string& a, const OLECHAR* b)
{
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        // The terminator test comes first, so a shorter `b` ends the loop before anything past its
        // end is read.
        if (b[i] == 0 || Fold(a[i]) != Fold(static_cast<char16_t>(b[i]))) return false;
    }
    // Rejects a longer `b`: "Data" does not match "DataX" although all four units agreed.
    return b[i] == 0;
}

// The opened file: geometry, allocation tables and directory, shared by its storages and streams.
class CompoundFile {
  public:
    explicit CompoundFile(ILockBytes* bytes) : m_bytes(ksift::ComPtr<ILockBytes>::Share(bytes)) {}

    HRESULT Open();
    // Does not check `id`. Callers pass 0, which Open has verified to exist, or a number that came
    // out of Children, which checks the range.
    const Entry& EntryAt(std::uint32_t id) const { return m_entries[id]; }
    // The children of storage `id` in name order, checked against loops.
    HRESULT Children(std::uint32_t id, std::vector<std::uint32_t>* out) const;
    // The sectors holding stream `id` and their size (64 for the mini stream, else the sector size).
    HRESULT StreamSectors(std::uint32_t id, std::vector<std::uint32_t>* sectors, std::uint32_t* sectorSize) const;
    // Reads `length` bytes at `offset` within the sector `sector` of the given size.
    HRESULT ReadSector(std::uint32_t sector, std::uint32_t sectorSize, std::uint32_t offset, void* data,
                       std::uint32_t length) const;

  private:
    HRESULT ReadAt(std::uint64_t offset, void* data, std::uint32_t length) const;
    // The chain from `start` in `table`, at most `limit` sectors long; a loop or a sector outside
    // the table is damage.
    HRESULT Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit,
                  std::vector<std::uint32_t>* out) const;

    ksift::ComPtr<ILockBytes> m_bytes;
    std::uint32_t m_sectorShift = 9;
    // Kept equal to 1 << m_sectorShift; ReadSector divides with the shift and masks with the size,
    // so the two must change together.
    std::uint32_t m_sectorSize = 512;
    std::uint64_t m_fileSize = 0;
    // Streams smaller than this live in the mini stream; Open replaces the default with the
    // header's value.
    std::uint32_t m_miniCutoff = 4096;
    // m_fat[s] is the sector that follows s in its chain, or a marker. Open cuts the table to the
    // number of sectors in the file.
    std::vector<std::uint32_t> m_fat;
    // The same kind of table for the 64-byte mini sectors. It is not cut to the length of the mini
    // stream, so ReadSector checks that bound itself.
    std::vector<std::uint32_t> m_miniFat;
    std::vector<std::uint32_t> m_miniStream;  // sectors of the mini stream
    // The index is the directory entry number, which the left, right and child links rely on.
    std::vector<Entry> m_entries;
};

HRESULT CompoundFile::ReadAt(std::uint64_t offset, void* data, std::uint32_t length) const
{
    ULONG got = 0;
    // Offsets travel as double. The largest one formed from a 32-bit sector number is about 2^44,
    // well below 2^53, so no precision is lost.
    const HRESULT hr = m_bytes->ReadAt(static_cast<double>(offset), data, length, &got);
    if (FAILED(hr)) return hr;
    // A short read means that the tables point past the end of the data, hence damage.
    return got == length ? KS_OK : kDamaged;
}

HRESULT CompoundFile::ReadSector(std::uint32_t sector, std::uint32_t sectorSize, std::uint32_t offset, void* data,
                                 std::uint32_t length) const
{
    // The size alone tells the two kinds apart, since regular sectors have 512 or 4096 bytes and
    // mini sectors 64. The + 1 steps over the header, which fills one whole sector: with 512-byte
    // sectors, sector 0 starts at byte 512.
    if (sectorSize == m_sectorSize) return ReadAt(((std::uint64_t{sector} + 1) << m_sectorShift) + offset, data, length);
    // A mini sector: its place in the mini stream, then in the file.
    const std::uint64_t inMini = std::uint64_t{sector} * sectorSize + offset;
    // Example with 512-byte sectors: mini sector 10, offset 5 is byte 645 of the mini stream, so
    // index 1 and byte 133 within that sector. As 64 divides the sector size, a mini sector never
    // straddles two regular ones.
    const std::uint64_t index = inMini >> m_sectorShift;
    if (index >= m_miniStream.size()) return kDamaged;
    const std::uint64_t within = inMini & (m_sectorSize - 1);
    return ReadAt(((std::uint64_t{m_miniStream[index]} + 1) << m_sectorShift) + within, data, length);
}

HRESULT CompoundFile::Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit,
                            std::vector<std::uint32_t>* out) const
{
    out->clear();
    std::uint32_t sector = start;
    while (sector != kEndOfChain) {
        // The first test also catches markers other than kEndOfChain. The last one ends loops,
        // because a chain with more sectors than the table must repeat one: in the table {1, 0} a
        // walk from 0 collects 0 and 1 and then fails.
        if (sector >= table.size() || out->size() >= limit || out->size() >= table.size()) return kDamaged;
        out->push_back(sector);
        sector = table[sector];
    }
    return KS_OK;
}

HRESULT CompoundFile::Open()
{
    STATSTG stat{};
    HRESULT hr = m_bytes->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    // Frees a name that was filled in despite STATFLAG_NONAME; a null pointer is accepted.
    CoTaskMemFree(stat.pwcsName);
    // cbSize is a floating-point value, and converting a negative one to an unsigned type would be
    // undefined, so it counts as an empty file.
    m_fileSize = stat.cbSize > 0 ? static_cast<std::uint64_t>(stat.cbSize) : 0;

    std::uint8_t header[512];
    if (m_fileSize < sizeof header) return kNotCompound;
    hr = ReadAt(0, header, sizeof header);
    // Up to the signature check a short read says "not a compound file" rather than "damaged";
    // other read errors pass through unchanged.
    if (FAILED(hr)) return hr == kDamaged ? kNotCompound : hr;
    if (std::memcmp(header, kSignature, sizeof kSignature) != 0) return kNotCompound;

    const std::uint16_t major = U16(header + 26);
    m_sectorShift = U16(header + 30);
    // Only two pairs are accepted: version 3 with 512-byte sectors and version 4 with 4096-byte
    // ones. This also keeps the shift below in range. The last field must be 6 because the mini
    // sector size is fixed at 64 (1 << 6) in StreamSectors.
    if (U16(header + 28) != 0xFFFE || !((major == 3 && m_sectorShift == 9) || (major == 4 && m_sectorShift == 12)) ||
        U16(header + 32) != 6)
        return kDamaged;
    m_sectorSize = 1u << m_sectorShift;
    m_miniCutoff = U32(header + 56);
    const std::uint64_t sectorsInFile = m_fileSize >> m_sectorShift;  // the header takes the first
    const std::uint32_t fatSectors = U32(header + 44);
    const std::uint32_t firstDirectory = U32(header + 48);
    const std::uint32_t firstMiniFat = U32(header + 60);
    const std::uint32_t miniFatSectors = U32(header + 64);
    std::uint32_t difatSector = U32(header + 68);
    const std::uint32_t difatSectors = U32(header + 72);
    // No table can have more sectors than the file. Checking this first ties the memory reserved
    // below to the real file size instead of to a number read from the header.
    if (fatSectors > sectorsInFile || miniFatSectors > sectorsInFile || difatSectors > sectorsInFile)
        return kDamaged;

    // Table entries of four bytes: 128 in a 512-byte sector, 1024 in a 4096-byte one.
    const std::uint32_t perSector = m_sectorSize / 4;
    try {
        // The allocation table's sectors: 109 in the header, the rest in the DIFAT chain.
        std::vector<std::uint32_t> fatList;
        // With 512-byte sectors the 109 header entries cover 109 * 128 = 13952 sectors, about 7
        // MB; only larger files enter the loop over the DIFAT chain.
        for (std::uint32_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i)
            fatList.push_back(U32(header + 76 + 4 * i));
        std::vector<std::uint8_t> sector(m_sectorSize);
        for (std::uint32_t n = 0; fatList.size() < fatSectors; ++n) {
            // The count `n` bounds the walk by the header's number of DIFAT sectors, and running
            // out of them before the list is complete is damage.
            if (n >= difatSectors || difatSector > kMaxRegular || difatSector >= sectorsInFile) return kDamaged;
            hr = ReadAt((std::uint64_t{difatSector} + 1) << m_sectorShift, sector.data(), m_sectorSize);
            if (FAILED(hr)) return hr;
            // The last entry of a DIFAT sector is the link to the next one, so only 127 of 128 (or
            // 1023 of 1024) name table sectors. For 120 table sectors, 109 come from the header
            // and 11 from here.
            for (std::uint32_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
                fatList.push_back(U32(sector.data() + 4 * i));
            difatSector = U32(sector.data() + 4 * (perSector - 1));
        }
        m_fat.reserve(std::size_t{fatSectors} * perSector);
        // The order of the list matters: the n-th table sector describes the sectors from n *
        // perSector on.
        for (const std::uint32_t s : fatList) {
            if (s > kMaxRegular || s >= sectorsInFile) return kDamaged;
            hr = ReadAt((std::uint64_t{s} + 1) << m_sectorShift, sector.data(), m_sectorSize);
            if (FAILED(hr)) return hr;
            for (std::uint32_t i = 0; i < perSector; ++i)
                m_fat.push_back(U32(sector.data() + 4 * i));
        }
        // A sector beyond the end of the file is never followed.
        if (m_fat.size() > sectorsInFile) m_fat.resize(sectorsInFile);

        std::vector<std::uint32_t> chain;
        // The header's count is the limit: a longer chain is damage, a shorter one is accepted. A
        // file without mini streams gives an empty chain and so an empty m_miniFat.
        hr = Chain(m_fat, firstMiniFat == kEndOfChain ? kEndOfChain : firstMiniFat, miniFatSectors, &chain);
        if (FAILED(hr)) return hr;
        for (const std::uint32_t s : chain) {
            hr = ReadAt((std::uint64_t{s} + 1) << m_sectorShift, sector.data(), m_sectorSize);
            if (FAILED(hr)) return hr;
            for (std::uint32_t i = 0; i < perSector; ++i)
                m_miniFat.push_back(U32(sector.data() + 4 * i));
        }

        // The limit turns kMaxEntries into sectors: 262144 with 4 entries per 512-byte sector,
        // 32768 with 32 entries per 4096-byte one. Chain clears `chain` first, so the vector can
        // be reused.
        hr = Chain(m_fat, firstDirectory, kMaxEntries / (m_sectorSize / kEntrySize), &chain);
        if (FAILED(hr)) return hr;
        for (const std::uint32_t s : chain) {
            hr = ReadAt((std::uint64_t{s} + 1) << m_sectorShift, sector.data(), m_sectorSize);
            if (FAILED(hr)) return hr;
            for (std::uint32_t off = 0; off < m_sectorSize; off += kEntrySize) {
                const std::uint8_t* e = sector.data() + off;
                Entry entry;
                // The name field holds 64 bytes at most, so a larger stored length must not lead
                // the loop into the fields after it.
                const std::uint16_t nameBytes = std::min<std::uint16_t>(U16(e + 64), 64);
                // The stored length includes the terminator: "AB" has length 6, and the loop takes
                // two units and stops at the zero.
                for (std::uint16_t i = 0; i + 1 < nameBytes; i += 2) {
                    const char16_t c = U16(e + i);
                    if (c == 0) break;
                    entry.name.push_back(c);
                }
                entry.type = e[66];
                entry.left = U32(e + 68);
                entry.right = U32(e + 72);
                entry.child = U32(e + 76);
                std::memcpy(&entry.clsid, e + 80, sizeof entry.clsid);
                entry.start = U32(e + 116);
                // In version 3 only the low half of the size field is used; the high half is
                // ignored.
                entry.size = major == 3 ? U32(e + 120) : (std::uint64_t{U32(e + 124)} << 32 | U32(e + 120));
                // Every entry is kept, unused ones too. Skipping one would shift the numbers
                // behind it and break the links.
                m_entries.push_back(std::move(entry));
            }
        }
        // Entry 0 must be the root: the mini stream is read from it and OpenCompoundFile makes its
        // storage from it.
        if (m_entries.empty() || m_entries[0].type != kTypeRoot) return kDamaged;

        // The mini stream lives in the root entry's chain.
        if (m_entries[0].size > 0) {
            // Resolved once here, so that ReadSector can go from a mini sector to its place in the
            // file by a single index.
            hr = Chain(m_fat, m_entries[0].start, m_fat.size(), &m_miniStream);
            if (FAILED(hr)) return hr;
        }
    } catch (const std::bad_alloc&) {
        // Allocation failures become a result code here, so that the exception does not reach the
        // COM caller.
        return kNoMemory;
    }
    return KS_OK;
}

HRESULT CompoundFile::Children(std::uint32_t id, std::vector<std::uint32_t>* out) const
{
    out->clear();
    // In-order walk of the sibling tree, without recursion; each entry is taken once at most.
    std::vector<bool> seen(m_entries.size());
    // Holds the entries whose left side is being walked and which are still to be output
    // themselves.
    std::vector<std::uint32_t> stack;
    std::uint32_t node = m_entries[id].child;
    try {
        while (node != kNoStream || !stack.empty()) {
            while (node != kNoStream) {
                // A link outside the directory or to an entry already visited is damage; without
                // the second test, links forming a circle would keep the walk going.
                if (node >= m_entries.size() || seen[node]) return kDamaged;
                seen[node] = true;
                stack.push_back(node);
                node = m_entries[node].left;
            }
            // The left side is finished, so the entry itself is next, then its right side. An
            // entry 2 with left 1 and right 3 gives 1, 2, 3.
            node = stack.back();
            stack.pop_back();
            out->push_back(node);
            node = m_entries[node].right;
        }
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return KS_OK;
}

HRESULT CompoundFile::StreamSectors(std::uint32_t id, std::vector<std::uint32_t>* sectors,
                                    std::uint32_t* sectorSize) const
{
    const Entry& entry = m_entries[id];
    // The cutoff itself is already regular: with 4096, a stream of 4095 bytes uses mini sectors
    // and one of 4096 bytes does not.
    const bool mini = entry.size < m_miniCutoff;
    *sectorSize = mini ? 64 : m_sectorSize;
    // An empty stream has no chain, so its start field is not looked at.
    if (entry.size == 0) {
        sectors->clear();
        return KS_OK;
    }
    // Rounds up: 1000 bytes in 64-byte sectors need (1000 + 63) / 64 = 16.
    const std::uint64_t needed = (entry.size + *sectorSize - 1) / *sectorSize;
    const std::vector<std::uint32_t>& table = mini ? m_miniFat : m_fat;
    if (needed > table.size()) return kDamaged;
    try {
        const HRESULT hr = Chain(table, entry.start, static_cast<std::size_t>(needed), sectors);
        if (FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // Longer chains were already refused by the limit, so success means exactly `needed` sectors.
    // CfbStream::Read depends on this when it indexes the list without a check.
    return sectors->size() == needed ? KS_OK : kDamaged;
}

using SharedFile = std::shared_ptr<const CompoundFile>;

// Reference counting shared by the reader's objects.
template <class Interface>
class Counted : public Interface {
  public:
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override
    {
        // Kept in a local, as m_refCount is gone once the object has deleted itself.
        const ULONG count = --m_refCount;
        if (count == 0) delete this;
        return count;
    }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return KS_E_INVALIDARG;
        *out = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == InterfaceId())) return kNoInterface;
        *out = static_cast<Interface*>(this);
        AddRef();
        return KS_OK;
    }
    // Virtual because Release deletes through Counted and the members of the derived class must be
    // destroyed too.
    virtual ~Counted() = default;

  protected:
    virtual const IID& InterfaceId() const = 0;

  private:
    // Starts at 1: that reference belongs to whoever receives the new object, so the creating
    // methods hand it out without AddRef.
    ULONG m_refCount = 1;
};

void FillStat(const Entry& entry, STATSTG* stat, DWORD flags)
{
    *stat = STATSTG{};
    // Unused directory entries reached through damaged links are of no type the caller opens.
    stat->type = entry.type == kTypeStream                              ? STGTY_STREAM
                 : entry.type == kTypeStorage || entry.type == kTypeRoot ? STGTY_STORAGE
                                                                         : 0;
    stat->cbSize = static_cast<double>(entry.size);
    stat->clsid = entry.clsid;
    // The name is a separate CoTaskMemAlloc block that the receiver frees. It stays null when
    // memory runs out, which CfbEnum::Next tests for.
    if ((flags & STATFLAG_NONAME) == 0) {
        auto* name = static_cast<OLECHAR*>(CoTaskMemAlloc((entry.name.size() + 1) * sizeof(OLECHAR)));
        if (name != nullptr) {
            std::copy(entry.name.begin(), entry.name.end(), name);
            name[entry.name.size()] = 0;
        }
        stat->pwcsName = name;
    }
}

class CfbStream final : public Counted<IStream> {
  public:
    // The size is read through m_file, not `file`, which has been moved from by then; this needs
    // m_file declared before m_size.
    CfbStream(SharedFile file, std::uint32_t id, std::vector<std::uint32_t> sectors, std::uint32_t sectorSize)
        : m_file(std::move(file)), m_id(id), m_sectors(std::move(sectors)), m_sectorSize(sectorSize),
          m_size(m_file->EntryAt(id).size)
    {
    }

    HRESULT Read(void* data, ULONG length, ULONG* read) override
    {
        if (read != nullptr) *read = 0;
        if (data == nullptr && length > 0) return KS_E_INVALIDARG;
        auto* out = static_cast<std::uint8_t*>(data);
        ULONG done = 0;
        // Reading at or past the end is no error: the loop does not run and 0 bytes are reported.
        while (done < length && m_position < m_size) {
            const std::uint64_t index = m_position / m_sectorSize;
            const auto within = static_cast<std::uint32_t>(m_position % m_sectorSize);
            // Each step stops at the end of the request, the sector or the stream, whichever is
            // nearest. For a 100-byte mini stream at position 50 and a request of 100 bytes, the
            // steps are 14 bytes (to the sector end at 64) and 36 (to the stream end), 50 in all.
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({length - done, m_sectorSize - within, m_size - m_position}));
            const HRESULT hr = m_file->ReadSector(m_sectors[index], m_sectorSize, within, out + done, n);
            if (FAILED(hr)) return hr;
            done += n;
            m_position += n;
        }
        if (read != nullptr) *read = done;
        return KS_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override
    {
        if (written != nullptr) *written = 0;
        return kReadOnly;
    }
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        double base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = static_cast<double>(m_position);
        else if (origin == STREAM_SEEK_END)
            base = static_cast<double>(m_size);
        else if (origin != STREAM_SEEK_SET)
            return KS_E_INVALIDARG;
        const double target = base + offset;
        // Written as a negation so that a NaN is refused too. The upper bound lies below 2^53, so
        // every accepted position can be reported exactly as a double. Positions past the end of
        // the stream are allowed.
        if (!(target >= 0) || target > 9.0e15) return KS_E_INVALIDARG;
        m_position = static_cast<std::uint64_t>(target);
        if (newPosition != nullptr) *newPosition = static_cast<double>(m_position);
        return KS_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return kReadOnly; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return kReadOnly; }
    // Nothing can be pending in a read-only stream, so Commit and Revert have no work and succeed.
    HRESULT Commit(DWORD) override { return KS_OK; }
    HRESULT Revert() override { return KS_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return kReadOnly; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return kReadOnly; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (stat == nullptr) return KS_E_INVALIDARG;
        FillStat(m_file->EntryAt(m_id), stat, flags);
        return KS_OK;
    }
    HRESULT Clone(IStream** out) override
    {
        if (out == nullptr) return KS_E_INVALIDARG;
        // The copy shares the loaded file but has its own position, which starts where this one
        // stands and then moves independently.
        auto* copy = new (std::nothrow) CfbStream(m_file, m_id, m_sectors, m_sectorSize);
        if (copy == nullptr) return kNoMemory;
        copy->m_position = m_position;
        *out = copy;
        return KS_OK;
    }

  protected:
    const IID& InterfaceId() const override { return IID_IStream; }

  private:
    SharedFile m_file;
    std::uint32_t m_id;
    std::vector<std::uint32_t> m_sectors;
    std::uint32_t m_sectorSize;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};

class CfbEnum final : public Counted<IEnumSTATSTG> {
  public:
    CfbEnum(SharedFile file, std::vector<std::uint32_t> ids) : m_file(std::move(file)), m_ids(std::move(ids)) {}

    HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) override
    {
        if (fetched != nullptr) *fetched = 0;
        // Without `fetched` the caller could not tell how many of several elements were filled, so
        // it may be null only for a count of at most 1.
        if (elements == nullptr || (count > 1 && fetched == nullptr)) return KS_E_INVALIDARG;
        ULONG n = 0;
        for (; n < count && m_next < m_ids.size(); ++n) {
            FillStat(m_file->EntryAt(m_ids[m_next++]), &elements[n], STATFLAG_DEFAULT);
            if (elements[n].pwcsName == nullptr) {
                // On failure the caller gets no elements, so the names already made for this call
                // are freed here.
                for (ULONG k = 0; k < n; ++k)
                    CoTaskMemFree(elements[k].pwcsName);
                return kNoMemory;
            }
        }
        if (fetched != nullptr) *fetched = n;
        // S_FALSE tells the caller that fewer than `count` elements were left; those that were
        // found are still delivered.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        const std::size_t left = m_ids.size() - m_next;
        // Stops at the end: with 5 elements and m_next at 3, skipping 4 moves to 5 and returns
        // S_FALSE.
        m_next += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATSTG** out) override
    {
        if (out == nullptr) return KS_E_INVALIDARG;
        auto* copy = new (std::nothrow) CfbEnum(m_file, m_ids);
        if (copy == nullptr) return kNoMemory;
        copy->m_next = m_next;
        *out = copy;
        return S_OK;
    }

  protected:
    const IID& InterfaceId() const override { return IID_IEnumSTATSTG; }

  private:
    SharedFile m_file;
    std::vector<std::uint32_t> m_ids;
    std::size_t m_next = 0;
};

class CfbStorage final : public Counted<IStorage> {
  public:
    CfbStorage(SharedFile file, std::uint32_t id) : m_file(std::move(file)), m_id(id) {}

    HRESULT CreateStream(LPCOLESTR, DWORD, DWORD, DWORD, IStream** out) override { return Refuse(out); }
    HRESULT OpenStream(LPCOLESTR name, void*, DWORD mode, DWORD, IStream** out) override
    {
        if (out == nullptr || name == nullptr) return KS_E_INVALIDARG;
        *out = nullptr;
        // The low two bits of the mode hold the access: STGM_READ is 0, while STGM_WRITE (1) and
        // STGM_READWRITE (2) are refused. The other mode bits are ignored.
        if ((mode & 3) != 0) return kReadOnly;
        std::uint32_t id = 0;
        HRESULT hr = Find(name, kTypeStream, &id);
        if (FAILED(hr)) return hr;
        std::vector<std::uint32_t> sectors;
        std::uint32_t sectorSize = 0;
        // The chain is checked here, so a stream with a damaged chain fails on opening and not in
        // the middle of a Read.
        hr = m_file->StreamSectors(id, &sectors, &sectorSize);
        if (FAILED(hr)) return hr;
        auto* stream = new (std::nothrow) CfbStream(m_file, id, std::move(sectors), sectorSize);
        if (stream == nullptr) return kNoMemory;
        *out = stream;
        return KS_OK;
    }
    HRESULT CreateStorage(LPCOLESTR, DWORD, DWORD, DWORD, IStorage** out) override { return Refuse(out); }
    HRESULT OpenStorage(LPCOLESTR name, IStorage*, DWORD mode, SNB, DWORD, IStorage** out) override
    {
        if (out == nullptr || name == nullptr) return KS_E_INVALIDARG;
        *out = nullptr;
        if ((mode & 3) != 0) return kReadOnly;
        std::uint32_t id = 0;
        const HRESULT hr = Find(name, kTypeStorage, &id);
        if (FAILED(hr)) return hr;
        auto* storage = new (std::nothrow) CfbStorage(m_file, id);
        if (storage == nullptr) return kNoMemory;
        *out = storage;
        return KS_OK;
    }
    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return kReadOnly; }
    HRESULT MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override { return kReadOnly; }
    HRESULT Commit(DWORD) override { return KS_OK; }
    HRESULT Revert() override { return KS_OK; }
    HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override
    {
        if (out == nullptr) return KS_E_INVALIDARG;
        *out = nullptr;
        std::vector<std::uint32_t> ids;
        // The list is taken once, and the enumerator and its clones work on copies of it.
        const HRESULT hr = m_file->Children(m_id, &ids);
        if (FAILED(hr)) return hr;
        auto* elements = new (std::nothrow) CfbEnum(m_file, std::move(ids));
        if (elements == nullptr) return kNoMemory;
        *out = elements;
        return KS_OK;
    }
    HRESULT DestroyElement(LPCOLESTR) override { return kReadOnly; }
    HRESULT RenameElement(LPCOLESTR, LPCOLESTR) override { return kReadOnly; }
    HRESULT SetElementTimes(LPCOLESTR, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return kReadOnly;
    }
    HRESULT SetClass(REFCLSID) override { return kReadOnly; }
    HRESULT SetStateBits(DWORD, DWORD) override { return kReadOnly; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (stat == nullptr) return KS_E_INVALIDARG;
        FillStat(m_file->EntryAt(m_id), stat, flags);
        return KS_OK;
    }

  protected:
    const IID& InterfaceId() const override { return IID_IStorage; }

  private:
    template <class T>
    static HRESULT Refuse(T** out)
    {
        if (out != nullptr) *out = nullptr;
        return kReadOnly;
    }
    // The child of this storage named `name` whose type is `type` (a storage is also found as
    // the root's type never appears among children).
    HRESULT Find(LPCOLESTR name, std::uint8_t type, std::uint32_t* id) const
    {
        std::vector<std::uint32_t> ids;
        const HRESULT hr = m_file->Children(m_id, &ids);
        if (FAILED(hr)) return hr;
        // Compares one child after another instead of descending the tree by name, so the result
        // does not depend on the siblings being sorted correctly. If several match, the first in
        // tree order wins.
        for (const std::uint32_t child : ids) {
            const Entry& entry = m_file->EntryAt(child);
            if (entry.type == type && SameName(entry.name, name)) {
                *id = child;
                return KS_OK;
            }
        }
        return kNoElement;
    }

    SharedFile m_file;
    std::uint32_t m_id;
};

}  // namespace

HRESULT OpenCompoundFile(ILockBytes* bytes, DWORD mode, IStorage** out)
{
    if (out == nullptr) return KS_E_INVALIDARG;
    *out = nullptr;
    if (bytes == nullptr) return KS_E_INVALIDARG;
    if ((mode & 3) != 0) return kReadOnly;
    std::shared_ptr<CompoundFile> file;
    try {
        file = std::make_shared<CompoundFile>(bytes);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    const HRESULT hr = file->Open();
    // The partly loaded file is dropped with `file` on return; no storage has been made from it
    // yet.
    if (FAILED(hr)) return hr;
    // From here on the file is held as const, so the objects sharing it cannot alter its tables.
    auto* root = new (std::nothrow) CfbStorage(std::move(file), 0);
    if (root == nullptr) return kNoMemory;
    *out = root;
    return KS_OK;
}
