// The contact object: one engine contact handle behind IQPContact. It stands for a contact-list entry or
// for any directory user (search result, lookup, privacy entry, event source) and owns one use of its
// handle, given back when it goes. Apartment-threaded; the library's own contact arguments are found
// among the IQPContact pointers a caller passes by asking for the object itself (handle_object.h). The
// other objects make contact objects through contact_link.h.
#pragma once

#include "client/win32/IMProvider/provider_types.h"
#include "engine/QP.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

class ComContact : public qpcom::ComObject<ComContact, IQPContact> {
  public:
    // Takes over one use of `handle` (null: an object without a handle, whose methods fail).
    explicit ComContact(QPContactHandle handle);
    ~ComContact() override;

    // A new contact object for one use of `handle` that the caller hands over, into *out (with one
    // reference). When none can be made (or `handle` is null) the use is given back and the result is
    // E_FAIL with *out null.
    static HRESULT Make(QPContactHandle handle, IQPContact** out);

    // Asked of an object to learn whether it is one of this library's contact objects (handle_object.h).
    static const IID kOwnIid;

    QPContactHandle Handle() const { return handle_; }
    // After the engine was given `copy`, a use of this object's handle that it may have replaced by the
    // handle of a contact-list entry: a copy that is still this object's handle is given back; another
    // handle becomes this object's in place of its own, whose use is given back. Null: nothing to do.
    void TakeBack(QPContactHandle copy);

    HRESULT QueryExtra(REFIID iid, void** out);

    // IQPContact
    STDMETHODIMP GetUserID(BSTR* pstrVal) override;
    STDMETHODIMP GetDisplayName(BSTR* pstrVal) override;
    STDMETHODIMP SetDisplayName(BSTR pstrVal) override;
    STDMETHODIMP GetFirstName(BSTR* pstrVal) override;
    STDMETHODIMP GetLastName(BSTR* pstrVal) override;
    STDMETHODIMP GetFullName(BSTR* pstrVal) override;
    STDMETHODIMP GetDisplayUserID(BSTR* pstrVal) override;
    STDMETHODIMP GetAvailability(QPPresenceState* pState) override;
    STDMETHODIMP GetAvailabilityText(BSTR* pstrtVal) override;
    STDMETHODIMP GetProperties(LONG* plCount) override;
    STDMETHODIMP GetProperty(LONG lIndex, BSTR* pstrName, BSTR* pstrValue) override;
    STDMETHODIMP GetParentFolder(IQPFolder** ppFolder) override;
    STDMETHODIMP ApproveContactAdd(LONG bAllow) override;
    STDMETHODIMP IsInContactList(LONG* pbIs) override;
    STDMETHODIMP GetTitle(BSTR* pstrVal) override;
    STDMETHODIMP GetDepartment(BSTR* pstrVal) override;
    STDMETHODIMP GetEMailAddress(BSTR* pstrVal) override;
    STDMETHODIMP GetSequence(LONG* plSequence) override;
    STDMETHODIMP SetSequence(LONG lSequence) override;
    STDMETHODIMP GetUserDN(BSTR* pstrVal) override;
    STDMETHODIMP GetIPAddress(BSTR* pstrAddress) override;

  private:
    QPContactHandle handle_;
};

}  // namespace qpcp
