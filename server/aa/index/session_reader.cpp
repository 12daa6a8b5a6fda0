// Reading stored conversations back for the indexer.
#include "server/aa/index/session_reader.h"

#include <string>

#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_store.h"

namespace {

// Acquires the archive file a summary names and parses its key.
RESULT AcquireSummaryFile(std::string_view summary, ScopedArchiveFile* file, ArchiveKey* key)
{
    // A key is 38 characters: 32 hex digits, 4 hyphens and 2 braces. Key and path are checked
    // before the store is asked, so a bad summary acquires nothing.
    const std::string aid(SummaryElement(summary, "aid"));
    const std::string path(SummaryElement(summary, "file"));
    if (aid.size() != 38 || path.empty() || GuidFromString(aid.c_str(), key) == 0) return ARC_ERR_NO_AID;
    return file->Acquire(path.c_str());
}

// Null when the store is not open; the store's code is dropped.
ArchiveStore* OpenStore()
{
    ArchiveStore* store = nullptr;
    return ArcStoreGet(&store) == 0 ? store : nullptr;
}

}  // namespace

ScopedArchiveFile::~ScopedArchiveFile()
{
    // Nothing was acquired, so there is nothing to give back.
    if (file_ == nullptr) return;
    // A destructor cannot return the code, so it goes to the handler when there is one.
    if (const RESULT rc = ArcStoreReleaseFile(store_, file_); rc != 0 && onReleaseFailure_) onReleaseFailure_(rc);
}

RESULT UnwrapFilePassphrase(ArchiveFile* file, int* protectedFile, PlainPassphrase* passphrase)
{
    // A file without a passphrase returns 0 here with *passphrase untouched, so callers must test
    // *protectedFile before using it.
    if (const RESULT rc = ArcFileHasPassphrase(file, protectedFile); rc != 0 || !*protectedFile) return rc;
    uint8_t block[ARC_PASSPHRASE_SIZE];
    if (const RESULT rc = ArcFileGetPassphraseBlock(file, block); rc != 0) return rc;
    return ArcUnwrapPassphrase(block, passphrase->bytes);
}

std::string_view SummaryElement(std::string_view text, std::string_view tag)
{
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const auto start = text.find(open);
    if (start == std::string_view::npos) return {};
    // The closing tag is sought only behind the opening one. In "<aid>X</aid>" start is 0, the
    // opening tag 5 long and end 6, which leaves 1 character. The result points into text and must
    // not outlive it.
    const auto end = text.find(close, start + open.size());
    if (end == std::string_view::npos) return {};
    return text.substr(start + open.size(), end - start - open.size());
}

RESULT IdxReadSession(std::string_view summary, std::vector<uint8_t>* record)
{
    // The guard gives the file back on every return below.
    ScopedArchiveFile file(OpenStore());
    ArchiveKey key{};
    if (const RESULT rc = AcquireSummaryFile(summary, &file, &key); rc != 0) return rc;
    uint32_t n = 0;
    if (const RESULT rc = ArcFileGetSegmentLength(file.get(), key, &n); rc != 0) return rc;
    record->assign(n, 0);
    // n goes in as the buffer's size and comes back as the bytes read, to which the record is then
    // cut.
    if (const RESULT rc = ArcFileReadSegment(file.get(), key, record->data(), n, &n); rc != 0) return rc;
    record->resize(n);
    int protectedFile = 0;
    PlainPassphrase plain;
    if (const RESULT rc = UnwrapFilePassphrase(file.get(), &protectedFile, &plain); rc != 0) return rc;
    // Deciphering works in place on whole 8-byte blocks: of 21 bytes the first 16 are deciphered
    // and the last 5 stay as read.
    if (protectedFile)
        if (const RESULT rc = ArcDecryptData(plain.bytes, record->data(), n - n % 8); rc != 0) return rc;
    // A wrong passphrase or a damaged segment gives bytes that are no conversation: not text to index.
    const std::string_view text(reinterpret_cast<const char*>(record->data()), record->size());
    if (text.find("<conv") == std::string_view::npos) return ARC_ERR_DECRYPT;
    return 0;
}

RESULT IdxFlagNotIndexed(std::string_view summary)
{
    // The file is acquired anew, since IdxReadSession has released its own by the time it returns.
    ScopedArchiveFile file(OpenStore());
    ArchiveKey key{};
    if (const RESULT rc = AcquireSummaryFile(summary, &file, &key); rc != 0) return rc;
    return ArcFileSetNotIndexed(file.get(), key, 1);
}
