/*
 * Turns a bitmap into a static OLE object and inserts it at a rich-edit control's selection.
 * InsertStaticPicture leads: it stores a duplicate of the bitmap in a CBitmapDataObject, gets a
 * client site from the control and builds a storage in memory, then lets OLE create the object
 * from these. OLE fetches the picture back through GetData, so SetBitmap must have succeeded
 * before CreateStaticObject runs. A failed step returns early, and the smart pointers release what
 * exists by then.
 */
#include "client/win32/imclient/static_picture.h"

#include "platform/com/com_ptr.h"

namespace qpcl {

CBitmapDataObject::~CBitmapDataObject()
{
    // The medium stays TYMED_NULL until SetData has filled it, and then there is nothing to free.
    if (medium_.tymed != TYMED_NULL) ReleaseStgMedium(&medium_);
}

HRESULT STDMETHODCALLTYPE CBitmapDataObject::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
        *out = static_cast<IDataObject*>(this);
        // The count starts at 0, so the first successful QueryInterface makes the object's first
        // reference.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CBitmapDataObject::AddRef()
{
    return ++references_;
}

ULONG STDMETHODCALLTYPE CBitmapDataObject::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE CBitmapDataObject::GetData(FORMATETC*, STGMEDIUM* medium)
{
    if (!medium) return E_POINTER;
    medium->tymed = TYMED_GDI;
    medium->hBitmap = static_cast<HBITMAP>(OleDuplicateData(medium_.hBitmap, CF_BITMAP, 0));
    // With no release object named, ReleaseStgMedium on the receiver's side deletes the duplicate
    // bitmap itself.
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBitmapDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL)
{
    if (!format || !medium) return E_POINTER;
    if (medium_.tymed != TYMED_NULL) ReleaseStgMedium(&medium_);
    format_ = *format;
    // Copies the handle, not the bitmap: from here on this object frees it, and the caller must
    // not.
    medium_ = *medium;
    return S_OK;
}

bool CBitmapDataObject::SetBitmap(HBITMAP bitmap)
{
    auto* copy = static_cast<HBITMAP>(OleDuplicateData(bitmap, CF_BITMAP, 0));
    if (!copy) return false;
    FORMATETC format{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
    STGMEDIUM medium{};
    medium.tymed = TYMED_GDI;
    medium.hBitmap = copy;
    return SUCCEEDED(SetData(&format, &medium, TRUE));
}

IOleObject* CBitmapDataObject::CreateStaticObject(IOleClientSite* site, IStorage* storage)
{
    IOleObject* object = nullptr;
    // Uses the format that SetData stored, so that OLE asks for and keeps the CF_BITMAP form.
    if (FAILED(OleCreateStaticFromData(this, IID_IOleObject, OLERENDER_FORMAT, &format_, site, storage,
                                       reinterpret_cast<void**>(&object))))
        return nullptr;
    return object;
}

void InsertStaticPicture(IRichEditOle* ole, HBITMAP bitmap, DWORD userValue)
{
    if (!ole) return;
    qpcom::ComPtr<IDataObject> data;
    // The new object has no references yet; this call gives `data` the first one, and its release
    // deletes the object.
    if (FAILED((new CBitmapDataObject)->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.Out()))))
        return;
    auto* pictures = static_cast<CBitmapDataObject*>(data.Get());
    if (!pictures->SetBitmap(bitmap)) return;

    qpcom::ComPtr<IOleClientSite> site;
    if (FAILED(ole->GetClientSite(site.Out())) || !site) return;
    qpcom::ComPtr<ILockBytes> bytes;
    // TRUE frees the memory block together with the last reference to the byte array.
    if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Out()))) return;
    qpcom::ComPtr<IStorage> storage;
    if (FAILED(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_SHARE_EXCLUSIVE | STGM_CREATE | STGM_READWRITE, 0,
                                            storage.Out())))
        return;
    auto object = qpcom::ComPtr<IOleObject>::Adopt(pictures->CreateStaticObject(site.Get(), storage.Get()));
    if (!object) return;
    OleSetContainedObject(object.Get(), TRUE);

    REOBJECT record{};
    record.cbStruct = sizeof record;
    // Stands for the current selection, so no character position is needed.
    record.cp = REO_CP_SELECTION;
    if (FAILED(object->GetUserClassID(&record.clsid))) return;
    record.poleobj = object.Get();
    record.pstg = storage.Get();
    record.polesite = site.Get();
    record.dvaspect = DVASPECT_CONTENT;
    record.dwUser = userValue;
    ole->InsertObject(&record);
}

}  // namespace qpcl
