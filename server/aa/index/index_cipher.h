// Encryption of the month-index files under the archive passphrase. When a passphrase is set, every index
// file and every temporary file of the engine starts with a 48-byte header (a marker, the file's own random
// nonce and a check value of the key) and its bytes are enciphered with AES-256 in counter mode, so any byte
// can be read or written in place; the engine sees the plain bytes at their usual offsets. The key is derived
// from the passphrase; the check value tells a file made under another passphrase (or none).
// The process-wide key is set once at start-up, before any month index opens; reads are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct IndexFileKey {
    uint8_t key[32];
    uint8_t check[16];
    IndexFileKey() = default;
    IndexFileKey(const IndexFileKey&) = delete;
    IndexFileKey& operator=(const IndexFileKey&) = delete;
    ~IndexFileKey();  // wipes the key
};

inline constexpr uint32_t kIndexFileHeaderSize = 48;

// Sets (or with an empty text clears) the key derived from the passphrase text (up to its first zero byte
// or `n` bytes). 0, or -1 when the key cannot be derived.
int KSSetIndexPassphrase(const uint8_t* text, size_t n);
// The current key, or null while no passphrase is set.
std::shared_ptr<const IndexFileKey> KSIndexKey();

// What a file's first bytes say about its key: plain (no header), sealed under `key`, or sealed under
// another key.
enum class IndexFileSeal { Plain, SameKey, OtherKey };
IndexFileSeal ReadIndexFileSeal(const std::string& path, const IndexFileKey* key);

// The header of a new enciphered file (a fresh nonce); false when no random nonce can be had.
bool MakeIndexFileHeader(const IndexFileKey& key, uint8_t header[kIndexFileHeaderSize]);
// The nonce of a header sealed under `key`; false when the header is not one (another key, or plain).
bool ParseIndexFileHeader(const IndexFileKey& key, const uint8_t header[kIndexFileHeaderSize], uint8_t nonce[16]);
// Enciphers or deciphers (the same operation) `n` bytes in place that lie at `offset` of the plain content.
bool IndexFileCrypt(const IndexFileKey& key, const uint8_t nonce[16], uint64_t offset, uint8_t* data, size_t n);
