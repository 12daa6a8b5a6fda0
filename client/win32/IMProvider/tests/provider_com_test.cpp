// QPCP32.dll as COM clients see it under Wine: registered with regsvr32 in the test prefix (every test of
// this program holds the client-registry lock), its registry keys and type library, and logins against
// the agents of the agent fixture in the engine's memory-test mode with no report allowed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/win32/IMProvider/tests/event_sink.h"
#include "client/win32/IMProvider/tests/provider_fixture.h"

namespace {

using namespace qpenvtest;
using qpcom::Bstr;
using qpcom::ComPtr;
using qpcptest::EventSink;
using qpcptest::kLoginKey;
using qpcptest::ProviderComTest;
using qpcptest::Regsvr32;

// Relative to HKEY_CLASSES_ROOT; the two keys below are under HKEY_LOCAL_MACHINE. The GUID is
// spelled out rather than formatted from CLSID_VardenQuillpostProvider, so a changed class ID
// shows up as a failure.
constexpr wchar_t kClsidKey[] = L"CLSID\\{2E71842B-AAC2-41B5-9188-28ECB5847FD7}";
constexpr wchar_t kProvidersKey[] = L"SOFTWARE\\Varden\\Quillpost";
constexpr wchar_t kProviderEntry[] = L"SOFTWARE\\Varden\\Quillpost\\{2E71842B-AAC2-41B5-9188-28ECB5847FD7}";

// The text of a value (the default value for null), or "<missing>".
std::wstring RegText(HKEY root, const std::wstring& path, const wchar_t* name)
{
    // The size passed is one wchar_t less than the buffer, 2046 of 2048 bytes, and the buffer
    // starts zeroed. Binary data, which RegGetValueW does not terminate, therefore still ends in a
    // null. A value that is too long or of another type fails the call and reads as "<missing>"
    // too.
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_BINARY, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

// Tells whether the key opens for reading; a key that exists but refuses that access counts as
// absent.
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// SetUp has just registered the DLL. The test checks what that wrote, unregisters, and checks what
// is left. It can leave the DLL unregistered because the SetUp of each test registers it again.
TEST_F(ProviderComTest, RegistersAndUnregistersItsKeys)
{
    const std::wstring clsid = kClsidKey;
    // The table serves twice: before unregistering each row's value is compared, afterwards only
    // whether the row's key still exists.
    const struct {
        HKEY root;
        std::wstring path;
        const wchar_t* name;
        const wchar_t* text;
    } values[] = {
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider.1", nullptr, L"Varden Quillpost Provider"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider.1\\CLSID", nullptr, L"{2E71842B-AAC2-41B5-9188-28ECB5847FD7}"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider", nullptr, L"Varden Quillpost Provider"},
        {HKEY_CLASSES_ROOT, L"Varden.QuillpostProvider\\CurVer", nullptr, L"Varden.QuillpostProvider.1"},
        {HKEY_CLASSES_ROOT, clsid, nullptr, L"Varden Quillpost Provider"},
        {HKEY_CLASSES_ROOT, clsid + L"\\ProgID", nullptr, L"Varden.QuillpostProvider.1"},
        {HKEY_CLASSES_ROOT, clsid + L"\\VersionIndependentProgID", nullptr, L"Varden.QuillpostProvider"},
        {HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {HKEY_CLASSES_ROOT, clsid + L"\\TypeLib", nullptr, L"{2E718429-AAC2-41B5-9188-28ECB5847FD7}"},
        {HKEY_LOCAL_MACHINE, kProvidersKey, nullptr, L"Varden Quillpost Providers"},
        {HKEY_LOCAL_MACHINE, kProviderEntry, nullptr, L"Varden Quillpost"},
        {HKEY_LOCAL_MACHINE, kProviderEntry, L"Type", L"IM"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.path);
        EXPECT_EQ(RegText(v.root, v.path, v.name), v.text);
    }
    // The server path depends on where the DLL lies, so only the file name is looked for in it.
    const std::wstring server = RegText(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", nullptr);
    EXPECT_NE(server.find(L"QPCP32.dll"), std::wstring::npos) << std::string(server.begin(), server.end());
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsid + L"\\Programmable"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsid + L"\\NotInsertable"));

    ASSERT_EQ(Regsvr32(L"/u"), 0u);
    // The expected side is true just for the row of kProvidersKey: unregistering takes away the
    // provider's own entry below that key but must leave the shared parent in place.
    for (const auto& v : values) {
        SCOPED_TRACE(v.path);
        EXPECT_EQ(KeyExists(v.root, v.path), v.path == kProvidersKey);
    }
    // LoadRegTypeLib finds a library through its registration, so once that is gone it must fail;
    // which error it gives is left open.
    ComPtr<ITypeLib> library;
    EXPECT_NE(LoadRegTypeLib(LIBID_VardenQuillpostProviderLib, 1, 0, 0, library.Out()), S_OK);
}

// The vtable slot and parameter count of a method, and its DISPID.
struct Method {
    // Counted from 0 with the inherited methods included, so the first method after the three of
    // IUnknown has slot 3.
    int slot;
    short params;
    MEMBERID id;
};

// Walks the functions of the type and picks the one whose documented name matches exactly. Without
// a match the result stays {-1, -1, -1}, and its parameter count of -1 equals no expected count,
// so a missing method fails the test.
Method Describe(ITypeInfo* info, const wchar_t* name)
{
    TYPEATTR* attr = nullptr;
    info->GetTypeAttr(&attr);
    Method found{-1, -1, -1};
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        info->GetFuncDesc(i, &f);
        Bstr member;
        info->GetDocumentation(f->memid, member.Out(), nullptr, nullptr, nullptr);
        // oVft is a byte offset: with four-byte pointers, offset 12 is slot 3. The cast keeps the
        // division in int; sizeof alone would make it unsigned, which the braces reject as
        // narrowing.
        if (wcscmp(member.Text(), name) == 0) found = {f->oVft / static_cast<int>(sizeof(void*)), f->cParams, f->memid};
        // The descriptor belongs to the type info and goes back through it, as does the TYPEATTR
        // after the loop.
        info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    return found;
}

TEST_F(ProviderComTest, TypeLibraryReadsBackAsDeclared)
{
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(LIBID_VardenQuillpostProviderLib, 1, 0, 0, library.Out()), S_OK);
    Bstr name, help;
    // Member -1 asks for the documentation of the library itself rather than of one of its types.
    library->GetDocumentation(-1, name.Out(), help.Out(), nullptr, nullptr);
    EXPECT_STREQ(name.Text(), L"VardenQuillpostProviderLib");
    EXPECT_STREQ(help.Text(), L"Varden Quillpost Provider 1.0 Type Library");

    // A slot of -2 means not checked. The event rows use it because a dispinterface is called
    // through Invoke by DISPID, not by vtable position. Slot and DISPID are separate numbers:
    // IsSecure of IQPConference has slot 23 and DISPID 21.
    const struct {
        const IID* iid;
        const wchar_t* method;
        Method expected;  // id -1: not checked
    } cases[] = {
        {&IID_IQPIMProvider, L"GetName", {3, 1, -1}},
        {&IID_IQPIMProvider, L"Login", {6, 3, -1}},
        {&IID_IQPIMProvider, L"SetClientVersion", {15, 3, -1}},
        {&IID_IQPUser, L"Logout", {24, 0, -1}},
        {&IID_IQPUser, L"GetServerKeepAlive", {52, 1, -1}},
        {&IID_IQPContact, L"GetIPAddress", {23, 1, -1}},
        {&IID_IQPFolder, L"MoveContactAt", {21, 2, -1}},
        {&IID_IQPConference, L"IsSecure", {23, 1, 21}},
        {&IID_IQPConference, L"GetMaxParticipants", {24, 1, 24}},
        {&IID_IQPConference, L"ReleaseInviteeList", {29, 0, 29}},
        {&IID_IQPUserSettings, L"CanModifyPrivacyList", {19, 1, 17}},
        {&IID_IQPUserSettings, L"SetCustomCreated", {20, 1, 20}},
        {&IID_IQPReceiveInstantMessage, L"GetSender", {8, 1, -1}},
        {&IID_IQPFileTransfer, L"GetSizeLimits", {10, 2, -1}},
        {&IID_IQPArchiveSearch, L"SearchAll", {8, 1, -1}},
        {&IID_IQPArcSessionEvent, L"GetTarget", {7, 1, -1}},
        {&DIID__IQPIMProviderEvents, L"UserDisconnected", {-2, 2, 1}},
        {&DIID__IQPIMProviderEvents, L"ServerConnected", {-2, 0, 15}},
        {&DIID__IQPIMProviderEvents, L"MessageUndeliverable", {-2, 2, 17}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.method, c.method + wcslen(c.method)));
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfoOfGuid(*c.iid, info.Out()), S_OK);
        const Method m = Describe(info.Get(), c.method);
        EXPECT_EQ(m.params, c.expected.params) << "params";
        // The marker is -2 and not -1 because Describe returns -1 for a method it did not find.
        if (c.expected.slot != -2) {
            EXPECT_EQ(m.slot, c.expected.slot) << "slot";
        }
        if (c.expected.id != -1) {
            EXPECT_EQ(m.id, c.expected.id) << "dispid";
        }
    }
    // The error codes: 0 to 46 without 19.
    const GUID errorCodes = {0x98CADB34, 0x66FC, 0x11D4, {0x80, 0xF6, 0x00, 0xC0, 0x4F, 0x25, 0x59, 0x80}};
    ComPtr<ITypeInfo> errors;
    ASSERT_EQ(library->GetTypeInfoOfGuid(errorCodes, errors.Out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(errors->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ENUM);
    // An enumeration's members are counted as variables: 0 to 46 are 47 values, less the undefined
    // 19 makes 46.
    EXPECT_EQ(attr->cVars, 46);
    errors->ReleaseTypeAttr(attr);
}

// Needs no agents: the provider is made directly by its class ID, and the calls are checked
// against the registry key that SetUp emptied.
TEST_F(ProviderComTest, UpdateCachedLoginWritesWhatGetCachedLoginReads)
{
    ASSERT_EQ(CoCreateInstance(CLSID_VardenQuillpostProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IQPIMProvider,
                               reinterpret_cast<void**>(provider_.Out())),
              S_OK);
    // The strings are BSTRs owned by the test and live until Free(login) at the end, since the
    // struct is passed twice.
    QPLoginStruct login{SysAllocString(L"agent.example"), 8300, SysAllocString(L"w90"),
                        SysAllocString(L"cn=w90,o=q"), 1};
    EXPECT_EQ(provider_->UpdateCachedLogin(nullptr, nullptr), 87);
    ASSERT_EQ(provider_->UpdateCachedLogin(&login, Bstr(L"pw").Get()), S_OK);
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kLoginKey, L"Port"), L"8300");
    EXPECT_NE(RegText(HKEY_CURRENT_USER, kLoginKey, L"Size"), L"<missing>");
    QPLoginStruct read{};
    ASSERT_EQ(provider_->GetCachedLogin(&read), S_OK);
    EXPECT_STREQ(read.strServerAddress, L"agent.example");
    EXPECT_STREQ(read.strUserID, L"w90");
    EXPECT_STREQ(read.strUserDN, L"cn=w90,o=q");
    EXPECT_EQ(read.lServerPort, 8300);
    EXPECT_EQ(read.bSavePassword, 1);
    // The strings that GetCachedLogin hands out are the caller's to free.
    Free(read);
    // No password to keep: "Size" goes.
    ASSERT_EQ(provider_->UpdateCachedLogin(&login, nullptr), S_OK);
    // bSavePassword is still 1 here, so it is the null password, not the flag, that removes the
    // value.
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kLoginKey, L"Size"), L"<missing>");
    Free(login);
}

