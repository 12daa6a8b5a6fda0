// The file-copy library under Wine against a real HTTP and HTTPS server on 127.0.0.1: the exports,
// statuses, progress messages, redirects, the proxy form, packed files, containers with their variant
// parts and resume, and a hostile server whose names and blocks must not get through.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>

#include "download_server.h"
#include "install/hostxfer/http_engine.h"
#include "install/hostxfer/local_files.h"

using hxtest::DownloadServer;
using packtest::Bytes;

namespace {

// The transfer type that selects HTTP in the exports. The tests also pass 2 for FTP, and 0, 3 and
// 77 as types that must do nothing.
constexpr WORD kHttp = 1;

using Messages = std::vector<std::pair<unsigned, unsigned>>;

// Gives each test its own server folder "srv\" and target folder "local\" under one TempFolder.
// Tests connect and copy through the DLL's exports with Connect and Copy, or through the engine
// linked into the test with CopyWithSelector, and then compare the local files and the server's
// request log.
class Download : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Only "local\" is made here; the DownloadServer creates "srv\" itself.
        CreateDirectoryA(local_.c_str(), nullptr);
        server_ = std::make_unique<DownloadServer>(root_);
    }
    void TearDown() override
    {
        // A test may have connected through the export, through the engine or through both, so
        // both are disconnected. This happens while the server still runs, as server_ is destroyed
        // only with the fixture.
        x_.DisconnectIP(kHttp);
        HttpDisconnect();
    }

    // The folder chooses the server's behaviour: "s404" makes it answer with that status, "echo"
    // makes it return the request as the body. The port is the plain one; HTTPS is reached only
    // through a redirect.
    WORD Connect(const std::string& folder) const
    {
        return x_.ConnectIP(("127.0.0.1/" + folder).c_str(), kHttp, server_->plainPort());
    }
    // An empty `into` stands for local_. The result is the library's code, 0 for success.
    WORD Copy(const char* remote, HWND window = nullptr, int compareTime = 0, int* redirected = nullptr,
              const std::string& into = "") const
    {
        return x_.CopyFileIP(remote, (into.empty() ? local_ : into).c_str(), kHttp, window, compareTime,
                             nullptr, redirected);
    }
    // The engine itself, for the variant selector that the single-file export does not pass.
    XFER_RESULT CopyWithSelector(const std::string& folder, int selector, const std::string& into) const
    {
        const std::string text = "127.0.0.1/" + folder;
        // A non-zero result is a failure and is passed on, so a caller sees the connect error in
        // place of a copy result.
        if (XFER_RESULT rc = HttpConnect(text.c_str(), server_->plainPort())) return rc;
        return HttpCopyFile("SetupIP.fil", into.c_str(), nullptr, 0, nullptr, selector, nullptr);
    }
    // Uses EXPECT because the fatal ASSERT macros need a function returning void. A missing file
    // therefore gives a failure and empty bytes, and the test goes on.
    Bytes Local(const std::string& name) const
    {
        Bytes bytes;
        EXPECT_TRUE(hxtest::ReadFileBytes(local_ + name, &bytes)) << name;
        return bytes;
    }
    // Creates one level only and ignores the result, so a folder that already exists is simply
    // reused.
    std::string Subfolder(const std::string& name) const
    {
        const std::string path = local_ + name + "\\";
        CreateDirectoryA(path.c_str(), nullptr);
        return path;
    }

    // The order of these members matters: root_ and local_ are built from folder_, and destruction
    // runs in reverse, so the server is told to quit before its folder is removed.
    hxtest::TempFolder folder_{"download"};
    std::string root_ = folder_.path() + "srv\\";
    std::string local_ = folder_.path() + "local\\";
    std::unique_ptr<DownloadServer> server_;
    const hxtest::HostXfer& x_ = hxtest::Library();
};

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Sets only the last-write time, in FILETIME units of 100 nanoseconds; the null arguments leave
// the creation and access times alone. The file must exist.
void SetTime(const std::string& path, uint64_t time)
{
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const FILETIME value{DWORD(time), DWORD(time >> 32)};
    SetFileTime(file, nullptr, nullptr, &value);
    CloseHandle(file);
}

}  // namespace

