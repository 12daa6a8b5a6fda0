// Runs an engine test in memory-test mode with the report sink: no box ever shows, every report is
// collected, and a test fails when reports remain that it did not take with TakeReports().
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QP.h"

namespace qpenvtest {

struct Report {
    int problem;
    std::string text;
};

class MemoryReports {
  public:
    static std::vector<Report>& Collected()
    {
        static std::vector<Report> reports;
        return reports;
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static void Sink(int problem, const char* text)
    {
        std::lock_guard guard(Lock());
        Collected().push_back({problem, text});
    }
    static std::vector<Report> Take()
    {
        std::lock_guard guard(Lock());
        return std::exchange(Collected(), {});
    }
};

inline std::vector<int> Problems(const std::vector<Report>& reports)
{
    std::vector<int> problems;
    for (const Report& r : reports)
        problems.push_back(r.problem);
    return problems;
}

// `options` is the value of "ENG_MEMTST".
class MemoryTestModeTest : public ::testing::Test {
  protected:
    explicit MemoryTestModeTest(const char* options = "on") : options_(options) {}
    void SetUp() override
    {
        _putenv_s("ENG_MEMTST_REL", "");
        _putenv_s("ENG_MEMTST", options_);
        KtrmmTestSetReportSink(&MemoryReports::Sink);
        ASSERT_EQ(KtrmmTestInit(), 0);
        ASSERT_EQ(KtrmemIsMemTstEnabled(), 1);
    }
    void TearDown() override
    {
        if (!closed_) Close();
        EXPECT_TRUE(TakeReports().empty()) << "memory-test reports left";
        KtrmmTestSetReportSink(nullptr);
    }
    // Ends test mode with its leak check.
    void Close()
    {
        closed_ = true;
        KtrmmTestCleanup(__FILE__, __LINE__);
    }
    std::vector<Report> TakeReports() { return MemoryReports::Take(); }

  private:
    const char* options_;
    bool closed_ = false;
};

}  // namespace qpenvtest
