// The installer's package reader. The package is this program's own file with client files appended:
// one zlib stream per file, then a trailer read backwards from the end: per file (u32 offset of its
// stream, name with "\" separators, u32 name length), the u32 file count, the setup command, the u32
// command length and the 13 bytes "QPAUEXTRACTOR" (all numbers 32-bit little-endian).
//
// The package is untrusted input: every count, length and position is checked as it is read, every name
// must be a plain relative path (no drive, root, ".." or empty step), and the command's program must be
// one of the package's own entries. A package that breaks any of these is refused before anything is
// written. One archive object serves the whole run; it is used from the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/package_format.h"
#include "server/base/types.h"

inline constexpr uint32_t EXTRACTOR_MAX_ENTRIES = PACKAGE_MAX_ENTRIES;
inline constexpr size_t EXTRACTOR_NAME_SIZE = PACKAGE_MAX_NAME + 1;        // a name and its terminator
inline constexpr size_t EXTRACTOR_COMMAND_SIZE = PACKAGE_MAX_COMMAND + 1;  // the command and its terminator
inline constexpr size_t EXTRACTOR_BUFFER_SIZE = 4096;   // compressed and inflated data per step

// Result of an extraction whose zlib stream is damaged or ends early (no other file-layer code fits).
inline constexpr RESULT EXTRACTOR_ERR_DAMAGED = 0x8203;

// Called after each extracted file; reads the archive's current index and names.
using EXTRACTOR_FILE_CALLBACK = void (*)();

// Stores the package path and the callback (may be null), then reads the trailer. True when the package
// is sound; false when the file cannot be read, is no package or breaks a limit or a name rule.
bool OpenArchive(const char* path, EXTRACTOR_FILE_CALLBACK callback);
// Reads the trailer of the stored package path into the archive; see OpenArchive.
bool ReadArchiveTrailer();

// Number of entries read by OpenArchive, and the index being extracted (for the callback).
uint32_t GetArchiveCount();
uint32_t GetArchiveCurrent();
// Copies the name of entry `index` (zero-terminated, cut to `size` bytes). False when index >= count.
bool GetEntryName(uint32_t index, char* buffer, size_t size);
// Copies the setup command (zero-terminated, cut to `size` bytes).
void GetSetupCommand(char* buffer, size_t size);
// The stream offset of the first entry named `name` ignoring ASCII case, in table order; -1 when none.
int64_t FindEntryOffset(const char* name);

// Inflates the stream at `offset` into folder + separator + name, making the folders it needs. 0, the
// file layer's code (0x8204 disk full, 0x820B path too long, ...) or EXTRACTOR_ERR_DAMAGED.
RESULT ExtractOneFile(const char* folder, const char* name, uint32_t offset);
// Inflates every entry in table order into `folder`, calling the callback after each. 0 or the first
// failure, which ends the run (files extracted before it stay).
RESULT ExtractAllFiles(const char* folder);

// True when `name` of `length` bytes is a plain relative path the reader accepts as an entry name.
bool IsSafeEntryName(const char* name, size_t length);
