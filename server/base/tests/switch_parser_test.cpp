/*
 * Feeds command texts to the switch parser and compares the return code, the stored value and the
 * error text with literal expectations. Targets holds the variables and Table() builds a switch
 * table that points into them, so a parse writes into the struct and Field() reads the result back
 * as text. The first test covers values and errors in one large case table. The later ones turn to
 * help, buffer sizes, the table limit, argument vectors, the tokenizer _GetNextArg and the error
 * texts. Tables given to the parser end with an entry whose name is null.
 */
#include "server/base/switch_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every value type, with starting values that differ from what the switches store.
struct Targets {
    char log[16] = "";
    uint16_t logdays = 7;
    uint32_t port = 7;
    uint32_t count = 7;
    uint16_t wzero = 7;
    // The flag targets start at the opposite of what their switch stores: help goes from 0 to 1
    // and nodir from 1 to 0. A switch that did nothing would therefore show.
    uint32_t help = 0;
    uint32_t nodir = 1;
    // Eight bytes hold seven characters and the NUL. "/user=abcdefghij" is stored cut to
    // "abcdefg", whereas `whole`, of the same size, refuses eight characters and stays empty.
    char user[8] = "";
    char whole[8] = "";
    // 9 is none of the levels the cases expect (1 to 3), so the refused "/level=x" can be seen to
    // leave the target alone. The refused "/mtp=x" differs: its target goes from 7 to 0.
    uint16_t level = 9;
    uint32_t toggle = 1;
    uint32_t mtp = 7;

    // The entries hold the addresses of this object's members, so the object must outlive the
    // table and stay in place while it is used.
    std::vector<ZDP_SWITCH> Table()
    {
        // Order matters: "log" stands before "logdays" so that the cases can show that the shorter
        // name does not capture the longer switch. The last column is the buffer size, given here
        // for the text targets and 0 for the rest.
        return {
            {"log", ZDP_SWITCH_TEXT, log, sizeof log},
            {"logdays", ZDP_SWITCH_WORD, &logdays, 0},
            {"port", ZDP_SWITCH_NUMBER, &port, 0},
            {"count", ZDP_SWITCH_NUMBER_ZERO, &count, 0},
            {"wzero", ZDP_SWITCH_WORD_ZERO, &wzero, 0},
            {"help", ZDP_SWITCH_SET, &help, 0},
            {"nodir", ZDP_SWITCH_CLEAR, &nodir, 0},
            {"user", ZDP_SWITCH_TEXT, user, sizeof user},
            {"whole", ZDP_SWITCH_TEXT_WHOLE, whole, sizeof whole},
            {"level", ZDP_SWITCH_LEVEL, &level, 0},
            {"toggle", ZDP_SWITCH_TOGGLE, &toggle, 0},
            {"mtp", ZDP_SWITCH_ENABLE, &mtp, 0},
            {"lang", ZDP_SWITCH_IGNORE_VALUE, nullptr, 0},
            {"daemon", ZDP_SWITCH_IGNORE, nullptr, 0},
            {nullptr, 0, nullptr, 0},
        };
    }

    // The named target as text.
    std::string Field(const std::string& name) const
    {
        if (name == "log") return log;
        if (name == "logdays") return std::to_string(logdays);
        if (name == "port") return std::to_string(port);
        if (name == "count") return std::to_string(count);
        if (name == "wzero") return std::to_string(wzero);
        if (name == "help") return std::to_string(help);
        if (name == "nodir") return std::to_string(nodir);
        if (name == "user") return user;
        if (name == "whole") return whole;
        if (name == "level") return std::to_string(level);
        if (name == "toggle") return std::to_string(toggle);
        if (name == "mtp") return std::to_string(mtp);
        // Equals no expected value, so a misspelt field name makes its case fail instead of
        // passing unnoticed.
        return "?field";
    }
};

