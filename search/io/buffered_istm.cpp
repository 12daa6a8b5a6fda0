// CKS_BufferedIStm: IStream over the buffered stream engine.
#include "search/io/buffered_istm.h"

#include "search/io/positions.h"

#include <memory>
#include <new>

namespace {

// Presents the buffered engine held in m_io as a COM IStream. Reads, writes, seeks and set-up
// calls are handed to m_io with little added, while calls that concern the stream as a whole go
// around the buffer to m_io.Stream() and answer kNoStream when that is null. Clone builds a second
// object that shares the stream but has its own buffer. Init, Open or Create must come before the
// data calls.
const HRESULT kNoStream = ksift::kObjectFlavour.noStream;

}  // namespace

HRESULT CKS_BufferedIStm::QueryInterface(REFIID /*iid*/, void** out)
{
    // COM callers may look at the pointer without testing the result, so it is cleared although no
    // interface, not even IUnknown, is ever handed out.
    if (out != nullptr) *out = nullptr;
    return KSFailure(KS_COMP_INDEX, KS_CODE_NO_INTERFACE);
}

ULONG CKS_BufferedIStm::AddRef()
{
    return ++m_refCount;
}

ULONG CKS_BufferedIStm::Release()
{
    // The count is kept in a local because m_refCount no longer exists once delete this has run.
    // The plain decrement relies on use by one thread at a time.
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT CKS_BufferedIStm::Read(void* data, ULONG length, ULONG* read)
{
    return m_io.Read(data, length, read);
}

HRESULT CKS_BufferedIStm::Write(const void* data, ULONG length, ULONG* written)
{
    return m_io.Write(data, length, written);
}

HRESULT CKS_BufferedIStm::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    ULONG position = 0;
    // The offset arrives as a double and keeps its low 32 bits, read as signed: 4294967297.0
    // becomes 1 and 4294967295.0 becomes -1.
    const HRESULT hr = m_io.Seek(ksift::ToOffset(offset), static_cast<int>(origin), &position);
    // Stored after a failed seek too; the caller then sees 0 unless the engine set another value.
    if (newPosition != nullptr) *newPosition = position;
    return hr;
}

HRESULT CKS_BufferedIStm::SetSize(ULARGE_INTEGER newSize)
{
    return m_io.Stream() != nullptr ? m_io.Stream()->SetSize(newSize) : kNoStream;
}

HRESULT CKS_BufferedIStm::CopyTo(IStream* target, ULARGE_INTEGER length, ULARGE_INTEGER* read,
                                 ULARGE_INTEGER* written)
{
    return m_io.Stream() != nullptr ? m_io.Stream()->CopyTo(target, length, read, written) : kNoStream;
}

HRESULT CKS_BufferedIStm::Commit(DWORD flags)
{
    return m_io.Stream() != nullptr ? m_io.Stream()->Commit(flags) : kNoStream;
}

HRESULT CKS_BufferedIStm::Revert()
{
    return m_io.Stream() != nullptr ? m_io.Stream()->Revert() : kNoStream;
}

HRESULT CKS_BufferedIStm::LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType)
{
    return m_io.Stream() != nullptr ? m_io.Stream()->LockRegion(offset, length, lockType) : kNoStream;
}

HRESULT CKS_BufferedIStm::UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER length, DWORD lockType)
{
    return m_io.Stream() != nullptr ? m_io.Stream()->UnlockRegion(offset, length, lockType) : kNoStream;
}

HRESULT CKS_BufferedIStm::Stat(STATSTG* stat, DWORD flags)
{
    return m_io.Stream() != nullptr ? m_io.Stream()->Stat(stat, flags) : kNoStream;
}

HRESULT CKS_BufferedIStm::Clone(IStream** out)
{
    if (out == nullptr) return KSFailure(KS_COMP_INDEX, KS_CODE_INVALID_ARG);
    *out = nullptr;
    if (m_io.Stream() == nullptr) return kNoStream;
    std::unique_ptr<CKS_BufferedIStm> clone(new (std::nothrow) CKS_BufferedIStm);
    if (!clone) return ksift::kObjectFlavour.noMemory;
    // Until release() the unique_ptr owns the clone, so a failed InitClone destroys it and *out
    // stays null. On success the initial count of 1 passes to the caller without an AddRef.
    if (const HRESULT hr = clone->m_io.InitClone(m_io, m_io.BufferSize()); FAILED(hr)) return hr;
    *out = clone.release();
    return KS_OK;
}

HRESULT CKS_BufferedIStm::Allocate(ULONG bufferSize)
{
    return m_io.Allocate(bufferSize);
}
HRESULT CKS_BufferedIStm::RealGetStreamSize()
{
    return m_io.RealGetStreamSize();
}
HRESULT CKS_BufferedIStm::OpenItNow()
{
    return m_io.OpenItNow();
}
HRESULT CKS_BufferedIStm::Init(IStream* stream, ULONG bufferSize)
{
    return m_io.InitStream(stream, bufferSize);
}
HRESULT CKS_BufferedIStm::Cleanup(unsigned char how)
{
    // Unlike BuffIOCleanup this frees no object: the reference count is untouched and the caller
    // still owes its Release.
    return m_io.Cleanup(how);
}

HRESULT CKS_BufferedIStm::Open(IKSMoniker* moniker, unsigned short mode, ULONG bufferSize)
{
    return m_io.InitMoniker(moniker, mode, bufferSize);
}

HRESULT CKS_BufferedIStm::Close()
{
    return m_io.Close();
}
HRESULT CKS_BufferedIStm::Reopen()
{
    return m_io.Reopen();
}

HRESULT CKS_BufferedIStm::Create(const char* name, const char* extension, unsigned int keep,
                                 unsigned short mode, ULONG bufferSize, IOGetMon* source)
{
    return m_io.InitLazy(name, extension, keep != 0, mode, bufferSize, source);
}

HRESULT CKS_BufferedIStm::ReCreate()
{
    return m_io.ReCreate();
}
HRESULT CKS_BufferedIStm::Reset()
{
    return m_io.Reset();
}
HRESULT CKS_BufferedIStm::Flush()
{
    return m_io.Flush();
}
HRESULT CKS_BufferedIStm::PutByte(unsigned char byte)
{
    return m_io.PutByte(byte);
}

HRESULT CKS_BufferedIStm::CopyFrom(CKS_BufferedIStm* source, IKSNotifySite* site, ULONG length, ULONG* copied)
{
    if (source == nullptr) {
        if (copied != nullptr) *copied = 0;
        return KSFailure(KS_COMP_INDEX, KS_CODE_INVALID_ARG);
    }
    // The object called is the target, so bytes flow from source->m_io into this m_io.
    return m_io.CopyFrom(source->m_io, site, length, copied);
}
