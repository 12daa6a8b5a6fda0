// QPCA32.dll as COM clients see it under Wine: registered with regsvr32 in the test prefix (every test of
// this program holds the client-registry lock) beside the provider QPCP32 and a test-only provider; its
// registry keys and type library, provider discovery, the relay of provider events and local settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/tests/session_sink.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace {

using qpcom::Bstr;
using qpcom::ComPtr;
using qpcatest::Advise;
using qpcatest::ExeFolder;
using qpcatest::Regsvr32;
using qpcatest::Sink;

constexpr wchar_t kProvidersKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kOurProvider[] = L"{2E71842B-AAC2-41B5-9188-28ECB5847FD7}";
// Its text sorts before kOurProvider and the tests list it first, so discovery meets it first. The
// expected names in the discovery test depend on that.
constexpr wchar_t kTestProvider[] = L"{0D5C9A61-4B7E-4F0A-9E1C-6A2B3C4D5E01}";
// The same path as kProvidersKey but used under HKEY_CURRENT_USER, while the provider list is
// under HKEY_LOCAL_MACHINE. Deleting one tree leaves the other alone.
constexpr wchar_t kPreferencesKey[] = L"SOFTWARE\\Varden\\Quillpost";

// Reads the key's default value when name is null. An absent value gives "<missing>" and a stored
// empty text gives "", so tests can tell the two apart.
std::wstring RegText(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

// Creates the key and its missing parents, and writes the default value when name is null. The
// ASSERT leaves only this helper on failure; the calling test records the failure but runs on.
void SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The byte count includes the terminating null: "IM" is stored as (2 + 1) * 2 = 6 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Starts each test with both DLLs registered and an empty provider list. A test lists the
// providers it wants first and then creates the session, because a session searches only once, at
// its first GetIMProvider.
class SessionComTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // The test thread is a single-threaded apartment, which matches the "Apartment" model of
        // the registered classes, so the tests call the objects directly and not through proxies.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(Regsvr32(L"", L"QPCA32.dll"), 0u);
        ASSERT_EQ(Regsvr32(L"", L"QPCP32.dll"), 0u);
        // The test provider's class, registered by hand.
        const std::wstring clsidKey = std::wstring(L"CLSID\\") + kTestProvider;
        SetText(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, ExeFolder() + L"qpca_test_provider.dll");
        SetText(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        // Has to follow the registration of QPCP32.dll, so that nothing registration may have
        // listed here is left and each test decides alone which providers exist.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProvidersKey);
        // The path is the one registered under InprocServer32, so COM later gets this same loaded
        // module, and an event fired through its export reaches the sinks of the provider the
        // session created.
        testProvider_ = LoadLibraryW((ExeFolder() + L"qpca_test_provider.dll").c_str());
        ASSERT_NE(testProvider_, nullptr);
        fire_ = reinterpret_cast<FireFunction>(reinterpret_cast<void*>(GetProcAddress(testProvider_, "QpTestProviderFire")));
        ASSERT_NE(fire_, nullptr);
    }
    void TearDown() override
    {
        // The session goes first: its release runs code in QPCA32.dll and in the providers, which
        // must still be loaded, with COM still initialised.
        session_.Reset();
        // A delay of 0 lets COM unload unused DLLs at once instead of after its usual wait.
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
        FreeLibrary(testProvider_);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kTestProvider).c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProvidersKey);
        // Registers the provider again after the list was deleted, so that the registry is left as
        // a normal registration makes it.
        ASSERT_EQ(Regsvr32(L"", L"QPCP32.dll"), 0u);
    }

    // Creating the subkey is what lists a provider; type becomes its "Type" text, which decides
    // the kind.
    static void ListProvider(const wchar_t* subkey, const wchar_t* type)
    {
        SetText(HKEY_LOCAL_MACHINE, std::wstring(kProvidersKey) + L"\\" + subkey, L"Type", type);
    }
    // Goes through the ProgID and not the CLSID constant, so every test that creates a session
    // also depends on the ProgID registration.
    void CreateSession()
    {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(L"Varden.QuillpostAPI", &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQPSession,
                                   reinterpret_cast<void**>(session_.Out())),
                  S_OK);
    }
    std::wstring ProviderName()
    {
        ComPtr<IQPIMProvider> provider;
        if (session_->GetIMProvider(provider.Out()) != S_OK) return L"<none>";
        Bstr name;
        provider->GetName(name.Out());
        return name.Text();
    }

    using FireFunction = int (*)(DISPID, VARIANT*, UINT, VARIANT*);
    HMODULE testProvider_ = nullptr;
    // Called with an event's DISPID, its arguments, their count and an optional variant for the
    // result. The tests expect 1 back.
    FireFunction fire_ = nullptr;
    ComPtr<IQPSession> session_;
};

