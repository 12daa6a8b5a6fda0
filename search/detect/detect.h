// CKSDetect: the engine's detector (IKSDetect). Tells a document's format from its first 512 bytes,
// maps two-letter language codes to language numbers, guesses the language of a text buffer and the
// Japanese encoding of a stream. Its only state is the language identifier, made at the first
// language request. One thread at a time.
#pragma once

#include "search/base/vn_unknown.h"
#include "search/detect/lingua.h"

#include <memory>

class CKSDetect final : public VNObject<IKSDetect> {
  public:
    explicit CKSDetect(IUnknown* outer) : VNObject(outer) {}

    // A new detector under `outer` (count 0) for CVNClassFactory; null when no memory.
    static IVNUnknown* Create(IUnknown* outer);

    // Language of the NUL-terminated 8-bit text (at most 60 words; bytes read as Latin-1, Russian and
    // Greek endings also in their 8-bit code pages). 0 with *language = 1..15; 1 with 0 when none
    // was identified; 0x8000F03A for null arguments or no text; 0x8000F000 without memory.
    HRESULT DetectChrBuffLang(unsigned char* text, short* language) override;
    // The same for NUL-terminated UTF-16 text; at most min(length, 100) words.
    HRESULT DetectUCBuffLang(unsigned short* text, unsigned short* language) override;
    // 0 with *encoding one of the KS_JAPANESE_... codes (japanese_encoding.h); a stream failure
    // unchanged; 0x8000F03A for null arguments.
    HRESULT DetectJapaneseEncoding(IStream* stream, ULONG* encoding) override;
    // 0 with *format (stream_type.h); 0x00040000 with 252 for an empty stream; a stream failure
    // unchanged; 0x8000F03A for null arguments.
    HRESULT DetectStreamType(IStream* stream, ULONG* format) override;
    // The language number of the two bytes at `code` (case-sensitive, 0 when unknown). 0; 0x8000F03A
    // for a null argument.
    HRESULT MapLangCodeToInt(unsigned char* code, unsigned short* language) override;

  private:
    // Creates the identifier when there is none; false without memory.
    bool EnsureLingua();
    HRESULT Answer(int result, LG_LANGUAGE_ID id, int* language);

    std::unique_ptr<Lingua> m_lingua;
};
