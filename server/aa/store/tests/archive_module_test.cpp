// Starting the archive module: defaults, settings, the passphrase kept only wrapped, and start failures
// that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/aa/store/archive_cipher.h"
#include "server/aa/store/archive_module.h"
#include "server/aa/store/tests/store_test_folder.h"
#include "server/base/field_allocator.h"
#include "server/base/text_cipher.h"

namespace {

// Starts and stops the archive module against a temporary root and store folder and looks at the
// state it ends up with. The fixture points QP_ROOT at a folder holding the character table that a
// start needs, and the tests pass settings as pairs of name and value. What they check is read
// from the module's fields, from its calls and from the files it creates. TearDown stops a module
// that is still running, so a test that stops one by itself has to set module_ back to null.
class ArchiveModuleTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder_.Path("root/opt/varden/lib"));
        // These starts accept any such content, but without the file a start fails with 0x1711.
        WriteWhole(folder_.Path("root/opt/varden/lib/kschr215.dat"), "table");
        setenv("QP_ROOT", folder_.Path("root").c_str(), 1);
    }
    void TearDown() override
    {
        if (module_) QPArcModuleStop(module_);
        unsetenv("QP_ROOT");
    }
    // Gives the text as a setting carries it, encrypted under `key` and encoded. The call
    // allocates its result, which is copied here before the block goes back to the allocator.
    std::string Cipher(const char* text, TextCipherKey key)
    {
        char* out = nullptr;
        EXPECT_EQ(EncryptEncodeAttribute(key, text, &out), 0);
        std::string result = out;
        // MemFree_t takes the address of a void pointer, so the char pointer needs this copy.
        void* block = out;
        MemFree_t(&block);
        return result;
    }

    StoreTestFolder folder_;
    // Built from folder_ and so declared after it: members are initialised in the order of
    // declaration.
    std::string store_ = folder_.Path("store");
    ArchiveModule* module_ = nullptr;
};

