// The store folder: which archive file is current, when a new one starts, and a cache of open archive files
// shared by every thread of the agent, so that each file is open once and closed after its last user.
// One store per process, reachable through ArcStoreGet while it is open. Results are archive codes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/aa/store/archive_events.h"
#include "server/aa/store/archive_file.h"

// What the store needs from the archive module: the passphrase as it goes into a file header (256 bytes,
// all zero when there is none; never the plain text) and the size above which a new file starts.
struct ArcStoreOwner {
    uint8_t passphraseBlock[256] = {};
    uint64_t maxFileSize = 10485760;
};

// The module's event callback, kept for the code that reports through the store.
using ArcStoreCallback = ArcEventCallback;

struct ArchiveStore {
    const ArcStoreOwner* owner = nullptr;
    std::map<std::string, std::unique_ptr<ArchiveFile>> files;  // open files by exact path
    VHB_MSEM lock = nullptr;
    std::string folder;
    std::string current;  // empty while none is chosen
    uint32_t oldestTime = 0;
    ArcStoreCallback callback = nullptr;
};

// Opens the store over `folder` (created owner-only when missing): scans it for the oldest stored time and
// the current file, which is verified. A file with a damaged index, and a current file that fails to verify,
// is repaired and reported through `callback` (repairing, then done or failed, each with its path). `owner`
// must outlive the store. 0x1103 without memory, 0x1801 without a lock.
RESULT ArcStoreOpen(ArchiveStore** store, const char* folder, ArcStoreCallback callback, const ArcStoreOwner* owner);
// The open store; 0x1102 when none is open.
RESULT ArcStoreGet(ArchiveStore** store);
// Frees the store; archive files still acquired stay open for their users to release.
RESULT ArcStoreClose(ArchiveStore* store);
// The open archive file of `path`, opened on first use; the caller gives it back with ArcStoreReleaseFile.
RESULT ArcStoreAcquireFile(ArchiveStore* store, const char* path, ArchiveFile** file);
// Drops one use; the last closes the file.
RESULT ArcStoreReleaseFile(ArchiveStore* store, ArchiveFile* file);
// The path of the file that takes a conversation of n bytes, starting a new file when the current one would
// pass the size limit or carries another passphrase. 0x1603 when a new file cannot be made.
RESULT ArcStoreChooseFile(ArchiveStore* store, uint32_t n, std::string* path);
// The path of a new file named after the current time.
RESULT ArcStoreNewFileName(ArchiveStore* store, std::string* path);
// Creates an archive file with the owner's passphrase block and makes it current.
RESULT ArcStoreCreateFile(ArchiveStore* store, const std::string& path);
