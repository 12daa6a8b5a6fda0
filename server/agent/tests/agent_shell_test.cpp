// The shared agent shell's files: start-up reports of a daemon accumulate in an owner-only error file.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "server/agent/shell/shell_messages.h"
#include "server/agent/shell/shell_process.h"
#include "server/agent/tests/agent_test_folder.h"
#include "server/agent/tests/test_shell_profile.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The error file's path hangs on QP_ROOT, so it is set before the first report and cleared again
// after daemon mode is switched off, for the sake of tests that run later in the process.
TEST(AgentShellTest, DaemonReportsAppendToAnOwnerOnlyErrorFile)
{
    matest::TempFolder root;
    ASSERT_EQ(setenv("QP_ROOT", root.str().c_str(), 1), 0);
    AppSetDaemonMode(true);
    AppReportError(1, "first failure", 0, nullptr);
    AppReportError(2, "second\nline", 0, nullptr);
    AppSetDaemonMode(false);
    unsetenv("QP_ROOT");

    const std::string path = root.str() + QPTEST_ERROR_FILE;
    // Each report opens with an empty line and every line in it gets the prefix, so "second\nline"
    // comes out as two prefixed lines after the first report.
    EXPECT_EQ(ReadAll(path), "\nQPTEST: first failure\n\nQPTEST: second\nQPTEST: line\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The part before the last "/" is the file's folder, which must be closed to others as well.
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
