// CKSXMLChrEnum: declarations after "<!": comments, CDATA sections, the internal DTD subset
// (entity and attribute-list declarations, IGNORE sections); everything else only counts its
// brackets. Tables that cannot grow leave the declaration unread; the document goes on.
#include "search/text/xml_chr_enum.h"

#include <new>

namespace {

bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsQuote(int c)
{
    return c == '"' || c == '\'';
}

}  // namespace

// The first word after "<!" or a "<" inside a declaration ("[" and blanks before it are passed
// over): word characters, digits, join characters, "#", "&" and ";". "--" is a word of its own.
std::u16string CKSXMLChrEnum::ReadDeclWord()
{
    std::u16string word;
    int c = GetNextChr();
    while (c == '!' || c == '[' || IsBlank(c))
        c = GetNextChr();
    for (; c != kEnd; c = GetNextChr()) {
        unsigned short attributes = 0;
        if (m_convert) m_convert->UnicodeChrAttrib(static_cast<unsigned short>(c), &attributes);
        if ((attributes & 0xBE) == 0 && c != '#' && c != '&' && c != ';') break;
        if (word.size() < kNameLimit) word.push_back(static_cast<char16_t>(c));
        if (word == u"--") return word;
    }
    if (c != kEnd) SetStrmChr(static_cast<char16_t>(c));
    return word;
}

void CKSXMLChrEnum::ProcDec()
{
    int depth = 1;
    // Handles the word after a "<"; true when a CDATA section starts.
    const auto handle = [&](const std::u16string& word) {
        bool closed = false;
        if (word == u"--")
            closed = SkipPast(u"-->");
        else if (word == u"ENTITY")
            ProcEntityDec(), closed = true;
        else if (word == u"ATTLIST")
            ProcAttListDec(), closed = true;
        else if (word == u"IGNORE")
            ProcIgnoreDec(), closed = true;
        else if (word == u"CDATA" && depth == 1)
            return true;
        if (closed) --depth;
        return false;
    };
    if (handle(ReadDeclWord())) {
        m_inCData = true;
        return;
    }
    while (depth > 0) {
        const int c = GetNextChr();
        if (c == kEnd) return;
        if (c == '<') {
            ++depth;
            if (handle(ReadDeclWord()) && depth == 1) {
                m_inCData = true;
                return;
            }
        } else if (c == '>') {
            --depth;
        }
    }
    // A declaration of the prologue read straight from the document: Reset restarts after it.
    if (!m_restartKnown && !m_seenElement && m_pushBack.empty()) {
        m_restartKnown = true;
        m_restartOffset = m_decoder->GetOffset();
    }
}

// A declared name: up to a blank, a quote, "<", ">" or the end (left unread); at most 100 units.
std::u16string CKSXMLChrEnum::ReadName()
{
    std::u16string name;
    for (int c = GetNextChr(); c != kEnd; c = GetNextChr()) {
        if (IsBlank(c) || IsQuote(c) || c == '<' || c == '>') {
            SetStrmChr(static_cast<char16_t>(c));
            break;
        }
        if (name.size() < kNameLimit) name.push_back(static_cast<char16_t>(c));
    }
    return name;
}

// A quoted declared value up to `quote` or the end: "&#" with decimal or "x" and hexadecimal digits
// (at most six characters) gives the character, any other "&" stays, zero characters are dropped.
// In an entity value (`percentCancels`) a "%" cancels the declaration: false, rest skipped.
bool CKSXMLChrEnum::ReadDeclValue(char16_t quote, std::u16string* value, bool percentCancels)
{
    value->clear();
    const auto add = [&](char16_t c) {
        if (c != 0 && value->size() < kValueLimit) value->push_back(c);
    };
    for (int c = GetNextChr(); c != kEnd && c != quote; c = GetNextChr()) {
        if (c == '%' && percentCancels) {
            for (int d = GetNextChr(); d != kEnd && d != quote; d = GetNextChr()) {
            }
            return false;
        }
        if (c != '&') {
            add(static_cast<char16_t>(c));
            continue;
        }
        const int hash = GetNextChr();
        if (hash != '#') {
            add(u'&');
            if (hash != kEnd) SetStrmChr(static_cast<char16_t>(hash));
            continue;
        }
        std::u16string digits;
        int d = GetNextChr();
        const bool hex = d == 'x';
        if (hex) d = GetNextChr();
        std::uint32_t number = 0;
        for (; d != kEnd && digits.size() < 6; d = GetNextChr()) {
            const int v = d >= '0' && d <= '9'                ? d - '0'
                          : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                          : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                        : -1;
            if (v < 0) break;
            digits.push_back(static_cast<char16_t>(d));
            number = (number * (hex ? 16 : 10) + static_cast<std::uint32_t>(v)) & 0xFFFF;
        }
        if (digits.empty()) {
            add(u'&');
            add(u'#');
            if (hex) add(u'x');
        } else {
            add(static_cast<char16_t>(number));
        }
        if (d != ';' && d != kEnd) SetStrmChr(static_cast<char16_t>(d));
    }
    return true;
}

