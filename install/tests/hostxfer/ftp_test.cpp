// The library's FTP side under Wine against our scripted FTP server on 127.0.0.1: whole files retrieved
// in active mode, a missing file that does not spoil the next retrieve, reconnecting, a server that logs
// in without a password, one that never answers, a local file that cannot be made, a window made late,
// and a full command queue.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "download_server.h"

namespace {

constexpr WORD kFtp = 2;

class FtpServer {
  public:
    FtpServer(const std::string& root, const char* mode) : root_(root)
    {
        std::filesystem::create_directories(root + "files\\pub");
        const std::string portFile = root + "port";
        port_ = uint16_t(hxtest::StartServerScript(HXTEST_FTP_SERVER_SCRIPT,
                                                   "--root " + hxtest::UnixPath(root) + " --portfile " +
                                                       hxtest::UnixPath(portFile) + " --mode " + mode +
                                                       " --idle 60",
                                                   portFile, 1)[0]);
    }
    ~FtpServer()
    {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char stop[] = "SITE STOP\r\n";
            send(s, stop, sizeof stop - 1, 0);
            char reply[256];
            while (recv(s, reply, sizeof reply, 0) > 0) {
            }
        }
        closesocket(s);
        WSACleanup();
    }
    uint16_t port() const { return port_; }
    void Put(const std::string& name, const packtest::Bytes& bytes) const
    {
        hxtest::WriteFileBytes(root_ + "files\\" + name, bytes);
    }
    std::string Commands() const
    {
        std::ifstream log(root_ + "commands.log");
        return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }

  private:
    std::string root_;
    uint16_t port_ = 0;
};

class Ftp : public ::testing::Test {
  protected:
    void Start(const char* mode)
    {
        std::filesystem::create_directories(local_);
        // Each server its own folder, so that its command log is its own.
        server_ =
            std::make_unique<FtpServer>(folder_.path() + "srv" + std::to_string(++servers_) + "\\", mode);
    }
    void TearDown() override { x_.DisconnectIP(kFtp); }

    WORD Connect(const std::string& folder) const
    {
        return x_.ConnectIP(("127.0.0.1/" + folder).c_str(), kFtp, server_->port());
    }
    WORD Copy(const char* remote, const std::string& into = "") const
    {
        return x_.CopyFileIP(remote, (into.empty() ? local_ : into).c_str(), kFtp, nullptr, 0, nullptr,
                             nullptr);
    }
    packtest::Bytes Local(const std::string& name) const
    {
        packtest::Bytes bytes;
        EXPECT_TRUE(hxtest::ReadFileBytes(local_ + name, &bytes)) << name;
        return bytes;
    }

    hxtest::TempFolder folder_{"ftp"};
    std::string local_ = folder_.path() + "local\\";
    std::unique_ptr<FtpServer> server_;
    int servers_ = 0;
    const hxtest::HostXfer& x_ = hxtest::Library();
};

}  // namespace

TEST_F(Ftp, RetrievesWholeFilesAndGoesOnAfterAMissingOne)
{
    Start("normal");
    const packtest::Bytes big = packtest::Content(5 * 1024 * 1024, 3);
    const packtest::Bytes small = packtest::ToBytes("small file");
    server_->Put("pub\\big.bin", big);
    server_->Put("pub\\small.txt", small);

    ASSERT_EQ(Connect("pub"), 0);
    // The file is complete when the call answers.
    ASSERT_EQ(Copy("big.bin"), 0);
    EXPECT_EQ(Local("big.bin"), big);
    EXPECT_EQ(Copy("missing.bin"), 200);
    EXPECT_FALSE(hxtest::Exists(local_ + "missing.bin"));
    ASSERT_EQ(Copy("small.txt"), 0);
    EXPECT_EQ(Local("small.txt"), small);

    // Disconnected and connected again, the session works as before.
    EXPECT_EQ(x_.DisconnectIP(kFtp), 0);
    std::filesystem::remove(local_ + "small.txt");
    ASSERT_EQ(Connect("pub"), 0);
    ASSERT_EQ(Copy("small.txt"), 0);
    EXPECT_EQ(Local("small.txt"), small);
    EXPECT_EQ(x_.DisconnectIP(kFtp), 0);

    const std::string commands = server_->Commands();
    for (const char* expected : {"USER anonymous\n", "PASS installer@localhost\n", "CWD /pub/\n", "TYPE I\n",
                                 "PORT 127,0,0,1,", "RETR big.bin\n", "QUIT\n"})
        EXPECT_NE(commands.find(expected), std::string::npos) << expected;
}

