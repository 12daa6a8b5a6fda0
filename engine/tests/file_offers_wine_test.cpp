// File offers of the engine library under Wine between sessions of the agent fixture's agent: the user's
// file-transfer right and send limit from the directory, the files a limit of 10 KB takes and refuses,
// and the offer as the other side's event.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "engine/QP.h"
#include "engine/tests/conference_test_fixture.h"

namespace {

using namespace qpenvtest;

// A file of `bytes` bytes in the temporary folder, removed with its object.
class TempFile {
  public:
    explicit TempFile(size_t bytes)
    {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + "qp-offer-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(bytes);
        std::ofstream(path_, std::ios::binary) << std::string(bytes, 'f');
    }
    ~TempFile() { DeleteFileA(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

class FileOffersTest : public EngineConferenceTest {
  protected:
    void Allow(const std::string& name, const std::string& sendLimit)
    {
        ASSERT_EQ(fixture_.Control("modify " + Dn(name) + " vqpFileTransfer 1"), "ok");
        ASSERT_EQ(fixture_.Control("modify " + Dn(name) + " vqpFileMaxSendSize " + sendLimit), "ok");
    }
};

TEST_F(FileOffersTest, ASendLimitOfTenKilobytesTakesTenAndRefusesOneByteMore)
{
    Allow("w83", "10");
    Allow("w84", "");  // no limit
    Inbox aliceBox, bobBox;
    QPUserHandle alice = Login("w83", &aliceBox);
    QPUserHandle bob = Login("w84", &bobBox);
    uint32_t allowed = 0, send = 99, receive = 99;
    EXPECT_EQ(QPCanFileTransfer(alice, &allowed), 0u);
    EXPECT_EQ(allowed, 1u);
    EXPECT_EQ(QPGetFileSizeLimits(alice, &send, &receive), 0u);
    EXPECT_EQ(send, 10u);
    EXPECT_EQ(receive, 0u);
    EXPECT_EQ(QPGetFileSizeLimits(alice, nullptr, nullptr), 0xD101u);

    QPConferenceHandle talk = nullptr;
    ASSERT_EQ(QPCreateConference(alice, &talk), 0u);
    ASSERT_EQ(QPAddConferenceRecipient(talk, Dn("w84").c_str(), nullptr), 0u);
    QPFileHandle file = nullptr;
    ASSERT_EQ(QPCreateFile(talk, &file), 0u);
    const TempFile fits(10240), over(10241);
    const struct {
        const char* path;
        QPResultCode rc;
    } cases[] = {{fits.path(), 0}, {over.path(), 0xD12A}};
    for (const auto& c : cases)
        EXPECT_EQ(QPSetFilename(file, c.path), c.rc) << c.path;
    EXPECT_NE(QPSetFilename(file, "C:\\qp-no-such-folder\\none.txt"), 0u);
    EXPECT_EQ(QPSetFilename(file, std::string(240, 'p').c_str()), 0xD11Du);
    // The refusals left the accepted file in place.
    uint32_t size = 0;
    EXPECT_EQ(QPGetFileSize(file, &size), 0u);
    EXPECT_EQ(size, 10240u);

    // The offer reaches bob with its name and size, in a conference made for it.
    ASSERT_EQ(QPSendFile(file), 0u);
    Seen offer = bobBox.Take(109);
    ASSERT_EQ(offer.type, 109u);
    EXPECT_EQ(offer.fileName, fits.path());
    EXPECT_EQ(offer.fileSize, 10240u);
    EXPECT_EQ(offer.source, Dn("w83"));
    ASSERT_NE(offer.conference, nullptr);
    EXPECT_EQ(Count(offer.conference), 2u);
    // Without a limit any size is taken.
    QPFileHandle answer = nullptr;
    ASSERT_EQ(QPCreateFile(offer.conference, &answer), 0u);
    EXPECT_EQ(QPSetFilename(answer, over.path()), 0u);
    EXPECT_EQ(QPReleaseFile(&answer), 0u);
    QPReleaseConference(&offer.conference);

    EXPECT_EQ(QPReleaseConference(&talk), 0u);
    EXPECT_EQ(QPLogout(&alice), 0u);
    EXPECT_EQ(QPLogout(&bob), 0u);
    // Held past its user's release: it answers 0xD137 and is freed by its last release.
    EXPECT_EQ(QPGetFileSize(file, &size), 0xD137u);
    EXPECT_EQ(QPReleaseFile(&file), 0u);
}

}  // namespace
