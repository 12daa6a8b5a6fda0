// QPCG32.dll under Wine: registered with regsvr32 in the test prefix (every test holds the client-registry
// lock), with a stand-in QPClient local server (qpcg_stand_in_client.exe) that records what reaches it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/win32/IMProtocol/protocol_handler.h"
#include "client/win32/tests/registration_util.h"
#include "QPProtocol.h"

namespace {

using qpcom::ComPtr;

// RegisterStandIn writes the server command below this key and TearDown deletes the whole tree.
// WithoutTheClientStartFailsAndReportsNothing deletes it up front, so that CoCreateInstance has no
// server to start.
constexpr wchar_t kClientClsidKey[] = L"CLSID\\{4184F6BC-5302-11D6-82F4-00B0D011982F}";

using qpwintest::ExeFolder;

// An empty switch text registers the DLL and "/u" unregisters it; the callers expect exit code 0.
DWORD Regsvr32(const std::wstring& switches)
{
    return qpwintest::Regsvr32(switches, L"QPCG32.dll");
}

// A null name reads the key's default value. A missing key, a missing value and a value that is
// not REG_SZ all come back as "<missing>", so a test can compare absence like any other text.
std::wstring RegText(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t buffer[1024] = {};
    // One character is held back from the size, so the last element of the zeroed buffer stays a
    // terminator whatever is read.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

// Creates the key with its missing parents, or reuses it, and overwrites the value; a null name
// sets the default value. It returns void because ASSERT_EQ needs that.
void SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // REG_SZ data includes its terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Counts and keeps what the handler reports. The starting values are ones a successful Start would
// not report, so S_OK and 0 in a test prove that ReportResult wrote them.
class ProtocolSink : public qpcom::ComObject<ProtocolSink, IInternetProtocolSink> {
  public:
    int results = 0;
    HRESULT result = E_FAIL;
    DWORD error = 1;
    int other = 0;  // progress, data and switch calls

    STDMETHODIMP Switch(PROTOCOLDATA*) override { return ++other, S_OK; }
    STDMETHODIMP ReportProgress(ULONG, LPCWSTR) override { return ++other, S_OK; }
    STDMETHODIMP ReportData(DWORD, ULONG, ULONG) override { return ++other, S_OK; }
    STDMETHODIMP ReportResult(HRESULT hr, DWORD dwError, LPCWSTR) override
    {
        // The count grows while the values are overwritten, so a second report shows in `results`
        // even if it carries the same values.
        ++results;
        result = hr;
        error = dwError;
        return S_OK;
    }
};

// Each test gets a freshly registered DLL, a handler made through the registry and no record file.
// The client's server is absent until the test calls RegisterStandIn, so a test chooses whether
// Start can find a client.
class ProtocolHandlerTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // A single-threaded apartment matches the class's "Apartment" threading model, so the
        // handler is made in this thread's apartment and called directly, without a proxy.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // A server left from the test before could still append its last lines, so it must be gone
        // before the record is deleted.
        WaitForStandInToEnd();
        record_ = ExeFolder() + L"qpcg_stand_in_record.txt";
        DeleteFileW(record_.c_str());
        HKEY handlers = nullptr;  // the scheme is registered only where this key exists
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler", 0, nullptr, 0, KEY_READ, nullptr, &handlers, nullptr);
        RegCloseKey(handlers);
        ASSERT_EQ(Regsvr32(L""), 0u);
        ASSERT_EQ(CoCreateInstance(CLSID_ProtocolHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IInternetProtocol,
                                   reinterpret_cast<void**>(handler_.Out())),
                  S_OK);
        sink_ = ComPtr<ProtocolSink>::Adopt(ProtocolSink::Create());
    }
    void TearDown() override
    {
        handler_.Reset();
        // A zero delay asks COM to unload the DLL at once and not after its usual wait.
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
        WaitForStandInToEnd();
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kClientClsidKey);
    }

    // Registers the stand-in as the QPClient local server, with its type library for the proxies.
    void RegisterStandIn()
    {
        const std::wstring exe = ExeFolder() + L"qpcg_stand_in_client.exe";
        // Both paths are quoted so that spaces do not split them. COM adds its own switch after
        // this command, so the record path stays the server's first argument.
        SetText(HKEY_CLASSES_ROOT, std::wstring(kClientClsidKey) + L"\\LocalServer32", nullptr,
                L"\"" + exe + L"\" \"" + record_ + L"\"");
        ComPtr<ITypeLib> library;
        ASSERT_EQ(LoadTypeLibEx(exe.c_str(), REGKIND_REGISTER, library.Out()), S_OK);
        // The library is registered under its locale (409); Wine's proxies look only under locale 0.
        SetText(HKEY_CLASSES_ROOT, L"TypeLib\\{4184F6AC-5302-11D6-82F4-00B0D011982F}\\1.0\\0\\win64", nullptr, exe);
    }
    static void WaitForStandInToEnd()
    {
        // Looks up to 200 times, 50 ms apart, which gives the server about 10 s to end.
        for (int i = 0; i < 200; ++i) {
            // A named mutex exists as long as some handle to it is open, so a failed open means
            // that the server has closed its own.
            HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, L"qpcg-stand-in-client-running");
            if (running == nullptr) return;
            // Kept open, this handle would itself keep the mutex alive and the loop would not see
            // it go.
            CloseHandle(running);
            Sleep(50);
        }
        ADD_FAILURE() << "the stand-in client did not end";
    }
    // The stand-in's record, once it has at least `count` lines (or after 10 s).
    std::vector<std::string> Record(size_t count)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 200; ++i) {
            // The file is read from its start on each round, so the lines of the round before must
            // go or they would appear twice.
            lines.clear();
            std::ifstream file(std::string(record_.begin(), record_.end()));
            for (std::string line; std::getline(file, line);) lines.push_back(line);
            // The result may hold more lines than asked for, or fewer after the time limit, so
            // callers compare the whole list or check its size before indexing.
            if (lines.size() >= count) break;
            Sleep(50);
        }
        return lines;
    }

    std::wstring record_;
    ComPtr<IInternetProtocol> handler_;
    // Kept as the concrete class so that tests can read its counters.
    ComPtr<ProtocolSink> sink_;
};

