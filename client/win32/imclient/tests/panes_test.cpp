// The main window's panes on their own, in a hidden host window (nothing takes the focus): the actions
// pane's rows and heights with and without plug-in pane actions and its caption click, the tab strip's
// hit rule and its icons (a 16 x 16 picture centred at x 3, a 24 x 24 one left out), and the HTML view:
// its start page, its hosting of the browser control, and its navigation rule driven through its event
// sink with parameters made here.
#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <objbase.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/win32/imclient/actions_pane.h"
#include "client/win32/imclient/browser_window.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/plugin_loader.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/plugin_tabs.h"
#include "client/win32/imclient/tab_strip.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/plugin_test_env.h"
#include "client/win32/tests/window_test_util.h"
#include "platform/com/connection_point.h"

namespace {

// Holds the low word of each WM_COMMAND the host window receives, in order of arrival. It is a
// global because a window procedure has no test object to write to. SetUp empties it, and so does
// a test before each step whose commands it compares.
std::vector<WORD> g_commands;

// Keeps just the command id. The notification code in the high word of `wParam` is dropped, so a
// test can tell which command came but not what kind of notification it was.
LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) g_commands.push_back(LOWORD(wParam));
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// `count` plug-in actions for the main window's pane, each with an address.
std::string PaneActions(int count)
{
    std::string xml;
    // The actions are numbered from 0 in document order, so a count of 2 gives "Pane 0" and "Pane
    // 1". They carry no `main` attribute and rely on its default, true, to count as actions of the
    // main window.
    for (int i = 0; i < count; ++i)
        xml += "<action pane=\"true\"><text>Pane " + std::to_string(i) + "</text><url>https://example.test/" +
               std::to_string(i) + "</url></action>";
    return xml;
}

// Gives each test an English resource library, a single-threaded COM apartment and a fresh host
// window for the pane under test. gtest still runs TearDown when an ASSERT in SetUp fails, so
// TearDown must cope with a null `host_`; DestroyWindow merely fails on it.
class PanesTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // The browser control needs a single-threaded apartment, and this must come before a view
        // is created. CoUninitialize in TearDown is the matching call.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        wintest::RegisterHostClass(L"QPCLPanesHost", &HostProc);
        host_ = wintest::CreateHost(L"QPCLPanesHost", WS_OVERLAPPEDWINDOW, 40, 40, 300, 400);
        ASSERT_NE(host_, nullptr);
        g_commands.clear();
    }
    void TearDown() override
    {
        // The host goes first and Windows destroys its remaining child windows with it. The
        // plug-in list is emptied next and COM is closed last, so nothing a test left in the
        // window outlives the apartment it was made in.
        DestroyWindow(host_);
        qpcl::UnloadPlugins();
        CoUninitialize();
    }

    HWND host_ = nullptr;
};

