// The window half of the class library in real windows under Wine: message maps and their order, the
// default procedure beneath, alternate maps of contained and subclassed children, superclasses, the
// final message of a window destroyed by its own handler, dialogs, property sheets, and windows made on
// another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/dialog.h"
#include "platform/com/window.h"

namespace {

using namespace qpcom;

constexpr UINT kAsk = WM_USER + 1;
constexpr UINT kClose = WM_USER + 2;

// Empties this thread's queue and returns: PeekMessageW gives 0 when nothing is left, where
// GetMessageW would wait.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Asks through WM_GETTEXT, so the text comes by way of the window's own procedure. The zeroed
// buffer yields an empty string on failure, and text past 255 characters is cut.
std::wstring TextOf(HWND hwnd)
{
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return text;
}

// A top-level window with an edit child routed to map 1 and a subclassed button routed to map 2.
class Host : public WindowImpl {
  public:
    // The children only store `this`, so it may be handed over before Host is complete. The
    // numbers must match the QP_ALT_MSG_MAP sections below.
    Host() : edit_(this, 1), button_(this, 2) {}

    std::vector<std::string> seen;
    ContainedWindow edit_;
    ContainedWindow button_;
    bool finalSeen = false;

    // One object for all Hosts: Register keeps the atom in it, so a second Host reuses the class
    // instead of registering the name again.
    static WindowClass& Class()
    {
        static WindowClass cls{L"QPComTestHost"};
        return cls;
    }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(kAsk, OnAskFirst)
        QP_MESSAGE_HANDLER(kAsk, OnAskSecond)
        QP_COMMAND_ID_HANDLER(7, OnCommand7)
        QP_MESSAGE_HANDLER(kClose, OnClose)
    QP_ALT_MSG_MAP(1)
        QP_MESSAGE_HANDLER(WM_CHAR, OnEditChar)
    QP_ALT_MSG_MAP(2)
        QP_MESSAGE_HANDLER(WM_SETTEXT, OnButtonText)
    QP_END_MSG_MAP()

  protected:
    WindowClass& WindowClassInfo() override { return Class(); }
    void OnFinalMessage(HWND) override { finalSeen = true; }

  private:
    // The first entry passes wParam 0 on down the list.
    LRESULT OnAskFirst(UINT, WPARAM wParam, LPARAM, BOOL& handled)
    {
        seen.push_back("first");
        // With 0 the search goes on and OnAskSecond's 22 replaces the 11; any other value ends it
        // here with 11.
        if (wParam == 0) handled = FALSE;
        return 11;
    }
    LRESULT OnAskSecond(UINT, WPARAM, LPARAM, BOOL&)
    {
        seen.push_back("second");
        return 22;
    }
    // `code` is the high word of wParam: MAKEWPARAM(7, 3) selects this entry by id 7 and records
    // "command 3".
    LRESULT OnCommand7(WORD code, WORD, HWND, BOOL&)
    {
        seen.push_back("command " + std::to_string(code));
        return 0;
    }
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&)
    {
        // DestroyWindow sends WM_NCDESTROY before it returns, nested in kClose: the depth falls
        // from 2 to 1, not 0, so OnFinalMessage has to wait for this handler.
        DestroyWindow(hwnd_);
        // Still inside the message: the final message has not run yet.
        seen.push_back(finalSeen ? "final early" : "still here");
        return 0;
    }
    // Swallows 'x' typed into the edit child.
    LRESULT OnEditChar(UINT, WPARAM wParam, LPARAM, BOOL& handled)
    {
        // For 'x' `handled` stays TRUE and the edit control misses the character; for others the
        // entry declines and the EDIT procedure inserts them.
        if (wParam != L'x') handled = FALSE;
        return 0;
    }
    LRESULT OnButtonText(UINT, WPARAM, LPARAM lParam, BOOL& handled)
    {
        seen.push_back("button text");
        handled = FALSE;
        return 0;
    }
};

TEST(WindowLayer, MapEntriesRunInOrderAndUnhandledMessagesReachTheDefaultProcedure)
{
    Host host;
    ASSERT_NE(host.Create(nullptr, RECT{0, 0, 200, 100}, L"host caption", WS_OVERLAPPEDWINDOW), nullptr);
    EXPECT_EQ(RoutedWindow::FromHandle(host), &host);

    EXPECT_EQ(host.Send(kAsk, 1), 11);
    EXPECT_EQ(host.Send(kAsk, 0), 22);
    host.Send(WM_COMMAND, MAKEWPARAM(7, 3), 0);
    host.Send(WM_COMMAND, MAKEWPARAM(8, 3), 0);  // no entry
    EXPECT_EQ(host.seen, (std::vector<std::string>{"first", "first", "second", "command 3"}));
    // WM_GETTEXT has no entry: the default procedure answers it.
    EXPECT_EQ(TextOf(host), L"host caption");
    // No handler is active around Destroy, so WM_NCDESTROY is itself the outermost message and the
    // final message runs before Destroy returns.
    host.Destroy();
    EXPECT_TRUE(host.finalSeen);
    EXPECT_EQ(host.Handle(), nullptr);
}

