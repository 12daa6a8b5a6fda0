// CFileBytesIStream and CreateIStorageOnIStream: compound documents held in a stream.
#include "search/compound/storage_on_stream.h"

#include "search/compound/cfb_reader.h"
#include "search/include/ks_results.h"

#include <new>

namespace {

// Lets the compound-file reader work on a document held in an IStream. The adapter turns each
// offset-based read into a seek followed by a read, refuses writes and resizing, and passes
// locking and Stat on to the stream. CreateIStorageOnIStream hands a new adapter to
// OpenCompoundFile, while the extern "C" pair makes and releases an adapter alone. Reads move the
// stream's own seek pointer, so other users of the same stream see its position change.
constexpr HRESULT kNoStream = KSFailure(KS_COMP_STORAGE, KS_CODE_NO_SOURCE);      // 0x8003F03B
constexpr HRESULT kNoWrite = KSFailure(KS_COMP_STORAGE, KS_CODE_NOT_SUPPORTED);   // 0x8003F038
constexpr HRESULT kNoSetSize = KSFailure(KS_COMP_STORAGE, KS_CODE_NO_SETSIZE);    // 0x8003F04D
constexpr DWORD kReadDenyWrite = STGM_READ | STGM_SHARE_DENY_WRITE;                // 0x20

}  // namespace

HRESULT CFileBytesIStream::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) return KS_E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_ILockBytes) && !(iid == IID_IUnknown)) return KS_E_NOINTERFACE;
    *out = static_cast<ILockBytes*>(this);
    AddRef();
    return KS_OK;
}

ULONG CFileBytesIStream::Release()
{
    // The count goes into a local because the member is gone once the object deletes itself.
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT CFileBytesIStream::ReadAt(ULARGE_INTEGER offset, void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    if (!m_stream) return kNoStream;
    HRESULT hr = m_stream->Seek(offset, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    hr = m_stream->Read(data, length, read);
    // Success codes such as S_FALSE are folded into KS_OK, so a read cut short by the stream's end
    // shows only in *read.
    return FAILED(hr) ? hr : KS_OK;
}

HRESULT CFileBytesIStream::WriteAt(ULARGE_INTEGER, const void*, ULONG, ULONG* written)
{
    if (written != nullptr) *written = 0;
    return kNoWrite;
}

HRESULT CFileBytesIStream::Flush()
{
    return KS_OK;
}

HRESULT CFileBytesIStream::SetSize(ULARGE_INTEGER)
{
    return kNoSetSize;
}

HRESULT CFileBytesIStream::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType)
{
    return m_stream ? m_stream->LockRegion(offset, length, lockType) : kNoStream;
}

HRESULT CFileBytesIStream::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType)
{
    return m_stream ? m_stream->UnlockRegion(offset, length, lockType) : kNoStream;
}

HRESULT CFileBytesIStream::Stat(STATSTG* stat, DWORD flags)
{
    return m_stream ? m_stream->Stat(stat, flags) : kNoStream;
}

HRESULT CreateIStorageOnIStream(IStream* stream, IStorage** storage)
{
    if (stream == nullptr || storage == nullptr) return KS_E_INVALIDARG;
    *storage = nullptr;
    // Adopt takes over the creation count of 1, and the local pointer gives it back on return.
    auto bytes = ksift::ComPtr<ILockBytes>::Adopt(new (std::nothrow) CFileBytesIStream(stream));
    if (!bytes) return KS_E_OUTOFMEMORY;
    // The storage keeps its own reference on the adapter.
    return OpenCompoundFile(bytes.Get(), kReadDenyWrite, storage);
}

extern "C" {

HRESULT OpenKTRILockBytesIStream(ILockBytes** out, IStream* stream)
{
    if (out == nullptr || stream == nullptr) return S_FALSE;
    *out = new (std::nothrow) CFileBytesIStream(stream);
    return *out != nullptr ? KS_OK : KS_E_OUTOFMEMORY;
}

HRESULT ReleaseKTRILockBytesIStream(ILockBytes** lockBytes)
{
    if (lockBytes == nullptr || *lockBytes == nullptr) return S_FALSE;
    // The caller's reference is spent either way. From count 2 the first call returns S_FALSE and
    // keeps the pointer; a second reaches 0, deletes the adapter and clears it.
    if ((*lockBytes)->Release() != 0) return S_FALSE;
    *lockBytes = nullptr;
    return KS_OK;
}

}  // extern "C"
