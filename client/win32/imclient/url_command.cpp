// Reading and carrying out command texts.
#include "client/win32/imclient/url_command.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

constexpr wchar_t kPrefix[] = L"qpim:";
// Must equal the length of kPrefix without its terminator: Parse compares this many characters and
// takes the keyword from there.
constexpr size_t kPrefixLength = 5;

bool SameNoCase(const std::wstring& a, const wchar_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

// The keywords in the order they are tested, with what each takes.
enum class Takes { kNothing, kUserAndText, kFile, kAnything };
struct Keyword {
    const wchar_t* name;
    CommandAction action;
    Takes takes;
    const wchar_t* secondName;  // for kUserAndText
};
// Names are compared whole and without regard to case, so one that begins like another cannot hide
// it. A new command needs a row here and, for a new action, a case in CarryOut.
constexpr Keyword kKeywords[] = {
    {L"startIm", CommandAction::kStartConversation, Takes::kUserAndText, L"message"},
    {L"addContact", CommandAction::kAddContact, Takes::kUserAndText, L"foldername"},
    {L"import", CommandAction::kImport, Takes::kFile, nullptr},
    {L"invite", CommandAction::kInvite, Takes::kNothing, nullptr},
    {L"login", CommandAction::kLogIn, Takes::kNothing, nullptr},
    {L"exit", CommandAction::kExit, Takes::kNothing, nullptr},
    {L"close", CommandAction::kClose, Takes::kNothing, nullptr},
    {L"open", CommandAction::kOpen, Takes::kNothing, nullptr},
    {L"preferences", CommandAction::kPreferences, Takes::kNothing, nullptr},
    {L"findUser", CommandAction::kFindUser, Takes::kNothing, nullptr},
    {L"searchLogs", CommandAction::kSearchLogs, Takes::kNothing, nullptr},
    {L"launchQP", CommandAction::kLogIn, Takes::kAnything, nullptr},
};

// "startIm" and "addContact": an optional "username", then an optional second parameter. A bad
// "username" ends "addContact" without action but still starts the conversation (with neither).
void ReadUserAndText(CCommandScanner& scanner, const Keyword& keyword, CommandRequest& request)
{
    // Set before the parameters are read, so that the keyword alone, as in "qpim:startIm", is a
    // complete command with both texts empty.
    request.action = keyword.action;
    if (scanner.AtEnd()) return;
    if (scanner.ReadFirstParam(L"username", request.first) != kCommandOk) {
        request.first.clear();
        request.error = kCommandBadParameter;
        if (keyword.action != CommandAction::kStartConversation) request.action = CommandAction::kNone;
        return;
    }
    if (scanner.AtEnd()) return;
    if (scanner.ReadNextParam(keyword.secondName, request.second) != kCommandOk) {
        // Unlike a bad "username", a bad second parameter drops the whole request, even for
        // "startIm". The error is set afterwards because the assignment replaces it as well.
        request = CommandRequest{};
        request.error = kCommandBadParameter;
    }
}

// The text of the question that a command from outside asks before it changes the contact list.
std::wstring AddContactQuestion(const CommandRequest& request)
{
    // The main list's name stands in for an empty folder in the question alone; the request keeps
    // the empty text and passes it on.
    const std::wstring folder = request.second.empty() ? LoadResString(IDS_IMPORT_MAIN_LIST) : request.second;
    return FormatText(LoadResString(IDS_COMMAND_ASK_ADD_CONTACT), 1024, request.first.c_str(), folder.c_str());
}

// Whether the user agrees; nothing is asked while nobody is logged in (nothing would change then).
bool UserAgrees(const std::wstring& question)
{
    return CClientSession::Global().GetUser() == nullptr || AskYesNo(question) == IDYES;
}

// Performs what Interpret decided. A request that was turned down carries kNone and does nothing
// here, and without a facade the command is dropped.
void CarryOut(const CommandRequest& request)
{
    CClientFacade* facade = CClientFacade::Current();
    if (facade == nullptr) return;
    switch (request.action) {
    case CommandAction::kNone:
        break;
    case CommandAction::kStartConversation:
        facade->StartConversationWithDraft(request.first, request.second);
        break;
    case CommandAction::kAddContact:
        // The question is asked when a user ID is given. With an empty one there is nobody to
        // name, and the call goes ahead as it does for kFindUser.
        if (!request.first.empty() && !UserAgrees(AddContactQuestion(request))) break;
        CClientFacade::AddContactByUserID(request.first.c_str(), request.second.c_str());
        break;
    case CommandAction::kImport:
        // Without a file name the user picks one in the import dialog; a file named by the command
        // is imported after the user agrees.
        if (request.first.empty()) {
            facade->ImportDlg();
        } else if (UserAgrees(FormatText(LoadResString(IDS_COMMAND_ASK_IMPORT), 1024, request.first.c_str()))) {
            facade->ImportFile(request.first.c_str());
        }
        break;
    case CommandAction::kInvite:
        facade->InviteDlg(nullptr);
        break;
    case CommandAction::kLogIn:
        facade->LogIn();
        break;
    case CommandAction::kExit:
        facade->Exit();
        break;
    case CommandAction::kClose:
        facade->Close();
        break;
    case CommandAction::kOpen:
        facade->Open();
        break;
    case CommandAction::kPreferences:
        facade->ShowOptions(0);
        break;
    case CommandAction::kFindUser:
        CClientFacade::AddContactByUserID(L"", L"");
        break;
    case CommandAction::kSearchLogs:
        facade->SearchArchive();
        break;
    }
}

}  // namespace

