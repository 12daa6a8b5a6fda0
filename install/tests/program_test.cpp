// The installer program under Wine: packages made by the agent's package builder extract byte for byte
// into %TEMP%\QPCS and start their setup program; corrupt packages are refused before anything is
// written. Message boxes are found by caption, read and closed by the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/extractor/archive.h"
#include "install/tests/raw_package.h"

namespace {

using namespace extractortest;
namespace fs = std::filesystem;

// Unix paths from CTest as Wine sees them.
fs::path FromEnvironment(const char* name)
{
    // The variable is tested before use because a std::string must not be built from a null
    // pointer; an unset variable gives an empty path.
    std::string value = std::getenv(name) ? std::getenv(name) : "";
    // Wine shows the Unix root as drive Z:, so "/build/pkg" becomes "Z:\build\pkg".
    if (!value.empty() && value[0] == '/') value = "Z:" + value;
    for (char& c : value)
        if (c == '/') c = '\\';
    return fs::path(value);
}

// A file that cannot be opened reads as empty instead of failing, which WaitForRecord relies on
// while the record is being moved into place.
Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const Bytes& bytes)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a caller starts it as a program.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Answers every message box of one process with one of the given captions: records its text and
// presses OK, once per box (a pressed box stays on screen until its process has handled the press, which
// under load takes longer than one look). Boxes of other processes (tests running beside this one) are
// left alone.
class BoxAnswerer {
public:
    BoxAnswerer(DWORD processId, std::vector<std::string> captions)
        : processId_(processId), captions_(std::move(captions))
    {
        // Started in the constructor body, when the members the thread uses are all initialised.
        // The thread keeps a pointer to this object, so the object must stay in place until the
        // destructor has joined it.
        thread_ = std::thread([this] {
            while (!stop_) {
                EnumWindows(&BoxAnswerer::Visit, LPARAM(this));
                Sleep(50);
            }
        });
    }
    ~BoxAnswerer()
    {
        // The flag must be set before the join, or the loop would never end. The thread notices it
        // after its current look and a sleep of at most about 50 ms.
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> texts()
    {
        // Returns a copy made under the lock, because the thread may still be adding texts.
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    // Called by EnumWindows for each top-level window, with the answerer passed through LPARAM. It
    // returns TRUE on every path, since FALSE would end the enumeration and hide the remaining
    // windows.
    static BOOL CALLBACK Visit(HWND window, LPARAM self)
    {
        auto* answerer = reinterpret_cast<BoxAnswerer*>(self);
        char className[64] = {}, caption[512] = {};
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != answerer->processId_) return TRUE;
        GetClassNameA(window, className, sizeof className);
        GetWindowTextA(window, caption, sizeof caption);
        // "#32770" is the window class of Windows dialogs, message boxes included. A box that is
        // not visible yet is left for a later look.
        if (std::string(className) != "#32770" || !IsWindowVisible(window)) return TRUE;
        for (const std::string& wanted : answerer->captions_) {
            if (wanted != caption) continue;
            // The insert reports false for a window answered on an earlier look, so its text is
            // not recorded twice.
            if (!answerer->answered_.insert(window).second) break;
            char text[1024] = {};
            // The text has to be read before OK is posted, since the press makes the box go away.
            GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
            {
                std::lock_guard lock(answerer->mutex_);
                answerer->texts_.push_back(text);
            }
            // Posted rather than sent, so this thread does not wait for the other process to
            // handle the press.
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            break;
        }
        return TRUE;
    }

    DWORD processId_;
    std::vector<std::string> captions_;
    // Guards texts_, which the test thread and the answering thread share.
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::set<HWND> answered_;  // the answering thread's own
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct PackageRun {
    // Stays at this value when the process could not be started, and so matches neither the 0 nor
    // the 1 the tests expect.
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
    std::vector<std::string> boxes;
};

class ExtractorProgram : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        char temp[MAX_PATH] = {};
        GetTempPathA(sizeof temp, temp);
        // The test's name and the process id keep tests that run side by side out of each other's
        // folders.
        folder_ = fs::path(temp) / ("qp_extractor_" + std::string(info->name()) + "_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "temp");
        packages_ = FromEnvironment("QP_EXTRACTOR_PACKAGES");
    }
    void TearDown() override
    {
        // The overload with an error code does not throw. The setup program is not waited for, so
        // it may still be running from this folder, and Windows does not delete a running program.
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    fs::path Extracted() const { return folder_ / "temp" / "QPCS"; }
    fs::path Record() const { return folder_ / "record.txt"; }

    // Runs the package with its own temporary folder, answering its boxes; waits for it to end.
    PackageRun RunPackage(const fs::path& package)
    {
        const fs::path copy = folder_ / "installer.exe";
        EXPECT_TRUE(CopyFileA(package.string().c_str(), copy.string().c_str(), FALSE));
        const std::string temp = (folder_ / "temp").string() + "\\";
        // Set in the test's own environment, which the child inherits because CreateProcessA gets
        // a null environment below. This puts the QPCS folder under folder_, where Extracted()
        // looks.
        SetEnvironmentVariableA("TEMP", temp.c_str());
        SetEnvironmentVariableA("TMP", temp.c_str());
        SetEnvironmentVariableA("QP_STANDIN_RECORD", Record().string().c_str());

        // The output file reaches the child only if its handle is inheritable and CreateProcessA
        // is told to inherit handles; both are needed.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const fs::path outputPath = folder_ / "stdout.txt";
        HANDLE output = CreateFileA(outputPath.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(output, INVALID_HANDLE_VALUE);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION process{};
        // The quotes keep a path with blanks together as one argument, and CreateProcessA takes a
        // writable buffer, hence data().
        std::string line = "\"" + copy.string() + "\"";
        PackageRun run;
        const BOOL started = CreateProcessA(copy.string().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            folder_.string().c_str(), &startup, &process);
        // The child has its own inherited handle by now, so closing this one does not cut off its
        // output.
        CloseHandle(output);
        EXPECT_TRUE(started);
        if (!started) return run;
        {
            // A message box blocks the installer until it is answered, so the answerer must be
            // running during the wait. After a timeout the exit code reads as 259 (STILL_ACTIVE),
            // which also fails the callers' checks.
            BoxAnswerer answerer(process.dwProcessId, {"Error", "Quillpost Setup"});
            EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
            GetExitCodeProcess(process.hProcess, &run.exitCode);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            // Each text is stored before its OK is posted, so once the process has ended the texts
            // of all answered boxes are here.
            run.boxes = answerer.texts();
        }
        const Bytes text = ReadAll(outputPath);
        run.output.assign(text.begin(), text.end());
        return run;
    }

    // The stand-in setup program's record, once it has written it (it is not waited for by the installer).
    // A complete record is never empty: one that reads empty is still being renamed into place by the
    // other process, and is read again.
    std::string WaitForRecord()
    {
        Bytes text;
        // Gives up after 600 looks 50 ms apart, about 30 seconds, and then returns an empty text
        // in which the callers' searches fail.
        for (int i = 0; i < 600 && text.empty(); ++i) {
            if (fs::exists(Record())) text = ReadAll(Record());
            if (text.empty()) Sleep(50);
        }
        return std::string(text.begin(), text.end());
    }

    fs::path folder_;
    fs::path packages_;
};

// The order matters: the position in this list is the number expected in the progress lines. The
// same relative paths serve for the extracted files and for the originals under "software".
const char* const kFiles[] = {"client\\win32\\imcsEN.dll", "client\\win32\\setup.exe", "client\\win32\\data\\random.bin",
                              "client\\win32\\data\\text.txt", "client\\win32\\data\\empty.txt"};

std::string ToLower(std::string text)
{
    // The cast is needed because tolower is undefined for negative values other than EOF, which a
    // signed char can hold.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(ExtractorProgram, ExtractsEveryFileAndStartsSetupWithUpdate)
{
    for (const char* package : {"good.exe", "vdnqpst.exe"}) {
        SCOPED_TRACE(package);
        // Both packages run in one folder, so files and record of the first must go, or the second
        // could pass on them.
        fs::remove_all(folder_ / "temp");
        fs::remove(Record());
        // A file of an earlier run is gone before setup starts.
        fs::create_directories(Extracted() / "client");
        WriteAll(Extracted() / "client" / "stale.dll", {1, 2, 3});

        const PackageRun run = RunPackage(packages_ / package);
        EXPECT_EQ(run.exitCode, 0u);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
        const std::string record = WaitForRecord();
        EXPECT_NE(record.find("args=/update\n"), std::string::npos) << record;
        const std::string program = (Extracted() / "client" / "win32" / "setup.exe").string();
        // Compared without case because Windows paths ignore it and the started program may report
        // its own path in another spelling.
        EXPECT_NE(ToLower(record).find(ToLower("program=" + program + "\n")), std::string::npos) << record;
        EXPECT_FALSE(fs::exists(Extracted() / "client" / "stale.dll"));
        for (size_t i = 0; i < std::size(kFiles); ++i) {
            SCOPED_TRACE(kFiles[i]);
            EXPECT_EQ(ReadAll(Extracted() / kFiles[i]), ReadAll(packages_ / "software" / kFiles[i]));
            // For the first file this is "Extracting file 1 of 5: client\win32\imcsEN.dll"; the 5
            // has to follow the length of kFiles.
            const std::string line = "Extracting file " + std::to_string(i + 1) + " of 5: " + kFiles[i];
            EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
        }
    }
}

TEST_F(ExtractorProgram, RunsACommandWithoutBlankWithEmptyArguments)
{
    const PackageRun run = RunPackage(packages_ / "noargs.exe");
    EXPECT_EQ(run.exitCode, 0u);
    const std::string record = WaitForRecord();
    // The line end right after "args=" is what proves the arguments empty; "args=/update" would
    // not match.
    EXPECT_NE(record.find("args=\n"), std::string::npos) << record;
}

TEST_F(ExtractorProgram, RefusesCorruptPackagesBeforeWritingAnything)
{
    const Bytes program = ReadAll(packages_ / "Extractor.exe");
    // WriteRawPackage puts the trailer behind these bytes; without them no package below could
    // start at all.
    ASSERT_FALSE(program.empty());
    struct Case {
        const char* what;
        RawPackage raw;
    };
    // Each case changes one field and keeps the working defaults of RawPackage for the rest. The
    // cases with a bad name keep a good "setup.exe" as first entry, so the command still names an
    // entry and the refusal comes from the bad name.
    const Case cases[] = {
        {"no magic", {.magic = "QPAUEXTRACTOX"}},
        {"count 251", {.entries = std::vector<std::pair<std::string, int64_t>>(251, {"setup.exe", -1})}},
        {"name of 240 bytes", {.entries = {{"setup.exe", -1}, {std::string(240, 'a'), -1}}}},
        {"position past the file", {.entries = {{"setup.exe", 0x7FFFFFFF}}}},
        {"'..' name", {.entries = {{"setup.exe", -1}, {"..\\..\\evil.exe", -1}}}},
        {"absolute name", {.entries = {{"setup.exe", -1}, {"C:\\evil.exe", -1}}}},
        {"command naming no entry", {.command = "cmd.exe /c echo"}},
    };
    const fs::path package = folder_ / "corrupt.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(package, WriteRawPackage(program, c.raw));
        const PackageRun run = RunPackage(package);
        EXPECT_EQ(run.exitCode, 1u);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_EQ(run.boxes[0],
                  "Setup was unable to extract the necessary files. Compressed setup file is corrupt.");
        EXPECT_FALSE(fs::exists(Extracted()));
        // "..\..\evil.exe" taken from temp\QPCS leads two levels up, exactly to this path.
        EXPECT_FALSE(fs::exists(folder_ / "evil.exe"));
    }
}

TEST_F(ExtractorProgram, RefusesAPackageWithoutLanguageLibrary)
{
    const PackageRun run = RunPackage(packages_ / "nolang.exe");
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], "Setup cannot find valid language resource. Compressed setup file may be corrupt.");
    EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(ExtractorProgram, DamagedStreamShowsTheFailureAndStartsNoSetup)
{
    Bytes data = ReadAll(packages_ / "good.exe");
    const fs::path good = folder_ / "good.exe";
    WriteAll(good, data);
    // The archive reader runs here inside the test itself. FindEntryOffset takes no archive
    // argument and works on the one opened last, so this call has to come first.
    ASSERT_TRUE(OpenArchive(good.string().c_str(), nullptr));
    const int64_t offset = FindEntryOffset("client\\win32\\data\\random.bin");
    ASSERT_GT(offset, 0);
    // Flipping bits with a non-zero mask changes the byte whatever it was. The entry's stream must
    // be longer than 50000 bytes for the damage to land in it. The trailer stays intact, so the
    // package opens normally and fails during extraction, with a different message from the one
    // for corrupt packages.
    data[size_t(offset) + 50000] ^= 0x55;
    const fs::path damaged = folder_ / "damaged.exe";
    WriteAll(damaged, data);

    const PackageRun run = RunPackage(damaged);
    EXPECT_EQ(run.exitCode, 1u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0],
              "Setup could not extract its files. The setup file may be damaged; please download it again.");
    Sleep(500);  // a started setup would have written its record by now
    EXPECT_FALSE(fs::exists(Record()));
}

}  // namespace
