// The installer's language code table.
#include "install/extractor/language_code.h"

namespace {

struct LanguageCode {
    uint16_t primary;
    const char* code;
};

constexpr LanguageCode kCodes[] = {
    {1, "AR"},  {5, "CS"},  {6, "DA"},  {7, "DE"},  {10, "ES"}, {11, "FI"}, {12, "FR"}, {13, "IW"},
    {14, "HU"}, {16, "IT"}, {17, "JA"}, {18, "KO"}, {19, "NL"}, {20, "NO"}, {21, "PL"}, {25, "RU"},
    {29, "SV"}, {30, "TH"},
};

constexpr uint16_t kChinese = 4, kEnglish = 9, kPortuguese = 22;

uint16_t Primary(uint16_t language) { return language & 0x3FF; }
uint16_t Sub(uint16_t language) { return language >> 10; }

}  // namespace

const char* GetLanguageCode(uint16_t userLanguage, uint16_t systemLanguage)
{
    const uint16_t primary = Primary(userLanguage);
    if (primary == kChinese) {
        if (Primary(systemLanguage) == kEnglish) return "EN";
        return Sub(userLanguage) == 2 ? "ZHCN" : "ZHTW";
    }
    // Only Brazil's Portuguese has a library; the empty code makes the caller fall back to English.
    if (primary == kPortuguese) return Sub(userLanguage) == 1 ? "PT" : "";
    for (const LanguageCode& entry : kCodes)
        if (entry.primary == primary) return entry.code;
    return "EN";
}