TEST(SwitchParser, ParsesTheCommandTextIntoTheTargets)
{
    // The switch name counts towards the token's length: 6 characters of "/user=" and 249 of
    // value.
    const std::string longUser = "/user=" + std::string(249, 'u');  // 255 characters: accepted
    const std::string tooLong = "/" + std::string(255, 'x');        // 256 characters
    struct Case {
        std::string args;
        RESULT rc;
        std::string error;  // error text on failure
        // A case looks at one target only, which is why "/logdays 5" appears twice: once to see
        // logdays become 5 and once to see log stay empty.
        const char* field;
        std::string value;
    };
    // Errors other than an over-long token do not stop the parse, and the last one is reported:
    // "/port=1 junk /port=2" returns the error for "junk" but still leaves 2 in port. Numbers wrap
    // to the target's width: -5 becomes 4294967296 - 5 = 4294967291, and 65536 in a 16-bit target
    // becomes 0, which logdays then refuses.
    const Case cases[] = {
        // Prefix matching in table order: "log" begins "logdays" but needs "-", "=" or nothing after it.
        {"/logdays 5", 0, "", "logdays", "5"},
        {"/logdays 5", 0, "", "log", ""},
        {"/log=x", 0, "", "log", "x"},
        {"/LOGDAYS=0", ZDPPARSE_ERR_VALUE, "/LOGDAYS=0", "logdays", "0"},
        {"--port=8300", 0, "", "port", "8300"},
        {"-port-8300", 0, "", "port", "8300"},
        {"/port 8300", 0, "", "port", "8300"},
        {"/PORT=8300", 0, "", "port", "8300"},
        {"/Po=1", ZDPPARSE_ERR_UNKNOWN, "/Po=1", "port", "7"},
        {"/port8300", ZDPPARSE_ERR_UNKNOWN, "/port8300", "port", "7"},
        {"/help=1", ZDPPARSE_ERR_UNKNOWN, "/help=1", "help", "0"},
        {"/help", 0, "", "help", "1"},
        {"/user", ZDPPARSE_ERR_SYNTAX, "/user", "user", ""},
        {"/bogus /port 8300", ZDPPARSE_ERR_UNKNOWN, "/bogus", "port", "8300"},
        {"/port=1 junk /port=2", ZDPPARSE_ERR_SYNTAX, "junk", "port", "2"},
        {"/bogus junk", ZDPPARSE_ERR_SYNTAX, "junk", "port", "7"},
        {"port 5", ZDPPARSE_ERR_SYNTAX, "5", "port", "7"},
        {"/", ZDPPARSE_ERR_UNKNOWN, "/", "port", "7"},
        {"--", ZDPPARSE_ERR_UNKNOWN, "--", "port", "7"},
        {"", 0, "", "port", "7"},
        // Numbers: the C library's decimal reading, low bits kept; zero stored, then refused.
        {"/port 0", ZDPPARSE_ERR_VALUE, "/port", "port", "0"},
        {"/port=abc", ZDPPARSE_ERR_VALUE, "/port=abc", "port", "0"},
        {"/port=", ZDPPARSE_ERR_VALUE, "/port=", "port", "0"},
        {"/port=12abc", 0, "", "port", "12"},
        {"/port=+42", 0, "", "port", "42"},
        {"/port=-5", 0, "", "port", "4294967291"},
        {"/port=4294967297", 0, "", "port", "1"},
        {"/count=0", 0, "", "count", "0"},
        {"/logdays=65537", 0, "", "logdays", "1"},
        {"/logdays=65536", ZDPPARSE_ERR_VALUE, "/logdays=65536", "logdays", "0"},
        {"/wzero=0", 0, "", "wzero", "0"},
        // Texts: quotes keep blanks and are dropped; a text target is never overrun.
        {"/user \"a b\"", 0, "", "user", "a b"},
        {"/user=\"a b\"", 0, "", "user", "a b"},
        {"/port \"83 00\"", 0, "", "port", "83"},
        {"/user=abcdefghij", 0, "", "user", "abcdefg"},
        {longUser, 0, "", "user", "uuuuuuu"},
        {"/whole=abcdefg", 0, "", "whole", "abcdefg"},
        {"/whole=abcdefgh", ZDPPARSE_ERR_TOO_LONG, "/whole=abcdefgh", "whole", ""},
        // Letters.
        {"/level=Debug", 0, "", "level", "3"},
        {"/level n", 0, "", "level", "1"},
        {"/level=V", 0, "", "level", "2"},
        {"/level=x", ZDPPARSE_ERR_VALUE, "/level=x", "level", "9"},
        {"/mtp=Enabled", 0, "", "mtp", "1"},
        {"/mtp=disabled", 0, "", "mtp", "0"},
        {"/mtp=x", ZDPPARSE_ERR_VALUE, "/mtp=x", "mtp", "0"},
        // Flags, toggles and ignored switches.
        {"/nodir", 0, "", "nodir", "0"},
        {"/toggle", 0, "", "toggle", "0"},
        {"/toggle /TOGGLE", 0, "", "toggle", "1"},
        {"/lang fr /port 9", 0, "", "port", "9"},
        {"/daemon /port 9", 0, "", "port", "9"},
        {"/daemon=1", ZDPPARSE_ERR_UNKNOWN, "/daemon=1", "port", "7"},
        // A token of more than 255 characters ends the parse.
        {tooLong + " /port 9", ZDPPARSE_ERR_TOO_LONG, tooLong.substr(0, 255), "port", "7"},
        {"/port " + std::string(256, 'x') + " /log=x", ZDPPARSE_ERR_TOO_LONG, std::string(255, 'x'), "log",
         ""},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters because some cases carry tokens of more than 255.
        SCOPED_TRACE(c.args.substr(0, 40));
        // New targets for each case, so that no value stored by one case can satisfy the next.
        Targets t;
        auto table = t.Table();
        // The help flag and the startup text begin with leftovers because the parser has to reset
        // both, even when it returns an error.
        uint32_t help = 5;
        char startup[ZDP_ARG_SIZE] = "stale";
        // Stays as it is when the parse succeeds. With 300 bytes it takes the longest reported
        // token, 255 characters, uncut.
        char error[300] = "untouched";
        EXPECT_EQ(ZdpParseCmdLine(c.args.c_str(), table.data(), &help, startup, error, sizeof error), c.rc);
        EXPECT_EQ(t.Field(c.field), c.value);
        EXPECT_EQ(std::string(error), c.rc ? c.error : "untouched");
        EXPECT_EQ(help, 0u);
        EXPECT_STREQ(startup, "");
    }
}