// Runs through the cached login's states in order: none, saved with a password, used by AutoLogin,
// then saved without one. Each step relies on the registry values the one before it left.
TEST_F(ProviderComTest, LoginKeepsTheCachedLoginAndAutoLoginUsesIt)
{
    StartWithAgents();
    // No cached login yet: empty texts and zeros.
    QPLoginStruct cached{};
    ASSERT_EQ(provider_->GetCachedLogin(&cached), S_OK);
    // SysStringLen gives 0 for a null BSTR as well, so null and empty strings both pass.
    EXPECT_EQ(SysStringLen(cached.strServerAddress) + SysStringLen(cached.strUserID), 0u);
    EXPECT_EQ(cached.lServerPort + cached.bSavePassword, 0);
    Free(cached);
    EXPECT_EQ(provider_->GetCachedLogin(nullptr), 87);

    // With the save flag set, the password is kept, protected.
    QPLoginStruct login = LoginFor("w98", fixture_.Port("tls"), 1);
    ComPtr<IQPUser> user;
    ASSERT_EQ(provider_->Login(&login, Password("w98").Get(), user.Out()), S_OK);
    // Starts as an error so that a GetLastError that wrote nothing would be noticed.
    QPErrorCode error = QPErrParameter;
    provider_->GetLastError(&error);
    EXPECT_EQ(error, QPErrNone);
    LONG secure = 0;
    EXPECT_EQ(user->IsSecure(&secure), S_OK);
    EXPECT_EQ(secure, 1);
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kLoginKey, L"UserID"), L"w98");
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kLoginKey, L"Port"), std::to_wstring(fixture_.Port("tls")));
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kLoginKey, L"SizeOn"), L"1");
    const std::wstring stored = RegText(HKEY_CURRENT_USER, kLoginKey, L"Size");
    EXPECT_NE(stored, L"<missing>");
    EXPECT_EQ(stored.find(L"w98-pw"), std::wstring::npos);
    EXPECT_EQ(user->Logout(), S_OK);
    user.Reset();

    // No server, name or password is passed: AutoLogin has to take them from what the Login above
    // stored.
    ASSERT_EQ(provider_->AutoLogin(user.Out()), S_OK);
    user.Reset();

    // The save flag clear: "Size" goes and "SizeOn" is "0"; AutoLogin then has no password.
    login.bSavePassword = 0;
    ASSERT_EQ(provider_->Login(&login, Password("w98").Get(), user.Out()), S_OK);
    user.Reset();
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kLoginKey, L"Size"), L"<missing>");
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kLoginKey, L"SizeOn"), L"0");
    HKEY key = nullptr;
    // Sets "SizeOn" back to "1" by hand while "Size" stays missing, so the failure below comes
    // with the save flag on and no password to read.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kLoginKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // Four bytes are the digit and its terminating null, two bytes each.
    RegSetValueExW(key, L"SizeOn", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4);
    RegCloseKey(key);
    EXPECT_EQ(provider_->AutoLogin(user.Out()), E_FAIL);
    EXPECT_EQ(user.Get(), nullptr);
    LONG value = 0;
    provider_->GetLastErrorValue(&value);
    EXPECT_NE(value, 0);
    Free(login);
}

