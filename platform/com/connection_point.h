// Outgoing interfaces: a connection point for one dispatch interface (Advise, Unadvise, cookies from 1,
// enumeration in Advise order) embedded in its container and sharing its lifetime, a container's
// enumeration of its points, and the firing of an event through IDispatch::Invoke. Sinks may be added
// and fired from any thread: the list is locked, and firing works on a snapshot taken under the lock.
#pragma once

// COM objects are freed by their own Release, never deleted through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>
#include <ocidl.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"

namespace qpcom {

class ConnectionPoint : public IConnectionPoint {
  public:
    // `container` owns this point (as a member) and is handed out by GetConnectionPointContainer;
    // AddRef and Release go to it. `iid` is the outgoing interface sinks must answer.
    ConnectionPoint(IConnectionPointContainer* container, const IID& iid) : container_(container), iid_(iid) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return container_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return container_->Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

    const IID& Iid() const { return iid_; }
    // The connected sinks in Advise order, each with a reference of the snapshot's own.
    std::vector<ComPtr<IDispatch>> Sinks() const;
    // The cookies of the connected sinks in Advise order, and the sink of one cookie (null once it has
    // been unadvised): for a walk that skips sinks leaving while it runs.
    std::vector<DWORD> Cookies() const;
    ComPtr<IDispatch> Sink(DWORD cookie) const;
    // Drops every sink (when the container goes).
    void Clear();

  private:
    IConnectionPointContainer* container_;
    IID iid_;
    mutable std::mutex lock_;
    std::vector<std::pair<DWORD, ComPtr<IDispatch>>> sinks_;
    DWORD nextCookie_ = 1;
};

// EnumConnectionPoints of a container with the given points.
HRESULT EnumPoints(std::vector<IConnectionPoint*> points, IEnumConnectionPoints** out);

// Calls sink's IDispatch::Invoke with DISPATCH_METHOD, IID_NULL and LOCALE_USER_DEFAULT. `args` hold
// the parameters last first, as DISPPARAMS wants them; `result` may be null.
HRESULT InvokeSink(IDispatch* sink, DISPID id, VARIANT* args, UINT count, VARIANT* result);

}  // namespace qpcom
