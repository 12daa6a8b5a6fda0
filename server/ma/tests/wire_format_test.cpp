// The wire format without sockets: form groups into field arrays (good, hostile and lying bodies), URL
// coding, path normalisation and look-up, reply records byte for byte, content types, client platforms;
// and the agent's switch parse, counters and result-code texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/agent/wire/wire_format.h"
#include "server/base/field_allocator.h"
#include "server/base/tests/field_render.h"
#include "server/base/text_cipher.h"
#include "server/base/url_form.h"
#include "server/engine/engine_fields.h"
#include "server/ma/agent_data.h"
#include "server/ma/agent_messages.h"
#include "server/ma/agent_switches.h"
#include "server/ma/cs_server.h"

namespace {

using field_test::Render;

class WireFormat : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { MemoryInit(); }
    static void TearDownTestSuite() { MemoryCleanup(); }
};

// Reads all groups of a body; "rc:<hex>" is appended when the reading failed.
std::string Read(const std::string& body)
{
    engine_fields::FieldArray fields;
    size_t index = 1;
    SmplForm form("?" + body);
    RESULT rc = SmplReadFormFields(form, -1, &index, fields.out());
    std::string out = Render(fields.get());
    if (rc != 0) {
        char text[16];
        std::snprintf(text, sizeof text, " rc:%X", unsigned(rc));
        out += text;
    }
    return out;
}

std::string G(const std::string& tag, const std::string& cmd, const std::string& val, const std::string& type)
{
    return "&tag=" + tag + "&cmd=" + cmd + "&val=" + val + "&type=" + type;
}

