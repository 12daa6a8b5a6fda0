// The file layer: opens under the sharing rules, reading, writing, positioning, whole-file operations,
// copies, moves and advisory locks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/base/dates.h"
#include "server/base/file_internal.h"
#include "server/base/files.h"
#include "server/base/result_codes.h"
#include "server/base/tests/temp_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// True when the effective user is root, whom POSIX lets past the permission bits.
// DeleteExistAndAttributes asks this before it takes the write permission from a file, as root
// would still see that file as writable. On Windows the answer is always false, so the check runs
// there.
bool RunningAsRoot()
{
#if defined(_WIN32)
    return false;
#else
    return geteuid() == 0;
#endif
}

}  // namespace

// Two opens of the same path raise the count of one table entry instead of adding a second, and
// the entry goes with the last close. The file does not exist at first; must-exist 0 lets the
// first open create it.
TEST(Files, TwoPlainOpensShareOneTableEntry)
{
    TempFolder dir;
    const std::string path = dir / "a.dat";
    // The table is shared by the whole process, so sizes are compared with this starting value and
    // not with zero.
    const size_t before = ktrio::OpenTableSize();
    KtrioFileGuard first, second;
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ_WRITE, &first.handle, 0), QP_OK);
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ_WRITE, &second.handle, 0), QP_OK);
    EXPECT_EQ(ktrio::OpenTableCount(path), 2u);
    EXPECT_EQ(ktrio::OpenTableSize(), before + 1);
    EXPECT_EQ(KtrioClose(&first.handle), QP_OK);
    EXPECT_EQ(ktrio::OpenTableCount(path), 1u);
    EXPECT_EQ(KtrioClose(&second.handle), QP_OK);
    EXPECT_EQ(ktrio::OpenTableCount(path), 0u);
    EXPECT_EQ(ktrio::OpenTableSize(), before);
}

// The guards leave nothing open, and a temporary file stays only when kept (or when it has no path yet).
TEST(Files, GuardsCloseAndDeleteWhatTheyHold)
{
    struct Case {
        bool givePath;
        bool keep;
        bool remains;
    };
    // With a path and no keep the file goes. With keep set it stays. Without a path it stays too,
    // since the guard has no name to delete, though its handle is still closed.
    const Case cases[] = {
        {true, false, false},
        {true, true, true},
        {false, false, true},
    };
    TempFolder dir;
    const std::string path = dir / "t.tmp";
    const size_t before = ktrio::OpenTableSize();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.givePath << c.keep);
        {
            // Both guards live only in this inner block, so their destructors have run by the time
            // the table and the file are checked below.
            KtrioFileGuard plain;
            KtrioTemporaryFile temporary;
            ASSERT_EQ(_KtrioCreate(path.c_str(), KTRIO_OPEN_READ_WRITE, 0, &temporary.handle), QP_OK);
            ASSERT_EQ(_KtrioOpen((dir / "p.dat").c_str(), KTRIO_OPEN_READ_WRITE, &plain.handle, 0), QP_OK);
            // Given only after the create has succeeded, as a caller would do it. In the third
            // case it stays unset.
            if (c.givePath) temporary.path = path;
            temporary.keep = c.keep;
        }
        EXPECT_EQ(ktrio::OpenTableSize(), before);
        EXPECT_EQ(Exists(path), c.remains);
        if (c.remains) {
            // A file left behind is removed by hand, so the next case starts without one. The
            // delete also confirms that the file is really there to be deleted.
            EXPECT_EQ(KtrioDelete(path.c_str()), QP_OK);
        }
    }
}

