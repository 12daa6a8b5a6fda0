// The search results list in a host window of the test: its columns kept in HKCU by their titles,
// sorting and the header's arrow, the double click, the hidden column 0, and rows drawn for users. The
// rows' users are stand-ins for provider contacts with fixed names, presence and properties.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/results_list.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using qpcl::CResultsList;

// Runs the results list on a live list view and checks it from outside, through window messages,
// control state and the registry. Host creates the window and the control, publishes the list in
// g_list and attaches it; HostProc then hands drawing, measuring and header clicks back through
// g_list. The fixture keeps one list object for the whole test, so successive hosts act as
// successive runs that pass their columns on through two registry values. Those values and g_list
// are shared, so hosts must not overlap.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr int kListId = 220;

// A found user: the contact calls the list makes, with fixed answers. It lives on the test's stack and
// is never deleted through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FakeUser : public IQPContact {
  public:
    FakeUser(std::wstring first, std::wstring last, QPPresenceState state,
             std::vector<std::pair<std::wstring, std::wstring>> properties = {})
        : first_(std::move(first)), last_(std::move(last)), state_(state), properties_(std::move(properties))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // Another interface gets a null pointer together with E_NOINTERFACE, as COM requires; the
        // comma expression does both in one return.
        if (iid != IID_IUnknown && iid != __uuidof(IQPContact)) return *out = nullptr, E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
    // The counts are constants, since the object belongs to the test's stack: Release never
    // reports zero and never deletes, so these numbers say nothing about whether a caller's
    // references balance.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetUserID(BSTR* v) override { return Text(first_ + L"." + last_, v); }
    HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* v) override { return Text(L"", v); }
    HRESULT STDMETHODCALLTYPE SetDisplayName(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFirstName(BSTR* v) override { return Text(first_, v); }
    HRESULT STDMETHODCALLTYPE GetLastName(BSTR* v) override { return Text(last_, v); }
    HRESULT STDMETHODCALLTYPE GetFullName(BSTR* v) override { return Text(first_ + L" " + last_, v); }
    // Last name plus the first letter of the first name: Ada Moss becomes "MossA", while GetUserID
    // gives "Ada.Moss".
    HRESULT STDMETHODCALLTYPE GetDisplayUserID(BSTR* v) override { return Text(last_ + first_.substr(0, 1), v); }
    HRESULT STDMETHODCALLTYPE GetAvailability(QPPresenceState* v) override { return *v = state_, S_OK; }
    HRESULT STDMETHODCALLTYPE GetAvailabilityText(BSTR* v) override { return Text(L"", v); }
    HRESULT STDMETHODCALLTYPE GetProperties(long* count) override
    {
        *count = static_cast<long>(properties_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(long index, BSTR* name, BSTR* value) override
    {
        // Indexes count from 0 up to one less than GetProperties reports. Outside that range
        // neither output is written, so a caller must check the result before it uses or frees
        // them.
        if (index < 0 || index >= static_cast<long>(properties_.size())) return E_INVALIDARG;
        Text(properties_[index].first, name);
        return Text(properties_[index].second, value);
    }
    HRESULT STDMETHODCALLTYPE GetParentFolder(IQPFolder** f) override { return *f = nullptr, E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApproveContactAdd(long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsInContactList(long* v) override { return *v = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE GetTitle(BSTR* v) override { return Text(L"Engineer", v); }
    HRESULT STDMETHODCALLTYPE GetDepartment(BSTR* v) override { return Text(L"Directory", v); }
    HRESULT STDMETHODCALLTYPE GetEMailAddress(BSTR* v) override { return Text(L"", v); }
    HRESULT STDMETHODCALLTYPE GetSequence(long* v) override { return *v = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE SetSequence(long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUserDN(BSTR* v) override { return Text(L"", v); }
    HRESULT STDMETHODCALLTYPE GetIPAddress(BSTR* v) override { return Text(L"", v); }

  private:
    // Each call allocates a new BSTR that the caller has to release with SysFreeString. Empty text
    // gives an empty string, not a null pointer, so the getters with nothing to report still
    // succeed.
    static HRESULT Text(const std::wstring& text, BSTR* out)
    {
        *out = SysAllocString(text.c_str());
        return S_OK;
    }
    std::wstring first_, last_;
    QPPresenceState state_;
    std::vector<std::pair<std::wstring, std::wstring>> properties_;
};
#pragma GCC diagnostic pop

// What the host window saw, and the list it forwards drawing and header clicks to.
CResultsList* g_list = nullptr;
// Counts WM_COMMAND messages with IDOK, the default button's command. It runs on until it is
// reset, so a test must set it to 0 before each action it wants to count.
int g_defaultPresses = 0;

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DRAWITEM:
        // The null check matters while the control is being created and after the host has gone,
        // when there is no list to forward to.
        if (g_list != nullptr && wParam == kListId) g_list->DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_MEASUREITEM:
        // An owner-drawn list view can ask for its row height while it is still being created.
        // IsWindow() also covers the time after g_list is set but before the list has taken a
        // window.
        if (g_list != nullptr && wParam == kListId && g_list->IsWindow())
            g_list->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) ++g_defaultPresses;
        return 0;
    case WM_NOTIFY: {
        const auto* notify = reinterpret_cast<NMLISTVIEW*>(lParam);
        // The cast above is made for every notification, but only the common header may be read
        // until the code is known; iSubItem is valid here because LVN_COLUMNCLICK carries an
        // NMLISTVIEW.
        if (g_list != nullptr && notify->hdr.code == LVN_COLUMNCLICK) g_list->SortByColumn(notify->iSubItem);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// A host window with list view 220, taken by `list`; the host goes with the object.
class Host {
  public:
    explicit Host(CResultsList& list)
    {
        wintest::RegisterHostClass(L"QPResultsHost", HostProc);
        window_ = wintest::CreateHost(L"QPResultsHost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 460, 260);
        CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 10, 10, 420,
                        180, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)),
                        GetModuleHandleW(nullptr), nullptr);
        // Set before Attach, so that messages the attaching itself causes already find the list in
        // HostProc.
        g_list = &list;
        list_ = list.Attach(window_, kListId);
    }
    ~Host()
    {
        // The window is destroyed while g_list still points to the list, so messages sent during
        // destruction are forwarded as usual. The list object belongs to the test and must outlive
        // this host.
        DestroyWindow(window_);
        g_list = nullptr;
    }
    HWND Window() const { return window_; }
    HWND List() const { return list_; }
    int ColumnWidth(int index) const { return ListView_GetColumnWidth(list_, index); }
    // The widths of the visible columns in display order.
    std::vector<int> VisibleWidths() const
    {
        // The header's item count includes the hidden column 0, and the order array needs room for
        // exactly that many entries. An order of {0, 3, 1, 2, 4} yields the widths of columns 3,
        // 1, 2 and 4.
        HWND header = ListView_GetHeader(list_);
        std::vector<int> order(static_cast<size_t>(Header_GetItemCount(header)));
        ListView_GetColumnOrderArray(list_, static_cast<int>(order.size()), order.data());
        std::vector<int> widths;
        for (int index : order)
            if (index != 0) widths.push_back(ColumnWidth(index));
        return widths;
    }
    void AddRows(const std::vector<FakeUser*>& users)
    {
        for (FakeUser* user : users) {
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = ListView_GetItemCount(list_);
            // The cast to the interface comes first, so that the stored bits are an IQPContact
            // pointer, the type RowUser casts back to. The row only borrows the user, which must
            // outlive it.
            item.lParam = reinterpret_cast<LPARAM>(static_cast<IQPContact*>(user));
            ListView_InsertItem(list_, &item);
        }
    }
    // The item starts zeroed, so a row that does not exist comes back as a null pointer and fails
    // a comparison with a real user.
    IQPContact* RowUser(int row) const
    {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        ListView_GetItem(list_, &item);
        return reinterpret_cast<IQPContact*>(item.lParam);
    }

  private:
    HWND window_ = nullptr;
    HWND list_ = nullptr;
};

std::wstring StoredText(const wchar_t* name)
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
    wchar_t text[300] = {};
    DWORD size = sizeof text - sizeof(wchar_t), type = 0;
    if (!key.QueryValue(name, &type, text, &size) || type != REG_SZ) return L"<none>";
    return text;
}

// A null text deletes the value. ASSERT_TRUE leaves only this function on failure: the calling
// test is marked as failed but goes on.
void Store(const wchar_t* name, const wchar_t* text)
{
    qpcl::CRegistryKey key(HKEY_CURRENT_USER, nullptr);
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kProductKey));
    if (text == nullptr) {
        key.DeleteValue(name);
        return;
    }
    // The size is in bytes and includes the terminator: "90,0" has four characters, so (4 + 1) * 2
    // = 10.
    ASSERT_TRUE(key.SetValue(name, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))));
}

class ResultsListTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // Columns are stored by title, so the English titles the tests write and expect only match
        // with the English library loaded. A fatal failure here makes the framework skip the test
        // body.
        ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
        Store(L"SearchColumnOrder", nullptr);
        Store(L"SearchColumnWidths", nullptr);
        g_defaultPresses = 0;
    }
    void TearDown() override
    {
        // Hosts are locals of the test body and have been destroyed by now, so this also removes
        // what the last of them saved.
        Store(L"SearchColumnOrder", nullptr);
        Store(L"SearchColumnWidths", nullptr);
    }
    CResultsList list_;
};

TEST_F(ResultsListTest, DefaultColumnsGivePresenceTwentyAndShareTheRestAfterAScrollBar)
{
    Host host(list_);
    ASSERT_NE(host.List(), nullptr);
    EXPECT_EQ(list_.ColumnIds(), (std::vector<int>{173, 125, 126, 127}));
    RECT client{};
    GetClientRect(host.List(), &client);
    // In a client area 420 wide with a scroll bar of 17, (420 - 17 - 20) / 3 gives 127; the
    // division drops the remainder, and the expected widths have to round the same way.
    const int share = (client.right - GetSystemMetrics(SM_CXVSCROLL) - 20) / 3;
    EXPECT_EQ(host.VisibleWidths(), (std::vector<int>{20, share, share, share}));
    EXPECT_EQ(host.ColumnWidth(0), 0);
    // The low word of the style holds the control's own LVS_ bits; the mask drops general window
    // styles such as WS_VISIBLE.
    EXPECT_EQ(GetWindowLongW(host.List(), GWL_STYLE) & 0xFFFF, 0x0489);
    EXPECT_EQ(ListView_GetExtendedListViewStyle(host.List()) & 0x30, 0x30u);
}