TEST_F(ProtocolHandlerTest, RegistersTheSchemeAndKeepsItOnUnregistration)
{
    const std::wstring clsid = L"CLSID\\{3D206AE2-3039-413B-B748-3ACC562EC22A}";
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler\\qpim", nullptr),
              L"qpim: Asychronous Pluggable Protocol Handler");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler\\qpim", L"CLSID"),
              L"{3D206AE2-3039-413B-B748-3ACC562EC22A}");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, clsid, nullptr), L"Varden Quillpost URL Protocol");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, clsid + L"\\TypeLib", nullptr), L"{15FB0FB0-4E00-463F-A3A1-A2B90CCE8EB4}");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"Varden.QuillpostURLProtocol\\CurVer", nullptr),
              L"Varden.QuillpostURLProtocol.1");
    // The fixture's object goes and the DLL is unloaded first, so that the class is not
    // unregistered while an instance lives here.
    handler_.Reset();
    CoFreeUnusedLibrariesEx(0, 0);
    ASSERT_EQ(Regsvr32(L"/u"), 0u);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, clsid, nullptr), L"<missing>");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"Varden.QuillpostURLProtocol", nullptr), L"<missing>");
    // The scheme key survives because the module's table names a step before registration and none
    // for unregistration.
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"PROTOCOLS\\Handler\\qpim", L"CLSID"),
              L"{3D206AE2-3039-413B-B748-3ACC562EC22A}");
    ASSERT_EQ(Regsvr32(L""), 0u);
}

TEST_F(ProtocolHandlerTest, StartHandsTheLinkUnchangedAndASecondStartReleasesTheFirstClient)
{
    RegisterStandIn();
    // The upper-case scheme, the escapes and the space must all arrive as written: the check
    // ignores the scheme's case but rewrites nothing.
    const std::wstring link = L"QPIM:chat?user=w1&text=h%C3%A9llo there";
    EXPECT_EQ(handler_->Start(link.c_str(), sink_.Get(), nullptr, 0, 0), S_OK);
    EXPECT_EQ(sink_->results, 1);
    EXPECT_EQ(sink_->result, S_OK);
    EXPECT_EQ(sink_->error, 0u);
    EXPECT_EQ(sink_->other, 0);
    // Start resets its client before making the next, so the first "release" comes before the
    // second "create" in the record.
    EXPECT_EQ(handler_->Start(L"qpim:second", sink_.Get(), nullptr, 0, 0), S_OK);
    // Terminate drops the second client. Without it the sixth line would not come before the
    // handler is reset in TearDown.
    EXPECT_EQ(handler_->Terminate(0), S_OK);
    const std::vector<std::string> expected{"create", "url QPIM:chat?user=w1&text=h%C3%A9llo there", "release",
                                            "create", "url qpim:second", "release"};
    EXPECT_EQ(Record(expected.size()), expected);
}

TEST_F(ProtocolHandlerTest, UrlMonikerReachesTheClient)
{
    RegisterStandIn();
    const std::wstring link = L"qpim:addcontact?user=w2";
    ComPtr<IStream> stream;
    // The result is left unchecked because the handler's Read delivers no data; what counts is the
    // text that reached the client.
    URLOpenBlockingStreamW(nullptr, link.c_str(), stream.Out(), 0, nullptr);
    // Two lines are enough here, as the moment of the release depends on when the moniker layer
    // lets the handler go.
    const std::vector<std::string> record = Record(2);
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(record[0], "create");
    EXPECT_EQ(record[1], "url qpim:addcontact?user=w2");
}

