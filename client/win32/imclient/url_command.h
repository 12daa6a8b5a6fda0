// Command texts: "qpim:" followed by a keyword and its parameters, as links, other programs and a second
// start of the client hand them to the running client. CCommandScanner reads the text's tokens and
// parameters; CUrlCommand finds the keyword, reads what it takes and carries it out through the
// automation facade, or shows the error's message. Texts come from outside the client: none of them
// acts for the user unseen ("startIm" leaves its message in the compose box unsent, "addContact" with a
// user and "import" with a file ask first). Main thread.
#pragma once

#include <string>

namespace qpcl {

// The errors of a command text.
enum CommandTextError : int {
    kCommandOk = 0,
    kCommandNotQpim = 1,     // the text does not begin with "qpim:"
    kCommandNoKeyword = 2,
    kCommandUnknownKeyword = 3,
    kCommandBadParameter = 4,  // a parameter missing, misnamed or not allowed
};

// A cursor into a command text that the caller keeps alive while the scanner lives. Separators are "?",
// "=", "&" and "+"; a token runs from the cursor to the next separator, or over all the rest when there
// is none or the only one left is a "?" that ends the text.
class CCommandScanner {
  public:
    explicit CCommandScanner(const std::wstring& text, size_t at = 0) : text_(text), at_(at) {}

    // The token at the cursor (the cursor stays); its length.
    size_t ReadToken(std::wstring& token) const;
    // Moves the cursor over `keyword` (at most to the end of the text).
    void SkipKeyword(const std::wstring& keyword);
    // "?" name "=" value, where a value "cn" takes a two-part directory name ("cn=a,o=b"); 0, or 4 with
    // the cursor where the error was found.
    int ReadFirstParam(const wchar_t* name, std::wstring& value);
    // ("?" or "&") name "=" and all the rest of the text, each separator in it read as one blank; 0 or 4.
    int ReadNextParam(const wchar_t* name, std::wstring& value);
    bool AtEnd() const { return at_ >= text_.size(); }
    size_t Position() const { return at_; }

  private:
    static bool IsSeparator(wchar_t c) { return c == L'?' || c == L'=' || c == L'&' || c == L'+'; }
    // Moves over the separator `c` at the cursor; false when another character (or the end) is there.
    bool Skip(wchar_t c);

    const std::wstring& text_;
    size_t at_;
};

// What a command text asks for, as the keyword table gives it.
enum class CommandAction {
    kNone,
    kStartConversation,  // first: user ID, second: the message
    kAddContact,         // first: user ID, second: folder name
    kImport,             // first: the file name
    kInvite,
    kLogIn,
    kExit,
    kClose,
    kOpen,
    kPreferences,
    kFindUser,
    kSearchLogs,
};

struct CommandRequest {
    CommandAction action = CommandAction::kNone;
    std::wstring first;
    std::wstring second;
    // Shown after the action ("startIm" with a bad "username" still starts, with neither parameter) or,
    // with no action, instead of it.
    int error = kCommandOk;
};

class CUrlCommand {
  public:
    // Reads `text` and carries it out, or shows its error's message (exclamation icon); always 1.
    int Execute(const std::wstring& text);
    // Checks the "qpim:" prefix (any case) and reads the keyword token into `keyword`; 0, 1 or 2.
    int Parse(const std::wstring& text, std::wstring& keyword);
    // What `text` asks for, without doing it.
    CommandRequest Interpret(const std::wstring& text);

  private:
    size_t keywordAt_ = 0;
};

// The resource text of a command-text error (160, 162, 161, 159); 0 for none.
unsigned CommandErrorText(int error);

}  // namespace qpcl
