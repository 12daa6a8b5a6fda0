// CKSIOStrmBuffer: read-only byte reader over an IStream.
#include "search/io/strm_buffer.h"

#include "search/include/ks_results.h"
#include "search/io/positions.h"

#include <algorithm>
#include <cstring>

namespace {

// Serves bytes from an IStream through one fixed buffer, which Refill loads from wherever the
// source stands. The byte calls go through EnsureByte, while the block Read copies whole runs and
// calls Refill itself. The stream position of the next byte is the buffer's position plus the
// index within it, and Seek moves only that index when the target is already loaded. Since a
// refill trusts the source's own position, whatever moves the source in between must put it back.
const HRESULT kNoBuffer = KSFailure(KS_COMP_STORAGE, KS_CODE_NO_SOURCE);         // 0x8003F03B
const HRESULT kBadSeek = KSFailure(KS_COMP_STORAGE, KS_CODE_BAD_SEEK);           // 0x8003F0AC
const HRESULT kNotSupported = KSFailure(KS_COMP_OBJECT, KS_CODE_NOT_SUPPORTED);  // 0x8000F038

}  // namespace

// Nothing is read yet. Until the first Refill has asked the source for its position, GetOffset
// gives 0 even if the source stands elsewhere.
CKSIOStrmBuffer::CKSIOStrmBuffer(IStream* source) : m_source(ksift::ComPtr<IStream>::Share(source)) {}

HRESULT CKSIOStrmBuffer::Refill()
{
    if (!m_source) return kNoBuffer;
    // The buffer is emptied first: after a failure it may hold anything.
    double position = 0;
    // A move of 0 from the current position only asks where the source stands.
    const HRESULT seek = m_source->Seek(0, STREAM_SEEK_CUR, &position);
    // This must run before the indexes are zeroed, since GetOffset uses m_readPosition. If the
    // query fails with the buffer at 4096 and the index at 100, the position stays 4196.
    m_bufferPosition = SUCCEEDED(seek) ? ksift::ToPosition(position) : GetOffset();
    m_readPosition = m_count = 0;
    if (FAILED(seek)) return m_failure = seek;
    ULONG got = 0;
    const HRESULT hr = m_source->Read(m_buffer, kBufferSize, &got);
    // The count is capped at the buffer size so that a source reporting too much cannot push later
    // reads beyond m_buffer.
    if (SUCCEEDED(hr))
        m_count = std::min(got, kBufferSize);
    else
        m_failure = hr;
    return hr;
}

bool CKSIOStrmBuffer::EnsureByte()
{
    if (m_readPosition < m_count) return true;
    // A refill that succeeds with no bytes is the end of the data. The end is not remembered, so
    // the next call asks the source again.
    return SUCCEEDED(Refill()) && m_count > 0;
}

int CKSIOStrmBuffer::GetByte()
{
    return EnsureByte() ? m_buffer[m_readPosition++] : -1;
}

int CKSIOStrmBuffer::GetByteWithOffset(ULONG* offset)
{
    if (!EnsureByte()) return -1;
    // Taken after EnsureByte, because a refill may change the buffer's position, and before the
    // index moves past the byte.
    if (offset != nullptr) *offset = GetOffset();
    return m_buffer[m_readPosition++];
}

ULONG CKSIOStrmBuffer::GetStreamSize()
{
    if (!m_source) return 0;
    double current = 0;
    double end = 0;
    if (FAILED(m_source->Seek(0, STREAM_SEEK_CUR, &current))) return 0;
    const HRESULT hr = m_source->Seek(0, STREAM_SEEK_END, &end);
    // Restored even when the seek to the end failed. With bytes 0 to 4095 loaded the source stands
    // at 4096, and without this the next Refill would continue from the end.
    m_source->Seek(current, STREAM_SEEK_SET, nullptr);
    return SUCCEEDED(hr) ? ksift::ToPosition(end) : 0;
}

unsigned short CKSIOStrmBuffer::Read(char* buffer, unsigned short length)
{
    if (buffer == nullptr) return 0;
    unsigned short count = 0;
    for (; count < length; ++count) {
        const int byte = GetByte();
        if (byte < 0) break;
        buffer[count] = static_cast<char>(byte);
    }
    return count;
}