// The pane shows four standard rows and then plug-in actions while there is room, eight rows at
// most. With 6 pane actions there would be 10 rows, so the last two, "Pane 4" and "Pane 5", get
// none.
TEST_F(PanesTest, TheActionsPaneHasTheStandardRowsThenPaneActionsUpToEight)
{
    struct Case {
        int paneActions;
        int rows;
        int fullHeight;
    };
    // The full height is 26 + 20 x rows: the 23 above the first row, 20 for each row and 3 below
    // the last. For 4 rows that is 23 + 80 + 3 = 106, for 6 it is 146 and for 8 it is 186.
    const Case cases[] = {{0, 4, 106}, {2, 6, 146}, {6, 8, 186}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paneActions);
        // Actions not for the pane, or not for the main window, never take a row.
        qpcltest::LoadDescriptorText("<Quillpost><plugin><tab><text>T</text></tab>"
                                     "<action><text>Menu only</text></action>"
                                     "<action pane=\"true\" main=\"false\"><text>Elsewhere</text></action>" +
                                     PaneActions(c.paneActions) + "</plugin></Quillpost>");
        qpcl::CActionsPane pane;
        ASSERT_NE(pane.Create(host_), nullptr);
        EXPECT_EQ(GetDlgCtrlID(pane.Handle()), IDC_ACTIONS_PANE);
        // The rows are made from the plug-in list as it stands at this moment, so the descriptor
        // has to be loaded before this call.
        pane.BuildRows();
        EXPECT_EQ(pane.RowCount(), c.rows);
        EXPECT_EQ(pane.GetFullHeight(), c.fullHeight);
        EXPECT_EQ(qpcl::CActionsPane::GetCollapsedHeight(), 20);
        // `texts` and `commands` run in parallel: entry i of each belongs to row i. A change in
        // the order of the standard rows has to be made in both.
        const UINT texts[] = {IDS_ACTION_START_CONVERSATION, IDS_ACTION_EMAIL, IDS_ACTION_ADD_CONTACT,
                              IDS_ACTION_NEW_FOLDER};
        const int commands[] = {ID_START_CONVERSATION, ID_COMPOSE_EMAIL, ID_ADD_CONTACT, ID_NEW_FOLDER};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pane.Row(i)->Caption(), qpcl::LoadResString(texts[i])) << i;
            // A row's button uses the command as its control id, so GetDlgItem finds the button by
            // command. This is what ties a row's position to the command it sends.
            EXPECT_EQ(GetDlgItem(pane.Handle(), commands[i]), pane.Row(i)->Handle()) << i;
        }
        // Plug-in rows start at index 4 and keep the order of the descriptor, hence the i - 4. Row
        // 5 must read "Pane 1", which also shows that the two unsuitable actions ahead of them
        // left no gap.
        for (int i = 4; i < c.rows; ++i) {
            EXPECT_EQ(std::wstring(pane.Row(i)->Caption()), L"Pane " + std::to_wstring(i - 4));
            EXPECT_EQ(pane.Row(i)->ActionKind(), qpcl::CLinkButton::kOpen);
        }
        // Row i sits 23 + 20 x i below the pane's top, the pane's width wide.
        SetWindowPos(pane.Handle(), nullptr, 0, 0, 200, pane.GetFullHeight(), SWP_NOZORDER);
        for (int i = 0; i < c.rows; ++i) {
            RECT r{};
            GetWindowRect(pane.Row(i)->Handle(), &r);
            // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points
            // turns it into the pane's client coordinates, so the checks below do not depend on
            // where the host stands on the screen.
            MapWindowPoints(nullptr, pane.Handle(), reinterpret_cast<POINT*>(&r), 2);
            EXPECT_EQ(r.top, 23 + 20 * i) << i;
            EXPECT_EQ(r.right - r.left, 200) << i;
            EXPECT_EQ(r.bottom - r.top, 20) << i;
        }
        // The pane goes before the plug-in records its rows were built from. Emptying the list
        // here also lets the next case start without the actions of this one.
        pane.Destroy();
        qpcl::UnloadPlugins();
    }
}

// The click test is on height alone. The collapsed height, 20, is still part of the caption and 21
// is not, so the limit is inclusive; x stays at 30 throughout.
TEST_F(PanesTest, OnlyAClickOnTheCaptionRowAsksTheOwnerToToggle)
{
    qpcl::CActionsPane pane;
    ASSERT_NE(pane.Create(host_), nullptr);
    pane.BuildRows();
    SetWindowPos(pane.Handle(), nullptr, 0, 0, 200, pane.GetFullHeight(), SWP_NOZORDER);
    struct Case {
        int y;
        bool toggles;
    };
    for (const Case& c : {Case{5, true}, Case{20, true}, Case{21, false}, Case{60, false}}) {
        SCOPED_TRACE(c.y);
        g_commands.clear();
        // The button-up message is sent straight to the pane with client coordinates and no
        // button-down before it, so the pane has to decide on the release alone and the real mouse
        // is not touched.
        SendMessageW(pane.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(30, c.y));
        // A short message pump lets a command that was posted rather than sent reach the host
        // before the list is compared.
        wintest::PumpFor(50);
        // Comparing the whole vector checks the number of commands as well: a caption click has to
        // give exactly one, and a click below the caption none.
        EXPECT_EQ(g_commands, c.toggles ? std::vector<WORD>{IDC_ACTIONS_PANE} : std::vector<WORD>{});
    }
    // A standard row's command goes on to the owner.
    g_commands.clear();
    SendMessageW(pane.Handle(), WM_COMMAND, MAKEWPARAM(ID_ADD_CONTACT, 0), 0);
    wintest::PumpFor(50);
    EXPECT_EQ(g_commands, std::vector<WORD>{ID_ADD_CONTACT});
    pane.Destroy();
}

