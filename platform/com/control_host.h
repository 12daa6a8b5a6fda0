// A small container for one control (an ActiveX object with in-place activation) inside a window of
// ours: the client site, the in-place site and a frame that asks for nothing, enough for a control that
// draws into a child window of its own (a web browser). Beside it, the lookup of an object's default
// event interface through its class information, and advising and unadvising a sink on the object's
// connection point for an interface. The thread that creates the host must have OLE initialised and
// uses the host alone (a single-threaded apartment).
#pragma once

// COM objects are freed by their own Release, never deleted through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>
#include <ole2.h>

#include "platform/com/com_ptr.h"

namespace qpcom {

class ControlSite;

class ControlHost {
  public:
    ControlHost();
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;
    // Closes the control (Destroy).
    ~ControlHost();

    // Creates control `clsid` and activates it in place over `window`'s client area. S_OK, or the
    // failing step's error, after which nothing is kept.
    HRESULT Create(HWND window, REFCLSID clsid);
    // The hosted control's IUnknown (no reference added for the caller), or null.
    IUnknown* Control() const { return control_.Get(); }
    // Gives the control `rect` of the window's client area.
    void Resize(const RECT& rect);
    // Deactivates and closes the control and lets go of it; nothing when none is hosted.
    void Destroy();

  private:
    ComPtr<IUnknown> control_;
    ComPtr<IOleObject> object_;
    ComPtr<ControlSite> site_;
};

// The identifier of the interface marked default and source among those `object`'s class implements
// (read through IProvideClassInfo). S_OK with *iid, else the error of the step that failed (E_FAIL
// when the class names no such interface).
HRESULT FindDefaultSourceInterface(IUnknown* object, IID* iid);
// Connects `sink` to `object`'s connection point for `iid`: S_OK with the cookie in *cookie, else an
// error (*cookie 0).
HRESULT AdviseConnection(IUnknown* object, REFIID iid, IUnknown* sink, DWORD* cookie);
// Disconnects the connection `cookie` of `object`'s point for `iid`.
HRESULT UnadviseConnection(IUnknown* object, REFIID iid, DWORD cookie);

}  // namespace qpcom
