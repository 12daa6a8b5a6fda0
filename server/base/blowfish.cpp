// Blowfish key schedule and block operations on memory-manager sessions, and the base64 block helpers.
#include "server/base/blowfish.h"

#include <cstring>
#include <utility>

#include "server/base/base64.h"
#include "server/base/blowfish_tables.h"
#include "server/base/memory_manager.h"
#include "server/base/result_codes.h"
#include "server/base/system_settings.h"

namespace {

// Keeps Blowfish key schedules in memory-manager blocks and runs them over buffers. A session is
// allocated, keyed, used for block calls and released; keying replaces the whole schedule, so it
// can be repeated. Both directions share one loop over the blocks, and the base64 helpers wrap it:
// pad, encipher and encode, or decode and decipher in place.
constexpr uint32_t kBlock = 8;

// Each byte of x, highest first, picks a word from its own S-box. The additions wrap modulo 2^32,
// and their order with the XOR is part of the cipher.
uint32_t Round(const BlowFishSession& k, uint32_t x)
{
    return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 0xFF]) ^ k.s[2][(x >> 8) & 0xFF]) + k.s[3][x & 0xFF];
}

void Encipher(const BlowFishSession& k, uint32_t& left, uint32_t& right)
{
    for (int i = 0; i < 16; ++i) {
        left ^= k.p[i];
        right ^= Round(k, left);
        std::swap(left, right);
    }
    // Undoes the loop's last swap, since the final round does not exchange the halves before the
    // last two P-words go in.
    std::swap(left, right);
    right ^= k.p[16];
    left ^= k.p[17];
}

void Decipher(const BlowFishSession& k, uint32_t& left, uint32_t& right)
{
    // The same rounds with the P-words in reverse undo Encipher; Round is only XORed in, so it
    // needs no inverse.
    for (int i = 17; i > 1; --i) {
        left ^= k.p[i];
        right ^= Round(k, left);
        std::swap(left, right);
    }
    std::swap(left, right);
    right ^= k.p[1];
    left ^= k.p[0];
}

uint32_t LoadBigEndian(const uint8_t* at)
{
    // The bytes are widened before shifting because a promoted int could overflow for a first byte
    // of 0x80 or more.
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

void StoreBigEndian(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Runs `cipher` over every whole block of the buffer with the session locked for the duration.
template <class Cipher>
uint32_t ProcessBlocks(MM_VOID session, void* buffer, uint32_t count, Cipher cipher)
{
    if (!session || !buffer) return 0;
    KtrmmLockGuard<BlowFishSession> schedule(session);
    if (!schedule) return 0;
    // A count of 20 gives 16: two blocks are processed and the last 4 bytes stay as they were.
    const uint32_t whole = count - count % kBlock;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t at = 0; at < whole; at += kBlock) {
        uint32_t left = LoadBigEndian(bytes + at);
        uint32_t right = LoadBigEndian(bytes + at + 4);
        cipher(*schedule.get(), left, right);
        StoreBigEndian(bytes + at, left);
        StoreBigEndian(bytes + at + 4, right);
    }
    return whole;
}

// A zero-filled, locked memory-manager block that is wiped and freed on every path out.
class WorkBlock {
  public:
    explicit WorkBlock(uint32_t size) : size_(size) { data_ = KtrmmAllocLocked(size, &handle_, true); }
    ~WorkBlock()
    {
        if (!data_) return;
        // The block held plaintext, so it is cleared before the memory manager gets it back.
        BlowFishWipe(data_, size_);
        KtrmmFreeLocked(handle_);
    }
    WorkBlock(const WorkBlock&) = delete;
    WorkBlock& operator=(const WorkBlock&) = delete;

    uint8_t* data() const { return static_cast<uint8_t*>(data_); }

  private:
    uint32_t size_;
    MM_VOID handle_ = MM_NULL_HANDLE;
    void* data_ = nullptr;
};

}  // namespace

RESULT BlowFishInitializeSession(MM_VOID* session)
{
    if (!session) return BLOWFISH_ERR_BAD_PARM;
    *session = KtrmmAlloc(sizeof(BlowFishSession), true);
    return *session ? QP_OK : KTRMM_ERR_MEMORY;
}

RESULT BlowFishReleaseSession(MM_VOID* session)
{
    if (!session) return BLOWFISH_ERR_BAD_PARM;
    if (!*session) return QP_OK;
    // The guard lives only for this statement, so its lock is gone before the block is freed.
    if (KtrmmLockGuard<BlowFishSession> schedule(*session); schedule)
        BlowFishWipe(schedule.get(), sizeof(BlowFishSession));
    const RESULT rc = KtrmmFreeLocked(*session);
    if (rc == QP_OK) *session = MM_NULL_HANDLE;
    return rc;
}

