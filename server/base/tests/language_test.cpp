// Language module: codes and numbers, the locale map, module life, message look-up, calendar names, and
// translation through a message catalogue built by the test.
#include "server/base/language.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <libintl.h>
#endif

#include "server/base/memory_manager.h"
#include "server/base/message_format.h"
#include "server/base/result_codes.h"
#include "server/base/tests/temp_folder.h"
#include "server/base/tests/test_env.h"

namespace {

using qptest::SetEnv;

// Sets an environment variable for its scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before the change, because the pointer from getenv may no longer
        // be valid once the environment is modified.
        if (const char* old = std::getenv(name)) old_ = old;
        SetEnv(name, value);
    }
    // A variable that was not set before is handed back as null, not as an empty text.
    ~ScopedEnv() { SetEnv(name_.c_str(), old_ ? old_->c_str() : nullptr); }

  private:
    std::string name_;
    // Holds no value if the variable was not set, which differs from a variable set to an empty
    // text.
    std::optional<std::string> old_;
};

// A GNU message catalogue (.mo) holding the given translations, written byte by byte.
std::string MoFile(std::map<std::string, std::string> translations)
{
    // gettext reads the character set from the entry whose original is empty. It is added before
    // the count is taken because it fills a place in both tables like any other entry.
    translations[""] = "Content-Type: text/plain; charset=UTF-8\n";  // the header entry
    const uint32_t count = static_cast<uint32_t>(translations.size());
    // The header is seven 32-bit numbers, 28 bytes, and each table entry is a length and an
    // offset, 8 bytes. With three translations and the header entry, count is 4: the originals'
    // table starts at 28, the translations' table at 60 and the strings at 92.
    const uint32_t originals = 28, translated = originals + 8 * count;
    std::string tables, strings;
    uint32_t offset = translated + 8 * count;
    std::string origTable, transTable;
    // Writes the lowest byte first whatever the machine's own order; a reader recognises the byte
    // order from the magic number at the start of the file.
    const auto put32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // std::map keeps the originals sorted, as the catalogue's binary search needs.
    for (const auto& [from, to] : translations) {
        // The stored length leaves out the terminator, but the offset steps over it. The empty
        // header original at 92 has length 0, so the next original starts at 93.
        put32(origTable, static_cast<uint32_t>(from.size()));
        put32(origTable, offset);
        offset += static_cast<uint32_t>(from.size()) + 1;
        strings += from + '\0';
    }
    // The offset runs on from the last original. Walking the same map again keeps the order, so
    // entry i of this table is the translation of entry i of the other.
    for (const auto& [from, to] : translations) {
        put32(transTable, static_cast<uint32_t>(to.size()));
        put32(transTable, offset);
        offset += static_cast<uint32_t>(to.size()) + 1;
        strings += to + '\0';
    }
    std::string mo;
    // Header order: magic number, format revision, number of entries, offsets of the two tables,
    // then size and offset of the hash table.
    put32(mo, 0x950412DE);
    put32(mo, 0);
    put32(mo, count);
    put32(mo, originals);
    put32(mo, translated);
    put32(mo, 0);  // no hash table
    // With a hash table of size 0 this offset is simply the end of the two tables, where the
    // strings begin.
    put32(mo, translated + 8 * count);
    return mo + origTable + transTable + strings;
}

}  // namespace

