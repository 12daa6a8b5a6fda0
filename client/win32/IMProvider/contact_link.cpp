// The contact objects that the other objects of the library hand out and take, made and recognised
// through the contact object itself.
#include "client/win32/IMProvider/contact_link.h"

#include "client/win32/IMProvider/contact.h"
#include "client/win32/IMProvider/handle_object.h"

namespace qpcp {

HRESULT NewContactObject(QPContactHandle contact, IQPContact** out)
{
    *out = nullptr;
    if (contact == nullptr) return S_OK;
    return SUCCEEDED(ComContact::Make(contact, out)) ? S_OK : E_OUTOFMEMORY;
}

QPContactHandle ContactHandleOf(IUnknown* contact)
{
    return OwnHandle<ComContact>(contact);
}

}  // namespace qpcp