// The tabs' limits are not a plain division by 28. Tab 0 ends at 27, tab 1 covers 28 to 56
// inclusive and tab 2 covers 57 to 84, so y 56 gives 1 although 56 / 28 is 2. Below the last tab
// the answer is -1, as it is at y 30 when there are no plug-in tabs.
TEST_F(PanesTest, ATabIsFoundByTheHeightOfTheClick)
{
    struct Case {
        int y;
        int pluginTabs;
        int tab;
    };
    const Case cases[] = {{0, 2, 0},   {27, 2, 0},  {28, 2, 1},  {40, 2, 1},  {56, 2, 1},
                          {70, 2, 2},  {84, 2, 2},  {85, 2, -1}, {100, 2, -1}, {30, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(qpcl::CTabStrip::TabAt(c.y, c.pluginTabs), c.tab);
    }
}

// The strip is 22 wide. A 16 x 16 picture fits, with (22 - 16) / 2 = 3 free on the left, while a
// 24 x 24 one is wider than the strip and is not drawn at all, neither cut nor scaled.
TEST_F(PanesTest, ATabIconUpToTheTabsSizeIsCentredALargerOneIsLeftOut)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qpcl-tab-icons";
    std::filesystem::create_directories(folder);
    const COLORREF red = RGB(200, 0, 0), blue = RGB(0, 0, 200);
    qpcltest::WriteFileBytes((folder / "small.bmp").wstring(), qpcltest::SolidBitmap(16, 16, red));
    qpcltest::WriteFileBytes((folder / "large.bmp").wstring(), qpcltest::SolidBitmap(24, 24, blue));
    // The image paths are absolute, so they are used as written and the pictures can lie outside a
    // plug-ins folder.
    qpcltest::LoadDescriptorText("<Quillpost><plugin><tab><text>Small</text><image>" +
                                 (folder / "small.bmp").string() + "</image><url>about:blank</url></tab>"
                                 "<tab><text>Large</text><image>" + (folder / "large.bmp").string() +
                                 "</image><url>about:blank</url></tab></plugin></Quillpost>");
    // Fatal on purpose: the pixel checks below assume that tab 1 is the small picture and tab 2
    // the large one.
    ASSERT_EQ(qpcl::PluginTabs().size(), 2u);

    qpcl::CTabStrip strip;
    ASSERT_NE(strip.Create(host_), nullptr);
    EXPECT_EQ(GetDlgCtrlID(strip.Handle()), IDC_TAB_STRIP);
    HDC screen = GetDC(nullptr);
    // The bitmap is made from the screen's device context, since one compatible with a new memory
    // context would be monochrome and lose the colours being tested. It is declared before `dc`,
    // so `dc` is destroyed first; GDI does not delete a bitmap that is still selected into a
    // context.
    qpcl::CGdiHandle bitmap(CreateCompatibleBitmap(screen, 22, 120));
    qpcl::MemoryDc dc(screen);
    dc.Select(bitmap.Get());
    // Drawing goes straight into the bitmap, so the result does not depend on the hidden host ever
    // getting a paint message.
    strip.Render(dc, RECT{0, 0, 22, 120});
    ReleaseDC(nullptr, screen);

    // Tab 1 spans y 28 to 56: its 16 x 16 picture covers x 3 to 18, rows 35 to 50.
    EXPECT_EQ(GetPixel(dc, 3, 42), red);
    // These pixels are the picture's edges: x runs from 3 to 3 + 15 = 18 and y from 28 + 7 = 35 to
    // 35 + 15 = 50. The three checks after them look one pixel outside on the left, right and top,
    // so a shift of one pixel in those directions fails.
    EXPECT_EQ(GetPixel(dc, 18, 35), red);
    EXPECT_EQ(GetPixel(dc, 18, 50), red);
    EXPECT_NE(GetPixel(dc, 2, 42), red);
    EXPECT_NE(GetPixel(dc, 19, 42), red);
    EXPECT_NE(GetPixel(dc, 10, 34), red);
    // Tab 2 (y 56 to 84) keeps its face: no pixel of the larger picture.
    for (int y = 57; y < 84; ++y)
        for (int x = 1; x < 21; ++x) ASSERT_NE(GetPixel(dc, x, y), blue) << x << "," << y;
    strip.Destroy();
    std::error_code ec;
    // The overload with an error code is used so that a file still in use cannot turn the clean-up
    // into an exception.
    std::filesystem::remove_all(folder, ec);
}