TEST_F(ArchiveModuleTest, DefaultsAndSettings)
{
    const ArcModuleSetting defaults[] = {{"AM_StorePath", store_.c_str()}};
    ASSERT_EQ(QPArcModuleStart(&module_, "/prog", defaults, 1, nullptr), 0);
    // This is 10 * 1048576; the setting counts in units of 1048576, as the value 3 shows further
    // down.
    EXPECT_EQ(module_->owner.maxFileSize, 10485760u);
    EXPECT_EQ(module_->updateDelay, 2);
    EXPECT_EQ(module_->updateInterval, 4);
    EXPECT_EQ(module_->compressDelay, 2);
    EXPECT_EQ(module_->compressInterval, 24);
    EXPECT_EQ(module_->generalDelay, 2);
    EXPECT_EQ(module_->expireDays, 90);
    EXPECT_EQ(module_->updateSeconds, 0u);
    EXPECT_EQ(module_->indexFolder, store_ + "/ksidx");
    EXPECT_EQ(module_->programFolder, "/prog");
    struct stat st{};
    ASSERT_EQ(stat(module_->indexFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int has = 1;
    EXPECT_EQ(QPArcHasPassphrase(module_, &has), 0);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(QPArcRequestVerifyRepair(module_), 0);
    EXPECT_EQ(module_->requestVerify.load(), 1u);
    QPArcModuleStop(module_);
    module_ = nullptr;

    const std::string slashed = store_ + "/";
    // AM_KSDelay sets the update and the compress delay together. An unknown name and an empty
    // passphrase do not stop the start, and an expiry of 0 days is kept and not taken for the
    // default of 90.
    const ArcModuleSetting settings[] = {{"AM_StorePath", slashed.c_str()}, {"AM_MaxFileSize", "3"},
                                         {"AM_KSDelay", "5"}, {"am_expiredays", "1"}, {"AM_ExpireDays", "0"},
                                         {"AM_Unknown", "x"}, {"AM_Passphrase", ""}, {"AM_KSUpdateSeconds", "15"}};
    ASSERT_EQ(QPArcModuleStart(&module_, "/prog", settings, 8, nullptr), 0);
    EXPECT_EQ(module_->updateSeconds, 15u);
    EXPECT_EQ(module_->owner.maxFileSize, 3u * 1048576);
    EXPECT_EQ(module_->updateDelay, 5);
    EXPECT_EQ(module_->compressDelay, 5);
    EXPECT_EQ(module_->expireDays, 0);
    // The slash at the end of the store path is not doubled.
    EXPECT_EQ(module_->indexFolder, store_ + "/ksidx");
}

// Global because Tell is a plain function and gets no pointer to the test.
std::vector<std::string> g_told;
// Keeps the texts of the zero-interval events, which name the setting, and drops other events.
void Tell(uint32_t, const ArcEventRecord* record)
{
    if (record->event == ARC_EV_INTERVAL_ZERO) g_told.push_back(record->text);
}

// An interval of 0 hours would rerun its task every second for an hour: it is told and the default stays.
TEST_F(ArchiveModuleTest, ZeroIntervalsAreToldAndKeepTheirDefaults)
{
    g_told.clear();
    // The text none is no number and is treated like 0.
    const ArcModuleSetting settings[] = {{"AM_StorePath", store_.c_str()},  {"AM_KSUpdateInterval", "0"},
                                         {"AM_KSCompressInterval", "none"}, {"AM_GeneralInterval", "0"}};
    ASSERT_EQ(QPArcModuleStart(&module_, "/prog", settings, 4, &Tell), 0);
    EXPECT_EQ(module_->updateInterval, 4);
    EXPECT_EQ(module_->compressInterval, 24);
    // The first expiry may well run in the start hour: the general hour always moves on by 24.
    EXPECT_EQ(module_->generalInterval, 0);
    // AM_GeneralInterval is not in the list: its 0 is taken over without an event.
    EXPECT_EQ(g_told, (std::vector<std::string>{"AM_KSUpdateInterval", "AM_KSCompressInterval"}));
}

TEST_F(ArchiveModuleTest, PassphraseIsKeptWrapped)
{
    std::string setting = Cipher("demo passphrase", 0);
    const ArcModuleSetting settings[] = {{"AM_StorePath", store_.c_str()}, {"AM_Passphrase", setting.c_str()}};
    ASSERT_EQ(QPArcModuleStart(&module_, "/prog", settings, 2, nullptr), 0);
    int has = 0;
    EXPECT_EQ(QPArcHasPassphrase(module_, &has), 0);
    EXPECT_EQ(has, 1);
    // Searches the whole block, since the clear text must not appear at any position.
    EXPECT_EQ(memmem(module_->owner.passphraseBlock, 256, "demo", 4), nullptr);
    uint8_t text[256];
    ASSERT_EQ(QPArcGetPassphrase(module_, text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "demo passphrase");
    // New archive files carry the wrapped block.
    std::string path;
    ASSERT_EQ(ArcStoreChooseFile(module_->store, 8, &path), 0);
    // Bytes 16 to 271 of an archive's header are its passphrase block.
    EXPECT_EQ(ReadWhole(path).substr(16, 256),
              std::string(reinterpret_cast<const char*>(module_->owner.passphraseBlock), 256));
}

TEST_F(ArchiveModuleTest, StartFailures)
{
    // Settings are read under key 0, so this well-formed text under key 1 must still be refused.
    std::string underClientKey = Cipher("demo passphrase", 1);
    struct Case { const char* what; const char* passphrase; bool table; RESULT rc; };
    // The case without the table has to stay last, because the file it removes is not put back.
    const Case cases[] = {
        {"not cipher text", "%%%", true, ARC_ERR_DECRYPT},
        {"another key", underClientKey.c_str(), true, ARC_ERR_DECRYPT},
        {"no character table", "", false, 0x1711},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.table) std::filesystem::remove(folder_.Path("root/opt/varden/lib/kschr215.dat"));
        const ArcModuleSetting settings[] = {{"AM_StorePath", store_.c_str()}, {"AM_Passphrase", c.passphrase}};
        ArchiveModule* module = nullptr;
        EXPECT_EQ(QPArcModuleStart(&module, "/prog", settings, 2, nullptr), c.rc);
        EXPECT_EQ(module, nullptr);
        EXPECT_FALSE(std::filesystem::exists(store_));  // nothing created
        ArchiveStore* store = nullptr;
        // No store may stay registered after a failed start, so asking for one gives 0x1102.
        EXPECT_EQ(ArcStoreGet(&store), 0x1102);
    }
}

}  // namespace