TEST_F(ResultsListTest, OrderAndWidthsAreKeptAcrossTwoRuns)
{
    {
        Host host(list_);
        // Last name dragged to the front, first name widened, department added from the chooser.
        int order[] = {0, 3, 1, 2, 4};
        ASSERT_TRUE(ListView_SetColumnOrderArray(host.List(), 5, order));
        ListView_SetColumnWidth(host.List(), 2, 77);
        SendMessageW(host.List(), WM_COMMAND, 511, 0);
        // Column 3 is still the last name: the drag changed the display order, not the column
        // indexes. That is why 64 turns up first and the 77 of column 2 turns up third in the next
        // run.
        ListView_SetColumnWidth(host.List(), 3, 64);
    }
    EXPECT_EQ(StoredText(L"SearchColumnOrder"), L"Last Name,Presence,First Name,User ID,Department");
    const std::wstring widths = StoredText(L"SearchColumnWidths");
    // The first pass loads what the edited host saved and the second loads what the first pass
    // saved. Comparing the stored text afterwards shows that loading and saving does not shift the
    // widths.
    for (int run = 0; run < 2; ++run) {
        Host host(list_);
        EXPECT_EQ(list_.ColumnIds(), (std::vector<int>{126, 173, 125, 127, 165})) << run;
        const std::vector<int> shown = host.VisibleWidths();
        ASSERT_EQ(shown.size(), 5u);
        EXPECT_EQ(shown[0], 64);
        EXPECT_EQ(shown[2], 77);
        EXPECT_EQ(shown[4], 50) << "the chooser's width";
    }
    EXPECT_EQ(StoredText(L"SearchColumnWidths"), widths);
}

