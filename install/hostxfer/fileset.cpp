/*
 * Builds a list of remote file names from a web server's folder listings, and copies the files
 * that such a list names. The build walks depth first: ListFolder fetches one listing into a
 * temporary file, scans its links, writes the lines for that folder's files and then calls itself
 * for the folders it links to, with one Build shared by the whole walk. The copy reads the list
 * line by line, makes the local folders and hands each name to HttpCopyFile. Its destination
 * folder carries over from one line to the next. In both, the first non-zero code ends the work.
 */
#include "install/hostxfer/fileset.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "install/hostxfer/http_engine_internal.h"
#include "install/hostxfer/listing_links.h"

namespace {

// A listing's temporary file, deleted when the scan is over, on every path.
class TemporaryListing {
  public:
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small, so
    // both are refused. With 0 as its number GetTempFileNameA also creates the file, so a
    // non-empty path_ means there is a file to delete.
    TemporaryListing()
    {
        char folder[MAX_PATH + 1] = {};
        char name[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathA(sizeof folder, folder);
        if (length > 0 && length <= MAX_PATH && GetTempFileNameA(folder, "HB", 0, name)) path_ = name;
    }
    TemporaryListing(const TemporaryListing&) = delete;
    TemporaryListing& operator=(const TemporaryListing&) = delete;
    ~TemporaryListing()
    {
        if (!path_.empty()) DeleteFileA(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct Build {
    std::string listFile;
    uint32_t* count = nullptr;
    bool recurse = false;
    std::set<std::string> listed;  // ListingKey of every folder listed
};

// Only the outermost call may carry overwrite; the calls for child folders pass false, or each
// would wipe the lines its parent has just written.
XFER_RESULT ListFolder(Build* build, const std::string& remoteFolder, bool overwrite, int depth)
{
    const std::string listingPath = CurrentSetting().text.folder + remoteFolder;
    // A folder seen before counts as done, not as an error. Without this, two folders that link to
    // each other would be fetched again and again down to the depth limit.
    if (!build->listed.insert(ListingKey(listingPath)).second) return XFER_OK;

    // Folder links are collected here and followed after the block below, when both streams are
    // closed and the temporary file is deleted. The child call can then open the list file for
    // itself.
    std::vector<std::string> folders;
    {
        TemporaryListing listing;
        if (listing.path().empty()) return XFER_ERR_LOCAL_FILE;
        if (XFER_RESULT rc = HttpCopyFile(remoteFolder.c_str(), listing.path().c_str(), nullptr, 0, nullptr,
                                          XFER_NO_VARIANT, nullptr))
            return rc;
        std::ifstream in(listing.path(), std::ios::binary);
        std::ofstream out(build->listFile, std::ios::binary | (overwrite ? std::ios::trunc : std::ios::app));
        if (!in || !out) return XFER_ERR_LOCAL_FILE;
        ListingScanner scanner;
        char piece[4096];
        // The last read usually falls short and fails, but gcount() still holds its bytes: a
        // listing of 10000 bytes is fed as 4096, 4096 and 1808.
        while (in.read(piece, sizeof piece) || in.gcount() > 0)
            scanner.Feed(std::string_view(piece, size_t(in.gcount())));
        const std::string prefix = remoteFolder.empty() || remoteFolder.front() == '/' ? "" : remoteFolder;
        for (const std::string& link : scanner.links()) {
            if (IsFolderLink(link)) {
                std::string taken;
                if (folders.size() < XFER_MAX_FOLDER_LINKS && TakeFolderLink(link, listingPath, &taken))
                    folders.push_back(std::move(taken));
                continue;
            }
            // A file named by its path on the server belongs to this list only when it lies in this folder.
            if (link.front() == '/' &&
                ListingKey(link.substr(0, link.rfind('/') + 1)) != ListingKey(listingPath))
                continue;
            const std::string line = prefix + std::string(RemoteBaseName(link));
            // A name that is too long is left out without failing the build, and is not counted.
            if (line.size() > XFER_MAX_PATH) continue;
            out << line << '\n';
            if (!out) return XFER_ERR_LOCAL_FILE;
            if (build->count) ++*build->count;
        }
    }
    if (!build->recurse || depth >= XFER_MAX_LISTING_DEPTH) return XFER_OK;
    for (const std::string& taken : folders) {
        std::string child = remoteFolder + taken;
        std::replace(child.begin(), child.end(), '\\', '/');
        if (child.size() > XFER_MAX_PATH) continue;
        if (XFER_RESULT rc = ListFolder(build, child, false, depth + 1)) return rc;
    }
    return XFER_OK;
}

// The cut affects only the caller's copy of the line; HttpCopyFile gets the whole line. The buffer
// needs room for XFER_MAX_PATH characters and the closing zero.
void CopyLine(char* buffer, const std::string& line)
{
    if (!buffer) return;
    const size_t size = std::min(line.size(), XFER_MAX_PATH);
    std::memcpy(buffer, line.data(), size);
    buffer[size] = '\0';
}

}  // namespace

XFER_RESULT HttpCreateFileset(const char* remoteFolder, const char* listFile, uint32_t* count, int recurse,
                              int overwrite)
{
    if (!remoteFolder || !listFile || std::strlen(remoteFolder) > XFER_MAX_PATH) return XFER_ERR_LOCAL_FILE;
    Build build;
    build.listFile = listFile;
    build.count = count;
    build.recurse = recurse != 0;
    // "docs\img" becomes "docs/img/", while an empty name stays empty and so lists the
    // connection's own folder.
    std::string folder = remoteFolder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return ListFolder(&build, folder, overwrite != 0, 0);
}

XFER_RESULT HttpCopyFileset(const char* listFile, const char* localRoot, int skipLines, HWND__* window,
                            char* currentLine, int compareTime, int selector, int* redirected)
{
    if (!listFile || !localRoot) return XFER_ERR_LOCAL_FILE;
    std::ifstream list(listFile, std::ios::binary);
    if (!list) return XFER_ERR_LOCAL_FILE;
    std::string root = localRoot;
    // Each folder step below adds its own backslash, so the root must not end in one.
    if (!root.empty() && root.back() == '\\') root.pop_back();
    std::string destination = root;
    std::string line;
    // A list with no more than skipLines lines leaves nothing to read, and the copy then returns
    // XFER_OK.
    for (int skipped = 0; skipped < skipLines && std::getline(list, line); ++skipped) {
    }
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.back() == '*') {
            line.pop_back();
        } else {
            const size_t last = line.find_last_of("/\\:");
            if (last != std::string::npos) {
                const std::string folderPart = line.substr(0, last);
                // The names come from a server's listings: only plain relative folders below the root.
                if (!IsSafeRelativeFolder(folderPart)) return XFER_ERR_LOCAL_FILE;
                destination = root;
                size_t start = 0;
                for (;;) {
                    // For "a/b" the first round takes "a" and sets start to 2. The second finds no
                    // separator, so substr runs to the end, takes "b" and the loop stops.
                    // MakeFolder is thus called for each parent before its child.
                    const size_t end = folderPart.find_first_of("/\\", start);
                    destination += '\\' + folderPart.substr(start, end - start);
                    if (destination.size() > XFER_MAX_PATH || !MakeFolder(destination))
                        return XFER_ERR_LOCAL_FILE;
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
            }
        }
        if (line.empty()) continue;
        CopyLine(currentLine, line);
        if (XFER_RESULT rc = HttpCopyFile(line.c_str(), destination.c_str(), window, compareTime, nullptr,
                                          selector, redirected))
            return rc;
    }
    return XFER_OK;
}
