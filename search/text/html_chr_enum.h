// CKSHTMLChrEnum: the character enumerator of HTML documents. It reads the document through a byte
// decoder and hands out only the text a reader sees, with the style bits of paired tags (b, h1 ...),
// the field the text belongs to (title, summary fields and names and contents of meta tags, the
// language), the document's language and break characters for tags that separate text (p, br,
// li ...). Character and entity references are resolved; comments, scripts, styles and
// robots_noindex elements are skipped; a "* ROBOTS NOINDEX" comment starts a no-index region (style
// bit 31) and "* ROBOTS INDEX" ends it. A byte-order mark or a meta charset declaration chooses the
// decoder, which is then replaced on the same byte buffer.
//
// Re-reads of a tag's attributes never pass the tag's end, so a document is read in linear time.
// One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/decode/chr_strm.h"
#include "search/words/chr_enum.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

// Style bit of a no-index region: the word-list builder leaves text carrying it out of the index.
inline constexpr std::uint32_t KS_STYLE_NOINDEX = 0x80000000u;

class CKSHTMLChrEnum final : public IKSChrEnum {
  public:
    // References are taken on the stream (until Init), the converter and the detector; the
    // character set is the one of the bytes until the document names another; the language starts
    // as the one the character set implies.
    explicit CKSHTMLChrEnum(const KSChrEnumArgs& args);
    ~CKSHTMLChrEnum() override;

    // 0; 1 when the stream holds fewer than two bytes; 0x8004F039 without stream; 0x8004F000 out of
    // memory; 0x8085F03A for a character set without decoder; a read failure.
    HRESULT Init() override;
    // 0 with a character; 1 at the end; a read or seek failure.
    HRESULT GetNextChrInfo(KS_CHR_INFO* info) override;
    // Back to the state right after Init (character set, language, style and field as they were).
    HRESULT Reset() override;
    // Puts the decoder of `charSet` on the byte buffer (from where it stands): 0, or 0x8085F03A for
    // a number without decoder (nothing changes), 0x8085F000 out of memory.
    HRESULT SetChrStrmType(unsigned short charSet);

    std::int16_t Language() const { return m_language; }
    unsigned short CharSet() const { return m_charSet; }

  private:
    static constexpr int kEnd = -1;
    static constexpr std::size_t kMaxEntries = 5;

    // Attribute text of the last tag handed out after it.
    struct TagText {
        std::uint32_t field;
        ULONG start;
        ULONG end;
    };

    HRESULT Start();
    int Chr();
    ULONG Offset() const { return m_decoder->GetOffset(); }
    HRESULT Seek(ULONG offset);
    int NextNonBlank();
    bool InTag() const { return Offset() < m_tagEnd; }

    HRESULT GetNextHTMLChr(int* c, std::uint32_t* attributes);
    HRESULT GetTagChr(int* c, std::uint32_t* attributes);
    int GetRefChr();
    HRESULT ProcessTag(std::uint32_t* tagFlags);
    void SkipCommentTag();
    void SkipTagElement(std::string_view name);
    bool IsAnchorHRef(ULONG start, ULONG end);
    HRESULT ProcessMetaTag(ULONG start, ULONG end);
    HRESULT GetTagInfo(ULONG start, ULONG end);
    void ReadLanguageEntry();
    bool FindStrInTag(std::string_view text);
    ULONG GetQuotedStr(std::string* out, std::size_t size);
    bool AddEntry(const TagText& entry);

    unsigned short m_initialCharSet;
    unsigned short m_charSet;
    int m_lastChr = 0;
    std::int16_t m_language = 0;
    bool m_tagTextMode = false;
    bool m_languageFromDocument = false;
    std::uint32_t m_field = 0;
    std::uint32_t m_style = 0;
    std::uint32_t m_wordFlags = 0;  // kept for the word stream, not used here
    ksift::ComPtr<IKSCharConvert> m_convert;
    ksift::ComPtr<IKSDetect> m_detect;
    ksift::ComPtr<IStream> m_stream;
    ksift::ComPtr<CKSIOStrmBuffer> m_buffer;
    std::unique_ptr<ChrStrm> m_decoder;
    HRESULT m_failure = 0;
    ULONG m_tagEnd = 0xFFFFFFFFu;  // re-reads of a tag stop here

    std::array<TagText, kMaxEntries> m_entries{};
    std::size_t m_entryCount = 0;
    std::size_t m_cursor = 0;
    bool m_entryStarted = false;
    ULONG m_resume = 0;
};
