// ComPtr: holds one reference to a COM-style interface and releases it when it goes away.
// Not thread-safe (neither are the objects it holds).
#pragma once

#include <utility>

namespace ksift {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already owns.
    static ComPtr Adopt(T* p)
    {
        ComPtr result;
        result.m_ptr = p;
        return result;
    }
    // Takes a reference of its own on a borrowed pointer.
    static ComPtr Share(T* p)
    {
        if (p != nullptr) p->AddRef();
        return Adopt(p);
    }

    ComPtr(const ComPtr& other) : m_ptr(other.m_ptr)
    {
        if (m_ptr != nullptr) m_ptr->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComPtr() { Reset(); }

    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // Releases the reference held.
    void Reset()
    {
        if (T* p = std::exchange(m_ptr, nullptr)) p->Release();
    }
    // The out-parameter slot for a call that returns a reference; releases what was held.
    T** Put()
    {
        Reset();
        return &m_ptr;
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(m_ptr, nullptr); }

  private:
    T* m_ptr = nullptr;
};

}  // namespace ksift
