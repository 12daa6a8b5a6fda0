// The month index: its files, its engine objects, the replay of its update list and its searches.
#include "server/aa/index/month_index.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "server/aa/index/dated_hits.h"
#include "server/aa/index/host_stream.h"
#include "server/aa/index/index_cipher.h"
#include "server/aa/index/repository.h"
#include "server/aa/store/buff_parser.h"
#include "server/base/guid.h"

using namespace monthidx;
using namespace kshost;

namespace {

// Keeps one month's searchable index on disk: a main file, an incremental file beside it and a
// list of pending changes. Adding or removing an item just appends a record to that list; an
// update replays the records into the engine's indexer, lets it generate new files, swaps them in
// by rename and then drops the replayed records from the list. Searches read the streams of the
// current files and keep date-ordered results per query, which are cleared whenever those files
// are closed. Updates, compression and searches share the index lock, while storing relies on the
// list's own lock. Methods ending in Locked expect their caller to hold the index lock.
constexpr ULONG kIndexerFlags = 6;
constexpr ULONG kFormatDetect = 253;
constexpr int kSwapTries = 5;
constexpr uint32_t kSwapPauseMs = 50;

// Setting the pointer to null lets the same member be released twice without harm, and lets later
// code test it to see whether the object must be made again.
template <class T>
void ReleaseRef(T*& p)
{
    if (p != nullptr) p->Release();
    p = nullptr;
}

// KtrioExist answers 0 for a file that is there, so the comparison turns its status into a plain
// yes or no.
bool FileExists(const std::string& path)
{
    return KtrioExist(path.c_str()) == 0;
}

// The attributes of a new month index.
tag_INDEX_ATTRIBUTES NewIndexAttributes()
{
    tag_INDEX_ATTRIBUTES a{};
    a.wordOptions = 15;
    a.wordFlags = 1;
    a.indexFlags = 15;
    a.builderLevel = 1;
    a.builderParam = 10;
    a.wordChunk = 4;
    return a;
}

// The main path with its first ".idx" (any case) replaced by `extension`; empty without one.
std::string SiblingPath(const std::string& mainPath, const char* extension)
{
    const char* at = FindNoCase(mainPath.c_str(), ".idx");
    if (at == nullptr) return {};
    return mainPath.substr(0, static_cast<size_t>(at - mainPath.c_str())) + extension;
}

// Lends the vector's bytes without copying them, so the vector must outlive the use of the result.
// The const is cast away because the structure holds a plain pointer.
__tagVARLENDATA Value(const std::vector<uint8_t>& bytes)
{
    return {static_cast<uint16_t>(bytes.size()), const_cast<uint8_t*>(bytes.data())};
}

// For example, "data/may.idx" gives "data", and a bare "may.idx" gives "." for the current folder.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

HRESULT WriteText(IStream* stream, const std::string& text)
{
    return stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
}

// The length is passed separately because the text shown may differ from the stored value, as with
// an item id written out as a GUID. The line breaks around the value are not part of the length.
std::string Element(const char* tag, const std::string& value, size_t length)
{
    return std::string("<") + tag + " len=\"" + std::to_string(length) + "\">\n" + value + "\n</" + tag +
           ">\n";
}

std::string Element(const char* tag, const std::string& value)
{
    return Element(tag, value, value.size());
}

}  // namespace

const char kSearchResultsHead[] = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<searchresults>\n";
const char kSearchResultsTail[] = "</searchresults>\n";

// Asks twice: the first call, with no buffer, learns the length, and the second fills a buffer of
// that size. A failed call or an empty value leaves bytes empty, so the caller cannot tell these
// two apart.
void ReadHitValue(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*), std::string* bytes)
{
    bytes->clear();
    __tagVARLENDATA v{0, nullptr};
    if (FAILED((item->*getter)(&v)) || v.length == 0) return;
    bytes->resize(v.length);
    v = {static_cast<uint16_t>(bytes->size()), reinterpret_cast<uint8_t*>(bytes->data())};
    if (FAILED((item->*getter)(&v))) {
        bytes->clear();
        return;
    }
    // The second call may report a shorter length than the first, so the buffer is cut to what was
    // really filled.
    bytes->resize(v.length);
}

std::string HitValue(IKSDataItem* item, HRESULT (IKSDataItem::*getter)(__tagVARLENDATA*))
{
    std::string bytes;
    ReadHitValue(item, getter, &bytes);
    return bytes;
}

// Copies the three values out of the engine's item, so the hit stays usable after the item is
// released.
SearchHit HitValues(IKSDataItem* item)
{
    return {HitValue(item, &IKSDataItem::GetGroupID), HitValue(item, &IKSDataItem::GetItemID),
            HitValue(item, &IKSDataItem::GetItemInfo)};
}