TEST(WindowLayer, ContainedAndSubclassedChildrenUseTheirAlternateMaps)
{
    Host host;
    ASSERT_NE(host.Create(nullptr, RECT{0, 0, 300, 100}, L"host", WS_OVERLAPPEDWINDOW), nullptr);
    static WindowClass editClass{L"QPComTestEdit", 0, nullptr, nullptr, L"EDIT"};
    ASSERT_NE(host.edit_.Create(editClass, host, RECT{0, 0, 200, 20}, L"", WS_CHILD | WS_VISIBLE, 0, 5), nullptr);
    // Sent straight to the control, so neither focus nor a message loop is needed. The lParam of 1
    // is a repeat count of one.
    for (wchar_t c : std::wstring(L"axbx"))
        host.edit_.Send(WM_CHAR, c, 1);
    // The owner's map 1 swallowed the x's; the edit class typed the rest.
    EXPECT_EQ(TextOf(host.edit_), L"ab");

    HWND button = CreateWindowExW(0, L"BUTTON", L"old", WS_CHILD, 0, 30, 80, 20, host, nullptr, nullptr, nullptr);
    ASSERT_TRUE(host.button_.SubclassWindow(button));
    EXPECT_FALSE(host.button_.SubclassWindow(button));  // one object per window
    SetWindowTextW(button, L"new");
    EXPECT_EQ(TextOf(button), L"new");  // passed on to the button's own procedure
    // Works because the routing procedure is still the topmost one; from here on WM_SETTEXT
    // bypasses map 2, so `seen` keeps its single entry.
    EXPECT_EQ(host.button_.UnsubclassWindow(), button);
    SetWindowTextW(button, L"newer");
    EXPECT_EQ(host.seen, (std::vector<std::string>{"button text"}));
    EXPECT_EQ(RoutedWindow::FromHandle(button), nullptr);
    // Destroys the edit child too, which detaches edit_ while the Host still exists.
    host.Destroy();
}

TEST(WindowLayer, TheFinalMessageWaitsForTheHandlerThatDestroyedTheWindow)
{
    auto* host = new Host;
    ASSERT_NE(host->Create(nullptr, RECT{0, 0, 100, 100}, L"host", WS_OVERLAPPEDWINDOW), nullptr);
    HWND hwnd = host->Handle();
    host->Send(kClose);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(host->finalSeen);
    EXPECT_EQ(host->seen, (std::vector<std::string>{"still here"}));
    delete host;
}

// A superclass of STATIC: our map first, the static control's procedure beneath.
class Label : public WindowImpl {
  public:
    int paints = 0;
    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(kAsk, OnAsk)
    QP_END_MSG_MAP()

  protected:
    WindowClass& WindowClassInfo() override
    {
        static WindowClass cls{L"QPComTestLabel", 0, nullptr, nullptr, L"STATIC"};
        return cls;
    }

  private:
    LRESULT OnAsk(UINT, WPARAM, LPARAM, BOOL&) { return 5; }
};

TEST(WindowLayer, ASuperclassPassesUnhandledMessagesToItsBaseClass)
{
    Label label;
    // SS_ICON makes the control keep an icon, which the STM_SETICON check below needs. WS_POPUP
    // lets it exist without a parent.
    ASSERT_NE(label.Create(nullptr, RECT{0, 0, 100, 30}, L"label", WS_POPUP | SS_ICON), nullptr);
    EXPECT_EQ(label.Send(kAsk), 5);
    wchar_t cls[64] = {};
    GetClassNameW(label, cls, 64);
    EXPECT_STREQ(cls, L"QPComTestLabel");
    // STM_SETICON is answered by the static control's procedure only.
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    label.Send(STM_SETICON, reinterpret_cast<WPARAM>(icon));
    EXPECT_EQ(reinterpret_cast<HICON>(label.Send(STM_GETICON)), icon);
    label.Destroy();
}

class TestDialog : public Dialog {
  public:
    LPARAM initParam = 0;
    std::wstring typed;
    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
        QP_MESSAGE_HANDLER(kAsk, OnAsk)
        QP_COMMAND_ID_HANDLER(IDOK, OnOk)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInit(UINT, WPARAM, LPARAM lParam, BOOL&)
    {
        initParam = lParam;
        SetDlgItemTextW(hwnd_, 1001, L"typed");
        // Posted, so it is handled only after WM_INITDIALOG has returned and messages are being
        // pumped.
        Post(kAsk);
        return TRUE;
    }
    // Answered through DWLP_MSGRESULT.
    LRESULT OnAsk(UINT, WPARAM, LPARAM, BOOL&)
    {
        if (IsModal()) PostMessageW(hwnd_, WM_COMMAND, IDOK, 0);
        return 77;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&)
    {
        wchar_t text[64] = {};
        GetDlgItemTextW(hwnd_, 1001, text, 64);
        typed = text;
        EndDialog(42);
        return 0;
    }
};

