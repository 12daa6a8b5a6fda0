// The program's build stamp: a DOS date in the low 16 bits (bits 15-9 year - 1980, 8-5 month, 4-0 day)
// and a DOS time in the high 16 bits (15-11 hours, 10-5 minutes, 4-0 seconds / 2), fixed when the
// client library is built. The about box shows it; the update check compares it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qpcl {

uint32_t GetBuildDosDateTime();
// The stamp as a date and time; false when it holds no valid date.
bool BuildStampToSystemTime(uint32_t stamp, SYSTEMTIME* time);

}  // namespace qpcl