// Unknown types must return 0 without any effect. A return of 0 alone proves little, since
// FindFileIP also gives 0 for a missing file, so the checks at the end require an empty local
// folder and an empty request log.
TEST_F(Download, ExportsAnswerByNameAndOrdinalAndIgnoreOtherTypes)
{
    EXPECT_TRUE(x_.ordinalsMatch);
    server_->Put("a.txt", packtest::ToBytes("alpha"));
    const std::string text = "127.0.0.1/";
    uint32_t time[2] = {}, first = 0, second = 0, count = 0;
    for (WORD type : {WORD(0), WORD(3), WORD(77)}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(x_.ConnectIP(text.c_str(), type, server_->plainPort()), 0);
        EXPECT_EQ(x_.CopyFileIP("a.txt", local_.c_str(), type, nullptr, 0, nullptr, nullptr), 0);
        EXPECT_EQ(x_.FindFileIP("a.txt", type), 0);
        EXPECT_EQ(x_.GetOneFileInfoIP("a.txt", nullptr, type, time, &first, &second), 0);
        EXPECT_EQ(x_.CreateFilesetIP("", "list.txt", &count, type, 0, 0), 0);
        EXPECT_EQ(x_.DisconnectIP(type), 0);
    }
    // The fileset calls and the find call of the FTP type send nothing either.
    EXPECT_EQ(x_.FindFileIP("a.txt", 2), 0);
    EXPECT_EQ(x_.CreateFilesetIP("", "list.txt", &count, 2, 0, 0), 0);
    EXPECT_EQ(x_.CopyFilesetIP("list.txt", local_.c_str(), 2, 0, nullptr, nullptr, 0, -1, nullptr), 0);
    EXPECT_TRUE(hxtest::ListFiles(local_).empty());
    EXPECT_TRUE(server_->Requests().empty());
}

// Maps each server answer to a result code: 404 gives 200, 403 gives 201, 503 gives 117, and 410
// and 500 share 202. In the "nolen" case the whole body arrives but no percentage is reported, and
// "flood" ends with 106 and no file.
TEST_F(Download, StatusesDecideTheResultAndTheFile)
{
    const Bytes content = packtest::Content(5000, 1);
    server_->Put("a.txt", content);
    struct Case {
        const char* folder;
        WORD rc;
        bool written;
        bool progress;  // percentages before the final message
    };
    const Case cases[] = {
        {"", 0, true, true},         {"s404", 200, false, false},  {"s403", 201, false, false},
        {"s503", 117, false, false}, {"s410", 202, false, false},  {"s500", 202, false, false},
        {"nolen", 0, true, false},   {"flood", 106, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // A folder per case, so that a file written by an earlier case cannot satisfy the Exists
        // check.
        const std::string into = Subfolder(std::string("case") + c.folder);
        hxtest::ProgressWindow window;
        // Connecting succeeds even for the failing folders; the status shows only when a file is
        // requested.
        ASSERT_EQ(Connect(c.folder), 0);
        EXPECT_EQ(Copy("a.txt", window.handle(), 0, nullptr, into), c.rc);
        EXPECT_EQ(hxtest::Exists(into + "a.txt"), c.written);
        const Messages messages = window.Messages();
        // A failed copy sends no message at all, not even the final one, so a caller has to rely
        // on the return code.
        if (!c.written) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        Bytes got;
        hxtest::ReadFileBytes(into + "a.txt", &got);
        EXPECT_EQ(got, content);
        // Percentages are partly posted, so they may reach the window after the final message.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), std::make_pair(unsigned(WM_USER + 1), 0u)), 1);
        // Exactly one entry is the final message, so a longer list means that percentages came
        // too.
        EXPECT_EQ(messages.size() > 1, c.progress);
    }
}

TEST_F(Download, ProgressRisesToOneHundredAndFirstTextHoldsTheBodyStart)
{
    const Bytes content = packtest::Content(50000, 2);
    server_->Put("big.bin", content);
    hxtest::ProgressWindow window;
    ASSERT_EQ(Connect(""), 0);
    // Room for 1024 characters and the terminator.
    char firstText[1025];
    ASSERT_EQ(x_.CopyFileIP("big.bin", local_.c_str(), kHttp, window.handle(), 0, firstText, nullptr), 0);
    EXPECT_EQ(Local("big.bin"), content);
    // The first text is the start of the body: the bytes that came with the headers.
    const std::string text = firstText;
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 1024u);
    // How much of the body comes with the headers varies, and the text ends at its first zero
    // byte, so only a prefix of the length received is compared.
    EXPECT_EQ(text, std::string(content.begin(), content.begin() + long(text.size())));
    const Messages messages = window.Messages();
    // One final message; the percentages (sent or posted) rise in the order they were made, up to 100.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::make_pair(unsigned(WM_USER + 1), 0u)), 1);
    std::vector<unsigned> percentages;
    for (const auto& [message, value] : messages)
        if (message == WM_USER + 2) percentages.push_back(value);
    // With fewer values the check for rising order would say little. Equal neighbours are allowed
    // by is_sorted.
    ASSERT_GE(percentages.size(), 3u);
    EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
    EXPECT_EQ(percentages.back(), 100u);
}

