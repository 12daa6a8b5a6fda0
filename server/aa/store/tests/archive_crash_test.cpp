// A child process appends in a loop and is killed with SIGKILL at random moments. After each kill the file
// opens, verifies or repairs to a verified state, and every append the child reported as done reads back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include "server/aa/store/archive_codes.h"
#include "server/aa/store/archive_file.h"
#include "server/aa/store/tests/store_test_folder.h"

namespace {

ArchiveKey Key(uint32_t tag)
{
    ArchiveKey key{};
    key.part1 = 1000 + tag / 3;  // runs of one second, too
    key.part2 = tag;
    return key;
}

std::string Payload(uint32_t tag) { return std::string(50 + tag % 700, static_cast<char>('A' + tag % 26)); }

// Appends tags from `first` on, reporting each finished one on `out`; never returns.
[[noreturn]] void AppendForever(const std::string& path, uint32_t first, int out)
{
    ArchiveFile file;
    if (ArcFileOpen(path.c_str(), &file) != 0) _exit(2);
    for (uint32_t tag = first;; ++tag) {
        std::string data = Payload(tag);
        if (ArcFileAppendSegment(&file, Key(tag), data.data(), static_cast<uint32_t>(data.size())) != 0) _exit(3);
        if (write(out, &tag, sizeof tag) != sizeof tag) _exit(4);
    }
}

TEST(ArchiveCrash, KilledAppendsLoseNothingReported)
{
    StoreTestFolder folder;
    const std::string path = folder.Path("00000001.maf");
    {
        ArchiveFile file;
        ASSERT_EQ(ArcFileCreate(path.c_str(), &file), 0);
        ASSERT_EQ(ArcFileClose(&file), 0);
    }
    std::mt19937 random(12345);
    std::set<uint32_t> reported;
    uint32_t next = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            AppendForever(path, next, pipeEnds[1]);
        }
        close(pipeEnds[1]);
        // Let a random number of appends finish, then kill the child wherever it is.
        uint32_t wanted = 5 + random() % 40, tag = 0;
        for (uint32_t i = 0; i < wanted && read(pipeEnds[0], &tag, sizeof tag) == sizeof tag; ++i) reported.insert(tag);
        usleep(random() % 2000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself: " << status;
        while (read(pipeEnds[0], &tag, sizeof tag) == sizeof tag) reported.insert(tag);
        close(pipeEnds[0]);

        ArchiveFile file;
        ASSERT_EQ(ArcFileOpen(path.c_str(), &file), 0);
        if (ArcFileVerify(&file) != 0) {
            ASSERT_EQ(ArcFileRepair(&file), 0);
        }
        ASSERT_EQ(ArcFileVerify(&file), 0);
        std::string buffer(1000, '\0');
        for (uint32_t t : reported) {
            uint32_t n = 0;
            ASSERT_EQ(ArcFileReadSegment(&file, Key(t), buffer.data(), 1000, &n), 0) << t;
            EXPECT_EQ(buffer.substr(0, n), Payload(t));
        }
        ASSERT_EQ(ArcFileClose(&file), 0);
        next = *reported.rbegin() + 10;  // past anything the child may have stored unreported
    }
}

}  // namespace
