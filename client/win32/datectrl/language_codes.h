// Two-letter codes of the date controls' language libraries ("qpcdFR.dll"): the code for a Windows
// language and the language identifier for a code. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qpcd {

// Code of the language library for a Windows language identifier; empty when the language has none
// (Portuguese other than Brazilian). Unknown languages give "EN".
std::string CodeForLanguage(uint16_t langId);
// Language identifier of a code, compared case-sensitively; 0 for codes without one ("EN" among them).
uint16_t LanguageForCode(const std::string& code);
// The library file name for a code: "qpcd" + the code right-aligned in two characters + ".dll".
std::wstring LanguageLibraryName(const std::string& code);
// True when the primary language reads right to left (Arabic, Hebrew).
bool IsRightToLeft(uint16_t langId);

}  // namespace qpcd