// A remote folder name (empty, or ending in a separator) is fetched into the local path itself.
TEST_F(Download, RemoteFolderIsWrittenToTheLocalPathItself)
{
    // The echo folder returns the request as the body, so the local file shows what the library
    // sent.
    ASSERT_EQ(Connect("echo"), 0);
    struct Case {
        const char* remote;
        const char* requestLine;
    };
    const Case cases[] = {
        {"", "GET /echo/ HTTP/1.0"},
        {"sub\\", "GET /echo/sub/ HTTP/1.0"},
        {"sub/inner/", "GET /echo/sub/inner/ HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        // The local argument is a complete file path here and not a folder, because the remote
        // name supplies no file name.
        const std::string target = local_ + "index.txt";
        ASSERT_EQ(x_.CopyFileIP(c.remote, target.c_str(), kHttp, nullptr, 0, nullptr, nullptr), 0);
        // rfind with position 0 tests for a prefix. The added "\r\n" makes the whole request line
        // count, so "/echo/" cannot pass for "/echo/sub/".
        EXPECT_EQ(Text(Local("index.txt")).rfind(std::string(c.requestLine) + "\r\n", 0), 0u);
    }
    // Each case overwrote the same file, and no "sub" folder was created locally.
    EXPECT_EQ(hxtest::ListFiles(local_), std::vector<std::string>{"index.txt"});
}

TEST_F(Download, CompareTimeLeavesAnEqualFileAlone)
{
    server_->Put("a.txt", packtest::ToBytes("from the server"));
    ASSERT_EQ(Connect("lm"), 0);
    // The first copy gives the local file the server's time, which the steps below reuse.
    ASSERT_EQ(Copy("a.txt"), 0);
    const uint64_t serverTime = hxtest::LastWriteTime(local_ + "a.txt");
    // LastWriteTime returns 0 on failure, which would make the later comparisons meaningless.
    ASSERT_NE(serverTime, 0u);

    // The replacement has 5 bytes against the server's 15. With the time set back to the server's,
    // the file is still left alone, so equal times decide and a differing size does not matter.
    hxtest::WriteFileBytes(local_ + "a.txt", packtest::ToBytes("local"));
    SetTime(local_ + "a.txt", serverTime);
    hxtest::ProgressWindow window;
    EXPECT_EQ(Copy("a.txt", window.handle(), 1), 0);
    EXPECT_EQ(Text(Local("a.txt")), "local");
    // A skipped copy still reports its end with the final message, but sends no percentages.
    EXPECT_EQ(window.Messages(), (Messages{{WM_USER + 1, 0}}));

    // A different time, or no comparison, fetches it again.
    SetTime(local_ + "a.txt", serverTime - 10000000);
    EXPECT_EQ(Copy("a.txt", nullptr, 1), 0);
    EXPECT_EQ(Text(Local("a.txt")), "from the server");
    hxtest::WriteFileBytes(local_ + "a.txt", packtest::ToBytes("local"));
    SetTime(local_ + "a.txt", serverTime);
    EXPECT_EQ(Copy("a.txt"), 0);
    EXPECT_EQ(Text(Local("a.txt")), "from the server");
}

TEST_F(Download, RedirectToHttpsRepeatsTheRequestOverTls)
{
    // The first request goes to the plain port and is redirected to the TLS port under the name
    // localhost; the echoed Host header proves which server address the repeated request used.
    ASSERT_EQ(Connect("tls302/echo"), 0);
    int redirected = 0;
    ASSERT_EQ(Copy("f.txt", nullptr, 0, &redirected), 0);
    EXPECT_EQ(redirected, 1);
    const std::string echoed = Text(Local("f.txt"));
    EXPECT_EQ(echoed.rfind("GET /tls302/echo/f.txt HTTP/1.0\r\nHost: localhost:" +
                               std::to_string(server_->tlsPort()) + "\r\n",
                           0),
              0u)
        << echoed;
    // The redirect's host, port and scheme stay in force for the next copy.
    redirected = 0;
    ASSERT_EQ(Copy("g.txt", nullptr, 0, &redirected), 0);
    EXPECT_EQ(redirected, 0);
    // The plain port appears once only: g.txt went straight to TLS, without a second redirect.
    EXPECT_EQ(server_->Requests(), (std::vector<std::string>{"plain GET /tls302/echo/f.txt HTTP/1.0 -",
                                                             "tls GET /tls302/echo/f.txt HTTP/1.0 -",
                                                             "tls GET /tls302/echo/g.txt HTTP/1.0 -"}));
}

// Each case must end with an error and no file, and the number of requests shows how far the copy
// got. "loop" makes 11: the first request and ten followed redirects. "ip302/echo" makes 1, the
// plain request, as the TLS connection fails before a request is sent.
TEST_F(Download, RedirectsThatMustNotBeFollowed)
{
    struct Case {
        const char* folder;
        WORD rc;
        size_t requests;
    };
    const Case cases[] = {
        {"tohttp", 112, 2},      // HTTPS that sends the copy back to plain HTTP
        {"loop", 202, 11},       // ten redirects are the most a copy follows
        {"ip302/echo", 112, 1},  // the certificate does not name 127.0.0.1: no request reaches the server
    };
    // The log keeps growing over the cases, so each is measured by its difference: totals of 2, 13
    // and 14 give 2, 11 and 1.
    size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(Connect(c.folder), 0);
        EXPECT_EQ(Copy("f.txt"), c.rc);
        EXPECT_FALSE(hxtest::Exists(local_ + "f.txt"));
        const size_t now = server_->Requests().size();
        EXPECT_EQ(now - before, c.requests);
        before = now;
    }
}

