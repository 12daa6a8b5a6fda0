// The in-process GUI tests' end of a client main window: closed as the user's Exit closes it, with the
// process state it leaves cleared, so that the next test starts a client afresh. Main thread.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcltest {

// Opens a main window whose start logs in through the saved log-in `record` (its password saved as well),
// without waiting for the log-in; `made` runs once the window exists.
inline void OpenMainWithSavedLogIn(qpcl::CClientSession& session, qpcl::CLoginRecord record,
                                   const std::wstring& password, std::unique_ptr<qpcl::CMainWnd>& main,
                                   std::unique_ptr<qpcl::CClientFacade>& facade,
                                   const std::function<void()>& made = {})
{
    record.savePassword = 1;
    ASSERT_TRUE(session.UpdateCachedLogin(record, password.c_str()));
    main = std::make_unique<qpcl::CMainWnd>();
    main->SetStartOptions(false, false, false, false, false);
    ASSERT_NE(main->CreateMainWindow(), nullptr);
    if (made) made();
    facade = std::make_unique<qpcl::CClientFacade>(main->Handle());
    main->InitActionsPane();
}

// Opens a main window as above and pumps until a user is held.
inline void OpenMainLoggedIn(qpcl::CClientSession& session, qpcl::CLoginRecord record, const std::wstring& password,
                             std::unique_ptr<qpcl::CMainWnd>& main, std::unique_ptr<qpcl::CClientFacade>& facade,
                             const std::function<void()>& made = {})
{
    OpenMainWithSavedLogIn(session, std::move(record), password, main, facade, made);
    if (testing::Test::HasFatalFailure()) return;
    // A refused log-in shows a box and then the log-in dialog, each modal inside the pump, where nobody
    // would answer them: closed here, and their texts name the failure. The connecting dialog of a slow
    // log-in is left alone: closing it would cancel the log-in.
    std::atomic<bool> waiting{true};
    std::vector<std::wstring> shown;
    std::thread closer([&] {
        while (waiting.load()) {
            HWND found = nullptr;
            while ((found = FindWindowExW(nullptr, found, L"#32770", nullptr)) != nullptr) {
                DWORD pid = 0;
                GetWindowThreadProcessId(found, &pid);
                if (pid != GetCurrentProcessId() || !IsWindowVisible(found)) continue;
                HWND message = GetDlgItem(found, 0xFFFF);
                if (message == nullptr && GetDlgItem(found, IDC_LOGIN_PASSWORD) == nullptr) continue;
                wchar_t text[512] = {};
                GetWindowTextW(message != nullptr ? message : found, text, 512);
                shown.emplace_back(text);
                PostMessageW(found, WM_COMMAND, IDCANCEL, 0);
                for (int w = 0; w < 250 && IsWindow(found) && IsWindowVisible(found); ++w) Sleep(20);
            }
            Sleep(50);
        }
    });
    const bool loggedIn = wintest::PumpUntil([&] { return main->User() != nullptr; }, 60000);
    waiting = false;
    closer.join();
    std::wstring texts;
    for (const std::wstring& text : shown) texts += L" \"" + text + L"\"";
    ASSERT_TRUE(loggedIn) << "windows shown meanwhile:" << testing::PrintToString(texts);
}

// Ends the main window through the Exit command, takes the quit it posts and releases both objects.
inline void CloseMainWindow(std::unique_ptr<qpcl::CMainWnd>& main, std::unique_ptr<qpcl::CClientFacade>& facade)
{
    if (main && main->IsWindow()) {
        PostMessageW(main->Handle(), WM_COMMAND, ID_EXIT, 0);
        wintest::PumpUntil([&] { return !main->IsWindow(); }, 10000);
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    facade.reset();
    main.reset();
    qpcl::State().shuttingDown = false;
    qpcl::State().loginCancel = false;
}

}  // namespace qpcltest
