// The login threads. A login waits on the directory (name look-up, password check, settings read, the
// last-login write); on a handler thread it would hold that thread for the whole wait, and a directory
// that stops answering would hold every handler until its time-out. So a handler hands the login to one
// of these threads and parks its connection, and the login thread answers and hands the connection back.
// As many logins run at once as there are login threads (twice the handler threads); more wait for a
// thread, up to four times as many, and a login that waited longer than five seconds is answered busy when
// its turn comes. A login over that is refused at once with 0xD123 (server busy, try again later). Busy
// answers come in floods when the directory stalls: the first of each cause in an episode is logged, and
// the episode's end (no login waits for a thread any more) with how many were answered busy. A waiting
// login costs no thread: its connection is parked.
#pragma once

#include <chrono>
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
    // A login's work; `run` is false when the login waited too long for a thread or the agent stops
    // before a thread took it (the job then only answers its client as busy and hands its connection back).
    using Job = std::function<void(bool run)>;
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kWaitingPerThread = 4;

    explicit LoginThreads(std::chrono::milliseconds longestWait = std::chrono::seconds(5))
        : longestWait_(longestWait)
    {
    }
    ~LoginThreads() { Stop(); }
    LoginThreads(const LoginThreads&) = delete;
    LoginThreads& operator=(const LoginThreads&) = delete;

    // Starts `threads` threads (at least 1). Any thread; again after a Stop.
    void Start(size_t threads);
    // Lets the logins in progress end, calls the jobs not taken with run = false, and ends the threads.
    void Stop();
    // Takes a job when a thread or a waiting place is free for it; false when all are taken (or none runs):
    // the caller answers busy, counted here.
    bool Submit(Job job);

    // Why a login was answered busy.
    enum class Busy { kFull, kLate, kNameHeld };
    // Counts a busy answer that a running login gave (kNameHeld: another attempt of its name was not
    // judged in time); logs it when it is the first of its cause in the episode. Any thread.
    void AnsweredBusy(Busy why);

  private:
    void Run();
    // Counts a busy answer under the lock; true when it is the episode's first of its cause (to be logged
    // outside the lock).
    bool CountBusy(Busy why);
    void LogEpisodeStart(Busy why, size_t places) const;

    const std::chrono::milliseconds longestWait_;  // a login waiting longer for a thread is answered busy
    std::mutex lock_;  // guards the members below
    std::condition_variable changed_;
    struct Waiting {
        Job job;
        Clock::time_point since;
    };
    std::deque<Waiting> jobs_;
    size_t limit_ = 0;     // threads started
    size_t inFlight_ = 0;  // jobs taken (running or waiting) and not ended
    size_t refused_ = 0;   // busy answers since no login last waited for a thread
    unsigned causes_ = 0;  // bit (1 << Busy) for each cause logged since then
    bool running_ = false;
    std::vector<std::thread> threads_;
};

// The agent's one instance, run by the client/server server.
LoginThreads& AppLoginThreads();

}  // namespace qpma
