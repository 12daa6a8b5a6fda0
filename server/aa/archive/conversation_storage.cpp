// Storing, removing and reading single conversations of the archive store.
#include "server/aa/archive/conversation_storage.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/aa/archive/archive_index_handoff.h"
#include "server/aa/archive/session_summary.h"
#include "server/aa/archive/xml_tags.h"
#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/base/blowfish.h"

namespace {

std::atomic<const ArcIndexSink*> gSink{nullptr};

// An acquired archive file, given back on every path.
class AcquiredFile {
public:
    AcquiredFile(ArchiveStore* store, const std::string& path) : store_(store)
    {
        rc_ = ArcStoreAcquireFile(store, path.c_str(), &file_);
    }
    ~AcquiredFile()
    {
        if (file_ != nullptr) ArcStoreReleaseFile(store_, file_);
    }
    AcquiredFile(const AcquiredFile&) = delete;
    AcquiredFile& operator=(const AcquiredFile&) = delete;
    RESULT rc() const { return rc_; }
    ArchiveFile* get() const { return file_; }

private:
    ArchiveStore* store_;
    ArchiveFile* file_ = nullptr;
    RESULT rc_ = 0;
};

// The plain passphrase for the length of one operation, wiped afterwards.
struct PlainPassphrase {
    ~PlainPassphrase() { BlowFishWipe(text, sizeof text); }
    uint8_t text[ARC_PASSPHRASE_SIZE] = {};
};

// A sid is the 38-character text form of a GUID; anything else would make a key of garbage.
bool ParseSid(std::string_view sid, Guid* guid)
{
    if (sid.size() != GUID_TEXT_LENGTH || sid.front() != '[' || sid.back() != ']') return false;
    const std::string text(sid);
    return GuidFromString(text.c_str(), guid) == 1;
}

// An element's text in a summary; false when absent, empty or longer than `limit`.
bool SummaryField(std::string_view summary, std::string_view tag, size_t limit, std::string* value)
{
    xmltags::Element e;
    if (xmltags::Find(summary, tag, &e) != 0 || !e.closed) return false;
    const std::string_view content = xmltags::Content(summary, e);
    if (content.empty() || content.size() > limit) return false;
    *value = content;
    return true;
}

// The archive file a summary names, as the store names it: a ".maf" name directly inside the store folder
// (a summary may come from a client and must not open anything else). Clients are given the file name
// alone; the month indexes keep the store's path.
bool SummaryFile(ArchiveModule* module, std::string_view summary, std::string* path)
{
    std::string text;
    if (!SummaryField(summary, "file", 1023, &text)) return false;
    const std::string& folder = module->store->folder;
    std::filesystem::path file = std::filesystem::path(text).lexically_normal();
    if (!file.has_parent_path()) file = std::filesystem::path(folder) / file;
    if (file.extension() != ".maf" || file.parent_path() != std::filesystem::path(folder).lexically_normal())
        return false;
    // A link in the store folder could lead out of it: only the archive files themselves are read.
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) return false;
    *path = folder + "/" + file.filename().string();
    return true;
}

// The archive file and the segment key a summary names; false when it names none the store may read.
bool SummarySegment(ArchiveModule* module, std::string_view summary, std::string* path, ArchiveKey* key)
{
    std::string aidText;
    return SummaryField(summary, "aid", GUID_TEXT_LENGTH, &aidText) && ParseSid(aidText, key) &&
           SummaryFile(module, summary, path);
}

int32_t HandToIndex(bool add, std::string_view path, const Guid& sid, std::string_view summary)
{
    const ArcIndexSink* sink = gSink.load();
    if (sink == nullptr) return 0;
    const auto call = add ? sink->add : sink->remove;
    if (call == nullptr) return 0;
    return call(sink->context, ArcIndexItem{path, sid, summary});
}

}  // namespace

void ArcSetIndexSink(const ArcIndexSink* sink)
{
    gSink.store(sink);
}

