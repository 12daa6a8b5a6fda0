// The index stream wrappers: each operation goes to the wrapper's own buffered handle.
#include "search/index/index_stream.h"

#include "search/index/index_format.h"

#include <utility>

namespace {

constexpr unsigned char kDropPending = 2;

}  // namespace

IOBufR::~IOBufR()
{
    // Ends m_reader rather than *m_target: in an IOBuf the target is m_own, which ~IOBuf has
    // already ended and whose lifetime is over when this destructor runs.
    BuffIOCleanup(m_reader, kDropPending);
}

HRESULT IOBufR::Init(IStream* stream, ULONG bufferSize)
{
    BUFFIO_TAG* fresh = nullptr;
    if (const HRESULT hr = BuffIOInit(stream, bufferSize, &fresh); FAILED(hr)) return hr;
    // The new handle exists before the old one is ended, so a failed Init leaves the wrapper on
    // the handle it had.
    BuffIOCleanup(std::exchange(*m_target, fresh), kDropPending);
    return KS_OK;
}

HRESULT IOBufR::Cleanup(unsigned char flags)
{
    // Clearing the target first keeps the destructor from ending the same handle a second time.
    return BuffIOCleanup(std::exchange(*m_target, nullptr), flags);
}

HRESULT IOBufR::Clone(IOBufR* source, ULONG bufferSize)
{
    if (source == nullptr || source->Handle() == nullptr) return ksift::index::KS_E_IDX_NULL;
    BUFFIO_TAG* fresh = nullptr;
    if (const HRESULT hr = BuffIOClone(source->Handle(), bufferSize, &fresh); FAILED(hr)) return hr;
    // As in Init, the old handle goes last, so a failed clone changes nothing here.
    BuffIOCleanup(std::exchange(*m_target, fresh), kDropPending);
    return KS_OK;
}

HRESULT IOBufR::Read(void* data, ULONG length, ULONG* got)
{
    return BuffIORead(*m_target, data, length, got);
}
HRESULT IOBufR::Seek(LONG offset, int origin, ULONG* position)
{
    return BuffIOSeek(*m_target, offset, origin, position);
}
HRESULT IOBufR::Reset()
{
    return BuffIOReset(*m_target);
}
int IOBufR::GetByte()
{
    return BuffIOGetByte(*m_target);
}
ULONG IOBufR::GetAbsPos()
{
    return BuffIOGetAbsPos(*m_target);
}
ULONG IOBufR::GetStreamSize()
{
    return BuffIOGetStreamSize(*m_target);
}
IStream* IOBufR::GetKSStream()
{
    return BuffIOGetKSStream(*m_target);
}

IOBuf::~IOBuf()
{
    BuffIOCleanup(m_own, kDropPending);
}
