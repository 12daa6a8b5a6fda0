// Path text: joining, splitting, copying and extracting names, within the layer's path length.
#include "server/base/paths.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "server/base/double_byte_text.h"
#include "server/base/file_internal.h"
#include "server/base/result_codes.h"

namespace ktrio {

namespace {

#if defined(_WIN32)
// A drive ("C:") or a share ("\\server\share" with nothing after the share name).
bool IsRoot(const std::string& path)
{
    // isalpha is undefined for negative values, which a plain char may have for bytes above 127;
    // hence the cast.
    if (path.size() == 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return true;
    // The shortest share has five characters: two separators, a one-letter server, a separator and
    // a one-letter share.
    if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
    size_t afterServer = 2;
    while (afterServer < path.size() && !IsSeparator(path[afterServer]))
        ++afterServer;
    if (afterServer == 2 || afterServer + 1 >= path.size()) return false;  // no server, or no share name
    // Another separator after the share name means a path below the share, or a trailing
    // separator; neither counts as a root.
    for (size_t i = afterServer + 1; i < path.size(); ++i) {
        if (IsSeparator(path[i])) return false;
    }
    return true;
}
#endif

}  // namespace

// Outside Windows a backslash is an ordinary character of a name.
bool IsSeparator(char c)
{
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool EndsWithSeparator(std::string_view text, int language)
{
    if (text.empty()) return false;
    // The last character is found by walking, so that a trail byte equal to a separator does not count.
    const std::string copy(text);
    const char* end = copy.c_str() + copy.size();
    const char* last = _KtrioGetPrevChar(copy.c_str(), end, language);
    // The last character must be a single byte. A two-byte character begins two bytes before the
    // end and so fails the first test.
    return last + 1 == end && IsSeparator(*last);
}

// One character is always kept, so "///" becomes "/" and not an empty path; "a//" becomes "a".
void TrimSeparators(std::string* path, int language)
{
    while (path->size() > 1 && EndsWithSeparator(*path, language))
        path->pop_back();
}

// An empty folder yields the name alone, since a separator in front would turn a relative name
// into an absolute path.
std::string JoinPath(std::string_view folder, std::string_view name, int language)
{
    std::string joined(folder);
    if (!joined.empty() && !EndsWithSeparator(joined, language)) joined += KTRIO_PATH_SEPARATOR;
    joined += name;
    return joined;
}

// The folder comes back without the separator before the name: "a/b" gives "a" and "b". Neither
// output may be `path` itself, because the pointers used below point into its text.
void SplitPath(const std::string& path, std::string* folder, std::string* name, int language)
{
#if defined(_WIN32)
    if (IsRoot(path)) {
        folder->clear();
        *name = path;
        return;
    }
#endif
    const char* start = path.c_str();
    const char* nameStart = _KtrioFindFileNameStart(start, 0, language);
    *name = nameStart;
    if (nameStart == start)
        folder->clear();
    else
        folder->assign(start, static_cast<size_t>(nameStart - 1 - start));
}

// Common exit of the path routines. KTRIO_MAX_PATH includes the terminator, so the longest text
// has KTRIO_MAX_PATH - 1 bytes. A longer one is refused, never cut, and leaves `out` empty.
RESULT DeliverPath(std::string_view text, char* out)
{
    if (out == nullptr) return KTRIO_ERR_NOT_FOUND;
    if (text.size() + 1 > KTRIO_MAX_PATH) {
        out[0] = 0;
        return KTRIO_ERR_NAME_TOO_LONG;
    }
    // memmove, because the text may overlap `out`, as when KtrioPathCopy gets the same buffer
    // twice.
    std::memmove(out, text.data(), text.size());
    out[text.size()] = 0;
    return QP_OK;
}

}  // namespace ktrio

namespace {

// KtrioPathReduce on a path already copied; `name` may be null.
RESULT Reduce(std::string path, char* folder, char* name, int language)
{
#if defined(_WIN32)
    // Without this, the name of "C:\dir\" would not be found as "dir". A root such as "C:\"
    // becomes "C:", which SplitPath recognises.
    if (ktrio::EndsWithSeparator(path, language)) path.pop_back();
#endif
    std::string folderPart;
    std::string namePart;
    ktrio::SplitPath(path, &folderPart, &namePart, language);
    // The name is delivered first, so when it is too long `folder` has not been written.
    if (name != nullptr) {
        if (const RESULT rc = ktrio::DeliverPath(namePart, name); rc != QP_OK) return rc;
    }
#if defined(_WIN32)
    if (folderPart.empty()) {
        // This fills the whole length, so `folder` must have room for KTRIO_MAX_PATH bytes however
        // short the path is.
        std::memset(folder, 0, KTRIO_MAX_PATH);  // a root has no parent
        return QP_OK;
    }
#endif
    return ktrio::DeliverPath(folderPart, folder);
}

}  // namespace

// The path is assembled in a local string and delivered last, so `out` may also be one of the
// parts.
RESULT KtrioPathBuild(const char* part1, const char* part2, const char* part3, const char* part4, char* out)
{
    if (out == nullptr) return KTRIO_ERR_NOT_FOUND;
    const int language = _KtrioDetectLang();
    std::string path;
    for (const char* part : {part1, part2, part3, part4}) {
        if (part == nullptr) continue;
        // The separator is added before the part is looked at, so an empty part after "a" gives
        // "a/"; a following "b" then finds the separator in place and gives "a/b". Null parts add
        // nothing.
        if (!path.empty() && !ktrio::EndsWithSeparator(path, language)) path += KTRIO_PATH_SEPARATOR;
        path += part;
    }
    return ktrio::DeliverPath(path, out);
}

RESULT KtrioPathModify(const char* folder, const char* part, const char* name, char* out)
{
    return KtrioPathBuild(folder, part, name, nullptr, out);
}

RESULT KtrioPathCopy(const char* source, char* target)
{
    if (target == nullptr) return KTRIO_ERR_NOT_FOUND;
    if (source == nullptr) return KTRIO_ERR_GENERAL;
    return ktrio::DeliverPath(source, target);
}

RESULT KtrioPathReduce(const char* path, char* folder, char* name)
{
    if (path == nullptr || folder == nullptr) return KTRIO_ERR_GENERAL;
    if (*path == 0) return KTRIO_ERR_EMPTY_PATH;
    // Reduce takes its own copy of the path before writing, so `folder` or `name` may be the
    // buffer that holds `path`.
    return Reduce(path, folder, name, _KtrioDetectLang());
}

RESULT KtrioPathReduceExt(const char* path, char* folder, char* name)
{
    if (path == nullptr || folder == nullptr) return KTRIO_ERR_GENERAL;
    const int language = _KtrioDetectLang();
    std::string trimmed(path);
    // One trailing separator goes on every platform, whereas KtrioPathReduce drops it only on
    // Windows. The empty test comes afterwards, so "/" alone returns KTRIO_ERR_EMPTY_PATH.
    if (ktrio::EndsWithSeparator(trimmed, language)) trimmed.pop_back();
    if (trimmed.empty()) return KTRIO_ERR_EMPTY_PATH;
    return Reduce(trimmed, folder, name, language);
}

// A handle takes precedence: `path` is read only when `handle` is null, not when the handle turns
// out to be bad.
RESULT KtrioExtractName(const KTRIO_HANDLE* handle, const char* path, char* name)
{
    if (name == nullptr) return KTRIO_ERR_NOT_FOUND;
    std::string text;
    if (handle != nullptr) {
        if (handle->path == nullptr) return KTRIO_ERR_BAD_HANDLE;
        KtrmmLockGuard<const char> copy(handle->path);
        if (!copy) return KTRIO_ERR_BAD_HANDLE;
        // The text is copied because the locked pointer is good only until the guard goes out of
        // scope at the end of this branch.
        text.assign(copy.get(), handle->pathLength);
    } else if (path != nullptr) {
        text = path;
    } else {
        return KTRIO_ERR_BAD_HANDLE;
    }
    return ktrio::DeliverPath(_KtrioFindFileNameStart(text.c_str(), 1, _KtrioDetectLang()), name);
}

// Stores the text in a block the caller keeps: a null *block is allocated, a smaller one is grown,
// and a larger one is reused without shrinking. When allocation or growth fails, *block keeps its
// former value.
RESULT KtrioPathToStorageString(const char* text, MM_VOID* block)
{
    if (block == nullptr) return KTRIO_ERR_GENERAL;
    if (text == nullptr) text = "";
    const auto needed = static_cast<uint32_t>(std::strlen(text) + 1);
    if (*block == nullptr) {
        MM_VOID fresh = KtrmmAlloc(needed);
        if (fresh == nullptr) return KTRMM_ERR_MEMORY;
        *block = fresh;
    } else if (KtrmmSize(*block) < needed) {
        MM_VOID grown = KtrmmRealloc(*block, needed);
        if (grown == nullptr) return KTRMM_ERR_MEMORY;
        *block = grown;
    }
    // The lock comes after any growth, because a reallocation may replace the block.
    KtrmmLockGuard<char> data(*block);
    if (!data) return KTRMM_ERR_MEMORY;
    // `needed` includes the terminator. memcpy requires that `text` does not lie inside the block.
    std::memcpy(data.get(), text, needed);
    return QP_OK;
}

RESULT KtrioPathBuildExt(char* out, const char* name, int* isFolder)
{
    // Cleared before the checks, so that it reads 0 after every error return too.
    if (isFolder) *isFolder = 0;
    if (out == nullptr) return KTRIO_ERR_NOT_FOUND;
    if (name == nullptr) return KTRIO_ERR_GENERAL;
    if (const RESULT rc = ktrio::DeliverPath(name, out); rc != QP_OK) return rc;
    uint32_t attribute = 0;
    // The attribute is looked up only when the caller asked for it. If the look-up fails, as it
    // may for a path that does not exist, the flag stays 0 and the call still succeeds.
    if (isFolder && KtrioGetAttribute(out, &attribute) == QP_OK && (attribute & KTRIO_ATTR_FOLDER))
        *isFolder = 1;
    return QP_OK;
}
