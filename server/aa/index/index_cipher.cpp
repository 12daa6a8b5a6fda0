// The index files' seekable cipher.
#include "server/aa/index/index_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

// Derives one process-wide key from a passphrase and applies it to index file bytes at any offset.
// KSSetIndexPassphrase swaps the key in under a lock and KSIndexKey hands out shared references,
// so a holder of the old key can go on using it after a swap. MakeIndexFileHeader draws a file's
// nonce, ParseIndexFileHeader gives it back, and IndexFileCrypt needs that same nonce for all of
// the file's bytes.
constexpr char kMarker[8] = {'Q', 'P', 'K', 'S', 'E', 'N', 'C', '1'};
constexpr unsigned char kSalt[] = "quillpost month index key";
constexpr int kRounds = 20000;

std::mutex g_keyLock;
std::shared_ptr<const IndexFileKey> g_key;

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

IndexFileKey::~IndexFileKey()
{
    OPENSSL_cleanse(key, sizeof key);
}

int KSSetIndexPassphrase(const uint8_t* text, size_t n)
{
    size_t length = 0;
    while (text != nullptr && length < n && text[length] != 0)
        ++length;
    std::shared_ptr<IndexFileKey> key;
    if (length != 0) {
        key = std::make_shared<IndexFileKey>();
        // The salt goes in without its terminating zero. Another salt or round count derives
        // another key, and files sealed before would then read as OtherKey.
        if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(text), static_cast<int>(length), kSalt, sizeof kSalt - 1,
                              kRounds, EVP_sha256(), sizeof key->key, key->key) != 1)
            return -1;
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        const unsigned char label[] = "check";
        std::vector<uint8_t> input(key->key, key->key + sizeof key->key);
        // The check value is the first 16 bytes of SHA-256 over key and label, so a header tells
        // keys apart without holding the key.
        input.insert(input.end(), label, label + sizeof label - 1);
        if (EVP_Digest(input.data(), input.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) return -1;
        OPENSSL_cleanse(input.data(), input.size());
        std::memcpy(key->check, digest, sizeof key->check);
    }
    // Only the swap needs the lock; a failure above has left the previous key in place.
    std::lock_guard<std::mutex> guard(g_keyLock);
    g_key = std::move(key);
    return 0;
}

std::shared_ptr<const IndexFileKey> KSIndexKey()
{
    std::lock_guard<std::mutex> guard(g_keyLock);
    return g_key;
}

bool MakeIndexFileHeader(const IndexFileKey& key, uint8_t header[kIndexFileHeaderSize])
{
    std::memset(header, 0, kIndexFileHeaderSize);
    std::memcpy(header, kMarker, sizeof kMarker);
    // Layout: marker in bytes 0-7, nonce in 8-23, check value in 24-39; 40-47 stay zero.
    if (RAND_bytes(header + 8, 16) != 1) return false;
    std::memcpy(header + 24, key.check, sizeof key.check);
    return true;
}

bool ParseIndexFileHeader(const IndexFileKey& key, const uint8_t header[kIndexFileHeaderSize], uint8_t nonce[16])
{
    if (std::memcmp(header, kMarker, sizeof kMarker) != 0 || std::memcmp(header + 24, key.check, 16) != 0)
        return false;
    std::memcpy(nonce, header + 8, 16);
    return true;
}

IndexFileSeal ReadIndexFileSeal(const std::string& path, const IndexFileKey* key)
{
    uint8_t header[kIndexFileHeaderSize] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // A missing file or one under 8 bytes counts as Plain; a marker in a file under 48 bytes gives
    // OtherKey.
    if (in.gcount() < static_cast<std::streamsize>(sizeof kMarker) || std::memcmp(header, kMarker, sizeof kMarker) != 0)
        return IndexFileSeal::Plain;
    uint8_t nonce[16];
    return key != nullptr && in.gcount() == sizeof header && ParseIndexFileHeader(*key, header, nonce)
               ? IndexFileSeal::SameKey
               : IndexFileSeal::OtherKey;
}

bool IndexFileCrypt(const IndexFileKey& key, const uint8_t nonce[16], uint64_t offset, uint8_t* data, size_t n)
{
    if (n == 0) return true;
    // The counter block of `offset`: the nonce plus the block number, as one 128-bit big-endian number.
    uint8_t iv[16];
    std::memcpy(iv, nonce, 16);
    uint64_t carry = offset / 16;
    // Offset 40 is block 2: a nonce ending in FF then ends in 01, with a carry of 1 into the byte
    // before.
    for (int i = 15; i >= 0 && carry != 0; --i) {
        const uint64_t sum = iv[i] + (carry & 0xFF);
        iv[i] = static_cast<uint8_t>(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
    CipherContext c;
    if (c.ctx == nullptr || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_ctr(), nullptr, key.key, iv) != 1) return false;
    int out = 0;
    uint8_t skip[16];
    // Offset 40 lies 8 bytes into its block, so 8 throwaway bytes use up that much key stream
    // first.
    if (offset % 16 != 0 && EVP_EncryptUpdate(c.ctx, skip, &out, skip, static_cast<int>(offset % 16)) != 1)
        return false;
    for (size_t done = 0; done < n;) {
        // The library takes an int length; the context keeps its place in the key stream between
        // pieces.
        const int piece = static_cast<int>(std::min<size_t>(n - done, 1 << 30));
        if (EVP_EncryptUpdate(c.ctx, data + done, &out, data + done, piece) != 1) return false;
        done += static_cast<size_t>(piece);
    }
    return true;
}