std::string SearchResultHit(uint32_t number, const SearchHit& hit, bool itemAsText)
{
    std::string id = hit.item;
    // An id of another size is no GUID and stays as raw bytes, even when text was asked for.
    if (itemAsText && hit.item.size() == sizeof(Guid)) {
        Guid guid;
        std::memcpy(&guid, hit.item.data(), sizeof guid);
        char text[GUID_TEXT_LENGTH + 1] = {};
        guid.ToString(text);
        id.assign(text, GUID_TEXT_LENGTH);
    }
    // The item element shows the id, perhaps as text, but states the size of the stored id. An
    // empty iteminfo leaves its element out altogether.
    return "<hit number=\"" + std::to_string(number) + "\">\n" + Element("group", hit.group) +
           Element("item", id, hit.item.size()) + (hit.info.empty() ? std::string() : Element("iteminfo", hit.info)) +
           "</hit>\n";
}

// Writes the query in plain ASCII. Units from 128 up and the three characters that would disturb
// the markup become four hex digits in brackets: an ampersand gives [0026], a unit of 0xE9 gives
// [00E9]. A null query gives an empty string.
std::string RenderQuery(const uint16_t* query)
{
    std::string out;
    for (const uint16_t* p = query; p != nullptr && *p != 0; ++p) {
        // Bounds the result at 1023 characters: at length 1014 one more unit may still add six,
        // giving 1020, and then the three dots end it.
        if (out.size() > 1014) {
            out += "...";
            break;
        }
        if (*p < 128 && *p != '&' && *p != '<' && *p != '>') {
            out += static_cast<char>(*p);
        } else {
            char unit[8];
            std::snprintf(unit, sizeof unit, "[%04X]", *p);
            out += unit;
        }
    }
    return out;
}

KSIndex::KSIndex() : datedHits_(std::make_unique<DatedHitsCache>())
{
    indexLock_.Init();
}

// An index that was opened in part, or not at all, goes the same way, since ReleaseRef passes over
// null pointers. The lock goes last.
KSIndex::~KSIndex()
{
    CloseEngine();
    ReleaseRef(jobs_);
    ReleaseRef(convert_);
    ReleaseRef(detect_);
    ReleaseRef(retrieve_);
    ReleaseRef(query_);
    ReleaseRef(replayItem_);
    ReleaseRef(matchItem_);
    ReleaseRef(repository_);
    ReleaseRef(site_);
    indexLock_.Destroy();
}

// Must run before the index files are replaced or deleted, so that this object no longer has them
// open. The indexer is released ahead of the two streams it was given.
void KSIndex::CloseEngine()
{
    // Whatever opens next may hold other hits.
    datedHits_->Clear();
    ReleaseRef(indexer_);
    ReleaseRef(main_);
    ReleaseRef(inc_);
}

// No main file is not an error: both streams stay null, which MakeIndexer takes as a new index,
// and an incremental file without its main one is not opened. A failure on the second file leaves
// main_ open, so the callers release both streams on error.
IndexLayerStatus KSIndex::OpenStreams()
{
    auto open = [](const std::string& path, ULONG flags, CKSStream** out) -> IndexLayerStatus {
        auto* s = new (std::nothrow) CKSStream();
        if (s == nullptr) return kNoMemory;
        // The key is set before the file is opened. It is fetched anew for each stream, so a
        // reopen uses the key in force at that moment.
        s->Seal(KSIndexKey());
        if (const HRESULT hr = s->Open(0, flags, path.c_str()); FAILED(hr)) {
            s->Release();
            return hr;
        }
        *out = s;
        return 0;
    };
    if (!FileExists(mainPath_)) return 0;
    if (const IndexLayerStatus rc = open(mainPath_, kStgmDenyWrite, &main_); rc != 0) return rc;
    if (FileExists(incPath_))
        if (const IndexLayerStatus rc = open(incPath_, kStgmReadWrite, &inc_); rc != 0) return rc;
    return 0;
}

// Builds an indexer over whatever streams are open. On failure indexer_ is null again, and
// UpdateLocked and Compress take that as the sign to reopen first.
IndexLayerStatus KSIndex::MakeIndexer()
{
    indexer_ = KSCreateIKSIndexer217();
    if (indexer_ == nullptr) return kNoMemory;
    // The converter was set up with a cache of kConverterCache, so the indexer gets what remains
    // of the memory given to Open.
    if (const HRESULT hr = indexer_->Init(main_, inc_, repository_, kIndexerFlags, memory_ - kConverterCache, site_,
                                          convert_);
        FAILED(hr)) {
        ReleaseRef(indexer_);
        return hr;
    }
    // Without a main file there is no stored index to take the attributes from, so a new one gets
    // them here.
    if (main_ == nullptr) {
        tag_INDEX_ATTRIBUTES attributes = NewIndexAttributes();
        if (const HRESULT hr = indexer_->SetIndexAttributes(&attributes); FAILED(hr)) {
            ReleaseRef(indexer_);
            return hr;
        }
    }
    return 0;
}