TEST_F(Ftp, LoginWithoutPasswordAndFailuresAnswerTheirCodes)
{
    struct Case {
        const char* mode;
        const char* folder;
        WORD connect;
    };
    const Case cases[] = {
        {"user230", "pub", 0},  // logged in on USER
        {"normal", "nowhere", 200},
        {"normal", "pub\r\nDELE a.txt", 105},  // a folder that would add a command line
        {"mute", "pub", 305},                  // never answers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Start(c.mode);
        server_->Put("pub\\a.txt", packtest::ToBytes("alpha"));
        EXPECT_EQ(Connect(c.folder), c.connect);
        if (c.connect == 0) {
            // A local file that cannot be made answers 107 and nothing is retrieved; the next copy works.
            EXPECT_EQ(Copy("a.txt", local_ + "no\\such\\folder\\"), 107);
            EXPECT_EQ(server_->Commands().find("RETR"), std::string::npos);
            EXPECT_EQ(Copy("a.txt"), 0);
            EXPECT_EQ(Local("a.txt"), packtest::ToBytes("alpha"));
        }
        EXPECT_EQ(x_.DisconnectIP(kFtp), 0);
        EXPECT_EQ(server_->Commands().find("DELE"), std::string::npos);
        server_.reset();
    }
}

namespace {

// Takes over the library's window class (registered by an earlier session of the process) so that its
// next window is made late, as the first window of a process can be on a busy machine: creation waits in
// WM_NCCREATE until let go or 5 s have passed. Every message goes on to the library's own procedure.
class LateWindowClass {
  public:
    LateWindowClass()
    {
        ResetEvent(letGo_);
        const HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSA windowClass{};
        if (!GetClassInfoA(instance, "CopyFTP", &windowClass) || !UnregisterClassA("CopyFTP", instance))
            return;
        libraryProc_ = windowClass.lpfnWndProc;
        windowClass.lpfnWndProc = LateProc;
        windowClass.hInstance = instance;
        taken_ = RegisterClassA(&windowClass) != 0;
    }
    ~LateWindowClass()
    {
        LetGo();
        if (taken_) UnregisterClassA("CopyFTP", GetModuleHandleA(nullptr));
    }
    bool taken() const { return taken_; }
    void LetGo() { SetEvent(letGo_); }

  private:
    static LRESULT CALLBACK LateProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) WaitForSingleObject(letGo_, 5000);
        return CallWindowProcA(libraryProc_, window, message, wParam, lParam);
    }

    static inline WNDPROC libraryProc_ = nullptr;
    static inline HANDLE letGo_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool taken_ = false;
};

}  // namespace

// A window made seconds late: the connect waits for it instead of answering 304, and the session works
// and ends (a window made after the disconnect kept its thread, and the disconnect, waiting for ever).
TEST_F(Ftp, AWindowMadeLateStillServesTheSession)
{
    Start("user230");
    server_->Put("pub\\a.txt", packtest::ToBytes("alpha"));
    ASSERT_EQ(Connect("pub"), 0);
    EXPECT_EQ(x_.DisconnectIP(kFtp), 0);

    LateWindowClass late;
    ASSERT_TRUE(late.taken());
    EXPECT_EQ(Connect("pub"), 0);
    late.LetGo();
    EXPECT_EQ(Copy("a.txt"), 0);
    EXPECT_EQ(Local("a.txt"), packtest::ToBytes("alpha"));
    EXPECT_EQ(x_.DisconnectIP(kFtp), 0);
    EXPECT_EQ(FindWindowA("CopyFTP", "CopyFTP"), nullptr);
}

namespace {

// Closes every message box with `caption` that the process shows, until stopped; keeps their texts.
class BoxCloser {
  public:
    explicit BoxCloser(const char* caption)
        : thread_([this, caption] {
              while (!stop_) {
                  // Shown only once its texts are set: a box found while it is still being made is
                  // left for the next round.
                  HWND box = FindWindowA("#32770", caption);
                  if (box && IsWindowVisible(box)) {
                      EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(this));
                      PostMessageA(box, WM_COMMAND, IDOK, 0);
                  }
                  Sleep(20);
              }
          })
    {
    }
    ~BoxCloser()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

  private:
    static BOOL CALLBACK CollectText(HWND child, LPARAM self)
    {
        char text[256] = {};
        GetWindowTextA(child, text, sizeof text);
        auto* closer = reinterpret_cast<BoxCloser*>(self);
        std::lock_guard<std::mutex> lock(closer->mutex_);
        if (text[0]) closer->texts_.push_back(text);
        return TRUE;
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread thread_;
};

}  // namespace

// Commands queued behind one that is never answered: the fifth is refused with a box, not queued.
TEST_F(Ftp, FullCommandQueueShowsItsBox)
{
    Start("silent");
    EXPECT_EQ(Connect("pub"), 305);  // the server took USER and never answers
    const HWND window = FindWindowA("CopyFTP", "CopyFTP");
    ASSERT_NE(window, nullptr);
    BoxCloser closer("Can't Queue Command");
    // Each retrieve queues PORT, TYPE and RETR; the second one's TYPE and RETR find the queue full.
    SendMessageA(window, 1030, 0, reinterpret_cast<LPARAM>(local_.c_str()));
    SendMessageA(window, 1033, 0, reinterpret_cast<LPARAM>("a.txt"));
    EXPECT_TRUE(closer.Texts().empty());
    SendMessageA(window, 1033, 0, reinterpret_cast<LPARAM>("b.txt"));
    const std::vector<std::string> texts = closer.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Ftp command queue is full, try again later"),
              texts.end());
    EXPECT_EQ(server_->Commands(), "USER anonymous\n");
}
