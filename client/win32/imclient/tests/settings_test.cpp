// Client settings on the test prefix's registry (the client-registry lock is held): the defaults of a
// fresh profile, the two on/off rules with their buffer sizes, the Run value, and the local settings
// through the registered session library QPCA32, also by their automation names.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/com_error.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/tests/client_test_env.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/tests/registration_util.h"

namespace {

using namespace qpcl;

// The tests plant text in the registry or call a setter, then read it back through the one global
// CClientSettings object, with no reload in between. The fixture deletes the stored values before
// and after each test, so a getter that finds nothing shows its default. Some settings go through
// the process's session, which UseRegisteredSession must set before they are read. The session,
// the COM apartment and the State() flag outlive a single test, so the fixture handles them as
// well as the registry.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// ForgetValues deletes these names under the product key. A name that is not there is no error,
// because the result of the delete is ignored.
constexpr const wchar_t* kValues[] = {
    L"AlwaysAccept", L"AskToSave", L"Emoticons", L"Minimized", L"Language", L"Windows Colors", L"MsgForceNoSave",
    L"ContactsFontName", L"ContactsFontHeight", L"AwayMinutes", L"SetAway", L"UseSenderFont", L"EnterKeyNewLine",
    L"PromptWhenOffline", L"EmailWhenOffline", L"ShowPresenceOpen", L"ShowPresenceClose", L"ShowFirstMessageIn",
    L"QuietUnlessAvailable", L"ComposeFontName", L"ComposeFontHeight", L"ComposeFontColor",
    L"SaveConversationPath"};

// Writes the text straight to the registry, past the setters, so that a case can plant empty,
// overlong or non-numeric text. The key is created if it is missing and opened if it exists.
void SetText(const wchar_t* key, const wchar_t* name, const std::wstring& text)
{
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    // REG_SZ data counts its terminating null in bytes: "01234" is stored as (5 + 1) * 2 = 12
    // bytes.
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
}

class SettingsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        qpcltest::UseEnglishLibrary();
        // UseRegisteredSession calls CoCreateInstance on this thread, which needs COM initialised
        // first. TearDown holds the matching CoUninitialize.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Clearing here as well as in TearDown keeps out values left by a run that was cut short
        // or by tests outside this fixture.
        ForgetValues();
        // This flag lives in the process, so deleting registry values does not reset it. The first
        // test turns it on, which would change the compose colour in a later one.
        State().useWindowsColors = false;
    }
    // The values written here stay out of the later tests of the same profile (a contacts font of -16
    // left behind made every contact tree draw larger).
    void TearDown() override
    {
        // The session has to go before CoUninitialize, which may unload the library whose code a
        // later release would call.
        CClientSession::Global().SetSession(nullptr);
        CoUninitialize();
        ForgetValues();
    }
    static void ForgetValues()
    {
        HKEY k = nullptr;
        // If the product key does not exist there is nothing to delete, and the block is skipped.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
            for (const wchar_t* name : kValues)
                RegDeleteValueW(k, name);
            // A subkey with its contents, which RegDeleteValueW cannot remove.
            RegDeleteTreeW(k, L"SortArrangeKey");
            RegCloseKey(k);
        }
        // Stands outside the block because it belongs to another key and must go even when the
        // product key is missing.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Varden Quillpost");
    }
    // The registered session library's session as the process's session.
    void UseRegisteredSession()
    {
        // CoCreateInstance finds the class through its registration, so this comes first. A failed
        // ASSERT_ returns from this helper only; the calling test goes on.
        ASSERT_EQ(qpwintest::Regsvr32(L"", L"QPCA32.dll"), 0u);
        qpcom::ComPtr<IQPSession> session;
        ASSERT_EQ(CoCreateInstance(CLSID_QPSession, nullptr, CLSCTX_INPROC_SERVER, IID_IQPSession,
                                   reinterpret_cast<void**>(session.Out())),
                  S_OK);
        CClientSession::Global().SetSession(session.Get());
    }
    CClientSettings& settings_ = CClientSettings::Global();
};