// Brings the engine back in line with the files on the disk. If the streams open but the indexer
// cannot be made, the streams stay open and searches can still use them.
IndexLayerStatus KSIndex::Reopen()
{
    CloseEngine();
    if (const IndexLayerStatus rc = OpenStreams(); rc != 0) {
        CloseEngine();
        return rc;
    }
    return MakeIndexer();
}

void KSIndex::FinishInterruptedSwap()
{
    // A new main index waits under the swap name only once it is whole: finish putting it in place.
    if (!FileExists(swapPath_)) return;
    // The incremental file belongs to the old main index, so it goes before the new main one takes
    // its place. A crash between the two steps leaves the swap file, and the next Open runs both
    // again; the other order could leave the new main index beside an old incremental one.
    KtrioDelete(incPath_.c_str());
    if (std::rename(swapPath_.c_str(), mainPath_.c_str()) == 0) KtrioSyncFolder(FolderOf(mainPath_).c_str());
}

void KSIndex::DropFilesOfAnotherKey()
{
    // Files sealed under an earlier passphrase (or none) cannot be read: the month starts again from the
    // dummy item, and the rebuild that follows a passphrase change puts its conversations back.
    const auto key = KSIndexKey();
    const IndexFileSeal wanted = key ? IndexFileSeal::SameKey : IndexFileSeal::Plain;
    // One file with the wrong seal condemns both, since the two parts belong together. A missing
    // file does not count as stale, so a new month passes through untouched.
    bool stale = false;
    for (const std::string* path : {&mainPath_, &incPath_})
        stale = stale || (FileExists(*path) && ReadIndexFileSeal(*path, key.get()) != wanted);
    if (!stale) return;
    for (const std::string* path : {&mainPath_, &incPath_})
        KtrioDelete(path->c_str());
    KtrioSyncFolder(FolderOf(mainPath_).c_str());
    rekeyed_ = true;
}

// The table path may be missing only if a converter is already there. After a successful open a
// month without a main file gets its dummy item, so that it has an index to search.
IndexLayerStatus KSIndex::Open(const char* mainPath, const char* tablePath, uint32_t memory, uint32_t,
                               IKSNotifySite* site)
{
    if (mainPath == nullptr || (tablePath == nullptr && convert_ == nullptr) || memory < kMinimumMemory)
        return kBadArgument;
    if (open_) return kAlreadyOpen;
    {
        IndexLockGuard guard(indexLock_);
        if (guard.result() != 0) return guard.result();
    }
    const IndexLayerStatus rc = OpenLocked(mainPath, tablePath, memory, site);
    if (rc != 0) return rc;
    // Must be set before AddDummyItem, because the Update it ends with refuses an index that is
    // not open.
    open_ = true;
    return main_ == nullptr ? AddDummyItem() : 0;
}

IndexLayerStatus KSIndex::OpenLocked(const char* mainPath, const char* tablePath, uint32_t memory,
                                     IKSNotifySite* site)
{
    memory_ = memory;
    // The destructor releases site_ in either case, so a site handed in by the caller needs a
    // reference of its own here.
    if (site != nullptr) site->AddRef();
    site_ = site != nullptr ? site : new (std::nothrow) CNotifySite();
    if (site_ == nullptr) return kNoMemory;

    if (convert_ == nullptr) {
        auto* table = new (std::nothrow) CKSStream();
        if (table == nullptr) return kNoMemory;
        const HRESULT opened = table->Open(0, kStgmDenyWrite, tablePath);
        convert_ = KSCreateIKSCharConvert217();
        // A table that could not be opened is not handed to the converter; its error is carried in
        // loaded and returned below, after the table stream has been released.
        const HRESULT loaded = convert_ != nullptr && SUCCEEDED(opened) ? convert_->Init(kConverterCache, table) : opened;
        table->Release();
        if (convert_ == nullptr) return kNoMemory;
        if (FAILED(loaded)) return loaded;
    }
    if (detect_ == nullptr && (detect_ = KSCreateIKSDetect217()) == nullptr) return kNoMemory;

    mainPath_ = mainPath;
    incPath_ = SiblingPath(mainPath_, ".inc");
    listPath_ = SiblingPath(mainPath_, ".up1");
    // A main path without ".idx" yields no sibling names, so it is refused before any file is
    // touched.
    if (listPath_.empty()) return monthidx::kMissing;
    swapPath_ = mainPath_ + ".new";
    // The swap is finished first, so that the seal check looks at the main file that will really
    // be used.
    FinishInterruptedSwap();
    DropFilesOfAnotherKey();

    repository_ = new (std::nothrow) CKSRep();
    if (repository_ == nullptr) return kNoMemory;
    if (const IndexLayerStatus rc = repository_->Init(convert_, FolderOf(mainPath_).c_str()); rc != 0) return rc;
    if (const IndexLayerStatus rc = Reopen(); rc != 0) return rc;

    auto* list = new (std::nothrow) CKSStream();
    if (list == nullptr) return kNoMemory;
    // An existing list is opened as it stands, because it may hold records noted before the last
    // shutdown that no update has indexed yet.
    const bool listed = FileExists(listPath_);
    const HRESULT hr = list->Open(0, listed ? kStgmReadWrite : kStgmCreate | kStgmReadWrite, listPath_.c_str());
    if (FAILED(hr)) {
        list->Release();
        return hr;
    }
    jobs_ = new (std::nothrow) KSIdxJobs();
    const IndexLayerStatus attached = jobs_ != nullptr ? jobs_->Attach(list) : kNoMemory;
    // The local reference is given up whether or not the list was attached, and before the error
    // is looked at, so neither path leaks it.
    list->Release();
    if (attached != 0) return attached;

    // Replay describes the item it seeks in the first object and passes the second to
    // MatchDataItem. Both are made once and reused for record after record.
    for (IKSDataItem** item : {&replayItem_, &matchItem_}) {
        *item = KSCreateIKSDataItem217();
        if (*item == nullptr) return kNoMemory;
        if (const HRESULT init = (*item)->Init(repository_, convert_, detect_); FAILED(init)) return init;
    }
    return 0;
}

