// Package reader: packages written by the agent's package builder read back and extract byte for byte;
// hand-made corrupt packages are refused before anything is written.
#include "install/extractor/archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/tests/raw_package.h"
#include "server/agent/tests/agent_test_folder.h"
#include "server/base/result_codes.h"
#include "server/ma/package_builder.h"

namespace {

using namespace extractortest;

Bytes ReadAll(const std::filesystem::path& path)
{
    // A missing file gives an empty result, so a comparison with non-empty content fails, but one
    // with an empty file would not.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// These 8 bytes stand where the extractor program would be; the first stream therefore starts at
// offset 8, which the tests below rely on.
const Bytes kStub = {'M', 'Z', 0, 1, 2, 3, 4, 5};

// Builds a package with the agent's builder from files written under `folder`/src.
std::string BuildPackage(const matest::TempFolder& folder, const std::vector<std::pair<std::string, Bytes>>& files,
                         const char* command = EXTRACTOR_COMMAND)
{
    // The sources are written first, then the package file is started with the stub, and the
    // builder adds its data behind it. The checks are EXPECTs because a fatal ASSERT cannot be
    // used in a function that returns a value.
    const auto src = folder.path() / "src";
    for (const auto& [name, bytes] : files) {
        std::filesystem::create_directories((src / name).parent_path());
        std::ofstream(src / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const std::string package = (folder.path() / "package.exe").string();
    std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(kStub.data()), kStub.size());
    ExtractorPackage builder;
    EXPECT_EQ(ExtractorPackageSetTarget(&builder, package.c_str(), command, nullptr), QP_OK);
    for (const auto& file : files) EXPECT_EQ(ExtractorPackageAddFile(&builder, file.first.c_str()), 1);
    EXPECT_EQ(WriteClientExtractor(&builder, src.string().c_str()), QP_OK);
    return package;
}

// CountFile is handed over as a plain function and can carry no state, so the count is global and
// a test must zero it before use.
int callbacks = 0;
void CountFile() { ++callbacks; }

// The file sizes are chosen around the buffers: larger than one on the input side, larger than one
// on the output side only, empty, and tiny.
TEST(ExtractorArchive, ReadsAndExtractsWhatTheBuilderWrites)
{
    matest::TempFolder folder;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"client/win32/setup.exe", Pattern(100, 1)},
        {"client/win32/imcsEN.dll", Pattern(70000, 2)},  // many 4096-byte buffers, incompressible
        {"client/win32/zeros.bin", Bytes(300000, 0)},     // one input buffer, many output buffers
        {"client/win32/empty.txt", {}},
        {"readme.txt", Pattern(5, 3)},
    };
    const std::string package = BuildPackage(folder, files);
    callbacks = 0;
    ASSERT_TRUE(OpenArchive(package.c_str(), CountFile));
    ASSERT_EQ(GetArchiveCount(), files.size());
    char name[EXTRACTOR_NAME_SIZE];
    // Entries are numbered from 0 in the order they were added: 1 is the second file, and 5 is
    // just past the last of the five.
    ASSERT_TRUE(GetEntryName(1, name, sizeof name));
    EXPECT_STREQ(name, "client\\win32\\imcsEN.dll");
    EXPECT_FALSE(GetEntryName(5, name, sizeof name));
    char command[EXTRACTOR_COMMAND_SIZE];
    GetSetupCommand(command, sizeof command);
    EXPECT_STREQ(command, "client\\win32\\setup.exe /update");
    // The lookup ignores case. The first entry's stream directly follows the stub, so its offset
    // is 8; an unknown name gives -1, which no real offset can equal.
    EXPECT_EQ(FindEntryOffset("CLIENT\\Win32\\SETUP.exe"), int64_t(kStub.size()));
    EXPECT_EQ(FindEntryOffset("client\\win32\\missing"), -1);

    const auto out = folder.path() / "out";
    ASSERT_EQ(ExtractAllFiles(out.string().c_str()), QP_OK);
    // The callback runs once per extracted file, the empty one included, so 5 calls are expected.
    EXPECT_EQ(callbacks, int(files.size()));
    for (const auto& [fileName, bytes] : files) {
        SCOPED_TRACE(fileName);
        EXPECT_EQ(ReadAll(out / fileName), bytes);
    }
}

// The package is put together by hand, giving control over both the spelling and the order of the
// entries.
TEST(ExtractorArchive, FindsTheFirstOfNamesDifferingInCaseAndKeepsTheLaterOfEqualNames)
{
    matest::TempFolder folder;
    const Bytes first = Pattern(10, 4), second = Pattern(20, 5);
    Bytes data = kStub;
    const auto firstOffset = uint32_t(data.size());
    const Bytes a = Compress(first);
    data.insert(data.end(), a.begin(), a.end());
    const auto secondOffset = uint32_t(data.size());
    const Bytes b = Compress(second);
    data.insert(data.end(), b.begin(), b.end());
    // Each table entry is an offset, the name and then the name's length. As lengths come after
    // their texts, the table can only be read from the end of the file backwards.
    for (auto [name, offset] : {std::pair<std::string, uint32_t>{"Setup.exe", firstOffset}, {"setup.exe", secondOffset}}) {
        PutU32(data, offset);
        PutText(data, name);
        PutU32(data, uint32_t(name.size()));
    }
    // The trailer holds the entry count, the command, its length (9 for "setup.exe") and the
    // magic, which ends the file.
    PutU32(data, 2);
    PutText(data, "setup.exe");
    PutU32(data, 9);
    PutText(data, "QPAUEXTRACTOR");
    folder.Write("package.exe", data);

    ASSERT_TRUE(OpenArchive((folder.path() / "package.exe").string().c_str(), nullptr));
    // Ignoring case, both entries match, and the earlier one in the table is returned.
    EXPECT_EQ(FindEntryOffset("SETUP.EXE"), int64_t(firstOffset));
    const auto out = folder.path() / "out";
    ASSERT_EQ(ExtractAllFiles(out.string().c_str()), QP_OK);
    // One file on a case-sensitive file system too: the later entry of the exact same name wins.
    EXPECT_EQ(ReadAll(out / "setup.exe"), second);
}

TEST(ExtractorArchive, RefusesCorruptPackages)
{
    struct Case {
        const char* what;
        RawPackage raw;
    };
    // With 251 entries of one valid name, the number of entries is the only thing out of bounds.
    std::vector<std::pair<std::string, int64_t>> many(251, {"setup.exe", -1});
    // Each case alters one part of the default package. Cases about a bad second name keep
    // "setup.exe" as the first, so that the command still names an entry and cannot be the cause
    // of the refusal. The explicit length in the zero byte case matters: without it the string
    // would end at "a". The long command is 10 + 1014 = 1024 bytes.
    const Case cases[] = {
        {"no magic", {.magic = "QPAUEXTRACTOX"}},
        {"magic in another case", {.magic = "qpauextractor"}},
        {"count 251", {.entries = many}},
        {"count larger than the file", {.count = 100000}},
        {"name of 240 bytes", {.entries = {{"setup.exe", -1}, {std::string(240, 'a'), -1}}}},
        {"stream past the table", {.entries = {{"setup.exe", 100000}}}},
        {"'..' step", {.entries = {{"setup.exe", -1}, {"client\\..\\..\\evil.exe", -1}}}},
        {"'..' alone", {.entries = {{"setup.exe", -1}, {"..", -1}}}},
        {"absolute name", {.entries = {{"setup.exe", -1}, {"\\Windows\\evil.dll", -1}}}},
        {"absolute name with '/'", {.entries = {{"setup.exe", -1}, {"/tmp/evil", -1}}}},
        {"drive", {.entries = {{"setup.exe", -1}, {"C:evil.exe", -1}}}},
        {"empty step", {.entries = {{"setup.exe", -1}, {"client\\\\evil.exe", -1}}}},
        {"trailing separator", {.entries = {{"setup.exe", -1}, {"client\\", -1}}}},
        {"empty name", {.entries = {{"setup.exe", -1}, {"", -1}}}},
        {"zero byte in a name", {.entries = {{"setup.exe", -1}, {std::string("a\0b", 3), -1}}}},
        {"command naming no entry", {.command = "other.exe /update"}},
        {"command's program leaving the folder", {.command = "..\\setup.exe /update"}},
        {"empty command", {.command = ""}},
        {"command of 1024 bytes", {.command = "setup.exe " + std::string(1014, 'x')}},
        {"command length past the file", {.commandLength = 0x7FFFFFFF}},
        {"no entries", {.entries = {}}},
        {"truncated trailer", {.cut = 1}},
    };
    matest::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder.Write("package.exe", WriteRawPackage(kStub, c.raw));
        EXPECT_FALSE(OpenArchive((folder.path() / "package.exe").string().c_str(), nullptr));
        // The reader keeps its archive between calls, so a refused package must also leave no
        // entries behind.
        EXPECT_EQ(GetArchiveCount(), 0u);
    }
    // The same writer with nothing broken is accepted, so each case fails for its own reason.
    folder.Write("package.exe", WriteRawPackage(kStub, {}));
    EXPECT_TRUE(OpenArchive((folder.path() / "package.exe").string().c_str(), nullptr));
    // Truncated to any length, the package never reads outside itself.
    const Bytes whole = WriteRawPackage(kStub, {});
    // Tries each length from 0 to one byte short of the whole package; the size in the failure
    // message tells which cut was accepted.
    for (size_t size = 0; size < whole.size(); ++size) {
        folder.Write("package.exe", Bytes(whole.begin(), whole.begin() + size));
        EXPECT_FALSE(OpenArchive((folder.path() / "package.exe").string().c_str(), nullptr)) << size;
    }
    EXPECT_FALSE(OpenArchive((folder.path() / "missing.exe").string().c_str(), nullptr));
}