HRESULT CKSIOStrmBuffer::Seek(LONG offset, unsigned short origin, ULONG* position)
{
    const std::int64_t inBuffer = std::int64_t{m_readPosition} + offset;
    // Strictly inside the loaded bytes: with index 10 and 100 bytes loaded, an offset of 50 gives
    // 60. An offset of 0 matches neither relative case and takes the refill path.
    if (origin == STREAM_SEEK_CUR && offset > 0 && inBuffer < m_count) {
        m_readPosition = static_cast<ULONG>(inBuffer);
    } else if (origin == STREAM_SEEK_CUR && offset < 0 && inBuffer > 0) {
        // No upper check is needed, as moving back from a valid index stays below m_count. A move
        // to index 0 exactly is left to the refill path.
        m_readPosition = static_cast<ULONG>(inBuffer);
    } else if (origin == STREAM_SEEK_SET && offset >= 0 && static_cast<ULONG>(offset) >= m_bufferPosition &&
               static_cast<ULONG>(offset) - m_bufferPosition < m_count) {
        // With the buffer at 4096 holding 4096 bytes, offset 5000 gives index 904 and the source
        // is not touched.
        m_readPosition = static_cast<ULONG>(offset) - m_bufferPosition;
    } else {
        std::int64_t target = 0;
        if (origin == STREAM_SEEK_SET)
            target = offset;
        else if (origin == STREAM_SEEK_CUR)
            target = std::int64_t{GetOffset()} + offset;
        else
            return kBadSeek;
        if (target < 0) return kBadSeek;
        if (!m_source) return kNoBuffer;
        if (const HRESULT hr = m_source->Seek(static_cast<double>(target), STREAM_SEEK_SET, nullptr);
            FAILED(hr))
            return hr;
        if (const HRESULT hr = Refill(); FAILED(hr)) return hr;
    }
    if (position != nullptr) *position = GetOffset();
    return KS_OK;
}

HRESULT CKSIOStrmBuffer::QueryInterface(REFIID /*iid*/, void** out)
{
    if (out != nullptr) *out = nullptr;
    return KS_E_NOINTERFACE;
}

ULONG CKSIOStrmBuffer::AddRef()
{
    return ++m_refCount;
}

ULONG CKSIOStrmBuffer::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT CKSIOStrmBuffer::Read(void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    if (data == nullptr) return kNoBuffer;
    auto* out = static_cast<std::uint8_t*>(data);
    ULONG done = 0;
    HRESULT result = KS_OK;
    while (done < length) {
        if (m_readPosition >= m_count) {
            result = Refill();
            if (result != KS_OK) break;
            if (m_count == 0) {
                // Returned even when earlier passes delivered bytes: asking for 100 with 40 left
                // gives *read 40 and this code, so callers must look at the count.
                result = KS_RESERVATION;
                break;
            }
        }
        // At least 1 here, so the loop advances. From an empty buffer with full refills, 5000
        // bytes are copied as 4096 and then 904.
        const ULONG n = std::min(length - done, m_count - m_readPosition);
        std::memcpy(out + done, m_buffer + m_readPosition, n);
        m_readPosition += n;
        done += n;
    }
    if (read != nullptr) *read = done;
    return result;
}

HRESULT CKSIOStrmBuffer::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    // Applies to relative seeks too, so moving back from the current byte is possible only through
    // the LONG overload.
    if (offset < 0) return kBadSeek;
    ULONG position = 0;
    // An offset of 3000000000 turns into -1294967296 as a LONG, which the overload rejects with
    // kBadSeek when counted from the start.
    const HRESULT hr = Seek(ksift::ToOffset(offset), static_cast<unsigned short>(origin), &position);
    if (SUCCEEDED(hr) && newPosition != nullptr) *newPosition = position;
    return hr;
}

HRESULT CKSIOStrmBuffer::Write(const void*, ULONG, ULONG*)
{
    return kNotSupported;
}
HRESULT CKSIOStrmBuffer::SetSize(ULARGE_INTEGER)
{
    return kNotSupported;
}
HRESULT CKSIOStrmBuffer::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return kNotSupported;
}
HRESULT CKSIOStrmBuffer::Commit(DWORD)
{
    return kNotSupported;
}
HRESULT CKSIOStrmBuffer::Revert()
{
    return kNotSupported;
}
HRESULT CKSIOStrmBuffer::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return kNotSupported;
}
HRESULT CKSIOStrmBuffer::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return kNotSupported;
}
HRESULT CKSIOStrmBuffer::Clone(IStream** out)
{
    if (out != nullptr) *out = nullptr;
    return kNotSupported;
}

HRESULT CKSIOStrmBuffer::Stat(STATSTG* stat, DWORD /*flags*/)
{
    if (stat == nullptr) return KS_E_INVALIDARG;
    *stat = STATSTG{};
    // The other fields stay zero, so the size has to come from GetStreamSize and not from this
    // record.
    stat->type = STGTY_LOCKBYTES;
    return KS_OK;
}