TEST(WindowLayer, DialogsRunModallyAndModelessly)
{
    TestDialog modal;
    // The run needs no user: OnInit posts kAsk, OnAsk posts IDOK, and OnOk ends the dialog with
    // 42, which DoModal returns.
    EXPECT_EQ(modal.DoModal(GetModuleHandleW(nullptr), 100, nullptr, 1234), 42);
    EXPECT_EQ(modal.initParam, 1234);
    EXPECT_EQ(modal.typed, L"typed");
    EXPECT_EQ(modal.Handle(), nullptr);

    TestDialog modeless;
    HWND hwnd = modeless.Create(GetModuleHandleW(nullptr), 100, nullptr, 9);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(modeless.initParam, 9);
    EXPECT_EQ(SendMessageW(hwnd, kAsk, 0, 0), 77);
    EXPECT_NE(modeless.Item(1001), nullptr);
    modeless.EndDialog(0);
    EXPECT_FALSE(IsWindow(hwnd));

    TestDialog missing;
    EXPECT_EQ(missing.DoModal(GetModuleHandleW(nullptr), 999, nullptr), -1);
}

class Page : public PropertyPage {
  public:
    // Both pages count into the caller's `applied`, which must outlive them.
    Page(UINT id, int* applied) : PropertyPage(GetModuleHandleW(nullptr), id), applied_(applied) {}
    bool initialised = false;
    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
        QP_NOTIFY_CODE_HANDLER(PSN_APPLY, OnApply)
    QP_END_MSG_MAP()

  private:
    LRESULT OnInit(UINT, WPARAM, LPARAM, BOOL&)
    {
        initialised = true;
        // The sheet closes itself with OK once it shows.
        PostMessageW(GetParent(hwnd_), PSM_PRESSBUTTON, PSBTN_OK, 0);
        return TRUE;
    }
    LRESULT OnApply(int, NMHDR*, BOOL&)
    {
        ++*applied_;
        // Lets the sheet accept the page and close; PSNRET_INVALID would keep it open.
        return PSNRET_NOERROR;
    }
    int* applied_;
};

TEST(WindowLayer, APropertySheetRoutesItsPagesToTheirObjects)
{
    int applied = 0;
    Page first(101, &applied), second(102, &applied);
    ModalPropertySheet sheet;
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    // The start page counts from 0, so 1 opens `second`, whose OnInit presses OK.
    EXPECT_GE(sheet.DoModal(nullptr, L"Sheet", 1), 0);
    // Only the shown page was made, and OK applied it.
    EXPECT_FALSE(first.initialised);
    EXPECT_TRUE(second.initialised);
    EXPECT_EQ(applied, 1);
}

// A window made, pumped and destroyed on a thread of its own.
class ThreadWindow : public WindowImpl {
  public:
    std::atomic<DWORD> handledOn{0};
    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(kAsk, OnAsk)
    QP_END_MSG_MAP()

  protected:
    WindowClass& WindowClassInfo() override
    {
        static WindowClass cls{L"QPComTestThreadWindow"};
        return cls;
    }

  private:
    LRESULT OnAsk(UINT, WPARAM, LPARAM, BOOL&)
    {
        handledOn = GetCurrentThreadId();
        // Puts WM_QUIT in this thread's own queue, which ends its GetMessageW loop once the answer
        // has gone back.
        PostQuitMessage(0);
        return 3;
    }
};

TEST(WindowLayer, WindowsMadeOnOtherThreadsAreRoutedThere)
{
    // Sized once: the objects cannot be copied, and window properties and threads hold their
    // addresses.
    std::vector<ThreadWindow> windows(3);
    std::vector<std::thread> threads;
    std::vector<std::atomic<HWND>> handles(3);
    // Plain values are enough: each thread writes its own element, and the test reads it only
    // after join.
    std::vector<DWORD> ids(3);
    for (size_t k = 0; k < windows.size(); ++k) {
        threads.emplace_back([&, k] {
            ids[k] = GetCurrentThreadId();
            // Creation must happen on this thread: the announcement is thread-local, and the
            // window's messages arrive at its creating thread.
            handles[k] = windows[k].Create(nullptr, RECT{0, 0, 50, 50}, L"thread", WS_POPUP);
            MSG msg;
            // GetMessageW also runs messages sent from other threads while it waits, which is how
            // kAsk gets answered. The test > 0 stops on WM_QUIT (0) and on an error (-1).
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            // DestroyWindow works only on the thread that made the window.
            windows[k].Destroy();
        });
    }
    for (size_t k = 0; k < windows.size(); ++k) {
        // Waits for the handle at most 1000 times 5 ms, about five seconds.
        for (int wait = 0; wait < 1000 && handles[k].load() == nullptr; ++wait)
            Sleep(5);
        ASSERT_NE(handles[k].load(), nullptr);
        EXPECT_EQ(SendMessageW(handles[k].load(), kAsk, 0, 0), 3);
    }
    for (size_t k = 0; k < windows.size(); ++k) {
        threads[k].join();
        EXPECT_EQ(windows[k].handledOn.load(), ids[k]);
    }
    Pump();
}

}  // namespace
