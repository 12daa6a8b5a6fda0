#include "server/base/text_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base64.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/result_codes.h"

namespace {

struct Encrypted {
    RESULT rc;
    std::string text;
};

Encrypted Encrypt(TextCipherKey key, const char* text)
{
    char* result = nullptr;
    const RESULT rc = EncryptEncodeAttribute(key, text, &result);
    Encrypted out{rc, result ? result : ""};
    MemFree_t(&result);
    return out;
}

Encrypted Decrypt(TextCipherKey key, const char* text)
{
    char* result = reinterpret_cast<char*>(1);  // must come back null on failure
    const RESULT rc = DecodeDecryptAttribute(key, text, &result);
    if (rc != QP_OK) {
        EXPECT_EQ(result, nullptr);
    }
    Encrypted out{rc, rc == QP_OK ? result : ""};
    if (rc == QP_OK) MemFree_t(&result);
    return out;
}

// A text of every length with bytes 1-255 (every non-zero byte value occurs).
std::string TextOfLength(size_t length)
{
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(1 + (i * 53) % 255);
    return text;
}

const TextCipherKey kKeys[] = {0, 1, 2, TextCipherKeyText("abcdefg")};

// Known answer: Blowfish under "abcdefg" of the text, its NUL and zero padding, base64-encoded.
TEST(TextCipher, WritesTheSystemFormat)
{
    EXPECT_EQ(Encrypt(TextCipherKeyText("abcdefg"), "hello").text, "tBs33ls7cc8=");
    EXPECT_EQ(Encrypt(TextCipherKeyText("abcdefg"), "Quillpost").text, "jOjpCtPO+RGiI89pydcAnA==");
    EXPECT_EQ(Decrypt(TextCipherKeyText("abcdefg"), "jOjpCtPO+RGiI89pydcAnA==").text, "Quillpost");
}

// The text and its NUL fill whole blocks: 7 characters take one block, 8 take two, none takes one.
TEST(TextCipher, EncodedLengthFollowsTheBlocks)
{
    struct Case {
        const char* text;
        size_t encoded;
    };
    const Case cases[] = {{"", 12}, {"1234567", 12}, {"12345678", 24}, {"123456789012345", 24}};
    for (const auto& c : cases)
        for (TextCipherKey key : kKeys)
            EXPECT_EQ(Encrypt(key, c.text).text.size(), c.encoded) << c.text;
}

TEST(TextCipher, RoundTripsEveryLengthUnderEveryKey)
{
    for (TextCipherKey key : kKeys) {
        for (size_t length = 0; length <= 200; ++length) {
            SCOPED_TRACE(length);
            const std::string text = TextOfLength(length);
            const Encrypted encrypted = Encrypt(key, text.c_str());
            ASSERT_EQ(encrypted.rc, QP_OK);
            const Encrypted decrypted = Decrypt(key, encrypted.text.c_str());
            ASSERT_EQ(decrypted.rc, QP_OK);
            EXPECT_EQ(decrypted.text, text);

            // The same through the caller's buffers, each exactly as large as required.
            std::vector<char> encoded(encrypted.text.size() + 1);
            ASSERT_EQ(EncryptEncodeAttributeSize(key, text.c_str(), encoded.data(),
                                                 static_cast<uint16_t>(encoded.size())),
                      QP_OK);
            EXPECT_EQ(std::string(encoded.data()), encrypted.text);
            std::vector<char> plain(encrypted.text.size() + 2);
            ASSERT_EQ(DecodeDecryptAttributeSize(key, encoded.data(), plain.data(),
                                                 static_cast<uint16_t>(plain.size())),
                      QP_OK);
            EXPECT_EQ(std::string(plain.data()), text);
        }
    }
}

// Each built-in key is its own: what one key wrote does not read back under another.
TEST(TextCipher, KeyNumbersSelectDifferentKeys)
{
    const char* secret = "user:password";
    for (TextCipherKey a : kKeys) {
        for (TextCipherKey b : kKeys) {
            if (a == b) continue;
            const Encrypted encrypted = Encrypt(a, secret);
            EXPECT_NE(encrypted.text, Encrypt(b, secret).text);
            const Encrypted decrypted = Decrypt(b, encrypted.text.c_str());
            EXPECT_TRUE(decrypted.rc != QP_OK || decrypted.text != secret);
        }
    }
}

TEST(TextCipher, KeyTextsShorterThanSevenBytesAreRefused)
{
    char buffer[64];
    char* result = nullptr;
    const TextCipherKey six = TextCipherKeyText("abcdef");
    EXPECT_EQ(EncryptEncodeAttribute(six, "x", &result), FLD_ERR_KEY_TOO_SHORT);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(EncryptEncodeAttributeSize(six, "x", buffer, sizeof(buffer)), FLD_ERR_KEY_TOO_SHORT);
    EXPECT_EQ(DecodeDecryptAttribute(six, "tBs33ls7cc8=", &result), FLD_ERR_KEY_TOO_SHORT);
    EXPECT_EQ(DecodeDecryptAttributeSize(six, "tBs33ls7cc8=", buffer, sizeof(buffer)), FLD_ERR_KEY_TOO_SHORT);
    EXPECT_EQ(Encrypt(TextCipherKeyText("abcdefg"), "x").rc, QP_OK);
}

TEST(TextCipher, MissingArgumentsAreRefused)
{
    char buffer[64];
    char* result = reinterpret_cast<char*>(1);
    EXPECT_EQ(EncryptEncodeAttribute(0, nullptr, &result), FLD_ERR_BAD_CALL);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(EncryptEncodeAttribute(0, "x", nullptr), FLD_ERR_BAD_CALL);
    EXPECT_EQ(EncryptEncodeAttributeSize(0, nullptr, buffer, sizeof(buffer)), FLD_ERR_BAD_CALL);
    EXPECT_EQ(EncryptEncodeAttributeSize(0, "x", nullptr, 64), FLD_ERR_BAD_CALL);
    result = reinterpret_cast<char*>(1);
    EXPECT_EQ(DecodeDecryptAttribute(0, nullptr, &result), FLD_ERR_BAD_CALL);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(DecodeDecryptAttribute(0, "tBs33ls7cc8=", nullptr), FLD_ERR_BAD_CALL);
    EXPECT_EQ(DecodeDecryptAttributeSize(0, nullptr, buffer, sizeof(buffer)), FLD_ERR_BAD_CALL);
    EXPECT_EQ(DecodeDecryptAttributeSize(0, "tBs33ls7cc8=", nullptr, 64), FLD_ERR_BAD_CALL);
}

// A buffer one byte short is refused and not written; one of the exact size is filled.
TEST(TextCipher, CallersBuffersAreNotOverrun)
{
    const TextCipherKey key = TextCipherKeyText("abcdefg");
    std::vector<char> buffer(40, '#');
    EXPECT_EQ(EncryptEncodeAttributeSize(key, "Quillpost", buffer.data(), 24), FLD_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer, std::vector<char>(40, '#'));
    EXPECT_EQ(EncryptEncodeAttributeSize(key, "Quillpost", buffer.data(), 25), QP_OK);
    EXPECT_STREQ(buffer.data(), "jOjpCtPO+RGiI89pydcAnA==");
    EXPECT_EQ(buffer[25], '#');

    // Decrypting into the caller's buffer needs the base64 length + 2 bytes.
    std::vector<char> plain(40, '#');
    EXPECT_EQ(DecodeDecryptAttributeSize(key, "jOjpCtPO+RGiI89pydcAnA==", plain.data(), 25),
              FLD_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(plain, std::vector<char>(40, '#'));
    EXPECT_EQ(DecodeDecryptAttributeSize(key, "jOjpCtPO+RGiI89pydcAnA==", plain.data(), 26), QP_OK);
    EXPECT_STREQ(plain.data(), "Quillpost");
    EXPECT_EQ(plain[26], '#');
}

// Damaged, truncated or foreign text gets an error, never a crash, and no plaintext is left behind.
TEST(TextCipher, RefusesMalformedCiphertext)
{
    const TextCipherKey key = TextCipherKeyText("abcdefg");
    const char* const texts[] = {
        "",                                  // no block at all
        "jOjpCtPO+RGiI89pydcAnA=",           // truncated base64
        "jOjpCtPO+RGiI89pydcA",              // truncated ciphertext: 15 bytes
        "jOjpCtPO+RGi",                      // 9 bytes
        "jOjpCtPO+RGiI89pydcAnA==jOjpCtPO",  // a second text run on
        "jOjpCtPO+RGiI89p%dcAnA==",          // outside the alphabet
        "jOjpCtPO+RG=I89pydcAnA==",          // padding inside
        "o1l1QvkRBxA=",                      // enciphered 8 bytes without the NUL that ends the format
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Decrypt(key, text).rc, BLOWFISH_ERR_BAD_INPUT);
        std::vector<char> plain(64, '#');
        const RESULT rc = DecodeDecryptAttributeSize(key, text, plain.data(), 64);
        EXPECT_EQ(rc, BLOWFISH_ERR_BAD_INPUT);
        for (char c : plain)
            EXPECT_TRUE(c == '#' || c == '\0');
    }
}

// A byte 0 inside the text is no padding: the text is refused rather than cut at it ("alice\0bob" is not
// "alice"); only zero bytes may follow the text's NUL.
TEST(TextCipher, RefusesAByteZeroInsideTheText)
{
    const TextCipherKey key = TextCipherKeyText("abcdefg");
    struct Case {
        uint8_t plain[16];
        RESULT rc;
    };
    const Case cases[] = {
        {{'a', 'l', 'i', 'c', 'e', 0, 'b', 0}, BLOWFISH_ERR_BAD_INPUT},
        {{'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}, BLOWFISH_ERR_BAD_INPUT},
        {{'a', 'l', 'i', 'c', 'e', 0, 0, 0}, QP_OK},
    };
    for (const auto& c : cases) {
        const uint32_t length = c.plain[8] == 0 && c.plain[15] == 0 ? 8 : 16;
        SCOPED_TRACE(length);
        MM_VOID session = MM_NULL_HANDLE;
        ASSERT_EQ(BlowFishInitializeSession(&session), QP_OK);
        ASSERT_EQ(BlowfishSelectKey(session, key), QP_OK);
        uint8_t block[16];
        std::memcpy(block, c.plain, sizeof block);
        EXPECT_EQ(BlowFishEncryptBlock(session, block, length), length);
        EXPECT_EQ(BlowFishReleaseSession(&session), QP_OK);
        char text[32] = {};
        BS64Encode(block, length, text);
        const Encrypted plain = Decrypt(key, text);
        EXPECT_EQ(plain.rc, c.rc);
        if (c.rc == QP_OK) {
            EXPECT_EQ(plain.text, "alice");
        }
        std::vector<char> buffer(64, '#');
        EXPECT_EQ(DecodeDecryptAttributeSize(key, text, buffer.data(), 64), c.rc);
    }
}

// Raw data under a key number: XMLStreamInit keys a session exactly as the text routines do.
TEST(TextCipher, XMLStreamInitInstallsTheNumberedKey)
{
    for (uint32_t number = 0; number < 3; ++number) {
        SCOPED_TRACE(number);
        MM_VOID session = MM_NULL_HANDLE;
        ASSERT_EQ(BlowFishInitializeSession(&session), QP_OK);
        ASSERT_EQ(XMLStreamInit(session, number), QP_OK);
        uint8_t block[9] = "abc";
        EXPECT_EQ(BlowFishEncryptBlock(session, block, 8), 8u);
        char text[13];
        BS64Encode(block, 8, text);
        EXPECT_EQ(text, Encrypt(number, "abc").text);
        EXPECT_EQ(XMLStreamInit(session, 3), BLOWFISH_ERR_BAD_PARM);
        EXPECT_EQ(BlowFishReleaseSession(&session), QP_OK);
    }
    EXPECT_EQ(XMLStreamInit(nullptr, 0), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowfishSelectKey(nullptr, 0), BLOWFISH_ERR_BAD_PARM);
}

// No state is shared between calls: threads cipher at once.
TEST(TextCipher, ThreadsCipherAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (size_t length = 0; length < 60; ++length) {
                const std::string text = TextOfLength(length + t);
                char* encrypted = nullptr;
                char* decrypted = nullptr;
                if (EncryptEncodeAttribute(t % 3, text.c_str(), &encrypted) != QP_OK ||
                    DecodeDecryptAttribute(t % 3, encrypted, &decrypted) != QP_OK || text != decrypted)
                    ++failures[t];
                MemFree_t(&encrypted);
                MemFree_t(&decrypted);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
