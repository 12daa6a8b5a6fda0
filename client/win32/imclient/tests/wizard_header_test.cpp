// The banner of wizard pages over a static control of a host window: it takes the left picture's height
// and the control's text, a new text changes only the banner, and a long text wraps between the pictures.
#include "client/win32/imclient/wizard_header.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

constexpr int kHeaderId = 436;

// Gives each test a visible host window with one static child for the banner to take over. The
// header itself is a local of each test and is gone before TearDown runs.
class WizardHeaderTest : public testing::Test {
  protected:
    void SetUp() override
    {
        qpcltest::UseEnglishLibrary();
        wintest::RegisterHostClass(L"qpcl_header_host", DefWindowProcW);
        host_ = wintest::CreateHost(L"qpcl_header_host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 200);
        ASSERT_NE(host_, nullptr);
        // Made 20 pixels high, so that the 56 expected later can only come from the banner's
        // resizing; the width of 400 has to survive.
        static_ = CreateWindowExW(0, L"static", L"Find people in the directory by name", WS_CHILD | WS_VISIBLE, 0, 0,
                                  400, 20, host_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHeaderId)), nullptr,
                                  nullptr);
        ASSERT_NE(static_, nullptr);
    }
    void TearDown() override { DestroyWindow(host_); }

    HWND host_ = nullptr;
    HWND static_ = nullptr;
};

TEST_F(WizardHeaderTest, TheControlTakesTheLeftPicturesHeightAndItsText)
{
    CWizardHeader header;
    // An ID without a control fails and leaves the header usable for the next call.
    EXPECT_FALSE(SubclassHeaderBitmap(header, host_, 999));
    ASSERT_TRUE(SubclassHeaderBitmap(header, host_, kHeaderId));
    RECT r{};
    GetWindowRect(static_, &r);
    EXPECT_EQ(r.bottom - r.top, 56);
    EXPECT_EQ(r.right - r.left, 400);
    EXPECT_EQ(header.Text(), L"Find people in the directory by name");

    // The banner keeps the new text to itself: the control's own text, read back below, is still
    // the one it was created with.
    SetWindowTextW(static_, L"A much longer text that does not fit on one line between the two pictures of the banner");
    EXPECT_EQ(header.Text(), L"A much longer text that does not fit on one line between the two pictures of the banner");
    wchar_t text[128] = {};
    GetWindowTextW(static_, text, 128);
    EXPECT_EQ(std::wstring(text), L"Find people in the directory by name");
    // Lets the banner paint before the picture is taken.
    wintest::PumpFor(200);
    EXPECT_FALSE(wintest::SaveScreenshot(host_, "wizard-header").empty());
    // Destroyed while `header` still exists, because the subclassed window must not outlive the
    // object that handles its messages.
    DestroyWindow(static_);
}

TEST_F(WizardHeaderTest, AnotherLeftPictureMayBeNamedFirst)
{
    CWizardHeader header;
    // Chosen before subclassing, the step at which the control takes its height from the left
    // picture.
    header.SetLeftBitmap(IDB_HEADER_INVITATION);
    ASSERT_TRUE(SubclassHeaderBitmap(header, host_, kHeaderId));
    RECT r{};
    GetWindowRect(static_, &r);
    EXPECT_EQ(r.bottom - r.top, 56);
    DestroyWindow(static_);
}

}  // namespace
}  // namespace qpcl