TEST_F(ProtocolHandlerTest, WithoutTheClientStartFailsAndReportsNothing)
{
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kClientClsidKey);
    // Start turns any failure to make the client into this one code and returns before it reaches
    // the sink.
    EXPECT_EQ(handler_->Start(L"qpim:chat", sink_.Get(), nullptr, 0, 0), CO_E_OBJNOTREG);
    EXPECT_EQ(sink_->results, 0);
}

TEST_F(ProtocolHandlerTest, RefusedTextsStartNothing)
{
    // With a working server in place, a text let through by mistake would leave a record and not
    // merely fail for want of a client.
    RegisterStandIn();
    // 5 + 4096 = 4101 characters, over the limit of 4096.
    const std::wstring tooLong = L"qpim:" + std::wstring(qpcg::kMaxUrlLength, L'a');
    const struct {
        const char* what;
        const wchar_t* url;
    } cases[] = {
        {"other scheme", L"http://example.test/"},
        {"scheme only in the middle", L"xqpim:chat"},
        {"empty", L""},
        {"null", nullptr},
        {"line break", L"qpim:chat\r\nuser=w1"},
        {"tab", L"qpim:chat\tx"},
        {"C1 control", L"qpim:chat\x85"},
        {"too long", tooLong.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(handler_->Start(c.url, sink_.Get(), nullptr, 0, 0), INET_E_INVALID_URL);
    }
    EXPECT_EQ(sink_->results, 0);
    EXPECT_EQ(GetFileAttributesW(record_.c_str()), INVALID_FILE_ATTRIBUTES) << "the client was started";
    // The longest accepted link: 5 + 4091 = 4096 characters, since only a greater length is
    // refused.
    EXPECT_TRUE(qpcg::IsAcceptableUrl(L"qpim:" + std::wstring(qpcg::kMaxUrlLength - 5, L'a')));
}

TEST_F(ProtocolHandlerTest, OtherMethodsAndInterfaces)
{
    EXPECT_EQ(handler_->Suspend(), E_NOTIMPL);
    EXPECT_EQ(handler_->Resume(), E_NOTIMPL);
    EXPECT_EQ(handler_->Continue(nullptr), S_OK);
    EXPECT_EQ(handler_->Abort(E_ABORT, 0), S_OK);
    EXPECT_EQ(handler_->Terminate(0), S_OK);
    EXPECT_EQ(handler_->LockRequest(0), S_OK);
    EXPECT_EQ(handler_->UnlockRequest(), S_OK);
    LARGE_INTEGER move{};
    EXPECT_EQ(handler_->Seek(move, 0, nullptr), S_OK);
    char buffer[8];
    // Starts at a value other than 0, so that the 0 below must come from Read.
    ULONG read = 5;
    EXPECT_EQ(handler_->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, 0u);
    ComPtr<IInternetProtocolRoot> root;
    // Answered by the handler's own QueryExtra, which knows this base interface and refuses the
    // type library's IProtocolHandler below.
    EXPECT_EQ(handler_.As(&root), S_OK);
    ComPtr<IProtocolHandler> dual;
    EXPECT_EQ(handler_.As(&dual), E_NOINTERFACE);
}

// The declaration the handler calls through: URLCommand in the 46th slot after IDispatch's, DISPID 49.
TEST(ClientDeclaration, UrlCommandKeepsItsSlot)
{
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLibEx((ExeFolder() + L"qpcg_stand_in_client.exe").c_str(), REGKIND_NONE, library.Out()), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IQPClient, info.Out()), S_OK);
    HREFTYPE vtable = 0;
    ComPtr<ITypeInfo> half;
    // For a dual interface the library hands out the dispatch half; index -1 leads to its vtable
    // half, whose function list leaves out the inherited methods.
    ASSERT_EQ(info->GetRefTypeOfImplType(-1, &vtable), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(vtable, half.Out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(half->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cFuncs, 62);
    half->ReleaseTypeAttr(attr);
    FUNCDESC* f = nullptr;
    // The index counts from 0, so 45 is the 46th method.
    ASSERT_EQ(half->GetFuncDesc(45, &f), S_OK);
    qpcom::Bstr name;
    half->GetDocumentation(f->memid, name.Out(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(name.Text(), L"URLCommand");
    EXPECT_EQ(f->memid, 49);
    // oVft is a byte offset. Divided by the pointer size it gives the slot: 3 methods of IUnknown,
    // 4 of IDispatch and 45 before this one make 52.
    EXPECT_EQ(f->oVft / static_cast<int>(sizeof(void*)), 7 + 45);
    half->ReleaseFuncDesc(f);
}

}  // namespace
