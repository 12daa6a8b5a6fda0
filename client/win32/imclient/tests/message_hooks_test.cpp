// The message hooks and CDeferPos in host windows: a registered modeless dialog gets Tab although the
// loop calls no dialog manager, the accelerator hook translates keys typed into another window, and a
// batch of moves lands at once.
#include "client/win32/imclient/message_hooks.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/win32/imclient/defer_pos.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

INT_PTR CALLBACK PlainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A modeless dialog with edit boxes (the log-in template), shown, with the focus in its user box.
HWND OpenDialog()
{
    HWND dialog = CreateDialogParamW(qpcltest::UseEnglishLibrary(), MAKEINTRESOURCEW(IDD_LOGIN), nullptr,
                                     PlainDialogProc, 0);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    SetFocus(GetDlgItem(dialog, IDC_LOGIN_USER));
    wintest::PumpFor(50);
    return dialog;
}

// A Tab key as the loop takes it from the queue, typed into the focused control of `dialog`; pumps until
// the focus moves (or a while, when it does not).
void PostTab(HWND dialog)
{
    SetForegroundWindow(dialog);
    HWND focus = GetDlgItem(dialog, IDC_LOGIN_USER);
    SetFocus(focus);
    PostMessageW(focus, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageW(focus, WM_KEYUP, VK_TAB, 0xC00F0001);
    wintest::PumpUntil([focus] { return GetFocus() != focus; }, 300);
}

TEST(ClientMessageHooks, RegisteredDialogsGetTheirKeys)
{
    // A destroyed dialog still in the set is skipped; the live one gets the key.
    HWND gone = OpenDialog();
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(AddDialogToMessageHook(gone), S_OK);
    DestroyWindow(gone);

    struct Case { const char* name; bool registered; };
    const Case cases[] = {
        {"not registered: the edit box keeps the key", false},
        {"registered: Tab moves to the next control", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HWND dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        if (c.registered) {
            EXPECT_EQ(AddDialogToMessageHook(dialog), S_OK);
            EXPECT_EQ(AddDialogToMessageHook(dialog), S_OK);  // held once
        }
        PostTab(dialog);
        EXPECT_EQ(GetFocus() == GetDlgItem(dialog, IDC_LOGIN_PASSWORD), c.registered);
        if (c.registered) {
            EXPECT_EQ(RemoveDialogFromMessageHook(dialog), S_OK);
        }
        DestroyWindow(dialog);
    }

    // An unknown window is refused and leaves the hook in place; the last removal ends it.
    EXPECT_TRUE(DialogHookInstalled());
    EXPECT_EQ(RemoveDialogFromMessageHook(reinterpret_cast<HWND>(0x1234)), E_INVALIDARG);
    EXPECT_TRUE(DialogHookInstalled());
    EXPECT_EQ(RemoveDialogFromMessageHook(gone), S_OK);
    EXPECT_FALSE(DialogHookInstalled());
    EXPECT_EQ(RemoveDialogFromMessageHook(gone), E_INVALIDARG);
}

std::vector<WPARAM> g_commands;

LRESULT CALLBACK CommandHostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) g_commands.push_back(LOWORD(wParam));
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Ctrl+W as the loop takes it from the queue of the window with the focus, Ctrl held in this thread's key
// state (which the accelerator translation reads); no other window's activation can take the keys. False
// when the key state changed under the keys: Wine sets it from the X server's keymap when a focus change
// the server reports late arrives, and then the keys were typed without Ctrl.
bool TypeCtrlW(HWND focus)
{
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    const BYTE control = keys[VK_CONTROL];
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    PostMessageW(focus, WM_KEYDOWN, 'W', 0x00110001);
    PostMessageW(focus, WM_KEYUP, 'W', 0xC0110001);
    wintest::PumpFor(100);
    const bool held = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    keys[VK_CONTROL] = control;
    SetKeyboardState(keys);
    return held;
}

TEST(ClientMessageHooks, AcceleratorsReachTheirWindowFromAnother)
{
    qpcltest::UseEnglishLibrary();
    wintest::RegisterHostClass(L"qpcl_accel_host", CommandHostProc);
    HWND target = wintest::CreateHost(L"qpcl_accel_host", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100);
    HWND typing = wintest::CreateHost(L"qpcl_accel_host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 220, 10, 200, 100);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 150, 24, typing, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(edit, nullptr);
    SetForegroundWindow(typing);
    SetFocus(edit);
    ASSERT_TRUE(wintest::PumpUntilSteady([&] { return GetForegroundWindow() == typing && GetFocus() == edit; }, 300));

    struct Case { const char* name; bool installed; size_t commands; };
    const Case cases[] = {{"without the hook", false, 0}, {"with the hook", true, 1}, {"removed", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) {
            InstallAcceleratorHook(target, IDA_MAIN);
        } else {
            RemoveAcceleratorHook();
        }
        EXPECT_EQ(AcceleratorHookInstalled(), c.installed);
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; ++attempt) {
            g_commands.clear();
            held = TypeCtrlW(edit);
        }
        ASSERT_TRUE(held);
        ASSERT_EQ(g_commands.size(), c.commands);
        if (c.commands != 0) {
            EXPECT_EQ(g_commands[0], static_cast<WPARAM>(ID_HIDE));
        }
    }
    DestroyWindow(typing);
    DestroyWindow(target);
}

TEST(ClientDeferPos, MovesApplyTogetherAndAFailedStepEndsTheBatch)
{
    wintest::RegisterHostClass(L"qpcl_defer_host", DefWindowProcW);
    HWND host = wintest::CreateHost(L"qpcl_defer_host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300);
    HWND a = CreateWindowExW(0, L"STATIC", L"a", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, host, nullptr, nullptr, nullptr);
    HWND b = CreateWindowExW(0, L"STATIC", L"b", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, host, nullptr, nullptr, nullptr);
    auto placeOf = [host](HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, host, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    {
        CDeferPos batch(2);
        EXPECT_TRUE(batch.MoveWindow(a, RECT{5, 6, 55, 26}, true));
        EXPECT_TRUE(batch.MoveWindow(b, RECT{60, 70, 160, 100}, false));
        EXPECT_EQ(placeOf(a).right, 10);  // nothing moves before the end
        EXPECT_TRUE(batch.End());
    }
    const RECT ra = placeOf(a), rb = placeOf(b);
    EXPECT_EQ(ra.left, 5);
    EXPECT_EQ(ra.top, 6);
    EXPECT_EQ(ra.right, 55);
    EXPECT_EQ(ra.bottom, 26);
    EXPECT_EQ(rb.left, 60);
    EXPECT_EQ(rb.bottom, 100);

    CDeferPos failing(2);
    EXPECT_FALSE(failing.MoveWindow(reinterpret_cast<HWND>(0x1234), RECT{0, 0, 1, 1}, true));
    EXPECT_FALSE(failing.MoveWindow(a, RECT{0, 0, 1, 1}, true));
    EXPECT_FALSE(failing.End());
    EXPECT_EQ(placeOf(a).left, 5);
    DestroyWindow(host);
}

}  // namespace
}  // namespace qpcl
