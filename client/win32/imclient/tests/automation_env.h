// What the automation tests share: an event sink that records the events it is called with (and may act
// inside them), and a helper that calls a method of an automation object by name through IDispatch.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <vector>

#include "VardenQuillpostClient.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace qpcltest {

// A sink of _IQPClientEvents (or, with `asEvents` false, a plain IDispatch that connection points must
// refuse). Every call is appended to `log` as "<name>:<dispid>"; `onEvent` runs inside the call; the
// call answers `answer`.
class RecordingSink : public qpcom::ComObject<RecordingSink, IDispatch> {
  public:
    RecordingSink(std::vector<std::string>* log, std::string name, bool asEvents = true)
        : log_(log), name_(std::move(name)), asEvents_(asEvents)
    {
    }
    HRESULT QueryExtra(REFIID iid, void** out)
    {
        if (!asEvents_ || iid != DIID__IQPClientEvents) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        log_->push_back(name_ + ":" + std::to_string(id));
        lastArgs_.clear();
        for (UINT k = 0; params != nullptr && k < params->cArgs; ++k)
            lastArgs_.push_back(params->rgvarg[k].vt == VT_DISPATCH ? params->rgvarg[k].pdispVal : nullptr);
        if (onEvent) onEvent(id, params);
        return answer;
    }

    std::function<void(DISPID, DISPPARAMS*)> onEvent;
    HRESULT answer = S_OK;
    // The VT_DISPATCH arguments of the last call as IDispatch orders them (last first); not held.
    std::vector<IDispatch*> lastArgs_;

  private:
    std::vector<std::string>* log_;
    std::string name_;
    bool asEvents_;
};

// Calls `name` on `object` through IDispatch (GetIDsOfNames, then Invoke as a method) with `args` given
// last first; the Invoke result, with the method's failure in *scode when Invoke reports an exception.
inline HRESULT InvokeByName(IDispatch* object, const wchar_t* name, std::vector<VARIANT> args, VARIANT* result,
                            HRESULT* scode = nullptr, DISPID* id = nullptr)
{
    DISPID dispid = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (id != nullptr) *id = dispid;
    if (FAILED(hr)) return hr;
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO exception{};
    hr = object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, &exception, nullptr);
    if (scode != nullptr) *scode = exception.scode;
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
}

// A VT_BSTR argument (the caller clears it).
inline VARIANT TextArg(const wchar_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

}  // namespace qpcltest
