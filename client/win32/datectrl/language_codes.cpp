// Language codes of the date controls' language libraries.
#include "client/win32/datectrl/language_codes.h"

#include <cstring>

namespace qpcd {

namespace {
// Translates between Windows language identifiers and two-letter library codes with two fixed
// tables searched from the front. The low 10 bits of an identifier select the language and the
// bits above them the regional variant: 0x040C gives primary 12 and so "FR". The tables are not
// mirror images, as several codes exist only in the second one.
struct PrimaryCode {
    uint16_t primary;
    const char* code;
};
constexpr PrimaryCode kPrimaryCodes[] = {
    {1, "AR"},  {5, "CZ"},  {6, "DK"},  {7, "DE"},  {10, "ES"}, {11, "SU"}, {12, "FR"},
    {13, "HE"}, {14, "MA"}, {16, "IT"}, {17, "JP"}, {18, "KR"}, {19, "NL"}, {20, "NO"},
    {21, "PL"}, {25, "RU"}, {29, "SV"}, {30, "TH"},
};

struct CodeLanguage {
    const char* code;
    uint16_t langId;
};
constexpr CodeLanguage kCodeLanguages[] = {
    {"AR", 0x0401}, {"CS", 0x0804}, {"CT", 0x0404}, {"CZ", 0x0405}, {"DK", 0x0406}, {"NL", 0x0413},
    {"SU", 0x040B}, {"FR", 0x040C}, {"DE", 0x0407}, {"HE", 0x040D}, {"MA", 0x040E}, {"IT", 0x0410},
    {"JP", 0x0411}, {"KR", 0x0412}, {"NO", 0x0414}, {"PL", 0x0415}, {"BR", 0x0416}, {"RU", 0x0419},
    {"ES", 0x040A}, {"SV", 0x041D}, {"TH", 0x041E}, {"US", 0x0409},
};

constexpr uint16_t kChinese = 4, kPortuguese = 22;
constexpr uint16_t kSubChineseSimplified = 2, kSubPortugueseBrazilian = 1;
}  // namespace

std::string CodeForLanguage(uint16_t langId)
{
    const uint16_t primary = langId & 0x3FF;
    const uint16_t sub = langId >> 10;
    // These two languages depend on the variant, so they are settled before the table: 0x0804 has
    // sub 2 and gives "CS", 0x0416 has sub 1 and gives "BR".
    if (primary == kChinese) return sub == kSubChineseSimplified ? "CS" : "CT";
    if (primary == kPortuguese) return sub == kSubPortugueseBrazilian ? "BR" : "";
    for (const auto& p : kPrimaryCodes)
        if (p.primary == primary) return p.code;
    return "EN";
}

uint16_t LanguageForCode(const std::string& code)
{
    for (const auto& c : kCodeLanguages)
        if (code == c.code) return c.langId;
    return 0;
}

std::wstring LanguageLibraryName(const std::string& code)
{
    // A one-letter code gets a leading space, so "A" becomes "qpcd A.dll"; an empty code becomes
    // two spaces.
    std::string padded = code.size() >= 2 ? code : std::string(2 - code.size(), ' ') + code;
    return L"qpcd" + std::wstring(padded.begin(), padded.end()) + L".dll";
}

bool IsRightToLeft(uint16_t langId)
{
    const uint16_t primary = langId & 0x3FF;
    return primary == 1 || primary == 13;
}

}  // namespace qpcd
