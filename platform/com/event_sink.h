// The base of an event sink that a connection point calls through its dispinterface: an IDispatch whose
// only served method is Invoke (the derived class's), answering QueryInterface also for `Events`.
#pragma once

#include "platform/com/com_object.h"

namespace qpcom {

template <class Derived, const IID& Events>
class EventSinkBase : public ComObject<Derived, IDispatch> {
  public:
    HRESULT QueryExtra(REFIID iid, void** out)
    {
        if (iid != Events) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        this->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

}  // namespace qpcom
