// Number helpers, scramblers and packet checksums of the index stream format.
#include "search/index/index_format.h"

#include "search/index/index_io.h"
#include "search/io/crc32.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Serialises 32-bit numbers at a moving cursor, XOR-scrambles byte ranges in place and computes a
// packet's checksum either from memory or by streaming it through a caller's buffer. Nothing here
// keeps state between calls: cursor, buffers and stream all belong to the caller. The checksum
// runs over the bytes exactly as stored, with no unscrambling on the way.
constexpr std::uint32_t kChecksumStart = 777;

}  // namespace

// Neither cursor helper checks bounds, so the caller must ensure four bytes at buf + *pos.
void copynumbtobuff(unsigned char* buf, int* pos, std::uint32_t value)
{
    ksift::index::PutU32(buf + *pos, value);
    *pos += 4;
}

std::uint32_t copybufftonumb(const unsigned char* buf, int* pos)
{
    const std::uint32_t value = ksift::index::GetU32(buf + *pos);
    *pos += 4;
    return value;
}

void ByteScrambler2(unsigned char* buf, ULONG length, ULONG start)
{
    ULONG i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= length; i += 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, buf + i, 8);
            v ^= ScrambleKeys8(start + i * kScrambleStep);
            std::memcpy(buf + i, &v, 8);
        }
    }
    // Takes the up to seven bytes left over, or the whole buffer on a big-endian host. Only the
    // key's low byte counts: start 1 at i = 3 gives 1 + 273 = 0x112, so 0x12.
    for (; i < length; ++i)
        buf[i] ^= static_cast<unsigned char>(start + i * kScrambleStep);
}

void ByteScrambler(unsigned char* buf, ULONG length, ULONG start)
{
    const auto mask = static_cast<unsigned char>(start);
    for (ULONG i = 0; i < length; ++i)
        buf[i] ^= mask;
}

HRESULT KSCalcPacketCRC(BUFFIO_TAG* s, int inMemory, unsigned char* buffer, ULONG chunk, ULONG offset,
                        ULONG length, std::uint32_t* crc, IKSNotifySite* site)
{
    using namespace ksift::index;
    if (crc == nullptr || buffer == nullptr) return KS_E_IDX_NULL;
    *crc = 0;
    if (length == 0) return KS_INDEX_OK;
    // BufferToCRC folds at most 65535 bytes per call.
    constexpr ULONG kMaxFold = 0xFFFF;
    // Here the stream, chunk, offset and site are ignored.
    if (inMemory) {
        std::uint32_t value = kChecksumStart;
        for (ULONG done = 0; done < length; done += std::min(kMaxFold, length - done))
            value = BufferToCRC(buffer + done, std::min(kMaxFold, length - done), value);
        *crc = value;
        return KS_INDEX_OK;
    }
    if (chunk == 0 || chunk > kMaxFold) return KS_E_IDX_NULL;
    if (s == nullptr) return KS_E_IDX_NULL;
    if (const HRESULT hr = SeekAbsolute(s, offset); FAILED(hr)) return hr;
    // The running value carries across pieces, so *crc stays 0 if a read fails or the site stops
    // the loop.
    std::uint32_t value = kChecksumStart;
    for (ULONG done = 0; done < length;) {
        const ULONG piece = std::min(chunk, length - done);
        if (const HRESULT hr = ReadExact(s, buffer, piece, KS_E_IDX_DAMAGED); FAILED(hr)) return hr;
        if (site != nullptr) {
            if (const HRESULT answer = site->UpdateStatus(1, 0, 0); FAILED(answer)) return answer;
        }
        value = BufferToCRC(buffer, piece, value);
        done += piece;
    }
    *crc = value;
    return KS_INDEX_OK;
}
