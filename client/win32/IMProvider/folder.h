// The folder object: one engine folder handle of the user's contact list behind IQPFolder, with the
// contact-list edits (contacts created, added, moved, removed; folders created, renamed, reordered,
// removed; the expanded state). It owns one use of its handle, given back when it goes, so that a
// removed folder is freed once its last object is gone. Apartment-threaded.
#pragma once

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

class ComFolder : public qpcom::ComObject<ComFolder, IQPFolder> {
  public:
    // Takes over one use of `handle`.
    explicit ComFolder(QPFolderHandle handle);
    ~ComFolder() override;

    // A new folder object for one use of `handle` that the caller hands over, into *out (with one
    // reference). When none can be made (or `handle` is null) the use is given back and the result is
    // E_FAIL with *out null.
    static HRESULT Make(QPFolderHandle handle, IQPFolder** out);

    // Asked of an object to learn whether it is one of this library's folder objects (handle_object.h).
    static const IID kOwnIid;

    QPFolderHandle Handle() const { return handle_; }

    HRESULT QueryExtra(REFIID iid, void** out);

    // IQPFolder
    STDMETHODIMP GetName(BSTR* pstrName) override;
    STDMETHODIMP SetName(BSTR strName) override;
    STDMETHODIMP GetContactCount(LONG* plCount) override;
    STDMETHODIMP GetContact(LONG lIndex, IQPContact** ppContact) override;
    STDMETHODIMP CreateContact(BSTR strUserID, IQPContact** ppContact) override;
    STDMETHODIMP AddContact(IQPContact* pContact) override;
    STDMETHODIMP RemoveContact(IQPContact* pContact) override;
    STDMETHODIMP GetIsRoot(LONG* pbRoot) override;
    STDMETHODIMP MoveContact(IQPContact* pContact) override;
    STDMETHODIMP GetFolderCount(LONG* plCount) override;
    STDMETHODIMP GetFolder(LONG lIndex, IQPFolder** ppFolder) override;
    STDMETHODIMP CreateFolder(BSTR strName, IQPFolder** ppFolder) override;
    STDMETHODIMP RemoveFolder(IQPFolder* pFolder) override;
    STDMETHODIMP GetExpanded(LONG* pbExpanded) override;
    STDMETHODIMP SetExpanded(LONG bExpanded) override;
    STDMETHODIMP GetSequence(LONG* plSequence) override;
    STDMETHODIMP SetSequence(LONG lSequence) override;
    STDMETHODIMP AddMultipleContacts(IQPContact** pContacts, LONG lCount) override;
    STDMETHODIMP MoveContactAt(IQPContact* pContact, LONG lSequence) override;

  private:
    QPFolderHandle handle_;
};

// The engine handle of the library's folder object behind `folder` (no new use; valid while the caller
// holds `folder`), or null for null and for objects of other makers.
QPFolderHandle FolderHandleOf(IUnknown* folder);

// How a folder's engine status keeps the expanded state: bit 0 set means collapsed.
inline bool ExpandedFromFolderStatus(uint32_t status) { return (status & 1u) == 0; }
inline uint32_t FolderStatusForExpanded(bool expanded) { return expanded ? 0u : 1u; }

}  // namespace qpcp
