// Memory manager: the public operations, dispatching to the real model (the primitives) or to the test
// model, which brackets each block with a checked header and trailer and keeps a table of live blocks.
#include "server/base/memory_manager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "server/base/little_endian.h"
#include "server/base/memory_internal.h"
#include "server/base/memory_report.h"
#include "server/base/result_codes.h"
#include "server/base/semaphore.h"

namespace {

using namespace ktrmm;

// Sends each memory operation either to the primitives or to a single test model, as the `active`
// flag says. The test model puts a 64-byte header before the data and a 16-byte trailer behind it,
// and hands out the address just after the header as the handle. Its operations take the semaphore
// through a Session, validate the block, then update the slot table and the live set together. It
// must be started before it can allocate, and closing it reports and frees the blocks still
// registered.
constexpr char kHeaderTag[16] = {'H', 'D', 'R', '_', 'M', 'E', 'M', '_',
                                 'T', 'E', 'S', 'T', '_', 'H', 'D', 'R'};
constexpr char kTrailerTag[16] = {'T', 'L', 'R', '_', 'M', 'E', 'M', '_',
                                  'T', 'E', 'S', 'T', '_', 'T', 'L', 'R'};
constexpr uint32_t kTableGrowth = 256;
// Compared after the count is raised, so the warning begins with the 127th lock.
constexpr uint32_t kLockWarningThreshold = 126;
constexpr uint8_t kNewFill = 0x42;
constexpr uint8_t kFreedFill = 0x46;
// GapIntact compares against this byte, so a stray write into the gap shows up as a different
// value.
constexpr uint8_t kGapFill = 0x0A;

#pragma pack(push, 1)
// Packed to exactly 64 bytes, which HeaderOf and DataOf rely on. The two file fields keep the
// caller's pointers, so those strings must outlive the block.
struct Header {
    char tag[16];
    uint32_t size;
    uint32_t slot;
    uint32_t serial;
    uint32_t locks;
    uint32_t dataSum;  // with the checksum option: the data's sum while unlocked
    int32_t allocLine;
    const char* allocFile;
    int32_t lockLine;
    const char* lockFile;
    uint8_t gap;  // bytes of the gap: behind the header while unlocked, behind the data while locked
    uint8_t reserved2[2];
    uint8_t checksum;
};
#pragma pack(pop)
static_assert(sizeof(Header) == kHeaderSize);

// Covers only size, slot, serial and locks, and must be recomputed whenever one of them changes.
// With size 300, slot 2, serial 5 and no lock the sum is 307; adding 307 >> 8 gives 308, stored as
// 52.
uint8_t Checksum(const Header& h)
{
    const uint32_t s = h.size + h.slot + h.serial + h.locks;
    return static_cast<uint8_t>(s + (s >> 8));
}

// Pure address arithmetic that reads nothing, so it can be applied to a handle that has not been
// checked yet.
Header* HeaderOf(MM_VOID data)
{
    return data ? reinterpret_cast<Header*>(static_cast<uint8_t*>(data) - kHeaderSize) : nullptr;
}
// This is the handle's address. With a gap, the data begins here only while the block is locked.
void* DataOf(Header* h)
{
    return h ? reinterpret_cast<uint8_t*>(h) + kHeaderSize : nullptr;
}
// Size and gap add up to the same offset whichever comes first, so the trailer stays put when the
// data moves.
uint8_t* TrailerOf(Header* h)
{
    return reinterpret_cast<uint8_t*>(h) + kHeaderSize + h->gap + h->size;
}
uint32_t BlockSize(const Header* h)
{
    return h->size + kHeaderSize + h->gap + kTrailerSize;
}
// Where the data lies now: behind the gap while the block is unlocked.
uint8_t* DataAt(Header* h)
{
    return reinterpret_cast<uint8_t*>(h) + kHeaderSize + (h->locks == 0 ? h->gap : 0);
}
// With gap 8 and size 100, an unlocked block has its gap at offsets 64 to 71 and its data at 72 to
// 171. Locked, the data is at 64 to 163 and the gap at 164 to 171. The trailer starts at 172 both
// times.
uint8_t* GapAt(Header* h)
{
    return reinterpret_cast<uint8_t*>(h) + kHeaderSize + (h->locks == 0 ? 0 : h->size);
}
// The sum of the little-endian 32-bit words read at every byte position from the data's start to 17 bytes
// before the block's end.
uint32_t DataSum(Header* h)
{
    const auto* b = reinterpret_cast<const uint8_t*>(h);
    uint32_t sum = 0;
    // The last word starts one byte before the trailer and takes in its first three bytes, so the
    // trailer must be written before a sum is made. With size 4 and no gap, words are read at
    // offsets 64 to 67; with size 0 and no gap the sum is 0.
    for (uint32_t i = kHeaderSize; i + 17 <= BlockSize(h); ++i)
        sum += DecodeFixed32(b + i);
    return sum;
}
bool GapIntact(Header* h)
{
    const uint8_t* g = GapAt(h);
    for (uint32_t i = 0; i < h->gap; ++i)
        if (g[i] != kGapFill) return false;
    return true;
}
// Moves the data in front of the gap (first lock) or behind it (last unlock).
void PlaceData(Header* h, bool locked)
{
    if (!h->gap) return;
    auto* b = reinterpret_cast<uint8_t*>(h) + kHeaderSize;
    if (locked) {
        // The two ranges overlap whenever the gap is smaller than the data, hence memmove. The gap
        // is refilled afterwards, because the move leaves old data bytes there.
        std::memmove(b, b + h->gap, h->size);
        std::memset(b + h->size, kGapFill, h->gap);
    } else {
        std::memmove(b + h->gap, b, h->size);
        std::memset(b, kGapFill, h->gap);
    }
}

struct Observer {
    KtrmemDebugCallback callback = nullptr;
    uintptr_t user1 = 0;
    uintptr_t user2 = 0;
};

// Debug-observer calls collected under the semaphore and made after it is released, so that an
// observer may itself use the manager.
struct PendingCalls {
    struct Call {
        int code;
        MM_VOID block;
        uint32_t size;
    };
    // Two entries are enough because Realloc, which reports a free and an allocation, makes the
    // most calls. Add does not check the bound, so an operation with more notices needs a larger
    // array.
    Call calls[2];
    int count = 0;
    void Add(int code, MM_VOID block, uint32_t size) { calls[count++] = {code, block, size}; }
};

// The atomic settings can be changed without the semaphore. The table, the live set and the search
// position are changed under it once the model has started.
class TestModel {
  public:
    std::atomic<bool> active{false};
    std::atomic<bool> started{false};
    std::atomic<int> level{3};
    std::atomic<bool> fills{false};
    std::atomic<uint32_t> gap{0};
    std::atomic<bool> dataSums{false};
    // Failure injection: allocations left before the one that fails (0: none armed); set once it failed.
    std::atomic<uint32_t> failCountdown{0};
    std::atomic<bool> failed{false};

