// Command texts as the client reads them: the keyword table in its order, the parameters with their
// separators, directory names and final "?", and the errors with their messages; the process id of
// the single-instance memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/single_instance.h"
#include "client/win32/imclient/url_command.h"

namespace {

using qpcl::CommandAction;

// Checks the command text reader from the whole text down to its scanner, then the lookup of error
// messages and the parsing of a process id. Each test walks a table of inputs and expected results
// and needs no window. The full interpretation yields an action, up to two parameters and an error
// number; the scanner and Parse are also called directly, so that a failure can be placed in
// tokenizing, keyword splitting or parameter handling. Narrow turns wide text into plain strings
// for trace output and comparisons.
std::string Narrow(const std::wstring& text)
{
    // Each character is cut down to a char, which keeps ASCII intact but can make different
    // non-ASCII texts compare equal.
    return std::string(text.begin(), text.end());
}

TEST(CommandTexts, KeywordsAndParametersAsTheTableReadsThem)
{
    struct Case {
        const wchar_t* text;
        CommandAction action;
        const wchar_t* first;
        const wchar_t* second;
        // 0 is success, 1 a text without the "qpim:" start, 2 a missing keyword, 3 an unknown
        // keyword, 4 a bad parameter. An error does not imply kNone, so action and error are
        // checked separately.
        int error;
    };
    // Named locals because the last row stores only their c_str() pointers; both must outlive the
    // table and stay unchanged.
    const std::wstring longMessage(5000, L'x');
    const std::wstring longText = L"qpim:startIm?username=jdoe&message=" + longMessage;
    // Separators are "?", "&", "=" and "+", and the last parameter takes the rest of the text with
    // them turned into blanks: "message=a=b&c" gives "a b c". A "?" that ends the text is kept as
    // a character, hence "Are you free?" but also the unknown keyword "login?". A user name
    // starting with "cn=" keeps its "=" when ",o=acme" follows; "cn=jdoe" alone is error 4.
    // Keywords match in any letter case.
    const Case cases[] = {
        {L"qpim:startIm?username=jdoe&message=Hello+there", CommandAction::kStartConversation, L"jdoe", L"Hello there", 0},
        {L"qpim:startIm?username=jdoe&message=Are+you+free?", CommandAction::kStartConversation, L"jdoe",
         L"Are you free?", 0},
        {L"qpim:startIm?username=cn=jdoe,o=acme", CommandAction::kStartConversation, L"cn=jdoe,o=acme", L"", 0},
        {L"qpim:startIm?username=CN=jdoe,o=acme&message=hi", CommandAction::kStartConversation, L"CN=jdoe,o=acme",
         L"hi", 0},
        // A bad "username" still starts the conversation, with neither parameter, and reports error 4.
        {L"qpim:startIm?username=cn=jdoe", CommandAction::kStartConversation, L"", L"", 4},
        {L"qpim:startIm?user=jdoe&message=hi", CommandAction::kStartConversation, L"", L"", 4},
        // A bad second parameter ends the command without action.
        {L"qpim:startIm?username=jdoe&text=hi", CommandAction::kNone, L"", L"", 4},
        {L"qpim:startIm?username=jdoe?message=a=b&c", CommandAction::kStartConversation, L"jdoe", L"a b c", 0},
        {L"qpim:STARTIM", CommandAction::kStartConversation, L"", L"", 0},
        {L"qpim:startIm?username=jdoe&message=", CommandAction::kStartConversation, L"jdoe", L"", 0},
        {L"qpim:addContact", CommandAction::kAddContact, L"", L"", 0},
        {L"qpim:addContact?username=jdoe&foldername=Work+mates", CommandAction::kAddContact, L"jdoe", L"Work mates", 0},
        {L"qpim:addContact?username=cn=jdoe", CommandAction::kNone, L"", L"", 4},
        {L"qpim:addContact?username=jdoe&folder=Work", CommandAction::kNone, L"", L"", 4},
        {L"qpim:import", CommandAction::kImport, L"", L"", 0},
        {L"qpim:import?filename=C:\\a b.qpx", CommandAction::kImport, L"C:\\a b.qpx", L"", 0},
        {L"qpim:import&filename=C:\\list.qpx", CommandAction::kImport, L"C:\\list.qpx", L"", 0},
        {L"qpim:import?file=C:\\list.qpx", CommandAction::kNone, L"", L"", 4},
        {L"qpim:invite", CommandAction::kInvite, L"", L"", 0},
        {L"qpim:LOGIN", CommandAction::kLogIn, L"", L"", 0},
        {L"qpim:login?", CommandAction::kNone, L"", L"", 3},  // the final "?" belongs to the keyword
        {L"qpim:exit", CommandAction::kExit, L"", L"", 0},
        {L"qpim:exit+now", CommandAction::kNone, L"", L"", 4},  // an encoded blank and more text
        {L"qpim:exit&now", CommandAction::kNone, L"", L"", 4},
        {L"qpim:exit now", CommandAction::kNone, L"", L"", 3},  // a plain blank is no separator
        {L"qpim:close", CommandAction::kClose, L"", L"", 0},
        {L"qpim:open", CommandAction::kOpen, L"", L"", 0},
        {L"qpim:preferences", CommandAction::kPreferences, L"", L"", 0},
        {L"qpim:findUser", CommandAction::kFindUser, L"", L"", 0},
        {L"qpim:searchLogs", CommandAction::kSearchLogs, L"", L"", 0},
        {L"qpim:launchQP", CommandAction::kLogIn, L"", L"", 0},
        {L"qpim:launchQP?anything=at+all&more", CommandAction::kLogIn, L"", L"", 0},
        {L"qpim:sendFile?username=jdoe&filename=C:\\a.txt", CommandAction::kNone, L"", L"", 3},
        {L"qpim:nothing", CommandAction::kNone, L"", L"", 3},
        {L"QPIM:open", CommandAction::kOpen, L"", L"", 0},
        {L"qpim:", CommandAction::kNone, L"", L"", 2},
        {L"qpim:?username=jdoe", CommandAction::kNone, L"", L"", 2},
        {L"http://example.com/", CommandAction::kNone, L"", L"", 1},
        {L"qpim", CommandAction::kNone, L"", L"", 1},
        {L"", CommandAction::kNone, L"", L"", 1},
        {longText.c_str(), CommandAction::kStartConversation, L"jdoe", longMessage.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.text).substr(0, 80)));
        // A new object for each row, so no parameter or error can carry over from the row before.
        qpcl::CUrlCommand command;
        const qpcl::CommandRequest request = command.Interpret(c.text);
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(Narrow(request.first), Narrow(c.first));
        // Compared as a bool so that a mismatch prints at most 80 characters, not the 5000 of the
        // long message.
        EXPECT_EQ(request.second == c.second, true) << Narrow(request.second.substr(0, 80));
        EXPECT_EQ(request.error, c.error);
    }
}