TEST(LanguageCodes, NumbersOfTheThreeTables)
{
    struct Case {
        const char* code;
        const char* platform;
        uint32_t number;
    };
    // Codes and platforms match in any letter case. "en" is 12 without a platform and 56 for
    // "win", while "zh_CN" keeps its plain 42 for "win". An unknown platform falls back to the
    // plain number, and a code without a number gives 135.
    const Case cases[] = {
        {"af", nullptr, 0},      {"EN", nullptr, 12},    {"de_ch", nullptr, 8},   {"ja", nullptr, 25},
        {"zh_CN", nullptr, 42},  {"zh_TW", nullptr, 43}, {"en_CA", nullptr, 135}, {"xx", nullptr, 135},
        {nullptr, nullptr, 135}, {"af", "win", 44},      {"en", "WIN", 56},       {"tr", "win", 85},
        {"zh_CN", "win", 42},    {"zh_TW", "win", 43},   {"af", "unix", 88},      {"zh_TW", "mac", 131},
        {"en", "os2", 12},       {"xx", "win", 135},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code ? c.code : "(null)") + "/" + (c.platform ? c.platform : "-"));
        // Without a platform the two functions must agree, so these rows are checked through both.
        if (c.platform == nullptr) {
            EXPECT_EQ(ZdpLangCodeToId(c.code), c.number);
        }
        EXPECT_EQ(ZdpLangPlatformCodeToId(c.code, c.platform), c.number);
    }

    struct Back {
        uint32_t number;
        const char* code;
        RESULT plainRc;
    };
    // plainRc is the result of ZdpLangIdToPlainCode, which knows only the plain numbers: 44 reads
    // back as "af" through ZdpLangIdToCode, but here it is an error and "en" is written.
    // ZdpLangIdToCode gives "en" and 0 even for numbers without a language, such as 86 and 500.
    const Back backs[] = {
        {12, "en", 0},
        {8, "de_CH", 0},
        {43, "zh_TW", 0},
        {44, "af", ZDPLANG_ERR_UNKNOWN_LANG},
        {85, "tr", ZDPLANG_ERR_UNKNOWN_LANG},
        {88, "af", ZDPLANG_ERR_UNKNOWN_LANG},
        {131, "zh_TW", ZDPLANG_ERR_UNKNOWN_LANG},
        {86, "en", ZDPLANG_ERR_UNKNOWN_LANG},
        {500, "en", ZDPLANG_ERR_UNKNOWN_LANG},
    };
    for (const auto& b : backs) {
        SCOPED_TRACE(b.number);
        char code[ZDP_LANG_CODE_SIZE] = "?";
        EXPECT_EQ(ZdpLangIdToCode(b.number, code), 0);
        EXPECT_STREQ(code, b.code);
        char plain[ZDP_LANG_CODE_SIZE] = "?";
        EXPECT_EQ(ZdpLangIdToPlainCode(b.number, plain), b.plainRc);
        EXPECT_STREQ(plain, b.plainRc == 0 ? b.code : "en");
    }
    // The unknown number is the exception to the "en" fallback: the call succeeds and leaves the
    // buffer as it was.
    char untouched[ZDP_LANG_CODE_SIZE] = "?";
    EXPECT_EQ(ZdpLangIdToCode(ZDP_LANG_UNKNOWN, untouched), 0);
    EXPECT_STREQ(untouched, "?");
    EXPECT_EQ(ZdpLangIdToCode(12, nullptr), ZDPLANG_ERR_NULL_OUTPUT);
    EXPECT_EQ(ZdpLangIdToPlainCode(12, nullptr), ZDPLANG_ERR_NULL_OUTPUT);

    // 25, 42 and 43 are the plain numbers of "ja", "zh_CN" and "zh_TW". The platform number 131
    // also reads back as "zh_TW" but is not counted as double-byte.
    for (uint32_t n = 0; n < 140; ++n)
        EXPECT_EQ(ZdpLangIsDoubleByte(n), n == 25 || n == 26 || n == 42 || n == 43 ? 1 : 0) << n;
}

TEST(LanguageCodes, LocaleMap)
{
    struct Case {
        const char* locale;
        const char* code;
    };
    // "en" is also the answer for a locale the map does not hold, such as "de_DE", and for an
    // empty or null name. A language and its regional form can differ: "es" gives "ea", but
    // "es_ES" gives "es".
    const Case cases[] = {
        {"de_CH", "de_CH"}, {"en_US.UTF-8", "en"}, {"POSIX", "en"}, {"posix", "en"}, {"C", "en"},
        {"en_oz", "en_AU"}, {"en_ce", "en_CA"},    {"es", "ea"},    {"es_ES", "es"}, {"fr_ch", "ch"},
        {"zh", "zh_TW"},    {"ZH_CN", "zh_CN"},    {"iw", "he"},    {"ga", "gd"},    {"jp", "ja"},
        {"si", "sl"},       {"de_DE", "en"},       {"", "en"},      {nullptr, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale ? c.locale : "(null)");
        EXPECT_STREQ(ZdpLangLocaleToCode(c.locale), c.code);
    }
    EXPECT_EQ(ZdpLangCodeToId(ZdpLangLocaleToCode("de_CH")), 8u);
    // The map can give a code that has no number: "en_ca" becomes "en_CA", which ZdpLangCodeToId
    // does not know.
    EXPECT_EQ(ZdpLangCodeToId(ZdpLangLocaleToCode("en_ca")), ZDP_LANG_UNKNOWN);

    // The test process runs in the "C" locale.
    char code[ZDP_LANG_CODE_SIZE] = "?";
    EXPECT_EQ(ZdpLangGetLocaleLanguage(code), 0);
    EXPECT_STREQ(code, "en");
    // A null buffer is accepted here, unlike in ZdpLangIdToCode, which returns an error for it.
    EXPECT_EQ(ZdpLangGetLocaleLanguage(nullptr), 0);
}

