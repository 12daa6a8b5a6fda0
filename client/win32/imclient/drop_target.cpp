#include "client/win32/imclient/drop_target.h"

#include <cwchar>
#include <string>

namespace qpcl {

namespace {

FORMATETC TextFormat()
{
    return {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

}  // namespace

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
    CoLockObjectExternal(this, TRUE, FALSE);
    HRESULT result = RegisterDragDrop(window, this);
    if (result == DRAGDROP_E_ALREADYREGISTERED) {
        RevokeDragDrop(window);
        result = RegisterDragDrop(window, this);
    }
    if (FAILED(result)) {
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

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect)
{
    FORMATETC format = TextFormat();
    acceptable_ = data && data->QueryGetData(&format) == S_OK;
    *effect = acceptable_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::DragOver(DWORD, POINTL, DWORD* effect)
{
    *effect = acceptable_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::DragLeave()
{
    acceptable_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRichEditDropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect)
{
    *effect = DROPEFFECT_NONE;
    FORMATETC format = TextFormat();
    STGMEDIUM medium{};
    if (!data || FAILED(data->GetData(&format, &medium))) return S_OK;
    if (const auto* text = static_cast<const wchar_t*>(GlobalLock(medium.hGlobal))) {
        const std::wstring copy(text, wcsnlen(text, GlobalSize(medium.hGlobal) / sizeof(wchar_t)));
        GlobalUnlock(medium.hGlobal);
        SendMessageW(control_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(copy.c_str()));
        if (notified_)
            SendMessageW(notified_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control_), EN_CHANGE),
                         reinterpret_cast<LPARAM>(control_));
        *effect = DROPEFFECT_COPY;
    }
    ReleaseStgMedium(&medium);
    acceptable_ = false;
    return S_OK;
}

}  // namespace qpcl
