// Blowfish (16 rounds, 64-bit blocks) in electronic-code-book mode over memory-manager sessions, and the
// block-to-base64 helpers that the text cipher builds on.
//
// A session is one memory-manager block holding a key schedule; it is created unkeyed (all zero), keyed
// with BlowFishSetKey, BlowFishClearKey or a built-in key (text_cipher.h), and freed with
// BlowFishReleaseSession. A block's bytes 0-3 and 4-7 are its left and right 32-bit halves, each most
// significant byte first.
//
// Thread safety: sessions share no state, so any number of threads may each use their own; one session
// must not be used by two threads at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/base/types.h"

// The key schedule held in a session block: 18 P-words, then four S-boxes (4,168 bytes).
struct BlowFishSession {
    uint32_t p[18];
    uint32_t s[4][256];
};
static_assert(sizeof(BlowFishSession) == 4168);

// Allocates a zero-filled, unlocked session into *session. The caller frees it with BlowFishReleaseSession.
// Returns 0, 0xA103 for a null address, or KTRMM_ERR_MEMORY when memory runs out (*session is then null).
RESULT BlowFishInitializeSession(MM_VOID* session);
// Wipes and frees the session (even if locked) and clears *session when that succeeds. A null *session is
// accepted. Returns 0, 0xA103 for a null address, or KTRMM_ERR_MEMORY.
RESULT BlowFishReleaseSession(MM_VOID* session);

// Runs the key schedule for `length` key bytes (at least 1; bytes past the 72nd have no effect).
// Returns 0, 0xA103 for a null session or key or a length of 0, or KTRMM_ERR_MEMORY when the session cannot be locked.
RESULT BlowFishSetKey(MM_VOID session, const uint8_t* key, uint32_t length);
// Keys the session with the system's default key text (system_settings.h). Results as BlowFishSetKey.
RESULT BlowFishClearKey(MM_VOID session);

// Enciphers (deciphers) the buffer in place, each whole 8-byte block on its own from the start; a
// trailing partial block is left untouched. Returns the bytes processed: 0 for a null session or buffer.
uint32_t BlowFishEncryptBlock(MM_VOID session, void* buffer, uint32_t count);
uint32_t BlowFishDecryptBlock(MM_VOID session, void* buffer, uint32_t count);

// With null `data`, stores in *size the base64 length of `length` bytes padded with zeros to a multiple of
// 8, and returns 0. Otherwise *size is the capacity of `text`: the padded data is enciphered and written as
// base64 with a NUL, and *size becomes the text length. Returns 0; 0xA103 for a null session, size or text
// (with data) or a length too large to encode; 0xA104 when the capacity cannot hold the text and its NUL
// (*size is then the text length, `text` untouched); KTRMM_ERR_MEMORY when memory runs out.
RESULT BlowFishEncryptBlockBS64(MM_VOID session, const void* data, uint32_t length, char* text,
                                uint32_t* size);
// Decodes `length` base64 characters into `out`, which must hold 3 bytes for every 4 characters, and
// deciphers them in place; *decoded receives the ciphertext's byte count (padding of the base64 excluded).
// Returns 0; 0xA103 for a null argument; 0xA105 when the text is not base64 or its bytes are not whole
// blocks (`out` then untouched); KTRMM_ERR_MEMORY when the session cannot be locked.
RESULT BlowFishDecryptBlockBS64(MM_VOID session, const char* text, uint32_t length, void* out,
                                uint32_t* decoded);

// The key length the block cipher reports to its callers: 128 (bits).
uint32_t BlockCipher_GetKeyLength();

// Overwrites `size` bytes with zeros in a way the compiler does not drop: for keys, schedules and
// plaintext before their memory is given back.
void BlowFishWipe(void* data, size_t size);

// ---- Guards -------------------------------------------------------------------------------------------

// Owns a session from BlowFishInitializeSession until it goes (then wiped and freed). `ok()` tells whether
// it could be created and `result()` gives the code when not; key it before use. Not copyable.
class BlowFishSessionGuard {
  public:
    BlowFishSessionGuard() : rc_(BlowFishInitializeSession(&session_)) {}
    ~BlowFishSessionGuard() { BlowFishReleaseSession(&session_); }
    BlowFishSessionGuard(const BlowFishSessionGuard&) = delete;
    BlowFishSessionGuard& operator=(const BlowFishSessionGuard&) = delete;

    bool ok() const { return rc_ == 0; }
    RESULT result() const { return rc_; }
    MM_VOID get() const { return session_; }

  private:
    MM_VOID session_ = nullptr;
    RESULT rc_;
};

// N bytes that hold a secret (a plain passphrase, a key), zero at first and wiped with BlowFishWipe when
// they go. Not copyable, so no stray copy outlives the wipe.
template <size_t N>
struct WipedBytes {
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { BlowFishWipe(bytes, N); }
    uint8_t bytes[N] = {};
};
