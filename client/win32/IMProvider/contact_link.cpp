// The contact objects the conversation objects hand out, until the contact-list objects take this over:
// one engine contact each, answering its user ID, display name, display user ID and DN from the
// engine; the other contact methods answer E_NOTIMPL.
#include "client/win32/IMProvider/contact_link.h"

#include "client/win32/IMProvider/engine_text.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

namespace {

// What a contact object answers when asked for itself.
const IID kOwnContactIid = {0x1008f325, 0xc69b, 0x4708, {0x92, 0xf4, 0x96, 0x45, 0xd6, 0x5c, 0x37, 0xef}};

class LinkedContact : public qpcom::ComObject<LinkedContact, IQPContact> {
  public:
    explicit LinkedContact(QPContactHandle contact) : contact_(contact) {}
    ~LinkedContact() override
    {
        if (contact_) QPReleaseContact(&contact_);
    }

    QPContactHandle Handle() const { return contact_; }
    HRESULT QueryExtra(REFIID iid, void** out)
    {
        if (iid != kOwnContactIid) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }

    STDMETHODIMP GetUserID(BSTR* pstrVal) override { return EngineText(&QPGetContactID, contact_, pstrVal); }
    STDMETHODIMP GetDisplayName(BSTR* pstrVal) override
    {
        return EngineText(&QPGetContactDisplayName, contact_, pstrVal);
    }
    STDMETHODIMP SetDisplayName(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetFirstName(BSTR* pstrVal) override { return Cleared(pstrVal); }
    STDMETHODIMP GetLastName(BSTR* pstrVal) override { return Cleared(pstrVal); }
    STDMETHODIMP GetFullName(BSTR* pstrVal) override { return Cleared(pstrVal); }
    STDMETHODIMP GetDisplayUserID(BSTR* pstrVal) override
    {
        return EngineText(&QPGetDisplayContactID, contact_, pstrVal);
    }
    STDMETHODIMP GetAvailability(QPPresenceState*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailabilityText(BSTR* pstrtVal) override { return Cleared(pstrtVal); }
    STDMETHODIMP GetProperties(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetProperty(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParentFolder(IQPFolder** ppFolder) override
    {
        if (ppFolder) *ppFolder = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP ApproveContactAdd(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP IsInContactList(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTitle(BSTR* pstrVal) override { return Cleared(pstrVal); }
    STDMETHODIMP GetDepartment(BSTR* pstrVal) override { return Cleared(pstrVal); }
    STDMETHODIMP GetEMailAddress(BSTR* pstrVal) override { return Cleared(pstrVal); }
    STDMETHODIMP GetSequence(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSequence(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserDN(BSTR* pstrVal) override { return EngineText(&QPGetContactDN, contact_, pstrVal); }
    STDMETHODIMP GetIPAddress(BSTR* pstrAddress) override { return Cleared(pstrAddress); }

  private:
    static HRESULT Cleared(BSTR* out)
    {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    QPContactHandle contact_;
};

}  // namespace

HRESULT NewContactObject(QPContactHandle contact, IQPContact** out)
{
    *out = nullptr;
    if (contact == nullptr) return S_OK;
    LinkedContact* object = LinkedContact::Create(contact);
    if (object == nullptr) {
        QPReleaseContact(&contact);
        return E_OUTOFMEMORY;
    }
    *out = object;
    return S_OK;
}

QPContactHandle ContactHandleOf(IUnknown* contact)
{
    if (contact == nullptr) return nullptr;
    void* self = nullptr;
    if (FAILED(contact->QueryInterface(kOwnContactIid, &self))) return nullptr;
    const auto own = qpcom::ComPtr<LinkedContact>::Adopt(static_cast<LinkedContact*>(self));
    return own->Handle();
}

}  // namespace qpcp
