// In-memory hit lists of retrieval: ascending document, granule or word numbers kept in the index
// files' compressed element coding inside a growable byte store. CompressedIndexStream writes and
// reads that coding (decoding goes through the index's element decoder, so both sides agree on
// every opcode); DocCompressedIndexStream is the document-level list with its hit count;
// DocHitInfoStream the parallel list of 32-bit relevance words; GranuleHit the one-number cursor.
//
// Lists loaded from an index are outside input: reading never passes the loaded length, every code
// consumes at least one byte, and a damaged list ends with 0x8004F050 (Status()) instead of looping.
// One thread at a time; no exceptions.
#pragma once

#include "search/containers/blocked_stream.h"
#include "search/index/hit_lists.h"
#include "search/index/index_stream.h"

#include <cstdint>

class IndexInfo;

// Markers a word-level list carries around one multi-granule hit, and their codes.
inline constexpr std::uint32_t kHitOpenMarker = 0xFFFFFFFFu;
inline constexpr std::uint32_t kHitCloseMarker = 0xFFFFFFFEu;
inline constexpr std::uint8_t kHitOpenCode = 0xB8;
inline constexpr std::uint8_t kHitCloseCode = 0xB9;
inline constexpr std::uint8_t kHitFirstEndCode = 0xBB;  // this code and those up to 0xBF end a list
inline constexpr ULONG kHitStoreBlock = 4096;

// One hit number; the four accessors read or write the same number here.
class GranuleHit {
  public:
    virtual ~GranuleHit() = default;
    virtual std::uint32_t GetNextHit() { return m_hit; }
    virtual void Reset() { m_hit = 0; }
    virtual void SetNextHit(std::uint32_t hit) { m_hit = hit; }
    virtual std::uint32_t GetFirstHit() { return m_hit; }
    virtual void SetFirstHit(std::uint32_t hit) { m_hit = hit; }

  private:
    std::uint32_t m_hit = 0;
};

class CompressedIndexStream {
  public:
    CompressedIndexStream() = default;
    CompressedIndexStream(const CompressedIndexStream&) = delete;
    CompressedIndexStream& operator=(const CompressedIndexStream&) = delete;
    virtual ~CompressedIndexStream() = default;

    // 1 at the end of the list (hit reset), 0 with the next number in `hit`, or a damage code.
    virtual HRESULT GetNextGranuleHit(GranuleHit* hit) = 0;
    // Appends `hit`'s number. 0.
    virtual HRESULT SetNextGranuleHit(GranuleHit* hit) = 0;
    // One byte of the store: 0, the informational 0x0089F0C9 at its end, or a store failure.
    virtual HRESULT GetCharFromStream(unsigned char* out);
    // Writes a pending run (when elements were added) and starts reading at the first byte.
    virtual void Rewind();

    // An empty list for writing whose inversion covers 1..maximum. 0 or a store failure.
    HRESULT Init(IndexInfo* info, std::uint32_t maximum);
    // As above, then loads `length` bytes at `offset` past the index's hit-list base from `in` and
    // starts reading. 0, or the first seek or read failure (0x8004F050 when the stream ends early).
    HRESULT Init(IndexInfo* info, std::uint32_t maximum, IOBufR* in, std::uint32_t offset,
                 std::uint32_t length, std::uint32_t unused);

    // Writing. Numbers not above the last one are ignored; nothing is written while reading.
    void ksidxaddelement(std::uint32_t element);
    // A marker: 0xB8 for kHitOpenMarker, else 0xB9.
    void ksidxaddparen(std::uint32_t value);
    void ksidxaddfinish();

    // Reading. The next number, 0 at the end (and on damage, see Status). With the invert flag the
    // numbers of 1..maximum that are not in the list.
    std::uint32_t ksidxgetelement();
    // The next number of the coding itself (markers included), 0 at the end or on damage.
    std::uint32_t ksidxgetelementpositive();
    // Passes over the numbers below `bound` at the reading position without handing them out, a
    // whole element at a time, as far as the coding allows (see HitElementWalker::SkipBelow; the
    // first number passed must lie above `above`). Returns how many were passed; *last is the last
    // of them (unchanged when none). ksidxgetelementpositive reads on from there.
    std::uint32_t SkipBelow(std::uint32_t bound, std::uint32_t above, std::uint32_t* last);
    // Bit i (from 1) of `map`, most significant bit of byte 0 first: 1 or 0.
    static int ksidxbittest(const unsigned char* map, int i);

    void Reset();
    void Invert() { m_invert = !m_invert; }
    bool Inverted() const { return m_invert; }
    // The next ksidxgetelement gives the last number again.
    void RepeatLast() { m_repeat = true; }
    std::uint32_t Maximum() const { return m_maximum; }
    std::uint32_t ElementCount() const { return m_count; }
    // 0, or 0x8004F050 once a damaged list was met (the list then reads as ended).
    HRESULT Status() const { return m_status; }

  protected:
    // Up to `length` bytes of the list for decoding, in order: 0 with *got (fewer only at the end of
    // the list), or a failure.
    virtual HRESULT ReadBytes(unsigned char* out, ULONG length, ULONG* got);
    // The next byte already read ahead for decoding, when there is one.
    bool TakeAhead(unsigned char* out)
    {
        if (m_aheadPos == m_aheadEnd) return false;
        *out = m_ahead[m_aheadPos++];
        return true;
    }

