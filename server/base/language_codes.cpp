// Language codes and numbers: the 44 codes numbered three ways (plain, Windows, ISO) and the map from
// process locale names to codes.
#include <cstring>
#include <iterator>

#include "server/base/ascii_case.h"
#include "server/base/language.h"
#include "server/base/result_codes.h"

namespace {

// Converts between language codes, language numbers and process locale names by linear search of
// two constant tables. A code's position in kCodes is its plain number, and the Windows and ISO
// numberings are offsets from that position, so the order of this table fixes all three. Code
// lookups go through CodeIndex, whose result kCodeCount means "not found"; the reverse routines
// subtract the offset again and copy the code into the caller's buffer.
constexpr const char* kCodes[] = {
    "af",    "ar", "bg", "ca", "ch", "cs", "da", "de",    "de_CH", "el",    "en_AU",
    "en_GB", "en", "es", "ea", "et", "fi", "fr", "fr_CA", "gd",    "he",    "hr",
    "hu",    "is", "it", "ja", "ko", "lt", "lv", "nl",    "no",    "pl",    "pt",
    "pt_BR", "ro", "ru", "sk", "sl", "sq", "sv", "th",    "tr",    "zh_CN", "zh_TW",
};
constexpr uint32_t kCodeCount = std::size(kCodes);
// The numbers are positions, so a code inserted in the middle would renumber those after it.
static_assert(kCodeCount == 44);

// The Windows table numbers every code from 44 on, except the two Chinese codes, which keep their plain
// numbers 42 and 43.
constexpr uint32_t kWindowsFirst = 44;
// Windows numbers thus run from 44 to 85; 86 and 87 belong to no numbering.
constexpr uint32_t kWindowsKeepsPlainFrom = 42;
constexpr uint32_t kIsoFirst = 88;

struct LocalePair {
    const char* locale;
    const char* code;
};
// First match wins.
constexpr LocalePair kLocaleMap[] = {
    {"POSIX", "en"},    {"en_us", "en"},    {"en_oz", "en_AU"}, {"en_au", "en_AU"}, {"en_ca", "en_CA"},
    {"en_ce", "en_CA"}, {"en_gb", "en_GB"}, {"en_uk", "en_GB"}, {"en", "en"},       {"iso", "en"},
    {"de_ch", "de_CH"}, {"de", "de"},       {"es_ea", "ea"},    {"es_es", "es"},    {"es", "ea"},
    {"fr_ca", "fr_CA"}, {"fr_ch", "ch"},    {"fr", "fr"},       {"af", "af"},       {"ar", "ar"},
    {"ca", "ca"},       {"ch", "ch"},       {"zh_cn", "zh_CN"}, {"zh_tw", "zh_TW"}, {"zh", "zh_TW"},
    {"cs", "cs"},       {"da", "da"},       {"ga", "gd"},       {"el", "el"},       {"iw", "he"},
    {"hr", "hr"},       {"hu", "hu"},       {"is", "is"},       {"it", "it"},       {"ja", "ja"},
    {"jp", "ja"},       {"ko", "ko"},       {"nl", "nl"},       {"no", "no"},       {"pl", "pl"},
    {"pt_br", "pt_BR"}, {"pt", "pt"},       {"ru", "ru"},       {"si", "sl"},       {"sl", "sl"},
    {"sk", "sk"},       {"fi", "fi"},       {"sv", "sv"},       {"th", "th"},       {"tr", "tr"},
    {"C", "en"},
};
static_assert(std::size(kLocaleMap) == 51);

// The index of `code` in kCodes, or kCodeCount.
uint32_t CodeIndex(const char* code)
{
    if (code == nullptr) return kCodeCount;
    for (uint32_t i = 0; i < kCodeCount; ++i)
        if (EqualsNoCase(code, kCodes[i])) return i;
    return kCodeCount;
}

// No length is passed, so the buffer must have room for the longest code and its terminator: 6
// bytes for "de_CH".
void CopyCode(const char* code, char* buffer)
{
    std::memcpy(buffer, code, std::strlen(code) + 1);
}

}  // namespace

// A null name, or one without an entry, gives "en", so the result is never null.
const char* ZdpLangLocaleToCode(const char* localeName)
{
    if (localeName != nullptr)
        for (const auto& pair : kLocaleMap)
            if (EqualsNoCase(localeName, pair.locale)) return pair.code;
    return "en";
}

uint32_t ZdpLangCodeToId(const char* code)
{
    const uint32_t i = CodeIndex(code);
    return i < kCodeCount ? i : ZDP_LANG_UNKNOWN;
}

uint32_t ZdpLangPlatformCodeToId(const char* code, const char* platform)
{
    const uint32_t i = CodeIndex(code);
    if (i == kCodeCount) return ZDP_LANG_UNKNOWN;
    // "ja" is at index 25 and becomes 69 here, while "zh_CN" stays 42. For "mac" or "unix" they
    // become 113 and 130; a null or other platform gives the plain number.
    if (platform != nullptr && EqualsNoCase(platform, "win"))
        return i >= kWindowsKeepsPlainFrom ? i : kWindowsFirst + i;
    if (platform != nullptr && (EqualsNoCase(platform, "mac") || EqualsNoCase(platform, "unix")))
        return kIsoFirst + i;
    return i;
}

RESULT ZdpLangIdToCode(uint32_t number, char* buffer)
{
    if (buffer == nullptr) return ZDPLANG_ERR_NULL_OUTPUT;
    // This case succeeds without writing, so the caller's buffer keeps what it held.
    if (number == ZDP_LANG_UNKNOWN) return QP_OK;
    if (number < kCodeCount)
        CopyCode(kCodes[number], buffer);
    else if (number >= kWindowsFirst && number < kWindowsFirst + kWindowsKeepsPlainFrom)
        CopyCode(kCodes[number - kWindowsFirst], buffer);
    else if (number >= kIsoFirst && number < kIsoFirst + kCodeCount)
        CopyCode(kCodes[number - kIsoFirst], buffer);
    else
        CopyCode("en", buffer);
    return QP_OK;
}

RESULT ZdpLangIdToPlainCode(uint32_t number, char* buffer)
{
    if (buffer == nullptr) return ZDPLANG_ERR_NULL_OUTPUT;
    if (number < kCodeCount) {
        CopyCode(kCodes[number], buffer);
        return QP_OK;
    }
    // Windows and ISO numbers end here too: 69 yields "en" plus the error, not "ja".
    CopyCode("en", buffer);
    return ZDPLANG_ERR_UNKNOWN_LANG;
}

int ZdpLangIsDoubleByte(uint32_t number)
{
    // Plain numbers of ja, ko, zh_CN and zh_TW. The Windows number 69 for ja gives 0.
    return number == 25 || number == 26 || number == 42 || number == 43 ? 1 : 0;
}
