// What the provider's objects that each own one use of an engine handle share: how one is made for a use
// the caller hands over, and how the library finds its own objects among the interface pointers a caller
// passes. Such a class answers a private IID of its own (`kOwnIid`, never published) with itself.
#pragma once

#include <windows.h>

#include "engine/QP.h"
#include "platform/com/com_ptr.h"

namespace qpcp {

// Gives back one use of an engine handle (QPReleaseContact, QPReleaseFolder, QPReleaseConference...).
using HandleRelease = QPResultCode (*)(MM_VOID* handle);

// A new Object(handle, rest...) into *out with one reference, taking over the caller's use of `handle`.
// A null handle gives E_FAIL; when no object can be made the use is given back through `release` and
// the result is `failure`. *out is null unless the result is S_OK.
template <class Object, class Out, class... Rest>
HRESULT AdoptHandle(HandleRelease release, HRESULT failure, Out** out, MM_VOID handle, Rest... rest)
{
    *out = nullptr;
    if (handle == nullptr) return E_FAIL;
    Object* object = Object::Create(handle, rest...);
    if (object == nullptr) {
        release(&handle);
        return failure;
    }
    *out = object;
    return S_OK;
}

// The QueryExtra of such a class: its private IID gives the object itself, with a reference.
template <class Object>
HRESULT AnswerOwnIid(Object* self, REFIID iid, void** out)
{
    if (iid != Object::kOwnIid) return E_NOINTERFACE;
    *out = self;
    self->AddRef();
    return S_OK;
}

// The library's Object behind `unknown` (with a reference), or null for null and for objects of other
// classes and other makers.
template <class Object>
qpcom::ComPtr<Object> OwnObject(IUnknown* unknown)
{
    qpcom::ComPtr<Object> own;
    void* self = nullptr;
    if (unknown != nullptr && SUCCEEDED(unknown->QueryInterface(Object::kOwnIid, &self)))
        own = qpcom::ComPtr<Object>::Adopt(static_cast<Object*>(self));
    return own;
}

// The engine handle of the library's Object behind `unknown` (no new use; valid while the caller holds
// `unknown`), or null as above.
template <class Object>
MM_VOID OwnHandle(IUnknown* unknown)
{
    const qpcom::ComPtr<Object> own = OwnObject<Object>(unknown);
    return own ? own->Handle() : nullptr;
}

}  // namespace qpcp
