// The login threads: a queue of login jobs (running and waiting together at most five per thread), and one
// log line when logins start being answered busy and one when they are taken again.
#include "server/ma/login_threads.h"

#include <algorithm>

#include "server/ma/agent_messages.h"
#include "server/ma/login_throttle.h"

namespace qpma {

void LoginThreads::Start(size_t threads)
{
    std::lock_guard guard(lock_);
    if (running_) return;
    running_ = true;
    limit_ = std::max<size_t>(threads, 1);
    inFlight_ = refused_ = 0;
    causes_ = 0;
    threads_.reserve(limit_);
    for (size_t i = 0; i < limit_; ++i)
        threads_.emplace_back([this] { Run(); });
}

void LoginThreads::Stop()
{
    std::vector<std::thread> ending;
    std::deque<Waiting> untaken;
    {
        std::lock_guard guard(lock_);
        running_ = false;
        untaken.swap(jobs_);
        ending.swap(threads_);
    }
    changed_.notify_all();
    for (Waiting& waiting : untaken)
        waiting.job(false);
    for (std::thread& thread : ending)
        thread.join();
}

bool LoginThreads::CountBusy(Busy why)
{
    ++refused_;
    const unsigned bit = 1u << unsigned(why);
    if ((causes_ & bit) != 0) return false;
    causes_ |= bit;
    return true;
}

void LoginThreads::LogEpisodeStart(Busy why, size_t places) const
{
    switch (why) {
        case Busy::kFull:
            AppLogFormat(1, "SPL", MSG_LOGIN_THREADS_FULL, unsigned(places));
            return;
        case Busy::kLate:
            AppLogFormat(1, "SPL", MSG_LOGIN_THREADS_LATE,
                         unsigned(std::chrono::duration_cast<std::chrono::seconds>(longestWait_).count()));
            return;
        case Busy::kNameHeld:
            AppLogFormat(1, "SPL", MSG_LOGIN_NAME_HELD, unsigned(kLoginClaimWait.count()));
            return;
    }
}

void LoginThreads::AnsweredBusy(Busy why)
{
    bool first = false;
    {
        std::lock_guard guard(lock_);
        first = CountBusy(why);
    }
    if (first) LogEpisodeStart(why, 0);
}

bool LoginThreads::Submit(Job job)
{
    bool taken = false;
    bool firstRefusal = false;
    size_t refusedMeanwhile = 0;
    size_t limit = 0;
    {
        std::lock_guard guard(lock_);
        if (!running_) return false;
        limit = limit_ * (1 + kWaitingPerThread);
        if (inFlight_ >= limit) {
            firstRefusal = CountBusy(Busy::kFull);
        } else {
            ++inFlight_;
            taken = true;
            // The episode ends once no login waits for a thread, not at each place a login frees.
            if (refused_ != 0 && inFlight_ <= limit_) {
                std::swap(refusedMeanwhile, refused_);
                causes_ = 0;
            }
            jobs_.push_back({std::move(job), Clock::now()});
        }
    }
    // Logged outside the lock: a log line may wait for the log.
    if (firstRefusal) LogEpisodeStart(Busy::kFull, limit);
    if (refusedMeanwhile != 0) AppLogFormat(1, "SPL", MSG_LOGIN_THREADS_FREE, unsigned(refusedMeanwhile));
    if (taken) changed_.notify_one();
    return taken;
}

void LoginThreads::Run()
{
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return !running_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        Waiting next = std::move(jobs_.front());
        jobs_.pop_front();
        // A client kept waiting that long is told to try again rather than served late.
        const bool inTime = Clock::now() - next.since <= longestWait_;
        const bool firstLate = !inTime && CountBusy(Busy::kLate);
        guard.unlock();
        if (firstLate) LogEpisodeStart(Busy::kLate, 0);
        next.job(inTime);
        next.job = nullptr;  // what the job holds goes before its place is given back
        guard.lock();
        --inFlight_;
    }
}

LoginThreads& AppLoginThreads()
{
    static LoginThreads threads;
    return threads;
}

}  // namespace qpma