TEST_F(ResultsListTest, StoredValuesThatDoNotFitTheCurrentLanguageOrLimitsAreIgnored)
{
    struct Case {
        const wchar_t* order;
        const wchar_t* widths;
        std::vector<int> ids;
        std::vector<int> shown;  // empty: automatic widths
    };
    // Titles that are not in the loaded language bring back the default columns. A width of 0 or
    // 2001 discards the whole widths list, including the valid 90 beside it, but the stored order
    // still counts.
    const Case cases[] = {
        {L"Nom,Prénom,Service", nullptr, {173, 125, 126, 127}, {}},
        {L"Title,Full Name", L"90,110", {164, 148}, {90, 110}},
        {L"Title,Full Name", L"90,0", {164, 148}, {}},
        {L"Title,Full Name", L"90,2001", {164, 148}, {}},
    };
    for (const Case& c : cases) {
        // Both values are set on every pass, and a null widths entry deletes the value, so nothing
        // left by the previous pass reaches the host created next.
        Store(L"SearchColumnOrder", c.order);
        Store(L"SearchColumnWidths", c.widths);
        Host host(list_);
        EXPECT_EQ(list_.ColumnIds(), c.ids) << c.order;
        std::vector<int> expected = c.shown;
        if (expected.empty()) {
            RECT client{};
            GetClientRect(host.List(), &client);
            const int available = client.right - GetSystemMetrics(SM_CXVSCROLL);
            for (int id : c.ids)
                expected.push_back(id == 173 ? 20 : (available - 20) / static_cast<int>(c.ids.size() - 1));
            // Without a presence column there are no fixed 20 pixels to take off, so this replaces
            // the loop's result with equal shares: 403 available pixels over two columns give 201
            // each.
            if (c.ids[0] != 173) expected.assign(c.ids.size(), available / static_cast<int>(c.ids.size()));
        }
        EXPECT_EQ(host.VisibleWidths(), expected) << c.order;
        Store(L"SearchColumnOrder", nullptr);  // the run saved its columns
        Store(L"SearchColumnWidths", nullptr);
    }
}

// Header clicks go through the list view to the host, which sorts.
void ClickHeaderItem(HWND list, int index)
{
    HWND header = ListView_GetHeader(list);
    RECT item{};
    Header_GetItemRect(header, index, &item);
    // The middle of the item keeps clear of the dividers at its edges, where a press would start a
    // resize instead of a click.
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(header, WM_LBUTTONUP, 0, at);
    wintest::PumpFor(50);
}

TEST_F(ResultsListTest, RowsSortByPresenceAndTwoClicksSortDescendingWithTheDownArrow)
{
    // First names rise from Ada to Hal while last names fall from Moss to Ford, so ascending first
    // name and descending last name both give the array's own order. The presence order differs
    // from it, so the sort by presence in between has to move rows.
    FakeUser users[] = {{L"Ada", L"Moss", QPPrsOffline},     {L"Ben", L"Lake", QPPrsInvalid},
                        {L"Cy", L"Kent", QPPrsAway},         {L"Dee", L"Jones", QPPrsAvailable},
                        {L"Eve", L"Irwin", QPPrsBlocked},    {L"Fay", L"Hart", QPPrsBusy},
                        {L"Gus", L"Gray", QPPrsIdle},        {L"Hal", L"Ford", QPPrsUnknown}};
    Host host(list_);
    list_.SetFrozen(true);
    std::vector<FakeUser*> rows;
    for (FakeUser& user : users) rows.push_back(&user);
    host.AddRows(rows);
    list_.SetFrozen(false);
    list_.SortInitial();
    EXPECT_EQ(list_.SortColumn(), 125) << "the first column after presence";
    EXPECT_EQ(host.RowUser(0), &users[0]);

    ClickHeaderItem(host.List(), 1);  // presence
    EXPECT_EQ(list_.SortColumn(), 173);
    EXPECT_TRUE(list_.Ascending());
    const FakeUser* presenceOrder[] = {&users[3], &users[5], &users[2], &users[6],
                                       &users[4], &users[7], &users[0], &users[1]};
    for (int row = 0; row < 8; ++row) {
        if (row == 2 || row == 4) continue;  // away and idle, blocked and unknown share their keys
        EXPECT_EQ(host.RowUser(row), presenceOrder[row]) << row;
    }

    ClickHeaderItem(host.List(), 3);  // last name
    // The first click on a new column sorts it ascending; the second click on the same column
    // turns the direction round.
    ClickHeaderItem(host.List(), 3);
    EXPECT_EQ(list_.SortColumn(), 126);
    EXPECT_FALSE(list_.Ascending());
    for (int row = 0; row < 8; ++row) EXPECT_EQ(host.RowUser(row), &users[row]) << "Moss first: " << row;

    // The arrow is drawn dark grey, its wide row above its point.
    UpdateWindow(list_.Header());
    RECT item{};
    Header_GetItemRect(list_.Header(), 3, &item);
    HDC dc = GetDC(list_.Header());
    // Each pixel row is measured by its count of arrow-coloured pixels. -1 stands for no arrow
    // found, since 0 is a valid row. lastWidth is overwritten by every coloured row and so ends as
    // the width of the lowest one.
    int firstRow = -1, firstWidth = 0, lastWidth = 0;
    for (int y = item.top; y < item.bottom; ++y) {
        int width = 0;
        for (int x = item.left; x < item.right; ++x)
            if (GetPixel(dc, x, y) == RGB(64, 64, 64)) ++width;
        if (width == 0) continue;
        if (firstRow < 0) firstRow = y, firstWidth = width;
        lastWidth = width;
    }
    ReleaseDC(list_.Header(), dc);
    ASSERT_GE(firstRow, 0) << "no arrow drawn";
    EXPECT_GT(firstWidth, lastWidth) << "the descending arrow points down";
    EXPECT_FALSE(wintest::SaveScreenshot(host.Window()).empty());
}