    RESULT Start();
    RESULT Close(const char* file, int line);

    MM_VOID Alloc(uint32_t size, bool zero, bool locked, Op op, const char* file, int line);
    MM_VOID Realloc(MM_VOID handle, uint32_t size, const char* file, int line);
    MM_VOID Dup(MM_VOID handle, const char* file, int line);
    RESULT Free(MM_VOID handle, bool mustBeUnlocked, const char* file, int line);
    void* Lock(MM_VOID handle, const char* file, int line);
    RESULT Unlock(MM_VOID handle, const char* file, int line);
    uint32_t Size(MM_VOID handle, const char* file, int line);
    int CheckAll(const char* label);
    bool AnyRegistered();
    uint32_t Allocs() const { return nextSerial_; }
    uint32_t Frees() const { return frees_; }
    bool SerialOf(MM_VOID handle, uint32_t* serial);
    void SetObserver(const Observer& o);

    // True for the allocation an armed failure stands for (that one fails as an exhausted heap would).
    bool InjectedFailure()
    {
        // `left` ends up as the value before this call's decrement, and a failed exchange reloads
        // it. Armed with 3, two allocations see 3 and 2 and go ahead; the third sees 1, leaves 0
        // behind and fails. At 0 nothing is armed.
        uint32_t left = failCountdown.load();
        while (left != 0 && !failCountdown.compare_exchange_weak(left, left - 1)) {
        }
        if (left != 1) return false;
        failed = true;
        return true;
    }

