// The archive queue: ring of entries, folder reload, hand-over to waiting readers.
#include "server/agent/archive_queue/archive_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "server/base/result_codes.h"

namespace {

// A reader sleeping on its semaphore until an entry or a post arrives.
struct Waiter {
    // Points at a local variable in the sleeping reader's TakeOrWait, whose address also serves as
    // the waiter's identity. It is valid only while the reader is listed, so whoever writes
    // through it must hold the queue's lock.
    RESULT* result;
    ZdpQueueEntry* entry;
    VHB_MSEM* semaphore;
};

struct Level {
    uint32_t reloadFlag = 0;  // non-zero: the folder may hold files that are not in the ring
    uint32_t initialCapacity = ZDPQ_DEFAULT_CAPACITY;
    uint32_t maximumCapacity = 65536;
    uint32_t growthStep = 100;
    // Current limit on ring entries, between growth steps. The deque itself allocates as needed,
    // so this is a rule and not a reservation.
    uint32_t capacity = ZDPQ_DEFAULT_CAPACITY;
    uint32_t nonEmptySince = 0;
    uint64_t ringBytes = 0;
    std::deque<ZdpQueueEntry> ring;
    // Counts entries refused by the ring as well, because their files are still in the folder. It
    // can therefore be larger than ring.size().
    uint32_t totalCount = 0;
    uint64_t totalBytes = 0;
    // Set while a reload fills the ring, so that AddToLevel leaves the totals alone.
    bool reloading = false;
};

uint32_t Now()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

bool IsTemporaryName(std::string_view name)
{
    return !name.empty() && (name[0] == 'x' || name[0] == 'X');
}

}  // namespace

// The lock guards the waiters and the level. The remaining members are set at creation and not
// changed afterwards, which is why the two small getters read them without locking.
struct ZdpQueue {
    std::mutex lock;
    uint32_t channelSize = 1;
    std::vector<Waiter> waiters;
    ZdpQueueReloadFunc reload = nullptr;
    uintptr_t userValue = 0;
    Level level;
    std::string folder;
};

namespace {

// Appends one entry, raising the capacity by a step when the ring is full. With capacity 500 and
// step 100, the 501st entry raises it to 600. The caller holds the queue's lock.
RESULT AddToLevel(Level& level, const ZdpQueueEntry& entry)
{
    if (!level.reloading) {
        ++level.totalCount;
        level.totalBytes += entry.size;
    }
    // While a reload is pending, entries are refused even if the ring has room. Otherwise a new
    // file would overtake older ones that exist only in the folder.
    if (level.reloadFlag != 0) return ZDPQ_FULL;
    if (level.ring.size() >= level.capacity) {
        // At the maximum the entry is dropped from memory only. The non-zero flag makes a later
        // take on the empty ring fetch it from the folder.
        if (level.capacity >= level.maximumCapacity) {
            level.reloadFlag = Now();
            return ZDPQ_FULL;
        }
        level.capacity = std::min(level.capacity + level.growthStep, level.maximumCapacity);
    }
    if (level.ring.empty()) level.nonEmptySince = Now();
    level.ring.push_back(entry);
    level.ringBytes += entry.size;
    return 0;
}

// Lists the folder into the level (sorted by name, so files go in the order they were named).
RESULT Scan(ZdpQueue& queue)
{
    Level& level = queue.level;
    std::error_code error;
    // Names are gathered completely before the level is touched, so a listing that breaks off adds
    // nothing to the ring.
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(queue.folder, error), end; !error && it != end;
         it.increment(error)) {
        // A separate error code keeps a failure on one file from ending the whole loop, which
        // stops on `error`.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string name = it->path().filename().string();
        // Foreign names that do not fit an entry are left alone: a shortened name would not lead back.
        if (IsTemporaryName(name) || name.size() >= sizeof(ZdpQueueEntry::name)) continue;
        names.push_back(std::move(name));
    }
    if (error) return 0x8209;
    std::sort(names.begin(), names.end());
    uint32_t loaded = 0;
    uint64_t loadedBytes = 0;
    for (const std::string& name : names) {
        struct stat info{};
        // A file may vanish between the listing and this call; it is then skipped.
        if (::stat((queue.folder + "/" + name).c_str(), &info) != 0) continue;
        ZdpQueueEntry entry{};
        // The length check above leaves at most 15 characters, so the name and its NUL fit the 16
        // bytes.
        std::memcpy(entry.name, name.c_str(), name.size() + 1);
        // The entry holds 32 bits; a larger file is recorded as UINT32_MAX instead of wrapping to
        // a small number.
        entry.size = static_cast<uint32_t>(std::min<int64_t>(info.st_size, UINT32_MAX));
        entry.fileTime = static_cast<uint32_t>(info.st_mtime);
        // The ring is at its maximum. The remaining names wait for the next listing, which happens
        // once the ring has been drained.
        if (AddToLevel(level, entry) == ZDPQ_FULL) {
            level.reloadFlag = 1;
            break;
        }
        ++loaded;
        loadedBytes += entry.size;
    }
    // Zero totals mean that no add has counted these files, as after a restart, so the listing's
    // own figures are adopted.
    if (level.totalCount == 0 && level.totalBytes == 0 && loaded > 0) {
        level.totalCount = loaded;
        level.totalBytes = loadedBytes;
    }
    return 0;
}