TEST_F(ProviderComTest, SinkHearsOfALoginElsewhere)
{
    StartWithAgents();
    auto sink = ComPtr<EventSink>::Adopt(EventSink::Create());
    // The sink has to be connected before the second login, or the event would find no listener.
    qpcptest::Advise(provider_.Get(), sink->Unknown());
    QPLoginStruct login = LoginFor("w99", fixture_.Port("tls"), 0);
    ComPtr<IQPUser> user;
    ASSERT_EQ(provider_->Login(&login, Password("w99").Get(), user.Out()), S_OK);

    // A second session of the same user, through the engine directly.
    QPUserHandle other = nullptr;
    ASSERT_EQ(QPSetTextEncoding(1), 0u);
    const Bstr password = Password("w99");
    ASSERT_EQ(QPLogin(L"w99", password.Get(), nullptr, L"127.0.0.1", fixture_.Port("tls"), nullptr, 0, &other), 0u);
    // The event may arrive after QPLogin has returned, so the calls are read only once the first
    // is in.
    ASSERT_TRUE(sink->WaitFor(1));
    const auto calls = sink->Calls();
    // The numbers hold just the reason; the user that comes with the event is an object and is not
    // among them.
    EXPECT_EQ(calls.back().numbers, std::vector<long>{QPDiscStation});
    // This session was opened past the provider, which has no handle to it, so the test must end
    // it itself.
    QPLogout(&other);
    user.Reset();
    Free(login);
}