TEST(LanguageModule, CreateAndDestroy)
{
    const char* table[] = {"zero", "one", "two", nullptr};
    // Starts as a non-null value, so the check below shows that a failed creation sets the handle
    // to null.
    MM_VOID lang = reinterpret_cast<MM_VOID>(uintptr_t{1});
    EXPECT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, nullptr, table), ZDPLANG_ERR_NULL_OUTPUT);
    EXPECT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &lang, nullptr), ZDPLANG_ERR_NO_MESSAGE);
    EXPECT_EQ(lang, nullptr);

    struct Case {
        const char* code;
        uint32_t number;
        uint32_t doubleByte;
    };
    // An empty or null code selects English, number 12. An unknown code still creates a module,
    // with number 135.
    const Case cases[] = {{"ja", 25, 1}, {"zh_tw", 43, 1}, {"de", 7, 0},
                          {"", 12, 0},   {nullptr, 12, 0}, {"xx", 135, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code ? c.code : "(null)");
        ASSERT_EQ(ZdpLangCreate(c.code, 1, 2, 3, 4, 5, &lang, table), 0);
        KtrmmLockGuard<ZDP_LANG> module(lang);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->languageNumber, c.number);
        EXPECT_EQ(module->doubleByte, c.doubleByte);
        // The table ends at its null entry, which is not counted.
        EXPECT_EQ(module->messageCount, 3u);
        // The module keeps the address of the caller's table and makes no copy, so the table must
        // live as long as the module.
        EXPECT_EQ(module->table, table);
        EXPECT_EQ(ZdpLangDestroy(&lang), 0);
        EXPECT_EQ(lang, nullptr);
    }
    EXPECT_EQ(ZdpLangDestroy(&lang), 0);  // a null handle
    EXPECT_EQ(ZdpLangDestroy(nullptr), ZDPLANG_ERR_NO_MODULE);
}