// Compares the registered keys with a table, unregisters the DLL and checks which of the same keys
// are left, then registers it again.
TEST_F(SessionComTest, RegistersAndUnregistersItsKeys)
{
    const std::wstring clsid = L"CLSID\\{98CADB43-66FC-11D4-80F6-00C04F255980}";
    const struct {
        HKEY root;
        std::wstring path;
        const wchar_t* name;
        const wchar_t* text;
    } values[] = {
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI.1", nullptr, L"Varden Quillpost API"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI.1\\CLSID", nullptr, L"{98CADB43-66FC-11D4-80F6-00C04F255980}"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI", nullptr, L"Varden Quillpost API"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostAPI\\CurVer", nullptr, L"Varden.QuillpostAPI.1"},
        {HKEY_CLASSES_ROOT, clsid, nullptr, L"Varden Quillpost API"},
        {HKEY_CLASSES_ROOT, clsid + L"\\ProgID", nullptr, L"Varden.QuillpostAPI.1"},
        {HKEY_CLASSES_ROOT, clsid + L"\\VersionIndependentProgID", nullptr, L"Varden.QuillpostAPI"},
        {HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {HKEY_CLASSES_ROOT, clsid + L"\\TypeLib", nullptr, L"{98CADB32-66FC-11D4-80F6-00C04F255980}"},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varden\\QPIMAPI", nullptr, L"Varden Quillpost Providers"},
    };
    for (const auto& v : values) {
        // The iterator constructor narrows each wide character to a char, which is enough for
        // these plain ASCII paths.
        SCOPED_TRACE(std::string(v.path.begin(), v.path.end()));
        EXPECT_EQ(RegText(v.root, v.path, v.name), v.text);
    }
    // Only the file name is compared, since the folder in front of it depends on where the test
    // runs.
    EXPECT_NE(RegText(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", nullptr).find(L"QPCA32.dll"), std::wstring::npos);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsid + L"\\LocalServer32"));

    ASSERT_EQ(Regsvr32(L"/u", L"QPCA32.dll"), 0u);
    for (const auto& v : values) {
        SCOPED_TRACE(std::string(v.path.begin(), v.path.end()));
        // After /u the class's keys under HKEY_CLASSES_ROOT must be gone, while the one row under
        // HKEY_LOCAL_MACHINE must remain, because the module's table marks that key kNoRemove.
        EXPECT_EQ(KeyExists(v.root, v.path), v.root == HKEY_LOCAL_MACHINE);
    }
    // TearDown registers only QPCP32.dll again, so this test has to restore QPCA32.dll itself.
    ASSERT_EQ(Regsvr32(L"", L"QPCA32.dll"), 0u);
}

// The vtable slot, DISPID and whether the last parameter is the return value.
struct Member {
    int slot;
    MEMBERID id;
    bool retval;
};

// Looks a method up by name among the functions of one type description. A name that is not found
// comes back with slot -1 and id -1, which fails whichever of the two the caller's table does
// check.
Member Describe(ITypeInfo* info, const wchar_t* name)
{
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    Member found{-1, -1, false};
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        info->GetFuncDesc(i, &f);
        Bstr member;
        info->GetDocumentation(f->memid, member.Out(), nullptr, nullptr, nullptr);
        // oVft is a byte offset, so dividing it by the pointer size gives the slot: 28 / 4 = 7 in
        // a 32-bit build, 56 / 8 = 7 in a 64-bit one. The test on cParams keeps the index of the
        // last parameter from going below zero.
        if (wcscmp(member.Text(), name) == 0)
            found = {f->oVft / static_cast<int>(sizeof(void*)), f->memid,
                     f->cParams > 0 && (f->lprgelemdescParam[f->cParams - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)};
        info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    return found;
}

// Pins the binary contract that clients are compiled against; moving a method in the interface
// definition would break them. The session's own methods start at slot 7, after three IUnknown and
// four IDispatch slots, while the settings start at slot 3. For the settings the DISPIDs are not
// simply the slots: slot 32 has id 32, but slot 33 has id 35.
TEST_F(SessionComTest, TypeLibraryMarksReturnValuesAndNumbersTheSettings)
{
    ComPtr<ITypeLib> library;
    // Loading through the registry and not from a file also shows that registering the DLL
    // registered its type library.
    ASSERT_EQ(LoadRegTypeLib(LIBID_VardenQuillpostLib, 1, 0, 0, library.Out()), S_OK);
    Bstr name, help;
    library->GetDocumentation(-1, name.Out(), help.Out(), nullptr, nullptr);
    EXPECT_STREQ(name.Text(), L"VardenQuillpostLib");
    EXPECT_STREQ(help.Text(), L"Varden Quillpost API 1.0 Type Library");
    const struct {
        const IID* iid;
        const wchar_t* method;
        Member expected;  // slot -1: not checked
    } cases[] = {
        {&IID_IQPSession, L"GetIMProvider", {7, 2, false}},
        {&IID_IQPSession, L"GetLocalSettings", {8, 3, true}},
        {&IID_IQPIMProvider, L"GetName", {3, -1, true}},
        {&IID_IQPIMProvider, L"GetCachedLogin", {4, -1, false}},
        {&IID_IQPContact, L"GetUserID", {3, -1, true}},
        {&IID_IQPContact, L"GetProperty", {13, -1, false}},
        {&IID_IQPUser, L"GetServerKeepAlive", {52, -1, true}},
        {&IID_IQPConference, L"GetInviteeList", {-1, 27, true}},
        {&IID_IQPLocalSettings, L"GetShowTimestamps", {3, 1, true}},
        {&IID_IQPLocalSettings, L"SetShowTimestamps", {4, 2, false}},
        {&IID_IQPLocalSettings, L"GetAwayMinutes", {7, 7, true}},
        {&IID_IQPLocalSettings, L"SetEmailWhenOffline", {32, 32, false}},
        {&IID_IQPLocalSettings, L"GetShowPresenceOpenAlert", {33, 35, true}},
        {&IID_IQPLocalSettings, L"IsComposeFontDefined", {49, 51, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method, c.method + wcslen(c.method)));
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfoOfGuid(*c.iid, info.Out()), S_OK);
        // A dual interface: its vtable half, where the return value is still a parameter.
        HREFTYPE vtable = 0;
        ComPtr<ITypeInfo> half;
        // Index -1 asks for the other half of a dual interface. It fails for a plain interface,
        // whose description is then used as it is.
        if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &vtable)) && SUCCEEDED(info->GetRefTypeInfo(vtable, half.Out())))
            info = half;
        const Member m = Describe(info.Get(), c.method);
        if (c.expected.slot != -1) {
            EXPECT_EQ(m.slot, c.expected.slot) << "slot";
        }
        // As with the slot, -1 leaves the id unchecked; the return-value flag is compared in each
        // row.
        if (c.expected.id != -1) {
            EXPECT_EQ(m.id, c.expected.id) << "dispid";
        }
        EXPECT_EQ(m.retval, c.expected.retval) << "retval";
    }
}

