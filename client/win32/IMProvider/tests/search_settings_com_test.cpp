// User searches and the user settings object through the provider under Wine against the agent fixture,
// in the engine's memory-test mode with no report allowed: searches that find users (given as contacts),
// a stop from another thread, a refused search; saved statuses with their presence mappings both ways,
// privacy entries with their locked flags, "CustomCreated", and the settings object the user object
// keeps until a connection loss.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "client/win32/IMProvider/tests/event_sink.h"
#include "client/win32/IMProvider/tests/contact_test_text.h"
#include "client/win32/IMProvider/tests/provider_fixture.h"

namespace {

using qpcptest::Bstr;
using qpcptest::ComPtr;
using qpcptest::DnOf;
using qpcptest::Wide;
using qpcptest::EventSink;

using SearchSettingsComTest = qpcptest::ProviderComTest;

TEST_F(SearchSettingsComTest, SearchesFindUsersAsContacts)
{
    StartWithAgents();
    Modify("w156", "vqpQuery", "");
    Modify("w156", "vqpScopeProfileDN", "");
    Modify("w152", "vqpQuery", "1");
    const std::string suffix = Dn("w152").substr(Dn("w152").find("ou=users,") + 9);
    Modify("w152", "vqpScopeProfileDN", "cn=scope,ou=system," + suffix);
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w152", &user), S_OK);
    ComPtr<IQPUserSearch> search;
    ASSERT_EQ(user->CreateUserSearch(search.Out()), S_OK);

    LONG count = -1;
    ASSERT_EQ(search->BasicSearch(Bstr(L"w153").Get(), &count), S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IQPContact> found;
    ASSERT_EQ(search->GetResult(0, found.Out()), S_OK);
    EXPECT_EQ(DnOf(found.Get()), Wide(Dn("w153")));
    LONG listed = -1;
    EXPECT_EQ(found->IsInContactList(&listed), S_OK);
    EXPECT_EQ(listed, 0);
    ComPtr<IQPContact> none;
    EXPECT_EQ(search->GetResult(count, none.Out()), E_FAIL);
    EXPECT_EQ(none.Get(), nullptr);

    // The full form: an operator that is none of the three searches as begins-with, like StartsWith.
    ASSERT_EQ(search->Search(QPSearchStartsWith, Bstr(L"w15").Get(), static_cast<QPSearchOperator>(3),
                             Bstr(L"w155").Get(), QPSearchEquals, nullptr, QPSearchContains, nullptr, QPSearchContains,
                             Bstr(L"").Get(), &count),
              S_OK);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(search->GetResult(0, found.Out()), S_OK);
    EXPECT_EQ(DnOf(found.Get()), Wide(Dn("w155")));
    ASSERT_EQ(search->Search(QPSearchEquals, nullptr, QPSearchEquals, nullptr, QPSearchEquals, Bstr(L"w154").Get(),
                             QPSearchEquals, nullptr, QPSearchEquals, nullptr, &count),
              S_OK);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(search->GetResult(0, found.Out()), S_OK);
    EXPECT_EQ(DnOf(found.Get()), Wide(Dn("w154")));

    // A stop from another thread while a search waits: the wait ends with S_OK and the count so far.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(search->Stop(), S_OK);
    });
    count = -1;
    EXPECT_EQ(search->BasicSearch(Bstr(L"w9").Get(), &count), S_OK);
    stopper.join();
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 10);
    // The search can run again after the stop.
    EXPECT_EQ(search->BasicSearch(Bstr(L"w9").Get(), &count), S_OK);
    EXPECT_EQ(count, 10);  // w90 ... w99 (the fixture has no w9xx users)
    // A query of nothing but asterisks is no query: the engine refuses to start it.
    EXPECT_EQ(search->BasicSearch(Bstr(L"**").Get(), &count), E_FAIL);
    EXPECT_EQ(count, 0);

    // A user the administrator does not let search gets no search object.
    search.Reset();
    found.Reset();
    EXPECT_EQ(user->Logout(), S_OK);
    user.Reset();
    ASSERT_EQ(LoginUser("w156", &user), S_OK);
    EXPECT_EQ(user->CreateUserSearch(search.Out()), E_FAIL);
    EXPECT_EQ(search.Get(), nullptr);
    EXPECT_EQ(LastError(), QPErrAdminLocked);
    EXPECT_EQ(user->Logout(), S_OK);
    user.Reset();

    // A search the agent fails (its scope profile does not exist) ends with the agent's result, which
    // gives the reason: E_FAIL, no users.
    Modify("w156", "vqpQuery", "1");
    Modify("w156", "vqpScopeProfileDN", "cn=missing,ou=system," + suffix);
    ASSERT_EQ(LoginUser("w156", &user), S_OK);
    ASSERT_EQ(user->CreateUserSearch(search.Out()), S_OK);
    count = -1;
    EXPECT_EQ(search->BasicSearch(Bstr(L"w9").Get(), &count), E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(LastError(), QPErrObjectNotFound);
    LONG value = 0;
    provider_->GetLastErrorValue(&value);
    EXPECT_EQ(value, 0xD124);
    search.Reset();
    EXPECT_EQ(user->Logout(), S_OK);
}

