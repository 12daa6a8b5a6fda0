// CKS_BufferedIStm: the buffered stream packaged as a reference-counted IStream (the data item
// reads documents through it). It behaves as the BuffIO handle functions of the same names, except
// that a read at the end that delivered nothing answers 1, a read repositions the stream before a
// refill only when it must (shared stream, or the stream is elsewhere), a missing stream or moniker
// is 0x8004F03B and a failed allocation 0x8004F000, QueryInterface always answers 0x8004F042, and
// SetSize, CopyTo, Commit, Revert, LockRegion, UnlockRegion and Stat go straight to the underlying
// stream (0x8004F03B when there is none). One thread at a time.
#pragma once

#include "search/io/buffered_io.h"

class CKS_BufferedIStm : public IStream {
  public:
    // The count starts at 1: the creator owns that reference. Set up with Init, Open or Create.
    CKS_BufferedIStm() = default;
    CKS_BufferedIStm(const CKS_BufferedIStm&) = delete;
    CKS_BufferedIStm& operator=(const CKS_BufferedIStm&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    // At 0 frees the buffer and releases the stream without writing pending bytes (Cleanup or
    // Close is the orderly end).
    ULONG Release() override;
    HRESULT Read(void* data, ULONG length, ULONG* read) override;
    HRESULT Write(const void* data, ULONG length, ULONG* written) override;
    // The offset is truncated to 32 bits; the new position is reported in the same form.
    HRESULT Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER length, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    // A new object (count 1) with a buffer of the same size on the same stream.
    HRESULT Clone(IStream** out) override;

    virtual HRESULT Allocate(ULONG bufferSize);
    virtual HRESULT RealGetStreamSize();
    virtual HRESULT OpenItNow();
    virtual ~CKS_BufferedIStm() = default;
    // Wraps a stream the caller has (own reference).
    virtual HRESULT Init(IStream* stream, ULONG bufferSize);
    // Ends the stream as BuffIOCleanup does; the object itself lives until its last Release.
    virtual HRESULT Cleanup(unsigned char how);
    // Wraps a moniker (own reference), opened with `mode` at first use.
    virtual HRESULT Open(IKSMoniker* moniker, unsigned short mode, ULONG bufferSize);
    virtual HRESULT Close();
    virtual HRESULT Reopen();
    // A named stream created through `source` (borrowed) at first real use.
    virtual HRESULT Create(const char* name, const char* extension, unsigned int keep, unsigned short mode,
                           ULONG bufferSize, IOGetMon* source);
    virtual HRESULT ReCreate();
    virtual HRESULT Reset();
    virtual HRESULT Flush();
    virtual HRESULT PutByte(unsigned char byte);
    // Copies up to `length` bytes from `source` into this object (the target).
    virtual HRESULT CopyFrom(CKS_BufferedIStm* source, IKSNotifySite* site, ULONG length, ULONG* copied);

    int GetByte() { return m_io.GetByte(); }
    ULONG GetStreamSize() { return m_io.GetStreamSize(); }
    ULONG GetAbsPos() const { return m_io.GetAbsPos(); }

  private:
    ULONG m_refCount = 1;
    ksift::BufferedIO m_io{ksift::kObjectFlavour};
};
