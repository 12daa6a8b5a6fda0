// The messaging agent and the archive agent as processes against the test directory: conversations that
// wait in qpma's archive queue travel over MTP with mutual TLS to qpaa, whose worker stores them; every
// record comes back from the archive files byte for byte, and qpma's queue ends empty.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/aa/archive/tests/archive_test_env.h"
#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_file.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"
#include "server/ma/tests/agent_directory_setup.h"
#include "server/net/tests/test_certificates.h"

namespace {

using matest::AgentProcess;

class ArchiveTransferTest : public matest::AgentSuite {
protected:
    static void SetUpTestSuite()
    {
        StartAgentSuite();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(root_->path() + "/opt/varden/lib");
        std::ofstream(root_->path() + "/opt/varden/lib/kschr215.dat") << "table";
        char* passphrase = nullptr;
        ASSERT_EQ(EncryptEncodeAttribute(0, "archive words", &passphrase), 0);
        const std::string s = slapd_->suffix();
        std::string ldif = matest::AgentSystemLdif(s, "vqpServices: 1\n");
        ldif.replace(ldif.find("vqpVersion: 1\n"), 14, "vqpVersion: 1\nvqpArchivePassphrase: " + std::string(passphrase) + "\n");
        void* block = passphrase;
        MemFree_t(&block);
        ldif += "dn: cn=aa,ou=srv,ou=system," + s + "\nobjectClass: vqpArchiveAgent\ncn: aa\nvqpVersion: 1\n\n";
        ASSERT_TRUE(slapd_->AddLdif(ldif));
    }

    std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }
};

// The records in every archive file of `store`, deciphered, by their bytes.
std::vector<std::string> StoredRecords(const std::string& store)
{
    std::vector<std::string> records;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(store, error)) {
        if (entry.path().extension() != ".maf") continue;
        ArchiveFile file;
        EXPECT_EQ(ArcFileOpen(entry.path().c_str(), &file), 0);
        uint8_t block[ARC_PASSPHRASE_SIZE] = {};
        uint8_t passphrase[ARC_PASSPHRASE_SIZE] = {};
        EXPECT_EQ(ArcFileGetPassphraseBlock(&file, block), 0);
        EXPECT_EQ(ArcUnwrapPassphrase(block, passphrase), 0);
        ArchiveKey key{};
        for (uint32_t i = 0; ArcFileGetEntry(&file, i, &key) == 0; ++i) {
            std::vector<char> data(1 << 20);
            uint32_t n = 0;
            EXPECT_EQ(ArcFileReadSegment(&file, key, data.data(), static_cast<uint32_t>(data.size()), &n), 0);
            EXPECT_EQ(ArcDecryptData(passphrase, data.data(), n), 0);
            records.emplace_back(data.data(), n);
        }
        ArcFileClose(&file);
    }
    return records;
}

TEST_F(ArchiveTransferTest, QueuedConversationsReachTheArchiveOverMutualTls)
{
    // One CA for both agents; qpaa's certificate names the address qpma connects to.
    const testcerts::Identity ca = testcerts::MakeCa("Quillpost Test CA");
    const testcerts::Identity archive = testcerts::MakeSigned("127.0.0.1", ca);
    const testcerts::Identity messaging = testcerts::MakeSigned("messaging agent", ca);
    const std::string certs = Path("certs");
    std::filesystem::create_directories(certs);
    WriteWhole(certs + "/archive-trust.pem", ca.certPem);
    WriteWhole(certs + "/messaging-trust.pem", ca.certPem);
    WriteWhole(certs + "/aa.pem", archive.certPem + archive.keyPem);
    WriteWhole(certs + "/ma.pem", messaging.certPem + messaging.keyPem);

    // Conversations qpma's hand-off wrote before it was stopped: they go first once it runs.
    const std::string maQueue = Path("ma-queue");
    std::filesystem::create_directories(maQueue);
    std::vector<std::string> sent;
    for (int i = 0; i < 6; ++i) {
        // Each its own sid: segments stored within one second are told apart by it.
        char sid[40];
        std::snprintf(sid, sizeof sid, "[00112233-44556677-8899AABB-CCDD-EE%02X]", i);
        const std::string record = arctest::Record({"message " + std::to_string(i), std::string(i * 3000, 'z')}, sid);
        const std::vector<uint8_t> padded = arctest::Padded(record);
        sent.emplace_back(padded.begin(), padded.end());
        char name[16];
        std::snprintf(name, sizeof name, "5F5E10%02X.%06X", i, i);
        arctest::WriteBytes(maQueue + "/" + name, arctest::QueueFile(record));
    }

    const uint16_t mtpPort = matest::FreePort();
    const uint16_t aaPort = matest::FreePort();
    const std::string suffix = slapd_->suffix();
    std::vector<std::string> aaSwitches =
        matest::AgentSwitches(*slapd_, "cn=aa,ou=srv,ou=system," + suffix, aaPort, Path("aa-log"));
    for (const std::string& more : std::vector<std::string>{"-mtpssl=enable", "-mtpport=" + std::to_string(mtpPort), "-queue=" + Path("aa-queue"),
                             "-certpath=" + certs, "-certfile=" + certs + "/aa.pem", "-nosnmp"})
        aaSwitches.push_back(more);
    AgentProcess aa(QPAA_PROGRAM, aaSwitches, Path("aa.out"));
    ASSERT_TRUE(aa.WaitReady(mtpPort)) << aa.Output();

    std::vector<std::string> maSwitches =
        matest::AgentSwitches(*slapd_, "cn=ma,ou=srv,ou=system," + suffix, port_, Path("ma-log"));
    for (const std::string& more : std::vector<std::string>{"-ssl=enable", "-mtpipaddr=127.0.0.1", "-mtpport=" + std::to_string(mtpPort),
                             "-queue=" + maQueue, "-certpath=" + certs, "-certfile=" + certs + "/ma.pem", "-nosnmp"})
        maSwitches.push_back(more);
    AgentProcess ma(QPMA_PROGRAM, maSwitches, Path("ma.out"));
    ASSERT_TRUE(ma.WaitReady(port_)) << ma.Output();

    const std::string store = root_->path() + "/var/opt/varden/quillpost/store";
    std::vector<std::string> stored;
    for (int i = 0; i < 600 && stored.size() < sent.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stored = StoredRecords(store);
    }
    EXPECT_EQ(ma.Stop(), 0);
    EXPECT_EQ(aa.Stop(), 0);
    std::sort(stored.begin(), stored.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(stored, sent) << "qpma:\n" << ma.Output() << "\nqpaa:\n" << aa.Output();
    size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(maQueue)) left += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(left, 0u);
}

}  // namespace
