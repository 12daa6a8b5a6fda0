#include "install/hostxfer/ftp_engine.h"

#include <winsock2.h>

#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "install/hostxfer/ftp_window.h"
#include "server/base/system_settings.h"

namespace {

constexpr uint16_t kFtpPort = 21;
constexpr DWORD kCommandWait = 5000;
constexpr DWORD kRetrieveWait = 10000;  // without data

// The window thread and its event, from FtpConnect to FtpDisconnect.
class FtpClient {
  public:
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;
    FtpClient() = default;
    ~FtpClient()
    {
        // A thread still making its window is waited for: a window made after the close would keep its
        // message loop, and the join, running for ever.
        if (windowMade.valid()) window = windowMade.get();
        if (window) SendMessageA(window, WM_CLOSE, 0, 0);
        if (thread.joinable()) thread.join();
        if (event) CloseHandle(event);
        if (winsock) WSACleanup();
    }

    bool winsock = false;
    HANDLE event = nullptr;
    std::thread thread;
    std::future<HWND> windowMade;  // the window thread's answer, taken into `window`
    HWND window = nullptr;
    std::atomic<uint64_t> received{0};
};

// Never destroyed at process exit: by then the window thread is gone and joining it would wait for the
// loader. FtpDisconnect ends it in order.
std::unique_ptr<FtpClient>& g_client = *new std::unique_ptr<FtpClient>();

XFER_RESULT FtpCommand(unsigned message, const char* text, WPARAM wParam = 0)
{
    if (!g_client || !g_client->window) return XFER_ERR_FTP_WINDOW;
    const HWND window = g_client->window;
    ResetEvent(g_client->event);
    SendMessageA(window, message, wParam, reinterpret_cast<LPARAM>(text));
    for (;;) {
        const uint64_t before = g_client->received.load();
        const DWORD waited =
            WaitForSingleObject(g_client->event, message == FTP_MSG_RETRIEVE ? kRetrieveWait : kCommandWait);
        if (waited == WAIT_OBJECT_0) break;
        // A retrieve waits as long as data keeps coming.
        if (waited == WAIT_TIMEOUT && message == FTP_MSG_RETRIEVE && g_client->received.load() != before)
            continue;
        ResetEvent(g_client->event);
        return XFER_ERR_FTP_TIMEOUT;
    }
    ResetEvent(g_client->event);
    return XFER_RESULT(SendMessageA(window, FTP_MSG_LAST_ERROR, 0, 0));
}

}  // namespace

XFER_RESULT FtpConnect(const char* connectionText, uint16_t port)
{
    g_client.reset();
    auto client = std::make_unique<FtpClient>();
    WSADATA data{};
    if (WSAStartup(MAKEWORD(1, 1), &data)) return XFER_ERR_WINSOCK_START;
    client->winsock = true;
    if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) return XFER_ERR_WINSOCK_VERSION;

    const std::string text = connectionText ? connectionText : "";
    const size_t end = text.find_first_of("/:\\");
    const std::string host = text.substr(0, end);
    if (host.empty()) return XFER_ERR_CONNECT;
    std::string folder = "/" + (end == std::string::npos ? std::string() : text.substr(end + 1));
    for (char& c : folder)
        if (c == '\\') c = '/';
    if (folder.back() != '/') folder += '/';

    client->event = CreateEventA(nullptr, TRUE, FALSE, kFtpEventName);
    if (!client->event) return XFER_ERR_FTP_EVENT;
    try {
        std::promise<HWND> windowMade;
        client->windowMade = windowMade.get_future();
        client->thread = std::thread(RunFtpWindow, client->event, std::move(windowMade), &client->received);
    } catch (...) {
        client->windowMade = {};  // no thread: nothing will answer
        return XFER_ERR_FTP_THREAD;
    }
    // The thread answers once it has its window or knows it has none. Making a process's first window
    // can take seconds on a busy machine, so no fixed wait: 304 means there is no window.
    client->window = client->windowMade.get();
    g_client = std::move(client);
    if (!g_client->window) return XFER_ERR_FTP_WINDOW;

    const std::string password = QpFtpPassword();
    if (XFER_RESULT rc = FtpCommand(FTP_MSG_USER, "anonymous")) return rc;
    if (XFER_RESULT rc = FtpCommand(FTP_MSG_PASSWORD, password.c_str())) return rc;
    if (XFER_RESULT rc = FtpCommand(FTP_MSG_HOST, host.c_str(), port ? port : kFtpPort)) return rc;
    return FtpCommand(FTP_MSG_CHANGE_FOLDER, folder.c_str());
}

XFER_RESULT FtpCopyFile(const char* remoteName, const char* localFolder)
{
    if (!remoteName || !localFolder) return XFER_ERR_LOCAL_FILE;
    if (XFER_RESULT rc = FtpCommand(FTP_MSG_LOCAL_FOLDER, localFolder)) return rc;
    return FtpCommand(FTP_MSG_RETRIEVE, remoteName);
}

XFER_RESULT FtpDisconnect()
{
    if (!g_client) return XFER_OK;
    FtpCommand(FTP_MSG_LEAVE, nullptr);
    g_client.reset();
    return XFER_OK;
}
