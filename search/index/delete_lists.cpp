// Loading the delete bitmaps of an index into bit arrays.
#include "search/index/delete_lists.h"

#include "search/index/index_io.h"

#include <algorithm>
#include <new>

namespace {

using namespace ksift::index;

// Serves both as the block size of the bit arrays and as the size of one read in LoadBitmap.
constexpr ULONG kBitBlockSize = 4096;

// On failure `bits` is left null, never holding an array whose Init failed.
HRESULT MakeBits(std::unique_ptr<CKS_BlockedBitArray>& bits)
{
    bits.reset(new (std::nothrow) CKS_BlockedBitArray);
    if (!bits) return KS_E_BITS_MEMORY;
    if (FAILED(bits->Init(kBitBlockSize))) {
        bits.reset();
        return KS_E_BITS_MEMORY;
    }
    return KS_OK;
}

// Copies the packet piece by piece. Zero bytes are not stored, which relies on a fresh array
// reading as clear.
HRESULT LoadBitmap(BUFFIO_TAG* idx, ULONG offset, ULONG length, CKS_BlockedBitArray& bits)
{
    if (const HRESULT hr = SeekAbsolute(idx, offset); FAILED(hr)) return hr;
    std::uint8_t piece[kBitBlockSize];
    for (ULONG done = 0; done < length;) {
        const ULONG n = std::min<ULONG>(kBitBlockSize, length - done);
        if (const HRESULT hr = ReadExact(idx, piece, n, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
        for (ULONG i = 0; i < n; ++i)
            if (piece[i] != 0)
                if (const HRESULT hr = bits.SetByte(done + i, piece[i]); FAILED(hr)) return hr;
        done += n;
    }
    return KS_OK;
}

}  // namespace

HRESULT LoadDeleteLists(BUFFIO_TAG* idx, const Idx_Information* info, _DEL_LISTS* out)
{
    if (idx == nullptr || info == nullptr || out == nullptr) return KS_E_IDX_NULL;
    // Whatever an earlier load left is dropped first, so *out must already be initialised when it
    // comes in.
    CleanupDelLists(out);
    const std::uint32_t mainLength = info->numbers[INFO_MAIN_DELETES_LENGTH];
    const std::uint32_t ownLength = info->numbers[INFO_OWN_DELETES_LENGTH];
    // Each length is recorded twice, as an info number and as a packet length; the two must agree
    // before either is used for reading.
    if (mainLength != info->mainDeletesLength || ownLength != info->ownDeletesLength) return KS_E_IDX_DAMAGED;
    if (const HRESULT hr = MakeBits(out->main); FAILED(hr)) return hr;
    if (const HRESULT hr = MakeBits(out->own); FAILED(hr)) {
        CleanupDelLists(out);
        return hr;
    }
    out->ownLength = ownLength;
    if (mainLength != 0) {
        out->mainLength = mainLength;
        if (const HRESULT hr = LoadBitmap(idx, info->mainDeletesOffset, mainLength, *out->main); FAILED(hr))
            return hr;
    } else {
        // There is nothing to read and the array stays clear; only its extent is set. 16 items
        // give 16 / 8 + 1 = 3 bytes.
        out->mainLength = info->numbers[INFO_ITEMS] / 8 + 1;
    }
    // A failed read leaves both arrays in *out for the caller to clean up.
    if (ownLength != 0) return LoadBitmap(idx, info->ownDeletesOffset, ownLength, *out->own);
    return KS_OK;
}

void CleanupDelLists(_DEL_LISTS* lists)
{
    if (lists == nullptr) return;
    lists->main.reset();
    lists->own.reset();
    lists->mainLength = lists->ownLength = 0;
}
