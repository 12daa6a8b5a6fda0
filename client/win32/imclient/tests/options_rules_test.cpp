// What the options sheet and the status and password dialogs decide without a window: language codes
// of library files and their names, the idle-minutes check, the order of BSTR holders and which saved
// statuses a deletion removes, in which order.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/win32/imclient/bstr_compare.h"
#include "client/win32/imclient/custom_status_dialog.h"
#include "client/win32/imclient/options_sheet.h"
#include "client/win32/imclient/resource_ids.h"

namespace {

// Calls the decisions behind the options sheet and its dialogs directly, with tables of inputs and
// no window. Library file names are turned into language codes and those into string numbers,
// first from a table and then from files in a temporary folder. Typed idle minutes give the number
// of the message to show, or 0 when they are accepted. The last two tests fix the order of text
// holders and the list of saved statuses to delete. No state is shared between the tests.
TEST(OptionsRulesTest, LibraryFilesGiveTheirLanguageCodesAndNames)
{
    struct Case {
        const wchar_t* file;
        const wchar_t* code;
        UINT name;
    };
    const Case cases[] = {
        {L"QPCLEN.DLL", L"EN", 33},     {L"QPCLENGB.DLL", L"ENGB", 34}, {L"qpclde.dll", L"de", 38},
        {L"QPCLZHTW.DLL", L"ZHTW", 28}, {L"QPCLXY.DLL", L"XY", 0},      {L"QPCLAF.DLL", L"AF", 24},
        {L"QPCLUK.DLL", L"UK", 56},     {L"OTHER.DLL", L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::filesystem::path(c.file).string());
        EXPECT_EQ(qpcl::LanguageCodeOfFile(c.file), c.code);
        EXPECT_EQ(qpcl::LanguageNameId(c.code), c.name);
    }
}

TEST(OptionsRulesTest, AFolderWithThreeLibrariesListsThreeFiles)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path folder = std::filesystem::path(temp) / L"qpcl-languages-test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The files are empty, so names alone decide. The last one starts with QPCA and not QPCL, and
    // must be left out. CREATE_NEW needs the folder just emptied.
    for (const wchar_t* name : {L"QPCLEN.DLL", L"QPCLENGB.DLL", L"QPCLXY.DLL", L"QPCA32.DLL"})
        CloseHandle(CreateFileW((folder / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    std::vector<std::wstring> codes;
    for (const std::wstring& file : qpcl::LanguageFilesIn(folder.wstring())) codes.push_back(qpcl::LanguageCodeOfFile(file));
    // A folder may be listed in any order, so the codes are sorted before the comparison.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::wstring>{L"EN", L"ENGB", L"XY"}));
    std::filesystem::remove_all(folder);
}

TEST(OptionsRulesTest, IdleMinutesOutsideOneToNineHundredNinetyNineAreRefused)
{
    // An empty text counts as 0 and is too small, as is a negative number. A plus sign is
    // accepted. A number with too many digits is reported as not a number, not as too large.
    const struct {
        const wchar_t* text;
        UINT message;
    } cases[] = {{L"12a", IDS_NOT_A_NUMBER}, {L"a", IDS_NOT_A_NUMBER}, {L"1000", IDS_AWAY_TOO_LARGE},
                 {L"0", IDS_AWAY_TOO_SMALL}, {L"", IDS_AWAY_TOO_SMALL},   {L"-5", IDS_AWAY_TOO_SMALL},
                 {L"1", 0},                  {L"+999", 0},                {L"99999999999999", IDS_NOT_A_NUMBER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::filesystem::path(c.text).string());
        EXPECT_EQ(qpcl::AwayMinutesMessage(c.text), c.message);
    }
}

TEST(OptionsRulesTest, BstrHoldersCompareCodeUnitByCodeUnit)
{
    // none holds no string at all, while empty holds one of length zero. The two are told apart,
    // but a null holder and a holder without a string are equal.
    const qpcom::Bstr abc(L"abc"), same(L"abc"), abd(L"abd"), ab(L"ab"), upper(L"ABC"), none, empty(L"");
    EXPECT_EQ(qpcl::BstrCompare(&abc, &abc), 0);
    EXPECT_EQ(qpcl::BstrCompare(&abc, &same), 0);
    EXPECT_LT(qpcl::BstrCompare(&abc, &abd), 0);
    EXPECT_GT(qpcl::BstrCompare(&abd, &abc), 0);
    EXPECT_LT(qpcl::BstrCompare(&ab, &abc), 0);  // the shorter first on a common prefix
    EXPECT_NE(qpcl::BstrCompare(&abc, &upper), 0);  // case counts
    EXPECT_LT(qpcl::BstrCompare(nullptr, &abc), 0);
    EXPECT_GT(qpcl::BstrCompare(&abc, nullptr), 0);
    EXPECT_LT(qpcl::BstrCompare(&none, &empty), 0);  // a missing text before a present one
    EXPECT_EQ(qpcl::BstrCompare(&none, nullptr), 0);
}

TEST(OptionsRulesTest, DeletionRemovesTheHigherIndexFirstAndKeepsTheStatusInUse)
{
    auto row = [](long index, QPPresenceState state, const wchar_t* title) {
        qpcl::SavedStatusRow r;
        r.index = index;
        r.status.state = state;
        r.status.title = title;
        return r;
    };
    // Starts as true so that the check below shows the call writes false itself.
    bool skipped = true;
    // Rows 1 and 3 come back as 3, 1: removing an entry moves those after it down, so going from
    // the top keeps the remaining indexes right.
    EXPECT_EQ(qpcl::StatusIndexesToRemove({row(1, QPPrsAway, L"Lunch"), row(3, QPPrsBusy, L"Call")}, QPPrsAvailable,
                                          L"Available", &skipped),
              (std::vector<long>{3, 1}));
    EXPECT_FALSE(skipped);
    // In use: the same state and title; the same title under another state is not.
    EXPECT_EQ(qpcl::StatusIndexesToRemove({row(0, QPPrsAway, L"Lunch"), row(2, QPPrsBusy, L"Lunch"), row(4, QPPrsAway, L"Gym")},
                                          QPPrsAway, L"Lunch", &skipped),
              (std::vector<long>{4, 2}));
    EXPECT_TRUE(skipped);
}

}  // namespace