// Each case opens the file once, which must succeed, then tries a second open of the same path and
// compares the result with the table of rules. Both opens pass must-exist 1, so the file is
// written beforehand.
TEST(Files, SharingRulesBetweenOpensOfThisProcess)
{
    struct Case {
        uint16_t first;
        uint16_t second;
        RESULT rc;
    };
    // Order matters. Deny-write followed by a plain read is allowed, but a plain read followed by
    // deny-write is refused, even when the newcomer only reads. A second deny-write open gets in
    // beside a first one when it also names KTRIO_OPEN_READ; the bare flag is refused. An
    // exclusive create is refused because the file already exists.
    const Case cases[] = {
        {KTRIO_SHARE_DENY_WRITE, KTRIO_OPEN_READ, QP_OK},
        {KTRIO_SHARE_DENY_WRITE, KTRIO_OPEN_WRITE, KTRIO_ERR_ACCESS},
        {KTRIO_SHARE_DENY_WRITE, KTRIO_OPEN_READ_WRITE, KTRIO_ERR_ACCESS},
        {KTRIO_SHARE_DENY_WRITE, KTRIO_SHARE_DENY_WRITE | KTRIO_OPEN_READ, QP_OK},
        {KTRIO_SHARE_DENY_WRITE | KTRIO_OPEN_READ, KTRIO_SHARE_DENY_WRITE, KTRIO_ERR_ACCESS},
        {KTRIO_SHARE_DENY_ALL, KTRIO_OPEN_READ, KTRIO_ERR_ACCESS},
        {KTRIO_SHARE_DENY_ALL, KTRIO_SHARE_DENY_ALL, KTRIO_ERR_ACCESS},
        {KTRIO_OPEN_READ, KTRIO_SHARE_DENY_WRITE | KTRIO_OPEN_READ, KTRIO_ERR_ACCESS},
        {KTRIO_OPEN_READ, KTRIO_SHARE_DENY_ALL, KTRIO_ERR_ACCESS},
        {KTRIO_OPEN_READ, KTRIO_OPEN_READ_WRITE, QP_OK},
        {KTRIO_OPEN_READ, KTRIO_OPEN_EXCLUSIVE | KTRIO_OPEN_CREATE, KTRIO_ERR_ACCESS},
    };
    TempFolder dir;
    const std::string path = dir / "shared.dat";
    WriteFile(path, "content");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        KtrioFileGuard first, second;
        ASSERT_EQ(_KtrioOpen(path.c_str(), c.first, &first.handle, 1), QP_OK);
        EXPECT_EQ(_KtrioOpen(path.c_str(), c.second, &second.handle, 1), c.rc);
        // A refused open must leave its handle closed and the count at 1, the first open alone. A
        // count of 2 after a refusal would block later opens for a holder that does not exist.
        EXPECT_EQ(KtrioIsFileOpen(&second.handle), c.rc == QP_OK ? 1 : 0);
        EXPECT_EQ(ktrio::OpenTableCount(path), c.rc == QP_OK ? 2u : 1u);
    }
    // The guards go at the end of each round, so nothing from one case can influence the next, and
    // the count is back at zero here.
    EXPECT_EQ(ktrio::OpenTableCount(path), 0u);
}

// Eight threads each open and close the same path 200 times, 1600 pairs in all, so the one entry
// is constantly raised, lowered, removed and made again. A single lost update would leave the
// final count off zero or make an open fail.
TEST(Files, TheTableStaysExactUnderManyThreads)
{
    TempFolder dir;
    const std::string path = dir / "busy.dat";
    WriteFile(path, "x");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                KTRIO_HANDLE h;
                // The close is tried only when the open succeeded, so a failed open counts as one
                // failure and not two. The threads only count; the expectations are checked on the
                // main thread.
                if (_KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &h, 1) != QP_OK || KtrioClose(&h) != QP_OK)
                    ++failures;
            }
        });
    }
    // The count is exact only once every thread has finished its last close, so the joins come
    // before the checks.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ktrio::OpenTableCount(path), 0u);
}

// The advisory lock carries the sharing mode to opens the table cannot see: here the same file under
// another spelling of its path, as another process would open it.
TEST(Files, SharingLocksRefuseOpensOutsideTheTable)
{
    struct Case {
        uint16_t first;
        uint16_t second;
        RESULT rc;
    };
    // The lock behaves like a shared and an exclusive one: two deny-write opens can hold it
    // together when the second only reads, while deny-all tolerates no other holder, whichever of
    // the two comes first.
    const Case cases[] = {
        {KTRIO_SHARE_DENY_ALL, KTRIO_SHARE_DENY_WRITE | KTRIO_OPEN_READ, KTRIO_ERR_ACCESS},
        {KTRIO_SHARE_DENY_ALL, KTRIO_SHARE_DENY_ALL, KTRIO_ERR_ACCESS},
        {KTRIO_SHARE_DENY_WRITE, KTRIO_SHARE_DENY_ALL, KTRIO_ERR_ACCESS},
        {KTRIO_SHARE_DENY_WRITE, KTRIO_SHARE_DENY_WRITE | KTRIO_OPEN_READ, QP_OK},
    };
    TempFolder dir;
    const std::string path = dir / "locked.dat";
    // The extra "./" names the same file on disk, but the table goes by the spelling and finds no
    // entry for it. Only the lock on the file itself can then refuse the second open. For that to
    // work within one process, the lock has to belong to the open and not to the process.
    const std::string other = dir / "./locked.dat";
    WriteFile(path, "content");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        KtrioFileGuard first, second;
        ASSERT_EQ(_KtrioOpen(path.c_str(), c.first, &first.handle, 1), QP_OK);
        EXPECT_EQ(_KtrioOpen(other.c_str(), c.second, &second.handle, 1), c.rc);
        // A refused open leaves nothing in the table.
        EXPECT_EQ(ktrio::OpenTableCount(other), c.rc == QP_OK ? 1u : 0u);
    }
}

