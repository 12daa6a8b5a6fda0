/*
 * Turns a table of class entries into class factories, either handing out one for a requested
 * CLSID or registering them all with COM and keeping the cookies needed to revoke them.
 */
#include "platform/com/class_factory.h"

#include "platform/com/com_ptr.h"

namespace qpcom {

HRESULT GetClassObject(const ClassEntry* classes, size_t count, REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (*classes[i].clsid != clsid) continue;
        auto factory = ComPtr<ClassFactory>::Adopt(ClassFactory::Create(classes[i].create));
        if (!factory) return E_OUTOFMEMORY;
        return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT RegisteredClassObjects::Register(const ClassEntry* classes, size_t count, DWORD context)
{
    for (size_t i = 0; i < count; ++i) {
        auto factory = ComPtr<ClassFactory>::Adopt(ClassFactory::Create(classes[i].create));
        if (!factory) {
            // Drops every cookie held, including those of an earlier successful Register on the
            // same object.
            RevokeAll();
            return E_OUTOFMEMORY;
        }
        DWORD cookie = 0;
        const HRESULT hr = CoRegisterClassObject(*classes[i].clsid, factory->Unknown(), context, REGCLS_MULTIPLEUSE,
                                                 &cookie);
        if (FAILED(hr)) {
            RevokeAll();
            return hr;
        }
        cookies_.push_back(cookie);
    }
    return S_OK;
}

void RegisteredClassObjects::RevokeAll()
{
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    // Emptying the list makes a second call harmless, such as the destructor's after an explicit
    // RevokeAll.
    cookies_.clear();
}

}  // namespace qpcom
