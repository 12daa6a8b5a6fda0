// Shared by the field-allocator and field-array tests: environment changes, captured allocator reports,
// and a fixture that runs a test with the field allocator in checked mode and the memory manager in its
// test model, failing the test when either still holds a block at its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "server/base/field_allocator.h"
#include "server/base/memory_manager.h"

namespace field_test {

inline void SetEnv(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Collects what the field allocator reports, from any thread.
class CapturedReports {
  public:
    CapturedReports() { previous_ = MemSetReportSink(&Sink); }
    ~CapturedReports() { MemSetReportSink(previous_); }
    CapturedReports(const CapturedReports&) = delete;
    CapturedReports& operator=(const CapturedReports&) = delete;

    static std::string Take()
    {
        std::lock_guard lock(Mutex());
        return std::exchange(Text(), {});
    }

  private:
    static int Sink(const char* text, int)
    {
        std::lock_guard lock(Mutex());
        Text() += text;
        return 1;
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::string& Text()
    {
        static std::string text;
        return text;
    }
    MemReportSink previous_;
};

// Field allocator in checked mode with its reports captured; normal mode again afterwards.
class CheckedFieldAllocator : public ::testing::Test {
  protected:
    void SetUp() override
    {
        CapturedReports::Take();
        SetEnv("MEMORYTEST", "on");
        ASSERT_EQ(MemoryInit(), 0);
        ASSERT_EQ(MemTestIsChecked(), 1);
    }
    void TearDown() override
    {
        MemoryCleanup();
        SetEnv("MEMORYTEST", "off");
        MemoryInit();
        SetEnv("MEMORYTEST", nullptr);
        CapturedReports::Take();
    }
    CapturedReports reports_;
};

// Both allocators checked: every block a test leaves behind fails it.
class CheckedFields : public CheckedFieldAllocator {
  protected:
    void SetUp() override
    {
        CheckedFieldAllocator::SetUp();
        KtrmmTestUCleanup(__FILE__, __LINE__);
        SetEnv("ENG_MEMTST_REL", nullptr);
        SetEnv("ENG_MEMTST", "on");
        ASSERT_EQ(KtrmmTestUInit(__FILE__, __LINE__), 0);
        ASSERT_EQ(KtrmmTestIsTestModel(), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(MemTestGetCounters().liveBlocks, 0u) << "field-allocator blocks leaked";
        EXPECT_EQ(CapturedReports::Take(), "") << "the field allocator reported a fault";
        testing::internal::CaptureStderr();
        KtrmmTestUCleanup(__FILE__, __LINE__);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "memory-manager blocks leaked or damaged";
        SetEnv("ENG_MEMTST", nullptr);
        KtrmmTestSetRealModel();
        KtrmmTestUInit(__FILE__, __LINE__);
        CheckedFieldAllocator::TearDown();
    }
};

}  // namespace field_test
