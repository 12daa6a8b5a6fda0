// CKSXMLChrEnum: the character enumerator of XML documents, through which archived conversations
// reach the index. A small non-validating reader: it decodes UTF-8 or UTF-16 itself and hands out
// the character data of elements and, each in a field of its own, the names of elements (103),
// the rest of a tag and the names of end tags (104; an empty element's name comes again here, so it
// closes like an end tag), attribute names (105) and attribute values (106). It honours the internal DTD subset as far as entity declarations, attribute defaults and
// IGNORE sections go, resolves character and entity references, passes CDATA sections through,
// skips comments and processing instructions and leaves out the content of robots_noindex elements.
//
// Entity replacement and declared default attributes share one budget per pass (kExpansionBudget
// characters), and nested replacement stops at the push-back depth, so neither nested nor repeated
// expansion can make a small document large. One thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/decode/chr_strm.h"
#include "search/words/chr_enum.h"
#include "search/text/paragraph_window.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CKSXMLChrEnum final : public IKSChrEnum {
  public:
    // Characters that entity replacement and default attributes may add to one pass.
    static constexpr std::uint32_t kExpansionBudget = 1u << 20;
    static constexpr std::size_t kTokenLimit = 512;       // units of a tag's name or value
    static constexpr std::size_t kNameLimit = 100;        // units of a declared name
    static constexpr std::size_t kRefNameLimit = 99;      // units of a reference name
    static constexpr std::size_t kValueLimit = 8191;      // units of a declared value
    static constexpr std::size_t kPushBackDepth = 50;     // pending pushed-back strings

    // The character set, repository and detector are not used (the document says its own
    // encoding). References are taken on the stream (until Init) and the converter; the settings'
    // wordFlags are copied (no settings: 0).
    explicit CKSXMLChrEnum(const KSChrEnumArgs& args);
    ~CKSXMLChrEnum() override;

    // 0; 1 when the stream is not XML; 0x8004F03C without stream; 0x8004F000 out of memory;
    // 0x8004F0DC when the declaration names an encoding other than UTF-8 or UTF-16; a read failure.
    HRESULT Init() override;
    // 0 with a character; 1 at the end (also where a tag could not be followed); a read failure.
    HRESULT GetNextChrInfo(KS_CHR_INFO* info) override;
    // Back to the first character after the first declaration (or after the XML declaration).
    HRESULT Reset() override;

    // Encodings found by DetectXMLEncoding (the numbers the stream detector's XMLDeclarationAt gives).
    enum Encoding { kNotXml = 0, kUtf8 = 1, kUtf16LE = 2, kUtf16BE = 3 };
    // The encoding of a document from its first bytes (at most 50 are looked at).
    static Encoding DetectXMLEncoding(const std::uint8_t* bytes, std::size_t count);

  private:
    static constexpr int kEnd = -1;

    enum class Token { TagEnd, EmptyEnd, Value, Name, Other, End };
    enum class TagPhase { Defaults, ExpectEnd };

    struct PushBack {
        const char16_t* data;  // null: the one character `single`
        std::uint32_t length;
        std::uint32_t position;
        char16_t single;
    };
    struct AttributeDefault {
        std::u16string name;
        std::u16string value;
        bool fixed;
        bool seen;
    };
    struct ElementDefaults {
        std::vector<AttributeDefault> attributes;
        std::unordered_map<std::u16string, std::size_t> byName;
    };
    // What a reference name resolves to.
    struct RefValue {
        enum Kind { None, Char, Text } kind = None;
        char16_t ch = 0;
        const std::u16string* text = nullptr;
    };

    // Reading.
    int GetNextChr();
    int GetStrmChr();
    void SetStrmChr(char16_t c);
    void SetStrmData(const std::u16string& text);
    bool SkipBlanks();  // false at the end
    bool SkipPast(std::u16string_view text);
    HRESULT ReadDeclaration(bool checkEncoding);

    // Character data and references.
    HRESULT GetNextXMLChr(int* c);
    std::u16string GetRefName();
    RefValue GetRefValue(const std::u16string& name) const;
    void AppendRef(std::u16string& token);
    bool Expand(std::size_t length);

    // Tags.
    void InitTagProc();
    void EnterTag(std::u16string part, std::uint32_t state);
    HRESULT GetElementTagChr(int* c);
    Token GetNextElementToken();
    void GetTextToken();
    void GetQuotedToken(char16_t quote);
    void NoteAttributeName();
    bool NextDefault();
    void LostInTag();

    // Declarations.
    void ProcDec();
    std::u16string ReadDeclWord();
    void ProcEntityDec();
    void ProcAttListDec();
    void ProcIgnoreDec();
    std::u16string ReadName();
    bool ReadDeclValue(char16_t quote, std::u16string* value, bool percentCancels);

    std::uint32_t m_wordFlags = 0;
    ksift::ComPtr<IStream> m_stream;
    ksift::ComPtr<IKSCharConvert> m_convert;
    ksift::ComPtr<CKSIOStrmBuffer> m_buffer;
    std::unique_ptr<ChrStrm> m_decoder;
    Encoding m_encoding = kNotXml;
    HRESULT m_failure = 0;
    ParagraphWindow m_window;

    std::vector<PushBack> m_pushBack;
    std::uint32_t m_expanded = 0;

    std::uint32_t m_tagState = 0;  // also the field of the characters handed out
    bool m_inTag = false;
    bool m_inCData = false;
    bool m_lost = false;
    TagPhase m_phase = TagPhase::ExpectEnd;
    std::u16string m_token;
    std::u16string m_element;    // name of the last start tag
    bool m_emptyElement = false;  // its tag ended with "/>": the name is handed out again as an end tag's
    std::u16string m_part;
    std::size_t m_partPos = 0;
    ElementDefaults* m_defaults = nullptr;  // of the current start tag, when it has any
    bool m_addingDefaults = false;
    std::size_t m_defaultCursor = 0;
    const AttributeDefault* m_fixed = nullptr;  // #FIXED default of the attribute being read

    std::unordered_map<std::u16string, std::u16string> m_entities;
    std::unordered_map<std::u16string, ElementDefaults> m_elementDefaults;
    bool m_seenElement = false;  // a start tag was read: later declarations are not the prologue
    bool m_restartKnown = false;
    ULONG m_restartOffset = 0;
};