#if !defined(_WIN32)
// The parent holds the file with deny-all while a forked child tries to open it for reading. The
// parent's handle must stay open until the child has been waited for.
TEST(Files, ADenyAllOpenIsRefusedToAnotherProcess)
{
    TempFolder dir;
    const std::string path = dir / "process.dat";
    WriteFile(path, "content");
    KtrioFileGuard held;
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_SHARE_DENY_ALL, &held.handle, 1), QP_OK);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        KTRIO_HANDLE h;
        const RESULT rc = _KtrioOpen(path.c_str(), KTRIO_SHARE_DENY_WRITE | KTRIO_OPEN_READ, &h, 1);
        // The child reports through its exit status, since a failed expectation in its copy of the
        // test program would not reach the parent. _exit ends it at once, without running the exit
        // handlers or flushing the output buffers it inherited, and without going on into the
        // remaining tests.
        _exit(rc == KTRIO_ERR_ACCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first. A child
    // killed by a signal therefore fails the test as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

// Walks one file through the open flags in sequence, reusing a single handle. Each step builds on
// the content left by the one before, so the order of the blocks cannot be changed freely.
TEST(Files, OpenFlagsCreateTruncateAppendAndMakeFolders)
{
    TempFolder dir;
    const std::string path = dir / "f.txt";
    KtrioFileGuard f;
    // Must-exist 1 on a missing file fails and leaves the handle as if never used: not open and
    // without a path.
    EXPECT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &f.handle, 1), KTRIO_ERR_NOT_FOUND);
    EXPECT_FALSE(KtrioIsFileOpen(&f.handle));
    EXPECT_EQ(f.handle.path, nullptr);

    // Must-exist 0 creates the file.
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &f.handle, 0), QP_OK);
    // This write succeeds although the open asked only for reading, because that open created the
    // file. On a file that already exists, a read-only open refuses writes, as
    // ReadDeliversWhatThereIsAndReportsTheEnd shows.
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_SET, 0, 5, "hello", nullptr), QP_OK);
    ASSERT_EQ(KtrioClose(&f.handle), QP_OK);

    // Exclusive together with create demands that the file be new, so an existing one is refused.
    EXPECT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_EXCLUSIVE | KTRIO_OPEN_CREATE, &f.handle, 1),
              KTRIO_ERR_ACCESS);
    // Truncation through a read-only open is refused rather than done.
    EXPECT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ | KTRIO_OPEN_TRUNCATE, &f.handle, 1),
              KTRIO_ERR_ACCESS);
    EXPECT_EQ(ReadFile(path), "hello");

    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_WRITE | KTRIO_OPEN_APPEND, &f.handle, 1), QP_OK);
    // Append wins over the position given: offset 0 from the start would overwrite "hello", yet
    // the 6 bytes land after its 5 and make "hello world".
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_SET, 0, 6, " world", nullptr), QP_OK);
    ASSERT_EQ(KtrioClose(&f.handle), QP_OK);
    EXPECT_EQ(ReadFile(path), "hello world");

    // Creating over an existing file empties it.
    ASSERT_EQ(_KtrioCreate(path.c_str(), KTRIO_OPEN_WRITE, 0, &f.handle), QP_OK);
    ASSERT_EQ(KtrioClose(&f.handle), QP_OK);
    EXPECT_EQ(ReadFile(path), "");

    const std::string deep = dir / "x/y/z.txt";
    // Create makes the file but not the folders x and y above it; that takes
    // KTRIO_OPEN_MAKE_FOLDERS as well.
    EXPECT_EQ(_KtrioOpen(deep.c_str(), KTRIO_OPEN_CREATE, &f.handle, 1), KTRIO_ERR_NOT_FOUND);
    ASSERT_EQ(_KtrioOpen(deep.c_str(), KTRIO_OPEN_CREATE | KTRIO_OPEN_MAKE_FOLDERS, &f.handle, 1), QP_OK);
    EXPECT_TRUE(Exists(deep));
}