TEST_F(PanesTest, TheStartPageIsTheProgramsOwnEmptyDocument)
{
    // A null module means the running executable, so the page has to be linked into the test
    // program itself.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_BROWSER_START_PAGE), MAKEINTRESOURCEW(23));
    ASSERT_NE(found, nullptr);
    // Resource data has no terminating null. The string is therefore built with the length from
    // SizeofResource and not from the pointer alone. A locked resource needs no release.
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    EXPECT_EQ(std::string(bytes, SizeofResource(nullptr, found)),
              "<HTML>\r\n<BODY id=theBody>\r\n</BODY>\r\n</HTML>\r\n");
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(qpcl::CBrowserWnd::StartAddress(), std::wstring(L"res://") + path + L"/105");
}

// The control and its event connection must exist as soon as Create returns, before any message is
// pumped. After Destroy both must be gone while the view object itself still lives and can be
// asked.
TEST_F(PanesTest, TheViewHostsTheBrowserControlAndConnectsItsEvents)
{
    qpcl::CBrowserWnd view;
    ASSERT_NE(view.Create(host_), nullptr);
    wchar_t className[32] = {};
    GetClassNameW(view.Handle(), className, 32);
    EXPECT_STREQ(className, L"QPBrowser");
    const LONG_PTR style = GetWindowLongPtrW(view.Handle(), GWL_STYLE);
    // Masking first limits the check to the three required bits, so further styles on the window
    // do no harm.
    EXPECT_EQ(style & (WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN), WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    EXPECT_NE(view.Browser(), nullptr);
    EXPECT_TRUE(view.EventsConnected());
    SetWindowPos(view.Handle(), nullptr, 0, 0, 200, 200, SWP_NOZORDER);
    // Gives the embedded control time to handle its resize and start-up messages before it is torn
    // down.
    wintest::PumpFor(100);
    view.Destroy();
    EXPECT_EQ(view.Browser(), nullptr);
    EXPECT_FALSE(view.EventsConnected());
}

// One BeforeNavigate2 call's by-reference arguments, made as the control makes them.
struct NavigateCall {
    // Automation passes arguments last one first. So args[6] is the first parameter, the sending
    // object, args[5] the address, args[4] the flags and args[0] the cancel flag. A null
    // `headerText` leaves `headers` VT_EMPTY, which is a different case from an empty string.
    explicit NavigateCall(const wchar_t* address, const wchar_t* headerText, LONG flagBits)
    {
        url.vt = VT_BSTR;
        url.bstrVal = SysAllocString(address);
        flags.vt = VT_I4;
        flags.lVal = flagBits;
        target.vt = VT_BSTR;
        target.bstrVal = SysAllocString(L"");
        if (headerText != nullptr) {
            headers.vt = VT_BSTR;
            headers.bstrVal = SysAllocString(headerText);
        }
        // The argument refers to the member and does not copy it. What the sink writes through
        // args[4] therefore shows up in `flags`, where the test reads it back.
        auto byRef = [](VARIANT& arg, VARIANT* to) {
            arg.vt = VT_BYREF | VT_VARIANT;
            arg.pvarVal = to;
        };
        args[6].vt = VT_DISPATCH;
        args[6].pdispVal = nullptr;
        byRef(args[5], &url);
        byRef(args[4], &flags);
        byRef(args[3], &target);
        byRef(args[2], &postData);
        byRef(args[1], &headers);
        args[0].vt = VT_BYREF | VT_BOOL;
        args[0].pboolVal = &cancel;
    }
    // A copy's `args` would still point at the members of the first object, and both destructors
    // would free the same strings.
    NavigateCall(const NavigateCall&) = delete;
    ~NavigateCall()
    {
        // Just these three can own a string. `flags` and `postData` hold none, and the entries of
        // `args` are references to members, so clearing them is not needed.
        VariantClear(&url);
        VariantClear(&target);
        VariantClear(&headers);
    }

    VARIANT url{}, flags{}, target{}, postData{}, headers{};
    VARIANT args[7]{};
    VARIANT_BOOL cancel = VARIANT_FALSE;
};

// A navigation is cancelled and marked for a new window when its headers begin with "Referer", the
// new-window flag is not yet set and no navigation of the view's own is pending. Otherwise, unless
// it asks for a new window itself, it is recorded and becomes the pending one until event 252
// arrives.
TEST_F(PanesTest, FollowedLinksLeaveTheViewOwnNavigationsStay)
{
    // The view without a window: the rule alone (no browser to send a link to a new window).
    qpcl::CBrowserWnd view;
    // The sink is given the view's address. The view is declared first, so it is still there when
    // `sink` is released.
    qpcom::ComPtr<qpcl::CBrowserEventSink> sink =
        qpcom::ComPtr<qpcl::CBrowserEventSink>::Adopt(qpcl::CBrowserEventSink::Create(&view, DIID_DWebBrowserEvents2));
    ASSERT_TRUE(sink);
    // One view goes through all the steps, so the order of the rows matters: `current` and
    // `inPlaceAfter` carry over. The link to /8 is cancelled just because the 252 before it ended
    // the pending state, and the recorded address stays at /7.
    struct Step {
        DISPID event;
        const wchar_t* url;
        const wchar_t* headers;  // null: none given
        LONG flags;
        bool cancelled;
        LONG flagsAfter;
        const wchar_t* current;  // the address the view records afterwards (null: none yet)
        bool inPlaceAfter;
    };
    const wchar_t* referer = L"Referer: https://example.test/page\r\n";
    const Step steps[] = {
        // A link followed from the start page: cancelled and sent to a new window.
        {250, L"https://example.test/1", referer, 0, true, 1, nullptr, false},
        // A page's own redirect (no headers) stays in the view; then links stay while it is pending.
        {250, L"https://example.test/2", nullptr, 0, false, 0, L"https://example.test/2", true},
        {250, L"https://example.test/3", referer, 0, false, 0, L"https://example.test/3", true},
        {252, nullptr, nullptr, 0, false, 0, L"https://example.test/3", false},
        // A navigation that asks for a new window already is not cancelled, and not recorded.
        {250, L"https://example.test/4", referer, 1, false, 1, L"https://example.test/3", false},
        // Empty headers, or headers that do not begin with "Referer" (case matters), stay.
        {250, L"https://example.test/5", L"", 0, false, 0, L"https://example.test/5", true},
        {252, nullptr, nullptr, 0, false, 0, L"https://example.test/5", false},
        {250, L"https://example.test/6", L"referer: x\r\n", 0, false, 0, L"https://example.test/6", true},
        {252, nullptr, nullptr, 0, false, 0, L"https://example.test/6", false},
        {250, L"https://example.test/7", L"Accept: */*\r\n", 0, false, 0, L"https://example.test/7", true},
        {252, nullptr, nullptr, 0, false, 0, L"https://example.test/7", false},
        {250, L"https://example.test/8", referer, 0, true, 1, L"https://example.test/7", false},
        // Other events change nothing.
        {259, nullptr, nullptr, 0, false, 0, L"https://example.test/7", false},
    };
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(index++);
        // Built for every step, though event 250 alone uses it. Its destructor frees the strings
        // at the end of each pass.
        NavigateCall call(s.url != nullptr ? s.url : L"", s.headers, s.flags);
        if (s.event == 250) {
            ASSERT_EQ(qpcom::InvokeSink(sink.Get(), s.event, call.args, 7, nullptr), S_OK);
            EXPECT_EQ(call.cancel != VARIANT_FALSE, s.cancelled);
            EXPECT_EQ(call.flags.lVal, s.flagsAfter);
        } else {
            // These events come without arguments, so the sink must not look for any when it
            // handles them.
            ASSERT_EQ(qpcom::InvokeSink(sink.Get(), s.event, nullptr, 0, nullptr), S_OK);
        }
        EXPECT_EQ(view.CurrentAddress(), s.current ? std::optional<std::wstring>(s.current) : std::nullopt);
        EXPECT_EQ(view.InPlace(), s.inPlaceAfter);
    }
    // Ends the sink's tie to the view before either of them is destroyed.
    sink->Detach();
}

