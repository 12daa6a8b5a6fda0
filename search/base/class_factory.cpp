// CVNClassFactory: creating engine objects through IClassFactory.
#include "search/base/class_factory.h"

LONG CVNClassFactory::m_cLockServer = 0;

CVNClassFactory::CVNClassFactory(Creator create, IUnknown* outer) : VNObject(outer), m_create(create) {}

HRESULT CVNClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (out == nullptr) return KS_E_INVALIDARG;
    *out = nullptr;
    if (outer != nullptr && !(iid == IID_IUnknown)) return KS_E_INVALIDARG;
    IVNUnknown* object = m_create != nullptr ? m_create(outer) : nullptr;
    if (object == nullptr) return KS_E_OUTOFMEMORY;
    // Hold the new object across the lookup, so that a failed lookup deletes it.
    object->InternalAddRef();
    const HRESULT hr = object->InternalQueryInterface(iid, out);
    object->InternalRelease();
    return hr;
}

HRESULT CVNClassFactory::LockServer(BOOL lock)
{
    m_cLockServer += lock ? 1 : -1;
    return KS_OK;
}
