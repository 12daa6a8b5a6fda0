// The login threads: a queue of login jobs no longer than the number of free threads, and one log line
// when logins start being refused as busy and one when they are taken again.
#include "server/ma/login_threads.h"

#include <algorithm>

#include "server/ma/agent_messages.h"

namespace qpma {

void LoginThreads::Start(size_t threads)
{
    std::lock_guard guard(lock_);
    if (running_) return;
    running_ = true;
    limit_ = std::max<size_t>(threads, 1);
    inFlight_ = refused_ = 0;
    threads_.reserve(limit_);
    for (size_t i = 0; i < limit_; ++i)
        threads_.emplace_back([this] { Run(); });
}

void LoginThreads::Stop()
{
    std::vector<std::thread> ending;
    std::deque<Job> untaken;
    {
        std::lock_guard guard(lock_);
        running_ = false;
        untaken.swap(jobs_);
        ending.swap(threads_);
    }
    changed_.notify_all();
    for (Job& job : untaken)
        job(false);
    for (std::thread& thread : ending)
        thread.join();
}

bool LoginThreads::Submit(Job job)
{
    {
        std::lock_guard guard(lock_);
        if (!running_ || inFlight_ >= limit_) {
            if (running_ && refused_++ == 0) AppLogFormat(1, "SPL", MSG_LOGIN_THREADS_FULL, unsigned(limit_));
            return false;
        }
        ++inFlight_;
        if (refused_ != 0) AppLogFormat(2, "SPL", MSG_LOGIN_THREADS_FREE, unsigned(refused_));
        refused_ = 0;
        jobs_.push_back(std::move(job));
    }
    changed_.notify_one();
    return true;
}

void LoginThreads::Run()
{
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return !running_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        guard.unlock();
        job(true);
        job = nullptr;  // what the job holds goes before its place is given back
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
