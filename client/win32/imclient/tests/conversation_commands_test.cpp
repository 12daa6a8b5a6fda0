// The commands and menus of conversation windows against the agent fixture, in this process: typing
// reaches the peer and ends by itself five seconds after the last key, and states queued together go as
// the last one; a colour on a selection colours only the selection; Copy copies from the view with the
// focus; switching emoticons off takes the emoticon submenu out of the Edit menu; the context menus of
// the compose box and the transcript enable by their own view and act on it; the focus keys go round in
// their order; the find dialog searches the transcript; conversation plug-ins fill the Participants menu
// with ten items at most; the client's accelerator table reaches the window that holds the key's window.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/typing_notifier.h"
#include "client/win32/imclient/tests/conversation_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using namespace qpcltest;
using qpcl::CConversationWnd;

bool Greyed(HMENU menu, UINT command)
{
    const UINT state = GetMenuState(menu, command, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & MF_GRAYED) != 0;
}

// Whether `menu` itself (not its submenus) holds an item, popup or not, with id `command`.
bool HoldsItem(HMENU menu, UINT command)
{
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID;
        if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item) && item.wID == command) return true;
    }
    return false;
}

std::wstring ClipboardText()
{
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void SetClipboardText(const std::wstring& text)
{
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (data != nullptr) {
        memcpy(GlobalLock(data), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(data);
        if (SetClipboardData(CF_UNICODETEXT, data) == nullptr) GlobalFree(data);
    }
    CloseClipboard();
}

COLORREF ColorAt(qpcl::CComposeBox& compose, long first, long last)
{
    compose.Send(EM_SETSEL, first, last);
    return compose.GetTextColor();
}

// A key as the message loop takes it from the queue, with the modifiers held as given.
bool PressKey(HWND window, UINT key, bool control = false, bool shift = false)
{
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = control ? 0x80 : 0;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    static HACCEL table = LoadAcceleratorsW(qpcl::State().languageLibrary, MAKEINTRESOURCEW(IDA_MAIN));
    MSG msg{};
    msg.hwnd = window;
    msg.message = WM_KEYDOWN;
    msg.wParam = key;
    msg.lParam = 1;
    const bool translated = qpcl::TranslateTopLevelAccelerator(table, &msg);
    keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return translated;
}

class ConversationCommandsTest : public ConversationWindowTest {
  protected:
    // Logs `own` in, has `peer` write first and returns the window that opened, with its focus.
    CConversationWnd* OpenWith(const std::string& own, const std::string& peer, const std::wstring& first)
    {
        OpenMainAs(own);
        ChatPeer& bob = AddPeer(peer);
        if (!bob.LogIn() || !bob.SendTo(own, first)) return nullptr;
        CConversationWnd* window = WaitForConversation();
        if (window == nullptr || !TranscriptHas(window, first)) return nullptr;
        SetForegroundWindow(window->Handle());
        SetFocus(window->ComposeBox().Handle());
        return window;
    }
};

TEST_F(ConversationCommandsTest, TypingEndsFiveSecondsAfterTheLastKeyAndQueuedStatesGoAsTheLast)
{
    CConversationWnd* window = OpenWith("w551", "w552", L"type to me");
    ASSERT_NE(window, nullptr);
    ChatPeer& bob = *peers_.back();
    const HWND compose = window->ComposeBox().Handle();
    PostMessageW(compose, WM_CHAR, L'h', 0x00230001);
    PostMessageW(compose, WM_KEYUP, 'H', 0xC0230001);
    wintest::PumpFor(1000);
    PostMessageW(compose, WM_CHAR, L'i', 0x00170001);
    PostMessageW(compose, WM_KEYUP, 'I', 0xC0170001);
    EXPECT_TRUE(bob.TypingEventsBecome({112}, 10000));
    // No key for five seconds: the peer hears that typing stopped, once.
    EXPECT_TRUE(wintest::PumpUntil([&] { return bob.TypingEventsBecome({112, 113}, 0); }, 15000));
    wintest::PumpFor(500);
    EXPECT_TRUE(bob.TypingEventsBecome({112, 113}, 0));
    EXPECT_EQ(window->ComposeBox().GetText(), L"hi");

    // Two states queued before the worker wakes are sent as one, the last.
    qpcl::CTypingNotifier notifier;
    ASSERT_TRUE(notifier.Start(L"w551"));
    notifier.Queue(window->Conference(), 1);
    notifier.Queue(window->Conference(), 0);
    notifier.Signal();
    EXPECT_TRUE(bob.TypingEventsBecome({112, 113, 113}, 10000));
    wintest::PumpFor(500);
    EXPECT_TRUE(bob.TypingEventsBecome({112, 113, 113}, 0));
    EXPECT_FALSE(notifier.Pending());
    notifier.Stop();

    // Closing the window while typing tells the peer that typing stopped.
    PostMessageW(compose, WM_CHAR, L'o', 0x00180001);
    PostMessageW(compose, WM_KEYUP, 'O', 0xC0180001);
    // The keys are posted: the test pumps while it waits.
    EXPECT_TRUE(wintest::PumpUntil([&] { return bob.TypingEventsBecome({112, 113, 113, 112}, 0); }, 10000));
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return bob.TypingEventsBecome({112, 113, 113, 112, 113}, 0); }, 10000));
}

