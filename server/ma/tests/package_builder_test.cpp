// Client package builder: packages made from a folder are read back from their end, as the extractor
// reads them, and every file inflates with zlib to the bytes it was made from.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/base/tests/temp_folder.h"
#include "server/ma/package_builder.h"

using namespace std::string_literals;

namespace {

// The s suffix gives the string its full length, so the zero byte and the two bytes after it count
// in kStub.size() and take part in the prefix check; a plain literal would be cut at the zero.
const std::string kStub = "MZ stand-in extractor stub\x00\x01\x02"s;

// files and streamSizes share one index, which is the file's place in the list.
struct Unpacked {
    std::string command;
    std::vector<std::pair<std::string, std::string>> files;  // stored name, inflated bytes
    std::vector<uint32_t> streamSizes;
};

// Puts four bytes together low byte first, whatever the host's byte order: 1E 00 00 00 gives 30.
// The top byte is widened before its shift because a value of 0x80 or more would reach the sign
// bit of an int. The caller must keep at + 4 within the data.
uint32_t U32At(const std::string& data, size_t at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// Inflates one zlib stream at `offset`; *used receives its length.
std::string Inflate(const std::string& package, uint32_t offset, uint32_t* used)
{
    // The zeroed struct leaves the allocator hooks null, which makes zlib use its own.
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(package.data() + offset));
    // An entry holds no packed length, so the input runs to the end of the package and the
    // stream's own end mark stops the reading. total_in then tells how long the stream was.
    stream.avail_in = uInt(package.size() - offset);
    std::string out;
    char buffer[1000];
    int z = Z_OK;
    // Each round yields at most 1000 bytes, so the 70000-byte file needs at least 70. A damaged or
    // cut stream leaves the loop with a code other than Z_STREAM_END, which the check below
    // reports.
    while (z == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        z = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(z, Z_STREAM_END);
    *used = uint32_t(stream.total_in);
    inflateEnd(&stream);
    return out;
}

// Reads the package backwards from its magic, as the extractor does.
Unpacked Unpack(const std::string& package)
{
    Unpacked result;
    size_t end = package.size();
    // 13 bytes of magic, then 4 each for the command length and the file count: the least that an
    // empty package would hold.
    EXPECT_GE(end, 13u + 8u);
    EXPECT_EQ(package.substr(end - 13), "QPAUEXTRACTOR");
    end -= 13;
    // Lengths stand after the data they measure, which is what lets the package be read from its
    // end: step back over the length, then over that many bytes.
    const uint32_t commandLength = U32At(package, end - 4);
    end -= 4;
    result.command = package.substr(end - commandLength, commandLength);
    end -= commandLength;
    const uint32_t count = U32At(package, end - 4);
    end -= 4;
    result.files.resize(count);
    result.streamSizes.resize(count);
    // The last entry is met first, so filling from the top index down restores list order. The
    // test comes before the decrement, so the unsigned index stops after 0 and a count of 0 reads
    // nothing.
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t nameLength = U32At(package, end - 4);
        end -= 4;
        const std::string name = package.substr(end - nameLength, nameLength);
        end -= nameLength;
        // Counted from the start of the whole package, stub included.
        const uint32_t offset = U32At(package, end - 4);
        end -= 4;
        result.files[i] = {name, Inflate(package, offset, &result.streamSizes[i])};
    }
    return result;
}

// A software folder with the stub and a list.
struct SoftwareFolder {
    TempFolder root;
    SoftwareFolder() { std::filesystem::create_directories(root / "client/win32"); }
    void Put(const std::string& relative, const std::string& content)
    {
        // Lets a test name a file in a folder that does not exist yet, such as client/win32/data.
        std::filesystem::create_directories(std::filesystem::path(root / relative).parent_path());
        WriteFile(root / relative, content);
    }
    std::string Output() const { return root / "client/win32/vdnqpst.exe"; }
};

// Repeatable content that packs well but not trivially: every seventh byte comes from the seeded
// generator, the rest walk through 13 letters. With seed 1 the first byte is 0xC6 and the second
// is 'b'. The unsigned seed wraps on overflow, which is well defined.
std::string Varied(size_t size, unsigned seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245 + 12345;
        text[i] = char(i % 7 == 0 ? seed >> 16 : 'a' + i % 13);
    }
    return text;
}