IndexLayerStatus KSIndex::AddDummyItem()
{
    {
        // The inner block gives the lock back before Update, which takes it itself.
        IndexLockGuard guard(indexLock_);
        if (guard.result() != 0) return guard.result();
        const IndexLayerStatus rc =
            jobs_->WriteAdd(reinterpret_cast<const uint8_t*>(kDummyGroup), sizeof kDummyGroup - 1,
                            reinterpret_cast<const uint8_t*>(kDummyItem), sizeof kDummyItem - 1, nullptr, 0);
        if (rc != 0) return rc;
    }
    return Update();
}

// Success means that the record is in the update list. The item can be found by a search only
// after an update has replayed it.
IndexLayerStatus KSIndex::AddItem(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i,
                                  const uint8_t* itemInfo, uint16_t l)
{
    if (!open_) return kNotOpen;
    if (group == nullptr || item == nullptr || g == 0 || i == 0) return kBadArgument;
    // Only the list's own lock: storing never waits for an update or a search of the month.
    if (jobs_ == nullptr) return monthidx::kMissing;
    return jobs_->WriteAdd(group, g, item, i, itemInfo, l);
}

// Writes a batch with a single sync at the end, and gives each item its own result in rc. The
// return value is the first error met, even if other items were stored: with a null group in the
// second of three items and good writes for the others, the results are 0, kBadArgument and 0, and
// the call returns kBadArgument.
IndexLayerStatus KSIndex::AddItems(std::span<KSItemToAdd> items)
{
    auto failAll = [&](IndexLayerStatus rc) {
        for (KSItemToAdd& a : items)
            a.rc = rc;
        return rc;
    };
    if (!open_) return failAll(kNotOpen);
    if (jobs_ == nullptr) return failAll(monthidx::kMissing);
    bool written = false;
    IndexLayerStatus first = 0;
    for (KSItemToAdd& a : items) {
        a.rc = a.group == nullptr || a.item == nullptr || a.g == 0 || a.i == 0
                   ? kBadArgument
                   : jobs_->WriteAdd(a.group, a.g, a.item, a.i, a.itemInfo, a.l, false);
        written = written || a.rc == 0;
        if (first == 0) first = a.rc;
    }
    if (!written) return first;
    // No record counts as noted before it is on the disk.
    if (const IndexLayerStatus synced = jobs_->Sync(); synced != 0) {
        // Items refused earlier keep their own error; those written but not synced must not be
        // reported as stored.
        for (KSItemToAdd& a : items)
            if (a.rc == 0) a.rc = synced;
        return synced;
    }
    return first;
}

// Like AddItem, this just notes the wish in the list. Whether the item exists is found out during
// the replay.
IndexLayerStatus KSIndex::RemoveItem(const uint8_t* group, uint16_t g, const uint8_t* item, uint16_t i)
{
    if (!open_) return kNotOpen;
    if (group == nullptr || item == nullptr || g == 0 || i == 0) return kBadArgument;
    if (jobs_ == nullptr) return monthidx::kMissing;
    return jobs_->WriteRemove(group, g, item, i);
}

