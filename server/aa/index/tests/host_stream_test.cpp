// The host streams: the memory window's seek, write and stat rules, and the file stream's create, read and
// removal rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "server/aa/index/host_stream.h"
#include "server/aa/store/tests/store_test_folder.h"

using namespace kshost;

namespace {

// Calls the two stream classes directly and compares their return codes, positions and bytes. The
// memory tests lay a CKSIStrmBuff over a small array, while the file tests open a CKSStream and
// look at what reached the disk. Each stream is made with new and given up through Release, which
// also ends its use of the file, so written content is read back after it.
TEST(MemoryStream, SeekFollowsTheTable)
{
    struct Case {
        double start;
        double offset;
        DWORD origin;
        HRESULT rc;
        double position;
    };
    // Columns are start, offset, origin, expected code and expected position. Origin 0 counts from
    // the start, 1 from the current position, and 2 backwards from the end, so 3 from the end of
    // 10 gives 7. Positions past either end are mostly clamped: 4 + 9 gives 10, and 11 back from
    // the end gives 0. From origin 0, -1 lands at 10, but 4 - 2 from origin 1 is refused and stays
    // at 4, as does the unknown origin 3.
    const Case cases[] = {
        {0, 3, 0, 0, 3},         {0, 10, 0, 0, 10},   {0, 11, 0, 0, 10},    {0, -1, 0, 0, 10},
        {0, 5e9, 0, 0, 10},      {4, -2, 1, kBuffBadSeek, 4}, {4, 3, 1, 0, 7}, {4, 9, 1, 0, 10},
        {4, 5e9, 1, 0, 10},      {4, 3, 2, 0, 7},     {4, -1, 2, 0, 10},    {4, 11, 2, 0, 0},
        {4, 10, 2, 0, 0},        {4, 1, 3, kBuffBadSeek, 4},
    };
    uint8_t bytes[10] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        auto* s = new CKSIStrmBuff(bytes, sizeof bytes, false);
        ASSERT_EQ(s->Seek(c.start, 0, nullptr), 0);
        // No row expects -5, so a Seek that left the position unreported, even when it fails,
        // would show.
        double position = -5;
        EXPECT_EQ(s->Seek(c.offset, c.origin, &position), c.rc);
        EXPECT_EQ(position, c.position);
        s->Release();
    }
}

TEST(MemoryStream, NeverGrowsAndReportsItsSize)
{
    uint8_t bytes[16] = {};
    auto* s = new CKSIStrmBuff(bytes, sizeof bytes, false);
    const std::vector<uint8_t> twenty(20, 'x');
    ULONG written = 0;
    // The error does not mean that nothing was taken: 16 of the 20 bytes are counted, so a caller
    // has to look at the count too.
    EXPECT_EQ(s->Write(twenty.data(), 20, &written), kBuffDoesNotFit);
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(s->SetSize(17), kBuffDoesNotFit);
    EXPECT_EQ(s->SetSize(8), 0);
    // Shrinking to 8 leaves the position on the last byte, 7, whereas the file stream's SetSize(5)
    // further down leaves it at 5, the new end.
    EXPECT_EQ(s->Position(), 7);
    s->Release();

    // With true the array is left to the stream and the test does not delete it; the stack arrays
    // above go with false, as they must not be freed.
    auto* owned = new CKSIStrmBuff(new uint8_t[24], 24, true);
    STATSTG stat{};
    EXPECT_EQ(owned->Stat(&stat, 0), 0);
    EXPECT_EQ(stat.type, 3u);
    EXPECT_EQ(stat.cbSize, 24.0);
    owned->Release();
}