// Takes the oldest entry, first refilling an empty ring if a reload is pending. The caller holds
// the queue's lock, and it stays held during the refill, so producers wait until the listing ends.
RESULT TakeFromLevel(ZdpQueue& queue, ZdpQueueEntry* out)
{
    Level& level = queue.level;
    if (level.ring.empty()) {
        // A drained ring gives back the capacity it gained in a burst.
        if (level.capacity > level.initialCapacity) level.capacity = level.initialCapacity;
        if (level.reloadFlag == 0) return ZDPQ_EMPTY;
        // Must be cleared before the refill, since AddToLevel refuses everything while it is set.
        // Scan sets it again if the folder holds more than fits.
        level.reloadFlag = 0;
        // Files refused earlier were counted at that time. If three adds were refused, totalCount
        // already includes them, and counting them again here would give six.
        level.reloading = true;
        RESULT rc = 0;
        if (queue.reload != nullptr)
            rc = queue.reload(&queue, 0);
        else if (queue.folder.empty())
            rc = ZDPQ_FULL;
        else
            rc = Scan(queue);
        level.reloading = false;
        if (rc != 0) return rc;
        if (level.ring.empty()) return ZDPQ_EMPTY;
    }
    *out = level.ring.front();
    level.ring.pop_front();
    // Clamped so that the unsigned counter cannot wrap below zero.
    level.ringBytes -= std::min<uint64_t>(level.ringBytes, out->size);
    if (level.totalCount != 0) {
        --level.totalCount;
        level.totalBytes -= std::min<uint64_t>(level.totalBytes, out->size);
    }
    if (level.ring.empty()) level.nonEmptySince = 0;
    return ZDPQ_ENTRY;
}

}  // namespace

RESULT ZdpQueueCreate(ZdpQueue** queue, uint32_t initialCapacity, uint32_t maximumCapacity, uint32_t growthStep,
                      uint32_t channelSize, ZdpQueueReloadFunc reload, const char* folder, uintptr_t userValue)
{
    if (queue == nullptr) return ZDPQ_ERR_ARGUMENT;
    *queue = nullptr;
    auto* made = new (std::nothrow) ZdpQueue;
    if (made == nullptr) return KTRMM_ERR_MEMORY;
    Level& level = made->level;
    level.maximumCapacity = (maximumCapacity >= 1 && maximumCapacity <= 65536) ? maximumCapacity : 65536;
    level.initialCapacity =
        (initialCapacity == 0 || initialCapacity > level.maximumCapacity) ? ZDPQ_DEFAULT_CAPACITY : initialCapacity;
    level.growthStep = growthStep == 0 ? 100 : growthStep;
    level.capacity = level.initialCapacity;
    made->channelSize = channelSize == 0 ? 1 : channelSize;
    made->reload = reload;
    made->userValue = userValue;
    made->folder = folder != nullptr ? std::string(folder).substr(0, 1024) : std::string();
    *queue = made;
    return 0;
}

RESULT ZdpQueueDestroy(ZdpQueue** queue)
{
    if (queue == nullptr) return ZDPQ_ERR_ARGUMENT;
    // Deleting null is harmless, so an address holding a null queue also gives 0.
    delete *queue;
    *queue = nullptr;
    return 0;
}

RESULT ZdpQueueAdd(ZdpQueue* queue, uint32_t level, const ZdpQueueEntry* entry)
{
    if (queue == nullptr || entry == nullptr || level != 0) return ZDPQ_ERR_ARGUMENT;
    std::lock_guard guard(queue->lock);
    // A waiting reader gets the entry directly, longest waiter first. The entry passes through
    // neither the ring nor the totals.
    if (!queue->waiters.empty()) {
        // Copied, because erasing the element would leave a reference to it invalid.
        const Waiter waiter = queue->waiters.front();
        queue->waiters.erase(queue->waiters.begin());
        *waiter.result = ZDPQ_ENTRY;
        *waiter.entry = *entry;
        // Signalled with the lock still held: a reader whose time has just run out relies on
        // finding the signal already given once it gets the lock.
        VhbMSemSignal(waiter.semaphore);
        return 0;
    }
    return AddToLevel(queue->level, *entry);
}

