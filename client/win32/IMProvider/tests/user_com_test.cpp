// The user object's own data through the provider under Wine against the agent fixture, in the engine's
// memory-test mode with no report allowed: identity, names and presence as the seeded user holds them,
// limits and rights as the directory sets them, the user's conference list, the password check and a
// password change round trip, and null outputs refused.
#include <gtest/gtest.h>

#include <string>

#include "client/win32/IMProvider/tests/contact_test_text.h"
#include "client/win32/IMProvider/tests/provider_fixture.h"

namespace {

using qpcptest::Bstr;
using qpcptest::ComPtr;
using qpcptest::Wide;

class UserComTest : public qpcptest::ProviderComTest {
  protected:
    // A login of `name` with `password` at the TLS agent; S_OK or the failure.
    HRESULT LoginWith(const std::string& name, const wchar_t* password, ComPtr<IQPUser>* user)
    {
        QPLoginStruct login = LoginFor(name, fixture_.Port("tls"), 0);
        const HRESULT hr = provider_->Login(&login, Bstr(password).Get(), user->Out());
        Free(login);
        return hr;
    }
    LONG LastValue()
    {
        LONG value = 0;
        provider_->GetLastErrorValue(&value);
        return value;
    }
};

using TextSlot = HRESULT (STDMETHODCALLTYPE IQPContact::*)(BSTR*);

TEST_F(UserComTest, ReadsTheSeededUsersValuesLimitsAndRights)
{
    StartWithAgents();
    Modify("w181", "vqpMaxContacts", "7");
    Modify("w181", "vqpMaxFolders", "3");
    Modify("w181", "vqpQuery", "1");
    Modify("w181", "vqpPasswordChange", "");
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w181", &user), S_OK);
    const std::wstring dn = Wide(Dn("w181"));

    // The agent names no login ID and the user has no default host: the ID is the DN, its display form the
    // CN. The seeded entry has given name and surname but no full name.
    const struct {
        const char* slot;
        TextSlot read;
        std::wstring text;
    } texts[] = {
        {"GetUserID", &IQPContact::GetUserID, dn},
        {"GetDisplayUserID", &IQPContact::GetDisplayUserID, L"w181"},
        {"GetUserDN", &IQPContact::GetUserDN, dn},
        {"GetFirstName", &IQPContact::GetFirstName, L"w181"},
        {"GetLastName", &IQPContact::GetLastName, L"w181"},
        {"GetDisplayName", &IQPContact::GetDisplayName, L""},
        {"GetFullName", &IQPContact::GetFullName, L""},
        {"GetAvailabilityText", &IQPContact::GetAvailabilityText, L""},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.slot);
        Bstr text;
        ASSERT_EQ((user.Get()->*t.read)(text.Out()), S_OK);
        EXPECT_NE(text.Get(), nullptr);
        EXPECT_EQ(std::wstring(text.Text()), t.text);
    }
    // The DN the agent found is the one the cached login keeps (the login named none).
    QPLoginStruct cached{};
    ASSERT_EQ(provider_->GetCachedLogin(&cached), S_OK);
    EXPECT_EQ(std::wstring(cached.strUserDN ? cached.strUserDN : L""), dn);
    Free(cached);

    QPPresenceState state = QPPrsInvalid;
    ASSERT_EQ(user->GetAvailability(&state), S_OK);
    EXPECT_EQ(state, QPPrsAvailable);
    ASSERT_EQ(user->SetAvailability(QPPrsBusy, Bstr(L"In a meeting").Get(), Bstr(L"").Get()), S_OK);
    ASSERT_EQ(user->GetAvailability(&state), S_OK);
    EXPECT_EQ(state, QPPrsBusy);
    Bstr statusText;
    ASSERT_EQ(user->GetAvailabilityText(statusText.Out()), S_OK);
    EXPECT_STREQ(statusText.Text(), L"In a meeting");

