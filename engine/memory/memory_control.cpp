// Control of the memory-test mode: start from the option words, close with the leak report, and the
// switches and counters the engine exports.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/memory/memory_state.h"
#include "server/base/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using qpenv::TestState;

// Turns the memory-test mode on and off and passes its switches on to the base library's test
// calls. Starts and closes are counted in the shared TestState, so just the first start reads the
// option words and just the last close runs the leak check. The setters change that state, the
// test layer or both. Stacks and symbols gathered while the mode runs are dropped at close, once
// the leak report has used them.
constexpr uint32_t kGapSize = 23;

const char* OptionText()
{
    const char* text = std::getenv("ENG_MEMTST_REL");
    return text ? text : std::getenv("ENG_MEMTST");
}

}  // namespace

RESULT KtrmmTestInit()
{
    auto& s = TestState();
    if (s.initCount++ > 0) return 0;
    s.words = qpenv::ParseMemoryTestWords(OptionText());
    const bool test = s.words.testMode.value_or(false) || s.enabledByCall;
    // Ored with the present value, so a stack walk switched on by KtrmmTestEnableStackWalk before
    // the start survives, even against the word "nostack".
    s.stackWalk = s.words.stack.value_or(false) || s.stackWalk;
    if (!test) return 0;
    s.gap = s.words.shuffle.value_or(false) ? kGapSize : 0;
    s.checksum = s.words.checksum.value_or(false);
    s.leakSkips = 0;
    KtrmmTestSetReportHandler(qpenv::HandleReport);
    if (RESULT rc = KtrmmTestUStartTestModel(__FILE__, __LINE__)) {
        // Takes the count back, so that a later start tries again instead of returning 0 at once.
        --s.initCount;
        return rc;
    }
    KtrmmTestULevel(3);
    KtrmmTestUSetBlockFills(1);
    KtrmmTestUSetOptions(s.gap, s.checksum);
    qpenv::RegisterInSharedView();
    return 0;
}

RESULT KtrmmTestCleanup(const char* file, int line)
{
    auto& s = TestState();
    if (s.initCount == 0) return 0;
    if (--s.initCount > 0) return 0;
    if (!KtrmmTestIsTestModel()) return 0;
#if defined(_WIN32)
    // Threads that are still ending get a moment to give their blocks back.
    Sleep(500);
#endif
    // Must come before the stacks and symbols are dropped: HandleReport needs both while it writes
    // the leaks found at close.
    const RESULT rc = KtrmmTestUCleanup(file, line);
    KtrmmTestSetRealModel();
    KtrmmTestUSetOptions(0, 0);
    KtrmmTestUSetBlockFills(0);
    {
        std::lock_guard lock(s.stackLock);
        s.stacks.clear();
    }
    qpenv::ReleaseSymbols();
    qpenv::LeaveSharedView();
    return rc;
}

void KtrEnableMemCheck(int on)
{
    // KtrmmTestInit reads this flag, so it takes effect at the next first start and not in a mode
    // already running.
    TestState().enabledByCall = on != 0;
}

int KtrmemIsMemTstEnabled()
{
    return KtrmmTestIsTestModel();
}

int KtrmmTestLevel(int level)
{
    return KtrmmTestULevel(level < 0 || level > 3 ? 3 : level);
}

RESULT _KtrmmTestOptions(uint32_t gapSize, int noGap, int noChecksum, int* status)
{
    auto& s = TestState();
    s.gap = noGap ? 0 : gapSize;
    s.checksum = noChecksum == 0;
    KtrmmTestUSetOptions(s.gap, s.checksum);
    if (status) *status = KtrmmTestIsTestModel();
    return 0;
}

void KtrmemSetDebugCallbackEngine(KtrmemEngineDebugCallback callback, uintptr_t value, uintptr_t context)
{
    KtrmemSetDebugCallback(callback, value, context);
}

uint32_t KtrmmTestGetAllocCount()
{
    return KtrmmTestUAllocCount();
}

uint32_t KtrmmTestGetFreeCount()
{
    return KtrmmTestUFreeCount();
}

int KtrmmTestEnableStackWalk(int on)
{
    auto& s = TestState();
    const bool old = s.stackWalk;
    s.stackWalk = on != 0;
    return old ? 1 : 0;
}

MM_VOID KtrmmTestGetCallStack()
{
    const std::string text = qpenv::StackText(qpenv::CaptureStack(1));
    if (text.empty()) return nullptr;
    // One byte more for the end mark, and zero-filled so that a failed lock leaves an empty text.
    // The caller owns the block.
    MM_VOID h = KtrmmTestUAlloc(0, static_cast<uint32_t>(text.size() + 1), 1, __FILE__, __LINE__);
    if (void* p = h ? KtrmmTestULock(h, __FILE__, __LINE__) : nullptr) {
        std::memcpy(p, text.c_str(), text.size() + 1);
        KtrmmTestUUnlock(h, __FILE__, __LINE__);
    }
    return h;
}

KtrmmTestReportSink KtrmmTestSetReportSink(KtrmmTestReportSink sink)
{
    auto& s = TestState();
    KtrmmTestReportSink old = s.sink;
    s.sink = sink;
    return old;
}
