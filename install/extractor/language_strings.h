// The installer's texts: the language library the package carries, picked by the user's language.
#pragma once

#include <cstddef>

inline constexpr size_t EXTRACTOR_TEXT_SIZE = 512;

// The eight texts of the language library (ids 11, 12, 13, 16-20 of resource_ids.h).
struct ExtractorTexts {
    char title[EXTRACTOR_TEXT_SIZE];
    char text[EXTRACTOR_TEXT_SIZE];
    char noDialog[EXTRACTOR_TEXT_SIZE];
    char caption[EXTRACTOR_TEXT_SIZE];
    char diskFull[EXTRACTOR_TEXT_SIZE];
    char failed[EXTRACTOR_TEXT_SIZE];
    char noProgressBar[EXTRACTOR_TEXT_SIZE];
    char noSetup[EXTRACTOR_TEXT_SIZE];
};

// Extracts "client\win32\imcs<code>.dll" (or the "EN" one when the package lacks it) into `folder`
// and writes its full path to `path` (size bytes). False when the package carries neither.
bool ExtractLanguageResource(const char* folder, char* path, size_t size);
// Extracts the language library and reads the eight texts from it (as data: none of its code runs).
// False when there is no library or it does not load.
bool LoadLanguageStrings(const char* folder, ExtractorTexts* texts);
