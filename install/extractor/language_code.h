// The installer's language code: picks which language library of the package ("imcs<code>.dll") holds
// the texts for the user's language.
#pragma once

#include <cstdint>

// The code for the user's default language id (primary language in the low 10 bits, sublanguage above),
// given the system's default language id: "EN" for any language without a library; the empty code for
// Portuguese other than Brazil's; Chinese on an English system gets "EN".
const char* GetLanguageCode(uint16_t userLanguage, uint16_t systemLanguage);
