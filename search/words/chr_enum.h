// Character enumerators: the middle layer of a word stream. An enumerator reads one document stream
// and hands out one KS_CHR_INFO per UTF-16 code unit (the character, its language, its attribute bits
// for the word breaker, its style and the field it belongs to). Plain text is here (CKSASCIIChrEnum);
// HTML and XML have enumerators of their own. MakeChrEnum picks one by document format.
// An enumerator belongs to one word enumerator and is used by one thread at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/base/com_ptr.h"
#include "search/decode/chr_strm.h"
#include "search/include/ks_interfaces.h"
#include "search/include/ks_word_records.h"

#include <cstdint>
#include <memory>

// One character as an enumerator hands it out.
struct KS_CHR_INFO {
    std::uint16_t chr;        // the code unit; 0xFFFF after the end
    std::int16_t language;    // language number; set by the HTML enumerator, else left alone
    std::uint32_t attributes; // attribute bits (table_file.h ATTR_...; low 16 bits from the converter)
    std::uint32_t style;      // HTML style bits, bit 31 = inside a no-index region; 0 elsewhere
    std::uint32_t field;      // field number (ks_word_records.h KS_FIELD_...)
};

inline constexpr std::uint16_t KS_CHR_END = 0xFFFF;

class IKSChrEnum {
  public:
    virtual ~IKSChrEnum() = default;
    // Prepares the enumerator. 0; 1 when the stream has nothing this enumerator can read (the
    // document then has no words); negative on failure.
    virtual HRESULT Init() = 0;
    // 0 with the next character in *info; 1 at the end (chr 0xFFFF); negative on failure.
    virtual HRESULT GetNextChrInfo(KS_CHR_INFO* info) = 0;
    // Starts the document again.
    virtual HRESULT Reset() = 0;
};

// What every enumerator is made with. Pointers are borrowed; an enumerator takes its own references
// on what it keeps.
struct KSChrEnumArgs {
    short charSet;                           // character set of the bytes (the decoder's number)
    const KS_WORDSTREAM_SETTINGS* settings;  // the word stream's copy
    IStream* stream;
    IKSCharConvert* convert;
    IKSRepository* repository;
    IKSDetect* detect;
};

// Plain text: the byte decoder for the character set, the converter's attributes, and (with
// KS_WF_PARAGRAPHS) paragraph detection: a paragraph is U+2029, U+000B, or the unit that completes
// CR LF CR or CR LF TAB.
class CKSASCIIChrEnum final : public IKSChrEnum {
  public:
    explicit CKSASCIIChrEnum(const KSChrEnumArgs& args);

    // 0; 0x8004F03C without a stream; 0x8085F000 when the byte buffer or decoder cannot be made;
    // a failure to seek the stream to its start.
    HRESULT Init() override;
    HRESULT GetNextChrInfo(KS_CHR_INFO* info) override;
    HRESULT Reset() override;

  private:
    short m_charSet;
    std::uint32_t m_wordFlags;
    std::uint8_t m_window[3] = {};  // low bytes of the last paragraph-bearing units
    int m_windowCount = 0;
    ksift::ComPtr<IKSCharConvert> m_convert;
    ksift::ComPtr<IStream> m_stream;
    ksift::ComPtr<CKSIOStrmBuffer> m_buffer;
    std::unique_ptr<ChrStrm> m_decoder;  // holds its own reference on the buffer
};

// The enumerator for document `format` (its low 28 bits): 17 HTML, 67 XML, anything else plain
// text. Null when no memory. The caller owns the result and calls its Init.
std::unique_ptr<IKSChrEnum> MakeChrEnum(std::uint32_t format, const KSChrEnumArgs& args);
