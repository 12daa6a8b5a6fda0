// The file offers dialog: OK stays disabled until an offer is selected, and OK removes exactly the
// selected offers from the conversation's list.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include "client/win32/imclient/file_offers_dialog.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

// Selects a row as a user would, and the test then presses OK by message and looks at the list
// behind the dialog. Dialog and test share that one list, so the removals show in it directly.
void Select(HWND list, int row)
{
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}

TEST(FileOffersDialog, OkRemovesTheSelectedOffers)
{
    ASSERT_NE(qpcltest::UseEnglishLibrary(), nullptr);
    // The list view class must be registered before a dialog template that uses it is created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    qpcl::CFileOfferList offers;
    for (int i = 0; i < 5; ++i)
        offers.AddTail(new qpcl::CFileOffer{L"file" + std::to_wstring(i) + L".txt", L"w190", 100 * i});
    qpcl::CFileOffersDlg dialog(offers);
    // Created modeless, so the test keeps control and can send it messages.
    HWND hwnd = dialog.Create(qpcl::State().languageLibrary, IDD_FILE_OFFERS, nullptr);
    ASSERT_NE(hwnd, nullptr);
    HWND list = GetDlgItem(hwnd, IDC_FILE_OFFER_LIST);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 5);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
    wchar_t size[16] = {};
    LVITEMW item{};
    item.iSubItem = 1;
    item.pszText = size;
    item.cchTextMax = 16;
    // Column 1 of row 3 is the size, 100 * 3.
    SendMessageW(list, LVM_GETITEMTEXTW, 3, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(size, L"300");

    // The second and the fourth of five.
    Select(list, 1);
    Select(list, 3);
    wintest::PumpFor(100);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwnd, IDOK)));
    SendMessageW(hwnd, WM_COMMAND, IDOK, 0);
    // Rows 1 and 3 must go by their original numbers: once file1 is out, index 3 is file4, which
    // has to stay.
    ASSERT_EQ(offers.Count(), 3);
    EXPECT_EQ(offers.Offer(0)->fileName, L"file0.txt");
    EXPECT_EQ(offers.Offer(1)->fileName, L"file2.txt");
    EXPECT_EQ(offers.Offer(2)->fileName, L"file4.txt");
    // OK may already have destroyed the window.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
}

}  // namespace