RESULT BlowFishSetKey(MM_VOID session, const uint8_t* key, uint32_t length)
{
    if (!session || !key || length == 0) return BLOWFISH_ERR_BAD_PARM;
    KtrmmLockGuard<BlowFishSession> locked(session);
    if (!locked) return KTRMM_ERR_MEMORY;
    BlowFishSession& schedule = *locked.get();
    // Starting from the standard tables drops any earlier key, which would otherwise be mixed into
    // the new schedule.
    schedule = kBlowFishInitialTables;

    uint32_t next = 0;
    for (uint32_t& word : schedule.p) {
        uint32_t keyWord = 0;
        for (int i = 0; i < 4; ++i) {
            keyWord = (keyWord << 8) | key[next];
            // The key repeats over the 72 bytes of P-words: a 5-byte key fills them with bytes 0 1
            // 2 3, then 4 0 1 2, and so on.
            next = (next + 1) % length;
        }
        word ^= keyWord;
    }

    // The halves carry over from one step to the next, and each step already uses the words
    // replaced so far, so the order is fixed: P-words first, then the S-boxes, 9 + 4 * 128 = 521
    // encryptions in all.
    uint32_t left = 0;
    uint32_t right = 0;
    for (int i = 0; i < 18; i += 2) {
        Encipher(schedule, left, right);
        schedule.p[i] = left;
        schedule.p[i + 1] = right;
    }
    for (auto& box : schedule.s) {
        for (int i = 0; i < 256; i += 2) {
            Encipher(schedule, left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
    return QP_OK;
}

RESULT BlowFishClearKey(MM_VOID session)
{
    const QpSecretBytes text = QpCipherDefaultKeyText();
    return BlowFishSetKey(session, text.data(), static_cast<uint32_t>(text.size()));
}

uint32_t BlowFishEncryptBlock(MM_VOID session, void* buffer, uint32_t count)
{
    return ProcessBlocks(session, buffer, count, Encipher);
}

uint32_t BlowFishDecryptBlock(MM_VOID session, void* buffer, uint32_t count)
{
    return ProcessBlocks(session, buffer, count, Decipher);
}

RESULT BlowFishEncryptBlockBS64(MM_VOID session, const void* data, uint32_t length, char* text,
                                uint32_t* size)
{
    if (!session || !size || length > UINT32_MAX - (kBlock - 1)) return BLOWFISH_ERR_BAD_PARM;
    // A length of 5 gives (5 + 7) / 8 * 8 = 8 bytes and 12 characters. The true length is not
    // recorded, so deciphering returns the zero padding too.
    const uint32_t padded = (length + kBlock - 1) / kBlock * kBlock;
    const uint32_t textLength = BS64EncodeSize(padded);
    if (textLength == BS64_MALFORMED) return BLOWFISH_ERR_BAD_PARM;
    if (!data) {
        *size = textLength;
        return QP_OK;
    }
    if (!text) return BLOWFISH_ERR_BAD_PARM;
    // Equality is refused as well, because the NUL needs a place: 12 characters take a capacity of
    // 13.
    if (*size <= textLength) {
        *size = textLength;
        return BLOWFISH_ERR_BUFFER_TOO_SMALL;
    }
    if (padded == 0) {
        *text = '\0';
        *size = 0;
        return QP_OK;
    }

    const WorkBlock work(padded);
    if (!work.data()) return KTRMM_ERR_MEMORY;
    // The rest of the zero-filled block serves as padding, and the caller's data is not changed.
    std::memcpy(work.data(), data, length);
    if (BlowFishEncryptBlock(session, work.data(), padded) != padded) return KTRMM_ERR_MEMORY;
    *size = BS64Encode(work.data(), padded, text);
    return QP_OK;
}

RESULT BlowFishDecryptBlockBS64(MM_VOID session, const char* text, uint32_t length, void* out,
                                uint32_t* decoded)
{
    if (!session || !text || !out || !decoded) return BLOWFISH_ERR_BAD_PARM;
    const uint32_t cipherLength = BS64DecodedLength(text, length);
    if (cipherLength == BS64_MALFORMED || cipherLength % kBlock != 0) return BLOWFISH_ERR_BAD_INPUT;
    // Twelve characters with one "=" hold 8 cipher bytes, but 9 are written here; the ninth is a
    // zero that deciphering leaves alone.
    BS64Decode(text, length, out);
    if (BlowFishDecryptBlock(session, out, cipherLength) != cipherLength) return KTRMM_ERR_MEMORY;
    *decoded = cipherLength;
    return QP_OK;
}

uint32_t BlockCipher_GetKeyLength()
{
    return 128;
}

void BlowFishWipe(void* data, size_t size)
{
    // Volatile stores must be carried out even when the memory is not read again.
    volatile auto* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}
