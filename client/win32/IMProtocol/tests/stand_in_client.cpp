// A stand-in for the client program's automation server in the protocol handler's tests: a local server
// of QPClient whose IQPClient records, in the file named by its first argument, each object made
// ("create"), each URLCommand text ("url <text>") and each object gone ("release"). Every other method
// is not implemented. It ends by itself a second after its last object goes, or when none comes.
#include <windows.h>

#include <atomic>
#include <string>

#include "VardenQuillpostClient.h"
#include "platform/com/class_factory.h"
#include "platform/com/dispatch.h"

namespace {

// Set by wmain before the class is registered, so it is ready when the first object records its
// "create".
std::wstring recordFile;
// Objects now alive. The loop in wmain reads it with the two values below to decide when the
// server may end.
std::atomic<long> live{0};
// Stays true once set, and so selects which idle limit applies: the short one after the last
// release or the long one for a server nobody has used.
std::atomic<bool> everCreated{false};
// Tick count of the latest release; it has no meaning while everCreated is false.
std::atomic<ULONGLONG> lastRelease{0};

// Appends one line as UTF-8. The file is opened and closed for each line, so a test polling it
// from another process finds whole lines soon after they are written.
void Record(const std::wstring& line)
{
    const std::wstring text = line + L"\n";
    // The first call only measures. The length is passed explicitly, so no terminator is counted:
    // "é" and the line end need 2 + 1 = 3 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    // Append access puts each write at the end of the file, and the sharing flags let the test
    // read meanwhile. OPEN_ALWAYS creates the file with the first line, which the tests use as a
    // sign that an object was made.
    HANDLE file = CreateFileW(recordFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The objects' lifetimes drive both the record and the server's end: constructor and destructor
// write a line and keep the counters that wmain's loop watches.
class StandInClient : public qpcom::ComObject<StandInClient, qpcom::DispatchThroughTypeInfo<IQPClient>> {
  public:
    StandInClient()
    {
        // Counted before everCreated is set. The other way round, the loop's test could meet a
        // used server with no objects and a release time of 0, and take it for long idle.
        live.fetch_add(1);
        everCreated = true;
        Record(L"create");
    }
    ~StandInClient() override
    {
        Record(L"release");
        // Stamped before the count drops, so that a count of 0 goes with the time of this release
        // and not of an earlier one.
        lastRelease = GetTickCount64();
        live.fetch_sub(1);
    }
    HRESULT QueryExtra(REFIID iid, void** out)
    {
        // IQPClient derives from IDispatch, so its pointer also serves a caller that asks for
        // plain IDispatch.
        if (iid != IID_IDispatch) return E_NOINTERFACE;
        *out = static_cast<IQPClient*>(this);
        // The caller receives a reference of its own and must release it.
        AddRef();
        return S_OK;
    }

    STDMETHODIMP URLCommand(BSTR text) override
    {
        // The length comes from the BSTR itself, so a null inside the text does not cut it. A null
        // BSTR has length 0 and is recorded as "url " with nothing after it.
        Record(L"url " + std::wstring(text ? text : L"", SysStringLen(text)));
        return S_OK;
    }
    // From here on the methods exist because the interface's pure virtuals must be overridden
    // before the class can be instantiated. Their vtable slots follow the interface's declaration,
    // not the order here.
    STDMETHODIMP StartConversation(BSTR, BSTR, IQPCConversation**) override { return E_NOTIMPL; }
    STDMETHODIMP AddContact(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP InviteDlg() override { return E_NOTIMPL; }
    STDMETHODIMP Close() override { return E_NOTIMPL; }
    STDMETHODIMP Exit() override { return E_NOTIMPL; }
    STDMETHODIMP OptionsDlg() override { return E_NOTIMPL; }
    STDMETHODIMP SearchArchive() override { return E_NOTIMPL; }
    STDMETHODIMP Open() override { return E_NOTIMPL; }
    STDMETHODIMP LookupAvailability(BSTR, QPCPresenceState*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Export(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP Import(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP IsLoggedIn(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP LogOut() override { return E_NOTIMPL; }
    STDMETHODIMP LogInDefault() override { return E_NOTIMPL; }
    STDMETHODIMP GetSelectedContactCount(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSelectedContact(LONG, IQPCContact**) override { return E_NOTIMPL; }
    STDMETHODIMP GetRootFolder(IQPCFolder**) override { return E_NOTIMPL; }
    STDMETHODIMP GetCustomStatusCount(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCustomStatus(LONG, QPCPresenceState*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SelectCustomStatus(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetAvailability(QPCPresenceState, BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailability(QPCPresenceState*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP ComposeEmail(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP SelectContact(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP ShowActionsPane(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP AlwaysOnTop(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP ShowOnlyOnlineContacts(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP WindowsColorScheme(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP CheckForNewVersion() override { return E_NOTIMPL; }
    STDMETHODIMP AddFolder(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RenameContact(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveContact(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP MoveContact(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP CustomStatusDlg() override { return E_NOTIMPL; }
    STDMETHODIMP MoveDlg() override { return E_NOTIMPL; }
    STDMETHODIMP PropertiesDlg() override { return E_NOTIMPL; }
    STDMETHODIMP OrganizeDlg() override { return E_NOTIMPL; }
    STDMETHODIMP ShowHelp() override { return E_NOTIMPL; }
    STDMETHODIMP AboutDlg() override { return E_NOTIMPL; }
    STDMETHODIMP GetConversationCount(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetConversation(LONG, IQPCConversation**) override { return E_NOTIMPL; }
    STDMETHODIMP ExpandFolder(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP RenameFolder(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFolder(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP SortContacts(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentConversation(IQPCConversation**) override { return E_NOTIMPL; }
    STDMETHODIMP Notify(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetSetting(BSTR, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSetting(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserDN(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserDisplayName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSelectedFolder(LONG, IQPCFolder**) override { return E_NOTIMPL; }
    STDMETHODIMP GetLanguage(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Notify2(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetActiveTab(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetActiveTab(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetHWND(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP NotifyWithEvent(BSTR, BSTR, BSTR, IDispatch*) override { return E_NOTIMPL; }
    STDMETHODIMP SetBackgroundImage(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP SetFrameColor(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetIPAddress(BSTR, BSTR*) override { return E_NOTIMPL; }
};

const qpcom::ClassEntry kClasses[] = {
    {&CLSID_QPClient, &qpcom::CreateInstance<StandInClient>},
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Without a record path there is nothing to write to. Arguments after the first, such as the
    // switch COM adds, are ignored.
    if (argc < 2) return 2;
    recordFile = argv[1];
    // Held while the server runs, so that a test can wait for it to be gone.
    HANDLE running = CreateMutexW(nullptr, FALSE, L"qpcg-stand-in-client-running");
    // In a single-threaded apartment, calls from other processes arrive as window messages, so the
    // loop below must keep dispatching or the callers would hang.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        // The inner block ends this object's life before CoUninitialize, while COM can still be
        // called.
        qpcom::RegisteredClassObjects registered;
        if (FAILED(registered.Register(kClasses, std::size(kClasses)))) return 3;
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            // With no handles to wait for, this returns on a message or after 100 ms, so the time
            // limits are checked even when no call comes.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            const ULONGLONG now = GetTickCount64();
            // The second of grace lets a client that releases one object and soon makes another
            // meet the same process. A release at tick 5000 ends the server at the first check
            // from 6001 on.
            if (everCreated && live == 0 && now - lastRelease > 1000) break;
            // Covers a server that was started but never asked for an object: it gives up after 30
            // s.
            if (!everCreated && now - start > 30000) break;
            // The last resort after two minutes, even with objects alive, so that a reference
            // nobody releases cannot keep the process running.
            if (now - start > 120000) break;
        }
    }
    CoUninitialize();
    // Closed after the objects and COM are done, because a test takes the mutex's disappearance as
    // the end of this server.
    CloseHandle(running);
    return 0;
}
