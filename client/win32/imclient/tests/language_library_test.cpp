// The choice of the language library in a temporary program folder holding copies of QPCLEN.DLL under
// the names the case needs, and the right-to-left switch.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/language_library.h"
#include "client/win32/tests/registration_util.h"

namespace {

using namespace qpcl;

// Serves as the system language wherever the command line or the setting is to decide, so that
// QPCLEN.DLL comes up as the system's choice.
constexpr LANGID kEnglishUs = MAKELANGID(0x09, 1);

// The folder name depends on the process id alone, so two test processes keep apart, while two
// objects alive at once in one process would share a folder and the first one destroyed would
// empty it.
class LanguageFolder {
  public:
    explicit LanguageFolder(const std::vector<std::wstring>& names)
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"qpcl-language-" + std::to_wstring(GetCurrentProcessId());
        std::filesystem::create_directories(path_);
        // Whatever its name, a copy has the content of QPCLEN.DLL, which is why one string check
        // fits all cases that load.
        for (const std::wstring& name : names)
            CopyFileW((qpwintest::ExeFolder() + L"QPCLEN.DLL").c_str(), (path_ + L"\\" + name).c_str(), FALSE);
    }
    ~LanguageFolder()
    {
        std::error_code ec;
        // The error_code overload reports a failure without throwing, as a destructor has to. A
        // file that cannot be deleted stays behind unnoticed.
        std::filesystem::remove_all(path_, ec);
    }
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

TEST(LanguageLibrary, TheCommandLineThenTheSettingThenTheSystemThenEnglish)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> files;
        std::wstring language, country, setting;
        LANGID user;
        // The file names in the order of the attempts, including the one that loaded.
        std::vector<std::wstring> tried;
        bool loads;
        std::wstring chosenLanguage, chosenCountry;
    };
    // In the first case FR and DE have no file and the system's EN loads, so three names are
    // tried. With no library at all EN appears twice, once for the system language and once as the
    // last resort. A system language without a code gives the bare QPCL.DLL before English.
    const Case cases[] = {
        {"command line library missing", {L"QPCLEN.DLL"}, L"FR", L"", L"DE", kEnglishUs,
         {L"QPCLFR.DLL", L"QPCLDE.DLL", L"QPCLEN.DLL"}, true, L"EN", L""},
        {"setting ZHTW", {L"QPCLZHTW.DLL"}, L"", L"", L"ZHTW", kEnglishUs, {L"QPCLZHTW.DLL"}, true, L"ZH", L"TW"},
        {"setting ENG", {L"QPCLEN.DLL"}, L"", L"", L"ENG", MAKELANGID(0x07, 1), {L"QPCLEN.DLL"}, true, L"EN", L""},
        {"Brazilian Portuguese", {L"QPCLPT.DLL"}, L"", L"", L"", MAKELANGID(0x16, 1), {L"QPCLPT.DLL"}, true,
         L"PT", L""},
        {"Portuguese", {L"QPCLPTPT.DLL"}, L"", L"", L"", MAKELANGID(0x16, 2), {L"QPCLPTPT.DLL"}, true, L"PT", L"PT"},
        {"Chinese of China", {L"QPCLEN.DLL"}, L"", L"", L"", MAKELANGID(0x04, 2), {L"QPCLZHCN.DLL", L"QPCLEN.DLL"},
         true, L"EN", L""},
        {"unknown system language", {L"QPCLEN.DLL"}, L"", L"", L"", MAKELANGID(0x42, 1),
         {L"QPCL.DLL", L"QPCLEN.DLL"}, true, L"EN", L""},
        {"no library at all", {}, L"IT", L"", L"", kEnglishUs, {L"QPCLIT.DLL", L"QPCLEN.DLL", L"QPCLEN.DLL"}, false,
         L"", L""},
        {"codes that are no letters", {L"QPCLEN.DLL"}, L"..", L"\\x", L"./", kEnglishUs, {L"QPCLEN.DLL"}, true,
         L"EN", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageFolder folder(c.files);
        LanguageChoice choice = ChooseLanguageLibrary({folder.Path(), c.language, c.country, c.setting, c.user});
        EXPECT_EQ(choice.tried, c.tried);
        EXPECT_EQ(choice.module != nullptr, c.loads);
        EXPECT_EQ(choice.language, c.chosenLanguage);
        EXPECT_EQ(choice.country, c.chosenCountry);
        if (choice.module != nullptr) {
            wchar_t name[64] = {};
            LoadStringW(choice.module, 14, name, 64);
            EXPECT_STREQ(name, L"Varden Quillpost");
            // The module must go before `folder` leaves scope: Windows does not delete a loaded
            // DLL, and the leftover would be there for the next case to find.
            FreeLibrary(choice.module);
        }
    }
}

TEST(LanguageLibrary, ArabicAndHebrewInAnyCaseMirrorTheProcess)
{
    struct Case {
        const wchar_t* language;
        bool mirrored;
    };
    const Case cases[] = {{L"EN", false}, {L"iw", true}, {L"Ar", true}, {L"IT", false}};
    for (const Case& c : cases) {
        State().rightToLeft = false;
        EXPECT_EQ(ApplyRightToLeft(c.language), c.mirrored);
        EXPECT_EQ(State().rightToLeft, c.mirrored);
        DWORD layout = 0;
        GetProcessDefaultLayout(&layout);
        EXPECT_EQ((layout & LAYOUT_RTL) != 0, c.mirrored);
        // The layout belongs to the whole process and would mirror windows that later tests
        // create; left set after "Ar", it could also fail "IT".
        SetProcessDefaultLayout(0);
    }
    State().rightToLeft = false;
}

TEST(LanguageLibrary, LanguageCodesOfWindowsLanguages)
{
    struct Case {
        LANGID id;
        const wchar_t* language;
        const wchar_t* country;
    };
    // The sublanguage decides the country: Portuguese 1 leaves it empty and 2 gives PT. The last
    // language has no code, so both strings come back empty.
    const Case cases[] = {
        {MAKELANGID(0x01, 1), L"AR", L""}, {MAKELANGID(0x04, 1), L"ZH", L"TW"}, {MAKELANGID(0x04, 2), L"ZH", L"CN"},
        {MAKELANGID(0x0D, 1), L"IW", L""}, {MAKELANGID(0x16, 2), L"PT", L"PT"}, {MAKELANGID(0x16, 1), L"PT", L""},
        {MAKELANGID(0x1E, 1), L"TH", L""}, {MAKELANGID(0x08, 1), L"", L""},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that an output the function leaves untouched does not pass for an
        // empty one.
        std::wstring language = L"xx", country = L"yy";
        LanguageCodeFromLangId(c.id, &language, &country);
        EXPECT_EQ(language, c.language) << c.id;
        EXPECT_EQ(country, c.country) << c.id;
    }
}

}  // namespace
