/*
 * Checks the Blowfish session functions, first on raw blocks and then through their Base64 forms.
 * A test opens a session, installs a key and transforms a buffer in place, or goes through text
 * with a size query, an encryption and a decryption. The published vectors fix the cipher itself,
 * and the Base64 tests build on the all-zero vector, whose ciphertext appears there as text. Other
 * tests cover padding, buffer sizes, missing arguments and malformed text, using marker values to
 * show that a refused call left its output alone.
 */
#include "server/base/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "server/base/result_codes.h"
#include "server/base/system_settings.h"

namespace {

// Turns pairs of hexadecimal digits into bytes, so "4EF9" gives 4E F9. A last digit without a
// partner is dropped, and a pair that does not start with a digit makes std::stoi throw.
std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        bytes.push_back(std::stoi(std::string(text + i, 2), nullptr, 16));
    return bytes;
}

// One keyed session for a test, released at the end.
class Session {
  public:
    // The constructor and destructor use EXPECT because the ASSERT macros contain a return
    // statement that neither may have.
    Session() { EXPECT_EQ(BlowFishInitializeSession(&handle), QP_OK); }
    ~Session() { EXPECT_EQ(BlowFishReleaseSession(&handle), QP_OK); }
    // A failed ASSERT leaves only this function; the test that called it carries on with the
    // session as it is.
    void Key(const std::vector<uint8_t>& key)
    {
        ASSERT_EQ(BlowFishSetKey(handle, key.data(), static_cast<uint32_t>(key.size())), QP_OK);
    }
    // The initializer runs before the constructor body, so BlowFishInitializeSession starts from
    // an empty handle.
    MM_VOID handle = MM_NULL_HANDLE;
};

// The published ECB test vectors of the cipher (bytes 0-3 and 4-7 are the big-endian halves).
TEST(BlowFish, ReproducesThePublishedEcbVectors)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each vector gets a new session, so no key schedule carries over from the vector before.
        // The block is then encrypted and decrypted in the same buffer, which checks both
        // directions against the table.
        Session session;
        session.Key(Hex(c.key));
        std::vector<uint8_t> block = Hex(c.plain);
        EXPECT_EQ(BlowFishEncryptBlock(session.handle, block.data(), 8), 8u);
        EXPECT_EQ(block, Hex(c.cipher));
        EXPECT_EQ(BlowFishDecryptBlock(session.handle, block.data(), 8), 8u);
        EXPECT_EQ(block, Hex(c.plain));
    }
}

