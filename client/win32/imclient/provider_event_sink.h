// CProviderEventSink: the client's sink on the provider's _IQPIMProviderEvents. The provider calls it on
// the client engine's listener thread, without marshalling; the sink does nothing there but copy the
// event's arguments into a CPostedEvent and post it to its window as the event's WM_QP_* message
// (main_messages.h), and answer ServerConnected from the process-wide log-in cancel flag. All other work
// happens on the main thread. The client session creates and deletes the sink: its reference count never
// deletes it.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>

namespace qpcl {

// The session deletes the sink as a CProviderEventSink, never through IDispatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CProviderEventSink final : public IDispatch {
  public:
    // A sink bound to `window` (null: every event is dropped); count 1.
    explicit CProviderEventSink(HWND window) : window_(window) {}
    CProviderEventSink(const CProviderEventSink&) = delete;
    CProviderEventSink& operator=(const CProviderEventSink&) = delete;
    ~CProviderEventSink() = default;

    HWND Window() const { return window_; }
    // The references held: 1 when only its owner has it (no provider thread is inside it).
    ULONG References() const { return refs_.load(); }

    // IUnknown: IUnknown, IDispatch and _IQPIMProviderEvents are the sink itself; the count goes up and
    // down and never deletes.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }

    // IDispatch: only Invoke is served.
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // DISPIDs 1-14, 16 and 17 post their message with a record (the arguments are read by position,
    // the last parameter first, each interface with a reference of the record's own); 15 answers VT_I4 0
    // while the log-in cancel flag is set, else 1; any other DISPID is DISP_E_MEMBERNOTFOUND. A record
    // whose post fails is released at once.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override;

  private:
    HWND window_;
    std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

}  // namespace qpcl