TEST(PackageBuilder, FolderUnpacksToTheSameBytes)
{
    SoftwareFolder folder;
    folder.Put("client/win32/extract.ex_", kStub);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"client/win32/setup.exe", Varied(70000, 1)},  // many 4096-byte pieces
        {"client/win32/empty.dat", ""},
        {"client/readme.txt", "hello\r\n"},
        {"client/win32/data/exactly4096.bin", Varied(4096, 2)},
    };
    std::string list;
    for (const auto& [name, bytes] : files) {
        folder.Put(name, bytes);
        list += name + "\r\n\n";  // CR LF endings and empty lines are skipped
    }
    folder.Put("client/win32/files.txt", list);

    ASSERT_EQ(MakeClientExtractor(folder.root.c_str(), nullptr), 0);
    const std::string package = ReadFile(folder.Output());
    ASSERT_EQ(package.substr(0, kStub.size()), kStub);
    const Unpacked unpacked = Unpack(package);
    EXPECT_EQ(unpacked.command, "client\\win32\\setup.exe /update");
    // 17 is the magic's 13 bytes plus the length's own 4. The command has 22 characters of path
    // and 8 of " /update", so 30 means that no closing zero is counted.
    EXPECT_EQ(U32At(package, package.size() - 17), 30u);
    ASSERT_EQ(unpacked.files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        // The list uses forward slashes while the package stores backslashes, so the expected name
        // is converted before comparing.
        std::string stored = files[i].first;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        EXPECT_EQ(unpacked.files[i].first, stored);
        EXPECT_EQ(unpacked.files[i].second, files[i].second) << stored;
    }
    // Two bytes of zlib header, two for an empty final block and four of checksum make the 8.
    EXPECT_EQ(unpacked.streamSizes[1], 8u);  // an empty file is a minimal zlib stream

    // A second start finds the package and leaves it alone.
    folder.Put("client/win32/setup.exe", "changed");
    // setup.exe now has other content, so a rebuilt package would differ from the bytes kept in
    // package.
    EXPECT_EQ(MakeClientExtractor(folder.root.c_str(), nullptr), 0);
    EXPECT_EQ(ReadFile(folder.Output()), package);
}

TEST(PackageBuilder, RefusedListsLeaveNoPackage)
{
    struct Case {
        const char* what;
        std::string list;
        RESULT expected;
    };
    std::string tooMany;
    for (int i = 0; i < 260; ++i) tooMany += "f" + std::to_string(i) + "\n";
    const Case cases[] = {
        {"more than 250 files", tooMany, EXTRACTOR_ERR_TOO_MANY_FILES},
        {"absolute name", "f0\n/etc/passwd\n", EXTRACTOR_ERR_BAD_NAME},
        {"dot-dot step", "client/../../secret\n", EXTRACTOR_ERR_BAD_NAME},
        {"backslash dot-dot", "client\\..\\..\\secret\n", EXTRACTOR_ERR_BAD_NAME},
        // Names the extractor would refuse, which would make the whole package unusable.
        {"doubled separator", "f0\nclient//a\n", EXTRACTOR_ERR_BAD_NAME},
        {"colon past the drive place", "f0\nclient/c:x\n", EXTRACTOR_ERR_BAD_NAME},
        {"trailing separator", "f0\nclient/\n", EXTRACTOR_ERR_BAD_NAME},
        {"name the extractor cannot hold", std::string(240, 'n') + "\n", EXTRACTOR_ERR_NAME_TOO_LONG},
        {"missing file", "f0\nnot-there\n", 0x8209},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, since a package left by an earlier case would spoil the
        // check that none exists.
        SoftwareFolder folder;
        folder.Put("client/win32/EXTRACT.EX_", kStub);
        // Every name in the 260-line list exists, so that case can fail for its count but not for
        // a missing file. It also makes f0 a good first entry, so several cases are refused after
        // a valid name.
        for (int i = 0; i < 260; ++i) folder.Put("f" + std::to_string(i), "x");
        folder.Put("client/win32/files.txt", c.list);
        EXPECT_EQ(MakeClientExtractor(folder.root.c_str(), nullptr), c.expected) << c.what;
        EXPECT_FALSE(Exists(folder.Output())) << c.what;
    }
}

TEST(PackageBuilder, MissingInputs)
{
    EXPECT_EQ(MakeClientExtractor("", nullptr), 0x8209);
    SoftwareFolder folder;
    folder.Put("client/win32/files.txt", "f0\n");
    EXPECT_EQ(MakeClientExtractor(folder.root.c_str(), nullptr), 0x8209);  // no stub
    EXPECT_FALSE(Exists(folder.Output()));
}

TEST(PackageBuilder, BuilderKeepsAtMost250Names)
{
    ExtractorPackage builder;
    // The same name is added each time: duplicates are not merged, and each takes one of the 250
    // places. The result is 1 for a name taken and 0 for one refused, which is counted in refused
    // and not stored.
    for (int i = 0; i < 250; ++i) EXPECT_EQ(ExtractorPackageAddFile(&builder, "a"), 1);
    EXPECT_EQ(ExtractorPackageAddFile(&builder, "a"), 0);
    EXPECT_EQ(builder.entries.size(), 250u);
    EXPECT_EQ(builder.refused, 1u);
    ExtractorPackageReset(&builder);
    EXPECT_TRUE(builder.entries.empty());
}

}  // namespace
