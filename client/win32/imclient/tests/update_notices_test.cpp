// The client update check's notices over a host window (answered by a timer on the test's thread) with
// the grace counter, and the start of the updater through a stand-in.
#include "client/win32/imclient/update_check.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/tests/update_notice_env.h"
#include "client/win32/tests/screenshot_util.h"
#include "client/win32/tests/window_test_util.h"

namespace qpcl {
namespace {

using qpcltest::NoticeAnswers;
using qpcltest::StoreCounter;
using qpcltest::StoredCounter;
using qpcltest::WindowText;

// Feeds hand-made policies to ApplyUpdatePolicy and checks which notice appears, what the answer
// leads to and what is left of the grace counter; a last test starts the updater itself. No log-in
// is involved. Notices are modal on the test's own thread, so a NoticeAnswers must exist before
// each call that may show one: its timer fires while the notice pumps messages and posts the
// chosen button. The counter lives in the registry and outlasts a case, so the policy tests set it
// before each call and teardown deletes it.
class ClientUpdateNotices : public testing::Test {
  protected:
    void SetUp() override
    {
        qpcltest::UseEnglishLibrary();
        wintest::RegisterHostClass(L"qpcl_update_host", DefWindowProcW);
        owner_ = wintest::CreateHost(L"qpcl_update_host", WS_OVERLAPPEDWINDOW, 60, 60, 320, 200);
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override
    {
        StoreCounter(nullptr);
        DestroyWindow(owner_);
    }
    HWND owner_ = nullptr;
};

TEST_F(ClientUpdateNotices, GraceLoginsCountDownThenTheClientMustUpdate)
{
    // Required and current version are both 1.0.6, so the update is compulsory, and the server
    // grants three log-ins before it is enforced.
    UpdatePolicy required;
    required.requiredVersion = required.currentVersion = L"1.0.6";
    required.graceLogins = 3;
    struct Case {
        const char* name;
        const wchar_t* before;
        bool manual;
        int button;
        UINT notice;
        // The spaces around the number keep a digit inside a version or a longer number from
        // matching. Null skips the check, for notices that show no count.
        const wchar_t* shownCount;  // in the grace notice's text
        const wchar_t* after;
        bool accepted, mustLogOut;
    };
    // The notice shows the stored count, capped at the server's 3, and declining an automatic
    // check stores one less: absent shows 3 and leaves 2, while 9 also shows 3 and leaves 2. At 0,
    // or with text that is no number, the required notice comes instead and declining it leaves
    // the stored text as it was. Accepting deletes the value in either notice.
    const Case cases[] = {
        {"first log-in: the full grace count, stored at once, then one used", nullptr, false, IDCANCEL,
         IDD_UPDATE_GRACE, L" 3 ", L"2", false, false},
        {"second log-in", L"2", false, IDCANCEL, IDD_UPDATE_GRACE, L" 2 ", L"1", false, false},
        {"third log-in", L"1", false, IDCANCEL, IDD_UPDATE_GRACE, L" 1 ", L"0", false, false},
        {"none left: must update and log out", L"0", false, IDCANCEL, IDD_UPDATE_REQUIRED, nullptr, L"0", false, true},
        {"none left, accepted: the counter goes", L"0", false, IDOK, IDD_UPDATE_REQUIRED, nullptr, L"(none)", true, true},
        {"a counter above the server's count is lowered", L"9", false, IDCANCEL, IDD_UPDATE_GRACE, L" 3 ", L"2", false, false},
        {"a manual check keeps the counter", L"2", true, IDCANCEL, IDD_UPDATE_GRACE, L" 2 ", L"2", false, false},
        {"accepting a grace notice deletes the counter", L"2", false, IDOK, IDD_UPDATE_GRACE, L" 2 ", L"(none)", true, true},
        {"a counter that is not a number leaves none", L"x", false, IDCANCEL, IDD_UPDATE_REQUIRED, nullptr, L"x", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreCounter(c.before);
        // Only one button is supplied; a second notice would be cancelled and then caught by the
        // count of one below.
        NoticeAnswers answers({c.button});
        const UpdateOutcome outcome = ApplyUpdatePolicy(required, false, c.manual, owner_);
        // This has to be an ASSERT, since the lines after it index the first notice.
        ASSERT_EQ(answers.Seen_().size(), 1u);
        EXPECT_EQ(answers.Seen_()[0].notice, c.notice);
        if (c.shownCount) {
            EXPECT_NE(answers.Seen_()[0].text.find(c.shownCount), std::wstring::npos) << "count shown";
        }
        EXPECT_EQ(answers.Seen_()[0].text.find(L"%"), std::wstring::npos) << "formatted with the product name";
        EXPECT_EQ(StoredCounter(), c.after);
        EXPECT_TRUE(outcome.available);
        // The two flags differ in one situation: with no grace left, declining gives accepted
        // false but still mustLogOut true.
        EXPECT_EQ(outcome.accepted, c.accepted);
        EXPECT_EQ(outcome.mustLogOut, c.mustLogOut);
    }
}

TEST_F(ClientUpdateNotices, NewerClientsAndTheTooOldAnswer)
{
    UpdatePolicy available;
    available.currentVersion = L"1.0.6";
    // Each policy is a copy of the one before plus its own changes, so a field set on an earlier
    // policy before the copy reaches the later ones too.
    UpdatePolicy described = available;
    described.description = L"Faster.\nSafer.";
    UpdatePolicy describedRequired = described;
    describedRequired.requiredVersion = L"1.1";
    // With two grace log-ins and no stored counter, the grace form of the described notice is
    // expected, not the required one.
    describedRequired.graceLogins = 2;
    struct Case {
        const char* name;
        const UpdatePolicy* policy;
        bool tooOld;
        int button;
        std::vector<UINT> shown;  // 0 for a message box
        bool available, accepted, mustLogOut;
    };
    // A default policy names no version, so any message in its two cases must come from the tooOld
    // argument alone.
    const UpdatePolicy none;
    const Case cases[] = {
        {"newer, declined", &available, false, IDCANCEL, {IDD_UPDATE_AVAILABLE}, true, false, false},
        {"newer, accepted", &available, false, IDOK, {IDD_UPDATE_AVAILABLE}, true, true, true},
        {"newer with a description", &described, false, IDCANCEL, {IDD_UPDATE_AVAILABLE_DESCRIBED}, true, false, false},
        {"required with a description", &describedRequired, false, IDCANCEL, {IDD_UPDATE_GRACE_DESCRIBED}, true, false, false},
        {"nothing newer", &none, false, IDOK, {}, false, false, false},
        {"too old at log-in and nothing newer named: message 879", &none, true, IDOK, {0}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the counter gives the grace case its full count and makes the later check for
        // "(none)" independent of the cases before it.
        StoreCounter(nullptr);
        NoticeAnswers answers({c.button});
        const UpdateOutcome outcome = ApplyUpdatePolicy(*c.policy, c.tooOld, false, owner_);
        std::vector<UINT> shown;
        for (const auto& seen : answers.Seen_()) shown.push_back(seen.notice);
        // Comparing whole lists also covers the case that must show nothing, where the expected
        // list is empty.
        EXPECT_EQ(shown, c.shown);
        if (c.policy == &described) {
            // The policy's bare line feed is expected as a carriage return and line feed in the
            // notice's control. The at() call throws if no notice was seen, where plain indexing
            // would be undefined.
            EXPECT_EQ(answers.Seen_().at(0).description, L"Faster.\r\nSafer.");
        }
        if (c.policy == &available && !shown.empty()) {
            EXPECT_EQ(answers.Seen_()[0].text.find(L"%"), std::wstring::npos);
        }
        EXPECT_EQ(outcome.available, c.available);
        EXPECT_EQ(outcome.accepted, c.accepted);
        EXPECT_EQ(outcome.mustLogOut, c.mustLogOut);
        if (c.policy == &available) {
            EXPECT_EQ(StoredCounter(), L"(none)") << "an optional update keeps no counter";
        }
    }
}

TEST_F(ClientUpdateNotices, TheUpdaterGetsTheServerAndItsExitCodeDecides)
{
    const std::wstring standIn = qpwintest::ExeFolder() + L"qpcl_updater_standin.exe";
    const std::wstring record = qpwintest::ExeFolder() + L"qpcl_updater_record.txt";
    SetEnvironmentVariableW(L"QP_UPDATER_RECORD", record.c_str());
    for (const wchar_t* code : {L"0", L"1", L"3"}) {
        SetEnvironmentVariableW(L"QP_UPDATER_EXIT", code);
        // 99 is none of the codes in the loop, so a match below proves that the call stored the
        // process's exit code.
        DWORD exitCode = 99;
        // The return value tells only whether the updater was started and waited for: it is true
        // for exit codes 1 and 3 as well. Judging the code is left to the caller.
        ASSERT_TRUE(StartUpdaterAndWait(standIn, L"127.0.0.1", 8300, &exitCode));
        EXPECT_EQ(exitCode, wcstoul(code, nullptr, 10));
        const std::string bytes = qpcltest::FileBytes(record);
        const std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        EXPECT_EQ(line, L"\"" + standIn + L"\" -ipa 127.0.0.1 -ipp 8300");
    }
    DWORD unchanged = 5;
    EXPECT_FALSE(StartUpdaterAndWait(qpwintest::ExeFolder() + L"no such updater.exe", L"h", 1, &unchanged));
    // When the program cannot be started, the caller's variable keeps its earlier value.
    EXPECT_EQ(unchanged, 5u);
    DeleteFileW(record.c_str());
    SetEnvironmentVariableW(L"QP_UPDATER_RECORD", nullptr);
    SetEnvironmentVariableW(L"QP_UPDATER_EXIT", nullptr);
    // Not logged in: the updater cannot be told the server, so the update fails with message 206.
    NoticeAnswers answers({IDOK});
    EXPECT_FALSE(RunUpdater());
    ASSERT_EQ(answers.Seen_().size(), 1u);
    // Notice 0 stands for a plain message box, one with none of the update notices' controls.
    EXPECT_EQ(answers.Seen_()[0].notice, 0u);
    EXPECT_EQ(answers.Seen_()[0].text, qpcl::LoadResString(IDS_UPDATER_FAILED));
}

}  // namespace
}  // namespace qpcl
