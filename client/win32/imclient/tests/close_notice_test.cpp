// The main window's close notice over a host window: shown while the stored choice asks for it, the
// choice stored from the dialog, and no notice once "0" is stored.
#include "client/win32/imclient/close_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/close_notice_env.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

using qpcltest::CloseNoticeAnswer;

// Drives one host window through a sequence of closes, each with its own stored choice and its own
// simulated user. The notice blocks inside ShowCloseNoticeIfWanted, so the answer comes from a
// timer that the notice's own message loop dispatches. What the timer saw and what the registry
// then holds are checked after the call returns.
TEST(ClientCloseNotice, ShownWhileWantedAndTheChoiceStored)
{
    qpcltest::UseEnglishLibrary();
    wintest::RegisterHostClass(L"qpcl_close_host", DefWindowProcW);
    HWND owner = wintest::CreateHost(L"qpcl_close_host", WS_OVERLAPPEDWINDOW, 50, 50, 300, 200);
    ASSERT_NE(owner, nullptr);
    const std::wstring product = GetProductName();

    struct Case {
        const char* name;
        const wchar_t* before;
        CloseNoticeAnswer::Answer answer;
        bool shown;
        const wchar_t* after;
    };
    const Case cases[] = {
        {"a fresh installation shows it; ticked and OK stores 0", nullptr, CloseNoticeAnswer::kTickAndOK, true, L"0"},
        {"the next close is silent", L"0", CloseNoticeAnswer::kOK, false, L"0"},
        {"a 1 stored by hand brings it back; Cancel stores 1", L"1", CloseNoticeAnswer::kCancel, true, L"1"},
        {"OK without the tick stores 1", nullptr, CloseNoticeAnswer::kOK, true, L"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Null deletes the value, so the last row starts with no choice instead of the "1" left by
        // the row before it.
        qpcltest::StoreCloseNoticeChoice(c.before);
        // The previous row left the owner hidden; without this the visibility check below would
        // pass trivially.
        ShowWindow(owner, SW_SHOW);
        // Must exist before the blocking call; constructing it also resets the shared result, so a
        // silent row reads `shown` as false.
        CloseNoticeAnswer answer(owner, c.answer);
        ShowCloseNoticeIfWanted(owner);
        EXPECT_FALSE(IsWindowVisible(owner));
        EXPECT_EQ(answer.Result().shown, c.shown);
        EXPECT_EQ(qpcltest::StoredCloseNoticeChoice(), c.after);
        if (c.shown) {
            EXPECT_EQ(answer.Result().caption, product);
            EXPECT_EQ(answer.Result().text.rfind(product, 0), 0u) << "the text starts with the product name";
            // `ticked` starts out true and is read before the simulated click, so false means the
            // box really opened unticked.
            EXPECT_FALSE(answer.Result().ticked);
        }
    }
    DestroyWindow(owner);
}

}  // namespace
}  // namespace qpcl
