// Storing, removing and reading single conversations of the archive store.
#include "server/aa/archive/conversation_storage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "server/aa/archive/archive_index_handoff.h"
#include "server/aa/archive/session_summary.h"
#include "server/aa/archive/xml_tags.h"
#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_index.h"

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

// A stored group's conversations to the month indexes at once, where the sink takes them so; results[k] as
// HandToIndex answers for items[k].
void HandGroupToIndex(std::span<const ArcIndexItem> items, int32_t* results)
{
    const ArcIndexSink* sink = gSink.load();
    if (sink != nullptr && sink->addGroup != nullptr) return sink->addGroup(sink->context, items, results);
    for (size_t k = 0; k < items.size(); ++k)
        results[k] = HandToIndex(true, items[k].archivePath, items[k].sid, items[k].summary);
}

// The passphrase an open archive file's segments are enciphered under; *enciphered false when they are
// plain. 0, or the file's or the cipher's codes.
RESULT FilePassphrase(ArchiveFile* file, PlainPassphrase* passphrase, bool* enciphered)
{
    uint8_t block[ARC_PASSPHRASE_SIZE] = {};
    if (RESULT rc = ArcFileGetPassphraseBlock(file, block); rc != 0) return rc;
    *enciphered = false;
    for (uint8_t b : block)
        *enciphered |= b != 0;
    return *enciphered ? ArcUnwrapPassphrase(block, passphrase->bytes) : 0;
}

}  // namespace

void ArcSetIndexSink(const ArcIndexSink* sink)
{
    gSink.store(sink);
}

RESULT QPArcStoreSession(ArchiveModule* module, void* data, uint32_t n)
{
    ArcSessionToStore session;
    session.data = data;
    session.n = n;
    QPArcStoreSessions(module, std::span(&session, 1));
    return session.rc;
}

namespace {

// A record of the group on its way into the file.
struct Pending {
    ArcSessionToStore* session = nullptr;
    std::string_view sidText;
    Guid sid{};
    ArchiveKey key{};
    std::string summary;
};

}  // namespace

void QPArcStoreSessions(ArchiveModule* module, std::span<ArcSessionToStore> sessions)
{
    if (module == nullptr || module->store == nullptr) {
        for (ArcSessionToStore& s : sessions)
            s.rc = ARC_ERR_ARGUMENT;
        return;
    }
    std::vector<Pending> pending;
    uint64_t bytes = 0;
    for (ArcSessionToStore& s : sessions) {
        s.rc = 0;
        if (s.data == nullptr || s.n == 0) {
            s.rc = ARC_ERR_ARGUMENT;
            continue;
        }
        auto* text = static_cast<char*>(s.data);
        const std::string_view record(text, strnlen(text, s.n));
        xmltags::Element conv;
        Pending p;
        p.session = &s;
        if (xmltags::Find(record, "conv", &conv) != 0 || !xmltags::Attribute(record, conv, "sid", &p.sidText) ||
            !ParseSid(p.sidText, &p.sid)) {
            s.rc = ARC_ERR_NO_SID;
            continue;
        }
        pending.push_back(std::move(p));
        bytes += s.n;
    }
    if (pending.empty()) return;
    const auto failAll = [&](RESULT rc) {
        for (Pending& p : pending)
            p.session->rc = rc;
    };

    // The group goes into one file: a new one starts when the current would pass its limit with all of it.
    std::string path;
    if (RESULT rc = ArcStoreChooseFile(module->store, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)),
                                       &path);
        rc != 0)
        return failAll(rc);
    AcquiredFile file(module->store, path);
    if (file.rc() != 0) return failAll(file.rc());

    // Never a key time before the file's last one: a clock set back would otherwise refuse every append.
    uint32_t storeTime = 0;
    if (RESULT rc = ArcFileStoreTime(file.get(), &storeTime); rc != 0) return failAll(rc);
    PlainPassphrase passphrase;
    if (module->hasPassphrase)
        if (RESULT rc = QPArcGetPassphrase(module, passphrase.bytes); rc != 0) return failAll(rc);

    std::vector<ArcSegmentToAppend> segments;
    std::vector<Pending> kept;
    for (Pending& p : pending) {
        ArcSessionToStore& s = *p.session;
        p.key = p.sid;
        p.key.SetPart1(storeTime);
        char keyText[GUID_TEXT_LENGTH + 1] = {};
        p.key.ToString(keyText);
        const std::string_view record(static_cast<char*>(s.data), strnlen(static_cast<char*>(s.data), s.n));
        if (RESULT rc = ArcBuildSummary(p.sidText, keyText, record, s.n, path, &p.summary); rc != 0) {
            s.rc = rc;
            continue;
        }
        // The sid's text lives in the record, which the cipher overwrites: the summary holds it from here on.
        p.sidText = {};
        if (module->hasPassphrase)
            if (RESULT rc = ArcEncryptData(passphrase.bytes, s.data, s.n); rc != 0) {
                s.rc = rc;
                continue;
            }
        segments.push_back({p.key, s.data, s.n});
        s.path = path;
        s.key = p.key;
        kept.push_back(std::move(p));
    }
    if (RESULT rc = ArcFileAppendSegments(file.get(), segments); rc != 0) {
        for (Pending& p : kept)
            p.session->rc = rc;
        return;
    }
    std::vector<ArcIndexItem> items;
    items.reserve(kept.size());
    for (const Pending& p : kept)
        items.push_back({path, p.sid, p.summary});
    std::vector<int32_t> results(items.size(), 0);
    HandGroupToIndex(items, results.data());
    for (size_t k = 0; k < kept.size(); ++k) {
        if (results[k] < 0) {
            // Stored but not indexed: the flag lets verification hand it on again; storing it twice would not.
            ArcFileSetNotIndexed(file.get(), kept[k].key, 1);
            kept[k].session->rc = ARC_ERR_INDEX_ADD;
        }
    }
}

