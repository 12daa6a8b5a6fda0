// What a Windows test needs of the agent fixture (tests/fixtures/agents), which runs natively beside Wine:
// the description it wrote (ports, CA files, users, each claimed by the test that uses it), its control
// commands, and a per-test settings folder for the engine (%ProgramData%) with the trusted agent
// certificates.
#pragma once

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace qpenvtest {

// A native path as this Wine process sees it.
inline std::string WinePath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

struct FixtureUser {
    std::string name, password, dn;
};

class AgentFixture {
  public:
    // Reads the description named by QP_AGENT_FIXTURE; false when it is missing.
    bool Load()
    {
        const char* file = std::getenv("QP_AGENT_FIXTURE");
        if (file == nullptr) return false;
        std::ifstream in(WinePath(file));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            if (name == "user" || name == "expired") {
                FixtureUser user;
                words >> user.name >> user.password >> user.dn;
                users_[user.name] = user;
            } else {
                std::string value;
                std::getline(words >> std::ws, value);
                values_[name] = value;
            }
        }
        return values_.count("control") != 0;
    }
    uint16_t Port(const std::string& name) const { return static_cast<uint16_t>(std::stoul(values_.at(name))); }
    std::string Path(const std::string& name) const { return WinePath(values_.at(name)); }
    // A test user, claimed for the running test: tests run side by side, so a user that another test has
    // claimed in this fixture instance is a fault of the tests' user choice, reported at once.
    const FixtureUser& User(const std::string& name) const
    {
        const FixtureUser& user = users_.at(name);
        if (claimed_.insert(name).second) {
            const std::string answer = Control("claim " + name + " " + TestName());
            if (answer != "ok") ADD_FAILURE() << "fixture user " << name << ": " << answer;
        }
        return user;
    }

    // Sends one control command; its answer ("ok ..." or "error ...").
    std::string Control(const std::string& command) const
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port("control"));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string line = command + "\n";
            send(s, line.data(), static_cast<int>(line.size()), 0);
            char c = 0;
            while (recv(s, &c, 1, 0) == 1 && c != '\n') answer += c;
        }
        closesocket(s);
        return answer;
    }

  private:
    // This program and test, as the fixture's claims name them.
    static std::string TestName()
    {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        const std::string program = std::filesystem::path(path).filename().string();
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        return program + ":" + (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "-");
    }

    std::map<std::string, std::string> values_;
    std::map<std::string, FixtureUser> users_;
    mutable std::set<std::string> claimed_;
};

// A %ProgramData% of the test's own with the engine's settings file; removed at the end.
class SettingsFolder {
  public:
    explicit SettingsFolder(const std::string& settings)
    {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + "qp-engine-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64());
        std::filesystem::create_directories(path_ + "\\Varden\\Quillpost");
        std::ofstream(path_ + "\\Varden\\Quillpost\\quillpost.conf") << settings;
        _putenv_s("ProgramData", path_.c_str());
    }
    ~SettingsFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

  private:
    std::string path_;
};

// A socket listening on 127.0.0.1 at a port the system chose, which stays bound while it is open.
inline SOCKET LoopbackListener(uint16_t* port)
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 8);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    *port = ntohs(address.sin_port);
    return listener;
}

// Starts Winsock for the test's own sockets.
struct Winsock {
    Winsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

}  // namespace qpenvtest
