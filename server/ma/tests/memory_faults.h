// Runs part of a test under the memory manager's test model, failing a chosen allocation: the test model
// is started when the object is made (each test runs in its own process) and closed when it goes, and any
// report other than the injected out-of-memory ones is counted.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "server/base/memory_manager.h"
#include "server/base/memory_report.h"

namespace matest {

class MemoryFaults {
public:
    MemoryFaults()
    {
        KtrmmTestUCleanup(__FILE__, __LINE__);
        setenv("ENG_MEMTST", "on", 1);
        EXPECT_EQ(KtrmmTestUInit(__FILE__, __LINE__), 0);
        EXPECT_EQ(KtrmmTestIsTestModel(), 1);
        others_ = 0;
        previous_ = KtrmmTestSetReportHandler(&Count);
    }
    ~MemoryFaults()
    {
        KtrmmTestUFailAllocation(0);
        EXPECT_EQ(others_.load(), 0) << "the memory manager reported a damaged or leaked block";
        KtrmmTestSetReportHandler(previous_);
        unsetenv("ENG_MEMTST");
    }
    MemoryFaults(const MemoryFaults&) = delete;
    MemoryFaults& operator=(const MemoryFaults&) = delete;

    // Arms the n-th allocation from now to fail (0: none).
    void FailAt(uint32_t n) { KtrmmTestUFailAllocation(n); }
    // True once the armed allocation has failed; disarms.
    bool Failed()
    {
        const bool failed = KtrmmTestUAllocationFailed() == 1;
        KtrmmTestUFailAllocation(0);
        return failed;
    }
    // Blocks allocated and not yet freed.
    static uint32_t Live() { return KtrmmTestUAllocCount() - KtrmmTestUFreeCount(); }

private:
    static void Count(const KtrmmReportInfo& report)
    {
        if (report.problem != ktrmm::kOutOfMemory) ++others_;
    }
    static inline std::atomic<int> others_{0};
    KtrmmReportHandler previous_ = nullptr;
};

}  // namespace matest
