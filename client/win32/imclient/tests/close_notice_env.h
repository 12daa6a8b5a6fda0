// Answering the main window's close notice in a test: while an answer object lives, a thread timer looks
// for the notice over the given owner (the notice runs its own loop, which dispatches the timer), notes
// what it showed, takes a screenshot and answers it. Main thread; one answer at a time.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"

namespace qpcltest {

class CloseNoticeAnswer {
  public:
    enum Answer { kTickAndOK, kOK, kCancel };
    // What the notice showed; `shown` false while none was seen.
    struct Seen {
        bool shown = false;
        std::wstring caption, text;
        bool ticked = true;
    };

    CloseNoticeAnswer(HWND owner, Answer answer)
    {
        State() = {owner, answer, Seen{}};
        timer_ = SetTimer(nullptr, 0, 50, Answer_);
    }
    CloseNoticeAnswer(const CloseNoticeAnswer&) = delete;
    CloseNoticeAnswer& operator=(const CloseNoticeAnswer&) = delete;
    ~CloseNoticeAnswer() { KillTimer(nullptr, timer_); }
    const Seen& Result() const { return State().seen; }

  private:
    struct Shared {
        HWND owner;
        Answer answer;
        Seen seen;
    };
    static Shared& State()
    {
        static Shared shared{};
        return shared;
    }
    static BOOL CALLBACK FindNotice(HWND hwnd, LPARAM out)
    {
        wchar_t cls[16] = {};
        GetClassNameW(hwnd, cls, 16);
        if (std::wstring(cls) == L"#32770" && GetWindow(hwnd, GW_OWNER) == State().owner && IsWindowVisible(hwnd) &&
            GetDlgItem(hwnd, IDC_CLOSE_NOTICE_DONT_SHOW) != nullptr) {
            *reinterpret_cast<HWND*>(out) = hwnd;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK Answer_(HWND, UINT, UINT_PTR id, DWORD)
    {
        HWND notice = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), FindNotice, reinterpret_cast<LPARAM>(&notice));
        if (notice == nullptr) return;
        KillTimer(nullptr, id);
        Seen& seen = State().seen;
        seen.shown = true;
        seen.caption = WindowText(notice);
        seen.text = WindowText(GetDlgItem(notice, IDC_CLOSE_NOTICE_TEXT));
        seen.ticked = IsDlgButtonChecked(notice, IDC_CLOSE_NOTICE_DONT_SHOW) == BST_CHECKED;
        wintest::SaveScreenshot(notice, "close-notice");
        if (State().answer == kTickAndOK) SendDlgItemMessageW(notice, IDC_CLOSE_NOTICE_DONT_SHOW, BM_CLICK, 0, 0);
        SendMessageW(notice, WM_COMMAND, State().answer == kCancel ? IDCANCEL : IDOK, 0);
    }

    UINT_PTR timer_ = 0;
};

// The stored choice: "0", "1", or "(none)".
inline std::wstring StoredCloseNoticeChoice()
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
    wchar_t data[8] = {};
    DWORD type = 0, size = sizeof data;
    if (!key.QueryValue(L"ShowCloseMessage", &type, data, &size)) return L"(none)";
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 4u);
    return data;
}

}  // namespace qpcltest
