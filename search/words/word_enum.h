// Word enumerators: the top layer of a word stream. CKSWordEnum groups the characters of a
// character enumerator into words, one KS_WORDINFO per word, with the punctuation and the line,
// sentence and paragraph boundaries that follow the word (everything between word n and word n+1
// is recorded on word n, which is handed out when the first character of word n+1, or the end, is
// seen). A word ends where the field changes. Used by one thread at a time; no allocation per
// character or word.
#pragma once

#include "search/words/chr_enum.h"

#include <memory>

class IKSWordEnum {
  public:
    virtual ~IKSWordEnum() = default;
    // Fills *record (whose per-word fields the caller has cleared) with the next word. 0 when a word
    // was produced and more may follow; otherwise the character enumerator's non-zero result that
    // ended the stream (1 at the end, negative on failure), the word in progress completed first.
    virtual HRESULT GetNextWord(KS_WORDINFO* record) = 0;
    // Starts the document again.
    virtual HRESULT Reset() = 0;
};

class CKSWordEnum final : public IKSWordEnum {
  public:
    // Takes over `chars` (already initialised); `settings` gives the boundaries to record (wordFlags).
    CKSWordEnum(std::unique_ptr<IKSChrEnum> chars, const KS_WORDSTREAM_SETTINGS& settings);

    HRESULT GetNextWord(KS_WORDINFO* record) override;
    HRESULT Reset() override;

  private:
    void AddWordChr(KS_WORDINFO& w, const KS_CHR_INFO& c);
    void AddDelimiter(KS_WORDINFO& w, const KS_CHR_INFO& c);
    // 0, or the non-zero result of reading ahead (the stream then ends).
    HRESULT AddJoin(KS_WORDINFO& w, KS_CHR_INFO c);
    void EndWord(KS_WORDINFO& w);
    void Hold(const KS_CHR_INFO& c)
    {
        m_held = c;
        m_hasHeld = true;
    }

    std::uint32_t m_wordCount = 0;
    std::uint32_t m_wordFlags;
    KS_CHR_INFO m_current{};
    KS_CHR_INFO m_held{};
    bool m_hasHeld = false;
    std::uint32_t m_lastAttributes = 0;  // of the word's last character
    std::unique_ptr<IKSChrEnum> m_chars;
};