// The notifier's events belong to it alone: events of the same names made elsewhere (another client of the
// same user on the desktop) neither end nor wake its worker.
TEST(TypingNotifierEvents, EventsNamedLikeItsOwnDoNotReachTheWorker)
{
    std::vector<HANDLE> strangers;
    for (int counter = 0; counter < 64; ++counter) {
        for (const wchar_t* prefix : {L"Typing Event", L"CConnecting Kill Event"}) {
            const std::wstring name = prefix + std::wstring(L"w590") + std::to_wstring(counter);
            HANDLE event = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
            ASSERT_NE(event, nullptr);
            strangers.push_back(event);
        }
    }
    qpcl::CTypingNotifier notifier;
    ASSERT_TRUE(notifier.Start(L"w590"));
    Sleep(300);
    EXPECT_FALSE(notifier.Ended());
    notifier.Stop();
    for (int waited = 0; !notifier.Ended() && waited < 5000; waited += 10) Sleep(10);
    EXPECT_TRUE(notifier.Ended());
    for (HANDLE event : strangers) CloseHandle(event);
}

TEST_F(ConversationCommandsTest, ColourCopyAndEmoticonMenuFollowTheirRules)
{
    CConversationWnd* window = OpenWith("w553", "w554", L"copy this line");
    ASSERT_NE(window, nullptr);
    const HWND w = window->Handle();
    qpcl::CComposeBox& compose = window->ComposeBox();

    // A colour on a selection colours only the selection; 32814 is black.
    window->SetComposeText(L"hello world");
    const COLORREF original = ColorAt(compose, 6, 11);
    ASSERT_NE(original, static_cast<COLORREF>(0xFF0000));
    compose.Send(EM_SETSEL, 0, 5);
    SendMessageW(w, WM_COMMAND, 32826, 0);
    EXPECT_EQ(ColorAt(compose, 0, 5), static_cast<COLORREF>(0xFF0000));
    EXPECT_EQ(ColorAt(compose, 6, 11), original);
    compose.Send(EM_SETSEL, 6, 11);
    SendMessageW(w, WM_COMMAND, 32825, 0);
    EXPECT_EQ(ColorAt(compose, 6, 11), static_cast<COLORREF>(0x00FFFF));
    EXPECT_EQ(ColorAt(compose, 0, 5), static_cast<COLORREF>(0xFF0000));
    compose.Send(EM_SETSEL, 0, 5);
    SendMessageW(w, WM_COMMAND, ID_TEXT_COLOR_AUTO, 0);
    EXPECT_EQ(ColorAt(compose, 0, 5), static_cast<COLORREF>(0x000000));
    EXPECT_EQ(GetFocus(), compose.Handle());

    // Copy takes the selection of the view with the focus.
    struct Case {
        bool transcript;
        const wchar_t* expected;
    };
    for (const Case& c : {Case{true, L"copy"}, Case{false, L"world"}}) {
        SCOPED_TRACE(c.transcript ? "transcript" : "compose box");
        SetClipboardText(L"before");
        if (c.transcript) {
            const long at = static_cast<long>(window->Transcript().GetText().find(L"copy"));
            window->Transcript().Send(EM_SETSEL, at, at + 4);
            SetFocus(window->Transcript().Handle());
        } else {
            compose.Send(EM_SETSEL, 6, 11);
            SetFocus(compose.Handle());
        }
        SendMessageW(w, WM_COMMAND, ID_CONV_COPY, 0);
        EXPECT_EQ(ClipboardText(), c.expected);
    }
    // With the focus elsewhere the key's Copy does nothing.
    SetClipboardText(L"untouched");
    SetFocus(GetDlgItem(w, IDC_CONV_HEADER));
    SendMessageW(w, WM_COMMAND, ID_CONV_COPY_KEY, 0);
    EXPECT_EQ(ClipboardText(), L"untouched");
    SetFocus(compose.Handle());

    // The emoticon submenu is in the Edit menu only while emoticons are on.
    auto& settings = qpcl::CClientSettings::Global();
    HMENU bar = GetMenu(w);
    HMENU edit = GetSubMenu(bar, 1);
    for (bool on : {true, false, true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        settings.SetUseEmoticons(on);
        SendMessageW(w, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
        EXPECT_EQ(HoldsItem(edit, ID_EMOTICON_MENU), on);
        EXPECT_EQ(GetMenuState(bar, ID_EMOTICON_FIRST, MF_BYCOMMAND) != static_cast<UINT>(-1), on);
        EXPECT_EQ(GetMenuItemCount(edit), on ? 13 : 12);
    }
    settings.SetUseEmoticons(true);

    // The picker opens below the toolbar's emoticon button; a click in the window hides it.
    SendMessageW(w, WM_COMMAND, ID_EMOTICON_MENU, 0);
    HWND picker = nullptr;
    ASSERT_TRUE(wintest::PumpUntil([&] {
        picker = FindWindowW(L"QPEmoticonPicker", nullptr);
        return picker != nullptr && IsWindowVisible(picker);
    }));
    EXPECT_TRUE(window->PickerShown());
    HWND buttons = FindWindowExW(FindWindowExW(w, nullptr, REBARCLASSNAMEW, nullptr), nullptr, TOOLBARCLASSNAMEW, nullptr);
    ASSERT_NE(buttons, nullptr);
    RECT button{}, at{}, own{};
    SendMessageW(buttons, TB_GETITEMRECT, 9, reinterpret_cast<LPARAM>(&button));
    GetWindowRect(picker, &at);
    GetWindowRect(w, &own);
    EXPECT_EQ(at.left, own.left + button.left);
    EXPECT_EQ(at.right - at.left, 129);
    EXPECT_EQ(at.bottom - at.top, 100);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_FALSE(IsWindowVisible(picker));
    EXPECT_FALSE(window->PickerShown());
}

TEST_F(ConversationCommandsTest, ContextMenusEnableByTheirViewAndActOnIt)
{
    CConversationWnd* window = OpenWith("w555", "w556", L"a line to select");
    ASSERT_NE(window, nullptr);
    qpcl::CComposeBox& compose = window->ComposeBox();
    qpcl::CMessageView& transcript = window->Transcript();
    HMODULE language = qpcl::State().languageLibrary;
    HMENU composeMenu = LoadMenuW(language, MAKEINTRESOURCEW(IDM_COMPOSE_CONTEXT));
    HMENU transcriptMenu = LoadMenuW(language, MAKEINTRESOURCEW(IDM_TRANSCRIPT_CONTEXT));
    ASSERT_NE(composeMenu, nullptr);
    ASSERT_NE(transcriptMenu, nullptr);
    HMENU composePopup = GetSubMenu(composeMenu, 0), transcriptPopup = GetSubMenu(transcriptMenu, 0);

    struct Case {
        const wchar_t* composeText;
        bool composeSelected;
        bool transcriptSelected;
    };
    for (const Case& c : {Case{L"", false, false}, Case{L"typed", false, true}, Case{L"typed", true, false}}) {
        SCOPED_TRACE(std::string("text ") + (c.composeText[0] ? "yes" : "no") + (c.composeSelected ? ", selected" : ""));
        window->SetComposeText(c.composeText);
        compose.Send(EM_SETSEL, c.composeSelected ? 0 : -1, -1);
        compose.EmptyUndoBuffer();
        transcript.Send(EM_SETSEL, 0, c.transcriptSelected ? 3 : 0);
        // Whatever has the focus, each menu asks its own view.
        SetFocus(c.transcriptSelected ? compose.Handle() : transcript.Handle());
        SendMessageW(compose.Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(composePopup), 0);
        EXPECT_EQ(Greyed(composePopup, ID_CONV_CUT), !c.composeSelected);
        EXPECT_EQ(Greyed(composePopup, ID_CONV_COPY), !c.composeSelected);
        EXPECT_EQ(Greyed(composePopup, ID_CONV_DELETE), c.composeText[0] == 0);
        EXPECT_EQ(Greyed(composePopup, ID_CONV_SELECT_ALL), c.composeText[0] == 0);
        EXPECT_TRUE(Greyed(composePopup, ID_CONV_UNDO));
        EXPECT_FALSE(Greyed(composePopup, ID_CONV_PASTE));
        SendMessageW(transcript.Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(transcriptPopup), 0);
        EXPECT_EQ(Greyed(transcriptPopup, ID_CONV_COPY), !c.transcriptSelected);
        EXPECT_FALSE(Greyed(transcriptPopup, ID_CONV_SELECT_ALL));
    }
    // A typed change can be undone.
    SendMessageW(compose.Handle(), WM_CHAR, L'z', 0x002C0001);
    SendMessageW(compose.Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(composePopup), 0);
    EXPECT_FALSE(Greyed(composePopup, ID_CONV_UNDO));

    // The transcript's Select all acts on the transcript with the focus in the compose box, and the
    // compose box's Cut on the compose box with the focus in the transcript.
    SetFocus(compose.Handle());
    SendMessageW(transcript.Handle(), WM_COMMAND, ID_CONV_SELECT_ALL, 0);
    EXPECT_TRUE(transcript.HasSelection());
    EXPECT_FALSE(compose.HasSelection());
    window->SetComposeText(L"cut me");
    SetFocus(transcript.Handle());
    SendMessageW(compose.Handle(), WM_COMMAND, ID_CONV_SELECT_ALL, 0);
    SendMessageW(compose.Handle(), WM_COMMAND, ID_CONV_CUT, 0);
    EXPECT_EQ(compose.GetTextLength(), 0);
    EXPECT_EQ(ClipboardText(), L"cut me");
    EXPECT_NE(transcript.GetTextLength(), 0);
    DestroyMenu(composeMenu);
    DestroyMenu(transcriptMenu);

    // The context-menu key opens the focused view's menu at the caret (shown here, then closed).
    static std::string shot;
    static bool opened = false;
    SetFocus(compose.Handle());
    SetTimer(nullptr, 0, 400, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        opened = FindWindowW(L"#32768", nullptr) != nullptr;
        shot = wintest::SaveScreenshot(GetDesktopWindow(), "conversation-compose-menu");
        EndMenu();
    });
    SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_CONTEXT_MENU, 0);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(shot.empty());
    // A right click on the transcript opens its menu.
    opened = false;
    SetTimer(nullptr, 0, 400, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        opened = FindWindowW(L"#32768", nullptr) != nullptr;
        EndMenu();
    });
    SendMessageW(transcript.Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(20, 20));
    SendMessageW(transcript.Handle(), WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
    EXPECT_TRUE(opened);
}

