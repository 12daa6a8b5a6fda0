/*
 * Converts archive keys to and from their 16 stored bytes, and file-layer errors into archive
 * codes. PutKey and DecodeKey must keep the same offsets, or stored keys would no longer compare
 * equal.
 */
#include "server/aa/store/archive_format.h"

#include "server/aa/store/archive_codes.h"
#include "server/base/little_endian.h"
#include "server/base/result_codes.h"

namespace arcfmt {

void PutKey(uint8_t* at, const ArchiveKey& key)
{
    PutFixed32(at, key.part1);
    PutFixed32(at + 4, key.part2);
    PutFixed32(at + 8, key.part3);
    PutFixed16(at + 12, key.part4);
    PutFixed16(at + 14, key.part5);
}

ArchiveKey DecodeKey(const uint8_t* at)
{
    ArchiveKey key{};
    key.part1 = DecodeFixed32(at);
    key.part2 = DecodeFixed32(at + 4);
    key.part3 = DecodeFixed32(at + 8);
    key.part4 = DecodeFixed16(at + 12);
    key.part5 = DecodeFixed16(at + 14);
    return key;
}

}  // namespace arcfmt

// Codes without a case of their own, success included, become ARC_ERR_FILE, so callers test for 0
// first.
RESULT ArcMapFileError(RESULT ktrioCode)
{
    switch (ktrioCode) {
    case KTRIO_ERR_ACCESS: return ARC_ERR_ACCESS;
    case KTRIO_ERR_NOT_FOUND: return ARC_ERR_NOT_FOUND;
    case KTRIO_ERR_BAD_HANDLE: return ARC_ERR_BAD_HANDLE;
    default: return ARC_ERR_FILE;
    }
}