TEST(FileStream, CreateNeverReplacesAnExistingFile)
{
    StoreTestFolder folder;
    const std::string path = folder.Path("200603.up1");
    WriteWhole(path, "records");
    auto* s = new CKSStream();
    EXPECT_EQ(s->Open(0, kStgmCreate | kStgmReadWrite, path.c_str()), kStgAccessDenied);
    // The content is compared as well, since an open that reports a refusal could still have
    // truncated the file.
    EXPECT_EQ(ReadWhole(path), "records");
    // A failed open leaves the stream usable for another.
    const std::string fresh = folder.Path("fresh.up1");
    ASSERT_EQ(s->Open(0, kStgmCreate | kStgmReadWrite, fresh.c_str()), 0);
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    s->Release();
}

TEST(FileStream, ReadsPastThePieceSizeAndStopsAtTheEnd)
{
    StoreTestFolder folder;
    const std::string path = folder.Path("big.idx");
    std::string content(70000, '\0');
    // Without i / 251 the pattern would repeat every 256 bytes and hide a piece read from the
    // wrong place. With it, byte 0 is 0 but byte 256 is 1792 + 1, which is 1 modulo 256.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    WriteWhole(path, content);
    auto* s = new CKSStream();
    ASSERT_EQ(s->Open(0, kStgmDenyWrite, path.c_str()), 0);
    std::vector<char> buffer(100000, 0);
    ULONG got = 0;
    // Asking for more than the file holds is no error: the call returns 0 and only the count,
    // 70000, tells where the data ends.
    EXPECT_EQ(s->Read(buffer.data(), 100000, &got), 0);
    EXPECT_EQ(got, 70000u);
    EXPECT_EQ(std::string(buffer.data(), got), content);
    EXPECT_EQ(s->GetPosition(), 70000.0);
    s->Release();
}

TEST(FileStream, WritesSeeksAndShrinks)
{
    StoreTestFolder folder;
    const std::string path = folder.Path("list.up1");
    auto* s = new CKSStream();
    ASSERT_EQ(s->Open(0, kStgmCreate | kStgmReadWrite, path.c_str()), 0);
    const std::string data(140000, 'w');
    ULONG written = 0;
    EXPECT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &written), 0);
    EXPECT_EQ(written, data.size());
    double position = 0;
    // Here an offset from the end is added to it, 140000 - 10 = 139990, while the memory stream
    // subtracts it.
    EXPECT_EQ(s->Seek(-10, 2, &position), 0);
    EXPECT_EQ(position, 139990.0);
    EXPECT_EQ(s->Seek(0, 3, nullptr), kStgInvalidFunction);
    EXPECT_EQ(s->SetSize(5), 0);
    EXPECT_EQ(s->GetPosition(), 5.0);
    s->Release();
    EXPECT_EQ(ReadWhole(path), "wwwww");
}

TEST(FileStream, RemoveModeDeletesTheFileWithTheLastReference)
{
    StoreTestFolder folder;
    const std::string path = folder.Path("kstemp.tmp");
    auto* s = new CKSStream();
    ASSERT_EQ(s->Open(kModeRemoveOnClose, kStgmCreate | kStgmReadWrite, path.c_str()), 0);
    // With two references the first Release must leave the file in place; the one that drops the
    // last reference removes it.
    s->AddRef();
    s->Release();
    EXPECT_TRUE(std::filesystem::exists(path));
    s->Release();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileStream, ClosedStreamAndMissingFileFail)
{
    auto* s = new CKSStream();
    char byte = 0;
    EXPECT_EQ(s->Read(&byte, 1, nullptr), kStgReadFault);
    EXPECT_EQ(s->Write(&byte, 1, nullptr), kStgWriteFault);
    // Seek on a stream that was never opened reports the write fault, not the read fault.
    EXPECT_EQ(s->Seek(0, 0, nullptr), kStgWriteFault);
    EXPECT_EQ(s->Open(0, kStgmReadWrite, "/nonexistent/qp/none.inc"), kStgFileNotFound);
    std::string noSlash = "name";
    EXPECT_EQ(s->MakeUniqueName(&noSlash), kMissing);
    s->Release();
}

}  // namespace
