// The installer package as the running agent makes it at start-up and serves it to clients: fetched as
// client/win32/vdnqpst.exe, it reads back and extracts byte for byte with the installer's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "install/extractor/archive.h"
#include "install/tests/raw_package.h"
#include "server/base/field_allocator.h"
#include "server/base/result_codes.h"
#include "server/base/tests/temp_folder.h"
#include "server/directory/tests/directory_test_env.h"
#include "tests/fixtures/agents/agent_directory_setup.h"
#include "tests/fixtures/agents/agent_process.h"
#include "tests/fixtures/agents/protocol_client.h"

namespace {

using namespace dirtest;
using extractortest::Bytes;
using extractortest::Pattern;

// The directory server is set up once for the suite, while `folder_` belongs to the single test
// and holds the agent's log, its output, the fetched package and the extracted files.
class AgentPackageTest : public DirectorySuite {
  protected:
    static void SetUpTestSuite()
    {
        // Memory is initialised before the base class sets up and cleaned up after it has torn
        // down, so the two functions mirror each other.
        MemoryInit();
        DirectorySuite::SetUpTestSuite();
        // A fatal assertion in the base set-up only returns from that function, so it has to be
        // asked for here before `slapd_` is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(slapd_->AddLdif(matest::AgentSystemLdif(slapd_->suffix(), "vqpServices: 1\nvqpClientDownload: 1\n")));
    }
    static void TearDownTestSuite()
    {
        DirectorySuite::TearDownTestSuite();
        MemoryCleanup();
    }

    void WriteSoftware(const std::string& relative, const Bytes& content) const
    {
        // `relative` must not start with a separator, because joining an absolute path would
        // replace the folder in front of it.
        const auto path = std::filesystem::path(root_->path()) / "opt/varden/quillpost/software" / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the content is on disk when
        // the function returns.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
    }

    TempFolder folder_;
};

Bytes ReadAll(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as empty, which then shows up as a mismatch with the
    // expected bytes.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(AgentPackageTest, ServesAPackageTheInstallerExtracts)
{
    const Bytes program = {'M', 'Z', 'p', 'r', 'o', 'g'};
    const std::pair<std::string, Bytes> files[] = {
        {"client/win32/setup.exe", Pattern(3000, 1)},
        {"client/win32/imcsEN.dll", Pattern(9000, 2)},
        {"client/win32/data/text.txt", Bytes(40000, 'q')},
    };
    // The program, the listed files and files.txt must be in place before StartAgent, since the
    // package is made during start-up.
    WriteSoftware("client/win32/extract.ex_", program);
    std::string list;
    for (const auto& [name, bytes] : files) {
        WriteSoftware(name, bytes);
        list += name + "\r\n";
    }
    WriteSoftware("client/win32/files.txt", Bytes(list.begin(), list.end()));

    const uint16_t port = matest::FreePort();
    auto agent = matest::StartAgent(matest::AgentSwitches(*slapd_, "cn=ma,ou=srv,ou=system," + slapd_->suffix(), port,
                                                          folder_.path() + "/log"),
                                    port, folder_.path() + "/out.txt");
    ASSERT_NE(agent, nullptr);
    matest::Connection c(port);
    ASSERT_TRUE(c.Send("GET /client/win32/vdnqpst.exe HTTP/1.0\r\n\r\n"));
    const auto reply = c.Read();
    ASSERT_EQ(reply.status, 200) << reply.head;
    // The body may arrive in part with the head, so what follows until the end of the connection
    // is appended.
    const std::string body = reply.body + c.ReadToEnd();
    EXPECT_EQ(agent->Stop(), 0);

    const std::string package = folder_.path() + "/vdnqpst.exe";
    std::ofstream(package, std::ios::binary) << body;
    // The package begins with the bytes of extract.ex_ unchanged.
    ASSERT_EQ(Bytes(body.begin(), body.begin() + program.size()), program);
    ASSERT_TRUE(OpenArchive(package.c_str(), nullptr));
    char command[EXTRACTOR_COMMAND_SIZE];
    GetSetupCommand(command, sizeof command);
    // Names listed with '/' are stored with '\', and the command uses the stored form.
    EXPECT_STREQ(command, "client\\win32\\setup.exe /update");
    ASSERT_EQ(GetArchiveCount(), std::size(files));
    const std::string out = folder_.path() + "/out";
    ASSERT_EQ(ExtractAllFiles(out.c_str()), QP_OK);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(out + "/" + name), bytes);
    }
}

}  // namespace
