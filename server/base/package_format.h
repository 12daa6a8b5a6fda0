// The client installation package: what its writer (the messaging agent's package builder) and its reader
// (the installer's extractor) must agree on. The package is the extractor program, one zlib stream per
// file, then a trailer read backwards from the end: per file (u32 offset of its stream, name with "\"
// separators, u32 name length), the u32 file count, the setup command, the u32 command length and the
// magic text. Numbers are 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr char PACKAGE_MAGIC[] = "QPAUEXTRACTOR";  // 13 bytes, no terminator in the package
inline constexpr size_t PACKAGE_MAGIC_LENGTH = sizeof PACKAGE_MAGIC - 1;
inline constexpr uint32_t PACKAGE_MAX_ENTRIES = 250;
inline constexpr size_t PACKAGE_MAX_NAME = 239;      // bytes of an entry name
inline constexpr size_t PACKAGE_MAX_COMMAND = 1023;  // bytes of the setup command

// True when `name` is an entry name the reader accepts: 1 to PACKAGE_MAX_NAME bytes, a plain relative
// path whose steps are separated by "/" or "\", with no drive or other ":", no NUL, no "..", and no empty
// step (a root, a doubled separator or a trailing one).
bool PackageEntryNameIsSafe(std::string_view name);
