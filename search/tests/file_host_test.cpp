// Tests of the file host: file streams with double positions, the index folder's monikers (exclusive
// creation, a new name beside a taken one), the repository's answers and the check-mode site.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "search/tools/file_host.h"
#include "server/base/tests/temp_folder.h"

namespace {

using kshost::FileMoniker;
using kshost::FileRepository;
using kshost::FileStream;
using ksift::ComPtr;

// Reads at most 64 bytes from the start, which is enough for the short files here; longer content
// would be cut. The position is left after the bytes read. An empty file must give S_OK with a
// count of 0.
std::string ReadAll(IStream* s)
{
    s->Seek(0, STREAM_SEEK_SET, nullptr);
    std::string bytes(64, '\0');
    ULONG got = 0;
    EXPECT_EQ(s->Read(bytes.data(), 64, &got), S_OK);
    bytes.resize(got);
    return bytes;
}

TEST(FileHost, StreamSeeksWithDoublePositionsFromEachOrigin)
{
    TempFolder folder;
    WriteFile(folder / "f", "0123456789");
    ComPtr<IStream> s;
    ASSERT_EQ(FileStream::Open(folder / "f", kshost::kModeReadWrite, s.Put()), S_OK);
    struct Case {
        double offset;
        DWORD origin;
        HRESULT result;
        double position;  // after the call
    };
    // The cases run in order on one stream, each starting where the one before stopped: 4, then 4
    // + 3 = 7, then 10 - 2 = 8. From 8, a move by -9 would end at -1, so it is refused and the
    // position stays 8. The last goes to 6 GiB, past the end of a ten-byte file, which is allowed.
    const Case cases[] = {
        {4, STREAM_SEEK_SET, S_OK, 4},    {3, STREAM_SEEK_CUR, S_OK, 7},
        {-2, STREAM_SEEK_END, S_OK, 8},   {-9, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 8},
        {0, 3, STG_E_INVALIDFUNCTION, 8}, {6442450944.0, STREAM_SEEK_SET, S_OK, 6442450944.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(s->Seek(c.offset, c.origin, nullptr), c.result);
        double now = -1;
        // A move by 0 from the current place reads the position without changing it, so a refused
        // seek can be checked for having left it alone.
        ASSERT_EQ(s->Seek(0, STREAM_SEEK_CUR, &now), S_OK);
        EXPECT_EQ(now, c.position);
    }
    // A size past 4 GiB (a sparse file) is kept and reported whole.
    ASSERT_EQ(s->SetSize(6442450944.0 + 2), S_OK);
    STATSTG stat{};
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize, 6442450946.0);
    // The last case left the position at 6442450944, two bytes short of the new size. Whatever is
    // written there must vanish when the file is cut to 10, leaving the original digits.
    ASSERT_EQ(s->Write("xy", 2, nullptr), S_OK);
    ASSERT_EQ(s->SetSize(10), S_OK);
    EXPECT_EQ(ReadAll(s.Get()), "0123456789");
}

// Reads served from the block read ahead stay equal to the file through writes, truncation and
// clones (which share the block), at sizes on both sides of the block.
TEST(FileHost, StreamReadsWhatWasWrittenThroughItAndItsClone)
{
    TempFolder folder;
    const std::size_t size = 600 * 1024;  // more than two blocks
    // The model is a plain string that gets the same changes as the file; each read is compared
    // with it.
    std::string model(size, '\0');
    // 7 and 26 have no common factor, so the letters run through all 26 before they repeat, and
    // bytes served from a wrong offset differ unless they are off by a multiple of 26.
    for (std::size_t i = 0; i < size; ++i)
        model[i] = static_cast<char>('a' + i * 7 % 26);
    WriteFile(folder / "f", model);
    ComPtr<IStream> s, clone;
    ASSERT_EQ(FileStream::Open(folder / "f", kshost::kModeReadWrite, s.Put()), S_OK);
    ASSERT_EQ(s->Clone(clone.Put()), S_OK);
    enum Op { Read, Write, WriteClone, Truncate };
    struct Case {
        Op op;
        std::size_t position, length;
    };
    // Order matters, as every case works on what the earlier ones left. Reads and writes near
    // 262144 (256 * 1024) lie across that boundary. After the cut to 200000, a read of 100 at
    // 199990 may give just 10 bytes, and the write of 20 at 199995 makes the file 200015 long.
    const Case cases[] = {
        {Read, 0, 10},            {Write, 5, 3},          {Read, 0, 10240},       {WriteClone, 100, 50},
        {Read, 90, 100},          {Read, 262100, 300},    {Write, 262140, 10},    {Read, 262000, 400},
        {Read, 1000, 300 * 1024}, {Truncate, 200000, 0},  {Read, 199990, 100},    {Write, 199995, 20},
        {Read, 199980, 64},       {WriteClone, 0, 70000}, {Read, 60000, 20000},   {Read, 500000, 10},
        // sequential reads, the block growing past a write through the clone and a truncation
        {Read, 0, 2048},          {Read, 2048, 20000},    {Read, 22048, 40000},   {WriteClone, 30000, 10},
        {Read, 62048, 100000},    {Truncate, 170000, 0},  {Read, 162048, 8000},   {Read, 170048, 10},
    };
    // Writes use capitals, a new one each time, while the original content is lower case, so a
    // stale byte can be traced to the write that was missed.
    char fill = 'A';
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.position << " " << c.length);
        if (c.op == Truncate) {
            ASSERT_EQ(s->SetSize(static_cast<double>(c.position)), S_OK);
            model.resize(c.position);
            continue;
        }
        // Reads go through the first stream even after the clone has written, which is what
        // exposes a block that was not brought up to date.
        IStream* through = c.op == WriteClone ? clone.Get() : s.Get();
        ASSERT_EQ(through->Seek(static_cast<double>(c.position), STREAM_SEEK_SET, nullptr), S_OK);
        if (c.op == Read) {
            std::string got(c.length, '\0');
            ULONG n = 0;
            ASSERT_EQ(through->Read(got.data(), static_cast<ULONG>(c.length), &n), S_OK);
            got.resize(n);
            // substr throws when the start lies beyond the end, as with the read at 500000, so
            // that case is answered with an empty string. A read across the end is expected to be
            // short, not to fail.
            EXPECT_EQ(got, c.position >= model.size() ? std::string() : model.substr(c.position, c.length));
            continue;
        }
        const std::string bytes(c.length, fill++);
        ULONG n = 0;
        ASSERT_EQ(through->Write(bytes.data(), static_cast<ULONG>(c.length), &n), S_OK);
        // The model has to grow first when a write passes its end; bytes between the old end and
        // the write would be zeros, as in a file.
        if (model.size() < c.position + c.length) model.resize(c.position + c.length, '\0');
        model.replace(c.position, c.length, bytes);
    }
}

