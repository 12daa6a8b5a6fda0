// CKSASCIIChrEnum: characters of a plain-text document through the byte decoder of its character set.
#include "search/words/chr_enum.h"

#include "search/convert/table_file.h"
#include "search/include/ks_results.h"

#include <new>

namespace {

constexpr HRESULT kNoStream = KSFailure(KS_COMP_INDEX, KS_CODE_NO_STREAM);  // 0x8004F03C
constexpr HRESULT kNoMemory = KSFailure(0x85, KS_CODE_MEMORY);              // 0x8085F000

}  // namespace

CKSASCIIChrEnum::CKSASCIIChrEnum(const KSChrEnumArgs& args)
    : m_charSet(args.charSet),
      m_wordFlags(args.settings != nullptr ? args.settings->wordFlags : 0),
      m_convert(ksift::ComPtr<IKSCharConvert>::Share(args.convert)),
      m_stream(ksift::ComPtr<IStream>::Share(args.stream))
{
}

HRESULT CKSASCIIChrEnum::Init()
{
    if (!m_stream) return kNoStream;
    m_decoder.reset();
    m_buffer = ksift::ComPtr<CKSIOStrmBuffer>::Adopt(new (std::nothrow) CKSIOStrmBuffer(m_stream.Get()));
    if (!m_buffer) return kNoMemory;
    const HRESULT seek = m_buffer->Seek(LONG{0}, static_cast<unsigned short>(STREAM_SEEK_SET), static_cast<ULONG*>(nullptr));
    if (FAILED(seek)) return seek;
    // The UTF-8 and UTF-16 numbers get their own decoders rather than a single-byte table that does
    // not exist for them (which would turn every character into a space).
    m_decoder = CreateChrStrm(m_charSet, m_buffer.Get(), m_convert.Get());
    if (!m_decoder) return kNoMemory;
    m_windowCount = 0;
    return KS_OK;
}

HRESULT CKSASCIIChrEnum::GetNextChrInfo(KS_CHR_INFO* info)
{
    if (info == nullptr) return KS_E_INVALIDARG;
    info->attributes = 0;
    info->style = 0;
    info->field = KS_FIELD_BODY;
    const int unit = m_decoder ? m_decoder->GetChr() : -1;
    if (unit < 0) {
        info->chr = KS_CHR_END;
        // A host stream that failed mid-document is a failure, not the end of the text.
        if (m_buffer && FAILED(m_buffer->LastFailure())) return m_buffer->LastFailure();
        return KS_RESERVATION;
    }
    info->chr = static_cast<std::uint16_t>(unit);
    unsigned short attributes = 0;
    if (m_convert) {
        // A table that cannot be read would make every character a non-word: fail instead.
        const HRESULT hr = m_convert->UnicodeChrAttrib(info->chr, &attributes);
        if (FAILED(hr)) return hr;
    }
    info->attributes = attributes;

    if ((m_wordFlags & KS_WF_PARAGRAPHS) != 0) {
        if ((attributes & kschr::ATTR_PARAGRAPH) != 0) {
            if (unit != 0x2029 && unit != 0x000B) info->attributes &= ~std::uint32_t{kschr::ATTR_PARAGRAPH};
            m_window[m_windowCount++] = static_cast<std::uint8_t>(unit & 0xFF);
            if (m_windowCount == 3) {
                if (m_window[0] == '\r' && m_window[1] == '\n' && (m_window[2] == '\r' || m_window[2] == '\t'))
                    info->attributes |= kschr::ATTR_PARAGRAPH;
                m_window[0] = m_window[1];
                m_window[1] = m_window[2];
                m_windowCount = 2;
            }
        } else {
            m_windowCount = 0;
        }
    }
    return KS_OK;
}

HRESULT CKSASCIIChrEnum::Reset()
{
    m_windowCount = 0;
    if (!m_decoder) return KSFailure(KS_COMP_STORAGE, KS_CODE_NO_SOURCE);
    return m_decoder->Seek(0, STREAM_SEEK_SET, nullptr);
}