  private:
    // Holds the manager's semaphore; reports problem 0 when the manager is not started.
    class Session {
      public:
        Session(TestModel& m, Op op, const char* file, int line) : m_(m)
        {
            // The semaphore exists only between Start and Close, so this is tested before waiting
            // on it.
            if (!m.started) {
                Report(m.level, 1, op, kTableFull, nullptr, file, line, kNoSerial);
                return;
            }
            ok_ = VhbMSemWait(&m.sem_, VHB_WAIT_FOREVER) == 0;
        }
        // Signals first and calls the observer afterwards; an observer that allocates would
        // otherwise wait for the semaphore its own thread holds.
        ~Session()
        {
            if (ok_) VhbMSemSignal(&m_.sem_);
            for (int i = 0; i < pending.count; ++i)
                if (observer.callback)
                    observer.callback(pending.calls[i].code, pending.calls[i].block, pending.calls[i].size,
                                      observer.user1, observer.user2);
        }
        explicit operator bool() const { return ok_; }
        void Notify(int code, MM_VOID block, uint32_t size)
        {
            // Copied while the semaphore is held, so the calls made after its release use a
            // matching callback and user values.
            observer = m_.observer_;
            pending.Add(code, block, size);
        }

      private:
        TestModel& m_;
        bool ok_ = false;
        PendingCalls pending;
        Observer observer;
    };

    bool Validate(Header* h, Op op, const char* file, int line, bool mustBeUnlocked);
    bool TakeSlot(Header* h);
    void Stamp(Header* h, uint32_t size, const char* file, int line, bool locked);
    void Report1(int lvl, Op op, int problem, Header* h, const char* file, int line, uint32_t count)
    {
        Report(level, lvl, op, problem, DataOf(h), file, line, count);
    }

