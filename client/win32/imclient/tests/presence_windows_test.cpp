// The presence pieces that need no server: the sort of the status list.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/imclient/status_list.h"

namespace {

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

}  // namespace
