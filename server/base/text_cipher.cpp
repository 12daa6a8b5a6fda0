// Text cipher routines: each call keys a session of its own, works in wiped blocks and frees everything
// on every path out.
#include "server/base/text_cipher.h"

#include <algorithm>
#include <cstring>

#include "server/base/base64.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/result_codes.h"
#include "server/base/system_settings.h"

namespace {

constexpr uint32_t kBlock = 8;
constexpr size_t kMinimumKey = 7;
constexpr TextCipherKey kKeyNumbers = 3;

// A zero-filled field-allocator block that is wiped before it is freed.
class WipedBlock {
  public:
    explicit WipedBlock(uint32_t size) : size_(size) { rc_ = MemCalloc_t(size, &data_); }
    ~WipedBlock()
    {
        if (data_) BlowFishWipe(data_, size_);
        MemFree_t(&data_);
    }
    WipedBlock(const WipedBlock&) = delete;
    WipedBlock& operator=(const WipedBlock&) = delete;

    RESULT status() const { return rc_; }
    uint8_t* data() const { return data_; }

  private:
    uint32_t size_;
    uint8_t* data_ = nullptr;
    RESULT rc_;
};

// The padded plaintext length of a text of `length` bytes, or 0 when the text is too long to encode.
uint32_t PaddedLength(size_t length)
{
    constexpr size_t kLargest = 0xBFFFFFF0;  // its base64 text still has a 32-bit length
    if (length >= kLargest) return 0;
    return static_cast<uint32_t>((length + 1 + kBlock - 1) / kBlock * kBlock);
}

// Enciphers the text into its base64 form at `out`, which holds BS64EncodeSize(padded) + 1 bytes.
RESULT Encipher(const BlowFishSessionGuard& session, const char* text, size_t length, uint32_t padded,
                char* out)
{
    const WipedBlock work(padded);
    if (work.status() != QP_OK) return work.status();
    std::memcpy(work.data(), text, length);  // the NUL and the padding are already zero
    if (BlowFishEncryptBlock(session.get(), work.data(), padded) != padded) return KTRMM_ERR_MEMORY;
    BS64Encode(work.data(), padded, out);
    return QP_OK;
}

// The ciphertext length of a base64 text that can be a text cipher's output, or 0.
uint32_t CipherLength(const char* text, size_t length)
{
    if (length > 0xFFFFFFF0) return 0;
    const uint32_t bytes = BS64DecodedLength(text, static_cast<uint32_t>(length));
    return bytes == BS64_MALFORMED || bytes % kBlock != 0 ? 0 : bytes;
}

// Decodes and deciphers into `out` (at least length + 2 bytes) and terminates the plaintext. A sound
// plaintext is the text, its NUL and nothing but zero bytes after it; anything else means a damaged text,
// a wrong key or a byte 0 inside the text that would cut it: then the bytes written are cleared and
// 0xA105 returned.
RESULT Decipher(const BlowFishSessionGuard& session, const char* text, size_t length, uint32_t cipherLength,
                char* out)
{
    BS64Decode(text, static_cast<uint32_t>(length), out);
    if (BlowFishDecryptBlock(session.get(), out, cipherLength) != cipherLength) {
        BlowFishWipe(out, length / 4 * 3);
        return KTRMM_ERR_MEMORY;
    }
    const char* const blocksEnd = out + cipherLength;
    const auto* textEnd = static_cast<const char*>(std::memchr(out, '\0', cipherLength));
    if (textEnd == nullptr || std::any_of(textEnd, blocksEnd, [](char c) { return c != '\0'; })) {
        BlowFishWipe(out, length / 4 * 3);
        return BLOWFISH_ERR_BAD_INPUT;
    }
    out[cipherLength] = '\0';
    return QP_OK;
}

}  // namespace