    VHB_MSEM sem_ = nullptr;
    // table_[h->slot] == h holds for a registered block. The table gives CheckAll and Close their
    // walk over the blocks.
    std::vector<Header*> table_;
    // Answers whether an address is a registered block without reading that address.
    std::unordered_set<const Header*> live_;
    size_t searchPos_ = 0;
    uint32_t nextSerial_ = 0;
    uint32_t frees_ = 0;
    Observer observer_;
};

TestModel& Model()
{
    // Built on first use, and the language makes that initialisation thread-safe.
    static TestModel model;
    return model;
}

RESULT TestModel::Start()
{
    // A second start changes nothing, so blocks already registered are kept.
    if (started) return 0;
    if (RESULT rc = VhbMSemCreate(&sem_)) return rc;
    try {
        table_.assign(kTableGrowth, nullptr);
    } catch (const std::bad_alloc&) {
        // Undone so that a later Start can begin afresh.
        VhbMSemDestroy(&sem_);
        return KTRMM_ERR_MEMORY;
    }
    live_.clear();
    searchPos_ = 0;
    level = 3;
    // Set last, because other threads take it as the sign that the semaphore and the table exist.
    started = true;
    return 0;
}

bool TestModel::AnyRegistered()
{
    // Also false when the model is not started or the wait fails.
    if (!started || VhbMSemWait(&sem_, VHB_WAIT_FOREVER) != 0) return false;
    const bool any = !live_.empty();
    VhbMSemSignal(&sem_);
    return any;
}

bool TestModel::SerialOf(MM_VOID handle, uint32_t* serial)
{
    if (!handle || !started || VhbMSemWait(&sem_, VHB_WAIT_FOREVER) != 0) return false;
    Header* h = HeaderOf(handle);
    const bool live = live_.contains(h);
    if (live) *serial = h->serial;
    VhbMSemSignal(&sem_);
    return live;
}

void TestModel::SetObserver(const Observer& o)
{
    // Without a started model there is no semaphore to take. Start does not reset the observer, so
    // one set here stays in force.
    if (!started || VhbMSemWait(&sem_, VHB_WAIT_FOREVER) != 0) {
        observer_ = o;
        return;
    }
    observer_ = o;
    VhbMSemSignal(&sem_);
}

// A handle that is not registered is never read: it was freed already or was never ours, and touching
// it could fault.
bool TestModel::Validate(Header* h, Op op, const char* file, int line, bool mustBeUnlocked)
{
    if (!h) {
        Report1(3, op, kInternalLock, nullptr, file, line, kNoSerial);
        return false;
    }
    // Looks up the address alone; the checks below read the block and depend on this one having
    // passed.
    if (!live_.contains(h)) {
        Report1(1, op, kAlreadyFreed, h, file, line, kNoSerial);
        return false;
    }
    if (std::memcmp(h->tag, kHeaderTag, sizeof kHeaderTag) != 0) {
        Report1(1, op, kBadHeader, h, file, line, kNoSerial);
        return false;
    }
    // Checked before the gap and the trailer, since a wrong size or lock count would make those be
    // sought in the wrong place.
    if (h->checksum != Checksum(*h)) {
        Report1(1, op, kBadChecksum, h, file, line, kNoSerial);
        return false;
    }
    if (!GapIntact(h)) {
        // An unlocked block has its gap right behind the header, a locked one right before the
        // trailer, so the damage is reported against that neighbour.
        Report1(1, op, h->locks == 0 ? kBadHeader : kBadTrailer, h, file, line, h->serial);
        return false;
    }
    if (std::memcmp(TrailerOf(h), kTrailerTag, sizeof kTrailerTag) != 0) {
        Report1(1, op, kBadTrailer, h, file, line, h->serial);
        return false;
    }
    if (h->slot >= table_.size() || table_[h->slot] != h) {
        Report1(1, op, kAlreadyFreed, h, file, line, h->serial);
        return false;
    }
    // Three reports for one problem: the refusal itself, where the block was allocated, and where
    // its current lock sequence began.
    if (mustBeUnlocked && h->locks != 0) {
        Report1(1, op, kStillLocked, h, file, line, h->serial);
        Report1(1, op, kAllocatedAt, h, h->allocFile, h->allocLine, h->serial);
        Report1(1, op, kLockedAt, h, h->lockFile, h->lockLine, h->serial);
        return false;
    }
    return true;
}

bool TestModel::TakeSlot(Header* h)
{
    const size_t n = table_.size();
    for (size_t i = 0; i < n; ++i) {
        // The search goes on from the slot after the last one taken and wraps round: with 256
        // slots and searchPos_ 256 it starts at 0. The table is not empty while the model is
        // started, so the modulo is defined.
        const size_t at = (searchPos_ + i) % n;
        if (!table_[at]) {
            table_[at] = h;
            h->slot = static_cast<uint32_t>(at);
            searchPos_ = at + 1;
            return true;
        }
    }
    try {
        // Reached only when every slot is in use. A full table of 256 grows to 512 and the block
        // takes slot 256. If growing fails, the table is unchanged and the caller gives the block
        // back.
        table_.resize(n + kTableGrowth, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    table_[n] = h;
    h->slot = static_cast<uint32_t>(n);
    searchPos_ = n + 1;
    return true;
}

// Expects tag, slot, gap and lock count to be set already, since the checksum and the trailer's
// position depend on them. Realloc and Dup come here too, so their results carry a fresh serial.
void TestModel::Stamp(Header* h, uint32_t size, const char* file, int line, bool locked)
{
    h->size = size;
    h->serial = nextSerial_++;
    h->allocFile = file;
    h->allocLine = line;
    h->lockFile = locked ? file : "";
    h->lockLine = locked ? line : 0;
    h->checksum = Checksum(*h);
    std::memcpy(TrailerOf(h), kTrailerTag, sizeof kTrailerTag);
    if (h->locks == 0 && dataSums) h->dataSum = DataSum(h);
}

MM_VOID TestModel::Alloc(uint32_t size, bool zero, bool locked, Op op, const char* file, int line)
{
    Session s(*this, op, file, line);
    if (!s) return nullptr;
    // Subtracting from the limit avoids overflow in the additions below. Without a gap the largest
    // size is 0xFFFFFFAB.
    if (size > kMaxBlockSize - kHeaderSize - kTrailerSize - gap) {
        Report1(3, op, kTooLarge, nullptr, file, line, nextSerial_);
        return nullptr;
    }
    const auto gapSize = static_cast<uint8_t>(gap.load());
    auto* h = InjectedFailure()
                  ? nullptr
                  : static_cast<Header*>(_KtrmmUAlloc(0, size + kHeaderSize + gapSize + kTrailerSize, zero));
    if (!h) {
        Report1(3, op, kOutOfMemory, nullptr, file, line, kNoSerial);
        return nullptr;
    }
    // Fills the whole block, so it has to come before the header is written. A zeroed request is
    // left zero.
    if (fills && !zero) std::memset(h, kNewFill, size + kHeaderSize + gapSize + kTrailerSize);
    std::memset(h, 0, sizeof(Header));
    std::memcpy(h->tag, kHeaderTag, sizeof kHeaderTag);
    h->locks = locked ? 1 : 0;
    h->gap = gapSize;
    std::memset(GapAt(h), kGapFill, gapSize);
    if (!TakeSlot(h)) {
        Report1(2, op, kTableFull, nullptr, file, line, kNoSerial);
        _KtrmmUFree(h);
        return nullptr;
    }
    live_.insert(h);
    Stamp(h, size, file, line, locked);
    s.Notify(1, DataOf(h), size);
    return DataOf(h);
}

MM_VOID TestModel::Realloc(MM_VOID handle, uint32_t size, const char* file, int line)
{
    // Passed on before a Session is opened here, because Alloc opens its own.
    if (!handle) return Alloc(size, false, false, Op::Realloc, file, line);
    Session s(*this, Op::Realloc, file, line);
    if (!s) return nullptr;
    Header* old = HeaderOf(handle);
    if (!Validate(old, Op::Realloc, file, line, true)) return nullptr;
    if (size > kMaxBlockSize - kHeaderSize - kTrailerSize - old->gap) {
        Report1(3, Op::Realloc, kTooLarge, old, file, line, nextSerial_);
        return nullptr;
    }
    const uint32_t oldSize = old->size;
    const uint32_t slot = old->slot;
    // Taken out before the primitive runs, since the old address may no longer be a block
    // afterwards. The semaphore keeps other operations from seeing the interval.
    live_.erase(old);
    // In a grown block these bytes become data, so the old tag is cleared.
    std::memset(TrailerOf(old), 0, kTrailerSize);
    auto* h = InjectedFailure()
                  ? nullptr
                  : static_cast<Header*>(_KtrmmURealloc(old, 0, size + kHeaderSize + old->gap + kTrailerSize));
    if (!h) {
        // The caller keeps the old block on failure, so its trailer and registration are put back.
        std::memcpy(TrailerOf(old), kTrailerTag, sizeof kTrailerTag);
        live_.insert(old);
        Report1(3, Op::Realloc, kOutOfMemory, old, file, line, old->serial);
        return nullptr;
    }
    // Counts as one free and, through Stamp, one allocation, which keeps the difference equal to
    // the blocks in use.
    ++frees_;
    table_[slot] = h;
    live_.insert(h);
    Stamp(h, size, file, line, false);
    s.Notify(2, handle, oldSize);
    s.Notify(1, DataOf(h), size);
    return DataOf(h);
}

MM_VOID TestModel::Dup(MM_VOID handle, const char* file, int line)
{
    Session s(*this, Op::Dup, file, line);
    if (!s) return nullptr;
    Header* src = HeaderOf(handle);
    if (!Validate(src, Op::Dup, file, line, false)) return nullptr;
    const uint32_t whole = BlockSize(src);
    auto* h = InjectedFailure() ? nullptr : static_cast<Header*>(_KtrmmUAlloc(0, whole, 0));
    if (!h) {
        Report1(3, Op::Dup, kOutOfMemory, src, file, line, src->serial);
        return nullptr;
    }
    std::memcpy(h, src, whole);
    // The copy starts unlocked whatever the source's state, so data copied from a locked block is
    // moved behind the gap.
    if (h->locks != 0) PlaceData(h, false);
    h->locks = 0;
    // Also replaces the slot number copied from the source, which still belongs to the source.
    if (!TakeSlot(h)) {
        Report1(2, Op::Dup, kTableFull, nullptr, file, line, kNoSerial);
        _KtrmmUFree(h);
        return nullptr;
    }
    live_.insert(h);
    Stamp(h, src->size, file, line, false);
    s.Notify(1, DataOf(h), h->size);
    return DataOf(h);
}

RESULT TestModel::Free(MM_VOID handle, bool mustBeUnlocked, const char* file, int line)
{
    // Freeing null succeeds silently, even when the model is not started.
    if (!handle) return 0;
    const Op op = mustBeUnlocked ? Op::Free : Op::FreeLocked;
    Session s(*this, op, file, line);
    if (!s) return KTRMM_ERR_MEMORY;
    Header* h = HeaderOf(handle);
    if (!Validate(h, op, file, line, mustBeUnlocked)) return KTRMM_ERR_MEMORY;
    const uint32_t size = h->size;
    table_[h->slot] = nullptr;
    live_.erase(h);
    // Wipes the header too, so slot and size are read before this point.
    if (fills) std::memset(h, kFreedFill, BlockSize(h));
    _KtrmmUFree(h);
    ++frees_;
    s.Notify(2, handle, size);
    return 0;
}

void* TestModel::Lock(MM_VOID handle, const char* file, int line)
{
    Session s(*this, Op::Lock, file, line);
    if (!s) return nullptr;
    Header* h = HeaderOf(handle);
    if (!Validate(h, Op::Lock, file, line, false)) return nullptr;
    // Checked only on the first lock, as the contents may change freely while locked. A mismatch
    // refuses the lock and leaves the block unlocked.
    if (h->locks == 0 && dataSums && h->dataSum != DataSum(h)) {
        Report1(1, Op::Lock, kChangedWhileUnlocked, h, file, line, h->serial);
        return nullptr;
    }
    if (h->locks == 0) PlaceData(h, true);
    // The place that began the current lock sequence is kept for the still-locked report.
    if (h->locks == 0) {
        h->lockFile = file;
        h->lockLine = line;
    }
    ++h->locks;
    // Only a warning; the lock is still granted.
    if (h->locks > kLockWarningThreshold) Report1(2, Op::Lock, kManyLocks, h, file, line, h->serial);
    h->checksum = Checksum(*h);
    return handle;
}

RESULT TestModel::Unlock(MM_VOID handle, const char* file, int line)
{
    Session s(*this, Op::Unlock, file, line);
    if (!s) return KTRMM_ERR_MEMORY;
    if (!handle) {
        Report1(1, Op::Unlock, kNullHandle, nullptr, file, line, kNoSerial);
        return KTRMM_ERR_MEMORY;
    }
    Header* h = HeaderOf(handle);
    if (!Validate(h, Op::Unlock, file, line, false)) return KTRMM_ERR_MEMORY;
    // Stops the count from wrapping below zero, and adds a second report with the place of
    // allocation.
    if (h->locks == 0) {
        Report1(1, Op::Unlock, kLockCountZero, h, file, line, h->serial);
        Report1(1, Op::Unlock, kAllocatedAt, h, h->allocFile, h->allocLine, h->serial);
        return KTRMM_ERR_MEMORY;
    }
    --h->locks;
    h->checksum = Checksum(*h);
    if (h->locks == 0) {
        // Move first, then sum: the next first lock compares while the data is still in its
        // unlocked position.
        PlaceData(h, false);
        if (dataSums) h->dataSum = DataSum(h);
    }
    return 0;
}

uint32_t TestModel::Size(MM_VOID handle, const char* file, int line)
{
    Session s(*this, Op::Size, file, line);
    if (!s) return 0;
    Header* h = HeaderOf(handle);
    if (!Validate(h, Op::Size, file, line, false)) return 0;
    // Worked out from the primitive's own size word and compared with the header. On a difference
    // a note goes to stderr and the primitive's figure is returned.
    const uint32_t primitive = PrimitiveSize(h) - kHeaderSize - h->gap - kTrailerSize;
    if (primitive != h->size)
        std::fprintf(stderr, "...Extracted sizes differed (%u) vs (%u)...\n", primitive, h->size);
    return primitive;
}

int TestModel::CheckAll(const char* label)
{
    if (!label || !*label) label = "Internal Check Memory Identifier String";
    std::printf("\n***** KtrmmTestCheckMem() [errors below] ***** %s\n", label);
    std::fflush(stdout);
    Session s(*this, Op::Assert, "", 0);
    if (!s) return 0;
    bool sound = true;
    // Goes on after a bad block so that each one is reported. Locked blocks are accepted here.
    for (Header* h : table_)
        if (h && !Validate(h, Op::Assert, "", 0, false)) sound = false;
    return sound ? 1 : 0;
}

RESULT TestModel::Close(const char* file, int line)
{
    if (!started) return 0;
    {
        Session s(*this, Op::Close, file, line);
        if (!s) return KTRMM_ERR_MEMORY;
        // The difference is the number of blocks allocated and not yet freed, passed on as the
        // report's count.
        if (nextSerial_ != frees_)
            Report1(1, Op::Close, kMallocsExceedFrees, nullptr, file, line, nextSerial_ - frees_);
        for (Header*& h : table_) {
            if (!h) continue;
            const bool sound =
                std::memcmp(h->tag, kHeaderTag, sizeof kHeaderTag) == 0 && h->checksum == Checksum(*h);
            if (!sound) {
                // A corrupted block is reported and left alone: its size cannot be trusted.
                Report1(1, Op::Close, kLeakedCorrupt, h, file, line, kNoSerial);
                continue;
            }
            if (std::memcmp(TrailerOf(h), kTrailerTag, sizeof kTrailerTag) != 0)
                Report1(1, Op::Close, kBadTrailer, h, file, line, h->serial);
            Report(level, 1, Op::Close, kAllocatedAt, DataOf(h), h->allocFile, h->allocLine, h->serial,
                   DataAt(h), h->size, BlockSize(h));
            _KtrmmUFree(h);
            h = nullptr;
        }
        table_.clear();
        table_.shrink_to_fit();
        live_.clear();
        // Levels the two counters, so the next run starts without a difference while its serials
        // continue from here.
        frees_ = nextSerial_;
        started = false;
    }
    // Outside the inner scope, because the Session's destructor still signals this semaphore as
    // that scope ends.
    VhbMSemDestroy(&sem_);
    return 0;
}

bool IsTest()
{
    return Model().active.load(std::memory_order_relaxed);
}

}  // namespace

RESULT KtrmmTestUInit(const char* file, int line)
{
    // ENG_MEMTST_REL takes precedence whenever it is set, even to another value. Only "on" in
    // either case counts: "ONE" fails on its third character.
    const char* value = std::getenv("ENG_MEMTST_REL");
    if (!value) value = std::getenv("ENG_MEMTST");
    const bool test = value && (value[0] == 'o' || value[0] == 'O') && (value[1] == 'n' || value[1] == 'N') &&
                      value[2] == '\0';
    TestModel& m = Model();
    if (!test) {
        // Test blocks must not reach the primitives, as their handles point 64 bytes past the
        // start of the real block. The model therefore stays active while any are registered.
        if (!m.AnyRegistered()) m.active = false;
        return 0;
    }
    // Started before it is made active, so calls routed to the model find it ready.
    if (RESULT rc = m.Start()) return rc;
    m.active = true;
    return 0;
}

RESULT KtrmmTestUStartTestModel(const char* file, int line)
{
    TestModel& m = Model();
    if (RESULT rc = m.Start()) return rc;
    m.active = true;
    return 0;
}

void KtrmmTestUSetBlockFills(int on)
{
    Model().fills = on != 0;
}

void KtrmmTestUSetOptions(uint32_t gap, int dataChecksum)
{
    // Limited to 255 because the header stores the gap in one byte: 300 becomes 255. Each block
    // records its own gap, so existing blocks keep theirs.
    Model().gap = gap > 0xFF ? 0xFF : gap;
    Model().dataSums = dataChecksum != 0;
}

uint32_t KtrmmTestUAllocCount()
{
    return Model().Allocs();
}

uint32_t KtrmmTestUFreeCount()
{
    return Model().Frees();
}

void KtrmmTestUFailAllocation(uint32_t n)
{
    // The old result is cleared before arming. With n = 1 the next test-model allocation fails; 0
    // disarms.
    Model().failed = false;
    Model().failCountdown = n;
}

int KtrmmTestUAllocationFailed()
{
    return Model().failed ? 1 : 0;
}

int KtrmmTestUSerialOf(MM_VOID handle, uint32_t* serial)
{
    return serial && IsTest() && Model().SerialOf(handle, serial) ? 1 : 0;
}

KtrmmReportHandler KtrmmTestSetReportHandler(KtrmmReportHandler handler)
{
    return SetReportHandler(handler);
}

RESULT KtrmmTestUCleanup(const char* file, int line)
{
    return IsTest() ? Model().Close(file, line) : 0;
}

MM_VOID KtrmmTestUAlloc(uint16_t size16, uint32_t size32, int zero, const char* file, int line)
{
    const uint32_t size = PickSize(size16, size32);
    return IsTest() ? Model().Alloc(size, zero != 0, false, Op::Alloc, file, line)
                    : _KtrmmUAlloc(0, size, zero);
}

void* KtrmmTestUAllocLocked(uint16_t size16, uint32_t size32, MM_VOID* handle, int zero, const char* file,
                            int line)
{
    const uint32_t size = PickSize(size16, size32);
    if (!IsTest()) return _KtrmmUAllocLocked(0, size, handle, zero);
    // The handle doubles as the data address of a locked block. The lock count starts at 1, so one
    // unlock balances this call.
    MM_VOID block = Model().Alloc(size, zero != 0, true, Op::AllocLocked, file, line);
    if (handle) *handle = block;
    return block;
}

MM_VOID KtrmmTestURealloc(MM_VOID handle, uint16_t size16, uint32_t size32, const char* file, int line)
{
    const uint32_t size = PickSize(size16, size32);
    return IsTest() ? Model().Realloc(handle, size, file, line) : _KtrmmURealloc(handle, 0, size);
}

MM_VOID KtrmmTestUDup(MM_VOID handle, const char* file, int line)
{
    return IsTest() ? Model().Dup(handle, file, line) : _KtrmmUDup(handle);
}

RESULT KtrmmTestUFree(MM_VOID handle, const char* file, int line)
{
    return IsTest() ? Model().Free(handle, true, file, line) : _KtrmmUFree(handle);
}

RESULT KtrmmTestUFreeLocked(MM_VOID handle, const char* file, int line)
{
    return IsTest() ? Model().Free(handle, false, file, line) : _KtrmmUFree(handle);
}

void* KtrmmTestULock(MM_VOID handle, const char* file, int line)
{
    // The real model counts no locks: the handle is the data address, and unlocking does nothing.
    return IsTest() ? Model().Lock(handle, file, line) : handle;
}

RESULT KtrmmTestUUnlock(MM_VOID handle, const char* file, int line)
{
    return IsTest() ? Model().Unlock(handle, file, line) : 0;
}

uint32_t KtrmmTestUSize(MM_VOID handle, const char* file, int line)
{
    if (IsTest()) return Model().Size(handle, file, line);
    return handle ? PrimitiveSize(handle) : 0;
}

int KtrmmTestCheckMem(const char* label)
{
    return IsTest() ? Model().CheckAll(label) : 1;
}

int KtrmmTestULevel(int level)
{
    if (level > 3) level = 3;
    if (level < 0) level = 0;
    // Returns the level before the change, so a caller can restore it. A request of 7 is stored as
    // 3.
    return Model().level.exchange(level);
}

void KtrmmTestSetTestModel()
{
    // Ignored while test blocks are registered. It only sets the flag; the semaphore and the table
    // come from Start.
    if (!Model().AnyRegistered()) Model().active = true;
}

void KtrmmTestSetRealModel()
{
    if (!Model().AnyRegistered()) Model().active = false;
}

int KtrmmTestIsTestModel()
{
    return IsTest() ? 1 : 0;
}

void KtrmemSetDebugCallback(KtrmemDebugCallback callback, uintptr_t user1, uintptr_t user2)
{
    // A null callback drops the user values as well.
    Model().SetObserver(callback ? Observer{callback, user1, user2} : Observer{});
}
