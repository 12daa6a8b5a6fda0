// Choosing and loading the language and branding libraries.
#include "client/win32/imclient/language_library.h"

#include <cwctype>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/registry_key.h"

namespace qpcl {

namespace {

// Picks the resource library that matches the wanted language and loads it for the process.
// LoadLanguageLibrary gathers the command line's codes, the setting and the user's language id
// into a LanguageRequest; ChooseLanguageLibrary works from that request alone and tries one file
// name after another through LoadLanguageDllFrom. The outcome goes into State() and the registry,
// and ApplyRightToLeft must run before the first window is made.
struct LanguageRow {
    WORD primary;
    const wchar_t* language;
};

constexpr LanguageRow kLanguages[] = {
    {0x01, L"AR"}, {0x04, L"ZH"}, {0x05, L"CS"}, {0x06, L"DA"}, {0x07, L"DE"}, {0x09, L"EN"}, {0x0A, L"ES"},
    {0x0B, L"FI"}, {0x0C, L"FR"}, {0x0D, L"IW"}, {0x0E, L"HU"}, {0x10, L"IT"}, {0x11, L"JA"}, {0x12, L"KO"},
    {0x13, L"NL"}, {0x14, L"NO"}, {0x15, L"PL"}, {0x16, L"PT"}, {0x19, L"RU"}, {0x1D, L"SV"}, {0x1E, L"TH"},
};

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
// Fixed in the code because it is shown when no library with string resources could be loaded.
constexpr wchar_t kNoLanguageText[] =
    L"Varden Quillpost was unable to locate a valid language file.\n\rRe-install Varden Quillpost.";

// A code becomes part of a file name: only letters.
bool LettersOnly(const std::wstring& code)
{
    // An empty code passes, as a language without a country is normal.
    for (wchar_t c : code)
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) return false;
    return true;
}

}  // namespace

void LanguageCodeFromLangId(LANGID id, std::wstring* language, std::wstring* country)
{
    language->clear();
    country->clear();
    const WORD primary = PRIMARYLANGID(id);
    const WORD sub = SUBLANGID(id);
    for (const LanguageRow& row : kLanguages) {
        if (row.primary != primary) continue;
        *language = row.language;
        // Id 0x0804 has primary 0x04 and sublanguage 2, which gives ZH and CN; any other Chinese
        // sublanguage gets TW.
        if (primary == 0x04) *country = sub == 2 ? L"CN" : L"TW";
        // Id 0x0816 gives PT and PT, so QPCLPTPT.DLL; 0x0416 has sublanguage 1 and stays PT
        // without a country.
        if (primary == 0x16 && sub == 2) *country = L"PT";
        return;
    }
}

HMODULE LoadLanguageDllFrom(const std::wstring& folder, const wchar_t* prefix, const std::wstring& language,
                            const std::wstring& country, std::vector<std::wstring>* tried)
{
    // Cut before the letters are checked, so only the first two characters matter: "DEU" without a
    // country becomes QPCLDE.DLL.
    const std::wstring lang = language.substr(0, 2);
    const std::wstring ctry = country.substr(0, 2);
    if (!LettersOnly(lang) || !LettersOnly(ctry)) return nullptr;
    const std::wstring name = std::wstring(prefix) + lang + ctry + L".DLL";
    // Noted before loading, so names that fail to load are listed as well; codes refused above
    // leave no entry.
    if (tried != nullptr) tried->push_back(name);
    return LoadLibraryExW((folder + L"\\" + name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

HMODULE LoadLanguageDll(const wchar_t* prefix, const std::wstring& language, const std::wstring& country)
{
    return LoadLanguageDllFrom(GetFolderOfPath(ProgramPath()), prefix, language, country);
}

LanguageChoice ChooseLanguageLibrary(const LanguageRequest& request)
{
    LanguageChoice choice;
    const auto attempt = [&](const std::wstring& language, const std::wstring& country) {
        choice.language = language;
        choice.country = country;
        choice.module = LoadLanguageDllFrom(request.folder, L"QPCL", language, country, &choice.tried);
        return choice.module != nullptr;
    };
    // Without a language this step is skipped, even when a country was given.
    if (!request.language.empty() && attempt(request.language, request.country)) return choice;
    const std::wstring& setting = request.setting;
    const std::wstring fromSetting = setting.substr(0, 2);
    // "PTPT" splits into PT and PT, while "PT" or a three-letter setting gives no country.
    const std::wstring countryFromSetting = setting.size() >= 4 ? setting.substr(2, 2) : L"";
    if (!fromSetting.empty() && attempt(fromSetting, countryFromSetting)) return choice;
    std::wstring language, country;
    LanguageCodeFromLangId(request.userLanguage, &language, &country);
    // A user language outside the table leaves both codes empty, so this attempt is for plain
    // QPCL.DLL.
    if (attempt(language, country)) return choice;
    if (attempt(L"EN", L"")) return choice;
    // The last attempt left EN in the choice; a failed choice carries no codes, only the names
    // tried.
    choice.language.clear();
    choice.country.clear();
    return choice;
}

bool ApplyRightToLeft(const std::wstring& language)
{
    if (_wcsicmp(language.c_str(), L"AR") != 0 && _wcsicmp(language.c_str(), L"IW") != 0) return false;
    using SetLayoutProc = BOOL(WINAPI*)(DWORD);
    // Looked up once per process. USER32 is already loaded, and GetModuleHandleW adds no reference
    // that would have to be released.
    static const auto setDefaultLayout = reinterpret_cast<SetLayoutProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"USER32.DLL"), "SetProcessDefaultLayout")));
    if (setDefaultLayout == nullptr) return false;
    State().rightToLeft = true;
    // Affects only windows created afterwards.
    setDefaultLayout(LAYOUT_RTL);
    return true;
}

bool LoadLanguageLibrary()
{
    ClientState& state = State();
    // ApplyRightToLeft only ever sets this flag to true, so it is cleared here first.
    state.rightToLeft = false;
    LanguageRequest request;
    request.folder = GetFolderOfPath(ProgramPath());
    request.language = state.languageCode;
    request.country = state.countryCode;
    request.setting = CClientSettings::Global().GetLanguage();
    request.userLanguage = GetUserDefaultLangID();
    LanguageChoice choice = ChooseLanguageLibrary(request);
    if (choice.module == nullptr) {
        state.languageCode.clear();
        state.countryCode.clear();
        MessageBoxW(nullptr, kNoLanguageText, L"", MB_OK);
        return false;
    }
    state.languageLibrary = choice.module;
    state.languageCode = choice.language;
    state.countryCode = choice.country;
    ApplyRightToLeft(state.languageCode);
    CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
    const std::wstring& code = state.languageCode;
    // The size is in bytes and includes the terminator: "EN" is (2 + 1) * 2 = 6. The country is
    // not written.
    key.SetValue(L"CurrentLanguage", REG_SZ, code.c_str(), static_cast<DWORD>((code.size() + 1) * sizeof(wchar_t)));
    return true;
}

bool LoadBrandingLibrary()
{
    // Null when the file can't be loaded, so whoever uses the handle must allow for that.
    State().brandingLibrary = LoadLibraryExW(MakeModulePath(L"QPCB32.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return true;
}

}  // namespace qpcl
