// CKSOldHBRap: a word enumerator (IKSWordEnum) that drives an older-generation external word
// breaker through three functions and a shared control block, and copies each word the breaker
// makes into a KS_WORDINFO, converting it from the legacy character set (the converter's set 32)
// to UTF-16. Nothing in the library creates it; a host with such a breaker can. One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/include/ks_results.h"
#include "search/io/buffered_istm.h"
#include "search/legacy/old_char_convert.h"
#include "search/words/word_enum.h"

#include <cstdint>

// The control block shared with the breaker. The adapter fills the settings part; the breaker reads
// its input through getByte and reports each word in the word part.
struct KSOldBreakerBlock {
    // Settings, filled by the adapter.
    std::uint32_t wordOptions;
    std::uint32_t wordFlags;     // the settings' wordFlags; at Init bits 2 and 3 are added
    std::uint8_t wordChunk;      // the low byte of the settings' wordChunk
    std::uint32_t option;        // the settings' option, 0x400 added for character set 3
    std::uint32_t enabled;       // 1
    std::uint16_t charSet;       // the character-set number of the document's bytes
    KSOldCharConvert* codePages; // the code-page service
    // Input: the next byte of the document, or -1 at its end (or when reading failed).
    int (*getByte)(KSOldBreakerBlock* block);
    void* input;                 // the adapter, for getByte
    // The breaker's word, cleared by the adapter before each call of next.
    std::uint32_t flags;         // bit 0: a word is ready; bit 9: end; 0x4, 0x8: boundaries after it
    std::uint32_t field;
    std::uint32_t userValue;
    std::uint32_t digitCount;
    std::uint32_t wordState;
    std::uint32_t wordNumber;
    std::uint16_t length;        // bytes in `word`
    std::uint8_t word[1024];     // legacy bytes: 0xF0, low byte, high byte, 0xF0 for a two-byte code
};

using KSOldBreakerFunction = int (*)(KSOldBreakerBlock* block);

class CKSOldHBRap final : public IKSWordEnum {
  public:
    // `charSet`: the breaker's character set (3 adds 0x400 to the option); `charSetNumber`: that of
    // the document's bytes. Pointers are borrowed (references taken). `start` must return 1.
    CKSOldHBRap(short charSet, const KS_WORDSTREAM_SETTINGS& settings, std::uint16_t charSetNumber,
                IStream* stream, IKSCharConvert* convert, IKSRepository* repository, KSOldBreakerFunction start,
                KSOldBreakerFunction stop, KSOldBreakerFunction next);
    ~CKSOldHBRap() override;
    CKSOldHBRap(const CKSOldHBRap&) = delete;
    CKSOldHBRap& operator=(const CKSOldHBRap&) = delete;

    // 0; 0x8000F039 when the stream or a function is missing or start does not return 1; the
    // buffered reader's failure.
    HRESULT Init();
    // 0 with a word; 1 at the end (record flags = the breaker's flags); 0x8000F039 before Init;
    // the input's failure when reading the document failed.
    HRESULT GetNextWord(KS_WORDINFO* record) override;
    // Stops the breaker, clears its word state and input position and starts it again: 0;
    // 0x8000F000 when start does not return 1.
    HRESULT Reset() override;

  private:
    static int GetByte(KSOldBreakerBlock* block);
    // Converts the breaker's word into the record; false when nothing of it could be converted.
    bool CopyWord(KS_WORDINFO& w);
    void ClearWord();

    KSOldCharConvert m_codePages;
    KSOldBreakerBlock m_block{};
    KSOldBreakerFunction m_start;
    KSOldBreakerFunction m_stop;
    KSOldBreakerFunction m_next;
    bool m_started = false;
    ksift::ComPtr<IStream> m_stream;
    ksift::ComPtr<IKSCharConvert> m_convert;
    ksift::ComPtr<IKSRepository> m_repository;
    ksift::ComPtr<CKS_BufferedIStm> m_input;
    HRESULT m_inputFailure = KS_OK;  // the first failing read of the document
};
