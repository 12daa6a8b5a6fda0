// CMBASCIIChrFilter: the double-byte code pages (GB 2312/GBK, code page 949, Big5, Shift-JIS). Lead
// bytes are told by the converter's IsDBCSLeadByte; every character, single bytes included, goes
// through the converter. Contracts as ChrStrm (chr_strm.h).
#pragma once

#include "search/decode/chr_strm.h"

class CMBASCIIChrFilter final : public ConvertingChrStrm {
  public:
    CMBASCIIChrFilter(CKSIOStrmBuffer* buffer, IKSCharConvert* convert, short set)
        : ConvertingChrStrm(buffer, convert), m_set(set)
    {
    }
    int GetChr() override;

  private:
    short m_set;
};
