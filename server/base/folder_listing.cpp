// Folder listings filtered by a wildcard pattern, which is compiled into an anchored basic regular
// expression so that character classes ("[a-c]") keep working.
#include <dirent.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <regex>
#include <string>

#include "server/base/double_byte_text.h"
#include "server/base/file_internal.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"

struct KtrioFindState {
    struct DirCloser {
        void operator()(DIR* dir) const { closedir(dir); }
    };

    std::unique_ptr<DIR, DirCloser> stream;
    std::regex pattern;
    uint32_t flags = 0;
    std::string folder;
    std::string name;          // the current entry's name; empty before the first
    ktrio::FileStatus status;  // the current entry's status
};

void KtrioFindStateDeleter::operator()(KtrioFindState* state) const
{
    delete state;
}

namespace {

// Appends `c` to a basic regular expression as a literal character.
void AppendLiteral(std::string* re, char c)
{
    // The characters special to a basic expression; escaping any other one is undefined there.
    if (c == '.' || c == '[' || c == '\\' || c == '*' || c == '^' || c == '$') *re += '\\';
    *re += c;
}

// Copies a character class starting at pattern[i] == '[' and returns the index after it (the pattern's
// size when it is not closed: the compiler then refuses the expression).
size_t AppendClass(const std::string& pattern, size_t i, std::string* re)
{
    *re += pattern[i++];
    if (i < pattern.size() && pattern[i] == '^') *re += pattern[i++];
    if (i < pattern.size() && pattern[i] == ']') *re += pattern[i++];  // a leading "]" is a member
    while (i < pattern.size()) {
        const char c = pattern[i];
        // "[:alpha:]", "[.x.]" and "[=e=]" run to their own closing pair.
        if (c == '[' && i + 1 < pattern.size() &&
            (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
            const char kind = pattern[i + 1];
            const size_t end = pattern.find(std::string{kind, ']'}, i + 2);
            if (end == std::string::npos) break;
            re->append(pattern, i, end + 2 - i);
            i = end + 2;
            continue;
        }
        *re += c;
        ++i;
        if (c == ']') return i;
    }
    return pattern.size();
}

// The anchored basic regular expression of a wildcard pattern.
std::string ExpressionOf(const std::string& pattern)
{
    std::string re = "^";
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        switch (c) {
            case '*':
                re += ".*";
                ++i;
                break;
            case '?':
                re += '.';
                ++i;
                break;
            case '\\':
                if (i + 1 < pattern.size()) {
                    AppendLiteral(&re, pattern[i + 1]);
                    i += 2;
                } else {
                    AppendLiteral(&re, c);
                    ++i;
                }
                break;
            case '[':
                i = AppendClass(pattern, i, &re);
                break;
            default:
                AppendLiteral(&re, c);
                ++i;
                break;
        }
    }
    re += '$';
    return re;
}

bool Matches(const std::regex& pattern, const char* name)
{
    try {
        return std::regex_match(name, pattern);
    } catch (const std::exception&) {
        return false;  // too complex to decide: not listed
    }
}

// Delivers the next entry of an open listing into `path` and *attribute, or ends the listing.
RESULT NextEntry(KTRIO_FIND* find, char* path, uint32_t* attribute)
{
    KtrioFindState& state = *find->state;
    const int language = _KtrioDetectLang();
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(state.stream.get());
        if (entry == nullptr) {
            const int err = errno;
            find->state.reset();
            return err == 0 ? KTRIO_ERR_NO_MORE_FILES : ktrio::MapErrno(err);
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (!Matches(state.pattern, name)) continue;
        const std::string full = ktrio::JoinPath(state.folder, name, language);
        ktrio::FileStatus status;
        if (const int err = ktrio::StatEntry(full.c_str(), &status); err != 0) {
            if (err == ENOENT) continue;  // vanished since the folder was read
            find->state.reset();
            return ktrio::MapErrno(err);
        }
        if (status.isFolder && !(state.flags & KTRIO_FIND_FOLDERS)) continue;
        state.name = name;
        state.status = status;
        if (attribute)
            *attribute = status.isFolder ? KTRIO_ATTR_FOLDER : ktrio::AccessAttribute(full.c_str());
        return ktrio::DeliverPath(full, path);
    }
}

}  // namespace

RESULT KtrioFileFindFirst(const char* folder, uint32_t flags, KTRIO_FIND* find, char* path,
                          uint32_t* attribute)
{
    return KtrioFileFindFirstPattern(folder, "*", flags, find, path, attribute);
}

RESULT KtrioFileFindFirstPattern(const char* folder, const char* pattern, uint32_t flags, KTRIO_FIND* find,
                                 char* path, uint32_t* attribute)
{
    if (folder == nullptr || find == nullptr || path == nullptr) return KTRIO_ERR_GENERAL;
    find->state.reset();
    const int language = _KtrioDetectLang();

    // The search path is split again at its last separator, so a pattern may carry folders of its own.
    const std::string search =
        ktrio::JoinPath(folder, pattern != nullptr && *pattern != 0 ? pattern : "*", language);
    std::string listed;
    std::string wildcard;
    ktrio::SplitPath(search, &listed, &wildcard, language);
    if (wildcard.empty()) wildcard = "*";
    if (listed.empty()) listed = ktrio::IsSeparator(search[0]) ? std::string(1, KTRIO_PATH_SEPARATOR) : ".";

    std::unique_ptr<KtrioFindState, KtrioFindStateDeleter> state(new (std::nothrow) KtrioFindState);
    if (!state) return KTRMM_ERR_MEMORY;
    try {
        auto syntax = std::regex::basic | std::regex::nosubs;
#if defined(_WIN32)
        syntax |= std::regex::icase;  // Windows file names do not differ by case
#endif
        state->pattern = std::regex(ExpressionOf(wildcard), syntax);
    } catch (const std::regex_error&) {
        return KTRIO_ERR_GENERAL;
    } catch (const std::bad_alloc&) {
        return KTRMM_ERR_MEMORY;
    }
    state->stream.reset(opendir(listed.c_str()));
    if (!state->stream) return ktrio::MapErrno(errno);
    state->flags = flags;
    state->folder = std::move(listed);
    find->state = std::move(state);
    return NextEntry(find, path, attribute);
}

RESULT KtrioFileFindNext(KTRIO_FIND* find, char* path, uint32_t* attribute)
{
    if (find == nullptr || !find->state || !find->state->stream) return KTRIO_ERR_NO_MORE_FILES;
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    return NextEntry(find, path, attribute);
}

RESULT KtrioFileFindClose(KTRIO_FIND* find)
{
    if (find != nullptr) find->state.reset();
    return QP_OK;
}

RESULT KtrioFileFindInfo(const char* path, KTRIO_FIND* find, uint64_t* size, uint32_t* modifyTime)
{
    if (size == nullptr || modifyTime == nullptr) return KTRIO_ERR_GENERAL;
    ktrio::FileStatus status;
    if (find != nullptr && find->state && !find->state->name.empty()) {
        status = find->state->status;
    } else {
        if (path == nullptr) return KTRIO_ERR_GENERAL;
        if (const int err = ktrio::StatPath(path, &status); err != 0) return ktrio::MapErrno(err);
    }
    *size = status.size;
    const int64_t t = status.modifyTime;
    *modifyTime = t < 0                                      ? 0
                  : t > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                             : static_cast<uint32_t>(t);
    return QP_OK;
}
