// KSCharConvert: the engine's character converter (IKSCharConvert). Converts between the byte codes
// of the character sets (by engine number, charset_numbers.h) and UTF-16, and answers the case,
// base-character and attribute maps. Every table comes from the conversion-table file given to Init;
// segments are loaded on demand within the cache budget. One thread at a time.
//
// Contracts beyond the interface's results:
// - A failed or impossible conversion answers a space (0x20) or the unchanged character, so callers
//   can always continue; the result tells why. Null out-pointers give 0x808DF03A and nothing is written.
// - The caller's input bytes are never changed, and no byte beyond those the call is given is read
//   (the one exception, documented at MultiByteChrToUnicode, is the EUC-JP lead byte 0x8F).
#pragma once

#include "search/base/vn_unknown.h"
#include "search/convert/conv_tables.h"

class KSCharConvert final : public VNObject<IKSCharConvert> {
  public:
    explicit KSCharConvert(IUnknown* outer) : VNObject(outer) {}

    // Drops the tables held, then loads the record tables of `tables` (one reference kept).
    // 0; 0x808DF03A for a budget of 34815 bytes or less, or a null stream; 0x808DF039 for a file that
    // is not a conversion-table file; 0x808DF000 without memory; a stream failure unchanged. After a
    // failure the object has no tables (every lookup reports 0x808DF03A for its set number).
    HRESULT Init(ULONG cacheBytes, IStream* tables) override;

    // Byte `code` of single-byte `set` to UTF-16: 0; 1 (code not in the table, space); 0x808DF03A
    // (bad set, space); a segment load failure (space).
    HRESULT FAST_SingleByteChrToUnicode(short set, unsigned char code, unsigned short* out) override;
    // `ch` to a byte of `set` (the low byte of the table entry); results as above.
    HRESULT FAST_UnicodeToSingleByteChr(short set, unsigned short ch, unsigned char* out) override;
    // `byteCount` (1 or 2) bytes of `set` to one UTF-16 unit; sets 56-63 go through the base sets
    // 29, 30 and 31. For the EUC-JP lead byte 0x8F on sets 59-63 three bytes are read when
    // `byteCount` is 2 or 3 (the EUC-JP decoder passes 2). Results as above; a bad byte count or
    // missing bytes give 0x808DF03A and a space.
    HRESULT MultiByteChrToUnicode(short set, short byteCount, unsigned char* bytes,
                                  unsigned short* out) override;
    // `ch` to 1-3 bytes of `set` in out[0..capacity-1] (cleared first), *byteCount set. 0; 1 (no code:
    // a space); 0x808DF0CF (capacity too small: a space); 0x808DF03A (bad set: a space).
    HRESULT UnicodeToMultiByteChr(short set, unsigned short ch, short capacity, short* byteCount,
                                  unsigned char* out) override;
    // `length` bytes to at most capacity - 1 units and a terminator; unconvertible characters (and a
    // character cut off by the end of the input) become `fallback`. 0; 0x808DF0CF when out is full.
    HRESULT MultiByteStrToUnicode(short set, short reserved, unsigned short fallback, unsigned short length,
                                  unsigned char* bytes, unsigned short capacity,
                                  unsigned short* out) override;
    // `length` units to bytes and a terminator, `fallback` (1 or 2 bytes, low byte first) for units
    // without a code. 0; 0x808DF0CF when the text does not leave room for the terminator and one byte.
    HRESULT UnicodeToMultiByteStr(short set, short reserved, unsigned short fallback, unsigned short length,
                                  unsigned short* text, unsigned short capacity, unsigned char* out) override;
    // Case and base maps: 0 with the mapped character; 1 with `ch` itself when it has no mapping; a
    // load failure with `ch`.
    HRESULT UppercaseUnicodeChr(unsigned short ch, unsigned short* out) override;
    HRESULT LowercaseUnicodeChr(unsigned short ch, unsigned short* out) override;
    // Each of `length` units mapped into out (no terminator). 0; 0x808DF0CF when capacity < length.
    HRESULT UppercaseUnicodeStr(unsigned short length, unsigned short* text, unsigned short capacity,
                                unsigned short* out) override;
    HRESULT LowercaseUnicodeStr(unsigned short length, unsigned short* text, unsigned short capacity,
                                unsigned short* out) override;
    HRESULT UnicodeBaseChr(unsigned short ch, unsigned short* out) override;
    // Attribute bits of `ch` (table_file.h): 0; 1 with 0 when the table has none; a failure with 0.
    HRESULT UnicodeChrAttrib(unsigned short ch, unsigned short* out) override;
    // Bytes that follow `byte` in a character of `set` (0, 1 or 2).
    LONG IsDBCSLeadByte(short set, short byte) override;
    // 2 when `set`'s characters take two bytes, else 1.
    LONG ChrSetChrSize(short set) override;

    // Counters for tests of the cache.
    std::uint32_t MemoryInUse() const { return m_tables.MemoryInUse(); }
    std::uint32_t LoadedSegments() const { return m_tables.LoadedSegments(); }

  private:
    bool ValidSet(int family, short set) const { return set >= 0 && set < m_tables.RecordCount(family); }
    // Entry of `code` in record `record` of `family`: 0 with *value; 1 when the code lies outside the
    // segment's codes; a load failure.
    HRESULT Lookup(int family, int record, unsigned code, unsigned short* value);
    HRESULT MapChr(int family, unsigned short ch, unsigned short* out);
    HRESULT MapStr(int family, unsigned short length, const unsigned short* text, unsigned short capacity,
                   unsigned short* out);
    // Sets 56-63 from Unicode through a base set: a negative result is a failure.
    HRESULT NoTableToMultiByte(short set, unsigned short ch, short capacity, short* byteCount,
                               unsigned char* out);

    ConvTables m_tables;
};
