// The Unicode decoders: UTF-16 in either byte order (surrogates handed out as two units) and UTF-8
// (BMP only; longer sequences become a space). Contracts as ChrStrm (chr_strm.h).
#pragma once

#include "search/decode/chr_strm.h"

class CUCChrFilter final : public ChrStrm {
  public:
    static constexpr int kLittleEndian = 1;
    static constexpr int kBigEndian = 2;

    // `order`: kLittleEndian or kBigEndian (any other value reads big-endian).
    CUCChrFilter(CKSIOStrmBuffer* buffer, int order) : ChrStrm(buffer), m_littleEndian(order == kLittleEndian)
    {
    }
    int GetChr() override;

  private:
    bool m_littleEndian;
};

// UTF-8: a stray continuation byte run gives U+0000, four- to six-byte sequences U+0020, 0xFE and
// 0xFF U+0000; the top two bits of continuation bytes are not checked.
class CUTF8ChrFilter final : public ChrStrm {
  public:
    explicit CUTF8ChrFilter(CKSIOStrmBuffer* buffer) : ChrStrm(buffer) {}
    int GetChr() override;
};