RESULT QPArcStoreSession(ArchiveModule* module, void* data, uint32_t n)
{
    if (module == nullptr || module->store == nullptr || data == nullptr || n == 0) return ARC_ERR_ARGUMENT;
    auto* bytes = static_cast<char*>(data);
    const std::string_view record(bytes, strnlen(bytes, n));
    xmltags::Element conv;
    std::string_view sidText;
    if (xmltags::Find(record, "conv", &conv) != 0 || !xmltags::Attribute(record, conv, "sid", &sidText))
        return ARC_ERR_NO_SID;
    Guid sid{};
    if (!ParseSid(sidText, &sid)) return ARC_ERR_NO_SID;

    std::string path;
    if (RESULT rc = ArcStoreChooseFile(module->store, n, &path); rc != 0) return rc;
    AcquiredFile file(module->store, path);
    if (file.rc() != 0) return file.rc();

    // Never a key time before the file's last one: a clock set back would otherwise refuse every append.
    uint32_t storeTime = 0;
    if (RESULT rc = ArcFileStoreTime(file.get(), &storeTime); rc != 0) return rc;
    ArchiveKey key = sid;
    key.SetPart1(storeTime);
    char keyText[GUID_TEXT_LENGTH + 1] = {};
    key.ToString(keyText);

    std::string summary;
    if (RESULT rc = ArcBuildSummary(sidText, keyText, record, n, path, &summary); rc != 0) return rc;

    if (module->hasPassphrase) {
        PlainPassphrase passphrase;
        if (RESULT rc = QPArcGetPassphrase(module, passphrase.text); rc != 0) return rc;
        if (RESULT rc = ArcEncryptData(passphrase.text, data, n); rc != 0) return rc;
    }
    if (RESULT rc = ArcFileAppendSegment(file.get(), key, data, n); rc != 0) return rc;

    if (HandToIndex(true, path, sid, summary) < 0) {
        // Stored but not indexed: the flag lets verification hand it on again; storing it twice would not.
        ArcFileSetNotIndexed(file.get(), key, 1);
        return ARC_ERR_INDEX_ADD;
    }
    return 0;
}

RESULT QPArcRemoveSession(ArchiveModule* module, const char* summaryText)
{
    if (module == nullptr || module->store == nullptr || summaryText == nullptr) return ARC_ERR_ARGUMENT;
    const std::string_view summary(summaryText);
    std::string sidText, aidText, path;
    if (!SummaryField(summary, "sid", GUID_TEXT_LENGTH, &sidText)) return ARC_ERR_NO_SID;
    if (!SummaryField(summary, "aid", GUID_TEXT_LENGTH, &aidText) || !SummaryFile(module, summary, &path))
        return ARC_ERR_NO_AID;
    Guid sid{};
    ArchiveKey key{};
    if (!ParseSid(sidText, &sid)) return ARC_ERR_NO_SID;
    if (!ParseSid(aidText, &key)) return ARC_ERR_NO_AID;
    {
        AcquiredFile file(module->store, path);
        if (file.rc() != 0) return file.rc();
        if (RESULT rc = ArcFileMarkDeleted(file.get(), key); rc != 0) return rc;
    }
    return HandToIndex(false, path, sid, summary) < 0 ? ARC_ERR_INDEX_REMOVE : 0;
}

RESULT QPArcGetSessionLength(ArchiveModule* module, const char* summaryText, uint32_t* n)
{
    if (module == nullptr || module->store == nullptr || summaryText == nullptr || n == nullptr)
        return ARC_ERR_ARGUMENT;
    // The length is the stored segment's: a summary comes back from the client, and its "<slen>" could
    // ask for any size of buffer.
    const std::string_view summary(summaryText);
    std::string path;
    ArchiveKey key{};
    if (!SummarySegment(module, summary, &path, &key)) return ARC_ERR_NO_AID;
    AcquiredFile file(module->store, path);
    if (file.rc() != 0) return file.rc();
    return ArcFileGetSegmentLength(file.get(), key, n);
}

RESULT QPArcReadSession(ArchiveModule* module, const char* summaryText, void* buffer, uint32_t* n)
{
    if (module == nullptr || module->store == nullptr || summaryText == nullptr || buffer == nullptr || n == nullptr)
        return ARC_ERR_ARGUMENT;
    const std::string_view summary(summaryText);
    std::string path;
    ArchiveKey key{};
    if (!SummarySegment(module, summary, &path, &key)) return ARC_ERR_NO_AID;
    AcquiredFile file(module->store, path);
    if (file.rc() != 0) return file.rc();
    uint32_t length = 0;
    if (RESULT rc = ArcFileReadSegment(file.get(), key, buffer, *n, &length); rc != 0) {
        if (rc == ARC_WARN_NOT_INDEXED) *n = length;
        return rc;
    }
    *n = length;
    uint8_t block[ARC_PASSPHRASE_SIZE] = {};
    if (RESULT rc = ArcFileGetPassphraseBlock(file.get(), block); rc != 0) return rc;
    bool enciphered = false;
    for (uint8_t b : block) enciphered |= b != 0;
    if (!enciphered) return 0;
    PlainPassphrase passphrase;
    if (RESULT rc = ArcUnwrapPassphrase(block, passphrase.text); rc != 0) return rc;
    return ArcDecryptData(passphrase.text, buffer, length);
}
