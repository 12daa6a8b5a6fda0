// The date controls' language resource library: finding it, loading it as resources only, and the
// month and weekday name tables read from it. Everything here runs on the thread that owns the date
// windows; nothing is locked.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>

namespace qpcd {

// Resource numbers every language library holds.
enum : UINT {
    kStrTodayLabel = 105,   // label of the calendar's today row
    kStrNoDate = 106,       // the calendar's "no date" link row
    kStrBlankField = 107,   // text of a blank date field
    kStrFontFace = 108,     // font face of the calendar fonts
    kStrFirstMonth = 120,   // 120..131: January..December
    kStrFirstWeekday = 151, // 151..157: Sunday..Saturday
    kBmpToday = 200,        // 18 x 15 cells, pure green transparent
    kBmpDropArrow = 201,    // 13 x 11 cells, pure green transparent
};

struct LanguageLibrary {
    HMODULE module = nullptr;  // loaded as a data file: resources only, no code of it runs
    LANGID langId = 0;
};

// Searches `folder` (with a trailing backslash) for the language library: the configured code when
// there is one, then the code of `userLang`, then any "qpcd??.dll" whose two characters are letters.
// Only that folder is searched, by full path. Returns nothing when no library loads.
std::optional<LanguageLibrary> FindLanguageLibrary(const std::wstring& folder,
                                                   const std::optional<std::string>& configuredCode,
                                                   LANGID userLang);

// "CurrentLanguage", else "Language", of HKCU "Software\Varden\Quillpost" when it is a code of one or
// two letters (anything else counts as not configured).
std::optional<std::string> ConfiguredLanguageCode();

// The library of this process, loaded at the first call (the error box when there is none, once).
HMODULE LanguageModule();
// Language identifier belonging to the loaded library.
LANGID LanguageId();

// String `id` of the language library; empty when it lacks it.
std::wstring LanguageString(UINT id);

// Month names (January first) and weekday abbreviations (Sunday first), loaded at first use.
const std::array<std::wstring, 12>& MonthNames();
const std::array<std::wstring, 7>& WeekdayNames();
// Drops the name tables; the next request loads them again.
void ReleaseNameTables();

}  // namespace qpcd