IndexLayerStatus KSIndex::ReplayAdd(const UpdateRecord& r)
{
    // These values point into the record, which must therefore live until the engine call below is
    // done.
    __tagVARLENDATA group = Value(r.group), id = Value(r.item), info = Value(r.itemInfo), none{0, nullptr};
    replayItem_->SetGroupID(&group);
    replayItem_->SetItemID(&id);
    // The object is shared by successive records, so an empty info is set explicitly; otherwise
    // the info of the record before would stay on it.
    replayItem_->SetItemInfo(r.itemInfo.empty() ? &none : &info);
    replayItem_->SetDocumentFormat(kFormatDetect);
    // An item indexed before (or earlier in this replay) is replaced, not added twice.
    if (indexer_->MatchDataItem(replayItem_, matchItem_) == 0) indexer_->DeleteDataItem(nullptr);
    const HRESULT hr = indexer_->AddDataItem(replayItem_);
    return FAILED(hr) ? hr : 0;
}

// Finding nothing to delete counts as success. The same record may be replayed again after a
// crash, when its item is already gone.
IndexLayerStatus KSIndex::ReplayRemove(const UpdateRecord& r)
{
    __tagVARLENDATA group = Value(r.group), id = Value(r.item), none{0, nullptr};
    replayItem_->SetGroupID(&group);
    replayItem_->SetItemID(&id);
    replayItem_->SetItemInfo(&none);
    if (indexer_->MatchDataItem(replayItem_, matchItem_) != 0) return 0;
    const HRESULT hr = indexer_->DeleteDataItem(nullptr);
    return FAILED(hr) ? hr : 0;
}

IndexLayerStatus KSIndex::Replay()
{
    // Reading starts at the front, so a run that follows a failed one sees the whole list again.
    if (const IndexLayerStatus rc = jobs_->Rewind(); rc != 0) return rc;
    for (;;) {
        UpdateRecord record;
        const IndexLayerStatus rc = jobs_->ReadRecord(&record);
        // A status of 1 marks the end of the list, the normal way out of this loop.
        if (rc == 1) return 0;
        // A record cut off by a crash or damaged on the disk must not hold up the month: it is passed over.
        if (rc == updlist::kMalformed || rc == updlist::kCipher) {
            ++report_.skippedRecords;
            continue;
        }
        if (rc != 0) return rc;
        // The records go in list order, so for an item added and later removed the last record
        // decides. A kind other than kAdd is handled as a removal.
        const IndexLayerStatus done = record.kind == updlist::kAdd ? ReplayAdd(record) : ReplayRemove(record);
        if (done != 0) return done;
    }
}

IndexLayerStatus KSIndex::Update()
{
    if (!open_) return kNotOpen;
    IndexLockGuard guard(indexLock_);
    if (guard.result() != 0) return guard.result();
    return UpdateLocked();
}

// Turns the pending records into index files. The order carries the crash protection: replay,
// generate, close the old files, swap in the new ones, shorten the list, reopen.
IndexLayerStatus KSIndex::UpdateLocked()
{
    if (jobs_ == nullptr) return monthidx::kMissing;
    if (jobs_->Empty()) return 0;
    report_ = {};
    // An earlier failure left no indexer: start from the files as they are.
    if (indexer_ == nullptr)
        if (const IndexLayerStatus rc = Reopen(); rc != 0) return rc;
    if (const IndexLayerStatus rc = Replay(); rc != 0) {
        // Nothing of this run is kept: the next update replays the whole list into a fresh indexer.
        report_.unreadable += repository_->TakeUnreadable();
        // Its result is not needed: if reopening fails too, indexer_ stays null and the next
        // update tries again.
        Reopen();
        return rc;
    }
    report_.unreadable += repository_->TakeUnreadable();
    // Taken right after the replay, because AddItem does not wait for the index lock and may
    // append while Generate runs. Only this front part of the list may be dropped later.
    const uint64_t replayed = jobs_->Consumed();
    IKSMoniker* newMain = nullptr;
    IKSMoniker* newInc = nullptr;
    const HRESULT generated = indexer_->Generate(nullptr, &newMain, &newInc);
    CloseEngine();
    IndexLayerStatus rc = FAILED(generated) ? generated : 0;
    // With no new file from the engine there is nothing to swap, and the replayed records are
    // still dropped below.
    if (rc == 0 && (newMain != nullptr || newInc != nullptr)) {
        // A new main index takes precedence, as putting it in place deletes the incremental file
        // anyway.
        rc = newMain != nullptr ? SwapIn(newMain, true) : SwapIn(newInc, false);
        if (rc != 0) {
            for (IKSMoniker* m : {newMain, newInc})
                if (m != nullptr) m->DeleteStream();
            rc = kRenameFailed;
        }
    }
    ReleaseRef(newMain);
    ReleaseRef(newInc);
    // The list is emptied only once what it held is in the index files.
    // What was appended while this run replayed and generated stays for the next.
    if (rc == 0)
        rc = jobs_->DropFront(replayed, [this](const std::vector<uint8_t>& rest, IStream** replacement) {
            return ReplaceList(rest, replacement);
        });
    // Done after success and failure alike, so that searches have streams again. An earlier error
    // takes precedence over one from reopening.
    const IndexLayerStatus reopened = Reopen();
    return rc != 0 ? rc : reopened;
}

