// The client's short worker threads (log-in, reconnect, archive log-in): started with the C run-time's
// thread creation, COM initialised for their own apartment while the body runs. The handle is owned by the
// WorkerThread and closed with it; a thread still running then goes on alone (it is never terminated: a
// thread killed inside the client engine could leave the engine's locks held).
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

namespace qpcl {

class WorkerThread {
  public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    WorkerThread(WorkerThread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    WorkerThread& operator=(WorkerThread&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~WorkerThread() { Close(); }

    // Runs `body` on a new thread; false when the thread could not be made (the body is not run).
    bool Start(std::function<void()> body);
    // True when the thread has ended within `ms`.
    bool Wait(DWORD ms) const
    {
        return handle_ == nullptr || WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
    }
    bool Running() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
    HANDLE Handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Close()
    {
        if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
    }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace qpcl
