// The real message box of the memory-test mode, answered by a helper thread that finds it by its title.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/QP.h"

namespace {

constexpr char kTitle[] = "Win32 MemTst -  Process: engine_memor";

std::string ErrorFilePath()
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "engine_memor.ert";
}

long long FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Answers the boxes it sees: the first with Retry, every later one with Ignore; counts them. It gives up
// before the test's time limit (the first box can take long to appear while Wine starts its display).
class BoxAnswerer {
  public:
    BoxAnswerer()
        : thread_([this] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
              while (!stop_ && std::chrono::steady_clock::now() < deadline) {
                  if (HWND box = FindWindowA(nullptr, kTitle); box && IsWindowVisible(box)) {
                      char text[2048] = {};
                      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
                      if (seen_ == 0) firstText_ = text;
                      const int answer = seen_ == 0 ? IDRETRY : IDIGNORE;
                      ++seen_;
                      SendMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
                      while (IsWindow(box) && !stop_)
                          Sleep(5);
                  }
                  Sleep(5);
              }
          })
    {
    }
    ~BoxAnswerer()
    {
        stop_ = true;
        thread_.join();
    }
    int Seen() const { return seen_; }
    std::string FirstText() const { return firstText_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::string firstText_;
    std::thread thread_;
};

TEST(EngineMemoryBox, RetryGoesOnAndIgnoreSilencesLaterBoxes)
{
    _putenv_s("ENG_MEMTST_REL", "");
    _putenv_s("ENG_MEMTST", "on");
    ASSERT_EQ(KtrmmTestInit(), 0);
    const std::string ert = ErrorFilePath();
    {
        BoxAnswerer answerer;
        MM_VOID h = KtrmmTestAlloc(8, 0, "box.cpp", 1);
        KtrmmTestFree(h, "box.cpp", 2);
        const long long before = FileSize(ert);
        KtrmmTestFree(h, "box.cpp", 3);  // problem 8: box answered with Retry
        EXPECT_EQ(answerer.Seen(), 1);
        EXPECT_GT(FileSize(ert), before);
        KtrmmTestFree(h, "box.cpp", 4);  // problem 8 again: box answered with Ignore
        EXPECT_EQ(answerer.Seen(), 2);
        for (int i = 0; i < 3; ++i) {
            const long long size = FileSize(ert);
            EXPECT_EQ(KtrmmTestUnlock(h, "box.cpp", 5 + i), 0x8101);  // no box any more
            EXPECT_GT(FileSize(ert), size);
        }
        EXPECT_EQ(answerer.Seen(), 2);
        const std::string text = answerer.FirstText();
        EXPECT_NE(text.find("Problem: The passed handle has already been freed!"), std::string::npos) << text;
        EXPECT_NE(text.find("Abort==Debug, Retry==Continue, Ignore==Don't Show Any More"), std::string::npos);
    }
    KtrmmTestCleanup(__FILE__, __LINE__);
}

}  // namespace
