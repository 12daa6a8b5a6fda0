// Field allocator: C heap blocks in normal mode; in checked mode each block is bracketed by a header and
// a trailer and registered, so that overruns, double frees and leaks are reported instead of corrupting
// the heap.
#include "server/base/field_allocator.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/result_codes.h"
#include "server/base/semaphore.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// Hands out, resizes and frees heap blocks, either straight from the C heap or, in checked mode,
// through a register that finds damaged, foreign and leaked blocks. The general calls pick the
// path by g_checked each time; the checked calls take the semaphore, verify an existing block with
// CheckLocked and keep the table, the live map and the counters of g_state in step. MemoryInit has
// to succeed before checked mode gives out blocks, and MemoryCleanup reports and frees what is
// left. Problem texts are gathered under the semaphore and shown through the sink after its
// release.
std::atomic<bool> fMemoryWritten{false};

namespace {

constexpr uint8_t kHeaderMagic[4] = {0xFF, 'D', 'S', 'K'};
constexpr uint8_t kTrailerMagic[4] = {'K', 'S', 'D', 0xFF};
// Both the starting size of the table and the step by which a full one grows: 64, 128, 192 slots.
constexpr size_t kTableGrowth = 64;
// New checked blocks are filled with this, so code that reads a block before writing it meets a
// steady, visible pattern instead of chance contents.
constexpr unsigned char kFreshByte = 'X';

// Header in front of each checked-mode block. Its size keeps the caller's data 16-byte aligned.
struct alignas(16) BlockHeader {
    uint8_t magic[4];
    // Number of the allocation, counted from 1; a reallocation keeps it.
    uint32_t serial;
    // Index of this block in g_state.table, so that a free clears its entry without a search.
    uint32_t slot;
    // The caller's size, without the bracketing; the trailer is found from it.
    uint32_t size;
    // Only the pointer is kept, so the text must outlive the block: the leak report still reads it
    // at shutdown.
    const char* file;
    const char* reallocFile;  // null until the block is reallocated
    int32_t line;
    int32_t reallocLine;
};
constexpr size_t kTrailerSize = sizeof kTrailerMagic;
// With 8-byte pointers the header's members take 40 bytes, rounded up to 48 by the alignment; with
// the 4-byte trailer a block of 100 bytes asks the heap for 152.
constexpr size_t kOverhead = sizeof(BlockHeader) + kTrailerSize;

unsigned char* DataOf(BlockHeader* header)
{
    return reinterpret_cast<unsigned char*>(header) + sizeof(BlockHeader);
}
// Address arithmetic only: the result is not dereferenced until it is known to be a live block.
const BlockHeader* HeaderOf(const void* data)
{
    return reinterpret_cast<const BlockHeader*>(reinterpret_cast<uintptr_t>(data) - sizeof(BlockHeader));
}

// The register of checked mode. Its contents are read and changed with the semaphore held; a block
// belongs to both table and live, and the two must change together or CheckLocked refuses the
// block.
struct CheckedState {
    VHB_MSEM sem = nullptr;
    // Set at the end of a successful MemoryInit and cleared by MemoryCleanup; while false, the
    // checked calls give out and free nothing.
    bool started = false;
    std::vector<BlockHeader*> table;  // table order; a free slot is null
    // Every live block with its size as registered: a pointer is looked up here before its header is
    // read, so a foreign or already freed pointer is refused without touching its memory.
    std::unordered_map<const BlockHeader*, uint32_t> live;
    // Where the next search for a free slot starts. It may equal the table size; the search takes
    // it modulo that size.
    size_t nextSlot = 0;
    // Goes up by one for each new block and is not lowered by frees, so the next serial is this
    // plus one.
    uint32_t allocations = 0;
    uint32_t frees = 0;
    uint32_t liveBlocks = 0;
    // Counts kOverhead for each block besides the caller's size.
    uint64_t bytesInUse = 0;
};

// Atomic because the allocation calls read the mode without holding the semaphore.
std::atomic<bool> g_checked{false};
CheckedState g_state;
std::atomic<MemReportSink> g_sink{nullptr};

int DefaultSink(const char* text, int offerAbort)
{
#if defined(_WIN32)
    const int answer = MessageBoxA(
        nullptr, text, offerAbort ? "Memory Testing; Abort to debug, retry continues" : "Memory Testing",
        offerAbort ? MB_ABORTRETRYIGNORE : MB_OK);
    if (answer == IDABORT || answer == IDCANCEL) DebugBreak();
#else
    std::fputs(text, stdout);
    // Flushed at once so that the report is out even if the program dies soon after from the fault
    // it tells of.
    std::fflush(stdout);
#endif
    return 1;
}

// Formats in two passes: the first only measures, the second writes into a string of that length.
// An empty result or a formatting error gives an empty string.
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // A va_list is used up by the first vsnprintf, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One more than the length, for the terminating null that vsnprintf writes; the second
        // resize drops it again.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// What the check of a block found; `report` is empty for a live, sound block.
struct CheckResult {
    bool headerSound;
    std::string report;
};

// Checks a block by its data address. Semaphore held.
CheckResult CheckLocked(const void* data, const char* file, int line)
{
    const BlockHeader* header = HeaderOf(data);
    const auto it = g_state.live.find(header);
    // The order of these tests matters: the map lookup comes before any read of the header, the
    // slot is range-checked before it indexes the table, and the size must match the registered
    // one before it is used to find the trailer. If a 100-byte block's header were overwritten to
    // say 5000, the last test fails and nothing is read at offset 5000.
    const bool headerSound = it != g_state.live.end() &&
                             std::memcmp(header->magic, kHeaderMagic, sizeof kHeaderMagic) == 0 &&
                             header->slot < g_state.table.size() && g_state.table[header->slot] == header &&
                             header->size == it->second;
    if (!headerSound)
        return {false,
                Format("A Bad Memory Header has been detected. File %s line %d\n", OrEmpty(file), line)};
    const auto* trailer = static_cast<const unsigned char*>(data) + header->size;
    // Compared bytewise because the trailer follows the caller's last byte directly and may lie at
    // any address.
    if (std::memcmp(trailer, kTrailerMagic, kTrailerSize) != 0)
        return {true, Format("A Bad Memory Trailer has been detected. File %s line %d\r\nThe memory was "
                             "allocated at File %s line %d",
                             OrEmpty(file), line, OrEmpty(header->file), header->line)};
    return {true, {}};
}

// Takes a free slot for `header`, searching from the rotating start and growing the table when full.
// False when the table cannot grow. Semaphore held.
bool RegisterLocked(BlockHeader* header, uint32_t size)
{
    try {
        auto& table = g_state.table;
        // Stays at the table size when no slot is free; that value then tells that the table must
        // grow. With 64 slots taken, slot is 64, the table becomes 128 and nextSlot 65.
        size_t slot = table.size();
        for (size_t i = 0; i < table.size(); ++i) {
            const size_t at = (g_state.nextSlot + i) % table.size();
            if (table[at] == nullptr) {
                slot = at;
                break;
            }
        }
        if (slot == table.size()) table.resize(table.size() + kTableGrowth, nullptr);
        // The calls that may throw come before the slot is filled: if one does, the table holds at
        // most some extra empty slots and the caller can simply free the block.
        g_state.live.emplace(header, size);
        table[slot] = header;
        g_state.nextSlot = slot + 1;
        header->slot = static_cast<uint32_t>(slot);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The report lines of one live block: serial, places, size and its first `contentBytes` bytes.
std::string DescribeLocked(BlockHeader* header, size_t contentBytes)
{
    std::string text = Format("\nMalloc #%d", static_cast<int>(header->serial));
    text += Format("\nFile: %s     Line %d", OrEmpty(header->file), header->line);
    if (header->reallocFile)
        text += Format("\nRealloc: File: %s     Line %d", header->reallocFile, header->reallocLine);
    text += Format("\nSize: %d", static_cast<int>(header->size));
    if (header->size > 0) {
        text += "\nString: ";
        const unsigned char* data = DataOf(header);
        // Shows the smaller of the block size and the limit: a 20-byte block with a limit of 16
        // shows 16 characters, a 5-byte block all 5. Bytes outside printable ASCII appear as dots.
        const size_t shown = header->size < contentBytes ? header->size : contentBytes;
        for (size_t i = 0; i < shown; ++i)
            text += (data[i] >= 32 && data[i] <= 126) ? static_cast<char>(data[i]) : '.';
    }
    return text;
}

// The leak report of every live block; with `release`, the blocks are freed as they are reported.
std::string LeakReportLocked(size_t contentBytes, bool release, const char* file, int line)
{
    std::string text;
    if (g_state.allocations != g_state.frees) {
        text += "\nMemory testing has detected an error:";
        text += Format("\n%d Unfreed memory handles ", static_cast<int>(g_state.allocations - g_state.frees));
    }
    for (BlockHeader*& header : g_state.table) {
        if (header == nullptr) continue;
        const CheckResult check = CheckLocked(DataOf(header), file, line);
        text += check.report;
        // A damaged header cannot be trusted for its texts; the block itself is still ours to free.
        if (check.headerSound) text += DescribeLocked(header, contentBytes);
        // Only the table entry is cleared here, while the live map and the counters keep their old
        // contents. A caller that releases must therefore replace g_state before the semaphore is
        // given up, as MemoryCleanup does.
        if (release) {
            std::free(header);
            header = nullptr;
        }
    }
    return text;
}

// Called after the guard's scope has ended, so a sink that waits, such as a message box, does not
// hold up other threads' allocations.
void Report(const std::string& text, int offerAbort)
{
    if (!text.empty()) PrintError(text.c_str(), offerAbort);
}

}  // namespace

int PrintError(const char* text, int offerAbort)
{
    const MemReportSink sink = g_sink.load();
    return (sink ? sink : DefaultSink)(OrEmpty(text), offerAbort);
}

MemReportSink MemSetReportSink(MemReportSink sink)
{
    return g_sink.exchange(sink);
}

int MemoryInit()
{
    if (const char* mode = std::getenv("MEMORYTEST")) {
        const std::string value(mode);
        // The words passed in must be lower case, since only the environment's text is lowered.
        // "ON" and "On" match "on"; a value with a trailing space does not, as the lengths differ.
        auto equalsIgnoringCase = [&](const char* word) {
            if (value.size() != std::strlen(word)) return false;
            for (size_t i = 0; i < value.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(value[i])) != word[i]) return false;
            return true;
        };
        if (equalsIgnoringCase("on")) g_checked = true;
        // Checked blocks still alive could not be freed in normal mode: the mode then stays checked.
        if (equalsIgnoringCase("off") && MemTestGetCounters().liveBlocks == 0) g_checked = false;
    }
    if (!g_checked) return 0;
    // An existing semaphore and a filled table are kept, so a repeated call does not lose the
    // blocks already registered.
    if (g_state.sem == nullptr && VhbMSemCreate(&g_state.sem) != QP_OK) return 1;
    VhbMSemGuard guard(&g_state.sem);
    if (!guard.owns()) return 1;
    if (g_state.table.empty()) {
        try {
            g_state.table.assign(kTableGrowth, nullptr);
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    g_state.started = true;
    return 0;
}

void MemoryCleanup()
{
    if (!g_checked || g_state.sem == nullptr) return;
    std::string report;
    {
        VhbMSemGuard guard(&g_state.sem);
        if (!guard.owns()) return;
        report = LeakReportLocked(16, true, __FILE__, __LINE__);
        // Start afresh: a later MemoryInit begins with an empty table and zero counters.
        VHB_MSEM sem = g_state.sem;
        // The semaphore handle must survive this reset and go back before the scope ends, because
        // the guard was built on the address of g_state.sem. The semaphore is destroyed only after
        // the guard is gone.
        g_state = CheckedState{};
        g_state.sem = sem;
    }
    VhbMSemDestroy(&g_state.sem);
    Report(report, 0);
}

void* MemTestAlloc(size_t size, const char* file, int line)
{
    // Keeps size plus bracketing within 32 bits, as the header and the live map hold the size in a
    // uint32_t. Written as a subtraction so that the test itself cannot overflow.
    if (size == 0 || size > UINT32_MAX - kOverhead) return nullptr;
    VhbMSemGuard guard(&g_state.sem);
    if (!guard.owns() || !g_state.started) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(size + kOverhead));
    if (header == nullptr) return nullptr;
    std::memcpy(header->magic, kHeaderMagic, sizeof kHeaderMagic);
    header->serial = g_state.allocations + 1;
    header->size = static_cast<uint32_t>(size);
    header->file = file;
    header->line = line;
    header->reallocFile = nullptr;
    header->reallocLine = 0;
    // The counters move only after registration succeeds, so a failed call uses up no serial
    // number and leaves no false leak.
    if (!RegisterLocked(header, header->size)) {
        std::free(header);
        return nullptr;
    }
    ++g_state.allocations;
    ++g_state.liveBlocks;
    g_state.bytesInUse += size + kOverhead;
    unsigned char* data = DataOf(header);
    // For a size of 5 the trailer takes data[5] to data[8] and the fill data[0] to data[4];
    // neither touches the other.
    std::memcpy(data + size, kTrailerMagic, kTrailerSize);
    std::memset(data, kFreshByte, size);
    return data;
}

void* MemTestRealloc(void* block, size_t size, const char* file, int line)
{
    if (block == nullptr) return MemTestAlloc(size, file, line);
    if (size == 0 || size > UINT32_MAX - kOverhead) return nullptr;
    std::string problem;
    void* result = nullptr;
    {
        VhbMSemGuard guard(&g_state.sem);
        if (!guard.owns() || !g_state.started) return nullptr;
        problem = CheckLocked(block, file, line).report;
        if (problem.empty()) {
            auto* old = const_cast<BlockHeader*>(HeaderOf(block));
            const uint32_t oldSize = old->size;
            // Taken out before realloc, which may free the old address; the same node then goes
            // back under the new key, or under the old one when realloc refused.
            auto node = g_state.live.extract(old);
            auto* header = static_cast<BlockHeader*>(std::realloc(old, size + kOverhead));
            if (header != nullptr) {
                node.key() = header;
                node.mapped() = static_cast<uint32_t>(size);
                header->size = static_cast<uint32_t>(size);
                header->reallocFile = file;
                header->reallocLine = line;
                // The block may have moved, and CheckLocked compares this entry with the header's
                // address. The slot number itself came along with the copied header.
                g_state.table[header->slot] = header;
                // Growing from 100 to 300 bytes adds 200; the bracketing was counted at allocation
                // and does not change.
                g_state.bytesInUse = g_state.bytesInUse - oldSize + size;
                std::memcpy(DataOf(header) + size, kTrailerMagic, kTrailerSize);
                result = DataOf(header);
            }
            // Re-inserting the extracted node allocates nothing; refused, the old block stays as it was.
            g_state.live.insert(std::move(node));
        }
    }
    Report(problem, 1);
    return result;
}

void MemTestFree(void* block, const char* file, int line)
{
    if (block == nullptr) return;
    std::string problem;
    {
        VhbMSemGuard guard(&g_state.sem);
        if (!guard.owns() || !g_state.started) return;
        problem = CheckLocked(block, file, line).report;
        if (problem.empty()) {
            auto* header = const_cast<BlockHeader*>(HeaderOf(block));
            if (g_state.frees == g_state.allocations) {
                problem = "\n Hey clown, you've already freed everything\n";
            } else {
                ++g_state.frees;
                if (header->slot < g_state.table.size() && g_state.table[header->slot] == header) {
                    g_state.table[header->slot] = nullptr;
                    g_state.live.erase(header);
                    --g_state.liveBlocks;
                    // The size is read from the header, so this has to come before the block is
                    // freed.
                    g_state.bytesInUse -= header->size + kOverhead;
                    std::free(header);
                } else {
                    problem = "\nMemory testing has detected an error \nTrying to free unallocated memory";
                }
            }
        }
    }
    Report(problem, 1);
}

int MemTestVerifyMemory(const void* block, const char* file, int line)
{
    if (!g_checked) return 1;
    std::string problem;
    {
        VhbMSemGuard guard(&g_state.sem);
        // Gives 0 without a report here: the block could not be checked at all.
        if (!guard.owns() || !g_state.started) return 0;
        problem = CheckLocked(block, file, line).report;
    }
    Report(problem, 1);
    return problem.empty() ? 1 : 0;
}

RESULT MemAlloc_t(uint32_t size, void** pointer, SourcePlace at)
{
    if (pointer == nullptr) return FLD_ERR_NULL_POINTER;
    if (size == 0)
        *pointer = nullptr;
    else if (g_checked)
        *pointer = MemTestAlloc(size, at.file, at.line);
    else
        *pointer = std::malloc(size);
    // The pointer alone decides the result, so a size of 0 and a refusal by either allocator look
    // the same to the caller.
    return *pointer ? QP_OK : FLD_ERR_NO_MEMORY;
}

RESULT MemCalloc_t(uint32_t size, void** pointer, SourcePlace at)
{
    const RESULT rc = MemAlloc_t(size, pointer, at);
    if (rc == QP_OK) std::memset(*pointer, 0, size);
    return rc;
}

RESULT MemRealloc_t(void** pointer, uint32_t size, SourcePlace at)
{
    if (pointer == nullptr) return FLD_ERR_NULL_POINTER;
    // Refused before the heap is asked, because the C library's realloc may free the old block for
    // a size of 0.
    if (size == 0) return FLD_ERR_NO_MEMORY;
    void* resized = g_checked ? MemTestRealloc(*pointer, size, at.file, at.line)
                              : std::realloc(*pointer, size);
    if (resized == nullptr) return FLD_ERR_NO_MEMORY;
    *pointer = resized;
    return QP_OK;
}

RESULT MemFree_t(void** pointer, SourcePlace at)
{
    if (pointer == nullptr || *pointer == nullptr) return QP_OK;
    // The caller's pointer is cleared below even when MemTestFree refuses the block; a registered
    // block that was refused stays in the table for the leak report.
    if (g_checked)
        MemTestFree(*pointer, at.file, at.line);
    else
        std::free(*pointer);
    *pointer = nullptr;
    return QP_OK;
}

RESULT MemDumpMemory(MemDumpCallback callback, uintptr_t user)
{
    if (callback == nullptr || !g_checked) return QP_OK;
    VhbMSemGuard guard(&g_state.sem);
    if (!guard.owns()) return QP_OK;
    // Table order is slot order, not order of allocation, since freed slots are used again. A
    // callback that returns 0 ends the walk, and the result is still QP_OK.
    for (const BlockHeader* header : g_state.table) {
        if (header == nullptr) continue;
        if (callback(header->serial, header->file, header->line, header->reallocFile, header->reallocLine,
                     header->size, user) == 0)
            break;
    }
    return QP_OK;
}

void DumpMemoryToFile()
{
    if (!g_checked) return;
    std::string report;
    {
        VhbMSemGuard guard(&g_state.sem);
        if (!guard.owns() || !g_state.started) return;
        report = LeakReportLocked(32, false, __FILE__, __LINE__);
    }
    // The report is complete by now and the semaphore released, so slow file output does not block
    // allocations. An earlier memtest.log is replaced.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen("memtest.log", "w"), std::fclose);
    if (!out) return;
    std::fwrite(report.data(), 1, report.size(), out.get());
    fMemoryWritten = true;
}

MemTestCounters MemTestGetCounters()
{
    if (!g_checked) return {};
    // Taken under the semaphore so that the four numbers belong to the same moment.
    VhbMSemGuard guard(&g_state.sem);
    if (!guard.owns()) return {};
    return {g_state.allocations, g_state.frees, g_state.liveBlocks, g_state.bytesInUse};
}

int MemTestIsChecked()
{
    return g_checked ? 1 : 0;
}
