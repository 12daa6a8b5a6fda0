// What the update check's tests share: the notices and message boxes answered on the thread that shows
// them, and the grace counter in the registry.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"

namespace qpcltest {

// Answers every notice or message box this thread shows (not the log-in and connecting dialogs), in
// turn, from a list of buttons (Cancel once the list is used up), noting which notice it was (by its
// controls) and what it said. Lives on the thread that runs the dialogs, and answers while that thread
// pumps messages.
class NoticeAnswers {
  public:
    struct Seen {
        UINT notice = 0;  // 457-462, or 0 for a message box
        std::wstring text, description;
    };
    explicit NoticeAnswers(std::vector<int> buttons) : buttons_(std::move(buttons))
    {
        Current() = this;
        timer_ = SetTimer(nullptr, 0, 30, Tick);
    }
    NoticeAnswers(const NoticeAnswers&) = delete;
    NoticeAnswers& operator=(const NoticeAnswers&) = delete;
    ~NoticeAnswers()
    {
        KillTimer(nullptr, timer_);
        Current() = nullptr;
    }
    const std::vector<Seen>& Seen_() const { return seen_; }

  private:
    static NoticeAnswers*& Current()
    {
        static NoticeAnswers* current = nullptr;
        return current;
    }
    static BOOL CALLBACK Find(HWND hwnd, LPARAM out)
    {
        wchar_t cls[16] = {};
        GetClassNameW(hwnd, cls, 16);
        if (std::wstring(cls) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
        // The log-in's own dialogs are the log-in's business.
        if (GetDlgItem(hwnd, IDC_CONNECTING_STATUS) || GetDlgItem(hwnd, IDC_LOGIN_USER)) return TRUE;
        *reinterpret_cast<HWND*>(out) = hwnd;
        return FALSE;
    }
    static UINT NoticeOf(HWND dialog)
    {
        const bool text = GetDlgItem(dialog, IDC_UPDATE_TEXT), hidden = GetDlgItem(dialog, IDC_UPDATE_HIDDEN),
                   described = GetDlgItem(dialog, IDC_UPDATE_DESCRIPTION), grace = GetDlgItem(dialog, IDC_UPDATE_GRACE_TEXT);
        if (grace) return described ? IDD_UPDATE_GRACE_DESCRIBED : IDD_UPDATE_GRACE;
        if (text && hidden) return described ? IDD_UPDATE_AVAILABLE_DESCRIBED : IDD_UPDATE_AVAILABLE;
        if (text) return described ? IDD_UPDATE_REQUIRED_DESCRIBED : IDD_UPDATE_REQUIRED;
        return 0;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        NoticeAnswers* self = Current();
        HWND dialog = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), Find, reinterpret_cast<LPARAM>(&dialog));
        if (self == nullptr || dialog == nullptr || dialog == self->answered_) return;
        self->answered_ = dialog;
        Seen seen;
        seen.notice = NoticeOf(dialog);
        const int textId = seen.notice == 0 ? 0xFFFF
                           : GetDlgItem(dialog, IDC_UPDATE_GRACE_TEXT) ? IDC_UPDATE_GRACE_TEXT
                                                                        : IDC_UPDATE_TEXT;
        seen.text = WindowText(GetDlgItem(dialog, textId));
        seen.description = WindowText(GetDlgItem(dialog, IDC_UPDATE_DESCRIPTION));
        if (seen.notice == IDD_UPDATE_AVAILABLE) wintest::SaveScreenshot(dialog, "update-available-457");
        const size_t index = self->seen_.size();
        self->seen_.push_back(seen);
        PostMessageW(dialog, WM_COMMAND, index < self->buttons_.size() ? self->buttons_[index] : IDCANCEL, 0);
    }

    std::vector<int> buttons_;
    std::vector<Seen> seen_;
    HWND answered_ = nullptr;
    UINT_PTR timer_ = 0;
};

inline constexpr wchar_t kLoginKey[] = L"Software\\Varden\\Quillpost\\Login";

// The counter: its text, "(none)" when absent, "(type)" when not REG_SZ. (Wine's registry stores a
// terminator after a text written without one, so the stored length is not compared.)
inline std::wstring StoredCounter()
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, kLoginKey);
    wchar_t text[32] = {};
    DWORD type = 0, size = sizeof text - sizeof(wchar_t);
    if (!key.QueryValue(L"UpdateSettings", &type, text, &size)) return L"(none)";
    if (type != REG_SZ) return L"(type)";
    return text;
}

inline void StoreCounter(const wchar_t* text)
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, nullptr);
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kLoginKey));
    if (text == nullptr)
        key.DeleteValue(L"UpdateSettings");
    else
        key.SetValue(L"UpdateSettings", REG_SZ, text, static_cast<DWORD>(wcslen(text) * sizeof(wchar_t)));
}

}  // namespace qpcltest