TEST(LanguageModule, GetMessage)
{
    const char* table[] = {"Enabled", "0123456789", nullptr};
    MM_VOID lang = nullptr;
    ASSERT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &lang, table), 0);
    // "Enabled" and its terminator fill the eight bytes exactly. The ten digits are cut to seven,
    // still terminated, and the cut is reported.
    char buffer[8];
    EXPECT_EQ(ZdpLangGetMessage(lang, 0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Enabled");
    EXPECT_EQ(ZdpLangGetMessage(lang, 1, buffer, sizeof buffer), ZDPLANG_ERR_CUT);
    EXPECT_STREQ(buffer, "0123456");
    // Number 2 is the place of the null entry, the first number past the last message.
    EXPECT_EQ(ZdpLangGetMessage(lang, 2, buffer, sizeof buffer), ZDPLANG_ERR_NO_MESSAGE);
    EXPECT_EQ(ZdpLangGetMessage(lang, 0xFFFF, buffer, sizeof buffer), ZDPLANG_ERR_NO_MESSAGE);
    EXPECT_EQ(ZdpLangGetMessage(lang, 0, nullptr, 8), ZDPLANG_ERR_NULL_OUTPUT);
    EXPECT_EQ(ZdpLangGetMessage(nullptr, 0, buffer, sizeof buffer), ZDPLANG_ERR_NO_MODULE);
    // With a size of 0 there is no room even for a terminator, so the buffer must stay untouched.
    buffer[0] = 'x';
    EXPECT_EQ(ZdpLangGetMessage(lang, 0, buffer, 0), ZDPLANG_ERR_CUT);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(ZdpLangDestroy(&lang), 0);
}

TEST(LanguageModule, CalendarNames)
{
    const std::string longName(120, 'n');
    const char* table[] = {"", "N;noon", "Dec", "plain", longName.c_str(), nullptr};
    MM_VOID lang = nullptr;
    ASSERT_EQ(ZdpLangCreate("en", 0, 0, 0, 0, 0, &lang, table), 0);
    EXPECT_EQ(ZdpLangLoadNames(nullptr, nullptr), ZDPLANG_ERR_NO_MODULE);
    EXPECT_EQ(ZdpLangLoadNames(lang, nullptr), ZDPLANG_ERR_NULL_OUTPUT);

    // Each element gives the message number for the name slot of the same index. 0 means no name,
    // so slots left at 0 stay null.
    uint16_t numbers[KTRD_NAME_COUNT] = {};
    numbers[40] = 1;
    numbers[30] = 2;
    numbers[61] = 4;
    ASSERT_EQ(ZdpLangLoadNames(lang, numbers), 0);
    {
        KtrmmLockGuard<ZDP_LANG> module(lang);
        // Message 1 is "N;noon": the name ends before the semicolon.
        EXPECT_STREQ(module->names[40], "N");
        EXPECT_STREQ(module->names[30], "Dec");
        EXPECT_EQ(std::string(module->names[61]), longName.substr(0, ZDP_LANG_NAME_MAX));
        EXPECT_EQ(module->names[0], nullptr);
    }

    // A failure stops the loading: earlier slots are kept, later ones stay empty.
    numbers[35] = 99;
    numbers[50] = 3;
    EXPECT_EQ(ZdpLangLoadNames(lang, numbers), ZDPLANG_ERR_NO_MESSAGE);
    {
        KtrmmLockGuard<ZDP_LANG> module(lang);
        EXPECT_STREQ(module->names[30], "Dec");
        // The first load had put "N" here, so this null shows that a load clears the old names
        // before it fills the slots.
        EXPECT_EQ(module->names[40], nullptr);
        EXPECT_EQ(module->names[50], nullptr);
    }
    EXPECT_EQ(ZdpLangDestroy(&lang), 0);
}

// The catalogue folder lies under a private QP_ROOT; the catalogue reorders the arguments of one message
// and gives another a conversion of the wrong kind, which must write nothing rather than misread it.
TEST(LanguageCatalogue, TranslatesThroughTheCatalogue)
{
    TempFolder root;
    // The number comes from the folder's path, so runs in different folders normally use different
    // domain names.
    const std::string domain = "qptest" + std::to_string(std::hash<std::string>{}(root.path()) % 100000);
    // gettext looks for language/LC_MESSAGES/domain.mo below the bound folder, so the path up to
    // "locale" must be the one ZdpLangBindDomain derives from QP_ROOT.
    const std::filesystem::path folder =
        std::filesystem::path(root.path()) / "opt/varden/quillpost/locale/de/LC_MESSAGES";
    std::filesystem::create_directories(folder);
    WriteFile((folder / (domain + ".mo")).string(), MoFile({
                                                        {"Hello %s1 and %s2", "Hallo %s2 und %s1"},
                                                        {"Count: %d1", "Anzahl: %s1 (%d1)"},
                                                        {"Enabled", "Aktiviert"},
                                                    }));

    // With a null locale setlocale only reports the current one. The text is copied because later
    // calls may overwrite it.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
#if !defined(_WIN32)
    const std::string savedDomain = textdomain(nullptr);
#endif
    {
        ScopedEnv rootVar("QP_ROOT", root.c_str());
        // gettext ignores LANGUAGE in the plain "C" locale, so another locale is named here. The
        // variables must be in place before the domain is bound.
        ScopedEnv all("LC_ALL", "C.UTF-8");
        ScopedEnv language("LANGUAGE", "de");
        EXPECT_EQ(ZdpLangBindDomain(nullptr, nullptr), ZDPLANG_ERR_NULL_OUTPUT);
        ASSERT_EQ(ZdpLangBindDomain(domain.c_str(), nullptr), 0);

        const char* table[] = {"Hello %s1 and %s2", "Count: %d1", "Enabled", "Disabled", nullptr};
        MM_VOID lang = nullptr;
        ASSERT_EQ(ZdpLangCreate("de", 0, 0, 0, 0, 0, &lang, table), 0);
        char out[64];
        EXPECT_EQ(ZdpLangFormatMessage(lang, out, sizeof out, 0, nullptr, "a", "b"), 0);
        // Kept in a string because the next call reuses the buffer, and the expected text differs
        // by platform below.
        std::string reordered = out;
        EXPECT_EQ(ZdpLangFormatMessage(lang, out, sizeof out, 1, nullptr, 5u), 0);
        std::string mismatched = out;
        EXPECT_EQ(ZdpLangGetMessage(lang, 2, out, sizeof out), 0);
        std::string enabled = out;
        // The catalogue has no entry for "Disabled", so the English text comes back on each
        // platform.
        EXPECT_EQ(ZdpLangGetMessage(lang, 3, out, sizeof out), 0);
        EXPECT_STREQ(out, "Disabled");
#if defined(_WIN32)
        // No catalogue in the Windows flavour: every text stays English.
        EXPECT_EQ(reordered, "Hello a and b");
        EXPECT_EQ(mismatched, "Count: 5");
        EXPECT_EQ(enabled, "Enabled");
#else
        EXPECT_EQ(reordered, "Hallo b und a");
        // The translation asks for argument 1 as text, but the original declares it a number. That
        // conversion writes nothing, which leaves two spaces, and "%d1" still prints 5.
        EXPECT_EQ(mismatched, "Anzahl:  (5)");
        EXPECT_EQ(enabled, "Aktiviert");
#endif
        EXPECT_EQ(ZdpLangDestroy(&lang), 0);
    }
#if !defined(_WIN32)
    // The domain and the locale belong to the whole process, so they are put back for the tests
    // that follow.
    textdomain(savedDomain.c_str());
#endif
    std::setlocale(LC_ALL, savedLocale.c_str());
}