// Calls the session as a script would: names are turned into DISPIDs and the method is then
// invoked by number, without the vtable.
TEST_F(SessionComTest, LateBoundCallersReachTheSession)
{
    CreateSession();
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(session_.As(&dispatch), S_OK);
    const wchar_t* names[] = {L"GetIMProvider", L"GetLocalSettings"};
    for (DISPID expected : {2, 3}) {
        // The ids start at 2, so id 2 takes names[0] and id 3 takes names[1]. GetIDsOfNames wants
        // a non-const pointer, hence the cast.
        LPOLESTR name = const_cast<LPOLESTR>(names[expected - 2]);
        DISPID id = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected);
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    qpcom::Variant settings;
    ASSERT_EQ(dispatch->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &settings, nullptr, nullptr),
              S_OK);
    // The settings interface is not a dispatch interface, so the return value arrives as a plain
    // IUnknown and has to be queried for the real interface.
    ASSERT_EQ(settings.vt, VT_UNKNOWN);
    ComPtr<IQPLocalSettings> local;
    EXPECT_EQ(settings.punkVal->QueryInterface(IID_IQPLocalSettings, reinterpret_cast<void**>(local.Out())), S_OK);
}

// Covers both ways of having no providers, a missing key and a key without subkeys, and shows that
// only a new session notices a provider added later.
TEST_F(SessionComTest, NoProvidersFailsAndDiscoveryRunsOnce)
{
    for (bool emptyKey : {false, true}) {
        SCOPED_TRACE(emptyKey ? "empty key" : "missing key");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProvidersKey);
        // Writing the default value creates the key without any subkey, so the open succeeds and
        // the enumeration ends at index 0.
        if (emptyKey) SetText(HKEY_LOCAL_MACHINE, kProvidersKey, nullptr, L"Varden Quillpost Providers");
        CreateSession();
        ComPtr<IQPIMProvider> provider;
        EXPECT_EQ(session_->GetIMProvider(provider.Out()), E_FAIL);
        EXPECT_EQ(provider.Get(), nullptr);
        // A provider listed afterwards is not seen: the session looked once.
        ListProvider(kOurProvider, L"IM");
        EXPECT_EQ(session_->GetIMProvider(provider.Out()), E_FAIL);
        // The old session keeps its empty result for life, so the provider listed above can only
        // turn up in the session created next.
        session_.Reset();
        CreateSession();
        EXPECT_EQ(ProviderName(), L"Varden Quillpost");
        session_.Reset();
    }
}

