// Field-array building with the memory manager failing its 1st, 2nd, ... allocation in turn: every run
// ends in success or an out-of-memory code, and leaves no block behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "server/base/field_allocator.h"
#include "server/base/fields.h"
#include "server/base/memory_manager.h"
#include "server/base/memory_report.h"
#include "server/base/tests/field_test_util.h"

namespace {

// Counts reports that name a problem other than out-of-memory. Out-of-memory reports are expected
// on each failing round, so a non-zero count means a block was damaged on an error path.
std::atomic<int> g_otherReports{0};

void CountReport(const KtrmmReportInfo& report)
{
    if (report.problem != ktrmm::kOutOfMemory) ++g_otherReports;
}

RESULT AddText(FIELD** array, const char* tag, const std::string& text)
{
    char* copy = nullptr;
    if (const RESULT rc = CopyValue(&copy, text.c_str(), 0); rc != QP_OK) return rc;
    const RESULT rc = AddField(array, tag, 0, 0, 0, reinterpret_cast<uintptr_t>(copy), FT_SZ);
    // The array takes the text over only when AddField succeeds. After a refusal the copy still
    // belongs to this function and would leak without this call.
    if (rc != QP_OK) MemFree_t(&copy);
    return rc;
}

// Builds a nested array big enough to grow its vectors, copies it whole and in parts, and frees it all.
RESULT BuildAndCopy()
{
    FIELD* inner = nullptr;
    FIELD* outer = nullptr;
    FIELD* copy = nullptr;
    FIELD* picked = nullptr;
    RESULT rc = QP_OK;
    // The first failure ends the loop, and rc then skips each later step down to the frees.
    for (int i = 0; rc == QP_OK && i < 40; ++i) rc = AddText(&inner, "QP_A_SZ_ITEM", "value " + std::to_string(i));
    if (rc == QP_OK) {
        rc = AddField(&outer, "QP_A_FA_LIST", 0, 0, 0, reinterpret_cast<uintptr_t>(inner), FT_FA);
        // Without this reset the inner array would be freed twice below, once through outer and
        // once through inner.
        if (rc == QP_OK) inner = nullptr;  // the outer array owns it now
    }
    if (rc == QP_OK) rc = AddField(&outer, "QP_A_UD_COUNT", 0, 0, 0, 40, FT_UD);
    if (rc == QP_OK) rc = CopyFieldArray(&copy, outer);
    if (rc == QP_OK) rc = CopySingleField("QP_A_FA_LIST", copy, &picked);
    if (rc == QP_OK) rc = AppendCopyField(&picked, &outer[1]);
    // A wrong count becomes a code the test accepts in neither branch, so a run that reports
    // success with missing fields still fails.
    if (rc == QP_OK && (CountFields(picked) != 2 || CountFields(copy) != 2)) rc = FLD_ERR_BAD_CALL;
    // These run on success and failure alike. A pointer that was never filled, or was handed over,
    // is null here, and FreeFields accepts that.
    FreeFields(&inner);
    FreeFields(&outer);
    FreeFields(&copy);
    FreeFields(&picked);
    return rc;
}

using FieldFaults = field_test::CheckedFields;

TEST_F(FieldFaults, EveryFailedAllocationEndsCleanly)
{
    const KtrmmReportHandler previous = KtrmmTestSetReportHandler(&CountReport);
    g_otherReports = 0;
    // Round n lets n - 1 allocations succeed and fails the next. The loop ends at the first n
    // beyond the number of allocations the run makes, where nothing fails and the result must be
    // QP_OK.
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        const uint32_t liveBefore = KtrmmTestUAllocCount() - KtrmmTestUFreeCount();
        KtrmmTestUFailAllocation(n);
        const RESULT rc = BuildAndCopy();
        // Read before the setting goes back to 0 on the next line, so the answer belongs to this
        // round.
        const bool failed = KtrmmTestUAllocationFailed() == 1;
        KtrmmTestUFailAllocation(0);
        EXPECT_EQ(KtrmmTestUAllocCount() - KtrmmTestUFreeCount(), liveBefore) << "blocks left behind";
        EXPECT_EQ(MemTestGetCounters().liveBlocks, 0u) << "field-allocator blocks left behind";
        if (!failed) {
            EXPECT_EQ(rc, QP_OK);
            EXPECT_GT(n, 3u) << "the run allocates several blocks";
            break;
        }
        EXPECT_TRUE(rc == KTRMM_ERR_MEMORY || rc == FLD_ERR_NO_MEMORY) << "rc " << rc;
        // Bounds the loop in case the failure flag stays set in each round.
        ASSERT_LT(n, 10000u);
    }
    EXPECT_EQ(g_otherReports, 0) << "a failed allocation damaged a block";
    KtrmmTestSetReportHandler(previous);
}

}  // namespace
