// Lock annotations that clang's -Wthread-safety checks at compile time: which lock guards a member
// (QP_GUARDED_BY), which lock a function needs held (QP_REQUIRES), and mutex types the analysis can follow.
// Other compilers see plain mutexes and no annotations. Header only; the types are for any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define QP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QP_THREAD_ANNOTATION(x)
#endif

#define QP_CAPABILITY(x) QP_THREAD_ANNOTATION(capability(x))
#define QP_SCOPED_CAPABILITY QP_THREAD_ANNOTATION(scoped_lockable)
#define QP_GUARDED_BY(x) QP_THREAD_ANNOTATION(guarded_by(x))
#define QP_PT_GUARDED_BY(x) QP_THREAD_ANNOTATION(pt_guarded_by(x))
#define QP_REQUIRES(...) QP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QP_REQUIRES_SHARED(...) QP_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define QP_EXCLUDES(...) QP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QP_ACQUIRE(...) QP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QP_ACQUIRE_SHARED(...) QP_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QP_RELEASE(...) QP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QP_RELEASE_SHARED(...) QP_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define QP_RELEASE_GENERIC(...) QP_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define QP_TRY_ACQUIRE(...) QP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QP_ASSERT_CAPABILITY(x) QP_THREAD_ANNOTATION(assert_capability(x))
#define QP_RETURN_CAPABILITY(x) QP_THREAD_ANNOTATION(lock_returned(x))
#define QP_NO_THREAD_SAFETY_ANALYSIS QP_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qp {

// std::mutex as a capability.
class QP_CAPABILITY("mutex") Mutex {
  public:
    void lock() QP_ACQUIRE() { mutex_.lock(); }
    void unlock() QP_RELEASE() { mutex_.unlock(); }
    bool try_lock() QP_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    friend class CondVar;
    std::mutex mutex_;
};

// std::condition_variable for a held Mutex: a wait releases it and holds it again when it returns.
class CondVar {
  public:
    void Wait(Mutex& mutex) QP_REQUIRES(mutex)
    {
        std::unique_lock held(mutex.mutex_, std::adopt_lock);
        condition_.wait(held);
        held.release();
    }
    // False when `deadline` passed first.
    template <typename Clock, typename Duration>
    bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline) QP_REQUIRES(mutex)
    {
        std::unique_lock held(mutex.mutex_, std::adopt_lock);
        const bool woken = condition_.wait_until(held, deadline) == std::cv_status::no_timeout;
        held.release();
        return woken;
    }
    void NotifyOne() { condition_.notify_one(); }
    void NotifyAll() { condition_.notify_all(); }

  private:
    std::condition_variable condition_;
};

// std::shared_mutex as a capability: exclusive for writers, shared for readers.
class QP_CAPABILITY("mutex") SharedMutex {
  public:
    void lock() QP_ACQUIRE() { mutex_.lock(); }
    void unlock() QP_RELEASE() { mutex_.unlock(); }
    void lock_shared() QP_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() QP_RELEASE_SHARED() { mutex_.unlock_shared(); }

  private:
    std::shared_mutex mutex_;
};

// Holds a Mutex (or a SharedMutex exclusively) for a scope.
template <typename M>
class QP_SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(M& mutex) QP_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~LockGuard() QP_RELEASE() { mutex_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    M& mutex_;
};
using MutexLock = LockGuard<Mutex>;

// Holds a SharedMutex shared for a scope.
class QP_SCOPED_CAPABILITY SharedLock {
  public:
    explicit SharedLock(SharedMutex& mutex) QP_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~SharedLock() QP_RELEASE() { mutex_.unlock_shared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

  private:
    SharedMutex& mutex_;
};

}  // namespace qp