TEST_F(ConversationCommandsTest, TheFocusKeysGoRoundInTheirOrder)
{
    CConversationWnd* window = OpenWith("w557", "w558", L"round and round");
    ASSERT_NE(window, nullptr);
    const HWND compose = window->ComposeBox().Handle(), transcript = window->Transcript().Handle();
    HWND toolbar = nullptr;
    // The toolbar's font box is where the focus goes in the toolbar.
    SetFocus(compose);
    SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_FOCUS_NEXT, 0);
    toolbar = GetFocus();
    ASSERT_NE(toolbar, compose);
    ASSERT_NE(toolbar, nullptr);
    wchar_t cls[32] = {};
    GetClassNameW(toolbar, cls, 32);
    EXPECT_EQ(std::wstring(cls), L"ComboBox");

    enum Place { kCompose, kToolbar, kTranscript, kPane };
    const auto focusOn = [&](Place place) {
        switch (place) {
        case kCompose: SetFocus(compose); break;
        case kToolbar: SetFocus(toolbar); break;
        case kTranscript: SetFocus(transcript); break;
        case kPane: window->ParticipantsPane().FocusList(); break;
        }
    };
    const auto where = [&]() {
        const HWND focus = GetFocus();
        if (focus == compose) return kCompose;
        if (focus == toolbar) return kToolbar;
        if (focus == transcript) return kTranscript;
        return IsChild(window->ParticipantsPane().Handle(), focus) ? kPane : static_cast<Place>(-1);
    };
    struct Case {
        bool panel;
        UINT command;
        Place from, to;
    };
    const Case cases[] = {
        {false, ID_CONV_FOCUS_NEXT, kCompose, kToolbar},     {false, ID_CONV_FOCUS_NEXT, kToolbar, kTranscript},
        {false, ID_CONV_FOCUS_NEXT, kTranscript, kCompose},  {false, ID_CONV_FOCUS_BACK, kCompose, kTranscript},
        {false, ID_CONV_FOCUS_BACK, kTranscript, kToolbar},  {false, ID_CONV_FOCUS_BACK, kToolbar, kCompose},
        {true, ID_CONV_FOCUS_NEXT, kTranscript, kPane},      {true, ID_CONV_FOCUS_NEXT, kPane, kCompose},
        {true, ID_CONV_FOCUS_BACK, kCompose, kPane},         {true, ID_CONV_FOCUS_BACK, kPane, kTranscript},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.panel) + " " + std::to_string(c.command) + " from " + std::to_string(c.from));
        if (window->ControlPanelShown() != c.panel) SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_CONTROL_PANEL, 0);
        focusOn(c.from);
        ASSERT_EQ(where(), c.from);
        SendMessageW(window->Handle(), WM_COMMAND, c.command, 0);
        EXPECT_EQ(where(), c.to);
    }
    // Through the client's accelerator table: Tab and Shift+Tab, and Ctrl+Tab types a tab character.
    SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_CONTROL_PANEL, 0);
    SetFocus(compose);
    EXPECT_TRUE(PressKey(compose, VK_TAB));
    EXPECT_EQ(GetFocus(), toolbar);
    EXPECT_TRUE(PressKey(toolbar, VK_TAB, false, true));
    EXPECT_EQ(GetFocus(), compose);
    window->SetComposeText(L"");
    EXPECT_TRUE(PressKey(compose, VK_TAB, true));
    EXPECT_TRUE(wintest::PumpUntil([&] { return window->ComposeBox().GetText() == L"\t"; }, 3000));
    EXPECT_EQ(GetFocus(), compose);

    // Enter applies the size box it is pressed in to the compose box, and sends from the compose box.
    HWND sizeBox = wintest::FindChildById(window->Handle(), IDC_FONT_SIZE_BOX);
    ASSERT_NE(sizeBox, nullptr);
    const LRESULT entry = SendMessageW(sizeBox, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"24"));
    ASSERT_GE(entry, 0);
    SetFocus(sizeBox);
    SendMessageW(sizeBox, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    SendMessageW(window->Handle(), WM_COMMAND, ID_SEND_MESSAGE, 0);
    bool bold = false, italic = false, underline = false;
    std::wstring face;
    long twips = 0;
    BYTE pitch = 0, charSet = 0;
    window->ComposeBox().GetCharFormat(&bold, &italic, &underline, &face, &twips, &pitch, &charSet);
    EXPECT_EQ(twips, 480);
    window->SetComposeText(L"sent by the enter command");
    SetFocus(compose);
    SendMessageW(window->Handle(), WM_COMMAND, ID_SEND_MESSAGE, 0);
    EXPECT_TRUE(peers_.back()->WaitForMessage(L"sent by the enter command"));
    EXPECT_EQ(window->ComposeBox().GetTextLength(), 0);
}