RESULT BlowfishSelectKey(MM_VOID session, TextCipherKey key)
{
    if (!session) return BLOWFISH_ERR_BAD_PARM;
    if (key < kKeyNumbers) {
        const QpSecretBytes bytes = QpCipherKey(static_cast<unsigned>(key));
        if (bytes.size() < kMinimumKey) return FLD_ERR_KEY_TOO_SHORT;
        return BlowFishSetKey(session, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    const char* keyText = reinterpret_cast<const char*>(key);
    const size_t length = std::strlen(keyText);
    if (length < kMinimumKey) return FLD_ERR_KEY_TOO_SHORT;
    if (length > UINT32_MAX) return BLOWFISH_ERR_BAD_PARM;
    return BlowFishSetKey(session, reinterpret_cast<const uint8_t*>(keyText), static_cast<uint32_t>(length));
}

RESULT SelectSessionKey(const BlowFishSessionGuard& session, TextCipherKey key)
{
    return session.ok() ? BlowfishSelectKey(session.get(), key) : session.result();
}

RESULT XMLStreamInit(MM_VOID session, uint32_t keyNumber)
{
    if (keyNumber >= kKeyNumbers) return BLOWFISH_ERR_BAD_PARM;
    return BlowfishSelectKey(session, keyNumber);
}

RESULT EncryptEncodeAttribute(TextCipherKey key, const char* text, char** result)
{
    if (result) *result = nullptr;
    if (!text || !result) return FLD_ERR_BAD_CALL;
    BlowFishSessionGuard session;
    if (const RESULT rc = SelectSessionKey(session, key); rc != QP_OK) return rc;
    const size_t length = std::strlen(text);
    const uint32_t padded = PaddedLength(length);
    if (padded == 0) return BLOWFISH_ERR_BAD_PARM;

    char* encoded = nullptr;
    if (const RESULT rc = MemCalloc_t(BS64EncodeSize(padded) + 1, &encoded); rc != QP_OK) return rc;
    MemOwned<char> owned(encoded);
    if (const RESULT rc = Encipher(session, text, length, padded, encoded); rc != QP_OK) return rc;
    *result = owned.release();
    return QP_OK;
}

RESULT EncryptEncodeAttributeSize(TextCipherKey key, const char* text, char* out, uint16_t size)
{
    if (!text || !out) return FLD_ERR_BAD_CALL;
    BlowFishSessionGuard session;
    if (const RESULT rc = SelectSessionKey(session, key); rc != QP_OK) return rc;
    const size_t length = std::strlen(text);
    const uint32_t padded = PaddedLength(length);
    if (padded == 0 || size < BS64EncodeSize(padded) + 1) return FLD_ERR_BUFFER_TOO_SMALL;
    return Encipher(session, text, length, padded, out);
}

RESULT DecodeDecryptAttribute(TextCipherKey key, const char* text, char** result)
{
    if (result) *result = nullptr;
    if (!text || !result) return FLD_ERR_BAD_CALL;
    BlowFishSessionGuard session;
    if (const RESULT rc = SelectSessionKey(session, key); rc != QP_OK) return rc;
    const size_t length = std::strlen(text);
    const uint32_t cipherLength = CipherLength(text, length);
    if (cipherLength == 0) return BLOWFISH_ERR_BAD_INPUT;

    char* plain = nullptr;
    if (const RESULT rc = MemCalloc_t(static_cast<uint32_t>(length + 2), &plain); rc != QP_OK) return rc;
    MemOwned<char> owned(plain);
    if (const RESULT rc = Decipher(session, text, length, cipherLength, plain); rc != QP_OK) return rc;
    *result = owned.release();
    return QP_OK;
}

RESULT DecodeDecryptAttributeSize(TextCipherKey key, const char* text, char* out, uint16_t size)
{
    if (!text || !out) return FLD_ERR_BAD_CALL;
    BlowFishSessionGuard session;
    if (const RESULT rc = SelectSessionKey(session, key); rc != QP_OK) return rc;
    const size_t length = std::strlen(text);
    if (size < length + 2) return FLD_ERR_BUFFER_TOO_SMALL;
    const uint32_t cipherLength = CipherLength(text, length);
    if (cipherLength == 0) return BLOWFISH_ERR_BAD_INPUT;
    return Decipher(session, text, length, cipherLength, out);
}
