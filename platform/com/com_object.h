// COM objects without a class library: reference counting with atomic counts, QueryInterface from the
// list of interfaces a class names, the module's count of live objects and server locks (what
// DllCanUnloadNow and a local server's shutdown ask), and the guard that keeps C++ exceptions from
// crossing a COM method.
#pragma once

// COM objects are freed by their own Release, never deleted through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>

namespace qpcom {

// The module's live objects and LockServer locks; safe from any thread.
class ModuleCount {
  public:
    static void AddObject() { objects_.fetch_add(1); }
    static void RemoveObject() { objects_.fetch_sub(1); }
    static void Lock() { locks_.fetch_add(1); }
    static void Unlock() { locks_.fetch_sub(1); }
    static long Objects() { return objects_.load(); }
    // True when no object lives and no lock is held.
    static bool CanUnload() { return objects_.load() == 0 && locks_.load() == 0; }

  private:
    static inline std::atomic<long> objects_{0};
    static inline std::atomic<long> locks_{0};
};

// Runs a COM method's body: an allocation failure becomes E_OUTOFMEMORY, any other exception
// E_UNEXPECTED, so that no exception leaves the method.
template <class F>
HRESULT Guarded(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The interface a base of a ComObject stands for: itself, or the ComInterface a mixin names (as
// DispatchThroughTypeInfo<Dual> names Dual).
template <class T, class = void>
struct InterfaceOf {
    using type = T;
};
template <class T>
struct InterfaceOf<T, std::void_t<typename T::ComInterface>> {
    using type = typename T::ComInterface;
};

// The reference counting and QueryInterface of an object that implements Interfaces (the first one
// also stands for IUnknown). QueryInterface answers IUnknown and exactly the listed interfaces, not
// their bases, unless the class lists them. Derived classes are created with `new` through Create;
// the last Release deletes them.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  public:
    ComObject() { ModuleCount::AddObject(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() { ModuleCount::RemoveObject(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            ((iid == __uuidof(typename InterfaceOf<Interfaces>::type)
                  ? (*out = static_cast<typename InterfaceOf<Interfaces>::type*>(static_cast<Interfaces*>(this)), true)
                  : false) ||
             ...);
        }
        if (*out == nullptr) return static_cast<Derived*>(this)->QueryExtra(iid, out);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1) + 1; }
    // Adds a reference unless the last one is already gone (for an object known only by a plain
    // pointer that its destructor clears); true when it did.
    bool TryAddRef()
    {
        ULONG count = refs_.load();
        while (count != 0)
            if (refs_.compare_exchange_weak(count, count + 1)) return true;
        return false;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

    // A new object with one reference for the caller (null when memory runs out).
    template <class... Args>
    static Derived* Create(Args&&... args) noexcept
    {
        try {
            auto* object = new Derived(std::forward<Args>(args)...);
            object->refs_.store(1);
            return object;
        } catch (...) {
            return nullptr;
        }
    }
    // The IUnknown of this object (no new reference).
    IUnknown* Unknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

    // Answers interfaces the list does not name (hand-made identities); E_NOINTERFACE by default.
    HRESULT QueryExtra(REFIID, void**) { return E_NOINTERFACE; }

  private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<ULONG> refs_{0};
};

}  // namespace qpcom
