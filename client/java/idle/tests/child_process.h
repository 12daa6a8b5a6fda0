// A child process for the tests: standard input a pipe the test writes lines to, standard output read
// line by line on a thread of its own, standard error into a file. Stopped by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace idletest {

using namespace std::chrono_literals;

class ChildProcess {
  public:
    // `environment` holds NAME=value entries added to (or replacing those of) the test's own.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& errorFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Send(const std::string& line);
    // Waits up to `timeout` for an output line not yet taken that `match` accepts, takes it and returns it.
    std::optional<std::string> Take(const std::function<bool(const std::string&)>& match,
                                    std::chrono::milliseconds timeout);
    std::optional<std::string> Take(const std::string& line, std::chrono::milliseconds timeout);
    // How many output lines so far equal `line`, taken or not.
    int Count(const std::string& line);
    std::string ErrorText() const;
    pid_t Pid() const { return pid_; }
    // Stops the process (SIGTERM, SIGKILL after a bounded wait) and reaps it.
    void Stop();

  private:
    void ReadOutput(int fd);

    pid_t pid_ = -1;
    int input_ = -1;
    std::string errorFile_;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<bool> taken_;
};

}  // namespace idletest
