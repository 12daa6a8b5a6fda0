// The presence pieces against the agent fixture, in this process: the status list built from a user's
// saved statuses, and the privacy lists loaded and saved.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/privacy_lists.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/tests/provider_test_env.h"

namespace {

using namespace qpcltest;
using qpcom::ComPtr;

class PresenceTest : public ProviderTest {
  protected:
    // Sets the saved statuses stored for `name` in the directory ("kind;title;reply" records, tab
    // separated; empty removes them).
    void StoreStatuses(const std::string& name, const std::string& records)
    {
        ASSERT_EQ(fixture_.Control("modify " + fixture_.User(name).dn + " vqpCustomStatusList" +
                                   (records.empty() ? "" : " " + records)),
                  "ok");
    }
    static std::vector<std::pair<int, std::wstring>> Entries()
    {
        std::vector<std::pair<int, std::wstring>> entries;
        for (const qpcl::CSavedStatus& s : qpcl::CClientSettings::Global().Statuses())
            entries.emplace_back(static_cast<int>(s.state), s.title);
        return entries;
    }
    static ComPtr<IQPUserSettings> SettingsOf(IQPUser* user)
    {
        return ComPtr<IQPUserSettings>::Adopt(qpcl::wrap::GetUserSettings(user));
    }
};

TEST_F(PresenceTest, TheStatusListHoldsTheStandardEntriesAndTheSavedStatusesInOrder)
{
    const std::wstring offline = qpcl::LoadResString(IDS_APPEAR_OFFLINE);
    struct Case {
        const char* user;
        std::string saved;  // as stored in the directory
        long customCreated;
        std::vector<std::pair<int, std::wstring>> entries;
    };
    const Case cases[] = {
        // Never made a status: the four defaults.
        {"w360", "", 0, {{64, L"Available"}, {8, L"Busy"}, {16, L"Away"}, {1, offline}}},
        // Made some and removed them all: the two standard entries alone.
        {"w361", "", 1, {{64, L"Available"}, {1, offline}}},
        // Busy titles that differ from alphabetical order only in letter case.
        {"w362", "4;Out;back at two\t3;Meeting;\t3;call;", 1,
         {{64, L"Available"}, {8, L"call"}, {8, L"Meeting"}, {16, L"Out"}, {1, offline}}},
    };
    EXPECT_EQ(qpcl::CClientSettings::Global().RefreshSavedStatuses(), 0) << "nobody logged in";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        StoreStatuses(c.user, c.saved);
        ComPtr<IQPUser> user = LogIn(c.user);
        ASSERT_TRUE(user);
        ComPtr<IQPUserSettings> settings = SettingsOf(user.Get());
        ASSERT_TRUE(settings);
        ASSERT_EQ(settings->SetCustomCreated(c.customCreated), S_OK);
        EXPECT_EQ(qpcl::CClientSettings::Global().RefreshSavedStatuses(), static_cast<long>(c.entries.size()));
        EXPECT_EQ(Entries(), c.entries);
        if (c.user == std::string("w362")) {
            QPPresenceState state = QPPrsInvalid;
            std::wstring title, reply;
            qpcl::CClientSettings::Global().GetSavedStatus(3, &state, &title, &reply);
            EXPECT_EQ(state, QPPrsAway);
            EXPECT_EQ(reply, L"back at two");
        }
        settings.Reset();
        user->Logout();
        user.Reset();
        Session().ReleaseUser();
    }
    EXPECT_EQ(qpcl::CClientSettings::Global().RefreshSavedStatuses(), 0);
}

TEST_F(PresenceTest, PrivacyListsSendOnlyTheMarkedChanges)
{
    qpcl::CClientSettings& settings = qpcl::CClientSettings::Global();
    qpcl::CPrivacyList& allowed = qpcl::PrivacyAllowedList();
    qpcl::CPrivacyList& denied = qpcl::PrivacyDeniedList();
    EXPECT_EQ(settings.LoadPrivacyAllowedList(allowed), 0) << "nobody logged in";
    EXPECT_EQ(allowed.Count(), 0u);

    ComPtr<IQPUser> user = LogIn("w363");
    ASSERT_TRUE(user);
    const auto reload = [&] {
        allowed.DeleteAll();
        denied.DeleteAll();
        EXPECT_EQ(settings.LoadPrivacyAllowedList(allowed), 0);
        EXPECT_EQ(settings.LoadPrivacyDeniedList(denied), 0);
    };
    const auto names = [](qpcl::CPrivacyList& list) {
        std::vector<std::wstring> shown;
        for (size_t i = 0; i < list.Count(); ++i)
            shown.push_back(list.At(i).everyoneElse ? L"*" : list.At(i).name);
        return shown;
    };
    // A run before this one may have left entries: remove them first.
    reload();
    for (size_t i = 0; i < allowed.Count(); ++i) allowed.At(i).removed = !allowed.At(i).everyoneElse;
    EXPECT_EQ(settings.SavePrivacyAllowedList(allowed), 0);
    reload();
    EXPECT_EQ(names(allowed), std::vector<std::wstring>{L"*"}) << "everyone else is allowed by default";
    EXPECT_TRUE(names(denied).empty());

    // One row added, one added and removed again: only the first reaches the server.
    const auto row = [&](const wchar_t* id) {
        auto entry = std::make_unique<qpcl::CPrivacyEntry>();
        entry->contact = ComPtr<IQPContact>::Adopt(Session().LookupUser(id));
        EXPECT_TRUE(entry->contact);
        entry->name = qpcl::GetContactDisplayName(entry->contact.Get()).Text();
        entry->added = 1;
        return entry;
    };
    const std::wstring kept = Wide(fixture_.User("w364").name);
    allowed.Append(row(kept.c_str())).added = 1;
    allowed.Append(row(Wide(fixture_.User("w365").name).c_str())).removed = 1;
    EXPECT_EQ(settings.SavePrivacyAllowedList(allowed), 0);
    reload();
    ASSERT_EQ(allowed.Count(), 2u);
    EXPECT_EQ(allowed.At(0).name, qpcl::GetContactDisplayName(ComPtr<IQPContact>::Adopt(Session().LookupUser(kept.c_str())).Get()).Text());
    EXPECT_TRUE(allowed.EveryoneElse() != nullptr);

    // Everyone else denied: the row is in the denied list only.
    auto everyone = std::make_unique<qpcl::CPrivacyEntry>();
    everyone->everyoneElse = 1;
    denied.Append(std::move(everyone));
    EXPECT_EQ(settings.SavePrivacyDeniedList(denied), 0);
    reload();
    EXPECT_EQ(allowed.EveryoneElse(), nullptr);
    ASSERT_NE(denied.EveryoneElse(), nullptr);

    // Back to the defaults for a later run.
    for (size_t i = 0; i < allowed.Count(); ++i) allowed.At(i).removed = 1;
    auto back = std::make_unique<qpcl::CPrivacyEntry>();
    back->everyoneElse = 1;
    allowed.Append(std::move(back));
    EXPECT_EQ(settings.SavePrivacyAllowedList(allowed), 0);
    reload();
    EXPECT_EQ(names(allowed), std::vector<std::wstring>{L"*"});
    allowed.DeleteAll();
    denied.DeleteAll();
    user->Logout();
}

}  // namespace