// Damage inside a stream is found while extracting, not while opening, so the opens below must
// succeed for the extraction results to mean anything.
TEST(ExtractorArchive, DamagedStreamFailsTheExtraction)
{
    matest::TempFolder folder;
    const std::string package = BuildPackage(folder, {{"client/win32/setup.exe", Pattern(20000, 7)}});
    Bytes data = ReadAll(package);
    struct Case {
        const char* what;
        size_t at;
    };
    // The stream starts after the stub: a broken header, and a broken block in the middle.
    for (const Case& c : {Case{"header", kStub.size()}, Case{"data", kStub.size() + 3000}}) {
        SCOPED_TRACE(c.what);
        Bytes bad = data;
        // Flipping all eight bits guarantees that the byte changes, whatever it was.
        bad[c.at] ^= 0xFF;
        folder.Write("bad.exe", bad);
        ASSERT_TRUE(OpenArchive((folder.path() / "bad.exe").string().c_str(), nullptr));
        EXPECT_EQ(ExtractAllFiles((folder.path() / "out").string().c_str()), EXTRACTOR_ERR_DAMAGED);
    }
    // A stream that ends early: its entry points at the last bytes before the table.
    RawPackage raw;
    const Bytes stream = Compress(RawContent());
    // The offset 8 + stream size - 4 leaves just 4 bytes of stream before the table. It lies
    // within the file, so opening accepts it and the extraction has to notice the missing data.
    raw.entries = {{"setup.exe", int64_t(kStub.size() + stream.size() - 4)}};
    folder.Write("short.exe", WriteRawPackage(kStub, raw));
    ASSERT_TRUE(OpenArchive((folder.path() / "short.exe").string().c_str(), nullptr));
    EXPECT_EQ(ExtractAllFiles((folder.path() / "out").string().c_str()), EXTRACTOR_ERR_DAMAGED);
}

