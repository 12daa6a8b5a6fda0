// The COM objects of dragging contacts out of a contact tree: the data object with its four formats
// (the contact marker "VardenQuillpostContact", the user IDs "VardenQuillpostUserID", vCards and CF_TEXT),
// its format enumerator and the drop source. Each holds one lock on the client module while it lives.
// A drop target knows this process's own data object by a private interface that only it answers, since
// neither the marker nor the user IDs name their source. Main thread (OLE's drag loop).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <string>
#include <vector>

#include "client/win32/imclient/client_main.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcl {

class CContactTreeWnd;
struct CContactTreeItem;

// The three registered format numbers (registered on first use; the same in every window and process).
struct ContactDragFormats {
    UINT contact = 0, userIds = 0, vCard = 0;
};
const ContactDragFormats& GetContactDragFormats();

// The FORMATETC of `format` as the drags here use it: content, lindex -1, a global memory block.
inline FORMATETC HGlobalFormat(UINT format)
{
    return {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}
// A drop of contacts moves them, or copies them while Ctrl is held.
inline DWORD MoveOrCopyEffect(DWORD keys)
{
    return (keys & MK_CONTROL) != 0 ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
}

// One lock on the client module for the life of the holder, so that a drag keeps the local server up.
class ModuleLockHolder {
  public:
    ModuleLockHolder() { CClientModule::Global().Lock(); }
    ModuleLockHolder(const ModuleLockHolder&) = delete;
    ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
    ~ModuleLockHolder() { CClientModule::Global().Unlock(); }
};

// The private interface of CContactDataObject: what a drop needs of the drag's source.
struct IContactDragSource : public IUnknown {
    virtual CContactTreeWnd* STDMETHODCALLTYPE SourceTree() = 0;
    virtual int STDMETHODCALLTYPE SelectedCount() = 0;
    virtual CContactTreeItem* STDMETHODCALLTYPE SingleRow() = 0;
    virtual HIMAGELIST STDMETHODCALLTYPE DragImage() = 0;
};

}  // namespace qpcl
__CRT_UUID_DECL(qpcl::IContactDragSource, 0x5d0c8a51, 0x3f2e, 0x4b6a, 0x9c, 0x1e, 0x7a, 0x4f, 0x20, 0xb6, 0xd9, 0x13)
namespace qpcl {

// The drag's source when `data` is this process's own contact data object (the caller owns the
// reference), else null.
qpcom::ComPtr<IContactDragSource> OwnContactDragSource(IDataObject* data);

// The payloads of the selected contact rows (folder rows contribute nothing): each user ID followed by a
// zero character and the list by one more; the shown names joined by "," in the system code page.
std::wstring UserIdPayload(const std::vector<CContactTreeItem*>& rows);
std::string NamesPayload(const std::vector<CContactTreeItem*>& rows);

class CContactDataObject : public qpcom::ComObject<CContactDataObject, IDataObject, IContactDragSource> {
  public:
    // Created with Create(source, selected count, single row or null): one reference for the caller.
    CContactDataObject(CContactTreeWnd* source, int selectedCount, CContactTreeItem* singleRow)
        : source_(source), selectedCount_(selectedCount), singleRow_(singleRow) {}
    ~CContactDataObject() override;
    // Takes over the drag picture; destroyed with the object.
    void SetDragImage(HIMAGELIST image) { image_ = image; }

    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC* format) override;
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return DV_E_FORMATETC; }
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
    STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    STDMETHODIMP DUnadvise(DWORD connection) override;
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA** out) override;

    CContactTreeWnd* STDMETHODCALLTYPE SourceTree() override { return source_; }
    int STDMETHODCALLTYPE SelectedCount() override { return selectedCount_; }
    CContactTreeItem* STDMETHODCALLTYPE SingleRow() override { return singleRow_; }
    HIMAGELIST STDMETHODCALLTYPE DragImage() override { return image_; }

  private:
    ModuleLockHolder lock_;
    CContactTreeWnd* source_;
    int selectedCount_;
    CContactTreeItem* singleRow_;
    HIMAGELIST image_ = nullptr;
    qpcom::ComPtr<IDataAdviseHolder> advise_;
};

class CContactFormatEnum : public qpcom::ComObject<CContactFormatEnum, IEnumFORMATETC> {
  public:
    CContactFormatEnum(std::vector<FORMATETC> formats, ULONG position)
        : formats_(std::move(formats)), position_(position) {}

    STDMETHODIMP Next(ULONG count, FORMATETC* out, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumFORMATETC** out) override;

  private:
    ModuleLockHolder lock_;
    std::vector<FORMATETC> formats_;
    ULONG position_;
};

class CContactDropSource : public qpcom::ComObject<CContactDropSource, IDropSource> {
  public:
    STDMETHODIMP QueryContinueDrag(BOOL escapePressed, DWORD keys) override;
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

  private:
    ModuleLockHolder lock_;
};

}  // namespace qpcl
