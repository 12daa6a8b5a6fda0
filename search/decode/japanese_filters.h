// The Japanese decoders: EUC-JP and ISO-2022-JP (JIS), both through the converter's Japanese
// sub-tables (29, 30, 57, 58, 60-63). Contracts as ChrStrm (chr_strm.h).
#pragma once

#include "search/decode/chr_strm.h"

class CEUCJChrFilter final : public ConvertingChrStrm {
  public:
    CEUCJChrFilter(CKSIOStrmBuffer* buffer, IKSCharConvert* convert) : ConvertingChrStrm(buffer, convert) {}
    int GetChr() override;
};

// ISO-2022-JP: escape sequences switch between ASCII, JIS X 0208, JIS X 0212 and JIS X 0201
// katakana (with a shift-out sub-state); CR and LF inside the two-byte states are dropped.
class CJISChrFilter final : public ConvertingChrStrm {
  public:
    enum class State { kNone, kAscii, kJis0208, kJis0212, kKatakana };

    CJISChrFilter(CKSIOStrmBuffer* buffer, IKSCharConvert* convert) : ConvertingChrStrm(buffer, convert) {}
    int GetChr() override;
    // Acts on ESC (reading the rest of the sequence) or, in the katakana state, on SO and SI.
    // -1 when the data ends inside the sequence, else 0.
    virtual int SetJISState(unsigned char byte);

    State CurrentState() const { return m_state; }

  private:
    // Reads `count` bytes into `bytes`; false when the data ends first.
    bool ReadBytes(unsigned char* bytes, int count);

    State m_state = State::kNone;
    bool m_shiftOut = false;
};
