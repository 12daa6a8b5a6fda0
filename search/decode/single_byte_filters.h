// The single-byte decoders: any single-byte set through the converter's table, and ISO 8859-1
// directly. Contracts as ChrStrm (chr_strm.h).
#pragma once

#include "search/decode/chr_strm.h"

// One byte, one unit from the converter's single-byte table of `set` (a space for what it cannot map).
class CASCIIChrFilter final : public ConvertingChrStrm {
  public:
    CASCIIChrFilter(CKSIOStrmBuffer* buffer, IKSCharConvert* convert, short set)
        : ConvertingChrStrm(buffer, convert), m_set(set)
    {
    }
    int GetChr() override;

  private:
    short m_set;
};

// ISO 8859-1: the byte value is the code unit.
class C8859_1ChrFilter final : public ChrStrm {
  public:
    explicit C8859_1ChrFilter(CKSIOStrmBuffer* buffer) : ChrStrm(buffer) {}
    int GetChr() override { return NextByte(); }
};
