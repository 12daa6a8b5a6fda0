// Client package builder: turns the Windows client's installation files into one self-extracting
// program. The package is the extractor stub, then every listed file as one zlib stream, then a
// trailer read backwards by the extractor: per file (u32 offset, name with "\" separators, u32 name
// length), the u32 file count, the command, the u32 command length and the 13 bytes "QPAUEXTRACTOR".
// All numbers are 32-bit little-endian.
//
// The extractor holds at most 250 entries, names of at most 239 characters and a command of at most
// 1023; a list that passes these limits, or names an entry the extractor refuses (outside the base
// folder, a drive, an empty step), is refused as a whole so that no package silently lacks files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/base/package_format.h"
#include "server/base/types.h"

inline constexpr uint32_t EXTRACTOR_MAX_FILES = PACKAGE_MAX_ENTRIES;
inline constexpr uint32_t EXTRACTOR_MAX_TEXT = 1023;     // package path, command and listed names
inline constexpr const char* EXTRACTOR_COMMAND = "client\\win32\\setup.exe /update";

// Results of the builder beyond the file layer's 0x82xx codes.
inline constexpr RESULT EXTRACTOR_ERR_TOO_MANY_FILES = 0x820A;  // more than 250 files listed
inline constexpr RESULT EXTRACTOR_ERR_NAME_TOO_LONG = 0x820B;   // a name or path the extractor cannot hold
inline constexpr RESULT EXTRACTOR_ERR_BAD_NAME = 0x8201;        // a name the extractor would refuse
inline constexpr RESULT EXTRACTOR_ERR_TOO_LARGE = 0x8204;       // package past the 32-bit offsets

using EXTRACTOR_CALLBACK = void (*)(RESULT result, uintptr_t context);

struct ExtractorEntry {
    std::string name;     // as listed, "/" separators kept until the trailer is written
    uint32_t offset = 0;  // of the file's zlib stream from the start of the package
};

// One build: target, command and the listed files. Names refused by ExtractorPackageAddFile are
// counted in `refused` so the caller can fail the build instead of shipping a short package.
struct ExtractorPackage {
    std::string packagePath;
    std::string command;
    EXTRACTOR_CALLBACK callback = nullptr;
    std::vector<ExtractorEntry> entries;
    uint32_t refused = 0;
};

void ExtractorPackageReset(ExtractorPackage* builder);
RESULT ExtractorPackageSetTarget(ExtractorPackage* builder, const char* packagePath, const char* command,
                                 EXTRACTOR_CALLBACK callback);
// 1 when appended; 0 (name dropped and counted as refused) when 250 are listed already or the name is
// empty, absolute, holds a ".." step or is longer than the extractor holds.
int ExtractorPackageAddFile(ExtractorPackage* builder, const char* name);
// Why a name is refused: 0 when it can be listed, else one of the EXTRACTOR_ERR_* codes.
RESULT ExtractorCheckName(const std::string& name);
// Appends the compressed files and the trailer to the package file, which already holds the stub.
// 0 or the first failure (the package is then incomplete; the caller deletes it).
RESULT WriteClientExtractor(ExtractorPackage* builder, const char* baseFolder);

// The agent's start-up step: builds "client/win32/vdnqpst.exe" under the software folder from the stub
// "extract.ex_" (or "EXTRACT.EX_") and the list "files.txt" of that folder, unless it exists already.
// Logs its progress to `log` (may be null) at level 1. 0 when built or already there; 0x8209 without a
// software folder or with missing inputs; otherwise the failure, after deleting the output.
RESULT MakeClientExtractor(const char* softwareFolder, MM_VOID log);
