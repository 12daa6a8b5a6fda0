// ChrStrm: the decoders' common base and the choice of a decoder by character-set number.
#include "search/decode/chr_strm.h"

#include "search/convert/charset_numbers.h"
#include "search/decode/japanese_filters.h"
#include "search/decode/multibyte_filter.h"
#include "search/decode/single_byte_filters.h"
#include "search/decode/unicode_filters.h"
#include "search/include/ks_results.h"

#include <new>

// Answers position queries and seeks from the shared byte buffer, maps bytes to UTF-16 through the
// converter for derived decoders, and picks the decoder class for a set number. Because the
// position lives in the buffer, a seek through one decoder moves every other decoder on it.
// Without a buffer the offset reads as 0.
ULONG ChrStrm::GetOffset()
{
    return m_buffer ? m_buffer->GetOffset() : 0;
}

HRESULT ChrStrm::Seek(LONG offset, unsigned short origin, ULONG* newOffset)
{
    if (!m_buffer) return KSFailure(KS_COMP_STORAGE, KS_CODE_NO_SOURCE);
    return m_buffer->Seek(offset, origin, newOffset);
}

int ConvertingChrStrm::Convert(short set, short count, const unsigned char (&bytes)[3])
{
    unsigned short unit = 0x20;
    // The converter takes a non-const pointer, hence the copy. All three bytes are copied whatever
    // count says, because for the EUC-JP lead byte 0x8F the converter reads a third byte even when
    // count is 2.
    unsigned char copy[3] = {bytes[0], bytes[1], bytes[2]};
    if (m_convert) m_convert->MultiByteChrToUnicode(set, count, copy, &unit);
    return unit;
}

int ConvertingChrStrm::ConvertSingle(short set, unsigned char byte)
{
    unsigned short unit = 0x20;
    if (m_convert) m_convert->FAST_SingleByteChrToUnicode(set, byte, &unit);
    return unit;
}

std::unique_ptr<ChrStrm> CreateChrStrm(short set, CKSIOStrmBuffer* buffer, IKSCharConvert* convert)
{
    switch (set) {
        case kschr::kSetLatin1:
            return std::unique_ptr<ChrStrm>(new (std::nothrow) C8859_1ChrFilter(buffer));
        case kschr::kSetGbk:
        case kschr::kSetCp949:
        case kschr::kSetBig5:
        case kschr::kSetShiftJis:
            // One class serves all four double-byte sets, so it needs the set number to choose the
            // table and lead bytes.
            return std::unique_ptr<ChrStrm>(new (std::nothrow) CMBASCIIChrFilter(buffer, convert, set));
        case kschr::kSetIso2022Jp:
            return std::unique_ptr<ChrStrm>(new (std::nothrow) CJISChrFilter(buffer, convert));
        case kschr::kSetEucJp:
            return std::unique_ptr<ChrStrm>(new (std::nothrow) CEUCJChrFilter(buffer, convert));
        case kschr::kSetUtf16LE:
            return std::unique_ptr<ChrStrm>(new (std::nothrow)
                                                CUCChrFilter(buffer, CUCChrFilter::kLittleEndian));
        case kschr::kSetUtf16BE:
            return std::unique_ptr<ChrStrm>(new (std::nothrow)
                                                CUCChrFilter(buffer, CUCChrFilter::kBigEndian));
        case kschr::kSetUtf8:
            return std::unique_ptr<ChrStrm>(new (std::nothrow) CUTF8ChrFilter(buffer));
        default:
            // The number is passed on unchecked, so set 33, for example, arrives here and is
            // looked up under 33 by the converter.
            return std::unique_ptr<ChrStrm>(new (std::nothrow) CASCIIChrFilter(buffer, convert, set));
    }
}
