// Worker threads.
#include "client/win32/imclient/worker_thread.h"

#include <objbase.h>
#include <process.h>

#include <memory>

namespace qpcl {

namespace {

unsigned __stdcall Run(void* context)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(context));
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    try {
        (*body)();
    } catch (...) {
        // A worker's failure ends the worker only.
    }
    // Destroys the body and what it captured while COM is still initialised, so captured interface
    // pointers are released inside their apartment.
    body.reset();
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

}  // namespace

bool WorkerThread::Start(std::function<void()> body)
{
    Close();
    auto context = std::make_unique<std::function<void()>>(std::move(body));
    const uintptr_t handle = _beginthreadex(nullptr, 0, &Run, context.get(), 0, nullptr);
    if (handle == 0) return false;
    // The new thread now owns the body and deletes it in Run; when no thread was made, `context`
    // frees it here.
    context.release();
    handle_ = reinterpret_cast<HANDLE>(handle);
    return true;
}

}  // namespace qpcl