void CKSXMLChrEnum::ProcEntityDec()
{
    SkipBlanks();
    const std::u16string name = ReadName();
    SkipBlanks();
    const int q = GetNextChr();
    if (IsQuote(q)) {
        std::u16string value;
        if (ReadDeclValue(static_cast<char16_t>(q), &value, true) && !name.empty() && !value.empty()) {
            try {
                m_entities.emplace(name, std::move(value));  // the first declaration wins
            } catch (const std::bad_alloc&) {
            }
        }
    }
    // External and parameter entities, and whatever follows the value, up to the ">".
    for (int c = q; c != kEnd && c != '>'; c = GetNextChr()) {
    }
}

void CKSXMLChrEnum::ProcAttListDec()
{
    SkipBlanks();
    const std::u16string element = ReadName();
    ElementDefaults entry;
    try {
        for (;;) {
            if (!SkipBlanks()) break;
            int c = GetNextChr();
            if (c == '>') break;
            if (c == '<') {
                SetStrmChr(u'<');
                break;
            }
            SetStrmChr(static_cast<char16_t>(c));
            const std::u16string name = ReadName();
            if (name.empty()) {
                GetNextChr();  // a stray quote: passed over
                continue;
            }
            // The type, up to a quote, "#", "<" or ">".
            for (c = GetNextChr(); c != kEnd && !IsQuote(c) && c != '#' && c != '<' && c != '>'; c = GetNextChr()) {
            }
            if (c == kEnd) break;
            bool fixed = false;
            if (c == '#') {
                std::u16string keyword;
                for (c = GetNextChr(); c != kEnd && !IsBlank(c) && !IsQuote(c) && c != '<' && c != '>';
                     c = GetNextChr())
                    if (keyword.size() < kNameLimit) keyword.push_back(static_cast<char16_t>(c));
                fixed = keyword == u"FIXED";
                if (c != kEnd) SetStrmChr(static_cast<char16_t>(c));
                SkipBlanks();
                c = GetNextChr();
            }
            std::u16string value;
            if (IsQuote(c))
                ReadDeclValue(static_cast<char16_t>(c), &value, false);
            else if (c != kEnd)
                SetStrmChr(static_cast<char16_t>(c));
            if (value.empty()) continue;
            if (entry.byName.emplace(name, entry.attributes.size()).second)
                entry.attributes.push_back({name, std::move(value), fixed, false});
        }
        if (!element.empty() && !entry.attributes.empty()) m_elementDefaults.emplace(element, std::move(entry));
    } catch (const std::bad_alloc&) {
    }
}

void CKSXMLChrEnum::ProcIgnoreDec()
{
    int nest = 1;
    char16_t window[3] = {0, 0, 0};
    for (int c = GetNextChr(); c != kEnd; c = GetNextChr()) {
        window[0] = window[1];
        window[1] = window[2];
        window[2] = static_cast<char16_t>(c);
        if (window[0] == '<' && window[1] == '!' && window[2] == '[') {
            ++nest;
            window[2] = 0;
        } else if (window[0] == ']' && window[1] == ']' && window[2] == '>') {
            if (--nest == 0) return;
            window[2] = 0;
        }
    }
}