TEST_F(Download, ProxyGetsTheAbsoluteForm)
{
    // The part before ';' names the target host and folder, the part after it the proxy to connect
    // to. Host names under .example are reserved, so the copy can succeed only by way of
    // 127.0.0.1.
    const std::string text = "mirror.example/proxy/echo;127.0.0.1";
    ASSERT_EQ(x_.ConnectIP(text.c_str(), kHttp, server_->plainPort()), 0);
    ASSERT_EQ(Copy("sub\\f.txt"), 0);
    const std::string port = std::to_string(server_->plainPort());
    // A proxy needs the full URL in the request line. The backslash of the remote name is sent as
    // '/', and the port given to ConnectIP appears in both the URL and the Host header.
    EXPECT_EQ(Text(Local("f.txt"))
                  .rfind("GET http://mirror.example/proxy/echo/sub/f.txt HTTP/1.0\r\nHost: "
                         "mirror.example:" +
                             port + "\r\n",
                         0),
              0u);
    // Without the proxy the same folder is refused by the server's proxy check.
    ASSERT_EQ(Connect("proxy/echo"), 0);
    EXPECT_EQ(Copy("g.txt"), 202);
}

// Texts that are too long and names that do not resolve are refused by ConnectIP itself with 102.
// Names under .invalid are reserved and never resolve.
TEST_F(Download, ConnectionTextsThatCannotBeUsed)
{
    const std::string tooLong = "127.0.0.1/" + std::string(130, 'd');
    EXPECT_EQ(x_.ConnectIP(tooLong.c_str(), kHttp, 80), 102);
    EXPECT_EQ(x_.ConnectIP(std::string(5000, 'h').c_str(), kHttp, 80), 102);
    EXPECT_EQ(x_.ConnectIP("no-such-host.invalid/dir", kHttp, 80), 102);
    EXPECT_EQ(x_.ConnectIP("127.0.0.1/dir;no-such-proxy.invalid:8080", kHttp, 0), 102);
    ASSERT_EQ(Connect(""), 0);
    // The connection is good this time, and the 300-character file name is what fails the copy.
    // 107 is also the result for refused names and for files whose folder does not exist.
    EXPECT_EQ(Copy(std::string(300, 'n').c_str()), 107);
}