// The listener never accepts or answers. The system still completes the TCP connection from the
// backlog, so Login gets through to the agent's port and then waits for a reply that does not
// come, which is when the sink is polled.
TEST_F(ProviderComTest, ServerConnectedAnsweringZeroEndsTheWait)
{
    StartWithAgents();
    SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    // The port was left 0, so bind chose a free one; this reads it back for the login.
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);

    auto sink = ComPtr<EventSink>::Adopt(EventSink::Create());
    qpcptest::Advise(provider_.Get(), sink->Unknown());
    // The first poll is left unanswered and must not end the login; the second answers 0.
    sink->zeroFromPoll = 2;
    // The port comes back in network byte order, and LoginFor takes it in host order.
    QPLoginStruct login = LoginFor("w33", ntohs(address.sin_port), 0);
    const auto start = std::chrono::steady_clock::now();
    ComPtr<IQPUser> user;
    EXPECT_EQ(provider_->Login(&login, Password("w33").Get(), user.Out()), E_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Had the unanswered first poll ended the login, the count would have stopped at 1.
    EXPECT_GE(sink->waitPolls.load(), 2);
    EXPECT_EQ(user.Get(), nullptr);
    // Closed only after Login has returned: closing it earlier would break the connection and end
    // the wait for another reason.
    closesocket(silent);
    Free(login);
}

