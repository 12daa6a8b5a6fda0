// The client's command line: each start option and value, the lines that end the reading, and a "qpim:"
// text, which is a command only: nothing it carries is read as an option.
#include <gtest/gtest.h>

#include <string>

#include "client/win32/imclient/startup_options.h"

namespace {

using qpcl::ParseCommandLine;

// Runs ParseCommandLine over a table of command lines and compares the whole result for each:
// whether to run, the option flags, the values and the command text. A row states the expected
// state of each field, so an option that also disturbs a neighbouring one fails its row. The rows
// mix single options, combinations, malformed values and lines where reading stops early. A
// separate test checks that WipeText clears a string in place.
struct LineCase {
    const wchar_t* line;
    // False for a bare /import, /RegServer, /UnregServer and /Clean. Options before such a word
    // keep their effect and those after it are not read: "/Multi /UnregServer /Back" sets multi
    // but not hidden.
    bool run;
    // The rows fill these by position, and with run they make ten bools side by side, so a new or
    // moved flag must change in the table too or values shift without a compile error. automation
    // is set only when /Embedding stands alone: with /Multi after it, it stays false. A leading
    // "-" works for embedding but not for Multi.
    bool command, multi, hidden, ask, lab, automation, reg, unreg, clean;
    // -1 means no usable value was given. 0 and 63999 are taken, while 64000 and "x1" are refused
    // and leave -1. Both ":" and "=" may come before the number.
    int keepAlive;
    // The first two letters after /L- are the language and the next two the country: PTBR gives PT
    // and BR, while EN leaves the country empty.
    const wchar_t* language;
    const wchar_t* country;
    // The name ends at the next "-", so "/U-john-smith" gives "john". "/U-" gives an empty name,
    // and so does "/@U-?anyone", which sets ask instead.
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* server;
    // 0 when absent or not a number, as in "/IPP-port".
    long port;
    // Only the /import row with a file sets this, because there the line is rewritten as a
    // "qpim:import" command. All that follows /import becomes the file name, so its "/Multi" is
    // part of the name and sets no flag.
    const wchar_t* commandText = nullptr;  // null: the line itself
};

// clang-format off
const LineCase kLines[] = {
    // line                                   run    cmd    multi  hidden ask    lab    auto   reg    unreg  clean  keep   lang  ctry  user     pw      server        port
    {L"",                                     true,  false, false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/Embedding",                           true,  false, false, false, false, false, true,  false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"-embedding",                           true,  false, false, false, false, false, true,  false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/Embedding /Multi",                    true,  false, true,  false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/import",                              false, false, false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/import C:\\a b.qpx /Multi",           true,  true,  false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0,
     L"qpim:import?filename=C:\\a b.qpx /Multi"},
    {L"/KeepAlive:64000",                     true,  false, false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/KeepAlive:0",                         true,  false, false, false, false, false, false, false, false, false, 0,     L"",  L"",  L"",     L"",    L"",          0},
    {L"/keepalive=63999 /Back",               true,  false, false, true,  false, false, false, false, false, false, 63999, L"",  L"",  L"",     L"",    L"",          0},
    {L"/KeepAlive:x1",                        true,  false, false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/L-PTBR",                              true,  false, false, false, false, false, false, false, false, false, -1,    L"PT", L"BR", L"",    L"",    L"",          0},
    {L"/L-EN /Multi",                         true,  false, true,  false, false, false, false, false, false, false, -1,    L"EN", L"",  L"",     L"",    L"",          0},
    {L"/U-john-smith",                        true,  false, false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"john", L"",    L"",          0},
    {L"/@U-?anyone /lab",                     true,  false, false, false, true,  true,  false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/U-bob /P-secret /IPA-10.1.2.3 /IPP-8301", true, false, false, false, false, false, false, false, false, false, -1, L"",  L"",  L"bob",  L"secret", L"10.1.2.3", 8301},
    {L"/IPP-port /U-",                        true,  false, false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/RegServer",                           false, false, false, false, false, false, false, true,  false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/Multi /UnregServer /Back",            false, false, true,  false, false, false, false, false, true,  false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"/Clean /Multi",                        false, false, false, false, false, false, false, false, false, true,  -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"-Multi /Back",                         true,  false, false, true,  false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    // A link's text is a command only: neither the log-in values nor the registration in it are read.
    {L"qpim:startIm?username=x /IPA-evil.example /IPP-1 /P-pw /U-mallory /RegServer",
                                              true,  true,  false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
    {L"QPIM:login /Multi",                    true,  true,  false, false, false, false, false, false, false, false, -1,    L"",  L"",  L"",     L"",    L"",          0},
};
// clang-format on

TEST(ClientCommandLine, EachLineGivesItsOptionsAndValues)
{
    for (const LineCase& c : kLines) {
        // Each wide character is narrowed to one char for the trace, which is enough for the plain
        // ASCII lines of the table.
        SCOPED_TRACE(testing::Message() << "line: " << std::string(c.line, c.line + wcslen(c.line)));
        // Each line gets a result of its own, so nothing carries over from the row before.
        const qpcl::ParsedCommandLine p = ParseCommandLine(c.line);
        EXPECT_EQ(p.run, c.run);
        EXPECT_EQ(p.options.command, c.command);
        EXPECT_EQ(p.options.multi, c.multi);
        EXPECT_EQ(p.options.startHidden, c.hidden);
        EXPECT_EQ(p.options.askForLogin, c.ask);
        EXPECT_EQ(p.options.labMode, c.lab);
        EXPECT_EQ(p.options.startedByAutomation, c.automation);
        EXPECT_EQ(p.options.registerServer, c.reg);
        EXPECT_EQ(p.options.unregisterServer, c.unreg);
        EXPECT_EQ(p.options.clean, c.clean);
        EXPECT_EQ(p.values.keepAliveMinutes, c.keepAlive);
        EXPECT_EQ(p.values.language, c.language);
        EXPECT_EQ(p.values.country, c.country);
        EXPECT_EQ(p.values.userId, c.user);
        EXPECT_EQ(p.values.password, c.password);
        EXPECT_EQ(p.values.serverAddress, c.server);
        EXPECT_EQ(p.values.serverPort, c.port);
        // The command text is the full line even when the line is no command: "/L-EN /Multi" comes
        // back unchanged. Only options.command tells the two apart.
        EXPECT_EQ(p.commandText, c.commandText != nullptr ? c.commandText : c.line);
    }
}

TEST(ClientCommandLine, WipeTextEmptiesASecret)
{
    std::wstring secret = L"hunter2";
    // Taken before the wipe, so that the last check looks at the memory that held the text and not
    // just at what the string reports about itself.
    const wchar_t* storage = secret.data();
    qpcl::WipeText(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(storage[0], L'\0');
}

}  // namespace
