// Date patterns: a compact pattern language that writes dates and times for log time stamps, the time
// placeholders of messages and the web console. A pattern is itself a message of the program's table, so
// a translation can change the order of the parts and, through the calendar names, the words.
//
// Pattern characters (d is the character after a prefix):
//   1 day of the month      2 month 1-12          3 month name (long; "%3" short)
//   4 year, four digits     5 year, two digits    6 weekday name (long; "%6" short)
//   7 hour 0-23             8 hour 1-12           9 minute, two digits
//   & second                # ISO week number     0 am/pm marker ("%0" the short markers)
//   \ the "not available" text
//   %d  before a number: a leading "0" below 10; before a name: the short form
//   $d  before a number: a leading space below 10
//   !d  before 0, 4 or 5 (also through "$" or "%"): the local era (year offset, era markers)
// Every other character is written as it stands.
//
// Every routine is re-entrant and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/dates.h"
#include "server/base/types.h"

// The calendar names: an array of KTRD_NAME_COUNT texts (a null entry counts as empty), as the language
// module keeps them. Null where a routine takes names means "no names".
using KTRD_NAMES = const char* const*;

inline constexpr int KTRD_NAME_COUNT = 62;
inline constexpr int KTRD_NAME_LONG_MONTH = 0;      // 0-11
inline constexpr int KTRD_NAME_LONG_WEEKDAY = 12;   // 12-18
inline constexpr int KTRD_NAME_SHORT_MONTH = 19;    // 19-30
inline constexpr int KTRD_NAME_SHORT_WEEKDAY = 31;  // 31-37
inline constexpr int KTRD_NAME_AM = 38;
inline constexpr int KTRD_NAME_PM = 39;
inline constexpr int KTRD_NAME_SHORT_AM = 42;
inline constexpr int KTRD_NAME_SHORT_PM = 43;
inline constexpr int KTRD_NAME_NOT_AVAILABLE = 56;
inline constexpr int KTRD_NAME_CALENDAR_CODE = 57;
inline constexpr int KTRD_NAME_ERA_AM = 58;
inline constexpr int KTRD_NAME_ERA_PM = 59;

// Writes `date` by `pattern` into `out` (always NUL-ended when `size` is above 0) and returns the number of
// characters written before the NUL. Numbers are written only while the room left holds at least two
// characters (four for values of 100 and more) and the whole number; names are cut to the room left.
// Without names the letters 3, 6, 0 and \ write nothing and "!" selects no era. `flags` is reserved (0).
// A null pattern, date or output, or a size of 0, writes nothing and returns 0.
size_t KtrdFormatDatim(const char* pattern, const DATIM* date, char* out, size_t size, KTRD_NAMES names,
                       uint32_t flags);

// Converts `secs` with KtrdateSecs2Date (with `tz`, null for none) and formats the date as KtrdFormatDatim
// does; *length (when given) receives the characters written. Returns 0, KTRMM_ERR_MEMORY for a null pattern or
// output or a zone record that cannot be locked (then the output, when given, is empty).
RESULT KtrdFormatSecs(const char* pattern, uint32_t secs, char* out, size_t size, KTRD_NAMES names,
                      KTRD_TZ tz, size_t* length, uint32_t flags);