// Called back by DropFront with the records that must stay. On success the open stream is handed
// over through replacement; on failure it is released and the temporary file deleted.
IndexLayerStatus KSIndex::ReplaceList(const std::vector<uint8_t>& rest, IStream** replacement)
{
    // Written whole and on the disk under a name of its own first: a crash leaves the old list (whose
    // records the next update replays again, replacing what they indexed) or this one.
    const std::string temporary = SiblingPath(mainPath_, ".upt");
    KtrioDelete(temporary.c_str());
    auto* stream = new (std::nothrow) CKSStream();
    if (stream == nullptr) return kNoMemory;
    HRESULT hr = stream->Open(0, kStgmCreate | kStgmReadWrite, temporary.c_str());
    if (SUCCEEDED(hr)) hr = stream->Write(rest.data(), static_cast<ULONG>(rest.size()), nullptr);
    // The commit comes before the rename, so the list's name does not pass to a file whose records
    // have not been committed.
    if (SUCCEEDED(hr)) hr = stream->Commit(0);
    if (SUCCEEDED(hr) && std::rename(temporary.c_str(), listPath_.c_str()) != 0) hr = kRenameFailed;
    if (FAILED(hr)) {
        stream->Release();
        KtrioDelete(temporary.c_str());
        return hr;
    }
    KtrioSyncFolder(FolderOf(listPath_).c_str());
    *replacement = stream;  // the open file now has the list's name
    return 0;
}

// Returns 0 once the new file is in place and another value otherwise; the callers turn that into
// kRenameFailed.
IndexLayerStatus KSIndex::SwapIn(IKSMoniker* moniker, bool replacesMain)
{
    auto* m = static_cast<CMoniker*>(moniker);
    // A new main index goes under the swap name first; from there Open finishes the swap after a crash.
    const std::string& target = replacesMain ? swapPath_ : incPath_;
    IndexLayerStatus rc = 1;
    // Starting from rc 1 makes the first try run. Five tries have four pauses of 50 ms between
    // them, so a rename that keeps failing costs at least 200 ms under the index lock.
    for (int attempt = 0; attempt < kSwapTries && rc != 0; ++attempt) {
        if (attempt > 0) KtrioTimeDelay(kSwapPauseMs);
        rc = m->Rename(target);
    }
    if (rc != 0 || !replacesMain) return rc;
    FinishInterruptedSwap();
    // FinishInterruptedSwap returns nothing, so its success is read from the disk: a swap file
    // that is still there means the rename did not happen.
    return FileExists(swapPath_) ? 1 : 0;
}

// Merges the incremental index into a new main one. Pending records are indexed first, so that
// they are part of the result.
IndexLayerStatus KSIndex::Compress()
{
    if (!open_) return kNotOpen;
    IndexLockGuard guard(indexLock_);
    if (guard.result() != 0) return guard.result();
    if (jobs_ == nullptr) return monthidx::kMissing;
    if (!jobs_->Empty())
        if (const IndexLayerStatus rc = UpdateLocked(); rc != 0) return rc;
    if (indexer_ == nullptr)
        if (const IndexLayerStatus rc = Reopen(); rc != 0) return rc;
    // Without an incremental part there is nothing to merge, and this counts as success.
    if (inc_ == nullptr) return 0;
    IKSMoniker* newMain = nullptr;
    if (const HRESULT hr = indexer_->Squeeze(4, &newMain); FAILED(hr)) {
        ReleaseRef(newMain);
        Reopen();
        return hr;
    }
    CloseEngine();
    IndexLayerStatus rc = newMain != nullptr ? SwapIn(newMain, true) : 0;
    if (rc != 0) {
        // newMain cannot be null here, because rc is nonzero only when SwapIn was called with it.
        newMain->DeleteStream();
        rc = kRenameFailed;
    }
    ReleaseRef(newMain);
    const IndexLayerStatus reopened = Reopen();
    return rc != 0 ? rc : reopened;
}

// Examines the index files as they are; records still waiting in the list are not replayed first.
IndexLayerStatus KSIndex::Check()
{
    if (!open_) return kNotOpen;
    IndexLockGuard guard(indexLock_);
    if (guard.result() != 0) return guard.result();
    if (indexer_ == nullptr) return monthidx::kMissing;
    // Both parts; only the main one while there is no incremental index (the engine refuses a missing part).
    __MIDL_IKSIndexer_0002 request{0, 5, 0xFFF, inc_ != nullptr ? 0x30000u : 0x10000u};
    return indexer_->CheckIdxEx(main_, inc_, site_, &request);
}

