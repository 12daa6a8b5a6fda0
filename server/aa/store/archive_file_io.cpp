/*
 * Splits transfers of any length into pieces whose size fits the 16-bit counts of KtrioRead and
 * KtrioWrite, and gives up at the first piece that fails or comes up short.
 */
#include "server/aa/store/archive_file_io.h"

#include <algorithm>

#include "server/aa/store/archive_format.h"

// A size of 0 succeeds without a read. 70,000 bytes go as 65,534 and 4,466.
bool ArcReadAt(KTRIO_HANDLE* handle, uint64_t offset, uint64_t size, void* out)
{
    auto* to = static_cast<uint8_t*>(out);
    while (size > 0) {
        auto piece = static_cast<uint16_t>(std::min<uint64_t>(size, arcfmt::kMaxPiece));
        uint16_t got = 0;
        if (KtrioRead(handle, static_cast<int64_t>(offset), piece, to, &got) != 0 || got != piece) return false;
        offset += piece;
        to += piece;
        size -= piece;
    }
    return true;
}

// After a failure the pieces already written stay in the file; syncing is left to the caller.
bool ArcWriteAt(KTRIO_HANDLE* handle, uint64_t offset, uint64_t size, const void* data)
{
    const auto* from = static_cast<const uint8_t*>(data);
    while (size > 0) {
        auto piece = static_cast<uint16_t>(std::min<uint64_t>(size, arcfmt::kMaxPiece));
        uint16_t put = 0;
        if (KtrioWrite(handle, KTRIO_SEEK_SET, static_cast<int64_t>(offset), piece, from, &put) != 0 || put != piece)
            return false;
        offset += piece;
        from += piece;
        size -= piece;
    }
    return true;
}