TEST_F(WireFormat, FormGroupsBecomeFields)
{
    struct Case {
        std::string body;
        std::string fields;
    };
    const std::string big(19000, 'v');
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += G("QP_A_FA_N", "0", "1", "9");
    std::string deepFields;  // the arrays within the limit, the innermost empty
    for (int i = 0; i < SMPL_NESTING_LIMIT; ++i) deepFields += "FA_N{";
    deepFields += std::string(SMPL_NESTING_LIMIT, '}');
    const Case cases[] = {
        {G("QP_A_SZ_X", "0", "a+b%21%2B", "10"), "SZ_X=a b!+"},
        {G("QP_A_SZ_X", "1", "", "10"), "SZ_X/m5="},
        {G("QP_A_SZ_X", "G", "v", "13") + G("QP_A_UD_N", "Z", "42", "8"), "SZ_X/m4~v,UD_N#42"},
        {G("QP_A_UD_N", "0", "4294967295", "8"), "UD_N#4294967295"},
        {G("QP_A_UD_N", "0", "4294967296", "8"), " rc:9604"},
        {G("QP_A_UD_N", "0", "-1", "8"), " rc:9604"},
        {G("QP_A_UD_N", "0", "12abc", "8"), " rc:9604"},
        {G("QP_A_FA_L", "0", "2", "9") + G("A", "0", "x", "10") + G("B", "0", "7", "8") + G("C", "0", "y", "10"),
         "FA_L{A=x,B#7},C=y"},
        {G("QP_A_FA_L", "0", "0", "9") + G("A", "0", "x", "10"), "FA_L{},A=x"},
        // A count that lies takes what is there.
        {G("QP_A_FA_L", "0", "1000", "12") + G("A", "0", "x", "10"), "FA_L[A=x]"},
        // Types that would make the array own or follow an address from the wire are refused.
        {G("QP_A_X", "0", "1234", "14"), " rc:9604"},
        {G("QP_A_X", "0", "1234", "2"), " rc:9604"},
        {G("QP_A_X", "0", "1234", "15"), " rc:9604"},
        {G("QP_A_X", "0", "1234", "16"), " rc:9604"},
        {G("QP_A_X", "0", "1234", "0"), " rc:9604"},
        {G("QP_A_X", "0", "1", "99"), " rc:9604"},
        // A refused group is left out and the reading goes on, so that the transaction ID still arrives.
        {G("A", "0", "x", "10") + G("QP_A_X", "0", "1", "99") + G("B", "0", "y", "10"), "A=x,B=y rc:9604"},
        {G("QP_A_UD_N", "0", "x", "8") + G("QP_A_SZ_TRANSACTION_ID", "0", "7", "10"),
         "SZ_TRANSACTION_ID=7 rc:9604"},
        // Nesting past the limit: the group is refused, and the ones that would have nested in it are
        // read on the level above.
        {deep, deepFields + ",FA_N{FA_N{FA_N{}}} rc:9604"},
        // A value is read whole up to the body's own limit; a tag, method or type longer than its size
        // refuses the request (0x9605), and the groups after it are still read.
        {G("A", "0", "x", "10") + G("B", "0", big, "10"), "A=x,B=" + big},
        {G(std::string(63, 't'), "0", "x", "10"), std::string(63, 't') + "=x"},
        {G(std::string(64, 't'), "0", "x", "10") + G("QP_A_SZ_TRANSACTION_ID", "0", "7", "10"),
         "SZ_TRANSACTION_ID=7 rc:9605"},
        {G("A", "0000000", "x", "10") + G("B", "0", "y", "10"), "B=y rc:9605"},
        {G("A", "0", "x", "0000010") + G("B", "0", "y", "10"), "B=y rc:9605"},
        {G("A", "0", "x", "000010"), "A=x"},
        // A group that does not parse refuses the request too; one that is missing a piece ends the form.
        {G("A", "0", "x", "1a") + G("B", "0", "y", "10"), "B=y rc:9604"},
        {G("A", "0", "x", "") + G("B", "0", "y", "10"), "B=y rc:9604"},
        {G("A", "0", "x", "10") + "&tag=B&cmd=0&val=y", "A=x"},
        {"&tag=A&cmd&val=x&type=10", ""},
        {"&TAG=A&Cmd=0&VAL=x&TyPe=10", "A=x"},
        {"&cmd=0&tag=A&type=10&val=x", "A=x"},
        {"&tagx=A&tag=B&cmd=0&val=x&type=10", "B=x"},
        {G("", "0", "x", "10"), " rc:9604"},
        // A byte 0 or bytes that are not UTF-8 in a tag or a text: the group is left out, the rest read
        // (the transaction ID still arrives) and the reading refused, never cut.
        {G("A%00B", "0", "x", "10"), " rc:9604"},
        {G("QP_A_SZ_USERID", "0", "alice%00bob", "10") + G("B", "0", "y", "10"), "B=y rc:9604"},
        {G("QP_A_SZ_DN", "0", "cn=alice%00", "13"), " rc:9604"},
        {G("A", "0", "caf%e9", "10"), " rc:9604"},
        {G("A", "0", "%ed%a0%80", "10"), " rc:9604"},
        {G("A%ff", "0", "x", "10"), " rc:9604"},
        {G("A", "0", "caf%c3%a9", "10"), "A=caf\xC3\xA9"},
        {G("QP_A_FA_L", "0", "1", "9") + G("A", "0", "x%00", "10") + G("B", "0", "y", "10"), "FA_L{},B=y rc:9604"},
        {G("QP_A_UD_N", "0", "4%002", "8"), " rc:9604"},
        {G("A", "0", "x", "1%30"), "A=x"},
        {"", ""},
        {"garbage\x01\xff&&&==", ""},
    };
    for (const auto& k : cases) EXPECT_EQ(Read(k.body), k.fields) << k.body;
}

TEST_F(WireFormat, TransactionIdIsTakenOut)
{
    engine_fields::FieldArray fields;
    size_t index = 1;
    SmplForm form("?" + G("A", "0", "x", "10") + G("QP_A_SZ_TRANSACTION_ID", "0", "123456789", "10"));
    ASSERT_EQ(SmplReadFormFields(form, -1, &index, fields.out()), 0);
    char id[4];
    SmplGetTransactionId(fields.out(), id, sizeof id);
    EXPECT_STREQ(id, "123");
    EXPECT_EQ(Render(fields.get()), "A=x");
    SmplGetTransactionId(fields.out(), id, sizeof id);
    EXPECT_STREQ(id, "");
}