// A refused agent certificate keeps its error code, and the error information says what was refused and
// which settings file and entry decide the trust.
TEST_F(ProviderComTest, RefusedAgentCertificateIsToldInTheErrorInformation)
{
    // The engine is told to trust the fixture's other CA, so the agent's certificate is refused at
    // login.
    StartWithAgents("other_ca");
    ComPtr<ISupportErrorInfo> supports;
    ASSERT_EQ(provider_.As(&supports), S_OK);
    // By COM's rules a client may rely on the error information only if the object confirms it for
    // the interface called.
    EXPECT_EQ(supports->InterfaceSupportsErrorInfo(IID_IQPIMProvider), S_OK);
    ComPtr<IQPUser> user;
    EXPECT_EQ(LoginUser("w180", &user), E_FAIL);
    // This call lies between the failed login and GetErrorInfo, so asking for the last error must
    // leave the thread's error information in place.
    EXPECT_EQ(LastError(), QPSSLRequired);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    Bstr description;
    ASSERT_EQ(info->GetDescription(description.Out()), S_OK);
    const std::wstring words = description.Text();
    const std::string otherCa = fixture_.Path("other_ca");
    for (const std::wstring& part :
         {std::wstring(L"certificate was not trusted"), std::wstring(otherCa.begin(), otherCa.end()),
          std::wstring(L"client.agentcertificates"), std::wstring(L"quillpost.conf")})
        EXPECT_NE(words.find(part), std::wstring::npos) << std::string(part.begin(), part.end());
}

TEST_F(ProviderComTest, ReconnectLogsTheSameUserInAfterTheAgentReturns)
{
    StartWithAgents();
    // An agent of the test's own, so that stopping it does not disturb the one on the "tls" port.
    // The reply is "ok " and the port: "ok 8300" gives "8300" after the first three characters are
    // cut.
    const std::string started = fixture_.Control("agent");
    ASSERT_EQ(started.rfind("ok ", 0), 0u) << started;
    const std::string port = started.substr(3);
    auto sink = ComPtr<EventSink>::Adopt(EventSink::Create());
    qpcptest::Advise(provider_.Get(), sink->Unknown());
    QPLoginStruct login = LoginFor("w34", static_cast<uint16_t>(std::stoul(port)), 0);
    ComPtr<IQPUser> user;
    ASSERT_EQ(provider_->Login(&login, Password("w34").Get(), user.Out()), S_OK);

    ASSERT_EQ(fixture_.Control("stop " + port), "ok");
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->Calls().back().numbers, std::vector<long>{QPDiscUnknown});
    // The same port again, because Reconnect is given no address and returns to the one of the
    // first login.
    ASSERT_EQ(fixture_.Control("start " + port), "ok");

    ComPtr<IQPUser> again;
    ASSERT_EQ(provider_->Reconnect(again.Out()), S_OK);
    EXPECT_EQ(again.Get(), user.Get());  // the same object, one more reference
    LONG minutes = 0;
    // A call on the session shows that it works again after the reconnect; the number of minutes
    // does not matter.
    EXPECT_EQ(again->GetServerKeepAlive(&minutes), S_OK);
    again.Reset();
    EXPECT_EQ(user->Logout(), S_OK);
    user.Reset();
    // After the logout, so that stopping the agent does not raise another connection loss for a
    // live session.
    fixture_.Control("stop " + port);
    Free(login);
}

TEST_F(ProviderComTest, UserOutlivesTheProviderItCameFrom)
{
    StartWithAgents();
    QPLoginStruct login = LoginFor("w100", fixture_.Port("tls"), 0);
    ComPtr<IQPUser> user;
    ASSERT_EQ(provider_->Login(&login, Password("w100").Get(), user.Out()), S_OK);
    provider_.Reset();  // the caller lets the provider go first

    // GetModuleHandleW adds no reference to the DLL, so the test does not itself keep it loaded.
    HMODULE module = GetModuleHandleW(L"QPCP32.dll");
    ASSERT_NE(module, nullptr);
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    // S_FALSE means that objects are still alive: the user alone has to keep the DLL in memory, or
    // its next call would run unloaded code.
    EXPECT_EQ(canUnload(), S_FALSE);

    LONG secure = 0;
    EXPECT_EQ(user->IsSecure(&secure), S_OK);
    EXPECT_EQ(user->KeepAlive(), S_OK);
    ComPtr<IQPIMProvider> back;
    ASSERT_EQ(user->GetProvider(back.Out()), S_OK);
    Bstr name;
    EXPECT_EQ(back->GetName(name.Out()), S_OK);
    EXPECT_STREQ(name.Text(), L"Varden Quillpost");
    // GetProvider handed out another reference, which must go before the DLL can report that it is
    // unused.
    back.Reset();
    user.Reset();  // ends the session, then the provider stops the engine
    // The function pointer is still valid here: S_OK only permits unloading, and COM is not asked
    // to do it before TearDown.
    EXPECT_EQ(canUnload(), S_OK);
    Free(login);
}

}  // namespace