    LONG total = -1, most = -1;
    ASSERT_EQ(user->GetContactListLimits(&total, &most), S_OK);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(most, 7);
    ASSERT_EQ(user->GetContactFolderLimits(&total, &most), S_OK);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(most, 3);
    const struct {
        const char* slot;
        HRESULT (STDMETHODCALLTYPE IQPUser::*read)(LONG*);
        LONG value;
    } flags[] = {
        {"CanSearch", &IQPUser::CanSearch, 1},
        {"CanModifyPassword", &IQPUser::CanModifyPassword, 0},
        {"CanSearchArchive", &IQPUser::CanSearchArchive, 0},
        {"GetConferenceCount", &IQPUser::GetConferenceCount, 0},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.slot);
        LONG value = -1;
        ASSERT_EQ((user.Get()->*f.read)(&value), S_OK);
        EXPECT_EQ(value, f.value);
    }

    // Without archive rights there is no archive agent to name.
    Bstr archive;
    LONG port = 5;
    EXPECT_EQ(user->GetArchiveServer(archive.Out(), &port), E_FAIL);
    EXPECT_EQ(archive.Get(), nullptr);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(LastError(), QPErrAdminLocked);
    // Nor may the password be checked or changed.
    EXPECT_EQ(user->ValidatePassword(Password("w181").Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrAdminLocked);
    EXPECT_EQ(user->ChangePassword(Password("w181").Get(), Bstr(L"w181-new").Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrAdminLocked);

    // The version policy the agent sends: every text is handed out, empty or not.
    Bstr version, date, available, availableDate, description;
    LONG grace = -1;
    ASSERT_EQ(user->GetAutoUpdateSettings(version.Out(), date.Out(), available.Out(), availableDate.Out(),
                                          description.Out(), &grace),
              S_OK);
    for (const Bstr* text : {&version, &date, &available, &availableDate, &description})
        EXPECT_NE(text->Get(), nullptr);
    EXPECT_GE(grace, 0);

    EXPECT_EQ(user->GetIPAddress(archive.Out()), E_NOTIMPL);
    EXPECT_EQ(user->Logout(), S_OK);
}

TEST_F(UserComTest, ConferenceListHoldsTheUsersConferencesInOrder)
{
    StartWithAgents();
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w182", &user), S_OK);
    ComPtr<IQPConference> first, second;
    ASSERT_EQ(user->CreateConference(first.Out()), S_OK);
    ASSERT_EQ(first->AddParticipant(Bstr(Wide(Dn("w183")).c_str()).Get()), S_OK);
    ASSERT_EQ(user->CreateConference(second.Out()), S_OK);
    LONG count = -1;
    ASSERT_EQ(user->GetConferenceCount(&count), S_OK);
    EXPECT_EQ(count, 2);

    // Index 0 is the first conference made: it has w183 as its second participant.
    ComPtr<IQPConference> found;
    ASSERT_EQ(user->GetConference(0, found.Out()), S_OK);
    ASSERT_NE(found.Get(), nullptr);
    LONG participants = 0;
    ASSERT_EQ(found->GetParticipantCount(&participants), S_OK);
    EXPECT_EQ(participants, 2);
    found.Reset();

    for (LONG index : {2L, -1L}) {
        SCOPED_TRACE(index);
        ComPtr<IQPConference> none;
        EXPECT_EQ(user->GetConference(index, none.Out()), E_FAIL);
        EXPECT_EQ(none.Get(), nullptr);
        EXPECT_EQ(LastValue(), 0xD116);
    }

    // A conference no one holds any more leaves the list.
    first.Reset();
    ASSERT_EQ(user->GetConferenceCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(user->GetConference(0, found.Out()), S_OK);
    ASSERT_EQ(found->GetParticipantCount(&participants), S_OK);
    EXPECT_EQ(participants, 1);
    found.Reset();
    second.Reset();
    EXPECT_EQ(user->Logout(), S_OK);
}

TEST_F(UserComTest, PasswordIsCheckedAndChangedRoundTrip)
{
    StartWithAgents();
    Modify("w184", "vqpPasswordChange", "1");
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginWith("w184", L"w184-pw", &user), S_OK);
    LONG allowed = 0;
    ASSERT_EQ(user->CanModifyPassword(&allowed), S_OK);
    EXPECT_EQ(allowed, 1);

    // The directory checks the password given against the user's entry.
    EXPECT_EQ(user->ValidatePassword(Bstr(L"w184-pw").Get()), S_OK);
    EXPECT_EQ(user->ValidatePassword(Bstr(L"wrong").Get()), E_FAIL);
    EXPECT_NE(LastValue(), 0);
    EXPECT_EQ(user->ValidatePassword(Bstr(L"").Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrParameter);
    EXPECT_EQ(user->ChangePassword(Bstr(L"w184-pw").Get(), Bstr(L"").Get()), E_FAIL);
    EXPECT_EQ(LastError(), QPErrParameter);
    EXPECT_EQ(user->ChangePassword(Bstr(L"wrong").Get(), Bstr(L"w184-new").Get()), E_FAIL);

    ASSERT_EQ(user->ChangePassword(Bstr(L"w184-pw").Get(), Bstr(L"w184-new").Get()), S_OK);
    EXPECT_EQ(user->Logout(), S_OK);
    user.Reset();
    EXPECT_EQ(LoginWith("w184", L"w184-pw", &user), E_FAIL);
    EXPECT_EQ(user.Get(), nullptr);
    ASSERT_EQ(LoginWith("w184", L"w184-new", &user), S_OK);
    EXPECT_EQ(user->ValidatePassword(Bstr(L"w184-new").Get()), S_OK);
    ASSERT_EQ(user->ChangePassword(Bstr(L"w184-new").Get(), Bstr(L"w184-pw").Get()), S_OK);
    EXPECT_EQ(user->Logout(), S_OK);
    user.Reset();
    ASSERT_EQ(LoginWith("w184", L"w184-pw", &user), S_OK);
    EXPECT_EQ(user->Logout(), S_OK);
}

TEST_F(UserComTest, NullOutputsAreRefused)
{
    StartWithAgents();
    ComPtr<IQPUser> user;
    ASSERT_EQ(LoginUser("w185", &user), S_OK);
    IQPUser* u = user.Get();
    Bstr text;
    LONG number = 0;
    const struct {
        const char* slot;
        HRESULT hr;
    } calls[] = {
        {"GetUserID", u->GetUserID(nullptr)},
        {"GetDisplayUserID", u->GetDisplayUserID(nullptr)},
        {"GetUserDN", u->GetUserDN(nullptr)},
        {"GetDisplayName", u->GetDisplayName(nullptr)},
        {"GetFullName", u->GetFullName(nullptr)},
        {"GetFirstName", u->GetFirstName(nullptr)},
        {"GetLastName", u->GetLastName(nullptr)},
        {"GetAvailability", u->GetAvailability(nullptr)},
        {"GetAvailabilityText", u->GetAvailabilityText(nullptr)},
        {"GetConferenceCount", u->GetConferenceCount(nullptr)},
        {"GetConference", u->GetConference(0, nullptr)},
        {"CanSearch", u->CanSearch(nullptr)},
        {"CanSearchArchive", u->CanSearchArchive(nullptr)},
        {"CanModifyPassword", u->CanModifyPassword(nullptr)},
        {"GetContactListLimits total", u->GetContactListLimits(nullptr, &number)},
        {"GetContactListLimits most", u->GetContactListLimits(&number, nullptr)},
        {"GetContactFolderLimits total", u->GetContactFolderLimits(nullptr, &number)},
        {"GetContactFolderLimits most", u->GetContactFolderLimits(&number, nullptr)},
        {"GetArchiveServer address", u->GetArchiveServer(nullptr, &number)},
        {"GetArchiveServer port", u->GetArchiveServer(text.Out(), nullptr)},
        {"GetAutoUpdateSettings grace", u->GetAutoUpdateSettings(text.Out(), text.Out(), text.Out(), text.Out(),
                                                                 text.Out(), nullptr)},
        {"GetAutoUpdateSettings description",
         u->GetAutoUpdateSettings(text.Out(), text.Out(), text.Out(), text.Out(), nullptr, &number)},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(c.hr, E_POINTER);
    }
    EXPECT_EQ(text.Get(), nullptr);
    EXPECT_EQ(user->Logout(), S_OK);
}

}  // namespace
