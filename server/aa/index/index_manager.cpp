// The index manager: months, the open month indexes and the maintenance jobs.
#include "server/aa/index/index_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "server/aa/index/index_cipher.h"
#include "server/aa/index/session_reader.h"
#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_codes.h"
#include "server/aa/store/buff_parser.h"
#include "server/base/blowfish.h"
#include "server/base/dates.h"
#include "server/base/paths.h"

using namespace ksadmin;

namespace {

// Sorts archived conversations into month indexes by the time in their summaries and runs the jobs
// that work off what was queued. An addition or removal goes through ItemMonth to
// KSIdxMan::GetIndex, which finds or opens the month, and is counted in queued_ once the month has
// accepted it. Updates and compressions list the index folder and hand each matching file to
// RunMonth, several at a time. A rebuild resets the months, feeds the archive files back through
// AddItem and closes with an update. Init comes before any of this, because it sets the folders
// and makes the manager.
constexpr IndexLayerStatus kAdminBadArgument = idx::Failure(idx::kClassAdmin, idx::kBadArgument);
constexpr IndexLayerStatus kAdminNoMemory = idx::Failure(idx::kClassAdmin, idx::kNoMemory);
constexpr IndexLayerStatus kAdminBadDate = idx::Failure(idx::kClassAdmin, idx::kBadDate);
constexpr IndexLayerStatus kAdminEmptyMonth = idx::Failure(idx::kClassAdmin, idx::kEmptyMonth);
constexpr IndexLayerStatus kAdminMissing = idx::Failure(idx::kClassAdmin, idx::kMissingOrMalformed);
constexpr IndexLayerStatus kManBadArgument = idx::Failure(idx::kClassIdxMan, idx::kBadArgument);
constexpr IndexLayerStatus kSharedNoMemory = idx::Failure(idx::kClassShared, idx::kNoMemory);

std::string WithSlash(const char* folder)
{
    std::string s = folder;
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// bMonth counts from 0, so 11 is December. The range keeps month numbers between 200001 and
// 300012, clear of the 0 and -1 that Exists treats as no month.
bool IsValidDate(const DATIM& d)
{
    return d.wYear >= 2000 && d.wYear <= 3000 && d.bMonth <= 11;
}

// January 2024 has wYear 2024 and bMonth 0: 2024 * 100 + 0 + 1 = 202401.
int32_t MonthOf(const DATIM& d)
{
    return static_cast<int32_t>(d.wYear) * 100 + d.bMonth + 1;
}

// The month name of a list or index path: after the last '/', '\' or ':' and before the extension.
std::string MonthName(const std::string& path, const char* extension)
{
    // "/index/202403.up1" with ".up1" gives "202403". A name without the extension comes back
    // whole, and a bare ".up1" gives an empty name, which RunMonth turns into a failure.
    const auto start = path.find_last_of("/\\:");
    const std::string name = start == std::string::npos ? path : path.substr(start + 1);
    const char* at = FindNoCase(name.c_str(), extension);
    return at == nullptr ? name : name.substr(0, static_cast<size_t>(at - name.c_str()));
}

// Month jobs side by side: a few, and never more than half the machine's cores (the agent's other threads
// and the searches share them).
size_t MonthJobs()
{
    constexpr size_t kMost = 4;
    // hardware_concurrency may answer 0 when the count is unknown; the lower bound then still
    // gives one job. With 6 cores it is 3 jobs, with 16 cores 4.
    return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kMost);
}

}  // namespace

// The threads share one counter and each takes the next index when it is free, so a long month
// does not hold up the others. `job` must not let an exception out: on a helper thread that would
// end the process.
void KSMonthsSideBySide(size_t n, const std::function<void(size_t)>& job)
{
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < n; i = next++)
            job(i);
    };
    const size_t threads = std::min<size_t>(n, MonthJobs());
    // Declared after `next` and `work`, so it is destroyed first: the jthreads join there, while
    // the counter and the lambda they refer to still exist.
    std::vector<std::jthread> helpers;
    // Starts at 1 because the calling thread does its share below; with n of 0 or 1 no helper is
    // made.
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: the months left are run by those there are
        }
    }
    work();
}

