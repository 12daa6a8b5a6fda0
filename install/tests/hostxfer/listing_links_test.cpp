// The links a fileset takes from a folder listing, and the folder links it descends into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/hostxfer/listing_links.h"

namespace {

std::vector<std::string> Scan(const std::string& page, size_t pieceSize)
{
    ListingScanner scanner;
    for (size_t at = 0; at < page.size(); at += pieceSize)
        scanner.Feed(std::string_view(page).substr(at, pieceSize));
    return scanner.links();
}

}  // namespace

TEST(ListingLinks, ScanKeepsTheLinksAFilesetFollows)
{
    using Links = std::vector<std::string>;
    struct Case {
        std::string page;
        Links links;
    };
    const Case cases[] = {
        {R"(<A HREF="a.txt">a</A> <a href="b/">b</a> <a hReF="c.bin">)", {"a.txt", "b/", "c.bin"}},
        // Sort links, the container, repeats (ignoring case) and empty links are left out.
        {R"(<a href="?C=N;O=D"> <a href="x.txt"> <a href="X.TXT"> <a href="SetupIP.fil"> <a href="">)",
         {"x.txt"}},
        // A repeat is compared with the link kept before, not with every link.
        {R"(<a href="x"> <a href="y"> <a href="x">)", {"x", "y", "x"}},
        // Links that climb, stay, name a drive or another server.
        {R"(<a href="../"> <a href="a/../../b"> <a href="./"> <a href="C:/w/"> <a href="http://h/f"> <a href="a//b">)",
         {}},
        {R"(<a href="/"> <a href="/dir/sub/"> <a href="win\">)", {"/", "/dir/sub/", "win\\"}},
        // "HREF" must be followed by =" at once; an unterminated link is never kept.
        {R"(<a href = "no.txt"> hhref="yes.txt" <a href="open)", {"yes.txt"}},
        {"<a href=\"" + std::string(260, 'x') + "\"> <a href=\"" + std::string(259, 'y') + "\">",
         {std::string(259, 'y')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.substr(0, 80));
        for (size_t piece : {size_t(1), size_t(7), c.page.size()})
            EXPECT_EQ(Scan(c.page, piece), c.links) << "pieces of " << piece;
    }
}

TEST(ListingLinks, FolderLinksLeadOnlyBelowTheListedFolder)
{
    struct Case {
        const char* link;
        const char* listing;
        const char* taken;  // null: not descended into
    };
    const Case cases[] = {
        {"win32/", "/client/", "win32/"},
        {"a/b/", "/client/", "a/b/"},
        {"/client/win32/", "/client/", "win32/"},
        {"/CLIENT/Win32/", "//client/", "Win32/"},
        {"/", "/client/", nullptr},               // the server's root
        {"/client/", "/client/", nullptr},        // itself
        {"/other/client/", "/client/", nullptr},  // same name, elsewhere
        {"/dir/", "/dir/client/", nullptr},       // the parent
        {"setup.exe", "/client/", nullptr},       // a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        std::string taken;
        const bool ok = TakeFolderLink(c.link, c.listing, &taken);
        EXPECT_EQ(ok, c.taken != nullptr);
        if (ok && c.taken) {
            EXPECT_EQ(taken, c.taken);
        }
    }
}
