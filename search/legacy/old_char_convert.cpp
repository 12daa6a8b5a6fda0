// KSOldCharConvert: code pages to legacy codes.
#include "search/legacy/old_char_convert.h"

#include "search/include/ks_results.h"

// Translates character codes through one selected code-page table. SetCodePage, directly or by way
// of Setup, replaces the table, the code-page number and the double-byte flag together, and the
// conversion and lead-byte calls then work from them; until the first selection, code page 1252
// applies.
KSOldCharConvert::KSOldCharConvert() : m_table(&kslegacy::TableForCodePage(1252)) {}

std::uint16_t KSOldCharConvert::ASCII_to_KTR(ULONG code)
{
    // The table index is relative to its first code. An empty table, or a code outside the range,
    // goes on to the rules below.
    if (m_table->codes != nullptr && code >= m_table->first && code <= m_table->last)
        return m_table->codes[code - m_table->first];
    if (code < 0x100) return code <= 0x7E ? static_cast<std::uint16_t>(code) : 0x20;
    return KSCJKCharToKtr(code);
}

long KSOldCharConvert::GetCodePage()
{
    return m_codePage;
}

long KSOldCharConvert::SetCodePage(long codePage)
{
    m_table = &kslegacy::TableForCodePage(codePage);
    m_codePage = m_table->codePage;
    m_doubleByte = m_table->kind == kslegacy::kKindDoubleByte;
    return m_doubleByte ? 1 : 0;
}

long KSOldCharConvert::IsMultiByteEnabled()
{
    return m_doubleByte ? 1 : 0;
}

long KSOldCharConvert::UseInternationalChars()
{
    return 1;
}

long KSOldCharConvert::IsDBCSLeadByte(short byte)
{
    return kslegacy::IsLeadByte(m_codePage, byte) ? 1 : 0;
}

HRESULT KSOldCharConvert::Setup(std::uint16_t index)
{
    const long codePage = kslegacy::CodePageForLanguage(index);
    if (codePage < 0) return KSFailure(KS_COMP_OBJECT, KS_CODE_WORD_STREAM);  // 0x8000F045
    SetCodePage(codePage);
    return KS_OK;
}

std::uint16_t KSOldCharConvert::KSCJKCharToKtr(ULONG code)
{
    return kslegacy::CjkToLegacy(m_codePage, code);
}
