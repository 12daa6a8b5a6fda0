// Class objects: the class factory of one creatable class (no aggregation), the module's table of
// classes behind DllGetClassObject, and the registration of class objects by a local server
// (REGCLS_MULTIPLEUSE) for as long as a holder lives.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <vector>

#include "platform/com/com_object.h"

namespace qpcom {

// Makes a new object and asks it for `iid`; what a class registers in the module's table.
using CreateInstanceFunction = HRESULT (*)(REFIID iid, void** out);

// The usual creator: a new T with one reference, asked for iid, that reference then dropped.
template <class T>
HRESULT CreateInstance(REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    T* object = T::Create();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

class ClassFactory : public ComObject<ClassFactory, IClassFactory> {
  public:
    explicit ClassFactory(CreateInstanceFunction create) : create_(create) {}

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return create_(iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        lock ? ModuleCount::Lock() : ModuleCount::Unlock();
        return S_OK;
    }

  private:
    CreateInstanceFunction create_;
};

struct ClassEntry {
    const CLSID* clsid;
    CreateInstanceFunction create;
};

// DllGetClassObject over a table of classes: a new class factory for a listed CLSID, else
// CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObject(const ClassEntry* classes, size_t count, REFCLSID clsid, REFIID iid, void** out);

// A local server's class objects, registered with CoRegisterClassObject (REGCLS_MULTIPLEUSE) on the
// calling thread's apartment and revoked when the holder goes.
class RegisteredClassObjects {
  public:
    RegisteredClassObjects() = default;
    RegisteredClassObjects(const RegisteredClassObjects&) = delete;
    RegisteredClassObjects& operator=(const RegisteredClassObjects&) = delete;
    ~RegisteredClassObjects() { RevokeAll(); }

    // Registers every class of the table; on a failure revokes those done and returns its result.
    HRESULT Register(const ClassEntry* classes, size_t count, DWORD context = CLSCTX_LOCAL_SERVER);
    void RevokeAll();

  private:
    std::vector<DWORD> cookies_;
};

}  // namespace qpcom
