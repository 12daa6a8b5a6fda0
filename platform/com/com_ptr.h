// Owning holders of the COM resources our servers and tests pass around: an interface pointer (one
// reference), a BSTR and a VARIANT. Each frees what it holds when it goes; Detach hands ownership out.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

namespace qpcom {

// One reference on an interface pointer.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }

    // Takes over a reference the caller already holds.
    static ComPtr Adopt(T* p)
    {
        ComPtr result;
        result.p_ = p;
        return result;
    }
    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For out-parameters: releases what is held and gives the slot to fill.
    T** Out()
    {
        Reset();
        return &p_;
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(p_, nullptr); }
    // Writes a new reference into an out-parameter (null stays null).
    void CopyTo(T** out) const
    {
        *out = p_;
        if (p_) p_->AddRef();
    }
    template <class U>
    HRESULT As(ComPtr<U>* out) const
    {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out->Out()));
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// An owned BSTR (null stands for the empty text, as COM allows).
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : s_(text ? SysAllocString(text) : nullptr) {}
    Bstr(const wchar_t* text, UINT length) : s_(SysAllocStringLen(text, length)) {}
    Bstr(const Bstr& other) : s_(other.s_ ? SysAllocStringLen(other.s_, SysStringLen(other.s_)) : nullptr) {}
    Bstr(Bstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    ~Bstr() { SysFreeString(s_); }
    Bstr& operator=(Bstr other) noexcept
    {
        std::swap(s_, other.s_);
        return *this;
    }
    static Bstr Adopt(BSTR s)
    {
        Bstr result;
        result.s_ = s;
        return result;
    }

    BSTR* Out()
    {
        SysFreeString(std::exchange(s_, nullptr));
        return &s_;
    }
    BSTR Detach() { return std::exchange(s_, nullptr); }
    BSTR Get() const { return s_; }
    // The text, "" for a null BSTR.
    const wchar_t* Text() const { return s_ ? s_ : L""; }
    UINT Length() const { return SysStringLen(s_); }
    bool Empty() const { return Length() == 0; }

  private:
    BSTR s_ = nullptr;
};

// An owned VARIANT, cleared when it goes.
class Variant : public VARIANT {
  public:
    Variant() { VariantInit(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(this); }

    // Holds its own reference on the interface.
    static void SetUnknown(VARIANT* v, IUnknown* unknown)
    {
        VariantInit(v);
        v->vt = VT_UNKNOWN;
        v->punkVal = unknown;
        if (unknown) unknown->AddRef();
    }
};

}  // namespace qpcom
