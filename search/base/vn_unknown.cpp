// The COM-style base of engine objects: reference counts, interface lookup, aggregation.
#include "search/base/vn_unknown.h"

#include <cstdint>

// Counts references for objects that live alone or inside an outer object. The public IUnknown
// calls go to the controlling unknown; without an outer object that is the inner unknown, which
// leads back to the Internal operations and the object's own count. With one, they reach the outer
// object, while the inner unknown still moves the own count.
std::atomic<LONG> IVNUnknown::m_cObjRef{0};
static_assert(sizeof(std::atomic<LONG>) == sizeof(LONG) && std::atomic<LONG>::is_always_lock_free);

namespace {

// Counts move in unsigned arithmetic: the destruction marker 0x80000000 must not overflow.
LONG Step(LONG count, std::int32_t delta)
{
    return static_cast<LONG>(static_cast<std::uint32_t>(count) + static_cast<std::uint32_t>(delta));
}

constexpr LONG kDestroying = static_cast<LONG>(0x80000000u);

}  // namespace

HRESULT VNInternalIUnknown::QueryInterface(REFIID iid, void** out)
{
    return m_owner->InternalQueryInterface(iid, out);
}
ULONG VNInternalIUnknown::AddRef()
{
    return m_owner->InternalAddRef();
}
ULONG VNInternalIUnknown::Release()
{
    return m_owner->InternalRelease();
}

IVNUnknown::IVNUnknown(IUnknown* outer, const char* /*name*/)
    : m_controlling(nullptr), m_inner(std::make_unique<VNInternalIUnknown>(this))
{
    // Chosen in the body because m_controlling is initialised before m_inner exists.
    m_controlling = outer != nullptr ? outer : m_inner.get();
    ++m_cObjRef;
}

IVNUnknown::~IVNUnknown()
{
    --m_cObjRef;
}

HRESULT IVNUnknown::QueryInterface(REFIID iid, void** out)
{
    return m_controlling->QueryInterface(iid, out);
}
ULONG IVNUnknown::AddRef()
{
    return m_controlling->AddRef();
}
ULONG IVNUnknown::Release()
{
    return m_controlling->Release();
}

HRESULT IVNUnknown::InternalQueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return KS_E_INVALIDARG;
    if (iid == IID_IUnknown) {
        *out = m_inner.get();
        // Counts on the object itself, since the pointer given out is the inner unknown, whose
        // Release lowers that same count.
        InternalAddRef();
        return KS_OK;
    }
    if (*out != nullptr) {
        AddRef();
        return KS_OK;
    }
    return KS_E_NOINTERFACE;
}

ULONG IVNUnknown::InternalAddRef()
{
    m_refCount = Step(m_refCount, 1);
    return static_cast<ULONG>(m_refCount);
}

ULONG IVNUnknown::InternalRelease()
{
    m_refCount = Step(m_refCount, -1);
    if (m_refCount != 0) return static_cast<ULONG>(m_refCount);
    // A reference taken and dropped during destruction moves the count to 0x80000001 and back,
    // never to 0.
    m_refCount = kDestroying;
    delete this;
    return 0;
}