// The published vectors for keys of 1 to 24 bytes: the key schedule takes key bytes cyclically.
TEST(BlowFish, ReproducesThePublishedVariableKeyVectors)
{
    const char* const ciphers[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    // These 24 bytes serve all the cases: the key of length n is the first n bytes, and its
    // ciphertext is ciphers[n - 1]. Length 1 uses F0 alone, and length 8 uses F0E1D2C3B4A59687 and
    // expects E87A244E2CC85E82.
    const std::vector<uint8_t> fullKey = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    for (size_t length = 1; length <= std::size(ciphers); ++length) {
        SCOPED_TRACE(length);
        Session session;
        session.Key({fullKey.begin(), fullKey.begin() + length});
        std::vector<uint8_t> block = Hex("FEDCBA9876543210");
        BlowFishEncryptBlock(session.handle, block.data(), 8);
        EXPECT_EQ(block, Hex(ciphers[length - 1]));
    }
}

// Each block is enciphered on its own; a trailing partial block is neither read nor written.
TEST(BlowFish, ProcessesWholeBlocksIndependently)
{
    Session session;
    session.Key(Hex("0000000000000000"));
    std::vector<uint8_t> buffer(16 + 5, 0);
    std::memset(buffer.data() + 16, 0x5A, 5);
    // 21 bytes hold two whole blocks and 5 bytes over, so 16 are processed. Both zero blocks give
    // the same ciphertext, which shows that no chaining takes place, and the 5A bytes at the end
    // survive.
    EXPECT_EQ(BlowFishEncryptBlock(session.handle, buffer.data(), 21), 16u);
    const std::vector<uint8_t> expected = Hex("4EF997456198DD784EF997456198DD785A5A5A5A5A");
    EXPECT_EQ(buffer, expected);
    // Fewer than 8 bytes make no block: the result is 0 and the buffer stays as it was.
    EXPECT_EQ(BlowFishDecryptBlock(session.handle, buffer.data(), 7), 0u);
    EXPECT_EQ(buffer, expected);
}

TEST(BlowFish, RefusesMissingArguments)
{
    uint8_t key[8] = {1};
    uint8_t block[8] = {};
    uint32_t size = 0;
    char text[32];
    EXPECT_EQ(BlowFishInitializeSession(nullptr), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishReleaseSession(nullptr), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishSetKey(nullptr, key, 8), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishClearKey(nullptr), BLOWFISH_ERR_BAD_PARM);
    // The raw block functions return a byte count rather than a result code, so they report a
    // missing argument as 0.
    EXPECT_EQ(BlowFishEncryptBlock(nullptr, block, 8), 0u);
    EXPECT_EQ(BlowFishDecryptBlock(nullptr, block, 8), 0u);
    EXPECT_EQ(BlowFishEncryptBlockBS64(nullptr, block, 8, text, &size), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishDecryptBlockBS64(nullptr, "TvmXRWGY3Xg=", 12, block, &size), BLOWFISH_ERR_BAD_PARM);

    // From here on the session is valid, so each refusal comes from the one bad argument in the
    // call.
    Session session;
    EXPECT_EQ(BlowFishSetKey(session.handle, nullptr, 8), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishSetKey(session.handle, key, 0), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishEncryptBlock(session.handle, nullptr, 8), 0u);
    EXPECT_EQ(BlowFishEncryptBlockBS64(session.handle, block, 8, text, nullptr), BLOWFISH_ERR_BAD_PARM);
    // Data without a text buffer is an error, whereas the size query in a later test passes null
    // for both and succeeds.
    EXPECT_EQ(BlowFishEncryptBlockBS64(session.handle, block, 8, nullptr, &size), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishDecryptBlockBS64(session.handle, nullptr, 12, block, &size), BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishDecryptBlockBS64(session.handle, "TvmXRWGY3Xg=", 12, nullptr, &size),
              BLOWFISH_ERR_BAD_PARM);
    EXPECT_EQ(BlowFishDecryptBlockBS64(session.handle, "TvmXRWGY3Xg=", 12, block, nullptr),
              BLOWFISH_ERR_BAD_PARM);
}

TEST(BlowFish, ReleaseClearsTheHandleAndAcceptsNone)
{
    MM_VOID session = MM_NULL_HANDLE;
    ASSERT_EQ(BlowFishInitializeSession(&session), QP_OK);
    ASSERT_NE(session, MM_NULL_HANDLE);
    EXPECT_EQ(BlowFishReleaseSession(&session), QP_OK);
    EXPECT_EQ(session, MM_NULL_HANDLE);
    // Releasing an already empty handle counts as success, so cleanup code may run twice.
    EXPECT_EQ(BlowFishReleaseSession(&session), QP_OK);
}

// The default key text comes from the system settings.
TEST(BlowFish, ClearKeyInstallsTheDefaultKeyText)
{
    const QpSecretBytes text = QpCipherDefaultKeyText();
    ASSERT_EQ(text.size(), 36u);
    // The installed key cannot be read back, so the test compares effects: one session takes the
    // default through BlowFishClearKey, the other gets the same 36 bytes through BlowFishSetKey,
    // and both must encrypt a block alike.
    Session cleared;
    Session keyed;
    ASSERT_EQ(BlowFishClearKey(cleared.handle), QP_OK);
    keyed.Key({text.data(), text.data() + text.size()});
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BlowFishEncryptBlock(cleared.handle, a, 8);
    BlowFishEncryptBlock(keyed.handle, b, 8);
    EXPECT_EQ(0, std::memcmp(a, b, 8));
    EXPECT_EQ(BlockCipher_GetKeyLength(), 128u);
}

TEST(BlowFishBS64, SizeQueryGivesTheBase64LengthOfThePaddedData)
{
    struct Case {
        uint32_t length;
        uint32_t size;
    };
    // The length is rounded up to whole blocks of 8 and then to Base64 groups: 9 bytes become 16,
    // which need 6 groups or 24 characters; 17 become 24 and give 32. No bytes give no text, not a
    // block of padding.
    const Case cases[] = {{0, 0}, {1, 12}, {8, 12}, {9, 24}, {16, 24}, {17, 32}};
    // No key is set, since a size query depends only on the length.
    Session session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The marker 999 shows that the call writes the size itself and does not depend on the
        // value passed in.
        uint32_t size = 999;
        EXPECT_EQ(BlowFishEncryptBlockBS64(session.handle, nullptr, c.length, nullptr, &size), QP_OK);
        EXPECT_EQ(size, c.size);
    }
}

