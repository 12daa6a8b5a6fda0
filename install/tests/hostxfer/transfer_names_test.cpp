// Connection texts, redirect targets, HTTP dates and the names a server may choose.
#include <gtest/gtest.h>

#include "install/hostxfer/transfer_names.h"

TEST(TransferNames, ConnectionTexts)
{
    // At 120 characters this is one more than the longest server the last case accepts (119). The
    // same text is tried as server, folder and proxy, and is refused in each place.
    const std::string longPart(120, 'h');
    struct Case {
        std::string text;
        bool ok;
        const char* server;
        const char* folder;
        const char* proxy;
        uint16_t proxyPort;
    };
    // Accepted folders come back with forward slashes and a slash at both ends, so "host\dir\sub\"
    // gives "/dir/sub/" and a bare host gives "/". In the last case 117 letters plus those two
    // slashes make a folder of 119 characters. Port 0 stands for "none given"; 70000 is refused
    // because it does not fit 16 bits.
    const Case cases[] = {
        {"host", true, "host", "/", "", 0},
        {"host/dir", true, "host", "/dir/", "", 0},
        {"host\\dir\\sub\\", true, "host", "/dir/sub/", "", 0},
        {"host/dir;gate", true, "host", "/dir/", "gate", 0},
        {"host/dir;gate:8080", true, "host", "/dir/", "gate", 8080},
        {"10.0.0.1/", true, "10.0.0.1", "/", "", 0},
        {"", false, "", "", "", 0},
        {"/dir", false, "", "", "", 0},
        {"host/dir;gate:x", false, "", "", "", 0},
        {"host/dir;gate:70000", false, "", "", "", 0},
        {longPart, false, "", "", "", 0},
        {"host/" + longPart, false, "", "", "", 0},
        {"host/dir;" + longPart, false, "", "", "", 0},
        {std::string(119, 'h') + "/" + std::string(117, 'd'), true, "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XferConnectionText parsed;
        ASSERT_EQ(ParseConnectionText(c.text, &parsed), c.ok);
        // The last case is accepted but has an empty expected server: it tests the length limits
        // alone, so its fields are not compared.
        if (!c.ok || !*c.server) continue;
        EXPECT_EQ(parsed.server, c.server);
        EXPECT_EQ(parsed.folder, c.folder);
        EXPECT_EQ(parsed.proxy, c.proxy);
        EXPECT_EQ(parsed.proxyPort, c.proxyPort);
    }
}

TEST(TransferNames, RedirectTargets)
{
    struct Case {
        const char* location;
        bool ok;
        bool secure;
        const char* host;
        uint16_t port;
    };
    // Most texts begin with the blank that follows the colon of a header line; one without it and
    // one with a trailing carriage return must parse too. Without a port, http gives 80. Ports 0
    // and 99999, a missing host, a blank in the host and a user part are all refused.
    const Case cases[] = {
        {" http://mirror/x", true, false, "mirror", 80},
        {" https://mirror:8443/x", true, true, "mirror", 8443},
        {"https://localhost:4433", true, true, "localhost", 4433},
        {" http://10.1.2.3:81/a/b\r", true, false, "10.1.2.3", 81},
        {" ftp://mirror/x", false, false, "", 0},
        {" /relative/x", false, false, "", 0},
        {" http:///x", false, false, "", 0},
        {" http://mirror:0/x", false, false, "", 0},
        {" http://mirror:99999/x", false, false, "", 0},
        {" http://mirror host/x", false, false, "", 0},
        {" http://user@mirror/x", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        XferRedirect target;
        ASSERT_EQ(ParseRedirectLocation(c.location, &target), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(target.secure, c.secure);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
    }
}

TEST(TransferNames, ServerChosenNamesStayInsideTheFolder)
{
    struct Case {
        const char* name;
        bool file;
        bool folder;
    };
    // A file name must be a single component, while a folder may have several, so "sub\inner"
    // passes only as a folder. "C:x" is refused although it has no separator, since Windows
    // resolves it against the current folder of drive C. "a\..\..\x" begins inside the folder but
    // climbs out: one step down, two up.
    const Case cases[] = {
        {"setup.exe", true, true},   {"sub\\inner", false, true},
        {"sub/inner/", false, true}, {"..\\x", false, false},
        {"..", false, false},        {"a\\..\\..\\x", false, false},
        {"C:\\x", false, false},     {"C:x", false, false},
        {"\\x", false, false},       {"\\\\server\\share", false, false},
        {"a\\\\b", false, false},    {"", false, false},
        {"bad\nname", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeFileName(c.name), c.file);
        EXPECT_EQ(IsSafeRelativeFolder(c.name), c.folder);
    }
    // The letters are all harmless, so the length alone decides here; 260 is MAX_PATH on Windows,
    // which counts the terminating zero.
    EXPECT_FALSE(IsSafeFileName(std::string(260, 'a')));
}

TEST(TransferNames, RemoteNames)
{
    // The base name is what follows the last slash, backslash or colon, even when a name mixes
    // them.
    EXPECT_EQ(RemoteBaseName("dir/sub\\file.txt"), "file.txt");
    EXPECT_EQ(RemoteBaseName("c:file"), "file");
    EXPECT_EQ(RemoteBaseName("file"), "file");
    EXPECT_TRUE(IsRemoteFolder(""));
    EXPECT_TRUE(IsRemoteFolder("dir\\"));
    EXPECT_FALSE(IsRemoteFolder("dir/file"));
}

TEST(TransferNames, HttpDates)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t fileTime;
    };
    // Expected times count 100-nanosecond steps since 1601, hence the factor 10000000 on seconds.
    // The unknown-month case lies 26265600 seconds, or 304 days, before the November one: 6
    // January instead of 6 November. Its weekday is then wrong for the date, so the weekday must
    // not be checked against it.
    const Case cases[] = {
        // 1994-11-06 08:49:37 UTC: 784111777 s after 1970, 11644473600 s from 1601 to 1970.
        {" Sun, 06 Nov 1994 08:49:37 GMT", true, (784111777ULL + 11644473600ULL) * 10000000ULL},
        {" Thu, 01 Jan 1970 00:00:00 GMT", true, 11644473600ULL * 10000000ULL},
        {" Thu, 29 Feb 2024 23:59:59 GMT", true, (1709251199ULL + 11644473600ULL) * 10000000ULL},
        // An unknown month counts as January.
        {" Sun, 06 Xyz 1994 08:49:37 GMT", true, (757846177ULL + 11644473600ULL) * 10000000ULL},
        {" yesterday", false, 0},
        {" Sun, 06 Nov 1994 25:49:37 GMT", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t time = 0;
        ASSERT_EQ(ParseHttpDate(c.text, &time), c.ok);
        if (c.ok) {
            EXPECT_EQ(time, c.fileTime);
        }
    }
}
