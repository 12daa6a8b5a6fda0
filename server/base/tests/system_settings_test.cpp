/*
 * Writes small settings files below a private root, reloads them and checks the values the getters
 * return and the problems reported. The fixture points the root variable at a new folder, and
 * Write() puts the file where QpSystemSettingsPath() looks for it. The settings are state shared
 * by the whole process and are read once, so a test has to call QpSystemSettingsReload() between
 * Write() and the getters. TearDown() reloads once more so that no test's keys reach the next.
 */
#include "server/base/system_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/base/field_allocator.h"
#include "server/base/tests/test_env.h"
#include "server/base/text_cipher.h"

namespace fs = std::filesystem;

namespace {

using qptest::SetEnv;

#if defined(_WIN32)
constexpr const char* kRootVariable = "ProgramData";
#else
constexpr const char* kRootVariable = "QP_ROOT";
#endif

// Copies the bytes, so that keys can be compared as vectors and the saved defaults stay the same
// when a reload replaces the keys.
std::vector<uint8_t> Bytes(const QpSecretBytes& secret)
{
    return {secret.data(), secret.data() + secret.size()};
}

// Each test reads the settings file of a private root; the machine's own file is never touched.
class SystemSettings : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char* old = std::getenv(kRootVariable);
        // Copied at once, because the text getenv returns may be overwritten when the variable is
        // set below.
        if (old) saved_ = old;
        // Tells an unset variable from one set to an empty text, which saved_ alone cannot do.
        hadOld_ = old != nullptr;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("qp-settings-" + std::to_string(stamp));
        fs::create_directories(root_);
        SetEnv(kRootVariable, root_.string().c_str());
        // Needed after the variable changes, since settings read earlier would otherwise stay in
        // force. The new folder has no file, so this loads the built-in values.
        QpSystemSettingsReload();
        // Taken while no file exists. Indexes 0 to 2 are the key numbers, which lets a test look
        // up the default by number; index 3 is the default key text.
        defaults_ = {Bytes(QpCipherKey(0)), Bytes(QpCipherKey(1)), Bytes(QpCipherKey(2)),
                     Bytes(QpCipherDefaultKeyText())};
    }
    void TearDown() override
    {
        // The variable goes back first, so that the reload reads from the original place and not
        // from the folder about to be removed.
        SetEnv(kRootVariable, hadOld_ ? saved_.c_str() : nullptr);
        QpSystemSettingsReload();
        // With an error code, remove_all reports a failed removal here instead of throwing out of
        // TearDown().
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Writes the file where the reader looks for it, readable by its owner only.
    void Write(const std::string& content)
    {
        const fs::path path = QpSystemSettingsPath();
        fs::create_directories(path.parent_path());
        // Binary mode keeps "\r\n" and "\n" exactly as the test wrote them. The unnamed stream
        // closes at the end of this statement, so the content is written before the permissions
        // change.
        std::ofstream(path, std::ios::binary) << content;
        // Replaces the permissions the file was created with. If other users could read it, the
        // reload would report a problem of its own and upset the counts the tests expect.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }

    fs::path root_;
    std::string saved_;
    bool hadOld_ = false;
    std::vector<std::vector<uint8_t>> defaults_;  // the built-in values
};

TEST_F(SystemSettings, FileLivesUnderTheSystemFolder)
{
#if defined(_WIN32)
    EXPECT_EQ(QpSystemSettingsPath(), root_.string() + "\\Varden\\Quillpost\\quillpost.conf");
#else
    EXPECT_EQ(QpSystemSettingsPath(), root_.string() + "/etc/opt/varden/quillpost/quillpost.conf");
#endif
}

// Without a file the built-in keys hold: 7, 16 and 16 bytes and a 36-byte key text, none with a zero byte.
TEST_F(SystemSettings, MissingFileKeepsTheBuiltInKeys)
{
    // An empty list means that a missing file is not a problem.
    EXPECT_TRUE(QpSystemSettingsReload().empty());
    const size_t lengths[] = {7, 16, 16};
    for (unsigned number = 0; number < 3; ++number) {
        const auto key = Bytes(QpCipherKey(number));
        EXPECT_EQ(key.size(), lengths[number]);
        EXPECT_EQ(std::count(key.begin(), key.end(), 0), 0);
    }
    EXPECT_EQ(QpCipherDefaultKeyText().size(), 36u);
    // Key numbers run from 0 to 2; a number beyond them gives an empty key.
    EXPECT_TRUE(QpCipherKey(3).empty());
    EXPECT_NE(Bytes(QpCipherKey(1)), Bytes(QpCipherKey(2)));
}

TEST_F(SystemSettings, FileOverridesEachKey)
{
    // One file mixes the accepted forms: both line ends, a comment line, an empty line,
    // indentation, blanks around "=", hexadecimal digits in either case and a comment after a
    // value. The 72 digits "4" pair up to 36 bytes of 0x44.
    Write(
        "# keys of this installation\r\n"
        "cipher.key0=01020304050607\r\n"
        "  cipher.key1 =  A1a2A3a4A5a6A7a8A9aAAbaCAdaEAfa0   # trailing comment\n"
        "\n"
        "cipher.key2 = 0F0E0D0C0B0A09080706050403020110\n"
        "cipher.defaultkey = " +
        std::string(72, '4') + "\n");
    EXPECT_TRUE(QpSystemSettingsReload().empty());
    EXPECT_EQ(Bytes(QpCipherKey(0)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Bytes(QpCipherKey(1)), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                                           0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xA0}));
    EXPECT_EQ(Bytes(QpCipherKey(2)),
              (std::vector<uint8_t>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0x10}));
    EXPECT_EQ(Bytes(QpCipherDefaultKeyText()), std::vector<uint8_t>(36, 0x44));
}

