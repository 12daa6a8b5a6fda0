// ChrStrm: the byte decoders that turn a document's bytes into UTF-16 code units, one unit per call.
// All decoders read from one shared byte buffer (CKSIOStrmBuffer) and keep no read position of their
// own, so a decoder can be replaced by another on the same buffer in mid-document without losing the
// place. Each decoder holds one reference on the buffer and, where it converts, on the converter.
// A decoder belongs to one character enumerator and is used by one thread at a time; it never
// allocates after construction.
#pragma once

#include "platform/com/com_base.h"
#include "search/base/com_ptr.h"
#include "search/include/ks_interfaces.h"
#include "search/io/strm_buffer.h"

#include <memory>

class ChrStrm {
  public:
    virtual ~ChrStrm() = default;
    ChrStrm(const ChrStrm&) = delete;
    ChrStrm& operator=(const ChrStrm&) = delete;

    // The next code unit (0..0xFFFF), or -1 at the end of the data (also inside a cut-off sequence).
    virtual int GetChr() = 0;
    // Stream offset of the next byte the decoder will read.
    virtual ULONG GetOffset();
    // Origin 0 from the start, 1 from the current position; *newOffset (when given) receives the new
    // offset. The byte buffer's result unchanged (0x8003F03B without a buffer).
    virtual HRESULT Seek(LONG offset, unsigned short origin, ULONG* newOffset);

  protected:
    // Takes a reference on `buffer` (null: a decoder that reads nothing).
    explicit ChrStrm(CKSIOStrmBuffer* buffer) : m_buffer(ksift::ComPtr<CKSIOStrmBuffer>::Share(buffer)) {}

    // The next byte, or -1 at the end.
    int NextByte() { return m_buffer ? m_buffer->GetByte() : -1; }
    // Steps back over the byte just read.
    void StepBack() { Seek(-1, STREAM_SEEK_CUR, nullptr); }

  private:
    ksift::ComPtr<CKSIOStrmBuffer> m_buffer;
};

// A decoder that maps bytes through the character converter.
class ConvertingChrStrm : public ChrStrm {
  protected:
    // Takes a reference on `buffer` and on `convert`.
    ConvertingChrStrm(CKSIOStrmBuffer* buffer, IKSCharConvert* convert)
        : ChrStrm(buffer), m_convert(ksift::ComPtr<IKSCharConvert>::Share(convert))
    {
    }

    // The unit the converter leaves for `count` of the three `bytes` of `set` (its result is not
    // looked at: it leaves a space for what it cannot map, as does a decoder without a converter).
    // The converter works on a copy.
    int Convert(short set, short count, const unsigned char (&bytes)[3]);
    int ConvertSingle(short set, unsigned char byte);
    IKSCharConvert* Converter() const { return m_convert.Get(); }

  private:
    ksift::ComPtr<IKSCharConvert> m_convert;
};

// The decoder for character set `set` on `buffer`: 2 ISO 8859-1; 25, 26, 27, 31 double-byte;
// 55 ISO-2022-JP; 59 EUC-JP; 64 and 65 UTF-16 little- and big-endian; 66 UTF-8; any other number
// the single-byte table of that number. Null when no memory.
std::unique_ptr<ChrStrm> CreateChrStrm(short set, CKSIOStrmBuffer* buffer, IKSCharConvert* convert);