TEST_F(Download, FindFileAndFileInfo)
{
    packtest::Container container;
    // All digits differ, so swapped halves would be noticed: time[0] must receive the low half
    // 0x89ABCDEF and time[1] the high half 0x01234567.
    container.fileTime = 0x0123456789ABCDEFull;
    container.first = 7;
    container.second = 0xA0B0C0D0;
    container.records = {{"d", "a.txt", packtest::ToBytes("a"), 1}};
    server_->Put("c.fil", packtest::BuildContainer(container).bytes);
    ASSERT_EQ(Connect(""), 0);
    // FindFileIP answers 1 for found and 0 for not found, unlike the other exports, where 0 means
    // success.
    EXPECT_EQ(x_.FindFileIP("c.fil", kHttp), 1);
    EXPECT_EQ(x_.FindFileIP("missing.fil", kHttp), 0);

    char header[1025] = {};
    uint32_t time[2] = {}, first = 0, second = 0;
    ASSERT_EQ(x_.GetOneFileInfoIP("c.fil", header, kHttp, time, &first, &second), 0);
    EXPECT_EQ(std::string(header).rfind("HTTP/1.0 200", 0), 0u) << header;
    EXPECT_EQ(time[0], 0x89ABCDEFu);
    EXPECT_EQ(time[1], 0x01234567u);
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(second, 0xA0B0C0D0u);
    // The same codes as for a copy: 200 for a missing file and 201 for a forbidden one.
    EXPECT_EQ(x_.GetOneFileInfoIP("missing.fil", header, kHttp, time, &first, &second), 200);
    ASSERT_EQ(Connect("s403"), 0);
    EXPECT_EQ(x_.GetOneFileInfoIP("c.fil", header, kHttp, time, &first, &second), 201);
}

TEST_F(Download, PackedFileIsWrittenUnderItsStoredName)
{
    // Larger than the 131072 bytes that one block may expand to, so the content has to be put
    // together from several blocks.
    const Bytes content = packtest::Content(300000, 3);
    server_->Put("app.pk", packtest::PackedFile("app.exe", content));
    ASSERT_EQ(Connect(""), 0);
    ASSERT_EQ(Copy("app.pk"), 0);
    EXPECT_EQ(Local("app.exe"), content);
    // Only the stored name exists afterwards; no "app.pk" is left beside it.
    EXPECT_EQ(hxtest::ListFiles(local_), std::vector<std::string>{"app.exe"});
}

