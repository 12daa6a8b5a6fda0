// The installer's texts from the package's language library.
#include "install/extractor/language_strings.h"

#include <windows.h>

#include <cstdio>

#include "install/extractor/archive.h"
#include "install/extractor/language_code.h"
#include "install/extractor/resource_ids.h"
#include "server/base/paths.h"

bool ExtractLanguageResource(const char* folder, char* path, size_t size)
{
    char name[EXTRACTOR_NAME_SIZE];
    // An empty code gives "client\win32\imcs.dll"; when the package has no such entry, the lookup
    // falls through to the English library.
    std::snprintf(name, sizeof name, "client\\win32\\imcs%s.dll",
                  GetLanguageCode(GetUserDefaultLangID(), GetSystemDefaultLangID()));
    int64_t offset = FindEntryOffset(name);
    if (offset < 0) {
        std::snprintf(name, sizeof name, "client\\win32\\imcsEN.dll");
        offset = FindEntryOffset(name);
    }
    if (offset < 0) return false;
    ExtractOneFile(folder, name, uint32_t(offset));
    // snprintf returns the length it needed, not what it wrote: a 20-character path in a 20-byte
    // buffer returns 20, which is not below the size, so the cut path counts as failure.
    return std::snprintf(path, size, "%s\\%s", folder, name) < int(size);
}

// Runs before the main extraction because the dialog and the later error messages take their words
// from here.
bool LoadLanguageStrings(const char* folder, ExtractorTexts* texts)
{
    char path[KTRIO_MAX_PATH];
    if (!ExtractLanguageResource(folder, path, sizeof path)) return false;
    // As a data file: the library only lends its strings, its code never runs in the installer.
    HMODULE library = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!library) return false;
    // One size serves every LoadStringA call because the eight buffers are equally long.
    const struct {
        UINT id;
        char* buffer;
    } strings[] = {
        {IDS_EXTRACT_TITLE, texts->title},       {IDS_EXTRACT_TEXT, texts->text},
        {IDS_EXTRACT_NO_DIALOG, texts->noDialog}, {IDS_EXTRACT_CAPTION, texts->caption},
        {IDS_EXTRACT_DISK_FULL, texts->diskFull}, {IDS_EXTRACT_FAILED, texts->failed},
        {IDS_EXTRACT_NO_PROGRESS_BAR, texts->noProgressBar}, {IDS_EXTRACT_NO_SETUP, texts->noSetup},
    };
    for (const auto& string : strings) LoadStringA(library, string.id, string.buffer, EXTRACTOR_TEXT_SIZE);
    // The strings were copied into `texts`, so they outlive the library.
    FreeLibrary(library);
    return true;
}
