// Folders: creating one or a chain with its parents, removing one, and removing or emptying a tree.
#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "server/base/double_byte_text.h"
#include "server/base/file_internal.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

bool IsDotEntry(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

namespace ktrio {

RESULT CreateFolderChain(const char* path, std::vector<std::string>* created)
{
    const int language = _KtrioDetectLang();
    std::string current(path);
    TrimSeparators(&current, language);
    if (current.empty()) return KTRIO_ERR_NOT_FOUND;

    // Walk up to the nearest existing ancestor, noting the missing folders on the way.
    std::vector<std::string> missing;
    for (;;) {
        FileStatus status;
        const int err = StatPath(current.c_str(), &status);
        if (err == 0) {
            if (!status.isFolder) return KTRIO_ERR_ACCESS;
            break;
        }
        if (err == ENOTDIR) return KTRIO_ERR_ACCESS;  // an ancestor is a file
        if (err != ENOENT) return MapErrno(err);
        missing.push_back(current);
        std::string parent;
        std::string name;
        SplitPath(current, &parent, &name, language);
        TrimSeparators(&parent, language);
        // No parent text: the root or the current folder, which exist.
        if (parent.empty()) break;
        current = std::move(parent);
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (const int err = MakeFolder(it->c_str()); err != 0) {
            FileStatus status;
            // Another thread or process may have made it meanwhile.
            if (err == EEXIST && StatPath(it->c_str(), &status) == 0 && status.isFolder) continue;
            return MapErrno(err);
        }
        if (created) created->push_back(*it);
    }
    return QP_OK;
}

void RemoveFolderChain(const std::vector<std::string>& created)
{
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        RemoveFolder(it->c_str());
}

}  // namespace ktrio

RESULT _KtrioDirCreate(const char* path)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    return ktrio::MapErrno(ktrio::MakeFolder(path));
}

RESULT KtrioDirRemove(const char* path)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    return ktrio::MapErrno(ktrio::RemoveFolder(path));
}

RESULT KtrioDirCreate(const char* path)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    return ktrio::CreateFolderChain(path, nullptr);
}

RESULT KtrioDirCreateForFile(const char* path)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    std::string folder;
    std::string name;
    ktrio::SplitPath(path, &folder, &name, _KtrioDetectLang());
    if (folder.empty()) return QP_OK;  // in the current folder or the root
    return ktrio::CreateFolderChain(folder.c_str(), nullptr);
}

RESULT KtrioDirRemoveAll(const char* path, int mode)
{
    if (path == nullptr) return KTRIO_ERR_GENERAL;
    const int language = _KtrioDetectLang();
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool failed = false;
    {
        DirStream dir(opendir(path));
        if (!dir) return ktrio::MapErrno(errno);
        while (const dirent* entry = readdir(dir.get())) {
            if (IsDotEntry(entry->d_name)) continue;
            std::string full = ktrio::JoinPath(path, entry->d_name, language);
            ktrio::FileStatus status;
            if (const int err = ktrio::StatNoFollow(full.c_str(), &status); err != 0) {
                if (err != ENOENT) failed = true;  // one that vanished needs no deleting
                continue;
            }
            // A link is removed as a link: following it could delete what lies outside the tree.
            (status.isFolder && !status.isLink ? folders : files).push_back(std::move(full));
        }
    }

    for (const std::string& file : files) {
        if (ktrio::RemoveFile(file.c_str()) != 0) failed = true;
    }
    const int subMode = mode == KTRIO_REMOVE_FILES_ONLY ? KTRIO_REMOVE_FILES_ONLY : KTRIO_REMOVE_TREE;
    for (const std::string& folder : folders) {
        if (KtrioDirRemoveAll(folder.c_str(), subMode) != QP_OK) failed = true;
    }
    if (failed) return KTRIO_ERR_ACCESS;
    if (mode == KTRIO_REMOVE_TREE && ktrio::RemoveFolder(path) != 0) return KTRIO_ERR_ACCESS;
    return QP_OK;
}
