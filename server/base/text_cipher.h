// The text cipher: short secrets (credentials, pass phrases, the agents' own passwords) enciphered with
// Blowfish under one of the system's three built-in keys and carried as base64 text, so that every
// program of the system can read what another wrote. Conversation files use key 2 on a session of their
// own (XMLStreamInit, then BlowFishEncryptBlock).
//
// Format: the text's bytes, its NUL and zero bytes up to the next multiple of 8 (1 to 8 zero bytes follow
// the text), each 8-byte block enciphered on its own (blowfish.h), then base64 with "=" padding.
//
// The keys come from the system settings (system_settings.h) and are copied only for the duration of a
// call. Every routine keeps no state between calls and may be called from any thread. On failure a result
// pointer is left null and a caller's buffer is not written beyond its size.
#pragma once

#include <cstdint>

#include "server/base/types.h"

class BlowFishSessionGuard;

// Selects a key: a key number 0, 1 or 2, or (any other value) the address of a caller's NUL-terminated key
// text, whose bytes up to the NUL are the key (at least 7). Make the latter with TextCipherKeyText.
using TextCipherKey = uintptr_t;
inline TextCipherKey TextCipherKeyText(const char* keyText)
{
    return reinterpret_cast<TextCipherKey>(keyText);
}

// Enciphers `text` and stores in *result a new NUL-terminated base64 text of the field allocator, which
// the caller frees with MemFree_t. Returns 0; 0xAB08 for a null text or result; 0xAB09 for a key shorter
// than 7 bytes; 0xAB01 or KTRMM_ERR_MEMORY when memory runs out.
RESULT EncryptEncodeAttribute(TextCipherKey key, const char* text, char** result);
// The same into the caller's buffer of `size` bytes; 0xAB0A (buffer untouched) unless it holds the base64
// text and its NUL.
RESULT EncryptEncodeAttributeSize(TextCipherKey key, const char* text, char* out, uint16_t size);

// Deciphers the base64 text and stores in *result the plaintext in a new zero-filled block of the field
// allocator of the base64 length + 2 bytes, which the caller frees with MemFree_t. Returns 0; 0xAB08 for a
// null text or result; 0xAB09 for a short key; 0xA105 when the text is not base64, is not whole
// enciphered blocks, or does not decipher to the format above (a byte 0 inside the text included); 0xAB01 or KTRMM_ERR_MEMORY when memory runs out.
RESULT DecodeDecryptAttribute(TextCipherKey key, const char* text, char** result);
// The same into the caller's buffer of `size` bytes; 0xAB0A (buffer untouched) unless it holds at least the
// base64 length + 2 bytes. On 0xA105 the bytes written are cleared again.
RESULT DecodeDecryptAttributeSize(TextCipherKey key, const char* text, char* out, uint16_t size);

// Keys `session` with key number 0, 1 or 2, for callers that encipher raw data themselves. Returns 0,
// 0xA103 for a null session or another number, or the session's error.
RESULT XMLStreamInit(MM_VOID session, uint32_t keyNumber);
// Keys `session` with the selected key. Returns 0, 0xA103 for a null session, 0xAB09 for a short key, or
// the session's error.
RESULT BlowfishSelectKey(MM_VOID session, TextCipherKey key);
// Keys a guarded session (blowfish.h) with the selected key: 0, the error that kept the session from being
// created, or BlowfishSelectKey's.
RESULT SelectSessionKey(const BlowFishSessionGuard& session, TextCipherKey key);
