/*
 * Works at two levels: the passphrase is wrapped under a key the servers hold, and archive data is
 * enciphered under the unwrapped passphrase. Each call keys a Blowfish session of its own,
 * transforms one buffer in place and compares the byte count the cipher returns with the count it
 * expects. A keying failure and a short count give the same code.
 */
#include "server/aa/store/archive_cipher.h"

#include <cstring>

#include "server/base/blowfish.h"
#include "server/base/text_cipher.h"

namespace {

// Key 0 is held by the servers alone; key 2 travels with every client, so a wrap under it would hand
// the passphrase to anyone holding a client and one archive file.
constexpr TextCipherKey kWrapKeyNumber = 0;

bool KeyWithPassphrase(const BlowFishSessionGuard& session, const uint8_t passphrase[256])
{
    // The 256-byte bound keeps the scan inside the array when no NUL is present; bytes after a NUL
    // do not affect the key.
    size_t length = strnlen(reinterpret_cast<const char*>(passphrase), ARC_PASSPHRASE_SIZE);
    return session.ok() && length > 0 && BlowFishSetKey(session.get(), passphrase, static_cast<uint32_t>(length)) == 0;
}

}  // namespace

RESULT ArcWrapPassphrase(const uint8_t text[256], uint8_t block[256])
{
    BlowFishSessionGuard session;
    if (!text || !block || SelectSessionKey(session, kWrapKeyNumber) != 0) return ARC_ERR_ENCRYPT;
    // The cipher works in place, so it runs on a copy; memmove lets text and block be the same
    // buffer.
    std::memmove(block, text, ARC_PASSPHRASE_SIZE);
    return BlowFishEncryptBlock(session.get(), block, ARC_PASSPHRASE_SIZE) == ARC_PASSPHRASE_SIZE ? RESULT{0}
                                                                                                 : ARC_ERR_ENCRYPT;
}

RESULT ArcUnwrapPassphrase(const uint8_t block[256], uint8_t text[256])
{
    BlowFishSessionGuard session;
    if (!text || !block || SelectSessionKey(session, kWrapKeyNumber) != 0) return ARC_ERR_DECRYPT;
    std::memmove(text, block, ARC_PASSPHRASE_SIZE);
    if (BlowFishDecryptBlock(session.get(), text, ARC_PASSPHRASE_SIZE) != ARC_PASSPHRASE_SIZE) {
        // The buffer may hold a half-deciphered passphrase here.
        BlowFishWipe(text, ARC_PASSPHRASE_SIZE);
        return ARC_ERR_DECRYPT;
    }
    return 0;
}

RESULT ArcEncryptData(const uint8_t passphrase[256], void* data, uint32_t n)
{
    BlowFishSessionGuard session;
    if (!passphrase || !KeyWithPassphrase(session, passphrase)) return ARC_ERR_ENCRYPT;
    // The expected count is n rounded down to whole blocks: 16 for n = 21.
    return BlowFishEncryptBlock(session.get(), data, n) == (n & ~7u) ? RESULT{0} : ARC_ERR_ENCRYPT;
}

RESULT ArcDecryptData(const uint8_t passphrase[256], void* data, uint32_t n)
{
    BlowFishSessionGuard session;
    if (!passphrase || !KeyWithPassphrase(session, passphrase)) return ARC_ERR_DECRYPT;
    return BlowFishDecryptBlock(session.get(), data, n) == (n & ~7u) ? RESULT{0} : ARC_ERR_DECRYPT;
}
