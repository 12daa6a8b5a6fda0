// What the index layer reads of the archive store: the stored conversation record that a session summary
// names (its "<aid>" key, "<file>" path and "<slen>" length), deciphered when its archive file carries a
// passphrase, and the not-indexed flag of that record's segment. The archive store must be open. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_store.h"
#include "server/base/types.h"

// An archive file acquired from the store for one scope; a failed release is handed to `onReleaseFailure`.
class ScopedArchiveFile {
  public:
    explicit ScopedArchiveFile(ArchiveStore* store, std::function<void(RESULT)> onReleaseFailure = {})
        : store_(store), onReleaseFailure_(std::move(onReleaseFailure))
    {
    }
    ScopedArchiveFile(const ScopedArchiveFile&) = delete;
    ScopedArchiveFile& operator=(const ScopedArchiveFile&) = delete;
    ~ScopedArchiveFile();
    RESULT Acquire(const char* path) { return ArcStoreAcquireFile(store_, path, &file_); }
    ArchiveFile* get() const { return file_; }

  private:
    ArchiveStore* store_;
    std::function<void(RESULT)> onReleaseFailure_;
    ArchiveFile* file_ = nullptr;
};

// The plain passphrase of an archive file: *protectedFile tells whether it has one. 0 or the archive code.
RESULT UnwrapFilePassphrase(ArchiveFile* file, int* protectedFile, PlainPassphrase* passphrase);

// The text between "<tag>" and "</tag>" in `text`; empty when either is missing.
std::string_view SummaryElement(std::string_view text, std::string_view tag);

// Reads the record into *record (resized to its length). 0; 0x1708 when the summary names no key or file;
// 0x170F when the record does not decipher to a conversation ("<conv" missing); the store's and the archive
// file's codes otherwise (0x150A for a segment flagged not indexed, 0x1509 for a deleted one).
RESULT IdxReadSession(std::string_view summary, std::vector<uint8_t>* record);
// Flags the summary's segment not indexed: 0 or the archive code.
RESULT IdxFlagNotIndexed(std::string_view summary);