TEST(FileHost, MonikerCreatesExclusivelyAndNeverOverwritesAnotherFile)
{
    TempFolder folder;
    FileRepository repository(folder.path(), nullptr, nullptr, nullptr);
    // Takes the name kstemp.tmp before the moniker is used, so the creation below runs into a file
    // that it does not own.
    WriteFile(folder / "kstemp.tmp", "someone else's");

    ComPtr<IKSMoniker> moniker;
    ASSERT_EQ(repository.GetKSMoniker(nullptr, nullptr, 0x101, moniker.Put()), S_OK);
    // Path and Flags belong to the concrete class and not to the interface; the cast relies on
    // this repository handing out FileMoniker objects.
    auto* file = static_cast<FileMoniker*>(moniker.Get());
    EXPECT_EQ(file->Flags(), 0x101u);
    ComPtr<IStream> s;
    ASSERT_EQ(moniker->OpenStream(0, 0x1042, 0, s.Put()), S_OK);
    // The path is read after the open, because the name is settled by the creation.
    ASSERT_NE(file->Path(), folder / "kstemp.tmp");
    EXPECT_EQ(std::filesystem::path(file->Path()).parent_path(), std::filesystem::path(folder.path()));
    ASSERT_EQ(s->Write("mine", 4, nullptr), S_OK);
    // The stream is let go before the file is read back by its path.
    s.Reset();
    EXPECT_EQ(ReadFile(folder / "kstemp.tmp"), "someone else's");
    EXPECT_EQ(ReadFile(file->Path()), "mine");

    // Created again through the same moniker: its own file, emptied.
    ASSERT_EQ(moniker->OpenStream(0, 0x1042, 0, s.Put()), S_OK);
    // This time the name is taken by the moniker's own file, which is reused and emptied instead
    // of being avoided.
    EXPECT_EQ(ReadAll(s.Get()), "");
    s.Reset();
    // The path is copied before the deletion, so the check does not depend on what the moniker
    // reports afterwards.
    const std::string made = file->Path();
    EXPECT_EQ(moniker->DeleteStream(), S_OK);
    EXPECT_FALSE(Exists(made));
    EXPECT_TRUE(Exists(folder / "kstemp.tmp"));
    // Opened without create, the file must exist.
    EXPECT_EQ(moniker->OpenStream(0, 0, 0, s.Put()), kshost::ErrnoFailure(ENOENT));

    // Names stay inside the folder.
    EXPECT_EQ(repository.GetKSMoniker("../x", "idx", 0, moniker.Put()), KS_E_INVALIDARG);
}

