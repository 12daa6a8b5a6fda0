// The contact objects that the other objects of the library hand out and take, made and recognised
// through the contact object itself.
#include "client/win32/IMProvider/contact_link.h"

#include "client/win32/IMProvider/contact.h"

namespace qpcp {

HRESULT NewContactObject(QPContactHandle contact, IQPContact** out)
{
    *out = nullptr;
    if (contact == nullptr) return S_OK;
    return SUCCEEDED(ComContact::Make(contact, out)) ? S_OK : E_OUTOFMEMORY;
}

QPContactHandle ContactHandleOf(IUnknown* contact)
{
    const qpcom::ComPtr<ComContact> own = OwnContact(contact);
    return own ? own->Handle() : nullptr;
}

}  // namespace qpcp