TEST(SwitchParser, QuestionMarkAsksForHelpOnlyWithAHelpFlag)
{
    Targets t;
    auto table = t.Table();
    uint32_t help = 0;
    // The startup and error buffers may be null. The switch before the "?" is still carried out,
    // so asking for help does not discard the rest of the command text.
    EXPECT_EQ(ZdpParseCmdLine("/port=3 ?", table.data(), &help, nullptr, nullptr, 0), 0);
    EXPECT_EQ(help, 1u);
    EXPECT_EQ(t.port, 3u);

    char error[32] = "";
    // Without a help pointer the token beginning with "?" is treated like any other text that is
    // not a switch.
    EXPECT_EQ(ZdpParseCmdLine("?x", table.data(), nullptr, nullptr, error, sizeof error),
              ZDPPARSE_ERR_SYNTAX);
    EXPECT_STREQ(error, "?x");
}

TEST(SwitchParser, ErrorTextIsCutToItsBuffer)
{
    Targets t;
    auto table = t.Table();
    char error[8] = "xxxxxxx";
    // Size 4 leaves room for three characters and the NUL, giving "/bo"; the return code does not
    // depend on the cut.
    EXPECT_EQ(ZdpParseCmdLine("/bogus", table.data(), nullptr, nullptr, error, 4), ZDPPARSE_ERR_UNKNOWN);
    EXPECT_STREQ(error, "/bo");
    // With size 0 not even a NUL may be written, so the text of the previous call must survive.
    EXPECT_EQ(ZdpParseCmdLine("/bogus", table.data(), nullptr, nullptr, error, 0), ZDPPARSE_ERR_UNKNOWN);
    EXPECT_STREQ(error, "/bo");
    // No table and no command text are parsed as empty.
    EXPECT_EQ(ZdpParseCmdLine(nullptr, table.data(), nullptr, nullptr, error, 8), 0);
    EXPECT_EQ(ZdpParseCmdLine("/port=1", nullptr, nullptr, nullptr, error, 8), ZDPPARSE_ERR_UNKNOWN);
}

