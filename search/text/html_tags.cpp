// CKSHTMLChrEnum: tags. The name decides what a tag does (html_tables.h); meta tags and the html tag
// are read again from their start for the attributes that reach the index.
#include "search/text/html_chr_enum.h"

#include "search/convert/table_file.h"
#include "search/include/ks_results.h"
#include "search/text/html_tables.h"

#include <cctype>

namespace {

constexpr std::size_t kTagNameLimit = 24;
constexpr std::size_t kCharSetNameLimit = 64;  // the longest alias has 45 characters
constexpr std::size_t kCommentKept = 49;

bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int LowerAscii(int c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool StartsNoCase(std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() < at + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (LowerAscii(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

// "*", spaces or TABs, "ROBOTS", a space or TAB, spaces or TABs, then "INDEX" (1) or "NOINDEX" (2);
// 0 when the comment is no such directive.
int NoIndexDirective(std::string_view comment)
{
    if (comment.empty() || comment[0] != '*') return 0;
    std::size_t i = 1;
    const auto spaces = [&] {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t'))
            ++i;
    };
    spaces();
    if (!StartsNoCase(comment, i, "robots")) return 0;
    i += 6;
    if (i >= comment.size() || (comment[i] != ' ' && comment[i] != '\t')) return 0;
    spaces();
    if (StartsNoCase(comment, i, "index")) return 1;
    if (StartsNoCase(comment, i, "noindex")) return 2;
    return 0;
}

}  // namespace

// After "<". *tagFlags receives the attribute bits of the break character the tag gives (0: none).
HRESULT CKSHTMLChrEnum::ProcessTag(std::uint32_t* tagFlags)
{
    *tagFlags = 0;
    const ULONG start = Offset();
    std::string name;
    int c = Chr();
    for (; c >= 0; c = Chr()) {
        c = LowerAscii(c);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_')) break;
        if (name.size() < kTagNameLimit) name.push_back(static_cast<char>(c));
    }
    if (c == '!' && name.empty()) {
        // A comment that switches the no-index region also ends the word before it, so that no
        // word has characters from both sides.
        const std::uint32_t before = m_style;
        SkipCommentTag();
        if (((before ^ m_style) & KS_STYLE_NOINDEX) != 0) *tagFlags = kschr::ATTR_DELIMITER;
        return KS_OK;
    }
    const bool ended = c < 0 || c == '>';
    if (!ended && !IsBlank(c)) name.clear();
    // On to the ">" that ends the tag; a ">" inside a double-quoted value does not.
    while (c >= 0 && c != '>') {
        c = Chr();
        if (c != '=') continue;
        do
            c = Chr();
        while (IsBlank(c));
        if (c == '"') {
            do
                c = Chr();
            while (c >= 0 && c != '"');
        }
    }
    const ULONG end = Offset();

    const bool closing = !name.empty() && name[0] == '/';
    std::string_view lookup(name);
    if (closing) lookup.remove_prefix(1);
    while (!lookup.empty() && lookup.back() == '/')  // the empty-element form <br/>
        lookup.remove_suffix(1);
    const ksift::html::TagInfo* tag = ksift::html::FindTag(lookup);
    if (tag == nullptr) return KS_OK;
    switch (tag->kind) {
        case ksift::html::TagKind::Paired: {
            bool opening = !closing;
            if (opening && tag->name == "a") opening = IsAnchorHRef(start, end);
            if (opening) {
                m_style |= tag->style;
                if (tag->field != 0) m_field = tag->field;
            } else {
                m_style &= ~tag->style;
                if (m_field != 0 && m_field == tag->field) {
                    m_field = 0;
                    *tagFlags = kschr::ATTR_DELIMITER;
                }
            }
            break;
        }
        case ksift::html::TagKind::Break:
            *tagFlags |= tag->breaks | kschr::ATTR_DELIMITER;
            break;
        case ksift::html::TagKind::Meta:
            if (const HRESULT hr = ProcessMetaTag(start, end); FAILED(hr)) return hr;
            *tagFlags = kschr::ATTR_DELIMITER;
            break;
        case ksift::html::TagKind::Html:
            if (!closing) return GetTagInfo(start, end);
            break;
        case ksift::html::TagKind::Skipped:
            SkipTagElement(tag->name);
            break;
    }
    return KS_OK;
}

// After "<!": a comment ("--" up to "--" and ">", blanks allowed between them) or any other
// declaration up to ">". A comment may switch the no-index region.
void CKSHTMLChrEnum::SkipCommentTag()
{
    const int c1 = Chr();
    if (c1 < 0 || c1 == '>') return;
    const int c2 = Chr();
    if (c2 < 0) return;
    if (c1 != '-' || c2 != '-') {
        for (int c = c2; c >= 0 && c != '>'; c = Chr()) {
        }
        return;
    }
    std::string kept;
    int dashes = 0;
    bool afterBlank = false;
    for (int c = Chr(); c >= 0; c = Chr()) {
        if (kept.size() < kCommentKept) kept.push_back(static_cast<char>(c & 0xFF));
        if (c == '-') {
            dashes = afterBlank ? 1 : dashes + 1;
            afterBlank = false;
        } else if (c < 0x80 && std::isspace(c)) {
            afterBlank = true;
        } else if (c == '>' && dashes >= 2) {
            break;
        } else {
            dashes = 0;
            afterBlank = false;
        }
    }
    switch (NoIndexDirective(kept)) {
        case 1:
            m_style &= ~KS_STYLE_NOINDEX;
            break;
        case 2:
            m_style |= KS_STYLE_NOINDEX;
            break;
        default:
            break;
    }
}

// Reads past "/" name ">" (letters in any case), or to the end.
void CKSHTMLChrEnum::SkipTagElement(std::string_view name)
{
    std::size_t matched = 0;  // of "/" name ">"
    const std::size_t total = name.size() + 2;
    for (int c = Chr(); c >= 0; c = Chr()) {
        c = LowerAscii(c);
        const int want = matched == 0 ? '/' : matched == total - 1 ? '>' : static_cast<unsigned char>(name[matched - 1]);
        if (c == want) {
            if (++matched == total) return;
        } else {
            matched = c == '/' ? 1 : 0;
        }
    }
}

// Reads (A-Z lower-cased) until `text` was read (true, the decoder after it) or up to ">", the end of
// the tag or the document (false).
bool CKSHTMLChrEnum::FindStrInTag(std::string_view text)
{
    std::size_t matched = 0;
    while (InTag()) {
        const int c = LowerAscii(Chr());
        if (c < 0 || c == '>') return false;
        if (c == static_cast<unsigned char>(text[matched])) {
            if (++matched == text.size()) return true;
        } else {
            matched = c == static_cast<unsigned char>(text[0]) ? 1 : 0;
        }
    }
    return false;
}

// Reads up to the next double quote (within the tag); keeps at most size - 1 characters (low 8 bits;
// a character above 0xFF empties what is kept). Returns the offset of the closing quote, or 0
// when there is none.
ULONG CKSHTMLChrEnum::GetQuotedStr(std::string* out, std::size_t size)
{
    out->clear();
    bool wide = false;
    while (InTag()) {
        const ULONG before = Offset();
        const int c = Chr();
        if (c < 0) break;
        if (c == '"') {
            if (wide) out->clear();
            return before;
        }
        if (c > 0xFF) wide = true;
        if (out->size() + 1 < size) out->push_back(static_cast<char>(c & 0xFF));
    }
    if (wide) out->clear();
    return 0;
}

bool CKSHTMLChrEnum::AddEntry(const TagText& entry)
{
    if (m_entryCount >= kMaxEntries) return false;
    m_entries[m_entryCount++] = entry;
    return true;
}

bool CKSHTMLChrEnum::IsAnchorHRef(ULONG start, ULONG end)
{
    m_tagEnd = end;
    Seek(start);
    const bool found = FindStrInTag("href");
    m_tagEnd = 0xFFFFFFFFu;
    Seek(end);
    return found;
}

// The two characters of a language value after "=": an entry in the language field, and the
// document's language from the detector.
void CKSHTMLChrEnum::ReadLanguageEntry()
{
    TagText entry{KS_FIELD_LANGUAGE, Offset(), 0};
    int c1 = NextNonBlank();
    if (c1 == '"') {
        entry.start = Offset();
        c1 = NextNonBlank();
    }
    const int c2 = Chr();
    if (c1 < 0 || c2 < 0) return;
    entry.end = Offset();
    unsigned char code[2] = {static_cast<unsigned char>(c1 & 0xFF), static_cast<unsigned char>(c2 & 0xFF)};
    unsigned short language = 0;
    if (m_detect) m_detect->MapLangCodeToInt(code, &language);
    m_language = static_cast<std::int16_t>(language);
    m_languageFromDocument = true;
    if (AddEntry(entry)) m_tagTextMode = true;
}

HRESULT CKSHTMLChrEnum::ProcessMetaTag(ULONG start, ULONG end)
{
    m_entryCount = 0;
    m_cursor = 0;
    m_entryStarted = false;
    m_tagEnd = end;
    bool done = false;
    if (FAILED(Seek(start))) return m_failure;

    // A name and its content.
    if (FindStrInTag("meta name") && NextNonBlank() == '=' && NextNonBlank() == '"') {
        TagText entry{0, Offset(), 0};
        std::string name;
        entry.end = GetQuotedStr(&name, 25);
        if (const std::uint32_t field = ksift::html::SummaryField(name); field != 0) {
            entry.field = field;
        } else {
            entry.field = KS_FIELD_META_NAME;
            AddEntry(entry);
            entry.field = KS_FIELD_META_CONTENT;
        }
        if (FindStrInTag("content") && NextNonBlank() == '=' && NextNonBlank() == '"') {
            entry.start = Offset();
            std::string content;
            entry.end = GetQuotedStr(&content, 50);
            AddEntry(entry);
            m_tagTextMode = true;
            done = true;
        }
    }
    // A character set.
    if (!done) {
        if (FAILED(Seek(start))) return m_failure;
        if (FindStrInTag("http-equiv") && FindStrInTag("content-type") && FindStrInTag("charset") &&
            NextNonBlank() == '=') {
            done = true;
            std::string name;
            for (int c = Chr(); c >= 0 && c != '"' && InTag(); c = Chr())
                if (name.size() < kCharSetNameLimit) name.push_back(static_cast<char>(c & 0xFF));
            if (const int set = ksift::html::CharSetByName(name); set >= 0) {
                if (const HRESULT hr = SetChrStrmType(static_cast<unsigned short>(set)); FAILED(hr)) {
                    m_tagEnd = 0xFFFFFFFFu;
                    return hr;
                }
                if (!m_languageFromDocument) m_language = ksift::html::ChrSetToLangID(set);
            }
        }
    }
    // A content language.
    if (!done) {
        if (FAILED(Seek(start))) return m_failure;
        if (FindStrInTag("content-language") && FindStrInTag("content") && NextNonBlank() == '=')
            ReadLanguageEntry();
    }
    m_tagEnd = 0xFFFFFFFFu;
    return Seek(end);
}

HRESULT CKSHTMLChrEnum::GetTagInfo(ULONG start, ULONG end)
{
    if (m_languageFromDocument) return KS_OK;
    m_entryCount = 0;
    m_cursor = 0;
    m_entryStarted = false;
    m_tagEnd = end;
    if (FAILED(Seek(start))) return m_failure;
    if (FindStrInTag("lang") && NextNonBlank() == '=') ReadLanguageEntry();
    m_tagEnd = 0xFFFFFFFFu;
    return Seek(end);
}