// Lists two unusable entries beside the two real providers. The ProgID fails the check on the key
// name, and the unknown class passes that check but cannot be created; neither may stop the
// search. Only the type of the test provider changes between the cases.
TEST_F(SessionComTest, DiscoveryKindsAndSkippedEntries)
{
    const struct {
        const wchar_t* testType;
        const wchar_t* expected;
    } cases[] = {
        {L"VOICE", L"Varden Quillpost"},  // listed first, but a voice provider
        {L"voice", L"Test Provider"},     // only exactly "VOICE" is voice
        {L"IM", L"Test Provider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.testType, c.testType + wcslen(c.testType)));
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProvidersKey);
        ListProvider(L"Varden.QuillpostProvider", L"IM");                         // a ProgID, not a CLSID
        ListProvider(L"{00000000-1111-2222-3333-444444444444}", L"IM");           // no such class
        ListProvider(kTestProvider, c.testType);
        ListProvider(kOurProvider, L"IM");
        CreateSession();
        // With "VOICE" the test provider is passed over and ours is returned. With "voice" the
        // exact comparison fails, so it counts as instant messaging and, being found first, is
        // returned itself.
        EXPECT_EQ(ProviderName(), c.expected);
        session_.Reset();
    }
}

// Fires from the voice provider, which GetIMProvider does not return, to show that the relay
// covers providers of both kinds.
TEST_F(SessionComTest, EventsOfEveryProviderReachEverySessionSink)
{
    ListProvider(kTestProvider, L"VOICE");
    ListProvider(kOurProvider, L"IM");
    CreateSession();
    ComPtr<IQPIMProvider> provider;
    // This call is needed even though its result is not used further: it runs discovery, which
    // creates the test provider and connects to its events.
    ASSERT_EQ(session_->GetIMProvider(provider.Out()), S_OK);
    auto first = ComPtr<Sink>::Adopt(Sink::Create());
    auto second = ComPtr<Sink>::Adopt(Sink::Create());
    Advise(session_.Get(), first->Unknown());
    Advise(session_.Get(), second->Unknown());

    VARIANT reason{};
    reason.vt = VT_I4;
    reason.lVal = QPDiscStation;
    // The null result sends the event down the plain path of Relay, where no answer is collected
    // and no sink can stop the round.
    ASSERT_EQ(fire_(1, &reason, 1, nullptr), 1);
    const std::vector<std::pair<DISPID, long>> expected{{1, QPDiscStation}};
    EXPECT_EQ(first->Calls(), expected);
    EXPECT_EQ(second->Calls(), expected);
}