TEST(BlowFishBS64, EncryptsZeroPaddedBlocksAsBase64)
{
    Session session;
    session.Key(Hex("0000000000000000"));
    // Five zeros and three padding zeros form the all-zero block. Its ciphertext 4EF997456198DD78
    // is "TvmXRWGY3Xg=" in Base64.
    const uint8_t zeros[5] = {};
    char text[13];
    // On entry the size is the capacity including the NUL, here 13; on return it is the text
    // length without the NUL, 12.
    uint32_t size = sizeof(text);
    ASSERT_EQ(BlowFishEncryptBlockBS64(session.handle, zeros, 5, text, &size), QP_OK);
    EXPECT_EQ(size, 12u);
    EXPECT_STREQ(text, "TvmXRWGY3Xg=");
}

TEST(BlowFishBS64, TooSmallABufferIsLeftUntouched)
{
    Session session;
    session.Key(Hex("0000000000000000"));
    const uint8_t data[9] = {};
    char text[24];
    std::memset(text, '#', sizeof(text));
    uint32_t size = sizeof(text);  // the text needs 24 bytes and its NUL
    EXPECT_EQ(BlowFishEncryptBlockBS64(session.handle, data, 9, text, &size), BLOWFISH_ERR_BUFFER_TOO_SMALL);
    // The size reported on failure leaves out the NUL as well, so a caller that tries again must
    // provide size + 1 bytes.
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(std::string(text, sizeof(text)), std::string(24, '#'));
}

TEST(BlowFishBS64, RoundTripsEveryLength)
{
    Session session;
    session.Key(Hex("0123456789ABCDEF0123"));
    // The range passes through each remainder modulo 8 several times, so both full and padded last
    // blocks occur, as well as empty data.
    for (uint32_t length = 0; length <= 70; ++length) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> data(length);
        // 37 is odd, so no two bytes of a buffer this short are equal, and swapped or repeated
        // blocks would show up in the comparison.
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(i * 37 + 1);
        uint32_t size = 0;
        ASSERT_EQ(BlowFishEncryptBlockBS64(session.handle, nullptr, length, nullptr, &size), QP_OK);
        std::string text(size + 1, '\0');
        uint32_t capacity = size + 1;
        ASSERT_EQ(BlowFishEncryptBlockBS64(session.handle, data.data(), length, text.data(), &capacity),
                  QP_OK);
        EXPECT_EQ(capacity, size);

        // The decoder needs room for the padded blocks, not just for the data. The extra byte
        // keeps the vector from being empty at length 0, where data() could be null and a null
        // output is refused.
        std::vector<uint8_t> out(size / 4 * 3 + 1);
        uint32_t decoded = 0;
        ASSERT_EQ(BlowFishDecryptBlockBS64(session.handle, text.data(), size, out.data(), &decoded), QP_OK);
        // The text does not carry the original length: 9 bytes come back as 16, the last 7 of them
        // zero. A caller that needs the exact length must keep it separately.
        EXPECT_EQ(decoded, (length + 7) / 8 * 8);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), data);
        for (uint32_t i = length; i < decoded; ++i)
            EXPECT_EQ(out[i], 0) << i;
    }
}

// Malformed input gets an error and the output is not written.
TEST(BlowFishBS64, RefusesMalformedText)
{
    const char* const texts[] = {
        "TvmXRWGY3Xg",       // truncated: not whole groups of four
        "TvmXRWGY",          // 6 bytes: not a whole block
        "TvmXRWGY3XgATvmX",  // 12 bytes: not whole blocks
        "Tvm*RWGY3Xg=",      // outside the alphabet
        "TvmXRW=Y3Xg=",      // padding inside the text
        "TvmXRWGY3X==",      // 7 bytes
        "TvmXRWGY3Xg\n",     // line break
    };
    Session session;
    session.Key(Hex("0000000000000000"));
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // The longest text here has 16 characters and would decode to 12 bytes, so 24 leaves room
        // to notice a stray write.
        std::vector<uint8_t> out(24, 0xEE);
        // The markers 77 and 0xEE must both survive: a refusal changes neither the reported size
        // nor the output, so the text has to be checked before anything is written.
        uint32_t decoded = 77;
        const auto length = static_cast<uint32_t>(std::strlen(text));
        EXPECT_EQ(BlowFishDecryptBlockBS64(session.handle, text, length, out.data(), &decoded),
                  BLOWFISH_ERR_BAD_INPUT);
        EXPECT_EQ(decoded, 77u);
        EXPECT_EQ(out, std::vector<uint8_t>(24, 0xEE));
    }
}

}  // namespace
