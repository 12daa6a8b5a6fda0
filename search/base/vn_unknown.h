// The COM-style base of every engine object: reference counting, interface lookup and aggregation
// under an outer object (IVNUnknown with its inner unknown VNInternalIUnknown), and VNObject, the
// helper from which a concrete engine class derives (its interfaces first, IVNUnknown after them).
// Objects are used by one thread at a time: their counts are plain integers, changed without locks. The
// process-wide count of live objects is atomic, as objects are made and freed on several threads at once.
#pragma once

#include <atomic>

#include "platform/com/com_base.h"
#include "search/include/ks_export.h"
#include "search/include/ks_iids.h"
#include "search/include/ks_interfaces.h"
#include "search/include/ks_results.h"

#include <memory>
#include <new>

class IVNUnknown;

// The inner unknown of an engine object: passes the three IUnknown operations to the
// Internal... operations of the IVNUnknown that owns it. Owned and deleted by that object.
class VNInternalIUnknown final : public IUnknown {
  public:
    explicit VNInternalIUnknown(IVNUnknown* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

  private:
    IVNUnknown* m_owner;
};

class IVNUnknown {
  public:
    // `outer` (borrowed) becomes the controlling unknown when not null; `name` is not used.
    // The count starts at 0 and m_cObjRef goes up by one.
    explicit IVNUnknown(IUnknown* outer, const char* name = nullptr);
    IVNUnknown(const IVNUnknown&) = delete;
    IVNUnknown& operator=(const IVNUnknown&) = delete;

    // Passed to the controlling unknown; results as it gives them.
    virtual HRESULT QueryInterface(REFIID iid, void** out);
    virtual ULONG AddRef();
    virtual ULONG Release();

    // m_cObjRef goes down by one; the inner unknown is deleted.
    virtual ~IVNUnknown();

    // Answers IID_IUnknown with the inner unknown (count + 1). Otherwise, when the concrete class
    // has stored an interface in *out, adds a reference through AddRef. Else 0x8000F042, *out null.
    // A null `out` gives 0x8000F03A.
    virtual HRESULT InternalQueryInterface(REFIID iid, void** out);
    // Count + 1; returns the new count.
    virtual ULONG InternalAddRef();
    // Count - 1; returns the new count. At 0 the object deletes itself (its count reads
    // 0x80000000 during destruction, so references taken and dropped there cannot reach 0 again).
    virtual ULONG InternalRelease();

    // Process-wide number of live engine objects (exported with the layout of a LONG).
    KS_EXPORT static std::atomic<LONG> m_cObjRef;

  protected:
    IUnknown* ControllingUnknown() const { return m_controlling; }
    IUnknown* InnerUnknown() const { return m_inner.get(); }
    LONG RefCount() const { return m_refCount; }

  private:
    IUnknown* m_controlling;  // the outer object's unknown, or our own inner unknown
    std::unique_ptr<VNInternalIUnknown> m_inner;
    LONG m_refCount = 0;
};

// The identifier by which InternalQueryInterface finds an interface (an interface without one
// does not compile as a VNObject interface).
template <class Interface>
struct KSInterfaceId;
template <>
struct KSInterfaceId<IKSDataItem> {
    static constexpr const IID& value = IID_IKSDataItem;
};
template <>
struct KSInterfaceId<IKSWordStream> {
    static constexpr const IID& value = IID_IKSWordStream;
};
template <>
struct KSInterfaceId<IKSRetrieve> {
    static constexpr const IID& value = IID_IKSRetrieve;
};
template <>
struct KSInterfaceId<IKSIndexer> {
    static constexpr const IID& value = IID_IKSIndexer;
};
template <>
struct KSInterfaceId<IKSQuery> {
    static constexpr const IID& value = IID_IKSQuery;
};
template <>
struct KSInterfaceId<IKSCharConvert> {
    static constexpr const IID& value = IID_IKSCharConvert;
};
template <>
struct KSInterfaceId<IVNQXEnumItems> {
    static constexpr const IID& value = IID_IVNQXEnumItems;
};
template <>
struct KSInterfaceId<IVNQXEnumGroups> {
    static constexpr const IID& value = IID_IVNQXEnumGroups;
};
template <>
struct KSInterfaceId<IKSEnumWordList> {
    static constexpr const IID& value = IID_IKSEnumWordList;
};
template <>
struct KSInterfaceId<IKSDetect> {
    static constexpr const IID& value = IID_IKSDetect;
};
template <>
struct KSInterfaceId<IKSSyntax> {
    static constexpr const IID& value = IID_IKSSyntax;
};
template <>
struct KSInterfaceId<IClassFactory> {
    static constexpr const IID& value = IID_IClassFactory;
};

// Base of a concrete engine class implementing `Interfaces` (the first is the primary interface,
// whose pointer is the object's address). The IUnknown operations of every interface go to the
// controlling unknown; InternalQueryInterface answers the identifiers of `Interfaces`. A class
// that answers more overrides InternalQueryInterface and ends with VNObject's.
template <class... Interfaces>
class VNObject : public Interfaces..., public IVNUnknown {
  public:
    explicit VNObject(IUnknown* outer) : IVNUnknown(outer) {}

    HRESULT QueryInterface(REFIID iid, void** out) override { return IVNUnknown::QueryInterface(iid, out); }
    ULONG AddRef() override { return IVNUnknown::AddRef(); }
    ULONG Release() override { return IVNUnknown::Release(); }

    HRESULT InternalQueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) return KS_E_INVALIDARG;
        *out = nullptr;
        (Match<Interfaces>(iid, out) || ...);
        return IVNUnknown::InternalQueryInterface(iid, out);
    }

  private:
    template <class Interface>
    bool Match(REFIID iid, void** out)
    {
        if (!(iid == KSInterfaceId<Interface>::value)) return false;
        *out = static_cast<Interface*>(this);
        return true;
    }
};

// Makes an `Object` with no outer unknown and returns its `Interface` with one reference for the
// caller, who drops it with Release. Null when the object could not be allocated.
template <class Object, class Interface>
Interface* KSCreateObject()
{
    auto* object = new (std::nothrow) Object(nullptr);
    if (object == nullptr) return nullptr;
    Interface* result = object;
    result->AddRef();
    return result;
}