TEST_F(ConversationCommandsTest, FindSearchesTheTranscriptAndKeepsOneDialog)
{
    CConversationWnd* window = OpenWith("w559", "w560", L"needle in a haystack");
    ASSERT_NE(window, nullptr);
    SetFocus(window->Transcript().Handle());
    HMENU bar = GetMenu(window->Handle());
    SendMessageW(window->Handle(), WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    EXPECT_FALSE(Greyed(bar, ID_CONV_FIND));
    SetFocus(window->ComposeBox().Handle());
    SendMessageW(window->Handle(), WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    EXPECT_TRUE(Greyed(bar, ID_CONV_FIND));

    SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_FIND, 0);
    HWND dialog = nullptr;
    ASSERT_TRUE(wintest::PumpUntil([&] {
        dialog = FindWindowW(L"#32770", L"Find");
        return dialog != nullptr && IsWindowVisible(dialog);
    }));
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), window->Handle());
    SetDlgItemTextW(dialog, IDC_FIND_TEXT, L"haystack");
    wintest::PumpFor(100);
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    const std::wstring text = window->Transcript().GetText();
    const long at = static_cast<long>(text.find(L"haystack"));
    DWORD first = 0, last = 0;
    window->Transcript().Send(EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&last));
    EXPECT_EQ(static_cast<long>(first), at);
    EXPECT_EQ(static_cast<long>(last), at + 8);
    wintest::PumpFor(200);
    EXPECT_FALSE(wintest::SaveScreenshot(GetDesktopWindow(), "conversation-find").empty());
    // The command again only brings the open dialog the focus.
    SetFocus(window->ComposeBox().Handle());
    SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_FIND, 0);
    EXPECT_EQ(FindWindowW(L"#32770", L"Find"), dialog);
    EXPECT_TRUE(IsChild(dialog, GetFocus()) || GetFocus() == dialog);
    // A key in the dialog is the dialog's, never a command of the conversation window behind it.
    HMENU menu = GetMenu(window->Handle());
    const bool checked = (GetMenuState(menu, ID_CONV_TIMESTAMPS, MF_BYCOMMAND) & MF_CHECKED) != 0;
    PressKey(GetDlgItem(dialog, IDC_FIND_TEXT), VK_F2);
    EXPECT_EQ((GetMenuState(menu, ID_CONV_TIMESTAMPS, MF_BYCOMMAND) & MF_CHECKED) != 0, checked);
    PressKey(window->Transcript().Handle(), VK_F2);
    EXPECT_NE((GetMenuState(menu, ID_CONV_TIMESTAMPS, MF_BYCOMMAND) & MF_CHECKED) != 0, checked);
    // Closed, it is made afresh the next time.
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(wintest::PumpUntil([&] { return FindWindowW(L"#32770", L"Find") == nullptr; }));
    wintest::PumpFor(100);
    SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_FIND, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return FindWindowW(L"#32770", L"Find") != nullptr; }));
    // A window closed while its find dialog is open takes the dialog with it.
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return FindWindowW(L"#32770", L"Find") == nullptr; }));
    wintest::PumpFor(200);
    EXPECT_TRUE(qpcl::CConversationList::Global().LiveWindows().empty());
}

