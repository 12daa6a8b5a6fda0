// CKSISIStm: a window of a base stream.
#include "search/io/window_stream.h"

#include "search/include/ks_results.h"
#include "search/io/positions.h"

#include <algorithm>
#include <cstdint>

namespace {

// Exposes a stretch of a base stream as a stream of its own, with positions counted from the start
// of the window. Seek and SetSize only change the window's own numbers; Read and Write clip the
// request to the window, place the base through PositionBase, then advance by what was moved. The
// base's position is therefore changed by each transfer, and the destructor sets it to the restore
// position given at construction.
const HRESULT kNoBuffer = KSFailure(KS_COMP_STORAGE, KS_CODE_NO_SOURCE);  // 0x8003F03B
const HRESULT kBadSeek = KSFailure(KS_COMP_STORAGE, KS_CODE_BAD_SEEK);    // 0x8003F0AC
const HRESULT kSeekFailed = KSFailure(KS_COMP_OBJECT, 0x45);              // 0x8000F045: base not positioned
const HRESULT kNotSupported = KSFailure(KS_COMP_OBJECT, KS_CODE_NOT_SUPPORTED);  // 0x8000F038

}  // namespace

CKSISIStm::CKSISIStm(IStream* base, ULARGE_INTEGER start, ULARGE_INTEGER restorePosition,
                     ULARGE_INTEGER length)
    : m_base(base),
      m_length(ksift::ToPosition(length)),
      m_start(ksift::ToPosition(start)),
      m_restorePosition(ksift::ToPosition(restorePosition))
{
}

CKSISIStm::~CKSISIStm()
{
    // The base must still be usable when the last Release runs. The result is dropped, as a
    // destructor has no way to report it.
    if (m_base != nullptr) m_base->Seek(static_cast<double>(m_restorePosition), STREAM_SEEK_SET, nullptr);
}

HRESULT CKSISIStm::QueryInterface(REFIID /*iid*/, void** out)
{
    if (out != nullptr) *out = nullptr;
    return KS_E_NOINTERFACE;
}

ULONG CKSISIStm::AddRef()
{
    return ++m_refCount;
}

ULONG CKSISIStm::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT CKSISIStm::PositionBase()
{
    // Added as doubles because a 32-bit sum could wrap: start 4294967000 plus position 1000 gives
    // 4294968000. Callers have already checked m_base for null.
    const double target = static_cast<double>(m_start) + static_cast<double>(m_position);
    return SUCCEEDED(m_base->Seek(target, STREAM_SEEK_SET, nullptr)) ? KS_OK : kSeekFailed;
}

HRESULT CKSISIStm::Read(void* data, ULONG length, ULONG* read)
{
    if (read != nullptr) *read = 0;
    if (data == nullptr || m_base == nullptr) return kNoBuffer;
    // The inner min keeps the unsigned subtraction from wrapping if the position lies beyond the
    // length. With length 100 and position 90, a request for 50 becomes 10; at the end it becomes
    // 0 and the base is still called.
    const ULONG wanted = std::min(length, m_length - std::min(m_position, m_length));
    if (const HRESULT hr = PositionBase(); FAILED(hr)) return hr;
    ULONG got = 0;
    const HRESULT hr = m_base->Read(data, wanted, &got);
    // The advance is capped at the clipped request, so an excessive count from the base cannot
    // carry the position out of the window.
    m_position += std::min(got, wanted);
    if (read != nullptr) *read = got;
    return hr;
}

HRESULT CKSISIStm::Write(const void* data, ULONG length, ULONG* written)
{
    if (written != nullptr) *written = 0;
    if (data == nullptr || m_base == nullptr) return kNoBuffer;
    // Writing does not extend the window: with length 100 and position 95, 20 bytes are cut to 5
    // and the base's result is returned. Callers must compare *written with what they asked for.
    const ULONG wanted = std::min(length, m_length - std::min(m_position, m_length));
    if (const HRESULT hr = PositionBase(); FAILED(hr)) return hr;
    ULONG done = 0;
    const HRESULT hr = m_base->Write(data, wanted, &done);
    m_position += std::min(done, wanted);
    if (written != nullptr) *written = done;
    return hr;
}

HRESULT CKSISIStm::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPosition)
{
    const std::int64_t off = ksift::ToOffset(offset);
    const std::int64_t length = m_length;
    switch (origin) {
        case STREAM_SEEK_SET:
            // An offset outside the window, negative ones included, lands at the end and is not
            // refused.
            m_position = static_cast<ULONG>(off >= 0 && off < length ? off : length);
            break;
        case STREAM_SEEK_CUR:
            // Relative seeks go forward only; a caller that wants to go back has to use an
            // absolute position.
            if (off < 0) return kBadSeek;
            m_position = static_cast<ULONG>(std::min<std::int64_t>(m_position + off, length));
            break;
        case STREAM_SEEK_END:
            // The offset counts backwards from the end: with length 100, 30 gives 70 and 130 gives
            // 0, while a negative one stays at the end.
            if (off < 0)
                m_position = m_length;
            else
                m_position = static_cast<ULONG>(off <= length ? length - off : 0);
            break;
        default:
            return kBadSeek;
    }
    // Relative to the window; m_start is added only when the base is positioned.
    if (newPosition != nullptr) *newPosition = m_position;
    return KS_OK;
}

HRESULT CKSISIStm::SetSize(ULARGE_INTEGER newSize)
{
    m_length = ksift::ToPosition(newSize);
    // Only the window's limit changes, not the base. A position beyond the new end moves to the
    // last byte: from 80, a new length of 50 gives 49, while a position of exactly 50 stays.
    if (m_position > m_length) m_position = m_length > 0 ? m_length - 1 : 0;
    return KS_OK;
}

HRESULT CKSISIStm::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return kNotSupported;
}
HRESULT CKSISIStm::Commit(DWORD)
{
    return kNotSupported;
}
HRESULT CKSISIStm::Revert()
{
    return kNotSupported;
}
HRESULT CKSISIStm::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return kNotSupported;
}
HRESULT CKSISIStm::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return kNotSupported;
}
HRESULT CKSISIStm::Stat(STATSTG*, DWORD)
{
    return kNotSupported;
}
HRESULT CKSISIStm::Clone(IStream** out)
{
    if (out != nullptr) *out = nullptr;
    return kNotSupported;
}