// ExtractOneFile takes folder, name and offset directly, so it has to check the path itself and
// cannot rely on what OpenArchive refused.
TEST(ExtractorArchive, RefusesAnOutputPathTooLongAndUnsafeNames)
{
    matest::TempFolder folder;
    const std::string package = BuildPackage(folder, {{"client/win32/setup.exe", Pattern(10, 8)}});
    ASSERT_TRUE(OpenArchive(package.c_str(), nullptr));
    // The same valid offset is used in the calls below, so the results differ only through the
    // folder and the name.
    const auto offset = uint32_t(FindEntryOffset("client\\win32\\setup.exe"));
    // A folder step of 1100 characters makes the joined path too long whatever the length of the
    // temporary folder.
    const std::string deep = folder.str() + "/" + std::string(1100, 'd');
    EXPECT_EQ(ExtractOneFile(deep.c_str(), "client\\win32\\setup.exe", offset), KTRIO_ERR_NAME_TOO_LONG);
    EXPECT_EQ(ExtractOneFile(folder.str().c_str(), "..\\escape", offset), KTRIO_ERR_ACCESS);
    // "..\escape" would land beside the test folder, so that is where its absence is checked.
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "escape"));
    // The valid name succeeds after both refusals, showing that the archive stays open and usable
    // after a failed call.
    EXPECT_EQ(ExtractOneFile(folder.str().c_str(), "client\\win32\\setup.exe", offset), QP_OK);
    EXPECT_EQ(ReadAll(folder.path() / "client/win32/setup.exe"), Pattern(10, 8));
}

}  // namespace