TEST_F(ResultsListTest, DoubleClickPressesTheDefaultButtonOnlyForOneRowWithoutShiftOrCtrl)
{
    FakeUser a{L"Ada", L"Moss", QPPrsAvailable}, b{L"Ben", L"Lake", QPPrsBusy};
    Host host(list_);
    host.AddRows({&a, &b});
    struct Case {
        std::vector<int> selected;
        WPARAM keys;
        int presses;
    };
    // Each case gives the selected rows, the key flags sent with the double click and the expected
    // presses. Only the first, one row and no keys, may press the button; the last shows that an
    // empty selection does nothing.
    const Case cases[] = {{{0}, 0, 1}, {{0, 1}, 0, 0}, {{1}, MK_CONTROL, 0}, {{1}, MK_SHIFT, 0}, {{}, 0, 0}};
    RECT client{};
    GetClientRect(host.List(), &client);
    for (const Case& c : cases) {
        // Index -1 addresses all items, which clears the selection left by the previous case.
        ListView_SetItemState(host.List(), -1, 0, LVIS_SELECTED);
        for (int row : c.selected) ListView_SetItemState(host.List(), row, LVIS_SELECTED, LVIS_SELECTED);
        g_defaultPresses = 0;
        // Below the rows, so that the list view's own handling selects nothing.
        SendMessageW(host.List(), WM_LBUTTONDBLCLK, c.keys, MAKELPARAM(client.right / 2, client.bottom - 4));
        EXPECT_EQ(g_defaultPresses, c.presses) << c.selected.size() << " rows, keys " << c.keys;
    }
    list_.SelectAll();
    EXPECT_EQ(ListView_GetSelectedCount(host.List()), 2u);
}

// The header reports a point near its left edge as the hidden column's divider when the first visible
// column is wide (a narrow presence column takes the point itself).
TEST_F(ResultsListTest, HiddenColumnIsNeverSizable)
{
    // The first order puts a wide column in front and the second the narrow presence column; only
    // the wide one lets the hidden column's divider be hit.
    for (const wchar_t* order : {L"First Name,Presence,Last Name", L"Presence,First Name"}) {
        Store(L"SearchColumnOrder", order);
        Host host(list_);
        HWND header = list_.Header();
        const bool wideFirst = list_.ColumnIds()[0] != 173;
        RECT second{};
        // Item 2 exists in both cases, as the hidden item 0 is followed by at least two visible
        // ones. Its middle is the control point that must stay an ordinary hit.
        Header_GetItemRect(header, 2, &second);
        POINT overHidden{1, 4}, overColumn{(second.left + second.right) / 2, 4};
        // WM_NCHITTEST takes screen coordinates, while the mouse messages further down take client
        // coordinates and use the point (1, 4) as it is.
        ClientToScreen(header, &overHidden);
        ClientToScreen(header, &overColumn);
        if (wideFirst) {
            EXPECT_EQ(SendMessageW(header, WM_NCHITTEST, 0, MAKELPARAM(overHidden.x, overHidden.y)), HTNOWHERE);
            // TRUE tells the system that the cursor has been dealt with, so no later handler sets
            // another one. The low word of the last parameter repeats the hit-test answer checked
            // above.
            EXPECT_EQ(SendMessageW(header, WM_SETCURSOR, reinterpret_cast<WPARAM>(header),
                                   MAKELPARAM(HTNOWHERE, WM_MOUSEMOVE)),
                      TRUE);
        }
        EXPECT_NE(SendMessageW(header, WM_NCHITTEST, 0, MAKELPARAM(overColumn.x, overColumn.y)), HTNOWHERE);
        // Dragging from the hidden column's divider or double-clicking it leaves it closed.
        SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 4));
        // Sent mouse messages are not preceded by the hit test that real input gets, so the column
        // must stay closed here without the help of HTNOWHERE. A drag from 1 to 60 would otherwise
        // widen it.
        SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 4));
        SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(60, 4));
        SendMessageW(header, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(1, 4));
        wintest::PumpFor(50);
        EXPECT_EQ(host.ColumnWidth(0), 0) << order;
    }
}