TEST_F(WireFormat, UrlCodingAndPaths)
{
    EXPECT_EQ(UrlFormEncode("aZ9 -_.~/%\xff"), "aZ9+%2d%5f%2e%7e%2f%25%ff");
    EXPECT_EQ(UrlFormDecode("a+b%2D%2d%zz%4"), "a b--%zz%4");
    EXPECT_EQ(UrlFormDecode(UrlFormEncode(std::string("\0\x01 x", 4))), std::string("\0\x01 x", 4));
    struct Case {
        const char* path;
        const char* normal;
    };
    for (const Case& k : {Case{"/login", "login"}, Case{"\\login\\", "login"}, Case{"/login/", "login"},
                          Case{"", "/"}, Case{"///", "/"}, Case{"/client/a\\b", "client/a/b"}})
        EXPECT_EQ(SmplNormalizePath(k.path), k.normal) << k.path;

    const std::string paths[] = {"~down", "client", "login", "logout", "ping"};
    const bool exact[] = {false, false, true, true, true};
    struct Look {
        const char* path;
        int entry;
    };
    for (const Look& k : {Look{"login", 2}, Look{"LOGIN", 2}, Look{"login?x=1", 2}, Look{"loginx", -1},
                          Look{"logout", 3}, Look{"log", -1}, Look{"client/win32/files.txt", 1},
                          Look{"~down/x", 0}, Look{"other", -1}, Look{"/", -1}})
        EXPECT_EQ(SmplFindUrl(paths, exact, 5, SmplNormalizePath(k.path)), k.entry) << k.path;
}

TEST_F(WireFormat, ReplyRecordsByteForByte)
{
    engine_fields::FieldArray fields;
    ASSERT_EQ(engine_fields::AddTextField(fields.out(), QP_A_SZ_RESULT_CODE, "0", FT_SZ), 0);
    ASSERT_EQ(engine_fields::AddTextField(fields.out(), QP_A_SZ_TRANSACTION_ID, "7", FT_SZ), 0);
    std::string out;
    WriteReplyRecords(fields.get(), &out);
    const std::string expected = std::string("\x0a\x00\x14\x00\x00\x00", 6) + "QP_A_SZ_RESULT_CODE" +
                                 std::string("\0\x02\x00\x00\x00", 5) + std::string("0\0", 2) +
                                 std::string("\x0a\x00\x17\x00\x00\x00", 6) + "QP_A_SZ_TRANSACTION_ID" +
                                 std::string("\0\x02\x00\x00\x00", 5) + std::string("7\0", 2);
    EXPECT_EQ(out, expected);

    // A null text has length 0; fields not to be sent are left out and not counted in their array.
    engine_fields::FieldArray nested, outer;
    ASSERT_EQ(AddField(nested.out(), "N", 0, 0, 0, 5, FT_UD), 0);
    ASSERT_EQ(AddField(nested.out(), "H", 0, FM_IGNORE, 0, 6, FT_UD), 0);
    ASSERT_EQ(engine_fields::AddNestedField(outer.out(), "L", nested, FT_FA, 0, 2, 0), 0);
    ASSERT_EQ(AddField(outer.out(), "T", 0, 0, 0, 0, FT_SZ), 0);
    out.clear();
    WriteReplyRecords(outer.get(), &out);
    const std::string expected2 = std::string("\x09\x02\x02\x00\x00\x00L\0\x01\x00\x00\x00", 12) +
                                  std::string("\x08\x00\x02\x00\x00\x00N\0\x05\x00\x00\x00", 12) +
                                  std::string("\x0a\x00\x02\x00\x00\x00T\0\x00\x00\x00\x00", 12);
    EXPECT_EQ(out, expected2);
}

TEST_F(WireFormat, ContentTypesAndPlatforms)
{
    EXPECT_EQ(SmplContentType("readme.TXT"), "text/plain");
    EXPECT_EQ(SmplContentType("a.tar.gz"), "application/x-gzip");
    EXPECT_EQ(SmplContentType("setup.exe"), "application/octet-stream");
    EXPECT_EQ(SmplContentType("noextension"), "application/octet-stream");
    EXPECT_EQ(SmplContentType("x.mpv2"), "video/mpeg");
    struct Case {
        const char* agent;
        uint16_t platform;
    };
    for (const Case& k : {Case{"", 0}, Case{"vhbmw 1.0", 0}, Case{"VHBMX (Linux; x86)", 1}, Case{"VHBMX (Mac OS; x)", 2},
                          Case{"VHBMX (Solaris; x)", 0xFFFF}, Case{"VHBMX no parenthesis", 0xFFFF},
                          Case{"Mozilla", 0xFFFF}})
        EXPECT_EQ(SmplGetClientPlatform(k.agent), k.platform) << k.agent;
}