TEST(Files, ReadDeliversWhatThereIsAndReportsTheEnd)
{
    TempFolder dir;
    const std::string path = dir / "r.dat";
    std::string content;
    for (int i = 0; i < 200; ++i)
        content += static_cast<char>('A' + i % 26);
    WriteFile(path, content);

    KtrioFileGuard f;
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ, &f.handle, 1), QP_OK);
    char buffer[100];
    uint16_t got = 0;
    // The file has 200 bytes, so a read of 100 from offset 160 can deliver only 40. The end is
    // reported as an error code, but the buffer and the count are still valid, and a caller must
    // use them before treating the code as a failure.
    EXPECT_EQ(KtrioRead(&f.handle, 160, 100, buffer, &got), KTRIO_ERR_EOF);
    EXPECT_EQ(got, 40);
    EXPECT_EQ(std::string(buffer, got), content.substr(160));

    // Offset -1 reads on from the current position.
    EXPECT_EQ(KtrioRead(&f.handle, 10, 5, buffer, &got), QP_OK);
    // The read before this one took 5 bytes from offset 10 and left the position at 15, so this
    // one delivers bytes 15 to 19.
    EXPECT_EQ(KtrioRead(&f.handle, KTRIO_CURRENT_POSITION, 5, buffer, &got), QP_OK);
    EXPECT_EQ(std::string(buffer, got), content.substr(15, 5));

    // Writing through a handle not open for writing.
    uint16_t put = 99;
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_SET, 0, 3, "xyz", &put), KTRIO_ERR_ACCESS);
    // The count was preset to 99, so zero here shows that a refused write sets it and does not
    // leave the caller's old value.
    EXPECT_EQ(put, 0);
    EXPECT_EQ(ReadFile(path), content);
}

// The content grows step by step: "abcdef", then XY at offset 2 gives "abXYef", then the end gives
// "abXYef!", then two before the end, offset 5, gives "abXYe-!". Flags of 0 to the create still
// yield a handle that can be written.
TEST(Files, WritesSeeksAndSizes)
{
    TempFolder dir;
    const std::string path = dir / "w.dat";
    KtrioFileGuard f;
    ASSERT_EQ(_KtrioCreate(path.c_str(), 0, 0, &f.handle), QP_OK);
    uint16_t put = 0;
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_CUR, 0, 6, "abcdef", &put), QP_OK);
    EXPECT_EQ(put, 6);
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_SET, 2, 2, "XY", nullptr), QP_OK);
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_END, 0, 1, "!", nullptr), QP_OK);
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_END, -2, 1, "-", nullptr), QP_OK);

    uint64_t position = 0;
    uint64_t size = 0;
    EXPECT_EQ(KtrioSeek(&f.handle, 3, KTRIO_SEEK_SET, &position), QP_OK);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(KtrioSize(&f.handle, &size), QP_OK);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(KtrioTell(&f.handle, &position), QP_OK);
    EXPECT_EQ(position, 3u);  // the size leaves the position alone
    EXPECT_EQ(KtrioSeek(&f.handle, -1, KTRIO_SEEK_CUR, &position), QP_OK);
    EXPECT_EQ(position, 2u);
    // Offsets past 2^31 are reached directly.
    EXPECT_EQ(KtrioSeek(&f.handle, int64_t{0x80000005}, KTRIO_SEEK_SET, &position), QP_OK);
    EXPECT_EQ(position, 0x80000005u);
    // A position before the start of the file is an error, and so is an origin the layer does not
    // know.
    EXPECT_EQ(KtrioSeek(&f.handle, -100, KTRIO_SEEK_SET, &position), KTRIO_ERR_GENERAL);
    EXPECT_EQ(KtrioSeek(&f.handle, 0, 7, &position), KTRIO_ERR_GENERAL);
    EXPECT_EQ(KtrioFlush(&f.handle), QP_OK);
    ASSERT_EQ(KtrioClose(&f.handle), QP_OK);
    EXPECT_EQ(ReadFile(path), "abXYe-!");
}

// A sync needs an open handle, while a folder is synced by its path. The failures are told apart:
// a closed handle, a null path and a missing folder give three different codes.
TEST(Files, SyncOfAFileAndOfAFolder)
{
    TempFolder dir;
    const std::string path = dir / "s.dat";
    KtrioFileGuard f;
    ASSERT_EQ(_KtrioCreate(path.c_str(), 0, 0, &f.handle), QP_OK);
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_CUR, 0, 3, "abc", nullptr), QP_OK);
    EXPECT_EQ(KtrioSync(&f.handle), QP_OK);
    ASSERT_EQ(KtrioClose(&f.handle), QP_OK);
    EXPECT_EQ(KtrioSync(&f.handle), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioSyncFolder(dir.c_str()), QP_OK);
    EXPECT_EQ(KtrioSyncFolder(nullptr), KTRIO_ERR_GENERAL);
#if !defined(_WIN32)
    EXPECT_EQ(KtrioSyncFolder((dir / "missing").c_str()), KTRIO_ERR_NOT_FOUND);
#endif
}

