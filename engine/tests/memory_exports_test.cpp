/*
 * Checks that qpenv1.dll exports its memory calls by name, and how those calls behave while
 * memory-test mode is off. The mm allocation and size calls return their result directly and show
 * failure as null or 0; the mem calls return a code, 0 for success, and hand results back through
 * pointers. A block allocated through one family can be measured, resized and freed through the
 * other, which the size test relies on when it passes the same handle to both.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/QP.h"

namespace {

TEST(EngineExports, EveryMemoryCallIsFoundByName)
{
    const char* const names[] = {
        "KtrmemTestAlloc", "KtrmmTestAlloc", "KtrmemTestAllocLocked", "KtrmmTestAllocLocked",
        "KtrmemTestRealloc", "KtrmmTestRealloc", "KtrmemTestDup", "KtrmmTestDup", "KtrmemTestLock",
        "KtrmmTestLock", "KtrmmTestUnlock", "KtrmmTestFree", "KtrmemTestFreeLocked", "KtrmmTestFreeLocked",
        "KtrmemTestSize", "KtrmmTestSize", "_KtrmmAlloc", "_KtrmmAllocLocked", "_KtrmmRealloc", "_KtrmmFree",
        "_KtrmmSize", "_KtrmmDup", "_KtrmemAlloc", "_KtrmemCalloc", "_KtrmemAllocLocked", "_KtrmemCallocLocked",
        "_KtrmemRealloc", "_KtrmemSize", "_KtrmemFree", "KtrmmTestInit", "KtrmmTestCleanup", "KtrEnableMemCheck",
        "KtrmemIsMemTstEnabled", "KtrmmTestLevel", "_KtrmmTestOptions", "KtrmemSetDebugCallback",
        "KtrmmTestGetAllocCount", "KtrmmTestGetFreeCount", "KtrmmTestEnableStackWalk", "KtrmmTestGetCallStack",
        "KtrmmTestGetMMMutex", "KtrmmTestGetMappedMemory", "KtrmmTestReleaseMappedMemory",
    };
    // Two neighbouring names with a missing comma would silently join into one literal; the fixed
    // count catches that.
    static_assert(sizeof names / sizeof names[0] == 43);
    HMODULE dll = LoadLibraryA("qpenv1.dll");
    ASSERT_NE(dll, nullptr);
    // EXPECT rather than ASSERT, so one run lists all the names that are missing.
    for (const char* name : names)
        EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
    FreeLibrary(dll);
}

// The mm calls never hand out less than was asked; the mem calls take 32-bit sizes.
TEST(EngineMemoryNormalMode, SizesAreNeverCut)
{
    ASSERT_EQ(KtrmemIsMemTstEnabled(), 0);
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, and the caller would overrun a
    // block that is far too small. The call has to fail instead.
    EXPECT_EQ(KtrmmTestAlloc(70000, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(_KtrmmAlloc(70000), nullptr);
    MM_VOID h = nullptr;
    EXPECT_EQ(KtrmmTestAllocLocked(70000, &h, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(h, nullptr);

    MM_VOID big = nullptr;
    ASSERT_EQ(KtrmemTestAlloc(70000, &big, 1, __FILE__, __LINE__), 0);
    uint32_t size = 0;
    EXPECT_EQ(KtrmemTestSize(big, &size, __FILE__, __LINE__), 0);
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(KtrmmTestSize(big, __FILE__, __LINE__), 0);  // does not fit 16 bits
    // A refused resize leaves the old block and its handle valid; the next call goes on using big.
    EXPECT_EQ(KtrmmTestRealloc(big, 70001, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(KtrmemTestRealloc(80000, &big, __FILE__, __LINE__), 0);
    EXPECT_EQ(_KtrmmSize(big), 80000u);
    EXPECT_EQ(KtrmemTestFreeLocked(&big, __FILE__, __LINE__), 0);
    EXPECT_EQ(big, nullptr);

    // 0xFFFF is the largest size that 16 bits hold, so here the mm calls must still succeed.
    MM_VOID small = KtrmmTestAlloc(0xFFFF, 1, __FILE__, __LINE__);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(KtrmmTestLock(small, __FILE__, __LINE__), small);
    EXPECT_EQ(KtrmmTestSize(small, __FILE__, __LINE__), 0xFFFF);
    MM_VOID copy = KtrmmTestDup(small, __FILE__, __LINE__);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KtrmmTestFree(copy, __FILE__, __LINE__), 0);
    EXPECT_EQ(KtrmmTestFree(small, __FILE__, __LINE__), 0);
}

TEST(EngineMemoryNormalMode, Primitives)
{
    MM_VOID h = nullptr;
    void* p = nullptr;
    ASSERT_EQ(_KtrmemCallocLocked(40, &h, &p), 0);
    EXPECT_EQ(p, h);
    EXPECT_EQ(static_cast<unsigned char*>(p)[39], 0);
    // Starts at 1 so that the 0 found after the failed call proves that the call wrote it.
    uint32_t size = 1;
    EXPECT_EQ(_KtrmemSize(nullptr, &size), 0x8101);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(_KtrmemSize(h, &size), 0);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(_KtrmemRealloc(100, &h), 0);
    EXPECT_EQ(_KtrmmSize(h), 100u);
    EXPECT_EQ(_KtrmemFree(&h), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(_KtrmemAlloc(10, nullptr), 0x8101);
    EXPECT_EQ(_KtrmmSize(nullptr), 0u);
}

}  // namespace
