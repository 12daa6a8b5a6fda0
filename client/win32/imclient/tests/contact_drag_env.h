// What the drag-and-drop tests share: a data object of "another program" that offers the contact
// formats (or, made with `contactFormats` false, only CF_TEXT) but is not this process's own.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "client/win32/imclient/contact_drag.h"
#include "platform/com/com_object.h"

namespace qpcltest {

// A data object of another program: it offers the contact formats but is not this process's own.
class ForeignData : public qpcom::ComObject<ForeignData, IDataObject> {
  public:
    explicit ForeignData(bool contactFormats = true) : contactFormats_(contactFormats) {}
    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC* format) override
    {
        const auto& f = qpcl::GetContactDragFormats();
        if (!contactFormats_) return format->cfFormat == CF_TEXT ? S_OK : S_FALSE;
        return format->cfFormat == f.contact || format->cfFormat == f.userIds ? S_OK : S_FALSE;
    }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

  private:
    bool contactFormats_;
};

// A data object of another program offering one format, a copy of `block` each time it is asked.
class BlockData : public qpcom::ComObject<BlockData, IDataObject> {
  public:
    BlockData(UINT format, HGLOBAL block) : format_(format), block_(block) {}
    ~BlockData() override { GlobalFree(block_); }
    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = static_cast<HGLOBAL>(OleDuplicateData(block_, static_cast<CLIPFORMAT>(format_), 0));
        medium->pUnkForRelease = nullptr;
        return medium->hGlobal != nullptr ? S_OK : STG_E_MEDIUMFULL;
    }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC* format) override { return format->cfFormat == format_ ? S_OK : S_FALSE; }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

  private:
    UINT format_;
    HGLOBAL block_;
};

}  // namespace qpcltest
