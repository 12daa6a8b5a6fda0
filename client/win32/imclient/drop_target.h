// Drop targets of the client's windows: the registration common to all of them, and the transcript's,
// which takes only contacts dragged from a contact tree and leaves the decision (WM_USER+46) and the
// invitation (WM_USER+45, lParam the dropped IDataObject) to the window that holds the control.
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

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
    // Releases the held data object.
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }

  protected:
    virtual ~CDropTargetBase();
    void Hold(IDataObject* data);
    IDataObject* held_ = nullptr;  // one reference while a drag is over the window
    HWND registered_ = nullptr;

  private:
    ULONG references_ = 0;
};

// Messages to the window that holds the transcript.
constexpr UINT WM_CONTACTS_DROPPED = WM_USER + 45;  // lParam: the dropped IDataObject; the answer is ignored
constexpr UINT WM_CAN_DROP_CONTACTS = WM_USER + 46;  // non-zero: contacts may be dropped now

class CRichEditDropTarget : public CDropTargetBase {
  public:
    // Takes the contact format ("VardenQuillpostContact") at construction.
    CRichEditDropTarget();
    // The window the messages go to: the control's parent.
    void SetTargetWindow(HWND window) { target_ = window; }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

  private:
    UINT contactFormat_;
    UINT currentFormat_ = 0;
    HWND target_ = nullptr;
};
#pragma GCC diagnostic pop

}  // namespace qpcl
