// CKSDocWordStream: the word stream of a compound (structured-storage) document. It walks the
// document's tree of storages (at most 15 levels open) and runs an ordinary word stream over each
// stream that holds text, one after the other, so that the caller sees one sequence of words; the
// last word of each stream carries KS_WORD_STREAM_DONE. Streams of a compound document nested in a
// stream are walked by a nested CKSDocWordStream. One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/include/ks_word_records.h"

#include <array>

class CKSDocWordStream final : public VNObject<IKSWordStream> {
  public:
    explicit CKSDocWordStream(IUnknown* outer) : VNObject(outer) {}

    // Started only with StgInit: 0x8000F038.
    HRESULT Init(KS_WORDSTREAM_INIT* init) override;
    // 0: a word is in the record. 1: the document has no more words (flags 0x200). Negative: the
    // compound reader or a stream failed (the record holds no word, no end flag); 0x8003F0BA for a
    // nested compound document that cannot be opened. 0x8000F045 without a successful StgInit.
    HRESULT GetNextWord() override;
    // Does nothing: 0.
    HRESULT ChangeSettings(ULONG a, ULONG b) override;

    // Starts the walk of `storage` and the word stream of its first text stream. All pointers are
    // borrowed (references taken on what is kept; `item` only the first time). 0 with a word stream
    // ready; 1 when no stream of the document holds text; 0x8000F03A for a null storage, settings,
    // record, detector or item; the reader's or a stream's failure.
    virtual HRESULT StgInit(IStorage* storage, KS_WORDSTREAM_SETTINGS* settings, KS_WORDINFO* wordInfo,
                            IKSDataItem* item, IKSDetect* detect, IKSRepository* repository,
                            IKSCharConvert* convert);

  private:
    struct Level {
        ksift::ComPtr<IStorage> storage;
        ksift::ComPtr<IEnumSTATSTG> elements;
    };
    static constexpr int kMaxLevels = 15;

    // Finds the next stream with text and starts the inner word stream on it (see GetNextWord).
    HRESULT NextStream();
    // Starts a plain inner word stream on `stream` or, when it is null, on the root storage.
    HRESULT StartInner(ULONG format, IStream* stream);

    std::array<Level, kMaxLevels> m_levels;
    int m_depth = -1;
    ksift::ComPtr<IStorage> m_root;
    ksift::ComPtr<IKSDataItem> m_item;
    ksift::ComPtr<IKSDetect> m_detect;
    ksift::ComPtr<IKSCharConvert> m_convert;
    ksift::ComPtr<IKSRepository> m_repository;
    KS_WORDINFO* m_word = nullptr;  // borrowed
    KS_WORDSTREAM_SETTINGS m_settings{};
    ksift::ComPtr<IKSWordStream> m_inner;
    bool m_innerNested = false;
    unsigned m_pending = 0;  // kPending... flags
    int m_nesting = 0;       // compound documents around this one (deeper ones are skipped)
};
