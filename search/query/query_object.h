// CKSQuery: the query object a caller fills with query text (weighted contents, a title, a
// keyword language) and through which the retrieve object and the hit enumerators parse it.
// First interface IKSSyntax, second IKSQuery; CreateIKSQuery hands out the IKSQuery face. Used by
// one thread at a time.
#pragma once

#include "search/base/com_ptr.h"
#include "search/base/vn_unknown.h"
#include "search/query/query_parser.h"

#include <string>
#include <vector>

class CKSQuery final : public VNObject<IKSSyntax, IKSQuery> {
  public:
    explicit CKSQuery(IUnknown* outer) : VNObject(outer) {}
    ~CKSQuery() override;

    // IKSSyntax and IKSQuery: a keyword context for `codes` (null: the built-in language) in
    // *context; the first one creates the parser. 0x8080F0AE null `context`; 0x8080F03E no memory.
    HRESULT InitContext(IKSLangCodes* codes, void** context) override;
    // Closes the context and drops one reference to the parser. 0.
    HRESULT CloseContext(void* context) override;
    // CQueryParser::ParseQuery with the same arguments; 0x8000F03A before InitContext.
    HRESULT Parse(unsigned short* text, void** table, ULONG* errorPos, ULONG indexBits, ULONG parseFlags,
                  void* langContext, void* conversion) override;

    // A content text with its weight (capped at 100); "KS_UNICODE_STRING" hex texts are decoded.
    // 0x8000F039 null or empty text; 0x8000F000 no memory.
    HRESULT AddContent(unsigned short* text, unsigned short weight) override;
    HRESULT ClearContent() override;
    // The next content's size in bytes with terminator in *needed and, when `out` holds it, the
    // text and weight (the cursor advances: 0). 1 at the end (needed 0) or when it does not fit.
    // 0x8000F03A null `needed` or a failed conversion; 0x8000F000 no memory.
    HRESULT GetNextContent(LONG bufBytes, LONG* needed, unsigned short* out, unsigned short* weight) override;
    // The title's size in *needed; 0x8000F045 buffer too small; 0x8000F03A null `needed` or `out`.
    HRESULT GetTitle(LONG bufBytes, LONG* needed, unsigned short* out) override;
    // Bit 0 a non-empty title, bit 1 some content.
    HRESULT GetQueryInfo(LONG* info) override;
    // Holds the converter (required: 0x8000F03A) and the site (not used).
    HRESULT Init(IKSCharConvert* convert, IKSNotifySite* site) override;
    HRESULT RewindContent() override;
    // The language the contents are written in (one reference). Null: 0x8000F03A.
    HRESULT SetLanguage(IKSLangCodes* codes) override;
    HRESULT SetTitle(unsigned short* title) override;

    // Converts `text` through the keyword layer; answers that result's low 16 bits with bit 31
    // set, and no text.
    HRESULT LanguageConvert(unsigned short* text, void* context);

  private:
    struct Node {
        std::u16string text;
        unsigned short weight;
    };
    std::vector<Node> m_content;
    size_t m_cursor = 0;
    ksift::ComPtr<IKSLangCodes> m_lang;
    bool m_titleBuffer = false;  // Init made it
    ULONG m_titleCapacity = 0;   // recorded capacity in bytes
    std::u16string m_title;
    ksift::ComPtr<IKSCharConvert> m_convert;
    CQueryParser* m_parser = nullptr;  // one reference per open context
    LONG m_parserRefs = 0;
    IKSNotifySite* m_site = nullptr;  // kept, not used
};

// Rewrites the keywords of `text` (written in the language of `ctx`) into `target`'s (null: the
// built-in language). 0 with the text in *out (freed with dmeMemDealloc and *handle), or the
// parser's code with *errorPos; 0x8083F03E or 0x8004F03E without memory.
HRESULT KSPSYN_LanguageConvert(unsigned short* text, void* ctx, void** handle, unsigned short** out,
                               IKSLangCodes* target, ULONG* errorPos);