TEST_F(Download, HostileServerWritesNothingOutsideTheFolder)
{
    // Appends a block length and a body to a packed file without content. In the case below the
    // body really has the announced 200000 bytes, so the copy fails because of the size and not
    // because data is missing.
    auto packedWithBlock = [](uint32_t length, const Bytes& body) {
        Bytes out = packtest::PackedFile("x.bin", {});
        packtest::PutU32(out, length);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto containerWithFolder = [](const std::string& folder) {
        packtest::Container container;
        container.records = {{folder, "x.txt", packtest::ToBytes("x"), 1}};
        return packtest::BuildContainer(container).bytes;
    };
    Bytes expanding = packtest::PackedFile("x.bin", {});
    // 140000 bytes with a block size of 200000 end up in a single block, which expands beyond the
    // limit of 131072.
    const Bytes tooLarge = packtest::BlockStream(packtest::Content(140000, 4), 200000);
    expanding.insert(expanding.end(), tooLarge.begin(), tooLarge.end());
    struct Case {
        const char* what;
        Bytes body;
        WORD rc;
    };
    const Case cases[] = {
        {"packed name ..\\x", packtest::PackedFile("..\\x", packtest::ToBytes("x")), 107},
        {"packed name with a drive", packtest::PackedFile("C:\\x", packtest::ToBytes("x")), 107},
        {"container folder C:\\x", containerWithFolder("C:\\x"), 107},
        {"container folder ..\\x", containerWithFolder("..\\x"), 107},
        {"container folder \\x", containerWithFolder("\\x"), 107},
        {"block of 200000 bytes", packedWithBlock(200000, Bytes(200000, 0x11)), 109},
        {"block expanding past 131072 bytes", expanding, 109},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "h" + std::to_string(++n) + ".fil";
        server_->Put(name, c.body);
        const std::string into = Subfolder("case" + std::to_string(n));
        ASSERT_EQ(Connect(""), 0);
        EXPECT_EQ(Copy(name.c_str(), nullptr, 0, nullptr, into), c.rc);
        const std::vector<std::string> written = hxtest::ListFiles(into);
        // A refused name (107) must leave the folder empty. The block cases have a valid name and
        // fail later while unpacking, so they may leave an "x.bin" but nothing else.
        if (c.rc == 107) {
            EXPECT_TRUE(written.empty());
        }
        for (const std::string& file : written)
            EXPECT_EQ(file, "x.bin");
    }
    // Nothing beside the case folders appeared in the local folder or above it.
    for (const std::string& entry : hxtest::ListFiles(folder_.path()))
        EXPECT_TRUE(entry.rfind("srv\\", 0) == 0 || entry.rfind("local\\", 0) == 0) << entry;
    // Checked on its own because the packed name "..\x" would land in local_ itself, which the
    // prefix test above accepts.
    EXPECT_FALSE(hxtest::Exists(local_ + "x"));
}

// ---- Containers -------------------------------------------------------------------------------------

namespace {

// Folder records have an empty name and come before the files inside them. Other tests use
// positions in this list: records[3] is b.bin and records[4] is c.bin, so new records belong at
// the end. "empty" checks a folder without files, and d.txt returns to "sub" after other folders
// were visited. Variant 1 is left unset.
packtest::Container SampleContainer()
{
    packtest::Container c;
    c.fileTime = 0x01D0000000000000ull;
    c.records = {
        {"sub", "", {}, 0},
        {"sub", "a.txt", packtest::ToBytes("first file"), 0x01D1000000000000ull},
        {"sub\\inner", "", {}, 0},
        {"sub\\inner", "b.bin", packtest::Content(200000, 5), 0x01D2000000000000ull},
        {"sub\\inner", "c.bin", packtest::Content(70000, 6), 0x01D3000000000000ull},
        {"empty", "", {}, 0},
        {"sub", "d.txt", packtest::Content(3000, 7), 0x01D4000000000000ull},
    };
    c.variants[0] = {"nt.dll", packtest::Content(9000, 8), 0x01D5000000000000ull};
    c.variants[2] = {"w95.dll", packtest::Content(150000, 9), 0x01D6000000000000ull};
    return c;
}

// Written in the order ListFiles returns, byte order with a '\' after folders, because the tests
// compare the lists directly.
const std::vector<std::string> kCommonFiles = {
    "empty\\", "sub\\", "sub\\a.txt", "sub\\d.txt", "sub\\inner\\", "sub\\inner\\b.bin", "sub\\inner\\c.bin"};

// Removes the resume record that a container copy keeps in the target folder. The order of the
// other names is unchanged.
std::vector<std::string> WithoutIni(std::vector<std::string> files)
{
    files.erase(std::remove(files.begin(), files.end(), "Fileset.ini"), files.end());
    return files;
}

}  // namespace

TEST_F(Download, ContainerCommonPartWithoutVariant)
{
    const packtest::Container container = SampleContainer();
    server_->Put("SetupIP.fil", packtest::BuildContainer(container).bytes);
    ASSERT_EQ(Connect(""), 0);
    // The single-file export passes no variant selector, so only the common part may be unpacked.
    ASSERT_EQ(Copy("SetupIP.fil"), 0);
    EXPECT_EQ(WithoutIni(hxtest::ListFiles(local_)), kCommonFiles);
    for (const packtest::Record& r : container.records) {
        // Folder records carry no data or time to compare; their presence is covered by the list
        // above.
        if (r.name.empty()) continue;
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Local(r.folder + "\\" + r.name), r.data);
        EXPECT_EQ(hxtest::LastWriteTime(local_ + r.folder + "\\" + r.name), r.fileTime);
    }
    // One range request from the start, and no second one for a variant part.
    EXPECT_EQ(server_->Requests(), std::vector<std::string>{"plain GET /SetupIP.fil HTTP/1.1 bytes=0-"});
}

TEST_F(Download, ContainerVariantPartGoesUnderItsFolders)
{
    const packtest::Container container = SampleContainer();
    const packtest::BuiltContainer built = packtest::BuildContainer(container);
    server_->Put("SetupIP.fil", built.bytes);
    // Selector 2 picks variants[2], whose files belong under WIN32\WMS\95\US.
    ASSERT_EQ(CopyWithSelector("", 2, local_), 0);
    std::vector<std::string> expected = kCommonFiles;
    for (const char* f : {"WIN32\\", "WIN32\\WMS\\", "WIN32\\WMS\\95\\", "WIN32\\WMS\\95\\US\\",
                          "WIN32\\WMS\\95\\US\\w95.dll"})
        expected.push_back(f);
    // Needed because uppercase letters sort before lowercase ones, so the "WIN32" entries move in
    // front of "empty\".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(WithoutIni(hxtest::ListFiles(local_)), expected);
    EXPECT_EQ(Local("WIN32\\WMS\\95\\US\\w95.dll"), container.variants[2].data);
    EXPECT_EQ(hxtest::LastWriteTime(local_ + "WIN32\\WMS\\95\\US\\w95.dll"), container.variants[2].fileTime);
    const std::string variantRange =
        "plain GET /SetupIP.fil HTTP/1.1 bytes=" + std::to_string(built.variantOffsets[2]) + "-";
    EXPECT_EQ(server_->Requests(),
              (std::vector<std::string>{"plain GET /SetupIP.fil HTTP/1.1 bytes=0-", variantRange}));
    // After a complete copy the record points at the start of the variant part and not at the end
    // of the file. Copying again with this selector would therefore skip the common part.
    const FilesetIni ini(local_ + "Fileset.ini");
    EXPECT_EQ(ini.Get("FileOffset"), built.variantOffsets[2]);
    EXPECT_EQ(ini.Get("WMSOffset"), built.variantOffsets[2]);
    EXPECT_EQ(ini.Get("WMSSize"), built.variantSizes[2]);
}

