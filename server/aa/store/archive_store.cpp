#include "server/aa/store/archive_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_index.h"
#include "server/aa/store/buff_parser.h"
#include "server/base/paths.h"
#include "server/base/result_codes.h"

namespace {

// How many later seconds a new file's name may move to when earlier names are taken.
constexpr uint32_t kNameAttempts = 1000;
// How far a file's last store time may stand ahead of the clock before a new file is started.
constexpr uint32_t kClockSlack = 60;

ArchiveStore* g_archiveStore = nullptr;

// Runs `body` under the store lock.
template <typename Body>
RESULT StoreLocked(ArchiveStore* store, Body body)
{
    if (VhbMSemWait(&store->lock, VHB_WAIT_FOREVER) != 0) return ARC_ERR_SEMAPHORE_WAIT;
    RESULT rc = body();
    if (VhbMSemSignal(&store->lock) != 0 && rc == 0) rc = ARC_ERR_SEMAPHORE_SIGNAL;
    return rc;
}

std::string NameFor(const std::string& folder, uint32_t seconds)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08X.maf", seconds);
    return folder + "/" + name;
}

RESULT AcquireUnlocked(ArchiveStore* store, const std::string& path, ArchiveFile** out)
{
    if (auto it = store->files.find(path); it != store->files.end()) {
        ++it->second->refCount;
        *out = it->second.get();
        return 0;
    }
    auto file = std::unique_ptr<ArchiveFile>(new (std::nothrow) ArchiveFile);
    if (!file) return ARC_ERR_MEMORY;
    if (RESULT rc = ArcFileOpen(path.c_str(), file.get()); rc != 0) {
        if (file->lock) ArcFileClose(file.get());
        return rc;
    }
    file->refCount = 1;
    *out = file.get();
    store->files.emplace(path, std::move(file));
    return 0;
}

void ReleaseUnlocked(ArchiveStore* store, ArchiveFile* file)
{
    auto it = store->files.find(file->path);
    if (it == store->files.end() || it->second.get() != file) return;
    if (file->refCount > 0) --file->refCount;
    if (file->refCount > 0) return;
    ArcFileClose(file);
    store->files.erase(it);
}

RESULT CreateUnlocked(ArchiveStore* store, const std::string& path)
{
    ArchiveFile file;
    RESULT rc = ArcFileCreate(path.c_str(), &file);
    if (rc == 0) {
        const uint8_t* block = store->owner->passphraseBlock;
        bool any = false;
        for (size_t i = 0; i < sizeof store->owner->passphraseBlock; ++i) any = any || block[i] != 0;
        if (any) rc = ArcFileSetPassphraseBlock(&file, block);
        store->current = path;
    }
    if (file.lock) ArcFileClose(&file);
    return rc;
}

// Creates a file named after now, or the next free second when that name is taken.
RESULT CreateNewUnlocked(ArchiveStore* store)
{
    auto seconds = static_cast<uint32_t>(std::time(nullptr));
    for (uint32_t i = 0; i < kNameAttempts; ++i, ++seconds) {
        std::string path = NameFor(store->folder, seconds);
        if (KtrioExist(path.c_str()) == 0 || KtrioExist(ArcIndexPath(path).c_str()) == 0) continue;
        RESULT rc = CreateUnlocked(store, path);
        if (rc == ARC_ERR_ACCESS && KtrioExist(path.c_str()) == 0) continue;  // taken meanwhile
        return rc == 0 ? RESULT{0} : ARC_ERR_NEW_FILE;
    }
    return ARC_ERR_NEW_FILE;
}

// True when the file at `path` cannot take n more bytes, was written under another passphrase, or holds
// store times well ahead of the clock (stepped back): its keys would stand still until the clock caught up.
bool NeedsNewFile(ArchiveStore* store, const std::string& path, uint32_t n)
{
    ArchiveFile* file = nullptr;
    if (AcquireUnlocked(store, path, &file) != 0) return true;
    uint64_t size = 0;
    uint8_t block[256];
    ArchiveIndexControl control{};
    const uint64_t now = static_cast<uint32_t>(std::time(nullptr));
    bool needed = ArcFileGetSize(file, &size) != 0 || size + n > store->owner->maxFileSize ||
                  ArcFileGetPassphraseBlock(file, block) != 0 ||
                  std::memcmp(block, store->owner->passphraseBlock, sizeof block) != 0 ||
                  ArcFileGetIndexControl(file, &control) != 0 || control.last > now + kClockSlack;
    ReleaseUnlocked(store, file);
    return needed;
}

// Repairs a damaged file found at open and says so in the log.
RESULT RepairReported(ArchiveStore* store, ArchiveFile* file)
{
    const char* path = file->path.c_str();
    ArcReportEvent(store->callback, ARC_EVENT_INFO, ARC_SOURCE_MODULE, ARC_EV_REPAIRING, 1, path, 0);
    RESULT rc = ArcFileRepair(file);
    if (rc == 0)
        ArcReportEvent(store->callback, ARC_EVENT_INFO, ARC_SOURCE_MODULE, ARC_EV_REPAIR_DONE, 1, path, 0);
    else
        ArcReportEvent(store->callback, ARC_EVENT_ERROR, ARC_SOURCE_MODULE, ARC_EV_REPAIR_FAILED, 1, path, rc);
    return rc;
}