TEST_F(SettingsTest, AFreshProfileGivesTheDefaults)
{
    EXPECT_TRUE(settings_.GetAskToSave());
    EXPECT_TRUE(settings_.GetUseEmoticons());
    EXPECT_FALSE(settings_.GetAlwaysAccept());
    EXPECT_FALSE(settings_.IsSaveForbidden());
    EXPECT_FALSE(settings_.GetUseWindowsColors());
    EXPECT_FALSE(settings_.GetStartMinimized());
    EXPECT_EQ(settings_.GetLanguage(), L"");
    EXPECT_TRUE(settings_.GetShowArrangeNotice());
    EXPECT_FALSE(settings_.GetStartWithWindows());
    EXPECT_EQ(settings_.GetContactsFontName(), GetDefaultFontName());
    EXPECT_EQ(settings_.GetContactsFontHeight(), -13);

    // Everything above is read without a session. GetAwayMinutes throws when there is none, so the
    // session is set before this group.
    UseRegisteredSession();
    EXPECT_EQ(settings_.GetAwayMinutes(), 10);
    EXPECT_TRUE(settings_.GetSetAway());
    EXPECT_TRUE(settings_.GetUseSenderFont());
    EXPECT_FALSE(settings_.GetEnterKeyNewLine());
    EXPECT_TRUE(settings_.GetPromptWhenOffline());
    EXPECT_TRUE(settings_.GetEmailWhenOffline());
    EXPECT_TRUE(settings_.GetShowPresenceOpenAlert());
    EXPECT_TRUE(settings_.GetShowPresenceCloseAlert());
    EXPECT_TRUE(settings_.GetShowFirstMessageInAlert());
    EXPECT_FALSE(settings_.GetQuietUnlessAvailable());
    EXPECT_EQ(settings_.GetComposeFontName(), GetDefaultFontName());
    EXPECT_EQ(settings_.GetComposeFontHeight(), -13);
    EXPECT_EQ(settings_.GetComposeFontColor(), RGB(0, 0, 0));
    // Windows colours on and no colour of the user's own: the system's text colour.
    State().useWindowsColors = true;
    EXPECT_EQ(settings_.GetComposeFontColor(), GetSysColor(COLOR_WINDOWTEXT));
    // The Windows colours flag is still on here, so this shows that a stored colour wins over the
    // system's.
    settings_.SetComposeFontColor(RGB(1, 2, 3));
    EXPECT_EQ(settings_.GetComposeFontColor(), RGB(1, 2, 3));
}

TEST_F(SettingsTest, OnOffValuesFollowTheirRuleAndBufferSize)
{
    struct Case {
        const wchar_t* value;
        std::wstring text;
        // A member pointer lets one loop drive getters of both rules.
        bool (CClientSettings::*get)();
        bool on;
    };
    // Under the first rule everything but 0 is on, even empty text; under the second only text
    // beginning with 1 is on, so "y" is off and "10" is on. Four characters fit and five do not:
    // "1234" is read, while "00000" leaves AskToSave on although its text would mean off, which
    // shows that the default decided.
    const Case cases[] = {
        {L"Minimized", L"x", &CClientSettings::GetStartMinimized, true},       // not 0
        {L"Minimized", L"0", &CClientSettings::GetStartMinimized, false},
        {L"Minimized", L"", &CClientSettings::GetStartMinimized, true},
        {L"Minimized", L"01234", &CClientSettings::GetStartMinimized, false},  // does not fit: default
        {L"Windows Colors", L"1234", &CClientSettings::GetUseWindowsColors, true},
        {L"AskToSave", L"y", &CClientSettings::GetAskToSave, false},           // begins with 1
        {L"AskToSave", L"1", &CClientSettings::GetAskToSave, true},
        {L"AskToSave", L"0", &CClientSettings::GetAskToSave, false},
        {L"AskToSave", L"00000", &CClientSettings::GetAskToSave, true},        // does not fit: default on
        {L"Emoticons", L"10", &CClientSettings::GetUseEmoticons, true},
        {L"AlwaysAccept", L"11111", &CClientSettings::GetAlwaysAccept, false}, // does not fit: default off
        {L"MsgForceNoSave", L"1", &CClientSettings::IsSaveForbidden, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.value) + L"=" + c.text);
        // Each case overwrites the one before it, and the getter has to see the new text on its
        // very next call.
        SetText(kProductKey, c.value, c.text);
        EXPECT_EQ((settings_.*c.get)(), c.on);
    }
    SetText(kProductKey, L"Language", L"ZHTW");
    EXPECT_EQ(settings_.GetLanguage(), L"ZHTW");
    SetText(kProductKey, L"Language", L"ABCDEF");  // six characters do not fit: empty
    EXPECT_EQ(settings_.GetLanguage(), L"");
    // Text that is no number gives the default height, not 0.
    SetText(kProductKey, L"ContactsFontHeight", L"abc");
    EXPECT_EQ(settings_.GetContactsFontHeight(), -13);
    SetText(kProductKey, L"ContactsFontHeight", L"-16");
    EXPECT_EQ(settings_.GetContactsFontHeight(), -16);

    // The cases above left "01234" here, which reads as off, so reading on proves that the setter
    // replaced it. AskToSave likewise was left with "00000", which reads as on, and is therefore
    // set to off.
    settings_.SetStartMinimized(true);
    EXPECT_TRUE(settings_.GetStartMinimized());
    settings_.SetAskToSave(false);
    EXPECT_FALSE(settings_.GetAskToSave());
    // Off comes first because on is the default: reading on from a fresh profile would prove
    // nothing.
    settings_.SetShowArrangeNotice(false);
    EXPECT_FALSE(settings_.GetShowArrangeNotice());
    settings_.SetShowArrangeNotice(true);
    EXPECT_TRUE(settings_.GetShowArrangeNotice());
}

