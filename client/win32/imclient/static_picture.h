// Small pictures (emoticons, markers) embedded in a rich-edit control's text as static OLE objects that
// cannot be activated, each tagged with a 32-bit user value. Main thread (the control's thread).
#pragma once

#include <windows.h>
#include <ole2.h>
#include <richole.h>

namespace qpcl {

// COM objects are freed by their own Release, never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Offers one bitmap to OLE as CF_BITMAP; owns the bitmap in its medium. Reference counting is plain:
// the object lives on the control's thread only.
class CBitmapDataObject final : public IDataObject {
  public:
    CBitmapDataObject() = default;
    CBitmapDataObject(const CBitmapDataObject&) = delete;
    CBitmapDataObject& operator=(const CBitmapDataObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // A duplicate of the stored bitmap that the caller owns.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    // Takes the medium over.
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

    // Stores a duplicate of `bitmap` (the caller keeps its own); false when none can be made.
    bool SetBitmap(HBITMAP bitmap);
    // A new static object over the stored bitmap (the caller releases it), or null.
    IOleObject* CreateStaticObject(IOleClientSite* site, IStorage* storage);

  private:
    virtual ~CBitmapDataObject();

    ULONG references_ = 0;
    FORMATETC format_{};
    STGMEDIUM medium_{};
};
#pragma GCC diagnostic pop

// Puts `bitmap` at the control's selection as a static picture with `userValue`; nothing is inserted
// when a step fails. The caller keeps its bitmap and may delete it at once.
void InsertStaticPicture(IRichEditOle* ole, HBITMAP bitmap, DWORD userValue);

}  // namespace qpcl