TEST(SwitchParser, UnsizedTextTargetsAreNeverOverrun)
{
    // Filled to the last byte, so a single stored character or NUL would change the comparison
    // below.
    char text[4] = "abc";
    // The eight extra bytes are a guard zone: the '#' fill shows a write beyond ZDP_ARG_SIZE.
    char whole[ZDP_ARG_SIZE + 8];
    std::memset(whole, '#', sizeof whole);
    const ZDP_SWITCH table[] = {
        {"text", ZDP_SWITCH_TEXT, text, 0},
        {"whole", ZDP_SWITCH_TEXT_WHOLE, whole, 0},
        {nullptr, 0, nullptr, 0},
    };
    EXPECT_EQ(ZdpParseCmdLine("/text=x", table, nullptr, nullptr, nullptr, 0), ZDPPARSE_ERR_TOO_LONG);
    EXPECT_STREQ(text, "abc");
    // Without a size a whole-text target is taken to hold the longest token.
    const std::string value(255, 'w');
    // The value is a token of its own here. Written as "/whole=" plus 255 characters the token
    // would have 262 and be refused for its length.
    EXPECT_EQ(ZdpParseCmdLine(("/whole " + value).c_str(), table, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(std::string(whole), value);
    EXPECT_EQ(whole[ZDP_ARG_SIZE], '#');
}

TEST(SwitchParser, LooksAtNoMoreThan9999Entries)
{
    uint32_t early = 0;
    uint32_t late = 0;
    // The filler entries can have a null target because no command text below names them.
    std::vector<ZDP_SWITCH> table(ZDP_SWITCH_MAX_ENTRIES, ZDP_SWITCH{"filler", ZDP_SWITCH_SET, nullptr, 0});
    table.front() = {"early", ZDP_SWITCH_SET, &early, 0};
    // Lands at index ZDP_SWITCH_MAX_ENTRIES, the first one the parser must not look at; "early" at
    // index 0 proves that the table itself works.
    table.push_back({"late", ZDP_SWITCH_SET, &late, 0});
    table.push_back({nullptr, 0, nullptr, 0});
    EXPECT_EQ(ZdpParseCmdLine("/early", table.data(), nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ZdpParseCmdLine("/late", table.data(), nullptr, nullptr, nullptr, 0), ZDPPARSE_ERR_UNKNOWN);
    EXPECT_EQ(early, 1u);
    EXPECT_EQ(late, 0u);
}

TEST(SwitchParser, ArgumentVectorIsJoinedWithBlanks)
{
    Targets t;
    auto table = t.Table();
    uint32_t help = 5;
    const char* programOnly[] = {"qpma"};
    // With the program name alone the call returns before any reset, so help keeps its 5, whereas
    // ZdpParseCmdLine sets it to 0 even for an empty text.
    EXPECT_EQ(ZdpParseArgc(1, programOnly, table.data(), &help, nullptr, nullptr, 0), 0);
    EXPECT_EQ(help, 5u);  // nothing touched

    // The first element is skipped; as a token "qpma" would be a syntax error.
    const char* argv[] = {"qpma", "/port", "8300", "/log=x", "?"};
    EXPECT_EQ(ZdpParseArgc(5, argv, table.data(), &help, nullptr, nullptr, 0), 0);
    EXPECT_EQ(t.port, 8300u);
    EXPECT_STREQ(t.log, "x");
    EXPECT_EQ(help, 1u);

    // An argument is not re-quoted: its blanks separate tokens.
    char error[32] = "";
    // Joined, this reads "/user a b": "a" becomes the value and "b" is left over as a token
    // without a switch.
    const char* spaced[] = {"qpma", "/user", "a b"};
    EXPECT_EQ(ZdpParseArgc(3, spaced, table.data(), nullptr, nullptr, error, sizeof error),
              ZDPPARSE_ERR_SYNTAX);
    EXPECT_STREQ(t.user, "a");
    EXPECT_STREQ(error, "b");
}

TEST(SwitchParser, GetNextArgCutsTokensAndAdvances)
{
    // A closing quote ends a token without a blank, so "c d" and e are two tokens. The pair of
    // quotes gives an empty token with return code 0, which differs from the end of the text, and
    // the unclosed quote runs to the end.
    const char* text = "  ab \"c d\"e\tf \"\" \"open";
    const char* expected[] = {"ab", "c d", "e", "f", "", "open"};
    // The caller owns the position and passes it back unchanged; it is the only thing that carries
    // the scan from one call to the next.
    uint16_t position = 0;
    char out[ZDP_ARG_SIZE];
    for (const char* token : expected) {
        SCOPED_TRACE(token);
        EXPECT_EQ(_GetNextArg(text, &position, out), 0);
        EXPECT_STREQ(out, token);
    }
    EXPECT_EQ(_GetNextArg(text, &position, out), ZDPPARSE_END_OF_TEXT);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(position, std::strlen(text));

    // A position beyond the terminator reads nothing past it.
    position = 200;
    EXPECT_EQ(_GetNextArg("ab", &position, out), ZDPPARSE_END_OF_TEXT);

    const std::string token255(255, 'a');
    const std::string twoTokens = token255 + " " + token255 + "b";
    position = 0;
    EXPECT_EQ(_GetNextArg(twoTokens.c_str(), &position, out), 0);
    EXPECT_EQ(std::string(out), token255);
    // The second token has 256 characters. The buffer receives the first 255, which is why it
    // compares equal to token255 again.
    EXPECT_EQ(_GetNextArg(twoTokens.c_str(), &position, out), ZDPPARSE_ERR_TOO_LONG);
    EXPECT_EQ(std::string(out), token255);
}

TEST(SwitchParser, GetNextArgPositionStaysWithin16Bits)
{
    // 70000 blanks put the token beyond 65535, the largest value a uint16_t position can hold. The
    // call must fail rather than wrap round and read the text again from an earlier place.
    const std::string text = std::string(70000, ' ') + "late";
    uint16_t position = 0;
    char out[ZDP_ARG_SIZE];
    EXPECT_EQ(_GetNextArg(text.c_str(), &position, out), ZDPPARSE_ERR_TOO_LONG);
    EXPECT_EQ(position, 0);
    EXPECT_STREQ(out, "");

    // The whole command text is parsed whatever its length.
    uint32_t port = 0;
    const ZDP_SWITCH table[] = {{"port", ZDP_SWITCH_NUMBER, &port, 0}, {nullptr, 0, nullptr, 0}};
    EXPECT_EQ(
        ZdpParseCmdLine((std::string(70000, ' ') + "/port=5").c_str(), table, nullptr, nullptr, nullptr, 0),
        0);
    EXPECT_EQ(port, 5u);
}

TEST(SwitchParser, ErrorTexts)
{
    struct Case {
        RESULT code;
        const char* text;
    };
    const Case cases[] = {
        {ZDPPARSE_ERR_SYNTAX, "Syntax Error"},
        {ZDPPARSE_ERR_VALUE, "Invalid value (Zero passed in when it is not allowed)"},
        {ZDPPARSE_ERR_UNKNOWN, "Parser found an unknown parameter"},
        {ZDPPARSE_ERR_NESTING, "Too many nested configuration files"},
        {ZDPPARSE_ERR_FILE, "Invalid configuration file"},
        {ZDPPARSE_ERR_TOO_LONG, "Parameter is too long"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ZdpParseErrorText(c.code), c.text);
    // The end of the text and success have no message, so a caller must expect null before
    // printing the result.
    EXPECT_EQ(ZdpParseErrorText(ZDPPARSE_END_OF_TEXT), nullptr);
    EXPECT_EQ(ZdpParseErrorText(0), nullptr);
}

}  // namespace
