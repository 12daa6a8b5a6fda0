// Filesets under Wine against our HTTP test server serving listings the tests write: the list built from
// folder listings (recursive or not), its copy into a local folder tree with resume, and hostile
// listings and lists that must stay inside their folders and end.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "download_server.h"

using hxtest::DownloadServer;

namespace {

constexpr WORD kHttp = 1;

std::string Page(const std::vector<std::string>& links)
{
    std::string page = "<html><body><h1>Index</h1>\n";
    for (const std::string& link : links)
        page += "<a href=\"" + link + "\">" + link + "</a><br>\n";
    return page + "</body></html>\n";
}

class Fileset : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(local_);
        std::filesystem::create_directories(temp_);
        // The listings' temporary files go to a folder of this test's own, to see them deleted.
        _putenv_s("TMP", temp_.c_str());
        _putenv_s("TEMP", temp_.c_str());
        server_ = std::make_unique<DownloadServer>(root_);
        ASSERT_EQ(x_.ConnectIP("127.0.0.1/", kHttp, server_->plainPort()), 0);
    }
    void TearDown() override { x_.DisconnectIP(kHttp); }

    // Serves `links` as the listing of `folder` (relative, ending in '/', or empty for the root).
    void Listing(const std::string& folder, const std::vector<std::string>& links) const
    {
        std::filesystem::create_directories(root_ + "files\\" + folder);
        server_->Put(folder + "index.html", packtest::ToBytes(Page(links)));
    }
    void File(const std::string& name) const { server_->Put(name, packtest::ToBytes("content of " + name)); }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(list_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void WriteList(const std::string& text) const { std::ofstream(list_, std::ios::binary) << text; }
    WORD Create(const char* folder, uint32_t* count, int recurse, int overwrite = 1) const
    {
        return x_.CreateFilesetIP(folder, list_.c_str(), count, kHttp, recurse, overwrite);
    }
    WORD Copy(int skip, char* currentLine = nullptr) const
    {
        return x_.CopyFilesetIP(list_.c_str(), local_.c_str(), kHttp, skip, nullptr, currentLine, 0, -1,
                                nullptr);
    }
    std::string Local(const std::string& name) const
    {
        std::ifstream in(local_ + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    hxtest::TempFolder folder_{"fileset"};
    std::string root_ = folder_.path() + "srv\\";
    std::string local_ = folder_.path() + "local\\";
    std::string temp_ = folder_.path() + "tmp\\";
    std::string list_ = folder_.path() + "list.txt";
    std::unique_ptr<DownloadServer> server_;
    const hxtest::HostXfer& x_ = hxtest::Library();
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(Fileset, ListingsBecomeListLinesAndTheCopyMirrorsThem)
{
    Listing("", {"?C=M;O=A", "top.txt", "client/"});
    Listing("client/",
            {"?C=N;O=D", "/", "setup.exe", "SETUP.EXE", "SetupIP.fil", "win32/", "/client/win32/"});
    Listing("client/win32/", {"/client/", "a.dll", "b.dll"});
    for (const char* name : {"top.txt", "client/setup.exe", "client/win32/a.dll", "client/win32/b.dll"})
        File(name);

    struct Case {
        const char* folder;
        int recurse;
        Strings lines;
    };
    const Case cases[] = {
        {"client/", 0, {"client/setup.exe"}},
        {"client/", 1, {"client/setup.exe", "client/win32/a.dll", "client/win32/b.dll"}},
        {"client", 1, {"client/setup.exe", "client/win32/a.dll", "client/win32/b.dll"}},
        {"/", 0, {"top.txt"}},
        {"client/win32/", 1, {"client/win32/a.dll", "client/win32/b.dll"}},  // the parent is not listed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.recurse ? " recursive" : ""));
        uint32_t count = 7;
        ASSERT_EQ(Create(c.folder, &count, c.recurse), 0);
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_EQ(count, 7 + c.lines.size());
        EXPECT_TRUE(hxtest::ListFiles(temp_).empty());  // the listings' temporary files are gone
    }

    // Appending extends the list; the copy mirrors it and shows the line it copies. A line without a
    // folder goes where the line before went.
    uint32_t count = 0;
    ASSERT_EQ(Create("client/", &count, 1), 0);
    ASSERT_EQ(Create("/", &count, 0, 0), 0);
    EXPECT_EQ(count, 4u);
    char currentLine[260] = {};
    ASSERT_EQ(Copy(0, currentLine), 0);
    EXPECT_STREQ(currentLine, "top.txt");
    EXPECT_EQ(hxtest::ListFiles(local_),
              (Strings{"client\\", "client\\setup.exe", "client\\win32\\", "client\\win32\\a.dll",
                       "client\\win32\\b.dll", "client\\win32\\top.txt"}));
    EXPECT_EQ(Local("client\\win32\\b.dll"), "content of client/win32/b.dll");
}

TEST_F(Fileset, CopyKeepsFoldersForStarLinesAndResumesAfterSkippedLines)
{
    for (const char* name : {"a/x.txt", "a/z.txt", "y.txt", "b/c/w.txt"}) {
        std::filesystem::create_directories(root_ + "files\\a");
        std::filesystem::create_directories(root_ + "files\\b\\c");
        File(name);
    }
    struct Case {
        const char* list;
        int skip;
        Strings files;
    };
    const Case cases[] = {
        {"a/x.txt\ny.txt*\n", 0, {"a\\", "a\\x.txt", "a\\y.txt"}},
        {"a/x.txt\na/z.txt\n", 1, {"a\\", "a\\z.txt"}},
        {"a/x.txt\r\nb/c/w.txt\r\ny.txt\r\n",
         0,
         {"a\\", "a\\x.txt", "b\\", "b\\c\\", "b\\c\\w.txt", "b\\c\\y.txt"}},
        {"a/x.txt\n", 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::filesystem::remove_all(local_);
        std::filesystem::create_directories(local_);
        WriteList(c.list);
        ASSERT_EQ(Copy(c.skip), 0);
        EXPECT_EQ(hxtest::ListFiles(local_), c.files);
    }
}

TEST_F(Fileset, HostileListingsAndListsStayInsideTheirFolders)
{
    Strings links = {"../",
                     "../../etc/",
                     "../secret.txt",
                     "/",
                     "/evil/../",
                     "C:/windows/",
                     "./",
                     "/evil/",
                     std::string(1000, 'n') + ".txt",
                     std::string(1000, 'd') + "/",
                     "ok.txt",
                     "loop/"};
    for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + "/";
        links.push_back(name);
        Listing("evil/" + name, {"in.txt"});
    }
    Listing("evil/", links);
    // A folder that links to itself in every way it can.
    Listing("evil/loop/", {"/evil/loop/", "./", "/evil/", "../loop/", "l.txt"});

    uint32_t count = 0;
    ASSERT_EQ(Create("evil/", &count, 1), 0);
    Strings expected = {"evil/ok.txt", "evil/loop/l.txt"};
    for (int i = 0; i < 49; ++i)
        expected.push_back("evil/f" + std::to_string(100 + i) + "/in.txt");
    EXPECT_EQ(Lines(), expected);
    for (const std::string& request : server_->Requests()) {
        EXPECT_EQ(request.find(".."), std::string::npos) << request;
        EXPECT_EQ(request.find("f149"), std::string::npos) << request;
    }

    // Lines that lead out of the local root are refused before anything is fetched.
    for (const char* line :
         {"../out.txt", "a/../../out.txt", "C:/out.txt", "/abs/out.txt", "a\\..\\out.txt"}) {
        SCOPED_TRACE(line);
        WriteList(std::string(line) + "\n");
        EXPECT_EQ(Copy(0), 107);
        EXPECT_TRUE(hxtest::ListFiles(local_).empty());
    }
    EXPECT_FALSE(hxtest::Exists(folder_.path() + "out.txt"));
}

// A server whose folders go on and on: the build descends a bounded number of levels and ends.
TEST_F(Fileset, DescentStopsAtItsDepth)
{
    std::string folder = "deep/";
    Strings expected;
    for (int level = 0; level < 20; ++level) {
        Listing(folder, {"d/", "f.txt"});
        if (level <= 16) expected.push_back(folder + "f.txt");
        folder += "d/";
    }
    uint32_t count = 0;
    ASSERT_EQ(Create("deep/", &count, 1), 0);
    EXPECT_EQ(Lines(), expected);
}
