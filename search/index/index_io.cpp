// Exact reads and absolute seeks for the index code.
#include "search/index/index_io.h"

#include "search/index/index_format.h"

#include <limits>

namespace ksift::index {

HRESULT SeekAbsolute(BUFFIO_TAG* h, ULONG position)
{
    // The handle takes signed offsets: beyond 2 GiB it moves in two steps.
    constexpr ULONG kSignedMax = std::numeric_limits<LONG>::max();
    if (position <= kSignedMax) return BuffIOSeek(h, static_cast<LONG>(position), 0, nullptr);
    if (const HRESULT hr = BuffIOSeek(h, static_cast<LONG>(kSignedMax), 0, nullptr); FAILED(hr)) return hr;
    return BuffIOSeek(h, static_cast<LONG>(position - kSignedMax), 1, nullptr);
}

HRESULT ReadExact(BUFFIO_TAG* h, void* data, ULONG length, HRESULT shortCode)
{
    if (length == 0) return KS_OK;
    ULONG got = 0;
    const HRESULT hr = BuffIORead(h, data, length, &got);
    if (FAILED(hr) && hr != KSFailure(KS_COMP_INDEX, KS_CODE_END)) return hr;
    return got == length ? KS_OK : shortCode;
}

HRESULT WriteExact(BUFFIO_TAG* h, const void* data, ULONG length)
{
    if (length == 0) return KS_OK;
    ULONG written = 0;
    if (const HRESULT hr = BuffIOWrite(h, data, length, &written); FAILED(hr)) return hr;
    return written == length ? KS_OK : KS_E_BUFFIO_RANGE;
}

}  // namespace ksift::index