// Range responses may keep their connection open: the copy ends with the container's data, not with
// the server's close (which here comes only after the client's receive time-out).
TEST_F(Download, ContainerEndsWithItsDataOnConnectionsKeptOpen)
{
    // The common part and the variant come in separate range responses, so both have to be
    // recognised as complete by their data.
    packtest::Container container;
    container.records = {{"d", "", {}, 0}, {"d", "small.txt", packtest::ToBytes("small"), 1}};
    container.variants[2] = {"v.dll", packtest::ToBytes("variant"), 2};
    server_->Put("SetupIP.fil", packtest::BuildContainer(container).bytes);
    ASSERT_EQ(CopyWithSelector("hold", 2, local_), 0);
    EXPECT_EQ(Text(Local("d\\small.txt")), "small");
    EXPECT_EQ(Text(Local("WIN32\\WMS\\95\\US\\v.dll")), "variant");
}

TEST_F(Download, ResumeAtTheVariantFetchesOnlyTheVariant)
{
    const packtest::Container container = SampleContainer();
    const packtest::BuiltContainer built = packtest::BuildContainer(container);
    server_->Put("SetupIP.fil", built.bytes);
    // Builds the record that a copy leaves once its common part is done: FileOffset equal to
    // WMSOffset means that only the variant remains.
    const FilesetIni ini(local_ + "Fileset.ini");
    ini.Set("FileOffset", built.variantOffsets[0]);
    ini.Set("WMSOffset", built.variantOffsets[0]);
    ini.Set("WMSSize", built.variantSizes[0]);
    ini.Set("TotalSize", built.bytes.size());
    ASSERT_EQ(CopyWithSelector("", 0, local_), 0);
    // The common files were never copied into this folder, so their absence shows that the resume
    // offset was obeyed.
    EXPECT_EQ(WithoutIni(hxtest::ListFiles(local_)),
              (std::vector<std::string>{"WIN32\\", "WIN32\\WMS\\", "WIN32\\WMS\\NT\\", "WIN32\\WMS\\NT\\US\\",
                                        "WIN32\\WMS\\NT\\US\\nt.dll"}));
    EXPECT_EQ(Local("WIN32\\WMS\\NT\\US\\nt.dll"), container.variants[0].data);
    const std::string range =
        "plain GET /SetupIP.fil HTTP/1.1 bytes=" + std::to_string(built.variantOffsets[0]) + "-";
    // The same range is requested twice: first for the resume at FileOffset, then for the variant,
    // which starts at the same place.
    EXPECT_EQ(server_->Requests(), (std::vector<std::string>{range, range}));
}

TEST_F(Download, RecordWithoutItsParentFolderFails)
{
    packtest::Container container;
    // "top\made" works because "top" was created by the record before it. No record creates
    // "missing\child", so its file cannot be written and the copy ends with 107, keeping the
    // folders already made.
    container.records = {
        {"top", "", {}, 0}, {"top\\made", "", {}, 0}, {"missing\\child", "f.txt", packtest::ToBytes("f"), 1}};
    server_->Put("SetupIP.fil", packtest::BuildContainer(container).bytes);
    ASSERT_EQ(Connect(""), 0);
    EXPECT_EQ(Copy("SetupIP.fil"), 107);
    EXPECT_EQ(WithoutIni(hxtest::ListFiles(local_)), (std::vector<std::string>{"top\\", "top\\made\\"}));
}