// Picks the oldest stored time and the current file; a damaged current file is repaired.
void ScanFolder(ArchiveStore* store)
{
    KTRIO_FIND find;
    char path[1024];
    uint32_t greatest = 0;
    bool seen = false;
    for (RESULT rc = KtrioFileFindFirst(store->folder.c_str(), 0, &find, path, nullptr); rc != 0x820C;
         rc = KtrioFileFindNext(&find, path, nullptr)) {
        if (rc != 0) continue;
        const char* name = std::strrchr(path, '/');
        if (!FindNoCase(name ? name : path, ".maf")) continue;
        ArchiveFile* file = nullptr;
        if (AcquireUnlocked(store, path, &file) != 0) continue;
        uint32_t first = 0;
        RESULT got = ArcFileGetFirstTime(file, &first);
        if (got == ARC_ERR_INDEX_DAMAGED) {
            // Torn by a crash during an append: rebuild it now rather than fail every later operation.
            if (RepairReported(store, file) == 0) got = ArcFileGetFirstTime(file, &first);
        }
        ReleaseUnlocked(store, file);
        if (got != 0) continue;
        // A file without conversations counts from its name, the time it was made.
        if (first == 0) first = static_cast<uint32_t>(std::strtoul(name ? name + 1 : path, nullptr, 16));
        if (!seen || first < store->oldestTime) store->oldestTime = first;
        if (!seen || first > greatest) {
            greatest = first;
            store->current = path;
        }
        seen = true;
    }
    if (!seen) {
        store->oldestTime = static_cast<uint32_t>(std::time(nullptr));
        return;
    }
    ArchiveFile* file = nullptr;
    if (AcquireUnlocked(store, store->current, &file) != 0) {
        store->current.clear();
        return;
    }
    if (ArcFileVerify(file) != 0) {
        if (RepairReported(store, file) != 0 || ArcFileVerify(file) != 0) store->current.clear();
    }
    ReleaseUnlocked(store, file);
}

}  // namespace

RESULT ArcStoreOpen(ArchiveStore** out, const char* folder, ArcStoreCallback callback, const ArcStoreOwner* owner)
{
    if (!out || !folder || !owner) return ARC_ERR_ARGUMENT;
    auto store = std::unique_ptr<ArchiveStore>(new (std::nothrow) ArchiveStore);
    if (!store) return ARC_ERR_MEMORY;
    if (VhbMSemCreate(&store->lock) != 0) return ARC_ERR_SEMAPHORE;
    store->owner = owner;
    store->folder = folder;
    // One spelling of every path, so the cache never opens a file twice under two names.
    while (store->folder.size() > 1 && store->folder.back() == '/') store->folder.pop_back();
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder, 0700);  // stored conversations are the agent's alone
    }
    store->callback = callback;
    ScanFolder(store.get());
    g_archiveStore = store.release();
    *out = g_archiveStore;
    return 0;
}

RESULT ArcStoreGet(ArchiveStore** store)
{
    if (!store || !g_archiveStore) return ARC_ERR_ARGUMENT;
    *store = g_archiveStore;
    return 0;
}

RESULT ArcStoreClose(ArchiveStore* store)
{
    if (!store) return ARC_ERR_ARGUMENT;
    if (store == g_archiveStore) g_archiveStore = nullptr;
    // Files still acquired belong to their users now.
    for (auto& [path, file] : store->files) file.release();
    VhbMSemDestroy(&store->lock);
    delete store;
    return 0;
}

RESULT ArcStoreAcquireFile(ArchiveStore* store, const char* path, ArchiveFile** file)
{
    if (!store || !path || !file) return ARC_ERR_ARGUMENT;
    return StoreLocked(store, [&] { return AcquireUnlocked(store, path, file); });
}

RESULT ArcStoreReleaseFile(ArchiveStore* store, ArchiveFile* file)
{
    if (!store || !file) return ARC_ERR_ARGUMENT;
    return StoreLocked(store, [&] {
        ReleaseUnlocked(store, file);
        return RESULT{0};
    });
}

RESULT ArcStoreChooseFile(ArchiveStore* store, uint32_t n, std::string* path)
{
    if (!store || !path) return ARC_ERR_ARGUMENT;
    return StoreLocked(store, [&] {
        bool exists = !store->current.empty() && KtrioExist(store->current.c_str()) == 0;
        if (!exists || NeedsNewFile(store, store->current, n))
            if (RESULT rc = CreateNewUnlocked(store); rc != 0) return rc;
        *path = store->current;
        return RESULT{0};
    });
}

RESULT ArcStoreNewFileName(ArchiveStore* store, std::string* path)
{
    if (!store || !path) return ARC_ERR_ARGUMENT;
    *path = NameFor(store->folder, static_cast<uint32_t>(std::time(nullptr)));
    return 0;
}

RESULT ArcStoreCreateFile(ArchiveStore* store, const std::string& path)
{
    if (!store) return ARC_ERR_ARGUMENT;
    return StoreLocked(store, [&] { return CreateUnlocked(store, path); });
}