TEST_F(ConversationCommandsTest, ConversationPlugInsFillTheParticipantsMenuWithTenAtMost)
{
    std::list<qpcl::CPluginInfo>& records = qpcl::PluginList();
    records.clear();
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring folder(own);
    folder.resize(folder.rfind(L'\\') + 1);
    HMODULE action = LoadLibraryW((folder + L"qpcl_link_action.dll").c_str());
    ASSERT_NE(action, nullptr);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    qpcl::CPluginInfo mainOnly;
    mainOnly.caption = L"Main only";
    records.push_back(mainOnly);
    for (int i = 0; i < 12; ++i) {
        qpcl::CPluginInfo record;
        record.conversation = true;
        record.caption = L"Tool " + std::to_wstring(i);
        if (i == 0) {
            record.library = action;
            record.libraryPath = folder + L"qpcl_link_action.dll";
            record.actionFunction = L"LinkAction";
        } else if (i == 1) {
            // Not run under a debugger: 0, a greyed item.
            record.library = kernel;
            record.validateFunction = L"IsDebuggerPresent";
        } else if (i == 2) {
            record.library = kernel;
            record.validateFunction = L"GetCurrentProcessId";
        }
        if (i == 3) record.menu = false;
        records.push_back(record);
    }
    CConversationWnd* window = OpenWith("w561", "w562", L"plug in");
    ASSERT_NE(window, nullptr);
    HMENU bar = GetMenu(window->Handle());
    HMENU participants = nullptr;
    for (int i = 0; i < GetMenuItemCount(bar); ++i)
        if (HoldsItem(GetSubMenu(bar, i), ID_CONV_PARTICIPANT_INFO)) participants = GetSubMenu(bar, i);
    ASSERT_NE(participants, nullptr);
    const int before = GetMenuItemCount(participants);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SendMessageW(window->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(participants), 1);
        EXPECT_EQ(GetMenuItemCount(participants), before + 11);
        EXPECT_EQ(GetMenuState(participants, before, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
        wchar_t caption[32] = {};
        GetMenuStringW(participants, 567, caption, 32, MF_BYCOMMAND);
        EXPECT_EQ(std::wstring(caption), L"Tool 0");
        // Tool 3 is not for menus: the tenth item is Tool 10.
        GetMenuStringW(participants, 576, caption, 32, MF_BYCOMMAND);
        EXPECT_EQ(std::wstring(caption), L"Tool 10");
        EXPECT_EQ(GetMenuState(participants, 577, MF_BYCOMMAND), static_cast<UINT>(-1));
        EXPECT_TRUE(Greyed(participants, 568));
        EXPECT_FALSE(Greyed(participants, 569));
        EXPECT_FALSE(Greyed(participants, 567));
    }
    // The Help menu's About item carries the product's name.
    HMENU help = GetSubMenu(bar, GetMenuItemCount(bar) - 1);
    SendMessageW(window->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(help), 4);
    wchar_t about[64] = {};
    GetMenuStringW(help, ID_HELP_ABOUT, about, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(about).rfind(L"&About ", 0), 0u) << std::wstring(about).size();
    EXPECT_GT(std::wstring(about).size(), 7u);
    SetEnvironmentVariableW(L"QPCL_LINK_ACTION", nullptr);
    SendMessageW(window->Handle(), WM_COMMAND, 567, 0);
    wchar_t mark[8] = {};
    GetEnvironmentVariableW(L"QPCL_LINK_ACTION", mark, 8);
    EXPECT_EQ(std::wstring(mark), L"ran");
    // A command without an entry does nothing.
    SendMessageW(window->Handle(), WM_COMMAND, 580, 0);
    // Feedback opens only a web or mail link: a program named as the feedback page is never started.
    {
        qpcl::CRegistryKey product(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
        const std::wstring program = folder + L"qpcl_link_target.exe";
        ASSERT_TRUE(product.SetValue(L"FeedbackPage", REG_SZ, program.c_str(),
                                     static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t))));
        HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, L"QPCLLinkTargetRan");
        ResetEvent(ran);
        SendMessageW(window->Handle(), WM_COMMAND, ID_CONV_FEEDBACK, 0);
        EXPECT_EQ(WaitForSingleObject(ran, 2000), static_cast<DWORD>(WAIT_TIMEOUT));
        CloseHandle(ran);
        product.DeleteValue(L"FeedbackPage");
    }
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    records.clear();
    FreeLibrary(action);
}

}  // namespace
