// IDispatch of a dual interface through the type library embedded in the module that implements it:
// names and calls are looked up by the system's ITypeInfo, which then calls the vtable slots.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <mutex>

#include "platform/com/com_ptr.h"

namespace qpcom {

// The type information of `iid` from the type library (resource 1) of the module that holds this code;
// null when it cannot be loaded. Loaded once per interface and kept.
HRESULT ModuleTypeInfo(REFIID iid, ITypeInfo** out);

// Mixed into a class implementing the dual interface `Dual`: list DispatchThroughTypeInfo<Dual> among
// its ComObject interfaces (QueryInterface then answers Dual; the class answers IDispatch itself).
template <class Dual>
class DispatchThroughTypeInfo : public Dual {
  public:
    using ComInterface = Dual;

    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return ModuleTypeInfo(__uuidof(Dual), out);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        ComPtr<ITypeInfo> info;
        const HRESULT hr = ModuleTypeInfo(__uuidof(Dual), info.Out());
        if (FAILED(hr)) return hr;
        return info->GetIDsOfNames(names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override
    {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ComPtr<ITypeInfo> info;
        const HRESULT hr = ModuleTypeInfo(__uuidof(Dual), info.Out());
        if (FAILED(hr)) return hr;
        return info->Invoke(static_cast<Dual*>(this), id, flags, params, result, exception, argError);
    }
};

}  // namespace qpcom
