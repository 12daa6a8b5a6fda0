// CVNClassFactory: an IClassFactory over one engine class, for code that wants to create engine
// objects generically or aggregated. The exported KSCreate... functions remain the library's
// way for a host to create objects. Used by one thread at a time.
#pragma once

#include "search/base/vn_unknown.h"

class CVNClassFactory final : public VNObject<IClassFactory> {
  public:
    // Makes a new object under `outer` (borrowed, may be null) with count 0; null when no memory.
    using Creator = IVNUnknown* (*)(IUnknown* outer);

    // The factory starts with count 0, like every engine object; take a reference before use.
    CVNClassFactory(Creator create, IUnknown* outer);

    // Makes an object and answers `iid` on it (one reference for the caller in *out). Aggregated
    // creation (non-null `outer`) must ask for IID_IUnknown and then yields the inner unknown.
    // Results: 0; 0x8000F03A for a null `out` or aggregation without IID_IUnknown; 0x8000F000
    // when the object could not be made; the object's own 0x8000F042 for an unknown `iid`.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    // Moves m_cLockServer up (TRUE) or down (FALSE) by one. Always 0.
    HRESULT LockServer(BOOL lock) override;

    // Process-wide lock count.
    KS_EXPORT static LONG m_cLockServer;

  private:
    Creator m_create;
};
