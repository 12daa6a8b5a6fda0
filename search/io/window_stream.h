// CKSISIStm: an IStream that shows a window of `length` bytes starting at `start` in a base stream
// (index identifiers). Reference-counted, count 1 at creation. The base is borrowed (no reference
// taken) and must outlive the window; destruction sets the base back to `restorePosition`.
// One thread at a time.
#pragma once

#include "platform/com/com_base.h"

class CKSISIStm : public IStream {
  public:
    CKSISIStm(IStream* base, ULARGE_INTEGER start, ULARGE_INTEGER restorePosition, ULARGE_INTEGER length);
    CKSISIStm(const CKSISIStm&) = delete;
    CKSISIStm& operator=(const CKSISIStm&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;  // always 0x8000F042
    ULONG AddRef() override;
    ULONG Release() override;
    // Null buffer: 0x8003F03B. The length is cut to what remains of the window; a failing seek of
    // the base gives 0x8000F045; otherwise the base's result, the position advancing by its count.
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void* data, ULONG length, ULONG* written) override;
    // Positions stay within [0, length]; origin 2 counts `offset` back from the end. A negative
    // offset from the current position or an unknown origin gives 0x8003F0AC.
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    // The window's length becomes `newSize`; a position beyond it moves inside. Always 0.
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER length, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** out) override;  // this and the four above: 0x8000F038
    virtual ~CKSISIStm();

  private:
    // Positions the base at the window's current position; 0 or 0x8000F045.
    HRESULT PositionBase();

    IStream* m_base;
    ULONG m_length;
    ULONG m_position = 0;
    ULONG m_start;
    ULONG m_restorePosition;
    ULONG m_refCount = 1;
};