TEST_F(Download, RangeAnsweredWithTheWholeFile)
{
    const packtest::Container container = SampleContainer();
    server_->Put("SetupIP.fil", packtest::BuildContainer(container).bytes);
    const FilesetIni ini(local_ + "Fileset.ini");
    // Makes the library ask for a range from 4096, which this server folder ignores by sending the
    // whole file.
    ini.Set("FileOffset", 4096);
    // Without a selector the whole file is read from its start; with one the copy needs the range.
    ASSERT_EQ(Connect("norange"), 0);
    ASSERT_EQ(Copy("SetupIP.fil"), 0);
    EXPECT_EQ(WithoutIni(hxtest::ListFiles(local_)), kCommonFiles);
    EXPECT_EQ(Local("sub\\inner\\b.bin"), container.records[3].data);
    // With a selector there is no second attempt without a range: the copy ends with 110.
    EXPECT_EQ(CopyWithSelector("norange", 2, local_), 110);
    const std::vector<std::string> requests = server_->Requests();
    // Fatal on purpose, since the checks below index three entries.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "plain GET /norange/SetupIP.fil HTTP/1.1 bytes=4096-");
    EXPECT_EQ(requests[1], "plain GET /norange/SetupIP.fil HTTP/1.0 -");
    // Starts at 4096 again, so the complete copy before it did not change the stored offset.
    EXPECT_EQ(requests[2], "plain GET /norange/SetupIP.fil HTTP/1.1 bytes=4096-");
}

// A resume record whose offset is no number in range is not trusted: the copy starts from the beginning.
TEST_F(Download, UnreadableResumeRecordStartsAfresh)
{
    const packtest::Container container = SampleContainer();
    server_->Put("SetupIP.fil", packtest::BuildContainer(container).bytes);
    ASSERT_EQ(Connect(""), 0);
    for (const char* offset : {"12abc", "-5", "99999999999", ""}) {
        SCOPED_TRACE(offset);
        // The texts differ in length, so each gets its own folder; "12abc" uses "case5". No case
        // can see the files or the record of another.
        const std::string into = Subfolder(std::string("case") + std::to_string(std::strlen(offset)));
        // Written through the Windows API because the record must hold text that is no valid
        // number. "99999999999" consists of digits only, but is larger than the 32-bit maximum of
        // 4294967295.
        WritePrivateProfileStringA("SetupIP", "FileOffset", offset, (into + "Fileset.ini").c_str());
        ASSERT_EQ(Copy("SetupIP.fil", nullptr, 0, nullptr, into), 0);
        EXPECT_EQ(WithoutIni(hxtest::ListFiles(into)), kCommonFiles);
        EXPECT_EQ(server_->Requests().back(), "plain GET /SetupIP.fil HTTP/1.1 bytes=0-");
    }
}

TEST_F(Download, BrokenOffContainerCopyResumesToTheSameBytes)
{
    const packtest::Container container = SampleContainer();
    const packtest::BuiltContainer built = packtest::BuildContainer(container);
    server_->Put("SetupIP.fil", built.bytes);
    const std::string whole = Subfolder("whole");
    const std::string broken = Subfolder("broken");
    // The uninterrupted copy that the resumed one is compared with at the end.
    ASSERT_EQ(CopyWithSelector("", 2, whole), 0);

    // The server breaks off inside c.bin (the fifth record); the next copy starts at that record.
    const uint32_t cut = built.recordOffsets[4] + 1000;
    EXPECT_EQ(CopyWithSelector("cut" + std::to_string(cut), 2, broken), 106);
    // The stored offset is the start of the unfinished record and not the point of the break, so
    // c.bin is fetched again from its beginning while the records before it are kept.
    EXPECT_EQ(FilesetIni(broken + "Fileset.ini").Get("FileOffset"), built.recordOffsets[4]);
    ASSERT_EQ(CopyWithSelector("", 2, broken), 0);
    // The last request is the one for the variant, which the first attempt never reached.
    EXPECT_EQ(server_->Requests().back(),
              "plain GET /SetupIP.fil HTTP/1.1 bytes=" + std::to_string(built.variantOffsets[2]) + "-");

    const std::vector<std::string> files = hxtest::ListFiles(whole);
    // Fatal, because the loop opens each name in both folders.
    ASSERT_EQ(hxtest::ListFiles(broken), files);
    for (const std::string& file : files) {
        if (file.back() == '\\') continue;
        SCOPED_TRACE(file);
        Bytes a, b;
        ASSERT_TRUE(hxtest::ReadFileBytes(whole + file, &a));
        ASSERT_TRUE(hxtest::ReadFileBytes(broken + file, &b));
        EXPECT_EQ(a, b);
        // Fileset.ini must match in content, but the two copies wrote it at different moments, so
        // its time is not compared. The other files take their times from the container.
        if (file != "Fileset.ini") {
            EXPECT_EQ(hxtest::LastWriteTime(whole + file), hxtest::LastWriteTime(broken + file));
        }
    }
}