// Looks ahead without moving: callers step over the token with SkipKeyword once they have used it.
// The result is 0 when a separator or the end comes next.
size_t CCommandScanner::ReadToken(std::wstring& token) const
{
    // Kept within the text, because assign throws for a start beyond the end.
    const size_t from = at_ < text_.size() ? at_ : text_.size();
    size_t end = from;
    while (end < text_.size() && !IsSeparator(text_[end])) ++end;
    // A "?" that ends the text belongs to the token.
    if (end + 1 == text_.size() && text_[end] == L'?') end = text_.size();
    token.assign(text_, from, end - from);
    return token.size();
}

void CCommandScanner::SkipKeyword(const std::wstring& keyword)
{
    // Moves by the length of `keyword` without comparing it with the text. The limit matters when
    // a caller adds "=" to a name that ends the text: the position stops at the end.
    at_ = std::min(at_ + keyword.size(), text_.size());
}

bool CCommandScanner::Skip(wchar_t c)
{
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
}

// Reads "?name=value", where the value is a single token. With "?username=bob" it steps over "?",
// matches the name, skips nine characters and takes "bob". On failure `value` is empty, but the
// position is not put back.
int CCommandScanner::ReadFirstParam(const wchar_t* name, std::wstring& value)
{
    value.clear();
    std::wstring token;
    if (!Skip(L'?')) return kCommandBadParameter;
    ReadToken(token);
    if (!SameNoCase(token, name)) return kCommandBadParameter;
    SkipKeyword(token + L"=");
    ReadToken(token);
    SkipKeyword(token);
    if (!SameNoCase(token, L"cn")) {
        value = token;
        return kCommandOk;
    }
    // A directory name of two parts: cn=first=second, as in cn=user,o=org.
    std::wstring first, second;
    // The "=" inside a directory name also ends a token, so the name is read in pieces and joined
    // again: "cn=user,o=org" gives "cn", "user,o" and "org". Both "=" signs must be there.
    if (!Skip(L'=')) return kCommandBadParameter;
    ReadToken(first);
    SkipKeyword(first);
    if (!Skip(L'=')) return kCommandBadParameter;
    ReadToken(second);
    SkipKeyword(second);
    value = token + L"=" + first + L"=" + second;
    return kCommandOk;
}