namespace {

// Takes the next entry, or waits on `wait` (when given) at most `timeoutMs` for one to be handed over.
RESULT TakeOrWait(ZdpQueue* queue, ZdpQueueEntry* entry, VHB_MSEM* wait, uint32_t timeoutMs)
{
    std::unique_lock guard(queue->lock);
    RESULT rc = TakeFromLevel(*queue, entry);
    if (rc != ZDPQ_EMPTY || wait == nullptr) return rc;
    if (queue->waiters.size() >= queue->channelSize) return ZDPQ_CHANNEL_FULL;
    // Zero means that nothing has been delivered yet.
    RESULT result = 0;
    queue->waiters.push_back({&result, entry, wait});
    // The lock must be free during the sleep, or no producer could hand anything over.
    guard.unlock();
    const RESULT waited = VhbMSemWait(wait, timeoutMs);
    guard.lock();
    if (waited != 0) {
        // Still being listed proves that nobody has written a result, because Add and Post remove
        // the waiter under the same lock.
        const auto mine = std::find_if(queue->waiters.begin(), queue->waiters.end(),
                                       [&](const Waiter& w) { return w.result == &result; });
        if (mine != queue->waiters.end()) {
            // Nothing came in time: leave the channel.
            queue->waiters.erase(mine);
            return ZDPQ_EMPTY;
        }
        // Handed over (or woken) just as the time ran out: the signal was given under the lock, take it.
        VhbMSemWait(wait, VHB_WAIT_FOREVER);
    }
    // A post with code 0 also ends here, as it looks the same as no delivery, and the reader gets
    // ZDPQ_WOKEN.
    if (result == 0) {
        // Woken without a hand-over: leave, and wake whoever else still waits.
        std::erase_if(queue->waiters, [&](const Waiter& w) { return w.result == &result; });
        for (const Waiter& other : queue->waiters) {
            *other.result = ZDPQ_WOKEN;
            VhbMSemSignal(other.semaphore);
        }
        queue->waiters.clear();
        result = ZDPQ_WOKEN;
    }
    return result;
}

}  // namespace

RESULT ZdpQueueGetNext(ZdpQueue* queue, uint32_t firstLevel, uint32_t, uint32_t lastLevel, ZdpQueueEntry* entry,
                       VHB_MSEM* wait)
{
    if (queue == nullptr || entry == nullptr || firstLevel != 0 || lastLevel != 0) return ZDPQ_ERR_ARGUMENT;
    return TakeOrWait(queue, entry, wait, VHB_WAIT_FOREVER);
}

RESULT ArchiveQueueTakeWithin(ZdpQueue* queue, ZdpQueueEntry* entry, VHB_MSEM* wait, uint32_t timeoutMs)
{
    if (queue == nullptr || entry == nullptr || wait == nullptr) return ZDPQ_ERR_ARGUMENT;
    return TakeOrWait(queue, entry, wait, timeoutMs);
}

// Reaches only readers asleep at this moment. The code is not stored, so a reader that begins to
// wait later does not see it, and entries in the ring stay there.
RESULT ZdpQueuePost(ZdpQueue* queue, RESULT code)
{
    if (queue == nullptr) return ZDPQ_ERR_ARGUMENT;
    std::lock_guard guard(queue->lock);
    for (const Waiter& waiter : queue->waiters) {
        *waiter.result = code;
        VhbMSemSignal(waiter.semaphore);
    }
    queue->waiters.clear();
    return 0;
}

// Only sets the flag. Until a take finds the ring empty and lists the folder, adds that meet no
// waiting reader return ZDPQ_FULL.
RESULT ZdpQueueReload(ZdpQueue* queue)
{
    if (queue == nullptr) return ZDPQ_ERR_ARGUMENT;
    std::lock_guard guard(queue->lock);
    queue->level.reloadFlag = 1;
    return 0;
}

RESULT ZdpQueueGetStats(ZdpQueue* queue, uint32_t* count, uint32_t* kilobytes)
{
    if (count != nullptr) *count = 0;
    if (kilobytes != nullptr) *kilobytes = 0;
    if (queue == nullptr || count == nullptr || kilobytes == nullptr) return ZDPQ_ERR_ARGUMENT;
    std::lock_guard guard(queue->lock);
    *count = queue->level.totalCount;
    const uint64_t bytes = queue->level.totalBytes;
    *kilobytes = static_cast<uint32_t>(bytes / 1024);
    // Examples: 2047 bytes give 1, 500 bytes are raised from 0 to 1, and 0 bytes stay 0.
    if (*kilobytes == 0 && bytes != 0) *kilobytes = 1;
    return 0;
}

// The view points into the queue's own string and ends with the queue.
std::string_view ZdpQueueFolder(const ZdpQueue* queue)
{
    return queue != nullptr ? std::string_view(queue->folder) : std::string_view();
}

uintptr_t ZdpQueueUserValue(const ZdpQueue* queue)
{
    return queue != nullptr ? queue->userValue : 0;
}

RESULT ArchiveQueueAddFile(ZdpQueue* queue, const char* path, uint32_t size)
{
    if (queue == nullptr || path == nullptr) return ZDPQ_ERR_ARGUMENT;
    const std::string name = std::filesystem::path(path).filename().string();
    // A path ending in a slash has an empty file name and is refused here.
    if (name.empty() || name.size() >= sizeof(ZdpQueueEntry::name)) return ZDPQ_ERR_ARGUMENT;
    ZdpQueueEntry entry{};
    std::memcpy(entry.name, name.c_str(), name.size() + 1);
    entry.size = size;
    return ZdpQueueAdd(queue, 0, &entry);
}

RESULT AppMakePrivateFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) return KTRIO_ERR_MAKE;
    // Replaces the whole mode, so an existing folder loses its group and other rights too. Parents
    // created above keep their default permissions.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    return error ? KTRIO_ERR_ACCESS : 0;
}
