/*
 * Gives the tests their surroundings: a folder per process, a Python file server, file helpers, a
 * window that records progress messages and the table of library exports. The process folder holds
 * the settings file, the CA file and each TempFolder, and is removed at exit. A DownloadServer
 * prepares the settings, starts its script, waits for two ports and then copies the server's
 * ca.pem over the process-wide one, so that file holds the CA of the server started last. The
 * folder, the settings and the loaded library are made on first use and shared by all later tests.
 */
#include "download_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace hxtest {

namespace {

std::string g_processFolder;  // the trusted CA file of the process lives here

// The temporary stream is flushed and closed at the end of the statement, so the text is on disk
// when this returns. Binary mode keeps "\n" as a single byte.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the folder with a trailing '\', so callers append names directly. The first call empties
// and creates it; later calls only return the name.
std::string ProcessFolder()
{
    static std::once_flag once;
    std::call_once(once, [] {
        char temp[MAX_PATH] = {};
        // GetTempPathA returns a path that ends in '\', so "hx-<process id>" can follow without a
        // separator.
        GetTempPathA(sizeof temp, temp);
        g_processFolder = std::string(temp) + "hx-" + std::to_string(GetCurrentProcessId()) + "\\";
        // Wine hands out process ids again: a folder by this name is what an earlier test process that was
        // ended before its clean-up left behind (its servers' command logs would read as ours).
        std::error_code leftover;
        fs::remove_all(g_processFolder, leftover);
        fs::create_directories(g_processFolder);
        // Registered after g_processFolder was constructed, so at exit it runs before that string
        // is destroyed.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(g_processFolder, ignored);
        });
    });
    return g_processFolder;
}

}  // namespace

std::string UnixPath(const std::string& windowsPath)
{
    using Convert = char*(CDECL*)(const WCHAR*);
    // Looked up once. This export of kernel32 exists only under Wine, so a null pointer means the
    // tests run on real Windows.
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) throw std::runtime_error("these tests run under Wine");
    // Widens byte by byte, which is right for ASCII paths only.
    const std::wstring wide(windowsPath.begin(), windowsPath.end());
    char* unix = convert(wide.c_str());
    if (!unix) throw std::runtime_error("no Unix path for " + windowsPath);
    std::string result = unix;
    // Wine allocates the returned path on the process heap, so it is released there, and only
    // after the text has been copied into result.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

void PrepareTrust()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = ProcessFolder();
        // The system settings file lives under %ProgramData%: a private one for this process, naming the
        // CA file that each test's server replaces with its own CA.
        const std::string programData = folder + "ProgramData";
        // The folders must exist first, because an ofstream creates a file but not its parents.
        fs::create_directories(programData + "\\Varden\\Quillpost");
        WriteText(programData + "\\Varden\\Quillpost\\quillpost.conf", "tls.cafile = " + folder + "ca.pem\n");
        _putenv_s("ProgramData", programData.c_str());
    });
}

TempFolder::TempFolder(const std::string& tag)
{
    // The number keeps folders with the same tag apart: two fixtures tagged "download" get
    // "download-1\" and "download-2\".
    static int counter = 0;
    path_ = ProcessFolder() + tag + "-" + std::to_string(++counter) + "\\";
    fs::create_directories(path_);
}

