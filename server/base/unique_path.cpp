// Files under new unique names: creating a file, or renaming one, under a unique 8.3 name in a folder, and
// the layer's own time-based unique names.
#include <atomic>
#include <cstdio>
#include <string>

#include "server/base/dates.h"
#include "server/base/double_byte_text.h"
#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"
#include "server/base/unique_name.h"

namespace {

constexpr int kUniqueNameTries = 350;

// The folder text to which a short name is appended: trailing blanks removed, ending in a separator
// unless it ends in one or in ":" or is empty.
std::string NameFolder(std::string folder, int language)
{
    while (!folder.empty() && folder.back() == ' ')
        folder.pop_back();
    if (!folder.empty() && folder.back() != ':' && !ktrio::EndsWithSeparator(folder, language))
        folder += KTRIO_PATH_SEPARATOR;
    return folder;
}

// A full path under a new unique short name in `folder` (already ending as NameFolder leaves it).
std::string UniquePath(const std::string& folder, const char* extension, char first)
{
    char name[13];
    KtrioCreateUniqueName(folder.c_str(), name, extension, first, nullptr, 0);
    return folder + name;
}

}  // namespace

RESULT KtrioPath31CreatePrim(char* folder, const char* extension, uint16_t flags, KTRIO_HANDLE* handle,
                             char first, uintptr_t value1, uintptr_t value2, KTRIO_CREATE_FUNC create)
{
    if (folder == nullptr || handle == nullptr) return KTRIO_ERR_GENERAL;
    if (create == nullptr) create = _KtrioCreate;
    const std::string dir = NameFolder(folder, _KtrioDetectLang());
    for (int i = 0; i < kUniqueNameTries; ++i) {
        const std::string path = UniquePath(dir, extension, first);
        if (path.size() + 1 > KTRIO_MAX_PATH) return KTRIO_ERR_NAME_TOO_LONG;
        const RESULT rc = create(path.c_str(), flags | KTRIO_OPEN_EXCLUSIVE, value1, handle);
        if (rc == QP_OK) return ktrio::DeliverPath(path, folder);
        // A full disk, a missing folder and a refusal by the routine do not change with the name.
        if (rc == KTRIO_ERR_DISK_FULL || rc == KTRIO_ERR_NOT_FOUND || rc == KTRIO_ERR_CREATE_STOP) return rc;
    }
    return KTRIO_ERR_MAKE;
}

RESULT _KtrioRename31Unique(const char* path, char* newPath, const char* extension, char first,
                            int keepFolder)
{
    if (path == nullptr || newPath == nullptr) return KTRIO_ERR_GENERAL;
    const int language = _KtrioDetectLang();
    std::string folder = newPath;
    if (keepFolder) {
        std::string name;
        ktrio::SplitPath(path, &folder, &name, language);
    }
    const std::string dir = NameFolder(folder, language);
    for (int i = 0; i < kUniqueNameTries; ++i) {
        const std::string target = UniquePath(dir, extension, first);
        if (target.size() + 1 > KTRIO_MAX_PATH) return KTRIO_ERR_NAME_TOO_LONG;
        const RESULT rc = KtrioMove(path, target.c_str());
        if (rc == QP_OK) return ktrio::DeliverPath(target, newPath);
        if (rc != KTRIO_ERR_ACCESS) return rc;  // only a name that exists is worth another try
    }
    return KTRIO_ERR_MOVE;
}

void KtrioMakeUniqueName(char* buffer, const char* extension, char first)
{
    static std::atomic<uint32_t> last{0};
    const uint32_t now = KtrdateGetMachineGMT();
    uint32_t previous = last.load(std::memory_order_relaxed);
    uint32_t value = 0;
    do {
        value = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, value, std::memory_order_relaxed));

    std::snprintf(buffer, 9, "%08x", static_cast<unsigned>(value));
    size_t at = 8;
    if (extension != nullptr) {
        buffer[at++] = '.';
        for (int i = 0; i < 3 && extension[i] != 0; ++i)
            buffer[at++] = extension[i];
    }
    buffer[at] = 0;
    if (first != 0) buffer[0] = first;
}