TEST_F(ResultsListTest, ChooserCommandsRemoveAShownColumnAndAddAMissingOneAtTheEnd)
{
    Host host(list_);
    SendMessageW(host.List(), WM_COMMAND, 506, 0);  // presence
    EXPECT_EQ(list_.ColumnIds(), (std::vector<int>{125, 126, 127}));
    // The same command works as a toggle. Adding presence again puts it at the end, not back in
    // its old first place, and it gets its 20 pixels where the full name gets 50.
    SendMessageW(host.List(), WM_COMMAND, 506, 0);
    SendMessageW(host.List(), WM_COMMAND, 509, 0);  // full name
    EXPECT_EQ(list_.ColumnIds(), (std::vector<int>{125, 126, 127, 173, 148}));
    const std::vector<int> widths = host.VisibleWidths();
    EXPECT_EQ(widths[3], 20);
    EXPECT_EQ(widths[4], 50);
    EXPECT_EQ(host.ColumnWidth(0), 0);
}

// The hover time has passed over a row: the tip shows its user; a move off the row hides it.
TEST_F(ResultsListTest, TipShowsForTheRowUnderThePointerAndHidesOffIt)
{
    FakeUser user{L"Ada", L"Moss", QPPrsAvailable, {{L"telephoneNumber", L"555 0101"}}};
    Host host(list_);
    host.AddRows({&user});
    SetForegroundWindow(host.Window());
    RECT row{};
    ListView_GetItemRect(host.List(), 0, &row, LVIR_BOUNDS);
    POINT over{row.left + 60, (row.top + row.bottom) / 2};
    ClientToScreen(host.List(), &over);
    // WM_TIMER carries no pointer position, so the real cursor has to stand over the row before
    // the message is sent. Sending it directly saves waiting for the hover time.
    SetCursorPos(over.x, over.y);
    SendMessageW(host.List(), WM_TIMER, qpcl::kResultsTipTimer, 0);
    EXPECT_TRUE(list_.Tip().Visible());
    EXPECT_EQ(list_.Tip().Text(), L"Ada Moss\r\n555 0101");
    // The point lies 40 pixels below the only row, so it belongs to no item.
    SendMessageW(host.List(), WM_MOUSEMOVE, 0, MAKELPARAM(row.left + 60, row.bottom + 40));
    EXPECT_FALSE(list_.Tip().Visible());
}

TEST_F(ResultsListTest, TipShowsTheNameWithEMailAndTelephoneOnly)
{
    FakeUser plain{L"Ada", L"Moss", QPPrsAvailable};
    // The room number stands between the two wanted properties and must leave neither text nor an
    // empty line. A user without properties gets the bare name with no trailing line break.
    FakeUser full{L"Ben", L"Lake", QPPrsBusy,
                  {{L"Internet EMail Address", L"ben@example.test"}, {L"roomNumber", L"12"},
                   {L"telephoneNumber", L"555 0100"}}};
    EXPECT_EQ(qpcl::CResultsTip::TextFor(&plain), L"Ada Moss");
    EXPECT_EQ(qpcl::CResultsTip::TextFor(&full), L"Ben Lake\r\nben@example.test\r\n555 0100");
}

}  // namespace
