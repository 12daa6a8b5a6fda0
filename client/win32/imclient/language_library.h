// The language resource library ("QPCL" + language + country + ".DLL" in the program's folder), chosen
// at start-up and loaded as a data file (its resources only, none of its code), and the optional
// branding library "QPCB32.DLL". Right-to-left languages (AR, IW) mirror the process. Start-up, main
// thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qpcl {

// Language and country codes of a Windows language id; both empty for a language outside the table.
void LanguageCodeFromLangId(LANGID id, std::wstring* language, std::wstring* country);

// The library "<prefix><language><country>.DLL" of `folder` (no trailing separator), or null. Codes
// are at most two letters; anything else in them loads nothing.
HMODULE LoadLanguageDllFrom(const std::wstring& folder, const wchar_t* prefix, const std::wstring& language,
                            const std::wstring& country, std::vector<std::wstring>* tried = nullptr);
// The same in the program's folder.
HMODULE LoadLanguageDll(const wchar_t* prefix, const std::wstring& language, const std::wstring& country);

// What the choice of the language starts from, and what it found.
struct LanguageRequest {
    std::wstring folder;           // where the libraries are
    std::wstring language;         // the command line's codes (may be empty)
    std::wstring country;
    std::wstring setting;          // the "Language" setting
    LANGID userLanguage = 0;       // the user's default language id
};
struct LanguageChoice {
    HMODULE module = nullptr;
    std::wstring language;
    std::wstring country;
    std::vector<std::wstring> tried;  // file names in the order they were tried
};
// Command line, then the setting, then the user's language, then "EN".
LanguageChoice ChooseLanguageLibrary(const LanguageRequest& request);

// Chooses and loads the language library for the process (codes of the command line in State()),
// mirrors the process for AR and IW and writes "CurrentLanguage"; false, after the fixed message box,
// when no library loads.
bool LoadLanguageLibrary();
// Switches to right-to-left when `language` is AR or IW (any case) and the system can; true then.
bool ApplyRightToLeft(const std::wstring& language);
// Loads "QPCB32.DLL" of the program's folder when present; always true.
bool LoadBrandingLibrary();

}  // namespace qpcl
