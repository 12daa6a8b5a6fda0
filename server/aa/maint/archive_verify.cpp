// The verify-and-repair pass.
#include "server/aa/maint/archive_verify.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"
#include "server/aa/index/index_manager.h"
#include "server/aa/index/session_reader.h"
#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/base/blowfish.h"
#include "server/base/guid.h"

namespace {

// Goes through the store's .maf files one at a time, and verifies each and repairs it if needed.
// It then settles which passphrase block the file should carry and offers segments flagged as not
// indexed to the month indexes again. The steps share one acquired file, and their order matters,
// since indexing decrypts with the passphrase the step before may have replaced. Verify and repair
// results are only reported, but a failure to acquire, unwrap or release a file ends the pass.
constexpr uint32_t kValidationStarted = 1001, kValidationComplete = 1002, kValidating = 1003,
                   kValidated = 1004, kValidationFailed = 1005;
constexpr uint32_t kMostFailures = 100;

// The bytes of segments read here, wiped whenever they are given up (they may hold plain text).
class SegmentBuffer {
  public:
    SegmentBuffer() = default;
    SegmentBuffer(const SegmentBuffer&) = delete;
    SegmentBuffer& operator=(const SegmentBuffer&) = delete;
    ~SegmentBuffer() { BlowFishWipe(bytes_.data(), bytes_.size()); }

    // Reads the segment of `key`: 0 or 0x150A (the data came, *n bytes), or the file's code.
    RESULT Read(ArchiveFile* file, const ArchiveKey& key, uint32_t* n)
    {
        RESULT rc = ArcFileGetSegmentLength(file, key, n);
        if (rc != 0) return rc;
        if (bytes_.size() < size_t{*n} + 1) {
            // Growing the vector may free its old memory, so the contents are wiped first. The
            // buffer never shrinks, so only the first *n bytes belong to the current segment.
            BlowFishWipe(bytes_.data(), bytes_.size());
            try {
                bytes_.assign(size_t{*n} + 1, 0);
            } catch (const std::bad_alloc&) {
                return ARC_ERR_MEMORY;
            }
        }
        rc = ArcFileReadSegment(file, key, bytes_.data(), *n, n);
        if (rc == 0 || rc == ARC_WARN_NOT_INDEXED) bytes_[*n] = 0;
        return rc;
    }
    uint8_t* data() { return bytes_.data(); }

  private:
    std::vector<uint8_t> bytes_;
};

bool HoldsConv(const uint8_t* data, uint32_t n)
{
    // Decryption can report success under the wrong passphrase, so this marker in the result is
    // what counts as decoded. The explicit length lets the search run past zero bytes.
    return std::string_view(reinterpret_cast<const char*>(data), n).find("<conv") != std::string_view::npos;
}

void Report(ArchiveModule* module, uint32_t kind, uint32_t event, uint16_t level, const std::string& path,
            RESULT code = 0)
{
    ArcReportEvent(module->callback, kind, ARC_SOURCE_MODULE, event, level, path.c_str(), code);
}

// Verifies the file and repairs it when that fails, telling either outcome.
void VerifyFile(ArchiveModule* module, ArchiveFile* file, const std::string& path)
{
    const RESULT rc = ArcFileVerify(file);
    if (rc == 0) {
        Report(module, ARC_EVENT_INFO, kValidated, 3, path);
        return;
    }
    Report(module, ARC_EVENT_ERROR, kValidationFailed, 1, path, rc);
    Report(module, ARC_EVENT_INFO, ARC_EV_REPAIRING, 1, path);
    if (const RESULT repaired = ArcFileRepair(file); repaired == 0)
        Report(module, ARC_EVENT_INFO, ARC_EV_REPAIR_DONE, 1, path);
    else
        Report(module, ARC_EVENT_ERROR, ARC_EV_REPAIR_FAILED, 1, path, repaired);
}

// Gives the file the module's passphrase block when only the module's passphrase decodes its sessions.
// A failure to read the file's block is returned.
RESULT FixPassphrase(ArchiveModule* module, ArchiveFile* file)
{
    int protectedFile = 0;
    PlainPassphrase own;
    if (const RESULT rc = UnwrapFilePassphrase(file, &protectedFile, &own); rc != 0) return rc;
    if (!protectedFile || !module->hasPassphrase) return 0;
    uint8_t block[ARC_PASSPHRASE_SIZE];
    if (const RESULT rc = ArcFileGetPassphraseBlock(file, block); rc != 0) return rc;
    if (std::memcmp(block, module->owner.passphraseBlock, sizeof block) == 0) return 0;
    PlainPassphrase current;
    if (QPArcGetPassphrase(module, current.bytes) != 0) return 0;
    // Both tests are needed: a file its own passphrase still decodes keeps its block, and so does
    // one that neither decodes. A file with no segments, or only deleted ones, counts as decoded
    // and is left alone.
    if (!ArcPassphraseDecodes(file, own.bytes) && ArcPassphraseDecodes(file, current.bytes))
        ArcFileSetPassphraseBlock(file, module->owner.passphraseBlock);
    return 0;
}

// Hands the file's segments flagged not indexed to the month indexes again; a segment's flag is cleared
// only once the index took it, so one that fails again is tried at the next pass. The count taken is
// added to *indexed.
RESULT RetryNotIndexed(KSAdmin* admin, ArchiveFile* file, const std::string& path, uint32_t* indexed)
{
    int protectedFile = 0;
    PlainPassphrase passphrase;
    if (const RESULT rc = UnwrapFilePassphrase(file, &protectedFile, &passphrase); rc != 0) return rc;
    const KSConversationParser parser = ArcConversationParser();
    SegmentBuffer segment;
    for (uint32_t entry = 0;; ++entry) {
        ArchiveKey key{};
        if (ArcFileGetEntry(file, entry, &key) != 0) break;
        uint32_t n = 0;
        if (segment.Read(file, key, &n) != ARC_WARN_NOT_INDEXED) continue;
        // Only whole 8-byte blocks are decrypted: of 29 bytes the first 24 are, and the last 5
        // stay as read.
        if (protectedFile && ArcDecryptData(passphrase.bytes, segment.data(), n - n % 8) != 0) continue;
        std::string sid, summary;
        if (parser.readSid(segment.data(), n, &sid) != 0) continue;
        char keyText[GUID_TEXT_LENGTH + 1] = {};
        key.ToString(keyText);
        Guid item{};
        // AddItem takes the summary's length in 16 bits, so a longer one is skipped: 65536 would
        // be cast to 0. The segment keeps its flag.
        if (parser.summarize(sid, keyText, segment.data(), n, path, &summary) != 0 || summary.size() > 0xFFFF ||
            GuidFromString(sid.c_str(), &item) != 1)
            continue;
        if (admin->AddItem(path.c_str(), reinterpret_cast<const uint8_t*>(&item), sizeof item,
                           reinterpret_cast<const uint8_t*>(summary.data()),
                           static_cast<uint16_t>(summary.size())) != 0)
            continue;
        ArcFileSetNotIndexed(file, key, 0);
        ++*indexed;
    }
    return 0;
}

}  // namespace