// Reads the last parameter of a command, since its value runs to the end of the text across
// separators. Either "?" or "&" may introduce it.
int CCommandScanner::ReadNextParam(const wchar_t* name, std::wstring& value)
{
    value.clear();
    std::wstring token;
    if (!Skip(L'?') && !Skip(L'&')) return kCommandBadParameter;
    ReadToken(token);
    if (!SameNoCase(token, name)) return kCommandBadParameter;
    SkipKeyword(token + L"=");
    // Two separators in a row give an empty token and so two blanks. Stepping over the separator
    // is what moves the loop on when the token is empty.
    while (!AtEnd()) {
        ReadToken(token);
        SkipKeyword(token);
        value += token;
        if (!AtEnd()) {
            ++at_;  // a separator stands for one blank
            value += L' ';
        }
    }
    return kCommandOk;
}

// Checks the prefix without regard to case and copies out the keyword. It also sets keywordAt_,
// from which Interpret goes on, so it has to run first. "qpim:" alone gives kCommandNoKeyword.
int CUrlCommand::Parse(const std::wstring& text, std::wstring& keyword)
{
    keyword.clear();
    if (text.size() < kPrefixLength || _wcsnicmp(text.c_str(), kPrefix, kPrefixLength) != 0) return kCommandNotQpim;
    keywordAt_ = kPrefixLength;
    CCommandScanner(text, keywordAt_).ReadToken(keyword);
    return keyword.empty() ? kCommandNoKeyword : kCommandOk;
}

// Turns the text into a request without carrying anything out. For "qpim:startIm?username=bob" the
// keyword picks its table row, the scanner is placed after it, and the row's kind decides how the
// rest is read.
CommandRequest CUrlCommand::Interpret(const std::wstring& text)
{
    CommandRequest request;
    std::wstring keyword;
    request.error = Parse(text, keyword);
    if (request.error != kCommandOk) return request;
    for (const Keyword& entry : kKeywords) {
        if (!SameNoCase(keyword, entry.name)) continue;
        CCommandScanner scanner(text, keywordAt_);
        scanner.SkipKeyword(keyword);
        switch (entry.takes) {
        case Takes::kNothing:
            // These commands must end right after the keyword: "qpim:open" is accepted,
            // "qpim:open?x" is a bad parameter.
            if (scanner.AtEnd()) request.action = entry.action;
            else request.error = kCommandBadParameter;
            break;
        case Takes::kAnything:
            // Whatever follows the keyword is ignored.
            request.action = entry.action;
            break;
        case Takes::kFile:
            // A bare "qpim:import" is accepted with an empty file name, which CarryOut answers
            // with the import dialog.
            if (scanner.AtEnd() || scanner.ReadNextParam(L"filename", request.first) == kCommandOk)
                request.action = entry.action;
            else
                request = CommandRequest{CommandAction::kNone, {}, {}, kCommandBadParameter};
            break;
        case Takes::kUserAndText:
            ReadUserAndText(scanner, entry, request);
            break;
        }
        return request;
    }
    // Reached when no row matched, since a match returns from inside the loop.
    request.error = kCommandUnknownKeyword;
    return request;
}

int CUrlCommand::Execute(const std::wstring& text)
{
    const CommandRequest request = Interpret(text);
    // The action comes before the message, and both can happen: "startIm" with a bad "username"
    // opens the conversation and then reports the parameter. The result is 1 in either case.
    CarryOut(request);
    if (const unsigned id = CommandErrorText(request.error)) ShowMessageByIdEx(id, MB_ICONEXCLAMATION);
    return 1;
}

unsigned CommandErrorText(int error)
{
    switch (error) {
    case kCommandNotQpim:
        return IDS_COMMAND_NOT_QPIM;
    case kCommandNoKeyword:
        return IDS_COMMAND_NO_KEYWORD;
    case kCommandUnknownKeyword:
        return IDS_COMMAND_UNKNOWN;
    case kCommandBadParameter:
        return IDS_COMMAND_BAD_PARAMETER;
    default:
        // 0 means that there is nothing to report, as after kCommandOk; Execute then shows no
        // message.
        return 0;
    }
}

}  // namespace qpcl
