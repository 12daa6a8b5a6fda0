// A running archive module over a private folder (with its month indexes when asked), and conversation records as the messaging agent writes
// them (padded, optionally enciphered with the transfer key), for the receiving side's tests.
#pragma once

#include <cstdio>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/aa/archive/archive_indexing.h"
#include "server/aa/archive/conversation_storage.h"

#include "server/aa/store/archive_module.h"
#include "server/aa/store/tests/store_test_folder.h"
#include "server/base/blowfish.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"

namespace arctest {

inline constexpr char kSid[] = "[00112233-44556677-8899AABB-CCDD-EEFF]";

// The sid of the n-th conversation of a test stream (all of them differ).
inline std::string SidOf(uint32_t n)
{
    char sid[40];
    std::snprintf(sid, sizeof sid, "[00112233-%08X-8899AABB-CCDD-EEFF]", n);
    return sid;
}

// A record with one message event per text.
inline std::string Record(const std::vector<std::string>& texts, const std::string& sid = kSid)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><conv time=\"5F5E1000\" cid=\"c1\" sid=\"" + sid +
                      "\" ><qpsd d=\"d7\" m=\"m3\" /><part><usr uid=\"a\" dn=\"cn=a\" pidx=\"1\" /></part>";
    for (const std::string& t : texts)
        xml += "<evt type=\"6\" time=\"5F5E1001\" pidx=\"1\"><robots_noindex><![CDATA[x]]></robots_noindex><txt>" + t +
               "</txt></evt>";
    return xml + "</conv>";
}

// Zero-padded with 1 to 8 bytes to a multiple of 8.
inline std::vector<uint8_t> Padded(const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize((bytes.size() / 8 + 1) * 8, 0);
    return bytes;
}

// As a queue file: padded and enciphered with the transfer key.
inline std::vector<uint8_t> QueueFile(const std::string& text)
{
    std::vector<uint8_t> bytes = Padded(text);
    BlowFishSessionGuard session;
    SelectSessionKey(session, 2);
    BlowFishEncryptBlock(session.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteWhole(path, std::string(bytes.begin(), bytes.end()));
}

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder_.Path("root/opt/varden/lib"));
        WriteWhole(folder_.Path("root/opt/varden/lib/kschr215.dat"), "table");
        setenv("QP_ROOT", folder_.Path("root").c_str(), 1);
    }
    void TearDown() override
    {
        StopModule();
        unsetenv("QP_ROOT");
    }
    // Starts the module, with the passphrase text when one is given.
    void StartModule(const std::string& passphrase = "", const std::string& maxFileMegabytes = "")
    {
        std::string cipher;
        if (!passphrase.empty()) {
            char* out = nullptr;
            ASSERT_EQ(EncryptEncodeAttribute(0, passphrase.c_str(), &out), 0);
            cipher = out;
            void* block = out;
            MemFree_t(&block);
        }
        const ArcModuleSetting settings[] = {{"AM_StorePath", store_.c_str()},
                                             {"AM_Passphrase", cipher.c_str()},
                                             {"AM_MaxFileSize", maxFileMegabytes.c_str()}};
        ASSERT_EQ(QPArcModuleStart(&module_, "/prog", settings, maxFileMegabytes.empty() ? 2 : 3, nullptr), 0);
    }
    void StopModule()
    {
        if (module_) QPArcModuleStop(module_);
        module_ = nullptr;
    }
    std::vector<std::string> Files(const std::string& folder) const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(folder, error))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        return names;
    }

    StoreTestFolder folder_;
    std::string store_ = folder_.Path("store");
    std::string queue_ = folder_.Path("queue");
    ArchiveModule* module_ = nullptr;
};

// The module with its month indexes running over the search library's real character table (tests that
// use it define QPAA_CHAR_TABLES), and what the indexes find.
class IndexedModuleTest : public ModuleTest {
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        std::filesystem::copy_file(QPAA_CHAR_TABLES, folder_.Path("root/opt/varden/lib/kschr215.dat"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        indexing_.reset();
        ModuleTest::TearDown();
    }
    // Starts the module with `callback` for its events, then its month indexes unless told not to.
    void Start(const std::string& passphrase, ArcEventCallback callback, bool withIndexes = true)
    {
        StartModule(passphrase);
        ASSERT_NE(module_, nullptr);
        module_->callback = callback;
        if (withIndexes) StartIndexes();
    }
    void StartIndexes()
    {
        indexing_ = std::make_unique<ArchiveIndexing>();
        ASSERT_EQ(indexing_->Start(module_), 0);
    }
    void Stop()
    {
        indexing_.reset();
        StopModule();
    }
    void StoreRecord(const std::string& record)
    {
        std::vector<uint8_t> bytes = Padded(record);
        ASSERT_EQ(QPArcStoreSession(module_, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    // Hits of a word in month N's index (9999 when the month cannot be asked).
    uint32_t Count(int32_t month, const std::string& word)
    {
        std::vector<uint16_t> query(word.begin(), word.end());
        query.push_back(0);
        KSIndex* index = nullptr;
        if (indexing_->Admin()->Manager()->GetIndex(month, &index) != 0) return 9999;
        uint32_t count = 0;
        const IndexLayerStatus rc = index->CountHits(query.data(), &count);
        index->Release();
        return rc == 0 ? count : 9999;
    }

    std::unique_ptr<ArchiveIndexing> indexing_;
};

}  // namespace arctest
