// The login threads. A login waits on the directory (name look-up, password check, settings read, the
// last-login write); on a handler thread it would hold that thread for the whole wait, and a directory
// that stops answering would hold every handler until its time-out. So a handler hands the login to one
// of these threads and parks its connection, and the login thread answers and hands the connection back.
// As many logins run at once as there are login threads (twice the handler threads); a login over that is
// refused at once with 0xD123 (server busy, try again later), logged once per such episode.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qpma {

class LoginThreads {
  public:
    // A login's work; `run` is false when the agent stops before a thread took it (the job then only
    // answers its client and hands its connection back).
    using Job = std::function<void(bool run)>;

    LoginThreads() = default;
    ~LoginThreads() { Stop(); }
    LoginThreads(const LoginThreads&) = delete;
    LoginThreads& operator=(const LoginThreads&) = delete;

    // Starts `threads` threads (at least 1). Any thread; again after a Stop.
    void Start(size_t threads);
    // Lets the logins in progress end, calls the jobs not taken with run = false, and ends the threads.
    void Stop();
    // Takes a job when a thread is free for it; false when every thread has a login (or none runs).
    bool Submit(Job job);

  private:
    void Run();

    std::mutex lock_;  // guards the members below
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    size_t limit_ = 0;     // threads started
    size_t inFlight_ = 0;  // jobs taken and not ended
    size_t refused_ = 0;   // refusals since the threads last had room
    bool running_ = false;
    std::vector<std::thread> threads_;
};

// The agent's one instance, run by the client/server server.
LoginThreads& AppLoginThreads();

}  // namespace qpma
