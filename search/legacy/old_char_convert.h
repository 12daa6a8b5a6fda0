// KSOldCharConvert: the code-page service handed to an older-generation word breaker. It maps the
// bytes and double-byte codes of the current code page to 16-bit codes of the legacy character set
// (legacy_codes.h). Starts on code page 1252. One thread at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/legacy/legacy_codes.h"

class KSOldCharConvert {
  public:
    KSOldCharConvert();
    virtual ~KSOldCharConvert() = default;

    // The legacy code of `code`: the table's value inside its range; other single bytes themselves
    // up to 0x7E, else a space; double-byte codes (0x100 and up) through KSCJKCharToKtr.
    virtual std::uint16_t ASCII_to_KTR(ULONG code);
    // The current table's code page (0 for the empty table).
    virtual long GetCodePage();
    // Picks the table of `codePage` (the empty table when there is none): 1 when it is double-byte.
    virtual long SetCodePage(long codePage);
    virtual long IsMultiByteEnabled();
    virtual long UseInternationalChars();  // 1
    // 1 when `byte` leads a double-byte code of the current code page.
    virtual long IsDBCSLeadByte(short byte);

    // Picks the table of legacy language `index` (0-39): 0; 0x8000F045 above 39 (nothing changes).
    HRESULT Setup(std::uint16_t index);
    // The legacy code of a double-byte code of the current code page (0 when invalid).
    std::uint16_t KSCJKCharToKtr(ULONG code);

  private:
    const kslegacy::CodePageTable* m_table;
    long m_codePage = 1252;
    bool m_doubleByte = false;
};
