// CKSWordStream: the engine's word stream (IKSWordStream) over one document stream. It picks the
// character enumerator by document format, stacks the byte decoder, that enumerator and the word
// enumerator, and adds to each word its sub-words at join characters ("variants"): every run of the
// word's join-separated segments, and after a commercial at also the run with the at-sign in front.
// The caller's KS_WORDINFO receives each word. One thread at a time.
#pragma once

#include "search/base/vn_unknown.h"
#include "search/words/word_enum.h"

#include <memory>

class CKSWordStream final : public VNObject<IKSWordStream> {
  public:
    explicit CKSWordStream(IUnknown* outer) : VNObject(outer) {}

    // A new word stream under `outer` (count 0) for CVNClassFactory; null when no memory.
    static IVNUnknown* Create(IUnknown* outer);

    // Starts on a document; replaces everything a previous Init kept. 0 with words to read;
    // 0x8000F03A for a zero format or a missing settings, word record, repository, converter or
    // detector, or neither stream nor storage (nothing kept); 1 when the document has no enumerator
    // (format marked not readable, an enumerator that finds nothing to read, or a storage without a
    // stream); an enumerator's failure; 0x8000F000 without memory. After 1 or a failure nothing is
    // kept and GetNextWord answers 0x8000F039.
    HRESULT Init(KS_WORDSTREAM_INIT* init) override;
    // 0: a word is in the record, more may follow. 1: the stream has ended (flags 0x200; the record
    // may still hold a last complete word). Negative: reading the document failed (the record holds
    // the word in progress, completed, without the end flag). 0x8000F039 (flags 512) without a
    // successful Init.
    HRESULT GetNextWord() override;
    // Not supported: 0x8000F038.
    HRESULT ChangeSettings(ULONG a, ULONG b) override;

  private:
    void AddVariants(KS_WORDINFO& w);
    void ReleaseAll();

    std::uint32_t m_format = 0;
    std::uint16_t m_charSet = 0;
    KS_WORDSTREAM_SETTINGS m_settings{};
    KS_WORDINFO* m_word = nullptr;  // borrowed from the caller
    std::unique_ptr<IKSWordEnum> m_wordEnum;
    ksift::ComPtr<IStream> m_stream;
    ksift::ComPtr<IStorage> m_storage;
    ksift::ComPtr<IKSRepository> m_repository;
    ksift::ComPtr<IKSCharConvert> m_convert;
    ksift::ComPtr<IKSDetect> m_detect;
};

// The word enumerator for a document of `format` (see CKSWordStream::Init for the results); *out
// receives it when the result is neither negative nor 1.
HRESULT GetWordEnum(std::uint32_t format, const KSChrEnumArgs& args, const KS_WORDSTREAM_SETTINGS& settings,
                    std::unique_ptr<IKSWordEnum>* out);