TEST(CommandTexts, ScannerTokensAndTheParseResult)
{
    struct Case {
        const wchar_t* text;
        size_t at;
        const wchar_t* token;
    };
    const Case cases[] = {
        {L"a?b", 0, L"a"}, {L"ab?", 0, L"ab?"}, {L"a??", 0, L"a"}, {L"a??", 2, L"?"},
        {L"a=b", 1, L""},  {L"abc", 1, L"bc"},  {L"abc", 9, L""},  {L"a+b&c", 2, L"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        const std::wstring text = c.text;
        std::wstring token;
        // The return value is the token's length, so 0 stands for an empty token.
        EXPECT_EQ(qpcl::CCommandScanner(text, c.at).ReadToken(token), wcslen(c.token));
        EXPECT_EQ(Narrow(token), Narrow(c.token));
    }
    qpcl::CUrlCommand command;
    std::wstring keyword;
    // Parse returns the same error numbers as a full interpretation, but stops at the keyword,
    // which it hands back in the letter case it was written in.
    EXPECT_EQ(command.Parse(L"qpim:startIm?username=x", keyword), 0);
    EXPECT_EQ(Narrow(keyword), "startIm");
    EXPECT_EQ(command.Parse(L"qpim:", keyword), 2);
    EXPECT_EQ(command.Parse(L"qpi", keyword), 1);
}

// The mapping is not in step with the error numbers: 2 gives 162 while 3 gives 161. Error 0 gives
// 0, meaning no message. The ids are written as literals, so renumbering these string resources
// makes the test fail.
TEST(CommandTexts, EachErrorHasItsMessage)
{
    EXPECT_EQ(qpcl::CommandErrorText(0), 0u);
    EXPECT_EQ(qpcl::CommandErrorText(1), 160u);
    EXPECT_EQ(qpcl::CommandErrorText(2), 162u);
    EXPECT_EQ(qpcl::CommandErrorText(3), 161u);
    EXPECT_EQ(qpcl::CommandErrorText(4), 159u);
}

TEST(SingleInstanceMemory, ProcessIdTextOfTwentyBytes)
{
    struct Case {
        const wchar_t* text;
        DWORD id;
    };
    // 4294967295 is the largest DWORD and its ten digits fill the buffer completely. Empty and
    // non-numeric texts both give 0.
    const Case cases[] = {{L"1234", 1234}, {L"4294967295", 4294967295u}, {L"", 0}, {L"x", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        wchar_t bytes[10] = {};  // the 20 bytes; a text of ten digits has no terminator there
        // Copies the characters without their terminator. Shorter texts still end at the zeros set
        // above; with ten digits the reader has to stop at the buffer's end by itself.
        memcpy(bytes, c.text, wcslen(c.text) * sizeof(wchar_t));
        EXPECT_EQ(qpcl::ReadInstanceProcessId(bytes), c.id);
    }
}

}  // namespace
