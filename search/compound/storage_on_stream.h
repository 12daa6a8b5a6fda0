// Opening a compound document held in a stream: CFileBytesIStream, a read-only ILockBytes over an
// IStream, and CreateIStorageOnIStream, which opens the compound-file reader's root storage over
// it. The adapter counts its own references (count 1 at creation). One thread at a time.
#pragma once

#include "platform/com/com_base.h"
#include "search/base/com_ptr.h"
#include "search/include/ks_export.h"

class CFileBytesIStream final : public ILockBytes {
  public:
    // Takes a reference on `stream`.
    explicit CFileBytesIStream(IStream* stream) : m_stream(ksift::ComPtr<IStream>::Share(stream)) {}

    // IID_ILockBytes and IID_IUnknown: itself with a reference; else 0x8000F042.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override;
    // Reads `length` bytes at `offset`; *read (when given) counts them. A failing seek or read is
    // returned; 0x8003F03B without a stream.
    HRESULT ReadAt(ULARGE_INTEGER offset, void* data, ULONG length, ULONG* read) override;
    HRESULT WriteAt(ULARGE_INTEGER offset, const void* data, ULONG length, ULONG* written) override;  // 0x8003F038
    HRESULT Flush() override;                                                 // 0
    HRESULT SetSize(ULARGE_INTEGER newSize) override;                         // 0x8003F04D
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;

  private:
    ~CFileBytesIStream() = default;

    ULONG m_refCount = 1;
    ksift::ComPtr<IStream> m_stream;
};

// Opens the compound document in `stream` read-only; *storage receives the root storage (one
// reference for the caller), which keeps what it needs of the stream. 0; 0x8000F03A for a null
// argument; 0x8000F000 without memory; 0x8003F04E when the bytes are not a compound file; the
// reader's other failures (0x8003F0nn) or the stream's.
HRESULT CreateIStorageOnIStream(IStream* stream, IStorage** storage);

extern "C" {
// Makes a CFileBytesIStream over `stream` in *out (count 1). 0; 1 when either argument is null.
KS_EXPORT HRESULT OpenKTRILockBytesIStream(ILockBytes** out, IStream* stream);
// Releases *lockBytes: 0 and *lockBytes null when that was the last reference; 1 when references
// remain (*lockBytes kept) or the argument is null.
KS_EXPORT HRESULT ReleaseKTRILockBytesIStream(ILockBytes** lockBytes);
}