// One segment that decrypts and holds the marker is enough for true. Read errors and segments
// without the marker count as failures, and deleted segments do not. The search gives up with
// false at 100 failures. If the entries run out first, the answer is true only when nothing
// failed, so an empty file passes.
bool ArcPassphraseDecodes(ArchiveFile* file, const uint8_t passphrase[256])
{
    SegmentBuffer segment;
    uint32_t failures = 0;
    for (uint32_t entry = 0; failures < kMostFailures; ++entry) {
        ArchiveKey key{};
        if (ArcFileGetEntry(file, entry, &key) != 0) return failures == 0;
        uint32_t n = 0;
        const RESULT rc = segment.Read(file, key, &n);
        if (rc == ARC_ERR_DELETED) continue;
        if ((rc == 0 || rc == ARC_WARN_NOT_INDEXED) && ArcDecryptData(passphrase, segment.data(), n - n % 8) == 0 &&
            HoldsConv(segment.data(), n))
            return true;
        ++failures;
    }
    return false;
}

RESULT ArcVerifyAndRepair(ArchiveModule* module)
{
    if (module == nullptr || module->store == nullptr) return ARC_ERR_ARGUMENT;
    KSAdmin* admin = module->indexAdmin;
    ArcReportEvent(module->callback, ARC_EVENT_INFO, ARC_SOURCE_MODULE, kValidationStarted, 1, nullptr, 0);
    uint32_t indexed = 0;
    RESULT ended = 0;
    for (const std::string& path : FolderEntries(module->store->folder, ".maf")) {
        Report(module, ARC_EVENT_INFO, kValidating, 3, path);
        RESULT released = 0;
        {
            // The release code arrives through the callback when this scope closes, so released is
            // declared outside the block and looked at only after it.
            ScopedArchiveFile file(module->store, [&released](RESULT rc) { released = rc; });
            if ((ended = file.Acquire(path.c_str())) != 0) break;
            VerifyFile(module, file.get(), path);
            // Has to come before RetryNotIndexed, which unwraps the file's block afresh and so
            // decrypts with the one set here.
            ended = FixPassphrase(module, file.get());
            if (ended == 0 && admin != nullptr) ended = RetryNotIndexed(admin, file.get(), path, &indexed);
        }
        // An earlier failure takes precedence over one from the release.
        if (ended == 0) ended = released;
        if (ended != 0) break;
    }
    ArcReportEvent(module->callback, ARC_EVENT_INFO, ARC_SOURCE_MODULE, kValidationComplete, 1, nullptr, 0);
    // Asked for even when the pass ended early: segments already taken have lost their flag, so a
    // later pass would not offer them again.
    if (indexed > 0) QPArcRequestIndexUpdate(module);
    return ended;
}
