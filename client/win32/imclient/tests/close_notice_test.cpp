// The main window's close notice over a host window: shown while the stored choice asks for it, the
// choice stored from the dialog, and no notice once "0" is stored.
#include "client/win32/imclient/close_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

enum class Answer { TickAndOK, OK, Cancel };

// What the timer saw of the notice while it ran modally.
struct Seen {
    bool shown = false;
    std::wstring caption, text;
    bool ticked = true;
};

Answer g_answer;
Seen g_seen;
HWND g_owner;

BOOL CALLBACK FindNotice(HWND hwnd, LPARAM out)
{
    wchar_t cls[16] = {};
    GetClassNameW(hwnd, cls, 16);
    if (std::wstring(cls) == L"#32770" && GetWindow(hwnd, GW_OWNER) == g_owner && IsWindowVisible(hwnd)) {
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Answers the notice once it is up: the dialog runs its own loop, which dispatches this timer.
void CALLBACK AnswerNotice(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND notice = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindNotice, reinterpret_cast<LPARAM>(&notice));
    if (notice == nullptr) return;
    KillTimer(nullptr, id);
    g_seen.shown = true;
    g_seen.caption = qpcltest::WindowText(notice);
    g_seen.text = qpcltest::WindowText(GetDlgItem(notice, IDC_CLOSE_NOTICE_TEXT));
    g_seen.ticked = IsDlgButtonChecked(notice, IDC_CLOSE_NOTICE_DONT_SHOW) == BST_CHECKED;
    wintest::SaveScreenshot(notice, "close-notice");
    if (g_answer == Answer::TickAndOK)
        SendDlgItemMessageW(notice, IDC_CLOSE_NOTICE_DONT_SHOW, BM_CLICK, 0, 0);
    SendMessageW(notice, WM_COMMAND, g_answer == Answer::Cancel ? IDCANCEL : IDOK, 0);
}

std::wstring StoredChoice()
{
    CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    wchar_t data[8] = {};
    DWORD type = 0, size = sizeof data;
    if (!key.QueryValue(L"ShowCloseMessage", &type, data, &size)) return L"(none)";
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 4u);
    return data;
}

TEST(ClientCloseNotice, ShownWhileWantedAndTheChoiceStored)
{
    qpcltest::UseEnglishLibrary();
    wintest::RegisterHostClass(L"qpcl_close_host", DefWindowProcW);
    g_owner = wintest::CreateHost(L"qpcl_close_host", WS_OVERLAPPEDWINDOW, 50, 50, 300, 200);
    ASSERT_NE(g_owner, nullptr);
    const std::wstring product = GetProductName();

    struct Case { const char* name; const wchar_t* before; Answer answer; bool shown; const wchar_t* after; };
    const Case cases[] = {
        {"a fresh installation shows it; ticked and OK stores 0", nullptr, Answer::TickAndOK, true, L"0"},
        {"the next close is silent", L"0", Answer::OK, false, L"0"},
        {"a 1 stored by hand brings it back; Cancel stores 1", L"1", Answer::Cancel, true, L"1"},
        {"OK without the tick stores 1", nullptr, Answer::OK, true, L"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qpcltest::StoreCloseNoticeChoice(c.before);
        ShowWindow(g_owner, SW_SHOW);
        g_answer = c.answer;
        g_seen = Seen{};
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, AnswerNotice);
        ShowCloseNoticeIfWanted(g_owner);
        KillTimer(nullptr, timer);
        EXPECT_FALSE(IsWindowVisible(g_owner));
        EXPECT_EQ(g_seen.shown, c.shown);
        EXPECT_EQ(StoredChoice(), c.after);
        if (c.shown) {
            EXPECT_EQ(g_seen.caption, product);
            EXPECT_EQ(g_seen.text.rfind(product, 0), 0u) << "the text starts with the product name";
            EXPECT_FALSE(g_seen.ticked);
        }
    }
    DestroyWindow(g_owner);
}

}  // namespace
}  // namespace qpcl
