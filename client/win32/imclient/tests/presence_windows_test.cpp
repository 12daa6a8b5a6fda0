// The presence pieces that need no server: the status menu's mnemonics, the sort of the status list,
// the notification-area icon's pictures and tip, the popup's three-line wrap, the popup itself (shown,
// placed, clicked, muted, hiding by itself) and the connecting dialog's animation resource.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <vector>

#include "client/win32/imclient/avail_button.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/contact_popups.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/notify_popup.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/sounds.h"
#include "client/win32/imclient/status_list.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tray_icon.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using qpcltest::UseEnglishLibrary;

// Runs MakeMnemonicText over the names of a menu in order. "Available" takes A, so "Away" skips
// its A and marks w, and "At lunch" marks t. Taken characters match without regard to case: in
// "AB" the A is already used by "ab", so B is marked. A leading space is passed over, and an empty
// name stays empty.
TEST(StatusMenuTest, MnemonicsTakeTheFirstFreeCharacterAndDoubleAmpersands)
{
    struct Case {
        std::vector<std::wstring> names;
        std::vector<std::wstring> texts;
    };
    const Case cases[] = {
        {{L"Available", L"Away", L"At lunch"}, {L"&Available", L"A&way", L"A&t lunch"}},
        {{L"R&D"}, {L"&R&&D"}},
        // Every character taken: the first is marked again.
        {{L"ab", L"AB", L"ba"}, {L"&ab", L"A&B", L"&ba"}},
        {{L" x y"}, {L" &x y"}},
        {{L""}, {L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names.front()));
        // The characters already taken, carried from one name to the next, so the order of the
        // calls decides the result. It starts empty for each case because a case stands for one
        // menu.
        std::wstring used;
        std::vector<std::wstring> texts;
        for (const std::wstring& name : c.names)
            texts.push_back(qpcl::MakeMnemonicText(name, used));
        EXPECT_EQ(texts, c.texts);
    }
}

// The input is out of order in both state and title, so the expected list shows both keys at work.
// State goes first: "Out" (away) stands before "Gone" (idle) although G sorts before O. Within a
// state the titles compare without case: "call" stands before "Meeting", where plain character
// codes would put the capital M first.
TEST(StatusListTest, SortsAvailableFirstThenByStateWithTheOfflineEntryLast)
{
    using qpcl::CSavedStatus;
    std::vector<CSavedStatus> list = {{QPPrsOffline, L"Appear Offline", L""},
                                      {QPPrsAway, L"Out", L""},
                                      {QPPrsBusy, L"Meeting", L""},
                                      {QPPrsIdle, L"Gone", L""},
                                      {QPPrsBusy, L"call", L""},
                                      {QPPrsAvailable, L"Available", L""},
                                      {QPPrsAvailable, L"around", L""}};
    qpcl::SortSavedStatuses(list);
    std::vector<std::wstring> titles;
    for (const CSavedStatus& s : list)
        titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"around", L"Available", L"call", L"Meeting", L"Out",
                                                 L"Gone", L"Appear Offline"}));
    // These indexes refer to the list after the sort: 0 and 1 share the available state and differ
    // by title, 6 is the offline entry, 2 is busy and 4 is away. Just the sign of the answer is
    // checked, not its size.
    EXPECT_LT(qpcl::CompareSavedStatuses(list[0], list[1]), 0);
    EXPECT_GT(qpcl::CompareSavedStatuses(list[6], list[0]), 0);
    EXPECT_LT(qpcl::CompareSavedStatuses(list[2], list[4]), 0);
}

