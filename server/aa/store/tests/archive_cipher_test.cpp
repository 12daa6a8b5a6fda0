// Passphrase wrapping under the servers' key and the segment cipher: round trips, and that the wrap is not
// the clients' key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/aa/store/archive_cipher.h"
#include "server/base/blowfish.h"
#include "server/base/text_cipher.h"

namespace {

TEST(ArchiveCipher, WrapIsKeyZeroAndRoundTrips)
{
    uint8_t text[256] = {}, block[256] = {}, back[256] = {};
    std::strcpy(reinterpret_cast<char*>(text), "demo passphrase");
    ASSERT_EQ(ArcWrapPassphrase(text, block), 0);
    EXPECT_NE(std::memcmp(text, block, 256), 0);
    ASSERT_EQ(ArcUnwrapPassphrase(block, back), 0);
    EXPECT_EQ(std::memcmp(text, back, 256), 0);

    // The same text under key 0 and key 2 by hand: the block must be key 0's.
    for (uint32_t keyNumber : {0u, 2u}) {
        BlowFishSessionGuard session;
        ASSERT_EQ(SelectSessionKey(session, keyNumber), 0);
        uint8_t manual[256];
        std::memcpy(manual, text, 256);
        BlowFishEncryptBlock(session.get(), manual, 256);
        EXPECT_EQ(std::memcmp(manual, block, 256) == 0, keyNumber == 0) << keyNumber;
    }
}

TEST(ArchiveCipher, SegmentCipherRoundTripsWholeBlocks)
{
    uint8_t passphrase[256] = {}, other[256] = {};
    std::strcpy(reinterpret_cast<char*>(passphrase), "secret");
    std::strcpy(reinterpret_cast<char*>(other), "secreT");
    const std::string plain = "sixteen bytes!!!";
    std::string data = plain;
    ASSERT_EQ(ArcEncryptData(passphrase, data.data(), 16), 0);
    EXPECT_NE(data, plain);
    std::string wrong = data;
    ASSERT_EQ(ArcDecryptData(other, wrong.data(), 16), 0);
    EXPECT_NE(wrong, plain);
    ASSERT_EQ(ArcDecryptData(passphrase, data.data(), 16), 0);
    EXPECT_EQ(data, plain);
    uint8_t empty[256] = {};
    EXPECT_EQ(ArcEncryptData(empty, data.data(), 16), ARC_ERR_ENCRYPT);
    EXPECT_EQ(ArcDecryptData(empty, data.data(), 16), ARC_ERR_DECRYPT);
}

}  // namespace