// Fires event 15 with a result variant, the one combination in which Relay collects answers. Each
// case gives the answers of two sinks, the result that must come back and how often the second
// sink is called.
TEST_F(SessionComTest, ServerConnectedStopsAtTheFirstCancel)
{
    ListProvider(kTestProvider, L"IM");
    const struct {
        VARTYPE firstType;
        long first;
        long second;
        long expected;
        size_t secondCalls;
    } cases[] = {
        {VT_I4, 0, 1, 0, 0},      // the first sink cancels: the second is not asked, the cancel stands
        {VT_I4, 1, 0, 0, 1},      // the second cancels
        {VT_EMPTY, 0, 1, 1, 1},   // no answer from the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.second);
        CreateSession();
        ComPtr<IQPIMProvider> provider;
        ASSERT_EQ(session_->GetIMProvider(provider.Out()), S_OK);
        auto first = ComPtr<Sink>::Adopt(Sink::Create());
        auto second = ComPtr<Sink>::Adopt(Sink::Create());
        // With VT_EMPTY the 0 in lVal is not an answer. In the third case the relay must therefore
        // go on to the second sink and return its 1 instead of treating that 0 as a cancel.
        first->answer.vt = c.firstType;
        first->answer.lVal = c.first;
        second->answer.vt = VT_I4;
        second->answer.lVal = c.second;
        // The order of these two calls decides who is asked first, since the relay follows
        // connection order.
        Advise(session_.Get(), first->Unknown());
        Advise(session_.Get(), second->Unknown());
        qpcom::Variant result;
        ASSERT_EQ(fire_(15, nullptr, 0, &result), 1);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, c.expected);
        EXPECT_EQ(first->Calls().size(), 1u);
        EXPECT_EQ(second->Calls().size(), c.secondCalls);
        // Both references go before the next case, which creates its own session and connects new
        // sinks.
        provider.Reset();
        session_.Reset();
    }
}

// Local settings on an emptied key of the current user.
class LocalSettingsTest : public SessionComTest {
  protected:
    // The base SetUp has to run first, because creating the session needs COM and the registered
    // class. Both preference trees are deleted before any getter runs, so values left by an
    // earlier test cannot show up as defaults. No provider is listed, as GetLocalSettings does not
    // need discovery.
    void SetUp() override
    {
        SessionComTest::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, kPreferencesKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"AppEvents\\Schemes\\Apps\\Varden Quillpost");
        CreateSession();
        ASSERT_EQ(session_->GetLocalSettings(settings_.Out()), S_OK);
    }
    void TearDown() override
    {
        // Released before the base class shuts COM down and lets the DLL that holds the object's
        // code be unloaded.
        settings_.Reset();
        SessionComTest::TearDown();
    }
    ComPtr<IQPLocalSettings> settings_;
};

using LongGetter = HRESULT (STDMETHODCALLTYPE IQPLocalSettings::*)(LONG*);

// Checks what each getter gives when nothing is stored. The names in the table only label
// failures; the member pointers choose the getter.
TEST_F(LocalSettingsTest, DefaultsOnAnEmptyRegistry)
{
    const struct {
        const char* name;
        LongGetter get;
        long expected;
    } cases[] = {
        {"AwayMinutes", &IQPLocalSettings::GetAwayMinutes, 10},
        {"SetAway", &IQPLocalSettings::GetSetAway, 1},
        {"UseSenderFont", &IQPLocalSettings::GetUseSenderFont, 1},
        {"PromptWhenOffline", &IQPLocalSettings::GetPromptWhenOffline, 1},
        {"EmailWhenOffline", &IQPLocalSettings::GetEmailWhenOffline, 1},
        {"ShowPresenceOpen", &IQPLocalSettings::GetShowPresenceOpenAlert, 1},
        {"ShowPresenceClose", &IQPLocalSettings::GetShowPresenceCloseAlert, 1},
        {"ShowFirstMessageIn", &IQPLocalSettings::GetShowFirstMessageInAlert, 1},
        {"ShowTimestamps", &IQPLocalSettings::GetShowTimestamps, 0},
        {"EnterKeyNewLine", &IQPLocalSettings::GetEnterKeyNewLine, 0},
        {"QuietUnlessAvailable", &IQPLocalSettings::GetQuietUnlessAvailable, 0},
        {"ComposeFontHeight", &IQPLocalSettings::GetComposeFontHeight, 0},
        {"ComposeFontColor", &IQPLocalSettings::GetComposeFontColor, 0},
        {"IsComposeFontDefined", &IQPLocalSettings::IsComposeFontDefined, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // -7 is none of the expected values, so a getter that returned S_OK without writing would
        // be caught.
        LONG value = -7;
        EXPECT_EQ((settings_.Get()->*c.get)(&value), S_OK);
        EXPECT_EQ(value, c.expected);
    }
    Bstr text;
    EXPECT_EQ(settings_->GetComposeFontName(text.Out()), S_OK);
    EXPECT_TRUE(text.Empty());
    EXPECT_EQ(settings_->GetMessageInSound(text.Out()), S_OK);
    EXPECT_TRUE(text.Empty());
    // A null output pointer is reported as E_FAIL, so a change to the more usual E_POINTER would
    // fail here.
    EXPECT_EQ(settings_->IsComposeFontDefined(nullptr), E_FAIL);
}

// Writes raw texts past the setters, as another program or a user could, and checks how each kind
// of getter reads them. Empty text gives the default of that setting: 10 for AwayMinutes, 1 for
// PromptWhenOffline and 0 for ShowTimestamps. Text that is not a number reads as 0 minutes but
// switches ShowTimestamps on.
TEST_F(LocalSettingsTest, StoredTextsReadByKind)
{
    const struct {
        const wchar_t* value;
        const wchar_t* text;
        LongGetter get;
        long expected;
    } cases[] = {
        {L"AwayMinutes", L"", &IQPLocalSettings::GetAwayMinutes, 10},
        {L"AwayMinutes", L"abc", &IQPLocalSettings::GetAwayMinutes, 0},
        {L"AwayMinutes", L"25min", &IQPLocalSettings::GetAwayMinutes, 25},
        {L"PromptWhenOffline", L"", &IQPLocalSettings::GetPromptWhenOffline, 1},
        {L"PromptWhenOffline", L"0", &IQPLocalSettings::GetPromptWhenOffline, 0},
        {L"ShowTimestamps", L"", &IQPLocalSettings::GetShowTimestamps, 0},
        {L"ShowTimestamps", L"yes", &IQPLocalSettings::GetShowTimestamps, 1},
        {L"SetAway", L"0", &IQPLocalSettings::GetSetAway, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value, c.value + wcslen(c.value)) + "=" +
                     std::string(c.text, c.text + wcslen(c.text)));
        // The settings object stays the same for all rows, so this also shows that its getters
        // read the registry afresh after a change made behind its back.
        SetText(HKEY_CURRENT_USER, kPreferencesKey, c.value, c.text);
        LONG value = -7;
        EXPECT_EQ((settings_.Get()->*c.get)(&value), S_OK);
        EXPECT_EQ(value, c.expected);
    }
}

