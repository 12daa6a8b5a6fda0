// The index stream wrappers: each operation goes to the wrapper's own buffered handle.
#include "search/index/index_stream.h"

#include "search/index/index_format.h"

#include <utility>

namespace {

constexpr unsigned char kDropPending = 2;

// Puts `fresh` in place of `handle`, ending the old one.
void Replace(BUFFIO_TAG*& handle, BUFFIO_TAG* fresh)
{
    BuffIOCleanup(std::exchange(handle, fresh), kDropPending);
}

HRESULT InitHandle(BUFFIO_TAG*& handle, IStream* stream, ULONG bufferSize)
{
    BUFFIO_TAG* fresh = nullptr;
    if (const HRESULT hr = BuffIOInit(stream, bufferSize, &fresh); FAILED(hr)) return hr;
    Replace(handle, fresh);
    return KS_OK;
}

HRESULT CloneHandle(BUFFIO_TAG*& handle, BUFFIO_TAG* source, ULONG bufferSize)
{
    if (source == nullptr) return ksift::index::KS_E_IDX_NULL;
    BUFFIO_TAG* fresh = nullptr;
    if (const HRESULT hr = BuffIOClone(source, bufferSize, &fresh); FAILED(hr)) return hr;
    Replace(handle, fresh);
    return KS_OK;
}

HRESULT CleanupHandle(BUFFIO_TAG*& handle, unsigned char flags)
{
    return BuffIOCleanup(std::exchange(handle, nullptr), flags);
}

}  // namespace

IOBufR::~IOBufR()
{
    BuffIOCleanup(m_reader, kDropPending);
}
HRESULT IOBufR::Init(IStream* stream, ULONG bufferSize)
{
    return InitHandle(m_reader, stream, bufferSize);
}
HRESULT IOBufR::Cleanup(unsigned char flags)
{
    return CleanupHandle(m_reader, flags);
}
HRESULT IOBufR::Clone(IOBufR* source, ULONG bufferSize)
{
    return CloneHandle(m_reader, source != nullptr ? source->ReaderHandle() : nullptr, bufferSize);
}
HRESULT IOBufR::Read(void* data, ULONG length, ULONG* got)
{
    return BuffIORead(m_reader, data, length, got);
}
HRESULT IOBufR::Seek(LONG offset, int origin, ULONG* position)
{
    return BuffIOSeek(m_reader, offset, origin, position);
}
HRESULT IOBufR::Reset()
{
    return BuffIOReset(m_reader);
}
int IOBufR::GetByte()
{
    return BuffIOGetByte(m_reader);
}
ULONG IOBufR::GetAbsPos()
{
    return BuffIOGetAbsPos(m_reader);
}
ULONG IOBufR::GetStreamSize()
{
    return BuffIOGetStreamSize(m_reader);
}
IStream* IOBufR::GetKSStream()
{
    return BuffIOGetKSStream(m_reader);
}

IOBuf::~IOBuf()
{
    BuffIOCleanup(m_own, kDropPending);
}
HRESULT IOBuf::Init(IStream* stream, ULONG bufferSize)
{
    return InitHandle(m_own, stream, bufferSize);
}
HRESULT IOBuf::Cleanup(unsigned char flags)
{
    return CleanupHandle(m_own, flags);
}
HRESULT IOBuf::Clone(IOBufR* source, ULONG bufferSize)
{
    BUFFIO_TAG* from = nullptr;
    if (auto* writable = dynamic_cast<IOBuf*>(source))
        from = writable->Handle();
    else if (source != nullptr)
        from = source->ReaderHandle();
    return CloneHandle(m_own, from, bufferSize);
}
HRESULT IOBuf::Read(void* data, ULONG length, ULONG* got)
{
    return BuffIORead(m_own, data, length, got);
}
HRESULT IOBuf::Seek(LONG offset, int origin, ULONG* position)
{
    return BuffIOSeek(m_own, offset, origin, position);
}
HRESULT IOBuf::Reset()
{
    return BuffIOReset(m_own);
}
int IOBuf::GetByte()
{
    return BuffIOGetByte(m_own);
}
ULONG IOBuf::GetAbsPos()
{
    return BuffIOGetAbsPos(m_own);
}
ULONG IOBuf::GetStreamSize()
{
    return BuffIOGetStreamSize(m_own);
}
IStream* IOBuf::GetKSStream()
{
    return BuffIOGetKSStream(m_own);
}