TEST(FileHost, RepositoryAndSiteAnswerAsTheArchiveDoes)
{
    TempFolder folder;
    FileRepository repository(folder.path(), nullptr, nullptr, nullptr);
    std::string a = "abc", b = "abd", c = "ab";
    // Lengths are explicit and exclude the terminator, and the records point into the three
    // strings, which must therefore outlive them.
    __tagVARLENDATA va{3, reinterpret_cast<std::uint8_t*>(a.data())},
        vb{3, reinterpret_cast<std::uint8_t*>(b.data())}, vc{2, reinterpret_cast<std::uint8_t*>(c.data())};
    // The result says equal (0) or different (1) and gives no order. "abc" and "ab" differ by
    // length alone, and a missing operand is an error, not a difference.
    EXPECT_EQ(repository.CompareGroup(&va, &va), 0);
    EXPECT_EQ(repository.CompareGroup(&va, &vb), 1);
    EXPECT_EQ(repository.CompareItem(&va, &vc), 1);
    EXPECT_EQ(repository.CompareItem(&va, nullptr), KS_E_INVALIDARG);
    // The two values differ in the bit 0x40000000 alone, so that bit decides whether the stream is
    // excluded.
    ULONG excluded = 0x40000001, kept = 1;
    EXPECT_EQ(repository.IsStreamExcluded(nullptr, &excluded, nullptr), 1);
    EXPECT_EQ(repository.IsStreamExcluded(nullptr, &kept, nullptr), 0);
    IStream* title = nullptr;
    // Having no title is an ordinary answer, S_FALSE; passing no place to put the stream is an
    // error.
    EXPECT_EQ(repository.GetTitleStream(nullptr, nullptr, &title), S_FALSE);
    EXPECT_EQ(repository.GetTitleStream(nullptr, nullptr, nullptr), MakeHResult(0x8087F0AEu));
    IKSCharConvert* convert = nullptr;
    EXPECT_EQ(repository.GetCharConvert(&convert), MakeHResult(0x8000F039u));

    // The two sites differ in their second argument, so the same failing status can be compared
    // with and without checking.
    kshost::HostSite check(nullptr, true), quiet(nullptr, false);
    // This call reports position 12. The next one has no position of its own to report, and the
    // finding it creates takes this one.
    EXPECT_EQ(check.UpdateStatus(20, 0x40000, 12), S_OK);
    // The low 16 bits of the failure are the code reported: 0x80040000 with 0xF07B gives
    // 0x8004F07B. The checking site returns it and records one finding; the other returns S_OK.
    EXPECT_EQ(check.UpdateStatus(21, 0, 0xF07B), MakeHResult(0x8004F07Bu));
    EXPECT_EQ(quiet.UpdateStatus(21, 0, 0xF07B), S_OK);
    EXPECT_EQ(check.UpdateStatus(1, 0, 0), S_OK);
    ASSERT_EQ(check.Findings().size(), 1u);
    EXPECT_EQ(check.Findings()[0].code, 0xF07Bu);
    EXPECT_EQ(check.Findings()[0].position, 12u);
}

}  // namespace
