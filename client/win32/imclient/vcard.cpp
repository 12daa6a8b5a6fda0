// vCard text of contacts.
#include "client/win32/imclient/vcard.h"

#include <cstring>

#include "client/win32/imclient/file_handle.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/text_codepage.h"

namespace qpcl {

namespace {

// One "NAME:value" line; nothing for an empty value. Line breaks in the value become blanks.
void AppendLine(std::wstring& card, const wchar_t* name, const std::wstring& value)
{
    // A property without a value leaves no line at all, so reading it back gives the same empty
    // text as a property that was never written.
    if (value.empty()) return;
    std::wstring text = value;
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    card += name;
    card += text;
    card += L'\n';
}

// Folds ASCII letters only and ignores the locale; bytes of the system code page above 0x7F are
// compared as they are.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNameNoCase(const char* a, size_t length, const char* b)
{
    // `a` points into the card and has no zero of its own, so the lengths must agree first; this
    // also keeps "F" from matching "FN".
    if (std::strlen(b) != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

VCardFields VCardFieldsOf(IQPContact* contact)
{
    // Values go to the members by position, so this order must follow the declaration of
    // VCardFields.
    return VCardFields{wrap::GetFullName(contact).Text(),   wrap::GetFirstName(contact).Text(),
                       wrap::GetLastName(contact).Text(),   wrap::GetEMailAddress(contact).Text(),
                       wrap::GetDepartment(contact).Text(), wrap::GetTitle(contact).Text()};
}

std::string BuildVCard(const VCardFields& fields)
{
    std::wstring card = L"BEGIN:VCARD\nVERSION:2.1\n";
    AppendLine(card, L"FN:", fields.fullName);
    AppendLine(card, L"G:", fields.firstName);
    AppendLine(card, L"F:", fields.lastName);
    // ReadVCardProperty ends a name at the first ";", so this line is found as "EMAIL" and the
    // parameters up to the ":" are passed over.
    AppendLine(card, L"EMAIL;WORK;PREF;VHB:", fields.email);
    // The ";" leaves the first part of the value empty and puts the department in the second;
    // reading skips it together with the ":".
    AppendLine(card, L"ORG:;", fields.department);
    AppendLine(card, L"TITLE:", fields.title);
    // The second line feed makes the empty line at which SplitVCards cuts.
    card += L"END:VCARD\n\n";
    return WideToCodePage(card, CP_ACP);
}

std::string BuildVCardText(const std::vector<IQPContact*>& contacts)
{
    std::string text;
    for (IQPContact* contact : contacts) text += BuildVCard(VCardFieldsOf(contact));
    return text;
}

HGLOBAL VCardTextToGlobal(const std::string& text)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, text.size() + 2);
    if (block == nullptr) return nullptr;
    if (void* bytes = GlobalLock(block)) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        GlobalUnlock(block);
    }
    return block;
}

qpcom::Bstr ReadVCardProperty(const char* card, const char* name)
{
    if (card == nullptr || name == nullptr) return qpcom::Bstr(L"");
    const char* p = card;
    // Each pass handles one line and stops at its line feed, which the next pass skips, so the
    // scan always advances. In "EMAIL;WORK:ann" the name ends at the first ";", the second scan
    // stops at the ":", and "ann" is the value. The first line with the name decides, even when
    // its value is empty.
    while (*p != 0) {
        while (*p == '\t' || *p == ' ' || *p == '\n') ++p;
        const char* start = p;
        while (*p != 0 && *p != ':' && *p != ';' && *p != '\r' && *p != '\n') ++p;
        if (SameNameNoCase(start, static_cast<size_t>(p - start), name)) {
            while (*p != 0 && *p != ':' && *p != '\r' && *p != '\n') ++p;
            while (*p == ':' || *p == ';') ++p;
            const char* value = p;
            while (*p != 0 && *p != '\r' && *p != '\n') ++p;
            const std::wstring wide = CodePageToWide(std::string_view(value, static_cast<size_t>(p - value)), CP_ACP);
            return qpcom::Bstr(wide.c_str(), static_cast<UINT>(wide.size()));
        }
        while (*p != 0 && *p != '\n') ++p;
    }
    return qpcom::Bstr(L"");
}

std::vector<std::string> SplitVCards(const char* block)
{
    std::vector<std::string> cards;
    if (block == nullptr) return cards;
    const char* start = block;
    for (const char* p = block; *p != 0; ++p) {
        if (*p != '\n') continue;
        // Looks ahead over control characters, so "\r\n\r\n" ends a card as "\n\n" does, while a
        // line holding a blank does not. The cast keeps bytes from 0x80 up from counting as
        // negative and so as control characters.
        const char* q = p + 1;
        while (*q != 0 && *q != '\n' && static_cast<unsigned char>(*q) < 0x20) ++q;
        if (*q != '\n') continue;
        // For "A\n\nB\n\n" the cards are "A\n" and "B\n": the first line feed stays with the card,
        // the second is dropped.
        cards.emplace_back(start, q);
        start = q + 1;
        p = q;
    }
    return cards;
}

int ImportVCard(const char* card, const VCardPersonSink& add)
{
    const qpcom::Bstr userId = ReadVCardProperty(card, "EMAIL");
    qpcom::Bstr name;
    // "FN" comes first because it holds the whole name; the shorter properties are tried only
    // while the name is still empty.
    for (const char* property : {"FN", "N", "G", "F"}) {
        name = ReadVCardProperty(card, property);
        if (!name.Empty()) break;
    }
    if (name.Empty()) name = userId;
    return add && add(userId.Text(), name.Text()) ? 1 : 0;
}

HGLOBAL LoadVCardFile(const wchar_t* path)
{
    if (path == nullptr) return nullptr;
    const wchar_t* mark = nullptr;
    // Searches backwards and stops at the nearest dot or backslash, so a dot in a folder name, as
    // in "a.vcf\card", is not taken for the extension.
    for (const wchar_t* p = path + wcslen(path); p != path && mark == nullptr;) {
        --p;
        if (*p == L'.' || *p == L'\\') mark = p;
    }
    if (mark == nullptr || *mark != L'.' || lstrcmpiW(mark, L".vcf") != 0) return nullptr;
    const CFileHandle file(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    std::string bytes;
    if (!file.ReadAll(&bytes)) return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size() + 6);
    if (block == nullptr) return nullptr;
    auto* text = static_cast<char*>(GlobalLock(block));
    // The caller receives null here and could not free the block itself.
    if (text == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    const size_t length = std::strlen(bytes.c_str());
    std::memcpy(text, bytes.data(), length);
    // Gives SplitVCards its closing empty line when the file ends with a single line feed after
    // "END:VCARD". The zero after it comes from GMEM_ZEROINIT and the extra bytes allocated.
    text[length] = '\n';
    GlobalUnlock(block);
    return block;
}

}  // namespace qpcl