// Empties the month: files and pending records go, and the dummy item starts a new index. The
// caller must add the month's items again afterwards.
IndexLayerStatus KSIndex::Reset()
{
    if (!open_) return kNotOpen;
    {
        IndexLockGuard guard(indexLock_);
        if (guard.result() != 0) return guard.result();
        CloseEngine();
        // The swap file goes first. If it outlived a crash in the middle of this loop, the next
        // Open would put it in place as the main index.
        for (const std::string* path : {&swapPath_, &mainPath_, &incPath_})
            if (FileExists(*path) && KtrioDelete(path->c_str()) != 0) return kRenameFailed;
        KtrioSyncFolder(FolderOf(mainPath_).c_str());
        if (const IndexLayerStatus rc = jobs_->Truncate(); rc != 0) return rc;
        // CloseEngine left main_ null, so this indexer starts an empty index with new attributes.
        if (const IndexLayerStatus rc = MakeIndexer(); rc != 0) return rc;
    }
    return AddDummyItem();
}

// Needs the index lock, since it uses the shared streams and the one query object. That object and
// the retriever are made at the first search and kept; if Init fails they are released, so the
// next search tries anew.
IndexLayerStatus KSIndex::EnumHitsLocked(const uint16_t* query, uint32_t* count, IEnumKSDataItem** hits)
{
    // The streams can be missing after a failed Reopen. A search needs no indexer, so opening the
    // files is enough.
    if (main_ == nullptr) {
        if (!FileExists(mainPath_)) return monthidx::kMissing;
        if (const IndexLayerStatus rc = OpenStreams(); rc != 0) {
            ReleaseRef(main_);
            ReleaseRef(inc_);
            return rc;
        }
    }
    if (query_ == nullptr) {
        query_ = KSCreateIKSQuery217();
        if (query_ == nullptr) return kNoMemory;
        if (const HRESULT hr = query_->Init(convert_, nullptr); FAILED(hr)) {
            ReleaseRef(query_);
            return hr;
        }
    }
    if (retrieve_ == nullptr) {
        retrieve_ = KSCreateIKSRetrieve217();
        if (retrieve_ == nullptr) return kNoMemory;
        if (const HRESULT hr = retrieve_->Init(repository_, 1, nullptr); FAILED(hr)) {
            ReleaseRef(retrieve_);
            return hr;
        }
    }
    // The query object still holds the text of the search before, which would otherwise mix with
    // this one.
    query_->ClearContent();
    if (const HRESULT hr = query_->AddContent(const_cast<uint16_t*>(query), 100); FAILED(hr)) return hr;
    // The engine counts only when asked: a caller that walks the hits does not pay for a count first.
    ULONG n = 0;
    IEnumKSDataItem* found = nullptr;
    const HRESULT hr = retrieve_->EnumHits(main_, inc_, query_, nullptr, count != nullptr ? &n : nullptr, &found);
    if (count != nullptr) *count = n;
    // The caller's pointer is left alone when the engine returns no enumerator, so callers set it
    // to null beforehand and test it.
    if (found != nullptr) *hits = found;
    return hr;
}

IndexLayerStatus KSIndex::EnumHits(const uint16_t* query, uint32_t* count, IEnumKSDataItem** hits)
{
    if (!open_) return kNotOpen;
    if (query == nullptr || count == nullptr || hits == nullptr) return kBadArgument;
    *count = 0;
    IndexLockGuard guard(indexLock_);
    if (guard.result() != 0) return guard.result();
    return EnumHitsLocked(query, count, hits);
}

// Asks for an empty page, which lets the count come from the kept results or be kept for the next
// call.
IndexLayerStatus KSIndex::CountHits(const uint16_t* query, uint32_t* count)
{
    if (count == nullptr) return kBadArgument;
    *count = 0;
    return PageOfHits(query, 0, 0, count, nullptr);
}