// The trusted-roots file is a plain text setting: kept as written (trimmed), empty without a line.
TEST_F(SystemSettings, TrustedCaFileIsReadAsText)
{
    EXPECT_EQ(QpTrustedCaFile(), "");
    // The blanks and the carriage return around the value must go, while the backslashes stay
    // single characters and are not read as escapes.
    Write("tls.cafile =  C:\\certs\\roots.pem  \r\ncipher.key0=01020304050607\n");
    EXPECT_TRUE(QpSystemSettingsReload().empty());
    EXPECT_EQ(QpTrustedCaFile(), "C:\\certs\\roots.pem");
    EXPECT_EQ(Bytes(QpCipherKey(0)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(SystemSettings, TrustedAgentCertificatesPath)
{
    Write("cipher.key0=01020304050607\n");
    EXPECT_TRUE(QpSystemSettingsReload().empty());
    EXPECT_EQ(QpTrustedAgentCertificates(), "");
    // The blank inside the file name belongs to the value; only those at its ends are trimmed.
    Write("client.agentcertificates =  C:\\Trust\\agents ca.pem  \n");
    EXPECT_TRUE(QpSystemSettingsReload().empty());
    EXPECT_EQ(QpTrustedAgentCertificates(), "C:\\Trust\\agents ca.pem");
}

TEST_F(SystemSettings, PlainConnectionsOnlyWhenAllowed)
{
    struct Case {
        const char* line;
        bool allowed;
        size_t problems;
    };
    // Only "allow" opens plain connections. "refuse" is a valid value and gives no problem, while
    // "yes" is reported and leaves them refused, as does an empty file.
    for (const Case& c : {Case{"", false, 0}, Case{"client.plainconnections = allow\n", true, 0},
                          Case{"client.plainconnections = refuse\n", false, 0},
                          Case{"client.plainconnections = yes\n", false, 1}}) {
        SCOPED_TRACE(c.line);
        Write(c.line);
        EXPECT_EQ(QpSystemSettingsReload().size(), c.problems);
        EXPECT_EQ(QpClientPlainConnectionsAllowed(), c.allowed);
    }
}

// The anonymous FTP password: a plain default, a text of the file, and an empty or over-long value refused.
TEST_F(SystemSettings, FtpPasswordIsATextWithADefault)
{
    EXPECT_EQ(QpFtpPassword(), "installer@localhost");
    struct Case {
        std::string line;
        bool refused;
        const char* password;
    };
    // A refused line brings back the default and not the password of the case before it, because
    // each reload starts from the built-in values.
    const Case cases[] = {
        {"ftp.password = setup@example.org \n", false, "setup@example.org"},
        {"ftp.password =\n", true, "installer@localhost"},
        {"ftp.password = " + std::string(121, 'p') + "\n", true, "installer@localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Write(c.line);
        EXPECT_EQ(QpSystemSettingsReload().size(), c.refused ? 1u : 0u);
        EXPECT_EQ(QpFtpPassword(), c.password);
    }
}

// A refused entry keeps the built-in value and is reported by name and line, never with its value.
TEST_F(SystemSettings, InvalidEntriesKeepTheDefaultAndAreReported)
{
    struct Case {
        const char* line;
        const char* name;
        unsigned key;
    };
    // The key column names the key that must still have its default. For the line without "=" no
    // name can be reported, so an empty one is expected.
    const Case cases[] = {
        {"cipher.key0 = 0102030405060708", "cipher.key0", 0},                  // 8 bytes
        {"cipher.key0 = 010203040506", "cipher.key0", 0},                      // 6 bytes
        {"cipher.key1 = 0102030405060708090A0B0C0D0E0F00", "cipher.key1", 1},  // a zero byte
        {"cipher.key2 = 0102030405060708090A0B0C0D0E0FGG", "cipher.key2", 2},  // not hexadecimal
        {"cipher.key2 = 0102030405060708090A0B0C0D0E0F1", "cipher.key2", 2},   // odd digit count
        {"cipher.key1 =", "cipher.key1", 1},                                   // empty
        {"cipher.key1 0102030405060708090A0B0C0D0E0F10", "", 1},               // no "="
        {"cipher.kye1 = 0102030405060708090A0B0C0D0E0F10", "cipher.kye1", 1},  // unknown name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Write(std::string("# first line\n") + c.line + "\n");
        const std::vector<QpSettingProblem> problems = QpSystemSettingsReload();
        // Has to stop the test on failure, since problems[0] is read next.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].name, c.name);
        EXPECT_EQ(problems[0].line, 2);
        EXPECT_FALSE(problems[0].reason.empty());
        // The values in the table begin with "0102", apart from the empty one, so finding these
        // digits would mean that the reason gives away key material.
        EXPECT_EQ(problems[0].reason.find("0102"), std::string::npos);
        EXPECT_EQ(Bytes(QpCipherKey(c.key)), defaults_[c.key]);
        // The list returned by the reload can also be fetched later.
        EXPECT_EQ(QpSystemSettingsProblems().size(), 1u);
    }
}

// The file is read once; a change is seen only after a reload.
TEST_F(SystemSettings, ReadOnceUntilReloaded)
{
    Write("cipher.key0 = 01020304050607\n");
    QpSystemSettingsReload();
    // Replaces the file without a reload, so the getter must still return the first key.
    Write("cipher.key0 = 11121314151617\n");
    EXPECT_EQ(Bytes(QpCipherKey(0)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    QpSystemSettingsReload();
    EXPECT_EQ(Bytes(QpCipherKey(0)), (std::vector<uint8_t>{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
}

// Every deliverable that reads the same file ciphers with the same keys.
TEST_F(SystemSettings, TextCipherUsesTheKeysOfTheFile)
{
    Write("cipher.key1 = 30313233343536373839616263646566\n");  // the bytes of "0123456789abcdef"
    QpSystemSettingsReload();
    char* byNumber = nullptr;
    char* byText = nullptr;
    // Key number 1 now has the same bytes as the key text used next, so both calls must produce
    // the same ciphertext.
    ASSERT_EQ(EncryptEncodeAttribute(1, "secret", &byNumber), 0);
    ASSERT_EQ(EncryptEncodeAttribute(TextCipherKeyText("0123456789abcdef"), "secret", &byText), 0);
    EXPECT_STREQ(byNumber, byText);
    MemFree_t(&byNumber);
    MemFree_t(&byText);
}

#if !defined(_WIN32)
// The keys are secrets: a file every user may read is reported (and still used).
TEST_F(SystemSettings, FileOpenToEveryUserIsReported)
{
    Write("cipher.key0 = 01020304050607\n");
    // Adds read access for others to the owner-only permissions set by Write().
    fs::permissions(QpSystemSettingsPath(), fs::perms::others_read, fs::perm_options::add);
    const std::vector<QpSettingProblem> problems = QpSystemSettingsReload();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 0);
    EXPECT_EQ(Bytes(QpCipherKey(0)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}
#endif

}  // namespace
