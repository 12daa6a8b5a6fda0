// Reading stored conversations back for the indexer.
#include "server/aa/index/session_reader.h"

#include <string>

#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_store.h"
#include "server/base/blowfish.h"

namespace {

constexpr RESULT kNoKey = 0x1708;

// The acquired archive file of the summary and its key; released with the object.
class SummaryFile {
  public:
    RESULT Acquire(std::string_view summary)
    {
        const std::string aid(SummaryElement(summary, "aid"));
        const std::string path(SummaryElement(summary, "file"));
        if (aid.size() != 38 || path.empty() || GuidFromString(aid.c_str(), &key) == 0) return kNoKey;
        if (const RESULT rc = ArcStoreGet(&store_); rc != 0) return rc;
        return ArcStoreAcquireFile(store_, path.c_str(), &file);
    }
    ~SummaryFile()
    {
        if (file != nullptr) ArcStoreReleaseFile(store_, file);
    }

    ArchiveKey key{};
    ArchiveFile* file = nullptr;

  private:
    ArchiveStore* store_ = nullptr;
};

// The plain passphrase of a file, wiped with the object.
struct PlainPassphrase {
    uint8_t text[ARC_PASSPHRASE_SIZE] = {};
    ~PlainPassphrase() { BlowFishWipe(text, sizeof text); }
};

}  // namespace

std::string_view SummaryElement(std::string_view text, std::string_view tag)
{
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const auto start = text.find(open);
    if (start == std::string_view::npos) return {};
    const auto end = text.find(close, start + open.size());
    if (end == std::string_view::npos) return {};
    return text.substr(start + open.size(), end - start - open.size());
}

RESULT IdxReadSession(std::string_view summary, std::vector<uint8_t>* record)
{
    SummaryFile f;
    if (const RESULT rc = f.Acquire(summary); rc != 0) return rc;
    uint32_t n = 0;
    if (const RESULT rc = ArcFileGetSegmentLength(f.file, f.key, &n); rc != 0) return rc;
    record->assign(n, 0);
    if (const RESULT rc = ArcFileReadSegment(f.file, f.key, record->data(), n, &n); rc != 0) return rc;
    record->resize(n);
    int protectedFile = 0;
    if (const RESULT rc = ArcFileHasPassphrase(f.file, &protectedFile); rc != 0) return rc;
    if (protectedFile) {
        uint8_t block[ARC_PASSPHRASE_SIZE];
        if (const RESULT rc = ArcFileGetPassphraseBlock(f.file, block); rc != 0) return rc;
        PlainPassphrase plain;
        if (const RESULT rc = ArcUnwrapPassphrase(block, plain.text); rc != 0) return rc;
        if (const RESULT rc = ArcDecryptData(plain.text, record->data(), n - n % 8); rc != 0) return rc;
    }
    // A wrong passphrase or a damaged segment gives bytes that are no conversation: not text to index.
    const std::string_view text(reinterpret_cast<const char*>(record->data()), record->size());
    if (text.find("<conv") == std::string_view::npos) return ARC_ERR_DECRYPT;
    return 0;
}

RESULT IdxFlagNotIndexed(std::string_view summary)
{
    SummaryFile f;
    if (const RESULT rc = f.Acquire(summary); rc != 0) return rc;
    return ArcFileSetNotIndexed(f.file, f.key, 1);
}