std::vector<std::string> FolderEntries(const std::string& folder, const char* extension)
{
    std::vector<std::string> out;
    KTRIO_FIND find;
    char path[KTRIO_MAX_PATH];
    // 0x820B passes over one entry and the listing goes on; any other nonzero code ends it.
    for (RESULT rc = KtrioFileFindFirst(folder.c_str(), 0, &find, path, nullptr); rc == 0 || rc == 0x820B;
         rc = KtrioFileFindNext(&find, path, nullptr))
        if (rc == 0 && (extension == nullptr || FindNoCase(path, extension) != nullptr)) out.emplace_back(path);
    KtrioFileFindClose(&find);
    return out;
}

IndexLayerStatus ItemTime(const uint8_t* itemInfo, uint32_t length, uint32_t* secs)
{
    // Searched as plain text: a search page dates every hit of a month by it. Neither word repeats its own
    // first letter, so the first occurrence is the one the buffer parser's scan finds too.
    const std::string_view info(itemInfo != nullptr ? reinterpret_cast<const char*>(itemInfo) : "",
                                itemInfo != nullptr ? length : 0);
    const size_t conv = info.find("<conv");
    if (conv == std::string_view::npos) return idx::Failure(idx::kClassAdmin, idx::kNoConv);
    // Each search starts behind the previous find: 5 characters for "<conv", 4 for "time".
    const size_t time = info.find("time", conv + 5);
    if (time == std::string_view::npos) return idx::Failure(idx::kClassAdmin, idx::kNoTime);
    const size_t quote = info.find('"', time + 4);
    if (quote == std::string_view::npos) return idx::Failure(idx::kClassAdmin, idx::kNoTimeQuote);
    uint32_t value = 0;
    // Exactly eight digits are read, and a text that ends early yields -1 and so a bad date. For
    // "0000012C" the value goes 1, then 1 * 16 + 2 = 18, then 18 * 16 + 12 = 300 seconds.
    for (size_t i = quote + 1; i < quote + 9; ++i) {
        const int c = i < info.size() ? static_cast<unsigned char>(info[i]) : -1;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                                 : -1;
        if (digit < 0) return kAdminBadDate;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    *secs = value;
    return 0;
}

IndexLayerStatus ItemMonth(const uint8_t* itemInfo, uint32_t length, int32_t* month)
{
    uint32_t secs = 0;
    if (const IndexLayerStatus rc = ItemTime(itemInfo, length, &secs); rc != 0) return rc;
    DATIM date{};
    // ItemTime accepts any eight digits, so the range is checked here: a time of 0 falls in 1970
    // and is refused. `month` is written on success only.
    if (KtrdateSecs2Date(secs, &date) != 0 || !IsValidDate(date)) return kAdminBadDate;
    *month = MonthOf(date);
    return 0;
}

// ---- KSIdxMan -----------------------------------------------------------------------------------------

KSIdxMan::KSIdxMan()
{
    managerLock_.Init();
}

KSIdxMan::~KSIdxMan()
{
    // Null when Init was not called or was refused before it made the list.
    if (list_ != nullptr) list_->Release();
    managerLock_.Destroy();
}

IndexLayerStatus KSIdxMan::Init(const char* indexFolder, const char* tablePath)
{
    if (indexFolder == nullptr || *indexFolder == 0 || tablePath == nullptr) return kManBadArgument;
    {
        // Taken and given back at once, just to learn whether the lock can be used before anything
        // is built on it.
        IndexLockGuard guard(managerLock_);
        if (guard.result() != 0) return guard.result();
    }
    folder_ = WithSlash(indexFolder);
    tablePath_ = tablePath;
    list_ = new (std::nothrow) CIdxList();
    // On failure the list stays in list_, and the destructor releases it.
    if (list_ == nullptr || list_->CheckLock() != 0) return kSharedNoMemory;
    return 0;
}

int KSIdxMan::Exists(int32_t month)
{
    if (month == 0 || month == -1) return 0;
    // Find hands over a reference; only the answer is wanted here, so it is dropped at once.
    if (CSharedObj* listed = list_->Find(month)) {
        listed->Release();
        return 1;
    }
    return KtrioExist((folder_ + std::to_string(month) + ".idx").c_str()) == 0 ? 1 : 0;
}

IndexLayerStatus KSIdxMan::GetIndex(int32_t month, KSIndex** index)
{
    if (month == 0 || index == nullptr) return kManBadArgument;
    *index = nullptr;
    // Held over the search, the opening and the listing, so two threads asking for the same closed
    // month cannot both open it. Callers that want another month wait meanwhile too.
    IndexLockGuard guard(managerLock_);
    if (guard.result() != 0) return guard.result();
    // The reference that Find adds passes straight to the caller, who must release it.
    if (CSharedObj* listed = list_->Find(month)) {
        *index = static_cast<KSIndex*>(listed);
        return 0;
    }
    auto* opened = new (std::nothrow) KSIndex();
    if (opened == nullptr) return kSharedNoMemory;
    const std::string path = folder_ + std::to_string(month) + ".idx";
    // The object starts with one reference. It becomes the caller's on success and is released on
    // each failure path, so a failed call leaves `index` null and nothing to release.
    if (const IndexLayerStatus rc = opened->Open(path.c_str(), tablePath_.c_str(), kIndexMemory, 0, nullptr);
        rc != 0) {
        opened->Release();
        return rc;
    }
    // Both 0 and 1 from Add count as success.
    if (const IndexLayerStatus rc = list_->Add(month, opened); rc != 0 && rc != 1) {
        opened->Release();
        return rc;
    }
    *index = opened;
    return 0;
}

// ---- KSAdmin ------------------------------------------------------------------------------------------

KSAdmin::KSAdmin()
{
    jobLock_.Init();
}

KSAdmin::~KSAdmin()
{
    if (manager_ != nullptr) manager_->Release();
    jobLock_.Destroy();
}

IndexLayerStatus KSAdmin::Init(const char* indexFolder, const char* storeFolder, const char* tablePath,
                               ArchiveStore* store)
{
    if (indexFolder == nullptr || storeFolder == nullptr || tablePath == nullptr || store == nullptr)
        return kAdminBadArgument;
    indexFolder_ = WithSlash(indexFolder);
    storeFolder_ = WithSlash(storeFolder);
    store_ = store;
    manager_ = new (std::nothrow) KSIdxMan();
    if (manager_ == nullptr) return kSharedNoMemory;
    // A manager whose Init fails stays in manager_ and is released by the destructor.
    if (const IndexLayerStatus rc = manager_->Init(indexFolder, tablePath); rc != 0) return rc;
    const auto key = KSIndexKey();
    // With a passphrase set, every index file should be sealed under its key; without one, every
    // file should be plain. One file that differs is enough, and the rest are then not read. The
    // passphrase must therefore be set before this runs: otherwise sealed files look like files of
    // another key.
    const IndexFileSeal wanted = key ? IndexFileSeal::SameKey : IndexFileSeal::Plain;
    for (const char* extension : {".idx", ".inc"})
        for (const std::string& path : FolderEntries(indexFolder_, extension))
            keyChanged_ = keyChanged_ || ReadIndexFileSeal(path, key.get()) != wanted;
    // Lists left by an earlier run wait for an update as well.
    if (!FolderEntries(indexFolder_, ".up1").empty()) queued_ = 1;
    IndexLockGuard guard(jobLock_);
    return guard.result();
}

void KSAdmin::ReportEvent(uint32_t kind, uint32_t source, uint32_t event, const char* text, int32_t error)
{
    // Without a sink, events are dropped. The sink runs with sinkLock_ held, and that mutex is not
    // recursive, so a sink must not call back into anything that reports an event.
    if (!sink_ || (kind != kKindError && kind != kKindInfo)) return;
    // The months of one job report from their own threads: the sink sees one event at a time.
    std::lock_guard<std::mutex> hold(sinkLock_);
    // An info event carries error 0 whatever was passed.
    sink_(kind, KSEvent{source, event, 1, text, kind == kKindError ? error : 0});
}

IndexLayerStatus KSAdmin::AddItem(const char* group, const uint8_t* item, uint16_t itemLength,
                                  const uint8_t* itemInfo, uint16_t itemInfoLength)
{
    if (group == nullptr || item == nullptr || itemLength == 0 || itemInfo == nullptr || itemInfoLength == 0)
        return kAdminBadArgument;
    int32_t month = 0;
    if (const IndexLayerStatus rc = ItemMonth(itemInfo, itemInfoLength, &month); rc != 0) return rc;
    KSIndex* index = nullptr;
    if (const IndexLayerStatus rc = manager_->GetIndex(month, &index); rc != 0) return rc;
    // The index takes 16-bit lengths, so a path longer than 65535 bytes is cut there.
    const auto g = static_cast<uint16_t>(std::min<size_t>(std::strlen(group), 0xFFFF));
    const IndexLayerStatus rc =
        index->AddItem(reinterpret_cast<const uint8_t*>(group), g, item, itemLength, itemInfo, itemInfoLength);
    index->Release();
    // Counted after the item is in the list. The other order would let an update note the new
    // count, run before the item arrived and leave it with nothing waiting. This way an update
    // running in between costs at most one needless run.
    if (rc == 0) ++queued_;
    return rc;
}

void KSAdmin::AddItems(std::span<KSAddition> items)
{
    // The group's items by month, in their order.
    std::map<int32_t, std::vector<KSAddition*>> months;
    for (KSAddition& a : items) {
        int32_t month = 0;
        // A bad item gets its own code and is left out of the batches; the others go on.
        a.rc = a.group == nullptr || a.item == nullptr || a.itemLength == 0 || a.itemInfo == nullptr ||
                       a.itemInfoLength == 0
                   ? kAdminBadArgument
                   : ItemMonth(a.itemInfo, a.itemInfoLength, &month);
        if (a.rc == 0) months[month].push_back(&a);
    }
    for (auto& [month, additions] : months) {
        KSIndex* index = nullptr;
        // A month that cannot be opened fails all of its items with the same code, and the next
        // month is tried.
        if (const IndexLayerStatus rc = manager_->GetIndex(month, &index); rc != 0) {
            for (KSAddition* a : additions)
                a->rc = rc;
            continue;
        }
        // Built in the order of `additions`, so batch[k] answers for additions[k] when the results
        // are copied back. The batch points at the caller's bytes, which must stay in place until
        // AddItems returns.
        std::vector<KSItemToAdd> batch;
        for (const KSAddition* a : additions)
            batch.push_back({reinterpret_cast<const uint8_t*>(a->group),
                             static_cast<uint16_t>(std::min<size_t>(std::strlen(a->group), 0xFFFF)), a->item,
                             a->itemLength, a->itemInfo, a->itemInfoLength});
        index->AddItems(batch);
        index->Release();
        for (size_t k = 0; k < batch.size(); ++k) {
            additions[k]->rc = batch[k].rc;
            if (batch[k].rc == 0) ++queued_;
        }
    }
}

IndexLayerStatus KSAdmin::RemoveItem(const char* group, const uint8_t* item, uint16_t itemLength,
                                     const uint8_t* itemInfo, uint16_t itemInfoLength)
{
    if (group == nullptr || item == nullptr || itemLength == 0 || itemInfo == nullptr || itemInfoLength == 0)
        return kAdminBadArgument;
    int32_t month = 0;
    // The item info serves only to find the month and is not passed on. It must therefore carry
    // the time the conversation was added with, or the removal goes to a different month.
    if (const IndexLayerStatus rc = ItemMonth(itemInfo, itemInfoLength, &month); rc != 0) return rc;
    KSIndex* index = nullptr;
    if (const IndexLayerStatus rc = manager_->GetIndex(month, &index); rc != 0) return rc;
    const auto g = static_cast<uint16_t>(std::min<size_t>(std::strlen(group), 0xFFFF));
    const IndexLayerStatus rc = index->RemoveItem(reinterpret_cast<const uint8_t*>(group), g, item, itemLength);
    index->Release();
    if (rc == 0) ++queued_;
    return rc;
}

// Both jobs call this with the job lock held and before their months start, so no month of a job
// is at work while files are deleted. A file that cannot be deleted is left, and the job goes on.
IndexLayerStatus KSAdmin::CleanIndexFolder()
{
    // Compared without regard to case: "202403.IDX" stays, while "202403.tmp" goes. A new kind of
    // file that must outlive a job has to be added here. The .up1 lists matter most, as they hold
    // additions and removals not yet worked in.
    static constexpr const char* kKept[] = {".idx", ".inc", ".up1", "items.tmp", "groups.tmp"};
    for (const std::string& path : FolderEntries(indexFolder_, nullptr)) {
        bool keep = false;
        for (const char* kept : kKept)
            keep = keep || FindNoCase(path.c_str(), kept) != nullptr;
        if (!keep) KtrioDelete(path.c_str());
    }
    return 0;
}

// Each month reports one start event and then one closing event, done or failed; an update may
// report trouble with single records in between. Nothing is returned, so one month's failure
// cannot stop the others.
void KSAdmin::RunMonth(const std::string& path, const char* extension, bool compress)
{
    const uint32_t working = compress ? kCompressingIndex : kUpdatingIndex;
    const uint32_t done = compress ? kIndexCompressed : kIndexUpdated;
    const uint32_t failed = compress ? kIndexCompressFailed : kIndexUpdateFailed;
    const std::string name = MonthName(path, extension);
    ReportEvent(kKindInfo, kSourceIndex, working, name.c_str());
    IndexLayerStatus rc = name.empty() ? (compress ? kAdminMissing : kAdminEmptyMonth) : 0;
    // A name that does not begin with a number gives 0, which GetIndex refuses, so such a file
    // ends in the failed event.
    const int32_t month = rc == 0 ? static_cast<int32_t>(std::strtol(name.c_str(), nullptr, 10)) : 0;
    KSIndex* index = nullptr;
    if (rc == 0) rc = manager_->GetIndex(month, &index);
    if (rc == 0) {
        rc = compress ? index->Compress() : index->Update();
        // Copied before the release below, which may drop the last reference to the index.
        const KSUpdateReport report = index->Report();
        // Passed-over records and unreadable conversations are told, the month goes on.
        if (!compress && (report.skippedRecords != 0 || report.unreadable != 0))
            ReportEvent(kKindError, kSourceIndex, kArchiveError, name.c_str(),
                        report.skippedRecords != 0 ? updlist::kMalformed : kAdminMissing);
        index->Release();
    }
    // Codes that Continues accepts are not failures of the month, so they are told as done.
    if (idx::Continues(rc) || rc == 0)
        ReportEvent(kKindInfo, kSourceIndex, done, name.c_str());
    else
        ReportEvent(kKindError, kSourceIndex, failed, name.c_str(), rc);
}

IndexLayerStatus KSAdmin::RunOverMonths(const char* extension, bool compress)
{
    // Months share nothing but the job lock (each has its own index lock, files and engine objects), so a
    // backlog over many months, as a rebuild makes, runs on several threads; each month on one of them.
    const std::vector<std::string> paths = FolderEntries(indexFolder_, extension);
    // The list is complete before the first thread starts and is only read after that. It outlives
    // the threads, because the call returns when all of them have finished.
    KSMonthsSideBySide(paths.size(), [&](size_t i) { RunMonth(paths[i], extension, compress); });
    return 0;
}

IndexLayerStatus KSAdmin::UpdateIndexes()
{
    IndexLockGuard guard(jobLock_);
    if (guard.result() != 0) return guard.result();
    ReportEvent(kKindInfo, kSourceIndex, kUpdateStarted, nullptr);
    // What is queued from here on may miss this run: it still counts as waiting.
    updatedUpTo_ = queued_.load();
    // Runs after the count is noted and before the months are listed; the .up1 lists survive it
    // and are picked up next.
    CleanIndexFolder();
    RunOverMonths(".up1", false);
    ReportEvent(kKindInfo, kSourceIndex, kUpdateComplete, nullptr);
    return 0;
}

// Only months with an .inc file are compressed. updatedUpTo_ stays as it is, so queued additions
// still count as waiting afterwards.
IndexLayerStatus KSAdmin::CompressIndexes()
{
    IndexLockGuard guard(jobLock_);
    if (guard.result() != 0) return guard.result();
    ReportEvent(kKindInfo, kSourceIndex, kCompressStarted, nullptr);
    CleanIndexFolder();
    RunOverMonths(".inc", true);
    ReportEvent(kKindInfo, kSourceIndex, kCompressComplete, nullptr);
    return 0;
}

// Goes back from the current month to January 2000. In March 2024 bMonth is 2, so the walk is
// 202403, 202402, 202401, then 202312 down to 200001. A month that fails is reported and passed
// over; only an unusable clock makes the whole call fail.
IndexLayerStatus KSAdmin::ResetMonths()
{
    DATIM today{};
    if (KtrdateSecs2Date(KtrdateGetMachineGMT(), &today) != 0 || !IsValidDate(today)) {
        ReportEvent(kKindError, kSourceMemoryClock, kArchiveError, nullptr, kAdminBadDate);
        return kAdminBadDate;
    }
    for (int32_t year = today.wYear; year >= 2000; --year)
        for (int32_t m = year == today.wYear ? today.bMonth + 1 : 12; m >= 1; --m) {
            const int32_t month = year * 100 + m;
            // Asked first, so that GetIndex is not called for the many months that have no index.
            if (manager_->Exists(month) != 1) continue;
            KSIndex* index = nullptr;
            IndexLayerStatus rc = manager_->GetIndex(month, &index);
            if (rc == 0) {
                rc = index->Reset();
                index->Release();
            }
            if (rc != 0 && !idx::Continues(rc))
                ReportEvent(kKindError, kSourceIndex, kArchiveError, std::to_string(month).c_str(), rc);
        }
    return 0;
}

// Returns nonzero only when memory runs out. Any other trouble is reported and costs one segment
// or the rest of this file, and the rebuild goes on with the next file.
IndexLayerStatus KSAdmin::ReAddFile(const std::string& path, IndexLayerStatus* lastAdd)
{
    auto storeError = [this](uint32_t source, RESULT rc) {
        ReportEvent(kKindError, source, kStoreError, nullptr, static_cast<int32_t>(rc));
    };
    // Closes the file on every way out of this method; a failure to close reaches the lambda as an
    // event.
    ScopedArchiveFile acquired(
        store_, [this](RESULT rc) { ReportEvent(kKindError, kSourceClosingFile, kParserError, nullptr, rc); });
    if (acquired.Acquire(path.c_str()) != 0) return 0;  // not an archive file
    ArchiveFile* file = acquired.get();
    int protectedFile = 0;
    PlainPassphrase passphrase;
    if (const RESULT rc = UnwrapFilePassphrase(file, &protectedFile, &passphrase); rc != 0) {
        storeError(kSourceArchiveFile, rc);
        return 0;
    }
    // One buffer serves all segments of the file and only grows.
    std::vector<uint8_t> data;
    for (uint32_t entry = 0;; ++entry) {
        ArchiveKey key{};
        uint32_t n = 0;
        RESULT rc = ArcFileGetEntry(file, entry, &key);
        // The regular end of the loop. Below, a damaged segment is reported and skipped, a deleted
        // one is skipped silently, and any other error ends the file.
        if (rc == ARC_ERR_END_OF_ENTRIES) break;
        if (rc == 0) rc = ArcFileGetSegmentLength(file, key, &n);
        // A damaged segment is told and passed over; the file's other segments still count.
        if (rc == ARC_ERR_CORRUPT) {
            storeError(kSourceArchiveFile, rc);
            continue;
        }
        if (rc != 0 && rc != ARC_ERR_DELETED) {
            storeError(kSourceArchiveFile, rc);
            break;
        }
        if (rc == ARC_ERR_DELETED) continue;
        try {
            // The extra byte keeps the buffer from being empty when n is 0.
            if (data.size() < size_t{n} + 1) data.resize(size_t{n} + 1);
        } catch (const std::bad_alloc&) {
            return kAdminNoMemory;
        }
        // n goes in as the room available and comes back as the length read, which all later steps
        // use.
        rc = ArcFileReadSegment(file, key, data.data(), n, &n);
        if (rc == ARC_ERR_DELETED || rc == ARC_WARN_NOT_INDEXED) continue;
        if (rc != 0) {
            storeError(kSourceArchiveFile, rc);
            continue;
        }
        // Only whole 8-byte cipher blocks are decrypted: of 100 bytes the first 96, while the last
        // 4 stay as stored.
        if (protectedFile && ArcDecryptData(passphrase.bytes, data.data(), n - n % 8) != 0) {
            ReportEvent(kKindError, kSourceDecryption, kParserError, nullptr, ARC_ERR_DECRYPT);
            continue;
        }
        std::string sid, summary;
        if (!parser_.readSid || parser_.readSid(data.data(), n, &sid) != 0) {
            ReportEvent(kKindError, kSourceXml, kParserError, nullptr, kAdminMissing);
            ArcFileSetNotIndexed(file, key, 1);
            continue;
        }
        // Room for 38 characters and the terminating zero.
        char keyText[39] = {};
        key.ToString(keyText);
        // Without a summarize function rc is still 0 from the read, so the event carries
        // kAdminMissing instead.
        if (!parser_.summarize || (rc = parser_.summarize(sid, keyText, data.data(), n, path, &summary)) != 0) {
            ReportEvent(kKindError, kSourceDecryption, kParserError, nullptr, rc != 0 ? rc : kAdminMissing);
            continue;
        }
        Guid itemKey{};
        // GuidFromString answers 0 for failure, unlike the calls around it. The index knows a
        // conversation by these 16 bytes, not by the sid's text, and the archive file's path
        // becomes its group.
        if (GuidFromString(sid.c_str(), &itemKey) == 0) {
            ReportEvent(kKindError, kSourceXml, kParserError, nullptr, kAdminMissing);
            continue;
        }
        *lastAdd = AddItem(path.c_str(), reinterpret_cast<const uint8_t*>(&itemKey), sizeof itemKey,
                           reinterpret_cast<const uint8_t*>(summary.data()),
                           static_cast<uint16_t>(std::min<size_t>(summary.size(), 0xFFFF)));
        if (*lastAdd != 0) ReportEvent(kKindError, kSourceIndex, kIndexError, nullptr, *lastAdd);
    }
    BlowFishWipe(data.data(), data.size());
    return 0;
}

IndexLayerStatus KSAdmin::RebuildIndexes()
{
    // Searches are refused from the rebuild's start to the end of its closing update.
    struct RebuildSpan {
        // Moves the epoch at both ends, for example 4 to 5 at the start and 5 to 6 at the end. The
        // destructor does the second step, so an aborted rebuild cannot leave the number odd and
        // searches refused.
        std::atomic<uint32_t>& epoch;
        explicit RebuildSpan(std::atomic<uint32_t>& e) : epoch(e) { ++epoch; }
        ~RebuildSpan() { ++epoch; }
    };
    // Lives outside the locked block so that it also covers the closing update. It is filled only
    // once the lock is held, so a rebuild that fails to get the lock does not move the epoch.
    std::optional<RebuildSpan> span;
    IndexLayerStatus failure = 0;
    {
        // Held while months are reset and refilled, which keeps updates and compressions out. The
        // block ends before UpdateIndexes, which takes the same lock itself.
        IndexLockGuard guard(jobLock_);
        if (guard.result() != 0) return guard.result();
        span.emplace(rebuildEpoch_);
        ReportEvent(kKindInfo, kSourceIndex, kRebuildStarted, nullptr);
        // Without conversation storage's parser every record would look unreadable: nothing is touched.
        failure = parser_.readSid && parser_.summarize ? ResetMonths() : kAdminMissing;
        IndexLayerStatus lastAdd = 0;
        if (failure == 0)
            for (const std::string& path : FolderEntries(storeFolder_, ".maf"))
                if ((failure = ReAddFile(path, &lastAdd)) != 0) {
                    // Reached only when ReAddFile ran out of memory; the files after it are not
                    // read.
                    ReportEvent(kKindError, kSourceMemoryClock, kArchiveError, nullptr, failure);
                    break;
                }
        if (failure == 0 && lastAdd != 0) ReportEvent(kKindError, kSourceIndex, kArchiveError, nullptr, lastAdd);
    }
    // No update follows an abort: months already reset stay that way, what was queued still waits,
    // and keyChanged_ keeps its value, so a rebuild can still be asked for.
    if (failure != 0) {
        ReportEvent(kKindError, kSourceIndex, kRebuildAborted, nullptr, failure);
        return failure;
    }
    const IndexLayerStatus rc = UpdateIndexes();
    keyChanged_ = false;
    ReportEvent(kKindInfo, kSourceIndex, kRebuildComplete, nullptr);
    return rc;
}

RESULT KSStartIndexManager(const char* indexFolder, const char* storeFolder, const char* tablePath,
                           ArchiveStore* store, KSAdmin** admin)
{
    if (admin == nullptr) return ARC_ERR_INDEXES;
    *admin = nullptr;
    if (indexFolder != nullptr) {
        std::error_code ignored;
        // Replaces the folder's permission bits with the owner's alone. The error_code form does
        // not throw, and a failure here does not stop the start.
        std::filesystem::permissions(indexFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ignored);
    }
    auto* made = new (std::nothrow) KSAdmin();
    if (made == nullptr) return ARC_ERR_INDEXES;
    // Failure codes such as 0x8091f0ae have the top bit set and so are negative. Release then
    // drops the only reference, and the destructor lets go of whatever Init had made.
    if (made->Init(indexFolder, storeFolder, tablePath, store) < 0) {
        made->Release();
        return ARC_ERR_INDEXES;
    }
    *admin = made;
    return 0;
}