// Compares the stored text as well as the value read back, since a setter and getter that shared
// one mistake would still agree with each other.
TEST_F(LocalSettingsTest, SettersWriteWhatGettersRead)
{
    // 0 is also what the getter gives by default, so only IsComposeFontDefined and the stored text
    // "0" can show that the write took place.
    EXPECT_EQ(settings_->SetComposeFontColor(0), S_OK);
    LONG defined = 0;
    EXPECT_EQ(settings_->IsComposeFontDefined(&defined), S_OK);
    EXPECT_EQ(defined, 1);
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kPreferencesKey, L"ComposeFontColor"), L"0");

    // Numbers keep their sign and value, while the flag below is reduced to 0 or 1 before it is
    // stored, so 5 becomes "1".
    EXPECT_EQ(settings_->SetAwayMinutes(-3), S_OK);
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kPreferencesKey, L"AwayMinutes"), L"-3");
    EXPECT_EQ(settings_->SetEnterKeyNewLine(5), S_OK);
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kPreferencesKey, L"EnterKeyNewLine"), L"1");
    EXPECT_EQ(settings_->SetComposeFontName(Bstr(L"Tahoma").Get()), S_OK);
    Bstr text;
    EXPECT_EQ(settings_->GetComposeFontName(text.Out()), S_OK);
    EXPECT_STREQ(text.Text(), L"Tahoma");

    const std::wstring messageIn = L"AppEvents\\Schemes\\Apps\\Varden Quillpost\\QP_MessageIn\\.current";
    EXPECT_EQ(settings_->SetMessageInSound(Bstr(L"").Get()), S_OK);
    // An empty sound must be stored as an empty text. Had the setter written nothing, RegText
    // would give "<missing>".
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, messageIn, nullptr), L"");
    EXPECT_EQ(settings_->SetPresenceOpenSound(Bstr(L"C:\\ding.wav").Get()), S_OK);
    EXPECT_EQ(settings_->GetPresenceOpenSound(text.Out()), S_OK);
    EXPECT_STREQ(text.Text(), L"C:\\ding.wav");

    ComPtr<IQPLocalSettings> other;
    ASSERT_EQ(session_->GetLocalSettings(other.Out()), S_OK);
    // The first object is still held in settings_, so differing pointers prove that the session
    // creates a new object for each call.
    EXPECT_NE(other.Get(), settings_.Get());
}

}  // namespace