TEST_F(WireFormat, SwitchesParseAndSealThePasswords)
{
    struct Case {
        const char* text;
        RESULT rc;
    };
    for (const Case& k : {Case{"-port=0", 0x9502}, Case{"-logdays=0", 0x9502}, Case{"-httpport=0", 0},
                          Case{"-loglevel=x", 0x9502}, Case{"-loglevel=verbose", 0}, Case{"/nosuch", 0x9503},
                          Case{"-port=8301 -threads 4 /ssl=disable", 0}, Case{"-mtpconnections=0", 0x9502},
                          Case{"-mtpconnections=x", 0x9502}}) {
        char word[256] = {};
        EXPECT_EQ(ParseSwitches(0, nullptr, k.text, nullptr, word, sizeof word), k.rc) << k.text;
    }
    char word[256] = {};
    ASSERT_EQ(ParseSwitches(0, nullptr,
                            "-loglevel=v -port=8301 -keypassword=pa55 -httpuser=adm -httppassword=s3cret "
                            "-mtpconnections=4",
                            nullptr, word, sizeof word),
              0);
    const auto& s = *AppGetSwitches();
    EXPECT_EQ(s.logLevel, 2);
    EXPECT_EQ(s.mtpConnections, 4);
    EXPECT_EQ(s.port, 8301);
    EXPECT_EQ(s.threads, -1);  // not given
    EXPECT_EQ(s.nodir, 1u);
    EXPECT_STRNE(s.keyPassword, "pa55");
    char plain[256] = {};
    ASSERT_EQ(DecodeDecryptAttributeSize(0, s.keyPassword, plain, sizeof plain), 0);
    EXPECT_STREQ(plain, "pa55");
    EXPECT_STREQ(s.httpPassword, "");
    ASSERT_EQ(DecodeDecryptAttributeSize(0, s.webCredentials, plain, sizeof plain), 0);
    EXPECT_STREQ(plain, "adm:s3cret");
}

TEST_F(WireFormat, CountersAndErrorTexts)
{
    ASSERT_EQ(AppInitData(), 0);
    auto& c = AppGetData()->counters;
    AppUpdateCounters(CounterEvent::SessionEnded);  // never below 0
    EXPECT_EQ(c.currentSessions.load(), 0u);
    for (uint16_t e : {1, 1, 2, 1, 3, 4, 99}) AppUpdateCounters(static_cast<CounterEvent>(e));
    EXPECT_EQ(c.currentSessions.load(), 2u);
    EXPECT_EQ(c.peakSessions.load(), 2u);
    EXPECT_EQ(c.totalLogins.load(), 3u);
    EXPECT_EQ(c.requests.load(), 1u);
    EXPECT_EQ(c.requestErrors.load(), 1u);

    char text[256];
    EXPECT_EQ(AppGetErrorText(0xD149, text, sizeof text), 0);
    EXPECT_STREQ(text, "Authentication failed due to a bad password or ID");
    for (RESULT code : {RESULT(0x1234), RESULT(0xD14D), RESULT(0xFF01), RESULT(0xEE00)}) {
        EXPECT_EQ(AppGetErrorText(code, text, sizeof text), 0x9304) << std::hex << code;
        EXPECT_STREQ(text, "");
    }
    // A directory outage says what it is, not only its code.
    EXPECT_EQ(AppGetErrorText(0xAD2D, text, sizeof text), 0);
    EXPECT_STREQ(text, "The directory server cannot be reached");
    EXPECT_EQ(AppGetErrorText(0xAE06, text, sizeof text), 0);
    EXPECT_STREQ(text, "The directory server was not found");
    const char* const* table = AppGetMessageTable();
    // The TCP agent framework logs through this table: its lines keep their texts (915: a refusal when
    // every connection the -maxconns switch allows is in use).
    EXPECT_STREQ(table[915], "** NEW PHYSICAL CONNECTION REQUEST REJECTED, TABLE FULL **");
    EXPECT_STREQ(table[914], "*** NEW PHYS. CONNECTION, Tbl Entry=%d1, Socket=%D2");
    EXPECT_STREQ(table[843], " This service has been disabled. Contact the system administrator responsible for "
                             "this service for more information.");
    EXPECT_EQ(table[QPMA_MESSAGE_COUNT], nullptr);
    AppFreeData();
}

}  // namespace
