// Start, run and tear-down of the client program.
#include "client/win32/imclient/client_main.h"

#include <objbase.h>
#include <ole2.h>
#include <process.h>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_registration.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/language_library.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/message_hooks.h"
#include "client/win32/imclient/plugin_loader.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/single_instance.h"

namespace qpcl {

namespace {

// Carries the program from its command line to its exit code. ClientMain parses the options, loads
// the language and settles whether a running client takes over; only then does ConnectEngineApi
// create the session object, which g_session passes on to RunMainWindow for the message loop.
// Beside the loop, a CClientModule thread watches the lock count and posts WM_QUIT once it has
// stayed at zero. Tear-down depends on order: COM references are dropped before OleUninitialize.
qpcom::ComPtr<IQPSession> g_session;

// Removes every WM_QUIT waiting in the thread's queue (the monitor's late one among them).
void DrainQuitMessages()
{
    MSG msg;
    // The filter takes out WM_QUIT alone and leaves other messages queued. A quit left behind
    // would end the next message loop on this thread at once.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

void ShowNoSessionMessage()
{
    ShowMessageBoxEx(FormatText(LoadResString(IDS_NO_SESSION), 1025, GetProductName().c_str()),
                     MB_ICONEXCLAMATION);
}

}  // namespace

CClientModule& CClientModule::Global()
{
    // The object is built on first use and lives until the process ends, which the monitor thread
    // needs because it works on this object.
    static CClientModule module;
    return module;
}

void CClientModule::Unlock()
{
    if (--locks_ == 0) {
        // The flag must be set before the event. The monitor clears it on waking; set afterwards,
        // it could stay true through the timeout and send the monitor back to wait for a signal
        // that never comes.
        active_ = true;
        if (shutdownEvent_ != nullptr) SetEvent(shutdownEvent_);
    }
}

bool CClientModule::StartMonitor(DWORD mainThreadId)
{
    mainThreadId_ = mainThreadId;
    // The event resets itself, so one signal ends one wait. If it stayed signalled, the one-second
    // wait in MonitorShutdown could never time out.
    shutdownEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (shutdownEvent_ == nullptr) return false;
    // The thread reads the event and the thread ID, so both are stored before it starts.
    // _beginthreadex returns 0 on failure, which becomes a null handle here.
    const uintptr_t thread = _beginthreadex(
        nullptr, 0,
        [](void* self) -> unsigned {
            static_cast<CClientModule*>(self)->MonitorShutdown();
            return 0;
        },
        this, 0, nullptr);
    monitor_ = reinterpret_cast<HANDLE>(thread);
    return monitor_ != nullptr;
}

void CClientModule::MonitorShutdown()
{
    for (;;) {
        WaitForSingleObject(shutdownEvent_, INFINITE);
        DWORD wait = WAIT_OBJECT_0;
        // A new signal restarts the second. If the count reaches zero at 0 s and again at 0.4 s,
        // the wait runs out at 1.4 s.
        do {
            active_ = false;
            wait = WaitForSingleObject(shutdownEvent_, 1000);
        } while (wait == WAIT_OBJECT_0);
        // A lock taken during the pause sends no signal, so the count is read again. If it is 1 by
        // now, the monitor goes back to waiting for the next drop to zero.
        if (!active_ && locks_ == 0) break;
    }
    // The field is cleared before the handle is closed, so a later Unlock finds null and signals
    // nothing.
    CloseHandle(std::exchange(shutdownEvent_, nullptr));
    PostThreadMessageW(mainThreadId_, WM_QUIT, 0, 0);
}

void CClientModule::CloseMonitor()
{
    // Closing the handle does not stop the thread.
    if (monitor_ != nullptr) CloseHandle(std::exchange(monitor_, nullptr));
}

bool ConnectEngineApi()
{
    // The old session goes first, so a failure below leaves g_session empty.
    g_session.Reset();
    qpcom::ComPtr<IUnknown> unknown;
    qpcom::ComPtr<IQPSession> session;
    // The chain stops at the first failure, so `unknown` is used only after it has been created.
    // The object is set running before its session interface is asked for.
    if (FAILED(CoCreateInstance(CLSID_QPSession, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                IID_IUnknown, reinterpret_cast<void**>(unknown.Out()))) ||
        FAILED(OleRun(unknown.Get())) ||
        FAILED(unknown->QueryInterface(IID_IQPSession, reinterpret_cast<void**>(session.Out())))) {
        ShowNoSessionMessage();
        return false;
    }
    g_session = session;
    return true;
}

int RunMainWindow(const ParsedCommandLine& parsed, const std::wstring& commandLine)
{
    // Declared first and so destroyed last: the window object outlives the facade and the message
    // loop.
    CMainWnd main;
    State().frameColor = RGB(0, 99, 148);
    CGdiHandle background(LoadBrandBitmap(IDB_MAIN_BACKGROUND));
    CClientSession& session = CClientSession::Global();
    if (!session.Connect(g_session.Get())) {
        session.Disconnect();
        return 0;
    }
    // The start command and options are handed over before the window is created, so they are in
    // place during its creation.
    if (parsed.options.command) main.SetStartCommand(commandLine);
    const StartOptions& o = parsed.options;
    main.SetStartOptions(o.startHidden, o.multi, o.askForLogin, o.labMode, o.startedByAutomation);
    if (main.CreateMainWindow() == nullptr) {
        session.Disconnect();
        return 0;
    }
    int exitCode = 0;
    {
        // The facade exists before the plug-ins load, so Current() already answers them. The
        // enclosing block ends it before the session is disconnected.
        CClientFacade facade(main.Handle());
        LoadPlugins();
        main.InitActionsPane();
        HACCEL accelerators = LoadAcceleratorsW(State().languageLibrary, MAKEINTRESOURCEW(IDA_MAIN));
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // A message used up as a keyboard shortcut must not be dispatched as well.
            if (TranslateTopLevelAccelerator(accelerators, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // After an error the last message is not a quit, and the exit code stays 0.
        if (msg.message == WM_QUIT) exitCode = static_cast<int>(msg.wParam);
    }
    session.Disconnect();
    return exitCode;
}

int ClientMain(const std::wstring& commandLine, int showCommand)
{
    const bool startedMinimised =
        showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINNOACTIVE;
    State().languageCode.clear();
    State().countryCode.clear();
    OleInitialize(nullptr);
    ParsedCommandLine parsed = ParseCommandLine(commandLine);
    parsed.options.startHidden = parsed.options.startHidden || startedMinimised;
    // The log-in values are taken once by the first log-in; the secret is wiped from the parse's copy.
    StartupValues() = parsed.values;
    WipeText(parsed.values.password);
    State().languageCode = parsed.values.language;
    State().countryCode = parsed.values.country;
    int exitCode = 0;
    bool languageLoaded = false;
    const StartOptions& o = parsed.options;
    // Registration needs the language library too, even when no window will run.
    if (parsed.run || o.registerServer) {
        languageLoaded = LoadLanguageLibrary();
        if (languageLoaded) LoadBrandingLibrary();
    }
    // One client per desktop: a start handed over to the running client ends here; registration runs
    // only while no client runs.
    const bool handedOver = CheckSingleInstance(o.multi, o.command, o.startHidden, parsed.commandText);
    // The tests run from left to right, so a start that was handed over or has no language never
    // creates the session object.
    const bool connected = !handedOver && parsed.run && languageLoaded && ConnectEngineApi();
    if (!handedOver && o.registerServer && languageLoaded) RegisterClientServer();
    if (!handedOver && o.unregisterServer) UnregisterClientServer();
    if (!handedOver && o.clean) UnregisterClientClasses();
    if (connected) {
        CClientModule& module = CClientModule::Global();
        module.StartMonitor(GetCurrentThreadId());
        // This lock keeps the count above zero for the whole run. Another holder then moves it
        // from 1 to 2 and back to 1, which does not wake the monitor.
        module.Lock();
        // Other programs reach the running client through QPClient; objects made before the list exists
        // receive no events.
        qpcom::RegisteredClassObjects classes;
        classes.Register(kClientClasses, std::size(kClientClasses));
        {
            CClientObjectList objects;
            exitCode = RunMainWindow(parsed, commandLine);
        }
        // The window is gone by now. Other programs lose the way to new objects before the
        // plug-ins are unloaded, and the run's own lock goes last.
        classes.RevokeAll();
        UnloadPlugins();
        module.Unlock();
        Sleep(300);
    }
    DrainQuitMessages();
    // Both holders of the session must let go while COM is still initialised.
    g_session.Reset();
    CClientSession::Global().SetSession(nullptr);
    // The language may come from the program's own module. GetModuleHandleW adds no reference to
    // it, so that one must not be freed.
    if (State().languageLibrary != nullptr && State().languageLibrary != GetModuleHandleW(nullptr))
        FreeLibrary(std::exchange(State().languageLibrary, nullptr));
    // A password that no log-in has taken would still be here.
    WipeText(StartupValues().password);
    OleUninitialize();
    CClientModule::Global().CloseMonitor();
    CloseSingleInstance();
    {
        CRegistryKey key(HKEY_CURRENT_USER, L"SOFTWARE\\Varden\\Quillpost");
        key.DeleteValue(L"CurrentLanguage");
    }
    return exitCode;
}

}  // namespace qpcl
