// Runs the agent program as a child process for black-box tests: its output into a file, started with
// the switches a test gives, waited for until its client/server port accepts, held up and let run again,
// and stopped by its process id (SIGTERM, then SIGKILL after a bounded wait).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/ports/free_port.h"
#include "tools/slapd_instance/slapd_process.h"

namespace matest {

// A port of 127.0.0.1 reserved for this process.
using qptest::FreePort;

inline bool Accepts(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

class AgentProcess {
  public:
    AgentProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& output)
        : output_(output)
    {
        pid_ = fork();
        if (pid_ == 0) {
            FILE* out = std::freopen(output.c_str(), "w", stdout);
            dup2(fileno(out), STDERR_FILENO);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~AgentProcess() { Stop(); }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // True once the port accepts; false when the process ended first or 30 s passed.
    bool WaitReady(uint16_t port)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (Ended()) return false;
            if (Accepts(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits (bounded) for the process to end by itself; its exit status, or -1.
    int WaitExit(int seconds = 30)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!Ended() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Ended() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // SIGTERM and a bounded wait; SIGKILL when it did not end. The exit status, or -1.
    int Stop()
    {
        if (pid_ <= 0) return -1;
        if (!Ended()) {
            kill(pid_, SIGTERM);
            kill(pid_, SIGCONT);  // a held agent takes the signal too
            if (WaitExit(20) < 0 && !Ended()) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                ended_ = true;
            }
        }
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string Output() const
    {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The agent's process id while it runs (-1 once stopped), for readings of /proc.
    pid_t pid() const { return pid_; }
    // Holds the agent (every thread stopped: it reads and answers nothing) until Resume or Stop; false when
    // it could not be held.
    bool Hold() const { return qpslapd::HoldProcess(pid_); }
    bool Resume() const { return pid_ > 0 && kill(pid_, SIGCONT) == 0; }

  private:
    bool Ended()
    {
        if (ended_) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }

    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string output_;
};

}  // namespace matest
