/*
 * Registers windows as OLE drop targets and takes contacts dragged onto a transcript. DragEnter
 * makes the whole decision, and a held data object is the mark of an accepted drag: DragOver and
 * Drop look at it instead of asking again. DragLeave and Drop let it go, and Drop then passes the
 * data to the target window by message.
 */
#include "client/win32/imclient/drop_target.h"

#include "client/win32/imclient/contact_drag.h"

namespace qpcl {

HRESULT STDMETHODCALLTYPE CDropTargetBase::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDropTarget) {
        *out = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CDropTargetBase::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

bool CDropTargetBase::Register(HWND window)
{
    // The reference count starts at 0, so this strong lock gives a new object its first reference;
    // it stays until Revoke.
    CoLockObjectExternal(this, TRUE, FALSE);
    HRESULT result = RegisterDragDrop(window, this);
    if (result == DRAGDROP_E_ALREADYREGISTERED) {
        RevokeDragDrop(window);
        result = RegisterDragDrop(window, this);
    }
    if (FAILED(result)) {
        // Undoes the lock. Without another reference this deletes the object, so no member may be
        // touched after it.
        CoLockObjectExternal(this, FALSE, TRUE);
        return false;
    }
    registered_ = window;
    return true;
}

void CDropTargetBase::Revoke()
{
    if (!registered_) return;
    AddRef();  // unlocking may drop the last outside reference while this call still runs
    RevokeDragDrop(registered_);
    registered_ = nullptr;
    CoLockObjectExternal(this, FALSE, TRUE);
    Release();
}

CDropTargetBase::~CDropTargetBase()
{
    if (held_ != nullptr) held_->Release();
}

void CDropTargetBase::Hold(IDataObject* data)
{
    // The new object gains its reference before the old one loses its own, so holding the same
    // object twice cannot free it in between.
    if (data != nullptr) data->AddRef();
    if (held_ != nullptr) held_->Release();
    held_ = data;
}

HRESULT STDMETHODCALLTYPE CDropTargetBase::DragLeave()
{
    Hold(nullptr);
    return S_OK;
}

CRichEditDropTarget::CRichEditDropTarget() : contactFormat_(GetContactDragFormats().contact) {}

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect)
{
    if (effect == nullptr) return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    FORMATETC format = HGlobalFormat(contactFormat_);
    if (data == nullptr || data->QueryGetData(&format) != S_OK) return S_OK;
    // Only this process's own drag names rows the window can invite; another program's gets no effect.
    if (!OwnContactDragSource(data)) return S_OK;
    // The window is asked once per entry; its answer stands until the drag leaves or drops.
    if (SendMessageW(target_, WM_CAN_DROP_CONTACTS, 0, 0) == 0) return S_OK;
    Hold(data);
    currentFormat_ = contactFormat_;
    *effect = MoveOrCopyEffect(keys);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::DragOver(DWORD keys, POINTL, DWORD* effect)
{
    if (effect == nullptr) return E_INVALIDARG;
    *effect = held_ != nullptr ? MoveOrCopyEffect(keys) : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::DragLeave()
{
    currentFormat_ = 0;
    return CDropTargetBase::DragLeave();
}

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::Drop(IDataObject* data, DWORD keys, POINTL, DWORD* effect)
{
    if (effect == nullptr) return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    if (held_ == nullptr) return E_FAIL;
    // Gives up only the reference taken in DragEnter; `data` is the caller's and stays usable
    // below.
    Hold(nullptr);
    *effect = MoveOrCopyEffect(keys);
    FORMATETC format = HGlobalFormat(currentFormat_);
    STGMEDIUM medium{};
    // The content of the medium is never read: fetching it only proves that the source can deliver
    // the format.
    if (data == nullptr || FAILED(data->GetData(&format, &medium))) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    // SendMessageW returns after the window has handled the drop, so `data` needs no extra
    // reference for the length of the call.
    if (currentFormat_ == contactFormat_)
        SendMessageW(target_, WM_CONTACTS_DROPPED, 0, reinterpret_cast<LPARAM>(data));
    ReleaseStgMedium(&medium);
    return S_OK;
}

}  // namespace qpcl