TEST_F(SettingsTest, TheRunValueStartsThisProgram)
{
    // Taken at run time, because the Run value counts as on only if it names the running program's
    // own path.
    const std::wstring me = ProgramPath();
    struct Case {
        std::wstring text;
        bool on;
    };
    // A quoted path ends at its closing quote, so the arguments after it do not matter; a bare
    // path matches too.
    const Case cases[] = {
        {L"\"" + me + L"\" /minimized", true},
        {me, true},
        {L"C:\\elsewhere\\QPCL32.EXE", false},
        {L"\"" + std::wstring(400, L'x') + L"\"", false},  // longer than the path buffer
        {L"", false},
    };
    for (const Case& c : cases) {
        // The trace shows the length in place of the text: the case of 400 x's appears as 402,
        // quotes included.
        SCOPED_TRACE(c.text.size());
        SetText(kRunKey, L"Varden Quillpost", c.text);
        EXPECT_EQ(settings_.GetStartWithWindows(), c.on);
    }
    // The last case left an empty value behind, so this call has something to remove and the next
    // one does not.
    settings_.SetStartWithWindows(false);
    EXPECT_FALSE(settings_.GetStartWithWindows());
    settings_.SetStartWithWindows(false);  // nothing to delete: nothing happens
    settings_.SetStartWithWindows(true);
    EXPECT_TRUE(settings_.GetStartWithWindows());
}

TEST_F(SettingsTest, LocalSettingsNeedASessionAndAnswerToTheirAutomationNames)
{
    // SetUp sets no session and TearDown clears it, so none is present here. If the call returns,
    // ADD_FAILURE records that and the test carries on.
    try {
        settings_.GetAwayMinutes();
        ADD_FAILURE() << "no error without a session";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Code(), E_POINTER);
    }
    UseRegisteredSession();
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        // Kept apart from value because the text can come back in another form: "2" returns as "1"
        // and "  0" without its blanks.
        const wchar_t* readBack;
    };
    // Names match without regard to case, as "awayminutes" shows.
    const Case cases[] = {
        {L"awayminutes", L"25", L"25"},
        {L"UseEmoticons", L"true", L"0"},  // parses as 0: off
        {L"UseEmoticons", L"2", L"1"},
        {L"SetAway", L"  0", L"0"},
        {L"ComposeFontName", L"Courier New", L"Courier New"},
        {L"ComposeFontHeight", L"-20", L"-20"},
        {L"MessageInSound", L"C:\\sounds\\in.wav", L"C:\\sounds\\in.wav"},
        {L"Language", L"DE", L"DE"},
        {L"ConversationSavePath", L"C:\\saved", L"C:\\saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(settings_.SetSetting(c.name, c.value));
        // No case expects "?", so a name that gives no value fails as a mismatch.
        EXPECT_EQ(settings_.GetSetting(c.name).value_or(L"?"), c.readBack);
    }
    // The value set as "awayminutes" is seen by the typed getter, so both ways reach the same
    // setting.
    EXPECT_EQ(settings_.GetAwayMinutes(), 25);
    EXPECT_FALSE(settings_.GetSetAway());
    EXPECT_FALSE(settings_.GetSetting(L"AlwaysAccept").has_value());  // not an automation name
    // An unknown name is reported by the return value, not by an exception.
    EXPECT_FALSE(settings_.SetSetting(L"NoSuchSetting", L"1"));
}

}  // namespace