TEST_F(SearchSettingsComTest, SavedStatusesRoundTripWithTheirPresence)
{
    StartWithAgents();
    Modify("w147", "vqpCustomStatusList", "2;Lunch;Back at one\t3;Busy day;Later");
    Modify("w147", "vqpClientSettings", "");
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w147", &user), S_OK);
    ComPtr<IQPUserSettings> settings, same;
    ASSERT_EQ(user->GetUserSettings(settings.Out()), S_OK);
    ASSERT_EQ(user->GetUserSettings(same.Out()), S_OK);
    EXPECT_EQ(settings.Get(), same.Get());
    LONG flag = -1;
    EXPECT_EQ(settings->CanModifySavedStatusList(&flag), S_OK);
    EXPECT_EQ(flag, 1);

    const auto status = [&](LONG index) {
        QPPresenceState state = QPPrsInvalid;
        Bstr title, reply;
        const HRESULT hr = settings->GetSavedStatus(index, &state, title.Out(), reply.Out());
        if (hr != S_OK) return std::wstring(L"failed");
        return std::to_wstring(state) + L"|" + title.Text() + L"|" + reply.Text();
    };
    LONG count = -1;
    ASSERT_EQ(settings->GetSavedStatusCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(status(0), L"64|Lunch|Back at one");
    EXPECT_EQ(status(1), L"8|Busy day|Later");
    EXPECT_EQ(status(2), L"failed");

    // Every presence written reads back as itself; one with no engine number reads back as unknown.
    const struct {
        QPPresenceState written, read;
        const wchar_t* title;
    } cases[] = {
        {QPPrsAway, QPPrsAway, L"Away a bit"},   {QPPrsIdle, QPPrsIdle, L"Idling"},
        {QPPrsOffline, QPPrsOffline, L"Gone"},   {QPPrsAvailable, QPPrsAvailable, L"Here"},
        {QPPrsBlocked, QPPrsUnknown, L"Blocked"}, {QPPrsInvalid, QPPrsUnknown, L"Invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_EQ(settings->CreateSavedStatus(c.written, Bstr(c.title).Get(), Bstr(L"reply").Get()), S_OK);
        ASSERT_EQ(settings->GetSavedStatusCount(&count), S_OK);
        EXPECT_EQ(status(count - 1), std::to_wstring(c.read) + L"|" + c.title + L"|reply");
    }
    EXPECT_EQ(settings->SetSavedStatus(0, QPPrsBusy, Bstr(L"Lunch").Get(), Bstr(L"").Get()), S_OK);
    EXPECT_EQ(status(0), L"8|Lunch|");
    EXPECT_EQ(settings->CreateSavedStatus(QPPrsBusy, Bstr(L"LUNCH").Get(), nullptr), E_FAIL);
    EXPECT_EQ(LastError(), QPErrDuplicateStatus);
    EXPECT_EQ(settings->RemoveSavedStatus(1), S_OK);
    EXPECT_EQ(status(1), L"16|Away a bit|reply");

    // "CustomCreated": 0 while never written, then what was written.
    LONG created = -1;
    EXPECT_EQ(settings->GetCustomCreated(&created), S_OK);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(settings->SetCustomCreated(1), S_OK);
    EXPECT_EQ(settings->GetCustomCreated(&created), S_OK);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(settings->SetCustomCreated(0), S_OK);
    EXPECT_EQ(settings->GetCustomCreated(&created), S_OK);
    EXPECT_EQ(created, 0);
    same.Reset();
    settings.Reset();
    EXPECT_EQ(user->Logout(), S_OK);
}

TEST_F(SearchSettingsComTest, PrivacyEntriesAndASettingsObjectPerConnection)
{
    StartWithAgents();
    Modify("w151", "vqpBlockingAllowList", Dn("w148"));
    Modify("w151", "vqpBlockingAdminAllowList", Dn("w149"));
    Modify("w151", "vqpBlockingDenyList", "");
    Modify("w151", "vqpBlocking", "");
    const std::string started = fixture_.Control("agent");
    ASSERT_EQ(started.rfind("ok ", 0), 0u) << started;
    const std::string port = started.substr(3);
    auto sink = ComPtr<EventSink>::Adopt(EventSink::Create());
    qpcptest::Advise(provider_.Get(), sink->Unknown());
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w151", &user, static_cast<uint16_t>(std::stoul(port))), S_OK);
    ComPtr<IQPUserSettings> settings;
    ASSERT_EQ(user->GetUserSettings(settings.Out()), S_OK);

    LONG flag = -1, count = -1;
    EXPECT_EQ(settings->CanModifyPrivacyList(&flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(settings->GetPrivacyDefaultDeny(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(settings->GetPrivacyAllowedCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    const struct {
        LONG index;
        const char* user;
        LONG locked;
    } entries[] = {{0, "w148", 0}, {1, "w149", 1}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.user);
        ComPtr<IQPContact> entry;
        LONG locked = -1;
        ASSERT_EQ(settings->GetPrivacyAllowedEntry(e.index, entry.Out(), &locked), S_OK);
        EXPECT_EQ(DnOf(entry.Get()), Wide(Dn(e.user)));
        EXPECT_EQ(locked, e.locked);
    }
    ComPtr<IQPContact> entry;
    LONG locked = -1;
    EXPECT_EQ(settings->GetPrivacyAllowedEntry(2, entry.Out(), &locked), E_FAIL);
    EXPECT_EQ(entry.Get(), nullptr);

    // A null contact: E_INVALIDARG, the last error as it was.
    const long before = LastError();
    EXPECT_EQ(settings->RemovePrivacyAllowedEntry(nullptr), E_INVALIDARG);
    EXPECT_EQ(LastError(), before);

    // The administrator's entry cannot be removed; a contact of the user's is added and removed.
    ASSERT_EQ(settings->GetPrivacyAllowedEntry(1, entry.Out(), &locked), S_OK);
    EXPECT_EQ(settings->RemovePrivacyAllowedEntry(entry.Get()), E_FAIL);
    ComPtr<IQPContact> w150;
    ASSERT_EQ(user->LookupUser(Bstr(L"w150").Get(), w150.Out()), S_OK);
    EXPECT_EQ(settings->CreatePrivacyDeniedEntry(w150.Get()), S_OK);
    EXPECT_EQ(settings->CreatePrivacyDeniedEntry(w150.Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrDuplicateContact);
    ASSERT_EQ(settings->GetPrivacyDeniedCount(&count), S_OK);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(settings->GetPrivacyDeniedEntry(0, entry.Out(), &locked), S_OK);
    EXPECT_EQ(DnOf(entry.Get()), Wide(Dn("w150")));
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(settings->RemovePrivacyDeniedEntry(entry.Get()), S_OK);
    ASSERT_EQ(settings->GetPrivacyDeniedCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(settings->SetPrivacyDefaultDeny(1), S_OK);
    EXPECT_EQ(settings->GetPrivacyDefaultDeny(&flag), S_OK);
    EXPECT_EQ(flag, 1);

    // The same object until the connection is lost, then a new one.
    ComPtr<IQPUserSettings> same;
    ASSERT_EQ(user->GetUserSettings(same.Out()), S_OK);
    EXPECT_EQ(same.Get(), settings.Get());
    ASSERT_EQ(fixture_.Control("stop " + port), "ok");
    ASSERT_TRUE(sink->WaitFor(1));
    ComPtr<IQPUserSettings> fresh;
    ASSERT_EQ(user->GetUserSettings(fresh.Out()), S_OK);
    EXPECT_NE(fresh.Get(), settings.Get());
    fresh.Reset();
    same.Reset();
    settings.Reset();
    entry.Reset();
    w150.Reset();
    user.Reset();
}

}  // namespace
