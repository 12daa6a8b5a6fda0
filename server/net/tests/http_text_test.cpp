// HTTP engine texts: query fields, view-text segments, content types by extension, URL normalisation,
// token matching, browser recognition and Basic credentials.
#include <gtest/gtest.h>

#include <string>

#include "server/net/http/http_engine.h"
#include "server/net/http/http_internal.h"

namespace {

// Pins down the engine's text functions by calling them directly, with no server or socket
// involved. The table tests run one loop over their rows and name the current input with
// SCOPED_TRACE, so a failure points to its row while the later rows still run. The credential
// tests fill in a bare zdphttp::Engine with just the fields they need. No state passes from one
// test to another, so they can run in any order.
TEST(HttpText, FormValues)
{
    struct Case {
        const char* text;
        const char* name;
        int occurrence;
        uint32_t size;
        int rc;
        const char* value;
    };
    // Occurrences count from 1, and 0 also yields the first. Names match whole and without regard
    // to case, and only after a '?'. The result is 0 when found, 1 when absent and 2 when cut:
    // size 4 leaves room for "abc" and the terminator. Broken escapes stay as written, so "%zz%41"
    // gives "%zzA", and a line break ends the value.
    const Case cases[] = {
        {"?a=1&a=x+y%21", "a", 2, 64, 0, "x y!"},
        {"?a=1&a=x+y%21", "a", 0, 64, 0, "1"},
        {"?a=1&a=x+y%21", "A", 1, 64, 0, "1"},
        {"?a=1&a=x+y%21", "a", 3, 64, 1, ""},
        {"?ab=1&a=2", "a", 1, 64, 0, "2"},
        {"a=1", "a", 1, 64, 1, ""},
        {"/x?name=abcdef", "name", 1, 4, 2, "abc"},
        {"?v=%4", "v", 1, 64, 0, "%4"},
        {"?v=%zz%41", "v", 1, 64, 0, "%zzA"},
        {"?v=line\r\nnext", "v", 1, 64, 0, "line"},
        {"?v=", "v", 1, 64, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.name);
        // The junk shows that a field that is not found still overwrites the buffer with an empty
        // string.
        char out[64] = "junk";
        EXPECT_EQ(ZdpHttpGetFormValueOccurence(c.text, c.name, c.occurrence, out, c.size), c.rc);
        EXPECT_STREQ(out, c.value);
    }
}

TEST(HttpText, UriSegments)
{
    // Eight bytes hold "users" with its terminator but not "verylongsegment", which fails with -1
    // instead of being cut as a form value is.
    char out[8];
    // Counting stops at the '?', so the backslash in the query does not make a third segment.
    EXPECT_EQ(CountURISegments("\\users\\bob?x=\\y"), 2);
    EXPECT_EQ(GetURISegment("\\users\\bob?x", 2, out, sizeof out), 0);
    EXPECT_STREQ(out, "bob");
    EXPECT_EQ(GetURISegment("\\users\\bob", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "users");
    EXPECT_EQ(GetURISegment("\\users\\bob", 3, out, sizeof out), -1);
    EXPECT_EQ(GetURISegment("users\\bob", 1, out, sizeof out), -1);
    EXPECT_EQ(GetURISegment("\\users\\bob", 0, out, sizeof out), -1);
    // The '?' ends segment 1 at once: it exists but is empty, which is success and not -1.
    EXPECT_EQ(GetURISegment("\\?\\bob", 1, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetURISegment("\\verylongsegment", 1, out, sizeof out), -1);
}

TEST(HttpText, ContentTypesByExtension)
{
    struct Case {
        const char* name;
        const char* type;
        const char* subtype;
    };
    // Only the last extension counts, in either case: "x.y.jpg" is looked up as jpg. Names with no
    // extension or an unknown one fall back to application/octet-stream.
    const Case cases[] = {
        {"a.pdf", "application", "pdf"},
        {"a.HTML", "text", "html"},
        {"x.y.jpg", "image", "jpeg"},
        {"run.bat", "text", "plain"},
        {"m.cpp", "text", "plain"},
        {"doc.rtf", "application", "msword"},
        {"p.jfif", "image", "pjpeg"},
        {"c.cdf", "application", "x-cdf"},
        {"s.xsl", "text", "xml"},
        {"mail.nws", "message", "rfc822"},
        {"x.822", "text", "plain"},
        {"a.eps", "application", "octet-stream"},
        {"noext", "application", "octet-stream"},
        {"a.unknown", "application", "octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup is given no buffer sizes, so both arrays must have room for the longest text
        // it writes.
        char type[31];
        char subtype[31];
        ZdpHttpLookupContentTypeSubType(c.name, type, subtype);
        EXPECT_STREQ(type, c.type);
        EXPECT_STREQ(subtype, c.subtype);
    }
}

TEST(HttpText, UrlNormalisationAndTokens)
{
    // The root keeps its slash and an empty path becomes "/", while other paths lose their leading
    // slashes and get forward ones inside.
    EXPECT_EQ(zdphttp::TransformUri("/"), "/");
    EXPECT_EQ(zdphttp::TransformUri("//home"), "home");
    EXPECT_EQ(zdphttp::TransformUri("\\a\\b"), "a/b");
    EXPECT_EQ(zdphttp::TransformUri(""), "/");
    // The last argument comes back when nothing matches: "POSTS" gives 8, so a token must match in
    // full and not just at its start.
    EXPECT_EQ(zdphttp::MatchToken(zdphttp::RequestPairs(), "post", 8), 2);
    EXPECT_EQ(zdphttp::MatchToken(zdphttp::RequestPairs(), "POSTS", 8), 8);
    EXPECT_EQ(zdphttp::MatchToken(zdphttp::HeaderPairs(), "WWW-Authenticate", -1), 45);
    EXPECT_EQ(zdphttp::MatchToken(zdphttp::HeaderPairs(), "user-agent", -1), 41);
    EXPECT_EQ(zdphttp::MatchToken(zdphttp::FileExtPairs(), "JPG", -1), 32);
    // Escaping works on UTF-8 bytes, so é becomes two escapes, and this source must stay saved as
    // UTF-8. The slash is escaped too, but dots are not.
    EXPECT_EQ(ZdpHttpPercentEncode("a b/..&%é"), "a%20b%2F..%26%25%C3%A9");
}

TEST(HttpText, BrowserAndSystem)
{
    struct Case {
        const char* agent;
        int32_t browser;
        const char* major;
        const char* minor;
        int32_t system;
    };
    // The version belongs to the token that decided the browser: MSIE gives 6.0 and AvantGo 3.2,
    // not the leading Mozilla number. The Firefox row is recognised by Mozilla/5.0 and so reports
    // 5.0, not 115.0.
    const Case cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", AGENT_MSIE, "6", "0", OS_WINNT},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0", AGENT_MOZILLA, "5", "0",
         OS_LINUX},
        {"Opera/9.80 (Macintosh; Intel Mac OS X)", AGENT_OPERA, "9", "80", OS_MAC},
        {"Mozilla/4.7 [en] (Win98; I)", AGENT_NSN, "4", "7", OS_WIN98},
        {"Mozilla/3.0 (compatible; AvantGo 3.2)", AGENT_AVANTGO, "3", "2", OS_PALM},
        {"curl/7.88.1", AGENT_UNKNOWN, "", "", OS_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        // A fresh context for each row keeps an earlier version from showing up where empty
        // strings are expected.
        HTTPCONTEXT_ENG context;
        zdphttp::ParseUserAgent(c.agent, &context);
        EXPECT_EQ(context.browser, c.browser);
        EXPECT_EQ(context.browserMajor, c.major);
        EXPECT_EQ(context.browserMinor, c.minor);
        EXPECT_EQ(context.system, c.system);
    }
}

TEST(HttpText, BasicCredentials)
{
    zdphttp::Engine engine;
    engine.user = "admin";
    engine.password = "pa:ss";
    struct Case {
        const char* value;
        int authorised;
    };
    // The scheme may be in any case and be followed by several spaces, but Bearer fails even with
    // the right credentials. Text without a colon is refused as well.
    const Case cases[] = {
        {"Basic YWRtaW46cGE6c3M=", 1},  // admin:pa:ss (only the first colon splits)
        {"basic   YWRtaW46cGE6c3M=", 1},
        {"Basic YWRtaW46cGE=", 0},  // admin:pa
        {"Basic YWRtaW4=", 0},      // admin
        {"Basic Y", 0},
        {"Bearer YWRtaW46cGE6c3M=", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(zdphttp::CheckBasicAuthorization(&engine, c.value), c.authorised);
    }
    engine.password.clear();  // no password set: the user name alone is checked
    EXPECT_EQ(zdphttp::CheckBasicAuthorization(&engine, "Basic YWRtaW46YW55"), 1);  // admin:any
    EXPECT_EQ(zdphttp::CheckBasicAuthorization(&engine, "Basic Ym9iOmFueQ=="), 0);  // bob:any
}

TEST(HttpText, AuthGateSeesEveryCheckAndMayRefuseUnchecked)
{
    // Both callbacks append to one string, so a single comparison covers their number, order and
    // arguments. The gate is declared before the engine and so outlives the pointer the engine
    // holds.
    struct Gate : ZdpAuthGate {
        bool admit = true;
        std::string seen;
        bool Admit(const char* user, const char* peer) override
        {
            seen += std::string("admit ") + user + "@" + peer + ";";
            return admit;
        }
        void Checked(const char* user, const char* peer, int authorised) override
        {
            seen += std::string("checked ") + user + "@" + peer + "=" + std::to_string(authorised) + ";";
        }
    } gate;
    zdphttp::Engine engine;
    engine.user = "admin";
    engine.password = "pa:ss";
    engine.authGate = &gate;
    EXPECT_EQ(zdphttp::CheckBasicAuthorization(&engine, "Basic YWRtaW46cGE=", "10.0.0.1"), 0);    // admin:pa
    EXPECT_EQ(zdphttp::CheckBasicAuthorization(&engine, "Basic YWRtaW46cGE6c3M=", "10.0.0.1"), 1);
    EXPECT_EQ(gate.seen,
              "admit admin@10.0.0.1;checked admin@10.0.0.1=0;admit admin@10.0.0.1;checked admin@10.0.0.1=1;");
    // Refused by the gate: unauthorised even with the right password, and nothing is checked.
    gate.admit = false;
    // Drops the four entries of the admitted calls, so the last comparison covers the refused one
    // alone.
    gate.seen.clear();
    EXPECT_EQ(zdphttp::CheckBasicAuthorization(&engine, "Basic YWRtaW46cGE6c3M=", "10.0.0.1"), 0);
    EXPECT_EQ(gate.seen, "admit admin@10.0.0.1;");
}

}  // namespace