// The fault hook fails each kind of call it is asked about with its code, before the disk is touched.
TEST(Files, FaultHookFailsTheCallsItIsAskedAbout)
{
    // Static, so that the lambda can read it without a capture. The test chooses which kind of
    // call fails next by changing this value, while the hook itself stays in place.
    static KtrioCall failing = KtrioCall::Create;
    KtrioSetFaultHook([](KtrioCall call) -> RESULT { return call == failing ? KTRIO_ERR_DISK_FULL : QP_OK; });
    TempFolder dir;
    const std::string path = dir / "h.dat";
    KtrioFileGuard f;
    EXPECT_EQ(_KtrioCreate(path.c_str(), 0, 0, &f.handle), KTRIO_ERR_DISK_FULL);
    EXPECT_FALSE(Exists(path));
    failing = KtrioCall::Write;
    ASSERT_EQ(_KtrioCreate(path.c_str(), 0, 0, &f.handle), QP_OK);
    // The failed write must leave nothing behind. The same three bytes are written again from the
    // current position below, and the final content is "abc" and not "abcabc".
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_CUR, 0, 3, "abc", nullptr), KTRIO_ERR_DISK_FULL);
    failing = KtrioCall::Sync;
    EXPECT_EQ(KtrioWrite(&f.handle, KTRIO_SEEK_CUR, 0, 3, "abc", nullptr), QP_OK);
    EXPECT_EQ(KtrioSync(&f.handle), KTRIO_ERR_DISK_FULL);
    ASSERT_EQ(KtrioClose(&f.handle), QP_OK);
    failing = KtrioCall::SyncFolder;
    EXPECT_EQ(KtrioSyncFolder(dir.c_str()), KTRIO_ERR_DISK_FULL);
    failing = KtrioCall::Move;
    const std::string moved = dir / "m.dat";
    EXPECT_EQ(KtrioMove(path.c_str(), moved.c_str()), KTRIO_ERR_DISK_FULL);
    // A move that fails by the hook leaves the source where it was, so the same move can be made
    // once the hook is gone.
    EXPECT_TRUE(Exists(path));
    // The hook is not tied to a handle or to this test, so it is taken off here; otherwise it
    // would go on failing moves in whatever runs next.
    KtrioSetFaultHook(nullptr);
    EXPECT_EQ(KtrioMove(path.c_str(), moved.c_str()), QP_OK);
    EXPECT_EQ(ReadFile(moved), "abc");
}

