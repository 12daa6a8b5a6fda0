// The archive passphrase and the segment cipher. The passphrase is kept only wrapped (Blowfish under the
// servers' text-cipher key 0); segments are enciphered in 8-byte blocks under the plain passphrase. Every
// routine keeps no state and may be called from any thread. Plain copies are the caller's to clear.
#pragma once

#include <cstdint>

#include "server/aa/store/archive_codes.h"
#include "server/base/blowfish.h"
#include "server/base/types.h"

inline constexpr uint32_t ARC_PASSPHRASE_SIZE = 256;

// A plain passphrase for the length of one operation, wiped when it goes.
using PlainPassphrase = WipedBytes<ARC_PASSPHRASE_SIZE>;

// Wraps the 256-byte passphrase text into `block`: 0 or 0x1710.
RESULT ArcWrapPassphrase(const uint8_t text[256], uint8_t block[256]);
// Unwraps a block into the 256-byte text: 0 or 0x170F (the text is then cleared).
RESULT ArcUnwrapPassphrase(const uint8_t block[256], uint8_t text[256]);
// Enciphers (deciphers) `data` in place under the passphrase text (up to its NUL); whole 8-byte blocks only.
// 0, or 0x1710 (0x170F) when the cipher cannot be keyed or the passphrase is empty.
RESULT ArcEncryptData(const uint8_t passphrase[256], void* data, uint32_t n);
RESULT ArcDecryptData(const uint8_t passphrase[256], void* data, uint32_t n);
