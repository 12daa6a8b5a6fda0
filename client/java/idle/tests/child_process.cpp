/*
 * Starts a program with its standard streams redirected and lets a test talk to it line by line.
 * The constructor forks and then starts a reader thread, which splits the output into `lines_` and
 * wakes callers waiting in `Take`. `lines_` and `taken_` grow together under `lock_`, so one index
 * serves both, and a taken line stays in place for `Count`. `Stop` ends the process first and
 * joins the reader last, because the reader runs until the output pipe closes.
 */
#include "client/java/idle/tests/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace idletest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const std::string& errorFile)
    : errorFile_(errorFile)
{
    // A child that died must fail the test, not end it with SIGPIPE on the next line sent.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of other children: one that inherited `in[1]`
    // would keep this child from seeing the end of its input. The copies made by `dup2` below do
    // not carry the flag. On failure `pid_` and `input_` stay -1, which `Stop` accepts.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // Goes with the test when the test itself ends abnormally.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        FILE* err = std::fopen(errorFile.c_str(), "w");
        if (err) dup2(fileno(err), STDERR_FILENO);
        for (const auto& entry : environment) {
            // Split at the first equals sign only, since a value may hold more:
            // `ASAN_OPTIONS=detect_leaks=0` sets `ASAN_OPTIONS` to `detect_leaks=0`.
            const auto equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when `execvp` fails. `_exit` skips the exit handlers and stream buffers
        // copied from the test process.
        _exit(127);
    }
    // The parent gives up the child's ends. With `out[1]` still open here the reader would never
    // see the end of the output, and the join in `Stop` would hang.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    reader_ = std::thread(&ChildProcess::ReadOutput, this, out[0]);
}

ChildProcess::~ChildProcess()
{
    Stop();
}

void ChildProcess::Stop()
{
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits up to 200 times 10 ms, about 2 s. If the child is reaped here, the next `waitpid`
        // returns -1 rather than 0, so no SIGKILL follows.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        // Makes a second `Stop`, such as the destructor's, harmless: the number may belong to
        // another process once the child is reaped.
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
}

void ChildProcess::ReadOutput(int fd)
{
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        std::lock_guard<std::mutex> guard(lock_);
        // A read may end in mid-line: "ab\ncd" stores "ab" and keeps "cd" until its newline comes.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            lines_.push_back(pending.substr(0, end));
            taken_.push_back(false);
        }
        changed_.notify_all();
    }
    close(fd);
}

void ChildProcess::Send(const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(input_, text.data() + done, text.size() - done);
        // A closed pipe ends the sending silently; the caller notices by the answer that does not
        // come.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::optional<std::string> ChildProcess::Take(const std::function<bool(const std::string&)>& match,
                                              std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    std::optional<std::string> found;
    // The condition is checked before the first wait, so lines that came earlier count too, and
    // the oldest match wins. `match` runs with `lock_` held and must not call back into this
    // object.
    changed_.wait_for(guard, timeout, [&] {
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (!taken_[i] && match(lines_[i])) {
                taken_[i] = true;
                found = lines_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::string> ChildProcess::Take(const std::string& line, std::chrono::milliseconds timeout)
{
    return Take([&](const std::string& l) { return l == line; }, timeout);
}

int ChildProcess::Count(const std::string& line)
{
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (const auto& l : lines_) count += l == line;
    return count;
}

std::string ChildProcess::ErrorText() const
{
    std::ifstream in(errorFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace idletest