// Truncation only shortens. Asking for 20 on a file of 10 bytes is reported and leaves the size
// alone; asking for 4 cuts it. In both cases the position ends at the length asked for, even when
// that lies past the end, so a caller must seek before it reads or writes elsewhere.
TEST(Files, TruncateCutsOrReportsAFileTooShort)
{
    TempFolder dir;
    const std::string path = dir / "t.dat";
    WriteFile(path, "0123456789");
    KtrioFileGuard f;
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ_WRITE, &f.handle, 1), QP_OK);
    uint64_t size = 0;
    uint64_t position = 0;

    EXPECT_EQ(KtrioTruncate(&f.handle, 20), KTRIO_ERR_TRUNCATE);
    EXPECT_EQ(KtrioSize(&f.handle, &size), QP_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(KtrioTell(&f.handle, &position), QP_OK);
    EXPECT_EQ(position, 20u);

    EXPECT_EQ(KtrioTruncate(&f.handle, 4), QP_OK);
    EXPECT_EQ(KtrioSize(&f.handle, &size), QP_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(KtrioTell(&f.handle, &position), QP_OK);
    EXPECT_EQ(position, 4u);
    ASSERT_EQ(KtrioClose(&f.handle), QP_OK);
    EXPECT_EQ(ReadFile(path), "0123");
}

// A handle that was never opened is refused by each call tried here with the same code, before its
// other arguments matter. KtrioIsFileOpen is the exception: it answers 0 for such a handle and for
// null.
TEST(Files, AClosedHandleIsABadHandle)
{
    KTRIO_HANDLE h;
    char buffer[4];
    uint64_t value = 0;
    EXPECT_EQ(KtrioIsFileOpen(nullptr), 0);
    EXPECT_EQ(KtrioIsFileOpen(&h), 0);
    EXPECT_EQ(KtrioClose(&h), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioClose(nullptr), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioRead(&h, 0, 4, buffer, nullptr), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioWrite(&h, 0, 0, 4, buffer, nullptr), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioSeek(&h, 0, 0, &value), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioSize(&h, &value), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioTruncate(&h, 0), KTRIO_ERR_BAD_HANDLE);
    EXPECT_EQ(KtrioDBLock(&h, 0), KTRIO_ERR_BAD_HANDLE);
    // The open expects a closed handle, so here the fault lies in the null path and the code is
    // the general one.
    EXPECT_EQ(_KtrioOpen(nullptr, KTRIO_OPEN_READ, &h, 1), KTRIO_ERR_GENERAL);
}

TEST(Files, DeleteExistAndAttributes)
{
    TempFolder dir;
    const std::string file = dir / "e.txt";
    const std::string missing = dir / "missing.txt";
    WriteFile(file, "x");
    // Preset to a value that is none of the expected attributes, so the first check proves that
    // the call wrote it.
    uint32_t attribute = 99;

    EXPECT_EQ(KtrioExist(file.c_str()), QP_OK);
    // A folder counts as existing just as a file does.
    EXPECT_EQ(KtrioExist(dir.c_str()), QP_OK);
    EXPECT_EQ(KtrioExist(missing.c_str()), KTRIO_ERR_NOT_FOUND);
    EXPECT_EQ(KtrioGetAttribute(dir.c_str(), &attribute), QP_OK);
    EXPECT_EQ(attribute, KTRIO_ATTR_FOLDER);
    EXPECT_EQ(KtrioGetAttribute(file.c_str(), &attribute), QP_OK);
    EXPECT_EQ(attribute, KTRIO_ATTR_READ_WRITE);
    EXPECT_EQ(KtrioGetAttribute(missing.c_str(), &attribute), KTRIO_ERR_NOT_FOUND);
    if (!RunningAsRoot()) {  // root may write anything
        std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        EXPECT_EQ(KtrioGetAttribute(file.c_str(), &attribute), QP_OK);
        EXPECT_EQ(attribute, KTRIO_ATTR_READ_ONLY);
        // The permission is given back before the delete below, since Windows refuses to delete a
        // read-only file.
        std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }

    // Delete is for files only: a folder is refused and stays.
    EXPECT_EQ(KtrioDelete(dir.c_str()), KTRIO_ERR_GENERAL);
    EXPECT_TRUE(Exists(dir.path()));
    EXPECT_EQ(KtrioDelete(missing.c_str()), KTRIO_ERR_NOT_FOUND);
    EXPECT_EQ(KtrioDelete(file.c_str()), QP_OK);
    EXPECT_EQ(KtrioExist(file.c_str()), KTRIO_ERR_NOT_FOUND);
}

TEST(Files, FileTimesRoundTripInServerSeconds)
{
    TempFolder dir;
    const std::string file = dir / "time.txt";
    WriteFile(file, "x");
    uint32_t now = 0;
    ASSERT_EQ(KtrdateGetGMT(&now), QP_OK);
    uint32_t stamp = 0;
    ASSERT_EQ(KtrioGetFileGMTVAL(file.c_str(), nullptr, &stamp), QP_OK);
    // A file written now carries (about) the server's current time stamp.
    EXPECT_LE(stamp > now ? stamp - now : now - stamp, 120u);

    // Three days and 17 seconds back, 259217 seconds, is far outside the tolerance above, so a
    // stamp that was never changed could not pass for it. The value must come back exactly, to the
    // second.
    const uint32_t chosen = now - 86400 * 3 - 17;
    ASSERT_EQ(KtrioSetFileGMTVAL(file.c_str(), nullptr, chosen), QP_OK);
    ASSERT_EQ(KtrioGetFileGMTVAL(file.c_str(), nullptr, &stamp), QP_OK);
    EXPECT_EQ(stamp, chosen);
    EXPECT_EQ(KtrioGetFileGMTVAL((dir / "none").c_str(), nullptr, &stamp), KTRIO_ERR_NOT_FOUND);
}

TEST(Files, CopyTakesContentTimesAndPermissions)
{
    TempFolder dir;
    const std::string source = dir / "src.bin";
    // Since 7 is odd, the pattern runs through all 256 byte values, zero and line ends included,
    // so a copy that treated the content as text would be noticed.
    std::string content(150000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteFile(source, content);
    // An old stamp, so that a target carrying the time of the copy itself could not be mistaken
    // for one that took over the source's time.
    ASSERT_EQ(KtrioSetFileGMTVAL(source.c_str(), nullptr, 1000000000u), QP_OK);

    struct Case {
        uint16_t targetFlags;
        bool writable;
    };
    const Case cases[] = {
        {KTRIO_OPEN_READ_WRITE, true}, {KTRIO_OPEN_READ, false},  // without 0x0004 the write permissions go
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targetFlags);
        const std::string target = dir / ("copy" + std::to_string(c.targetFlags));
        // The target exists already, and its old content must be gone entirely after the copy.
        WriteFile(target, "old and longer than nothing");
        ASSERT_EQ(KtrioCopy(source.c_str(), KTRIO_OPEN_READ, target.c_str(), c.targetFlags), QP_OK);
        EXPECT_EQ(ReadFile(target), content);
        uint32_t stamp = 0;
        ASSERT_EQ(KtrioGetFileGMTVAL(target.c_str(), nullptr, &stamp), QP_OK);
        EXPECT_EQ(stamp, 1000000000u);
        const auto perms = std::filesystem::status(target).permissions();
        // The write permission follows the target flags and not the source, which is writable in
        // both cases.
        EXPECT_EQ((perms & std::filesystem::perms::owner_write) != std::filesystem::perms::none, c.writable);
    }
}

TEST(Files, ACopyNeverHarmsTheTargetWhenItCannotBeMade)
{
    TempFolder dir;
    const std::string source = dir / "src.txt";
    const std::string target = dir / "dst.txt";
    WriteFile(source, "source");
    WriteFile(target, "target");
    // The missing source has to be noticed before the target is opened for writing, as that would
    // already have emptied it.
    EXPECT_EQ(KtrioCopy((dir / "none").c_str(), KTRIO_OPEN_READ, target.c_str(), KTRIO_OPEN_READ_WRITE),
              KTRIO_ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(target), "target");
    // Onto itself: refused before anything is cut.
    EXPECT_EQ(KtrioCopy(source.c_str(), KTRIO_OPEN_READ, source.c_str(), KTRIO_OPEN_READ_WRITE),
              KTRIO_ERR_ACCESS);
    EXPECT_EQ(ReadFile(source), "source");
    // A target whose folder is missing.
    EXPECT_EQ(KtrioCopy(source.c_str(), KTRIO_OPEN_READ, (dir / "no/dst.txt").c_str(), KTRIO_OPEN_READ_WRITE),
              KTRIO_ERR_COPY_TARGET);
}

TEST(Files, CopyPartialCopiesARangeAndStopsAtTheEnd)
{
    TempFolder dir;
    const std::string source = dir / "s.txt";
    const std::string target = dir / "t.txt";
    WriteFile(source, "0123456789");
    WriteFile(target, "abcdefghij");
    KtrioFileGuard in, out;
    ASSERT_EQ(_KtrioOpen(source.c_str(), KTRIO_OPEN_READ, &in.handle, 1), QP_OK);
    ASSERT_EQ(_KtrioOpen(target.c_str(), KTRIO_OPEN_READ_WRITE, &out.handle, 1), QP_OK);
    uint64_t copied = 0;
    // Takes "234" from offset 2 of the source and puts it at offset 5 of the target, which becomes
    // "abcde234ij". The bytes around the range are kept.
    EXPECT_EQ(KtrioCopyPartial(&in.handle, 2, 3, &out.handle, 5, &copied), QP_OK);
    EXPECT_EQ(copied, 3u);
    // Only "89" is left from offset 8, so 2 of the 5 bytes are copied to the start and the end is
    // reported. The bytes that were there are still written, giving "89cde234ij".
    EXPECT_EQ(KtrioCopyPartial(&in.handle, 8, 5, &out.handle, 0, &copied), KTRIO_ERR_EOF);
    EXPECT_EQ(copied, 2u);
    // A length of zero is no error, and it resets the count left by the previous call.
    EXPECT_EQ(KtrioCopyPartial(&in.handle, 0, 0, &out.handle, 0, &copied), QP_OK);
    EXPECT_EQ(copied, 0u);
    ASSERT_EQ(KtrioClose(&out.handle), QP_OK);
    EXPECT_EQ(ReadFile(target), "89cde234ij");
}

TEST(Files, MoveRenamesButNeverReplaces)
{
    TempFolder dir;
    const std::string a = dir / "a.txt";
    const std::string b = dir / "b.txt";
    WriteFile(a, "A");
    WriteFile(b, "B");
    // An existing target is refused, and both files keep their content.
    EXPECT_EQ(KtrioMove(a.c_str(), b.c_str()), KTRIO_ERR_ACCESS);
    EXPECT_EQ(ReadFile(a), "A");
    EXPECT_EQ(ReadFile(b), "B");

    const std::string c = dir / "c.txt";
    EXPECT_EQ(KtrioMove(a.c_str(), c.c_str()), QP_OK);
    EXPECT_FALSE(Exists(a));
    EXPECT_EQ(ReadFile(c), "A");

    EXPECT_EQ(KtrioMove(a.c_str(), (dir / "d.txt").c_str()), KTRIO_ERR_NOT_FOUND);
    // The source exists, but the folder of the target does not, and a file's move does not make
    // it. The folder move in the next test does make its parents. The source stays in place.
    EXPECT_EQ(KtrioMove(c.c_str(), (dir / "no/c.txt").c_str()), KTRIO_ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(c), "A");
}

TEST(Files, MoveTakesAFolderWithItsContentAndMakesItsParents)
{
    TempFolder dir;
    std::filesystem::create_directories(dir / "from/inner");
    WriteFile(dir / "from/inner/f.txt", "F");
    const std::string target = dir / "new/parents/to";
    // Neither "new" nor "new/parents" exists yet; the move makes both and then takes the folder
    // over with all it holds.
    ASSERT_EQ(KtrioMove((dir / "from").c_str(), target.c_str()), QP_OK);
    EXPECT_FALSE(Exists(dir / "from"));
    EXPECT_EQ(ReadFile(dir / "new/parents/to/inner/f.txt"), "F");

    // A folder cannot move into itself; the move leaves none of the folders it made for it.
    EXPECT_NE(KtrioMove(target.c_str(), (dir / "new/parents/to/made/here").c_str()), QP_OK);
    EXPECT_FALSE(Exists(dir / "new/parents/to/made"));
    EXPECT_TRUE(Exists(dir / "new/parents/to/inner/f.txt"));

    // Nor onto a folder that holds something.
    std::filesystem::create_directories(dir / "busy/x");
    // Only failure is asked for here, not a certain code. What the target folder held must
    // survive.
    EXPECT_NE(KtrioMove(target.c_str(), (dir / "busy").c_str()), QP_OK);
    EXPECT_TRUE(Exists(dir / "busy/x"));
}

TEST(Files, DatabaseLockExcludesOtherOpensUntilReleased)
{
    TempFolder dir;
    const std::string path = dir / "db.dat";
    WriteFile(path, "data");
    KtrioFileGuard first, second;
    // Both opens use no deny mode, which lets them stand side by side, so the refusals below can
    // come only from the database lock. The lock belongs to the handle: two handles of one process
    // exclude each other.
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ_WRITE, &first.handle, 1), QP_OK);
    ASSERT_EQ(_KtrioOpen(path.c_str(), KTRIO_OPEN_READ_WRITE, &second.handle, 1), QP_OK);
    ASSERT_EQ(KtrioDBLock(&first.handle, 0), QP_OK);
    EXPECT_EQ(KtrioDBLock(&second.handle, 0), KTRIO_ERR_LOCK);
    EXPECT_EQ(KtrioDBLock(&second.handle, 1), KTRIO_ERR_LOCK);  // retried, still held

    // The lock is advisory: the other open still reads and writes.
    char buffer[4];
    EXPECT_EQ(KtrioRead(&second.handle, 0, 4, buffer, nullptr), QP_OK);
    EXPECT_EQ(KtrioWrite(&second.handle, KTRIO_SEEK_SET, 0, 1, "D", nullptr), QP_OK);

    EXPECT_EQ(KtrioDBUnlock(&first.handle), QP_OK);
    EXPECT_EQ(KtrioDBLock(&second.handle, 0), QP_OK);
    // Released again so that the first handle can take the lock once more for the last step.
    EXPECT_EQ(KtrioDBUnlock(&second.handle), QP_OK);
    // Closing a handle drops its lock.
    ASSERT_EQ(KtrioDBLock(&first.handle, 0), QP_OK);
    ASSERT_EQ(KtrioClose(&first.handle), QP_OK);
    // The first handle was closed without an unlock, so success here shows that the close itself
    // gave the lock up.
    EXPECT_EQ(KtrioDBLock(&second.handle, 0), QP_OK);
}

// A name is eight hex digits, then a dot and the three letters of the extension: 12 characters, so
// the buffers need 13 with the terminator. The digits are read back as a number, and the second
// name must be exactly one higher, which keeps names apart even when the clock has not moved on.
TEST(Files, UniqueNamesCountUpWithinOneSecond)
{
    char first[13];
    char second[13];
    KtrioMakeUniqueName(first, "tmp", 0);
    KtrioMakeUniqueName(second, "tmp", 0);
    ASSERT_EQ(std::strlen(first), 12u);
    EXPECT_EQ(std::string(first + 8), ".tmp");
    const unsigned long a = std::strtoul(std::string(first, 8).c_str(), nullptr, 16);
    const unsigned long b = std::strtoul(std::string(second, 8).c_str(), nullptr, 16);
    EXPECT_EQ(b, a + 1);

    char plain[13];
    // Without an extension the dot goes too, leaving 8 characters. The letter given takes the
    // place of the first digit and does not lengthen the name.
    KtrioMakeUniqueName(plain, nullptr, 'q');
    EXPECT_EQ(std::strlen(plain), 8u);
    EXPECT_EQ(plain[0], 'q');
}
