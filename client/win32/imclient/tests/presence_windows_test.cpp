// The presence pieces that need no server: the status menu's mnemonics, the sort of the status list,
// and the notification-area icon's pictures and tip.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/imclient/avail_button.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/status_list.h"
#include "client/win32/imclient/tray_icon.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/tests/window_test_util.h"

namespace {

using qpcltest::UseEnglishLibrary;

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
        std::wstring used;
        std::vector<std::wstring> texts;
        for (const std::wstring& name : c.names) texts.push_back(qpcl::MakeMnemonicText(name, used));
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(StatusListTest, SortsAvailableFirstThenByStateWithTheOfflineEntryLast)
{
    using qpcl::CSavedStatus;
    std::vector<CSavedStatus> list = {
        {QPPrsOffline, L"Appear Offline", L""}, {QPPrsAway, L"Out", L""}, {QPPrsBusy, L"Meeting", L""},
        {QPPrsIdle, L"Gone", L""},           {QPPrsBusy, L"call", L""}, {QPPrsAvailable, L"Available", L""},
        {QPPrsAvailable, L"around", L""}};
    qpcl::SortSavedStatuses(list);
    std::vector<std::wstring> titles;
    for (const CSavedStatus& s : list) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"around", L"Available", L"call", L"Meeting", L"Out", L"Gone",
                                                  L"Appear Offline"}));
    EXPECT_LT(qpcl::CompareSavedStatuses(list[0], list[1]), 0);
    EXPECT_GT(qpcl::CompareSavedStatuses(list[6], list[0]), 0);
    EXPECT_LT(qpcl::CompareSavedStatuses(list[2], list[4]), 0);
}

TEST(TrayIconTest, PicturesAndTipFollowThePresence)
{
    ASSERT_NE(UseEnglishLibrary(), nullptr);
    struct Case {
        QPPresenceState state;
        std::wstring status;
        UINT icon;
        std::wstring tip;
    };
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
        if (c.icon != 0) {
            HANDLE icon = LoadImageW(qpcl::State().languageLibrary, MAKEINTRESOURCEW(c.icon), IMAGE_ICON, 16, 16, 0);
            EXPECT_NE(icon, nullptr);
            if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
        }
    }
    // What an update hands to the shell, kept by the icon.
    wintest::RegisterHostClass(L"QPTrayHost", DefWindowProcW);
    HWND host = wintest::CreateHost(L"QPTrayHost", WS_OVERLAPPED, 0, 0, 100, 100);
    qpcl::CTrayIcon tray;
    tray.Init(host, qpcl::WM_QP_TRAY_NOTIFY);
    EXPECT_EQ(tray.Tip(), L"Varden Quillpost - Available");
    EXPECT_EQ(tray.IconId(), static_cast<UINT>(IDI_TRAY_AVAILABLE));
    tray.Update(QPPrsAway, L"Lunch");
    EXPECT_EQ(tray.Tip(), L"Varden Quillpost - Lunch");
    EXPECT_EQ(tray.IconId(), static_cast<UINT>(IDI_TRAY_AWAY));
    tray.Remove();
    DestroyWindow(host);
}

}  // namespace
