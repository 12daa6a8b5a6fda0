// Drop targets of the client's windows: the registration common to all of them, and the rich-edit
// control's, which takes dropped text into the control at its selection and tells the notified window.
// Main thread; reference counting is plain (one thread).
#pragma once

#include <windows.h>
#include <ole2.h>

namespace qpcl {

// COM objects are freed by their own Release, never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDropTargetBase : public IDropTarget {
  public:
    CDropTargetBase() = default;
    CDropTargetBase(const CDropTargetBase&) = delete;
    CDropTargetBase& operator=(const CDropTargetBase&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;

    // Locks the object and registers it for `window`, replacing a drop target the window had; true on
    // success.
    bool Register(HWND window);
    // Revokes the registration and unlocks the object.
    void Revoke();

  protected:
    virtual ~CDropTargetBase() = default;
    HWND registered_ = nullptr;

  private:
    ULONG references_ = 0;
};

class CRichEditDropTarget : public CDropTargetBase {
  public:
    explicit CRichEditDropTarget(HWND control) : control_(control) {}
    void SetNotifiedWindow(HWND window) { notified_ = window; }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    // Dropped text replaces the control's selection; the notified window then gets EN_CHANGE.
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

  private:
    HWND control_;
    HWND notified_ = nullptr;
    bool acceptable_ = false;
};
#pragma GCC diagnostic pop

}  // namespace qpcl
