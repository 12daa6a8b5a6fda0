// The contact list of the client program started as a process of its own with a saved log-in: a peer
// that logs in once the alerts are armed raises the program's popup, which hides by itself; the rows,
// read from this process through a buffer placed in the client's process, move when a peer turns busy
// and, with "online only" chosen in the pane's filter menu, leave when the peer logs out. Peers are
// engine sessions of this process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/contact_list_env.h"
#include "client/win32/imclient/tests/provider_test_env.h"
#include "client/win32/tests/screenshot_util.h"

namespace {

using namespace qpcltest;
using qpcom::ComPtr;

struct FoundWindow {
    DWORD pid;
    const wchar_t* className;
    HWND hwnd;
};

// The visible top-level window of class `className` that process `pid` owns; null when there is none.
HWND VisibleWindowOf(DWORD pid, const wchar_t* className)
{
    FoundWindow found{pid, className, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM context) -> BOOL {
            auto* f = reinterpret_cast<FoundWindow*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[32] = {};
            GetClassNameW(hwnd, name, 32);
            if (owner != f->pid || std::wstring(name) != f->className || !IsWindowVisible(hwnd)) return TRUE;
            f->hwnd = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.hwnd;
}

// Waits up to `ms` until `shown` is whether such a window is visible; true when it came so.
bool WindowShownBecomes(DWORD pid, const wchar_t* className, bool shown, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if ((VisibleWindowOf(pid, className) != nullptr) == shown) return true;
        Sleep(50);
    }
    return false;
}

// The program's main window once it is visible; null after `ms`.
HWND WaitForMainWindow(DWORD pid, DWORD ms)
{
    return WindowShownBecomes(pid, L"QPMain", true, ms) ? VisibleWindowOf(pid, L"QPMain") : nullptr;
}

// Waits until the rows of the other process's tree are `expected`.
bool RowsBecome(HWND tree, const std::vector<std::wstring>& expected, DWORD ms = 30000)
{
    for (DWORD waited = 0; waited < ms; waited += 100) {
        if (ReadRowsOfProcess(tree) == expected) return true;
        Sleep(100);
    }
    return false;
}

class ContactListProgramTest : public ProviderTest {};

TEST_F(ContactListProgramTest, RowsMoveAndLeaveAsAPeersPresenceChanges)
{
    ResetClientValues();
    auto& settings = qpcl::CClientSettings::Global();
    settings.WriteProductValue(L"Sort", L"1");
    settings.WriteProductValue(L"Filter", L"0");
    settings.SetShowPresenceOpenAlert(true);
    SeedContactList(fixture_, "w308",
                    {ContactRecord(1, 0, 0, fixture_.User("w309").dn, "Bee"),
                     ContactRecord(2, 0, 1, fixture_.User("w310").dn, "Cee"), FolderRecord(3, 2, "Sales")});
    qpcl::CLoginRecord record = RecordOf("w308");
    record.savePassword = 1;
    ASSERT_TRUE(Session().UpdateCachedLogin(record, PasswordOf("w308").c_str()));
    // The program's engine runs without the test's memory-test mode.
    _putenv_s("ENG_MEMTST", "");
    std::wstring command = L"\"" + qpwintest::ExeFolder() + L"QPCL32.exe\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    _putenv_s("ENG_MEMTST", "on");
    CloseHandle(pi.hThread);

    HWND main = WaitForMainWindow(pi.dwProcessId, 60000);
    EXPECT_NE(main, nullptr);
    HWND pane = main != nullptr ? GetDlgItem(main, qpcl::kContactListId) : nullptr;
    HWND tree = pane != nullptr ? GetDlgItem(pane, qpcl::kContactTreeId) : nullptr;
    EXPECT_NE(tree, nullptr);
    if (tree != nullptr) {
        // Both offline: by name.
        EXPECT_TRUE(RowsBecome(tree, {L"Bee", L"Cee", L"Sales"})) << Narrow(ReadRowsOfProcess(tree));
        // The engine of this process speaks UTF-16 once a provider has started it.
        ComPtr<IQPUser> starter = LogIn("w311");
        Peer bee(fixture_, "w309"), cee(fixture_, "w310");
        // The tree arms its alerts five seconds after it starts: a peer logging in later raises the
        // popup, which slides out again by itself.
        Sleep(5500);
        ASSERT_TRUE(cee.LogIn(2));
        EXPECT_TRUE(WindowShownBecomes(pi.dwProcessId, L"QPNotify", true, 30000));
        EXPECT_TRUE(WindowShownBecomes(pi.dwProcessId, L"QPNotify", false, 30000));
        ASSERT_TRUE(bee.LogIn(2));
        EXPECT_TRUE(RowsBecome(tree, {L"Bee", L"Cee", L"Sales"}));
        ASSERT_TRUE(bee.SetStatus(3));
        EXPECT_TRUE(RowsBecome(tree, {L"Cee", L"Bee", L"Sales"})) << Narrow(ReadRowsOfProcess(tree));
        Sleep(500);
        EXPECT_FALSE(wintest::SaveScreenshot(main, "contact-list-program").empty());
        // "Online only" from the filter menu's command; the peer's log-out removes its row.
        SendMessageW(pane, WM_COMMAND, ID_FILTER_ONLINE, 0);
        EXPECT_TRUE(RowsBecome(tree, {L"Cee", L"Bee", L"Sales"}));
        bee.LogOut();
        EXPECT_TRUE(RowsBecome(tree, {L"Cee", L"Sales"})) << Narrow(ReadRowsOfProcess(tree));
        cee.LogOut();
        if (starter) starter->Logout();
    }
    if (main != nullptr) PostMessageW(main, WM_COMMAND, ID_EXIT, 0);
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end";
        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    settings.WriteProductValue(L"Filter", L"0");
}

}  // namespace