namespace {

// The sid of the segment `key` of an open file, deciphered with the file's passphrase; empty when it
// cannot be read (deleted, damaged).
std::string SegmentSid(ArchiveFile* file, const ArchiveKey& key, const PlainPassphrase* passphrase)
{
    uint32_t length = 0;
    if (ArcFileGetSegmentLength(file, key, &length) != 0 || length == 0) return {};
    std::vector<char> data(size_t{length} + 1, '\0');
    uint32_t n = 0;
    if (ArcFileReadSegment(file, key, data.data(), length, &n) != 0 || n == 0) return {};
    if (passphrase != nullptr && ArcDecryptData(passphrase->bytes, data.data(), n) != 0) return {};
    return ArcRecordSid(data.data(), n);
}

}  // namespace

std::string ArcRecordSid(const char* record, size_t n)
{
    if (record == nullptr) return {};
    const std::string_view text(record, strnlen(record, n));
    xmltags::Element conv;
    std::string_view sid;
    if (xmltags::Find(text, "conv", &conv) != 0 || !xmltags::Attribute(text, conv, "sid", &sid)) return {};
    return std::string(sid);
}

RESULT QPArcRecentSids(ArchiveModule* module, size_t limit, std::vector<ArcStoredConversation>* sids)
{
    if (module == nullptr || module->store == nullptr || sids == nullptr) return ARC_ERR_ARGUMENT;
    sids->clear();
    // Archive files are named by their creation time: the newest sort last.
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(module->store->folder, error), end; !error && it != end;
         it.increment(error)) {
        // Named as the store names its files, so that a summary built from here matches the store's own.
        if (it->path().extension() == ".maf")
            files.push_back(module->store->folder + "/" + it->path().filename().string());
    }
    std::sort(files.begin(), files.end());
    for (auto path = files.rbegin(); path != files.rend() && sids->size() < limit; ++path) {
        AcquiredFile file(module->store, *path);
        if (file.rc() != 0) continue;
        ArchiveIndexControl control{};
        if (ArcFileGetIndexControl(file.get(), &control) != 0) continue;
        PlainPassphrase passphrase;
        bool enciphered = false;
        if (FilePassphrase(file.get(), &passphrase, &enciphered) != 0) continue;
        for (uint32_t i = control.count; i > 0 && sids->size() < limit; --i) {
            ArchiveKey key{};
            if (ArcFileGetEntry(file.get(), i - 1, &key) != 0) break;
            if (std::string sid = SegmentSid(file.get(), key, enciphered ? &passphrase : nullptr); !sid.empty())
                sids->push_back({std::move(sid), *path, key});
        }
    }
    return 0;
}

RESULT QPArcIndexStoredAgain(ArchiveModule* module, const std::string& path, const ArchiveKey& key)
{
    if (module == nullptr || module->store == nullptr) return ARC_ERR_ARGUMENT;
    AcquiredFile file(module->store, path);
    if (file.rc() != 0) return file.rc();
    uint32_t length = 0;
    if (RESULT rc = ArcFileGetSegmentLength(file.get(), key, &length); rc != 0) return rc;
    std::vector<char> data(size_t{length} + 1, '\0');
    uint32_t n = 0;
    // A segment flagged not indexed still reads: handing it on is what the flag waits for.
    if (RESULT rc = ArcFileReadSegment(file.get(), key, data.data(), length, &n);
        rc != 0 && rc != ARC_WARN_NOT_INDEXED)
        return rc;
    PlainPassphrase passphrase;
    bool enciphered = false;
    if (RESULT rc = FilePassphrase(file.get(), &passphrase, &enciphered); rc != 0) return rc;
    if (enciphered)
        if (RESULT rc = ArcDecryptData(passphrase.bytes, data.data(), n); rc != 0) return rc;
    const std::string_view record(data.data(), strnlen(data.data(), n));
    const std::string sidText = ArcRecordSid(data.data(), n);
    Guid sid{};
    if (!ParseSid(sidText, &sid)) return ARC_ERR_NO_SID;
    char keyText[GUID_TEXT_LENGTH + 1] = {};
    key.ToString(keyText);
    std::string summary;
    if (RESULT rc = ArcBuildSummary(sidText, keyText, record, n, path, &summary); rc != 0) return rc;
    if (HandToIndex(true, path, sid, summary) < 0) {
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
    PlainPassphrase passphrase;
    bool enciphered = false;
    if (RESULT rc = FilePassphrase(file.get(), &passphrase, &enciphered); rc != 0) return rc;
    return enciphered ? ArcDecryptData(passphrase.bytes, buffer, length) : 0;
}