TempFolder::~TempFolder()
{
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the process from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

DownloadServer::DownloadServer(const std::string& root) : root_(root)
{
    PrepareTrust();
    // Creates root as well as "files", so the script finds its --root folder when it starts.
    fs::create_directories(root + "files");
    const std::string portFile = root + "ports";
    const std::vector<unsigned> ports = StartServerScript(
        HXTEST_SERVER_SCRIPT, "--root " + UnixPath(root) + " --portfile " + UnixPath(portFile) + " --idle 60",
        portFile, 2);
    plain_ = uint16_t(ports[0]);
    tls_ = uint16_t(ports[1]);
    // FALSE allows overwriting the CA of an earlier server. This step must follow
    // StartServerScript, which returns only once the server has reported its ports.
    if (!CopyFileA((root + "ca.pem").c_str(), (ProcessFolder() + "ca.pem").c_str(), FALSE))
        throw std::runtime_error("the test server's CA cannot be installed");
}

std::vector<unsigned> StartServerScript(const std::string& script, const std::string& arguments,
                                        const std::string& portFile, size_t count)
{
    DeleteFileA(portFile.c_str());  // a port file of an earlier server in the same folder
    std::string command = "/usr/bin/python3 " + script + " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        throw std::runtime_error("the test server does not start");
    // Closing the handles does not end the process; the server runs on and is stopped later
    // through its "/quit" request.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Ready when it has written its ports.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round opens the file afresh. A file that is missing or still holds fewer than `count`
    // numbers stops the inner loop early, and the next attempt follows 20 ms later, until 20
    // seconds have passed.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(portFile);
        std::vector<unsigned> ports(count);
        size_t read = 0;
        while (read < count && file >> ports[read])
            ++read;
        if (read == count) return ports;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the test server did not report its ports");
}

// Asks the server to stop through its plain port. When the connection fails nothing is sent, and
// the destructor still finishes without an error.
DownloadServer::~DownloadServer()
{
    WSADATA data{};
    // Winsock counts its start-ups per process, so this pair with WSACleanup works whether or not
    // other code has Winsock open.
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(plain_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "GET /quit HTTP/1.0\r\n\r\n";
        send(s, request, sizeof request - 1, 0);
        char reply[256];
        // Reads until the server closes the connection or an error occurs, so the request is not
        // cut off by closing the socket early.
        while (recv(s, reply, sizeof reply, 0) > 0) {
        }
    }
    closesocket(s);
    WSACleanup();
}

void DownloadServer::Put(const std::string& name, const packtest::Bytes& bytes) const
{
    WriteFileBytes(root_ + "files\\" + name, bytes);
}

// Returns the log from the server's start on each call, so callers compare totals or look at the
// last entry. A log that does not exist yet gives an empty list.
std::vector<std::string> DownloadServer::Requests() const
{
    std::vector<std::string> lines;
    std::ifstream log(root_ + "requests.log");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

// Replaces the content of *out; when the file cannot be opened, *out stays as it was.
bool ReadFileBytes(const std::string& path, packtest::Bytes* out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// True for folders as well as files.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFileBytes(const std::string& path, const packtest::Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Returns the 100-nanosecond FILETIME count as one number, or 0 when the attributes cannot be
// read. High half 0x01D10000 and low half 0 give 0x01D1000000000000.
uint64_t LastWriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

std::vector<std::string> ListFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // `folder` must end in '\' for the rest to be a relative name: with "C:\t\" the entry
        // "C:\t\sub\a.txt" becomes "sub\a.txt".
        std::string name = entry.path().string().substr(folder.size());
        // The trailing '\' tells folders from files in the result, and an empty folder still shows
        // up.
        if (entry.is_directory()) name += "\\";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Kept outside the class because the window procedure is a plain function. All windows share it,
// so a test should use one ProgressWindow at a time.
std::vector<std::pair<unsigned, unsigned>> g_messages;

LRESULT CALLBACK RecordMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Sent messages reach this directly, posted ones only when Messages() dispatches them, so the
    // list is in order of arrival and not of creation.
    if (message == WM_USER + 1 || message == WM_USER + 2) {
        g_messages.emplace_back(message, unsigned(wParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

ProgressWindow::ProgressWindow()
{
    // A window class name can be registered only once per module, so this happens for the first
    // window and the class is kept.
    static const ATOM atom = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = RecordMessage;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "HostXferTestProgress";
        return RegisterClassA(&windowClass);
    }();
    (void)atom;
    // Drops what the window of an earlier test or case recorded.
    g_messages.clear();
    window_ = CreateWindowA("HostXferTestProgress", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
}

ProgressWindow::~ProgressWindow()
{
    DestroyWindow(window_);
}

std::vector<std::pair<unsigned, unsigned>> ProgressWindow::Messages()
{
    MSG message;
    // Must run on the thread that created the window, since PeekMessageA reads the calling
    // thread's queue.
    while (PeekMessageA(&message, window_, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    return g_messages;
}

const HostXfer& Library()
{
    // If loading throws, the static stays uninitialised and the next call tries again.
    static const HostXfer library = [] {
        PrepareTrust();
        HostXfer x;
        HMODULE dll = LoadLibraryA(HXTEST_LIBRARY);
        if (!dll) throw std::runtime_error("hostxfer.dll does not load");
        // Fills one slot by name and looks the same function up by ordinal. *match is only ever
        // narrowed: one missing name or one differing ordinal leaves it false for good.
        auto find = [dll](const char* name, int ordinal, auto* slot, bool* match) {
            FARPROC byName = GetProcAddress(dll, name);
            FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
            *match = *match && byName && byName == byOrdinal;
            *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(reinterpret_cast<void*>(byName));
        };
        x.ordinalsMatch = true;
        find("ConnectIP", 1, &x.ConnectIP, &x.ordinalsMatch);
        find("CopyFileIP", 2, &x.CopyFileIP, &x.ordinalsMatch);
        find("CopyFilesetIP", 3, &x.CopyFilesetIP, &x.ordinalsMatch);
        find("CreateFilesetIP", 4, &x.CreateFilesetIP, &x.ordinalsMatch);
        find("DisconnectIP", 5, &x.DisconnectIP, &x.ordinalsMatch);
        find("FindFileIP", 6, &x.FindFileIP, &x.ordinalsMatch);
        find("GetOneFileInfoIP", 7, &x.GetOneFileInfoIP, &x.ordinalsMatch);
        return x;
    }();
    return library;
}

}  // namespace hxtest