    // Up to `room` numbers coded as plain steps, each above `above`, into `out`: how many (0 when
    // the next element is anything else, for ksidxgetelementpositive). See HitElementWalker::TakeSteps.
    std::size_t NextSteps(std::uint32_t above, std::uint32_t* out, std::size_t room)
    {
        if (m_ended || !m_reading || (m_aheadPos == m_aheadEnd && !FillAhead())) return 0;
        std::size_t taken = 0;
        m_aheadPos += static_cast<std::uint32_t>(
            m_walker.TakeSteps(m_ahead + m_aheadPos, m_aheadEnd - m_aheadPos, above, out, room, &taken));
        return taken;
    }

    bool m_added = false;

  private:
    // Decoding reads the list a chunk at a time.
    bool NextByte(std::uint8_t* out)
    {
        if (m_aheadPos == m_aheadEnd && !FillAhead()) return false;
        *out = m_ahead[m_aheadPos++];
        return true;
    }
    bool FillAhead();
    void DropAhead() { m_aheadPos = m_aheadEnd = 0; }
    // Codes written are gathered and go to the store a chunk at a time.
    void FlushBehind();
    void WriteBytes(std::uint32_t value, int bytes);
    void WritePendingRun();
    std::uint32_t NextFromList();
    std::uint32_t Damaged();

    bool m_invert = false;
    bool m_reading = false;
    CKS_BlockedStream m_store;
    bool m_storeReady = false;
    std::uint32_t m_pendingRun = 0;
    std::uint32_t m_last = 0;  // last number written, or last delivered
    std::uint32_t m_maximum = 0;
    std::uint32_t m_count = 0;
    // Decoding state.
    ksift::index::HitElementWalker m_walker;
    bool m_ended = false;
    // Inversion state.
    std::uint32_t m_invertCursor = 0;  // next candidate
    std::uint32_t m_invertNext = 0;    // next list number at or above the cursor, 0 when none
    bool m_invertPrimed = false;
    bool m_repeat = false;
    std::uint32_t m_delivered = 0;
    HRESULT m_status = 0;
    std::uint8_t m_ahead[512];
    std::uint32_t m_aheadPos = 0;
    std::uint32_t m_aheadEnd = 0;
    std::uint8_t m_behind[512];
    std::uint32_t m_behindEnd = 0;
};

// Inline: it is called for every number of every list read.
inline std::uint32_t CompressedIndexStream::ksidxgetelementpositive()
{
    if (m_ended || !m_reading) return 0;
    const auto readByte = [this](std::uint8_t* out) { return NextByte(out); };
    // The word-level markers are handed out as numbers; the end codes end the list.
    const auto special = [](std::uint8_t op, std::uint32_t* number) {
        if (op == kHitOpenCode || op == kHitCloseCode) {
            *number = op == kHitOpenCode ? kHitOpenMarker : kHitCloseMarker;
            return 1;
        }
        if (op >= kHitFirstEndCode && op <= 0xBF) return 0;
        return ksift::index::HitElementWalker::kDecode;
    };
    std::uint32_t number = 0;
    const int r = m_walker.Next(readByte, special, &number);
    if (r < 0) return Damaged();
    if (r == 0 || number == 0) {  // a zero step at the start: the list holds nothing usable
        m_ended = true;
        return 0;
    }
    return number;
}

// The document-level list.
class DocCompressedIndexStream final : public CompressedIndexStream {
  public:
    // An empty list; its maximum is the index's document bound (IndexInfo::DocumentBound).
    HRESULT Init(IndexInfo* info);
    // A list of `hits` hits loaded from `in` as CompressedIndexStream::Init does.
    HRESULT Init(IndexInfo* info, IOBufR* in, std::uint32_t offset, std::uint32_t length, std::uint32_t hits);

    HRESULT GetNextGranuleHit(GranuleHit* hit) override;
    HRESULT SetNextGranuleHit(GranuleHit* hit) override;
    std::uint32_t HitCount() const { return m_hits; }
    // The documents the list stands for: HitCount, or the rest of 1..maximum when inverted.
    std::uint32_t DocumentCount() const
    {
        return !Inverted() ? m_hits : Maximum() > m_hits ? Maximum() - m_hits : 0;
    }

  private:
    std::uint32_t m_hits = 0;
};

// The relevance words parallel to a list. In constant mode every read gives the constant. Values go
// to the store and come from it a chunk at a time.
class DocHitInfoStream {
  public:
    HRESULT Init(std::uint32_t constant);
    HRESULT Reset(std::uint32_t constant);
    // 0 and *value; the informational 0x0089F0C9 past the last stored value. Inline: a hit list
    // read asks it for every hit, and a loaded list's relevance is its constant.
    HRESULT GetNextHitInfo(std::uint32_t* value)
    {
        if (!m_constantMode) return NextStored(value);
        *value = m_constant;
        return 0;
    }
    // Leaves constant mode and appends `value`. 0 or a store failure.
    HRESULT SetNextHitInfo(std::uint32_t value);
    void Rewind();
    bool ConstantMode() const { return m_constantMode; }
    // Values appended since the last Init or Reset.
    std::uint32_t StoredCount() const { return m_stored; }

  private:
    static constexpr std::uint32_t kChunkBytes = 256;
    HRESULT NextStored(std::uint32_t* value);
    HRESULT FlushBehind();

    CKS_BlockedStream m_store;
    bool m_storeReady = false;
    bool m_constantMode = true;
    bool m_storeRewound = false;  // the store is read from now on; appending is refused
    std::uint32_t m_constant = 0;
    std::uint32_t m_stored = 0;
    HRESULT m_flushStatus = 0;  // a failure of the last write to the store, given to the next read
    std::uint8_t m_ahead[kChunkBytes];
    std::uint32_t m_aheadPos = 0;
    std::uint32_t m_aheadEnd = 0;
    std::uint8_t m_behind[kChunkBytes];
    std::uint32_t m_behindEnd = 0;
};