TEST_F(PanesTest, TheSinkAnswersOnlyMethodCallsOfTheRecordedInterface)
{
    qpcl::CBrowserWnd view;
    // An invented interface id shows that the sink answers to the id it was created with.
    // DIID_DWebBrowserEvents2, accepted by a browser's sink, is refused by this one.
    const IID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    qpcom::ComPtr<qpcl::CBrowserEventSink> sink =
        qpcom::ComPtr<qpcl::CBrowserEventSink>::Adopt(qpcl::CBrowserEventSink::Create(&view, other));
    ASSERT_TRUE(sink);
    qpcom::ComPtr<IUnknown> unknown;
    EXPECT_EQ(sink->QueryInterface(other, reinterpret_cast<void**>(unknown.Out())), S_OK);
    EXPECT_EQ(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(unknown.Out())), S_OK);
    EXPECT_EQ(sink->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(unknown.Out())), E_NOINTERFACE);
    // Starts at 5 so that the 0 found afterwards must have been written by the sink, although the
    // call itself reports E_NOTIMPL.
    UINT count = 5;
    EXPECT_EQ(sink->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(count, 0u);

    NavigateCall call(L"https://example.test/x", nullptr, 0);
    DISPPARAMS params{call.args, nullptr, 7, 0};
    VARIANT result;
    // The result starts as an integer, so finding it VT_EMPTY after the refused calls shows that
    // the sink reset it.
    result.vt = VT_I4;
    result.lVal = 7;
    EXPECT_EQ(sink->Invoke(250, IID_IDispatch, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(sink->Invoke(250, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(result.vt, VT_EMPTY);
    // Both refused calls carried a complete navigation. The missing address proves that neither
    // got through to the view; the same parameters do get through as a method call with IID_NULL.
    EXPECT_FALSE(view.CurrentAddress().has_value());
    EXPECT_EQ(sink->Invoke(250, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(view.CurrentAddress(), std::optional<std::wstring>(L"https://example.test/x"));
    sink->Detach();
}

}  // namespace