// Checks the two pure functions, TrayIconId and ComposeTrayTip, by table, then a CTrayIcon that
// has to give the same answers after Init and Update. An empty status is replaced by "Available"
// in the available state alone; idle and unknown leave the bare prefix. The offline text carries
// the product name itself, so it appears twice in that tip.
TEST(TrayIconTest, PicturesAndTipFollowThePresence)
{
    ASSERT_NE(UseEnglishLibrary(), nullptr);
    struct Case {
        QPPresenceState state;
        std::wstring status;
        UINT icon;
        std::wstring tip;
    };
    // Long enough to force the cut: the prefix "Varden Quillpost - " takes 19 characters, so 63 -
    // 19 = 44 of these 100 remain in the tip.
    const std::wstring longStatus(100, L'x');
    const Case cases[] = {
        {QPPrsAvailable, L"", IDI_TRAY_AVAILABLE, L"Varden Quillpost - Available"},
        {QPPrsAvailable, L"At my desk", IDI_TRAY_AVAILABLE, L"Varden Quillpost - At my desk"},
        {QPPrsBusy, L"Busy", IDI_TRAY_BUSY, L"Varden Quillpost - Busy"},
        {QPPrsAway, L"Out", IDI_TRAY_AWAY, L"Varden Quillpost - Out"},
        {QPPrsIdle, L"", IDI_TRAY_AWAY, L"Varden Quillpost - "},
        {QPPrsOffline, qpcl::LoadResString(IDS_OFFLINE_TIP), IDI_TRAY_OFFLINE,
         L"Varden Quillpost - Varden Quillpost - not logged in"},
        {QPPrsUnknown, L"", 0, L"Varden Quillpost - "},
        // Cut at 63 characters: the shell's tip holds 64 with the terminator.
        {QPPrsBusy, longStatus, IDI_TRAY_BUSY, L"Varden Quillpost - " + longStatus.substr(0, 63 - 19)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(qpcl::TrayIconId(c.state), c.icon);
        EXPECT_EQ(qpcl::ComposeTrayTip(c.state, c.status), c.tip);
        // The unknown state has id 0, which names no picture, so there is nothing to load for it.
        if (c.icon != 0) {
            // Loading proves that the id really exists in the language library, which comparing
            // numbers cannot. The handle is loaded without LR_SHARED, so it belongs to the test
            // and is destroyed below.
            HANDLE icon =
                LoadImageW(qpcl::State().languageLibrary, MAKEINTRESOURCEW(c.icon), IMAGE_ICON, 16, 16, 0);
            EXPECT_NE(icon, nullptr);
            if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
        }
    }
    // What an update hands to the shell, kept by the icon.
    wintest::RegisterHostClass(L"QPTrayHost", DefWindowProcW);
    HWND host = wintest::CreateHost(L"QPTrayHost", WS_OVERLAPPED, 0, 0, 100, 100);
    qpcl::CTrayIcon tray;
    // Init alone already gives the available picture and tip, before any Update has named a state.
    tray.Init(host, qpcl::WM_QP_TRAY_NOTIFY);
    EXPECT_EQ(tray.Tip(), L"Varden Quillpost - Available");
    EXPECT_EQ(tray.IconId(), static_cast<UINT>(IDI_TRAY_AVAILABLE));
    tray.Update(QPPrsAway, L"Lunch");
    EXPECT_EQ(tray.Tip(), L"Varden Quillpost - Lunch");
    EXPECT_EQ(tray.IconId(), static_cast<UINT>(IDI_TRAY_AWAY));
    // Taken away while the host window still exists, because the shell knows a notification icon
    // by its window handle.
    tray.Remove();
    DestroyWindow(host);
}

// A fixed-pitch font makes widths a count of characters.
class PopupWrapTest : public testing::Test {
  protected:
    void SetUp() override
    {
        dc_ = CreateCompatibleDC(nullptr);
        // A stock object is not owned by the test, so TearDown deletes the device context and
        // leaves the font alone.
        SelectObject(dc_, GetStockObject(ANSI_FIXED_FONT));
        SIZE narrow{}, wide{};
        GetTextExtentPoint32W(dc_, L"i", 1, &narrow);
        GetTextExtentPoint32W(dc_, L"W", 1, &wide);
        // The widths in the wrap cases are counted in characters, which holds only if the
        // narrowest and the widest letter measure the same. The fatal check keeps the test body
        // from running with a proportional font.
        ASSERT_EQ(narrow.cx, wide.cx) << "the stock fixed font is not fixed-pitch here";
        char_ = narrow.cx;
    }
    void TearDown() override { DeleteDC(dc_); }
    HDC dc_ = nullptr;
    // Pixel width of one character, the factor that turns a case's width into what WrapPopupLines
    // expects.
    int char_ = 0;
};

// Covers the rules of the wrap by width. "aaaa bbbb cccc" has 14 characters: at 14 it stays whole,
// at 11 the line goes back to the space after "bbbb". Text after the first line break is dropped.
// When the third line cannot hold the rest, it is shortened to make room for the dots: at width 5,
// two characters and "..." give "th...". At width 2 the dots stand alone, even though they are
// wider than the line. Empty text gives one empty line, not none.
TEST_F(PopupWrapTest, ThreeLinesAtMostBrokenAtSpacesOrWhereAWordStopsFitting)
{
    struct Case {
        std::wstring text;
        int width;  // in characters
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {L"first line\r\nsecond", 40, {L"first line"}},
        {L"only\nthis", 40, {L"only"}},
        {L"aaaa bbbb cccc", 11, {L"aaaa bbbb", L"cccc"}},
        {L"aaaa bbbb cccc", 14, {L"aaaa bbbb cccc"}},
        // Four lines' worth: the third ends in "...".
        {L"one two three four", 5, {L"one", L"two", L"th..."}},
        // A word longer than the line breaks where it stops fitting.
        {L"abcdefghijklmno", 6, {L"abcdef", L"ghijkl", L"mno"}},
        {L"abcdefghijklmnopqrstu", 6, {L"abcdef", L"ghijkl", L"mno..."}},
        // The character that does not fit is a space: the break is there.
        {L"ab cd ef gh", 2, {L"ab", L"cd", L"..."}},
        {L"", 10, {L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.width));
        EXPECT_EQ(qpcl::WrapPopupLines(dc_, c.text, c.width * char_), c.lines);
    }
}

// Records what reaches the stand-in main window.
UINT g_optionsPage = 0;
// Adds 1000 to the page number so that a request for page 0 would still differ from 0, the value
// meaning that no request came. Page 2 is therefore recorded as 1002.
LRESULT CALLBACK MainStandIn(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == qpcl::WM_QP_OPTIONS) g_optionsPage = static_cast<UINT>(wParam) + 1000;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// An automation caller whose method 17 counts its calls (on the stack: the counts are fixed).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Callback final : public IDispatch {
  public:
    int calls = 0;
    DISPID last = 0;
    // Hands out the object without counting a reference, because its lifetime is that of the local
    // variable in the test. Any interface other than the two listed is refused with a null result.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers: Release never reaches 0 and never deletes, as the object was not made with
    // new.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Names cannot be looked up here, so a caller gets through to Invoke only with a method number
    // it already knows.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    // Records the method number and ignores the arguments, so the test proves which method was
    // called and how often, not what was passed to it.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        ++calls;
        last = id;
        return S_OK;
    }
};
#pragma GCC diagnostic pop

class PopupTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(UseEnglishLibrary(), nullptr);
        qpcl::SetSoundMuted(false);
        wintest::RegisterHostClass(L"QPMainStandIn", MainStandIn);
        main_ = wintest::CreateHost(L"QPMainStandIn", WS_OVERLAPPED, 0, 0, 100, 100);
        qpcl::State().mainWindow = main_;
        ASSERT_TRUE(popup_.Create());
    }
    void TearDown() override
    {
        // The popup goes before the window it reports to, so it does not outlive its target.
        popup_.Destroy();
        qpcl::State().mainWindow = nullptr;
        DestroyWindow(main_);
        qpcl::SetSoundMuted(false);
    }
    bool Shown() { return IsWindowVisible(popup_.Handle()) != FALSE; }
    // A click at client point (x, y).
    void Click(int x, int y) { SendMessageW(popup_.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(x, y)); }

    HWND main_ = nullptr;
    qpcl::CNotifyPopup popup_;
};

// Follows one alert through its whole life: handed over by the contact popup hooks, shown from the
// message loop, placed, clicked without effect, dropped from the topmost band and finally hidden.
// The steps depend on time, so each wait pumps messages up to a generous limit instead of
// sleeping.
TEST_F(PopupTest, AContactAlertSlidesInAtTheBottomRightAndLeavesByItself)
{
    // Fills in both contact popup functions, through which ShowContactAlert below reaches this
    // popup.
    qpcl::SetMainNotifyPopup(&popup_);
    EXPECT_NE(qpcl::ContactPopups().showContactOnline, nullptr);
    EXPECT_NE(qpcl::ContactPopups().showContactOffline, nullptr);
    qpcl::ShowContactAlert(L"Bob Example", QPPrsAvailable, IDS_CAME_ONLINE);
    // The hooks can be cleared at once because the popup has already taken the alert; it still
    // appears below. Left set, they would lead to a popup that ends with this test.
    qpcl::SetMainNotifyPopup(nullptr);
    EXPECT_EQ(qpcl::ContactPopups().showContactOnline, nullptr);
    // Shown later, from the popup's own message.
    EXPECT_FALSE(Shown());
    ASSERT_TRUE(wintest::PumpUntil([&] { return Shown(); }, 5000));
    wchar_t cls[32] = {};
    GetClassNameW(popup_.Handle(), cls, 32);
    EXPECT_STREQ(cls, L"QPNotify");
    EXPECT_EQ(popup_.Title(), L"Bob Example");
    EXPECT_EQ(popup_.Text(), qpcl::LoadResString(IDS_CAME_ONLINE));
    EXPECT_EQ(popup_.IconCell(), 2);
    RECT work{}, place{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(popup_.Handle(), &place);
    // The popup stands on the bottom of the work area, which leaves out the taskbar, 30 pixels in
    // from its right edge and 124 pixels high.
    EXPECT_EQ(place.right, work.right - 30);
    EXPECT_EQ(place.bottom, work.bottom);
    EXPECT_EQ(place.bottom - place.top, 124);
    EXPECT_NE(GetWindowLongW(popup_.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetWindowLongW(popup_.Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
    wintest::PumpFor(300);
    EXPECT_FALSE(wintest::SaveScreenshot(popup_.Handle(), "came-online").empty());

    // A click in the body of a contact alert does nothing and keeps the arrow.
    SendMessageW(popup_.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(20, 60));
    // Hovering is reported for a body that can be clicked. A contact alert has no caller to call
    // back, so it stays false here, while the custom popup in the next test reports true at the
    // same point.
    EXPECT_FALSE(popup_.Hovering());
    Click(20, 60);
    EXPECT_TRUE(Shown());
    // It leaves the topmost band, then slides out by itself.
    EXPECT_TRUE(wintest::PumpUntil(
        [&] { return (GetWindowLongW(popup_.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) == 0; }, 5000));
    // Losing the topmost style and hiding are two separate stages: the popup must still be visible
    // between them.
    EXPECT_TRUE(Shown());
    EXPECT_TRUE(wintest::PumpUntil([&] { return !Shown(); }, 15000));
}

// Goes through the clickable areas one by one. Since each effective click hides the popup, it has
// to be shown anew before the next area is tried.
TEST_F(PopupTest, ClicksCloseOpenTheOptionsOrCallTheCallerBack)
{
    Callback callback;
    popup_.ShowCustom(L"Build finished", L"The nightly build is ready.", nullptr, 0, &callback);
    ASSERT_TRUE(wintest::PumpUntil([&] { return Shown(); }, 5000));
    EXPECT_EQ(popup_.IconCell(), 2);
    // Taken once and used again for the footer click after two more showings, so the test counts
    // on the popup keeping its size.
    const RECT c = popup_.ClientRect();
    SendMessageW(popup_.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(20, 60));
    EXPECT_TRUE(popup_.Hovering());
    // The caption's left part does nothing; its right end closes.
    Click(c.right - 40, 5);
    EXPECT_TRUE(Shown());
    Click(c.right - 5, 5);
    EXPECT_FALSE(Shown());

    // The body calls method 17 of the caller and hides.
    popup_.ShowCustom(L"Build finished", L"Again.", nullptr, 0, &callback);
    ASSERT_TRUE(wintest::PumpUntil([&] { return Shown(); }, 5000));
    Click(20, 60);
    // The count runs from the start of the test, so 1 also proves that the caption clicks and the
    // closing click before did not reach the caller.
    EXPECT_EQ(callback.calls, 1);
    EXPECT_EQ(callback.last, 17);
    EXPECT_FALSE(Shown());

    // The footer hides and asks the main window for options page 2.
    popup_.ShowCustom(L"Build finished", L"Once more.", nullptr, 0, nullptr);
    ASSERT_TRUE(wintest::PumpUntil([&] { return Shown(); }, 5000));
    // Cleared first, so that a page recorded earlier cannot pass for the answer to this click.
    g_optionsPage = 0;
    Click(20, c.bottom - 5);
    EXPECT_FALSE(Shown());
    wintest::PumpFor(100);
    EXPECT_EQ(g_optionsPage, 1002u);
}

TEST_F(PopupTest, NothingIsShownWhileMuted)
{
    qpcl::SetSoundMuted(true);
    popup_.ShowContactAlert(L"Bob Example", QPPrsOffline, IDS_WENT_OFFLINE);
    popup_.ShowCustom(L"Title", L"Text", nullptr, 0, nullptr);
    // A popup shows itself later from its own message, so an immediate check would pass even
    // without the mute. The pause gives a wrongly queued popup time to appear.
    wintest::PumpFor(500);
    EXPECT_FALSE(Shown());
    // The empty title shows that the muted calls returned before storing their text, not merely
    // that the window stayed hidden.
    EXPECT_TRUE(popup_.Title().empty());
}

TEST(ConnectingAnimationTest, TheLanguageLibraryHoldsAnAnimationTheControlPlays)
{
    HMODULE library = UseEnglishLibrary();
    ASSERT_NE(library, nullptr);
    // The animation class must be registered before CreateWindowExW can find it by name.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&controls);
    wintest::RegisterHostClass(L"QPAnimationHost", DefWindowProcW);
    HWND host = wintest::CreateHost(L"QPAnimationHost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 120, 120);
    HWND animation = CreateWindowExW(0, ANIMATE_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | ACS_CENTER, 10, 10,
                                     48, 48, host, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(animation, nullptr);
    // The control is given the module in wParam and the resource id in lParam, so it loads the
    // clip from the language library and not from the test program. A zero answer means that it
    // could not open the clip.
    EXPECT_NE(SendMessageW(animation, ACM_OPENW, reinterpret_cast<WPARAM>(library),
                           reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(IDR_CONNECTING_ANIMATION))),
              0);
    // A repeat count of -1 plays without end, and MAKELONG(0, -1) means from frame 0 to the last
    // frame. It therefore runs until ACM_STOP.
    EXPECT_NE(SendMessageW(animation, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, -1)), 0);
    wintest::PumpFor(300);
    SendMessageW(animation, ACM_STOP, 0, 0);
    DestroyWindow(host);
}

}  // namespace