// Gives the hits from place first, counted from 0, in the order kept by DatedHits, along with the
// total. A start at or past the total gives an empty page and success.
IndexLayerStatus KSIndex::PageOfHits(const uint16_t* query, uint32_t first, uint32_t wanted, uint32_t* total,
                                     std::vector<SearchHit>* page)
{
    if (!open_) return kNotOpen;
    if (query == nullptr || total == nullptr) return kBadArgument;
    *total = 0;
    if (page != nullptr) page->clear();
    IndexLockGuard guard(indexLock_);
    if (guard.result() != 0) return guard.result();
    // A count alone dates only a month of few hits; a page needs the month dated.
    constexpr uint32_t kDatedByCount = 256;
    const DatedHits* dated = datedHits_->Find(query);
    // Results kept by a mere count may lack the dates, so a page request then walks the hits again
    // with no practical limit and replaces them.
    if (dated == nullptr || (page != nullptr && !dated->Dated())) {
        DatedHits built(page != nullptr ? UINT32_MAX : kDatedByCount);
        if (const IndexLayerStatus rc = VisitHitsLocked(query,
                                                        [&built](IKSDataItem* item) {
                                                            built.Add(item);
                                                            return true;
                                                        });
            rc != 0)
            return rc;
        built.Finish();
        dated = &datedHits_->Keep(query, std::move(built));
    }
    *total = dated->Count();
    if (page == nullptr || first >= *total) return 0;
    // The sum is made in 64 bits because it could wrap in 32: first 10 and wanted 4294967295 would
    // give 9. With a total of 25 the end is 25.
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(*total, uint64_t{first} + wanted));
    if (end <= dated->Newest().size()) {
        page->assign(dated->Newest().begin() + first, dated->Newest().begin() + end);
        return 0;
    }
    // Past the kept values: one more walk, for the positions the page needs.
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // place in the engine's order, place in the page
    for (uint32_t i = first; i < end; ++i)
        positions.emplace_back(dated->Order()[i].position, i - first);
    // The engine gives its hits in its own order, so the positions are sorted to be met in a
    // single walk. If places 0 and 1 of the page need positions 40 and 7, the pairs become (7, 1)
    // and (40, 0), and the hit at 7 is stored at place 1.
    std::sort(positions.begin(), positions.end());
    page->resize(end - first);
    uint32_t position = 0;
    size_t found = 0;
    const IndexLayerStatus rc = VisitHitsLocked(query, [&](IKSDataItem* item) {
        if (position++ == positions[found].first) (*page)[positions[found++].second] = HitValues(item);
        // Ends the walk once the last wanted position has been met, sparing the rest of the hits.
        return found < positions.size();
    });
    // The walk ended before the kept positions were reached, so it no longer matches the kept
    // order. An empty page with an error is better than one with blank hits.
    if (rc == 0 && found < positions.size()) {
        page->clear();
        return kHitsShort;
    }
    if (rc != 0) page->clear();
    return rc;
}

// The lock is needed because searches fill and read the same cache while holding it.
void KSIndex::ForgetSearches()
{
    IndexLockGuard guard(indexLock_);
    if (guard.result() == 0) datedHits_->Clear();
}

// Writes hits in the engine's order, without the date order that PageOfHits gives. The document
// goes out piece by piece, so an error while writing leaves an incomplete one in the stream.
IndexLayerStatus KSIndex::SearchToXml(const KSSearchRequest& request, IStream* stream)
{
    if (!open_) return kNotOpen;
    if (request.query == nullptr || stream == nullptr) return kBadArgument;
    IndexLockGuard guard(indexLock_);
    if (guard.result() != 0) return guard.result();
    IEnumKSDataItem* hits = nullptr;
    if (const IndexLayerStatus rc = EnumHitsLocked(request.query, nullptr, &hits); FAILED(rc)) return rc;
    // Releases the enumerator on the early returns below as well as at the end.
    struct Releaser {
        IEnumKSDataItem* e;
        ~Releaser()
        {
            if (e != nullptr) e->Release();
        }
    } releaser{hits};
    std::string head = std::string(kSearchResultsHead) + "<searchstring>\n" + RenderQuery(request.query) +
                       "\n</searchstring>\n";
    if (const HRESULT hr = WriteText(stream, head); FAILED(hr)) return hr;
    uint32_t taken = 0, written = 0;
    while (hits != nullptr && written < request.count) {
        IKSDataItem* item = nullptr;
        ULONG fetched = 0;
        if (hits->Next(1, &item, &fetched) != 0 || fetched != 1 || item == nullptr) break;
        ++taken;
        HRESULT hr = 0;
        // The first hit counts as 1 here, and the written numbers start at 1 for the first hit
        // shown: with first 3 and count 2, the third and fourth hits appear as numbers 1 and 2.
        if (taken >= request.first) {
            hr = WriteText(stream, SearchResultHit(++written, HitValues(item), false));
        }
        // Released before hr is looked at, so a failed write does not leak the item.
        item->Release();
        if (FAILED(hr)) return hr;
    }
    return WriteText(stream, kSearchResultsTail);
}

// Passes the hits to visit one by one until it returns false. The item is released right after the
// call, so a visitor must copy what it wants to keep. No enumerator means no visit, and the
// engine's status is returned as it is.
IndexLayerStatus KSIndex::VisitHitsLocked(const uint16_t* query, const std::function<bool(IKSDataItem*)>& visit)
{
    IEnumKSDataItem* hits = nullptr;
    if (const IndexLayerStatus rc = EnumHitsLocked(query, nullptr, &hits); FAILED(rc) || hits == nullptr)
        return rc;
    bool more = true;
    while (more) {
        IKSDataItem* item = nullptr;
        ULONG fetched = 0;
        // Whatever stops Next from giving exactly one item ends the walk as if the hits had run
        // out, and the result is still 0; PageOfHits therefore checks for itself that it found
        // enough.
        if (hits->Next(1, &item, &fetched) != 0 || fetched != 1 || item == nullptr) break;
        more = visit(item);
        item->Release();
    }
    hits->Release();
    return 0;
}
