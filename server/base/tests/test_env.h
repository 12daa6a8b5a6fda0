// Helpers shared by the base library's tests: environment variables in both flavours, and a fixture
// that runs a test under the memory manager's test model.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "server/base/memory_manager.h"

namespace qptest {

// Sets an environment variable, or removes it when `value` is null.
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

// Starts the memory manager's test model from the environment, as a program would, and goes back to
// the real model afterwards. Whatever the closing check reports at the end is swallowed: tests that
// care about it close the manager themselves.
class MemoryTestModelTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        KtrmmTestUCleanup(__FILE__, __LINE__);
        SetEnv("ENG_MEMTST_REL", nullptr);
        SetEnv("ENG_MEMTST", "on");
        ASSERT_EQ(KtrmmTestUInit(__FILE__, __LINE__), 0);
        ASSERT_EQ(KtrmmTestIsTestModel(), 1);
    }
    void TearDown() override
    {
        testing::internal::CaptureStderr();
        KtrmmTestUCleanup(__FILE__, __LINE__);
        testing::internal::GetCapturedStderr();
        SetEnv("ENG_MEMTST", nullptr);
        KtrmmTestUInit(__FILE__, __LINE__);
    }
};

}  // namespace qptest
