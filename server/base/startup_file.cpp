// Start-up files: a file named with "@" on a command line (or in another start-up file) is turned into a
// command text of its own, its tokens joined by blanks without the comments, and parsed like the command
// line.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "server/base/switch_parse_internal.h"

namespace zdpswitch {

namespace {

bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || IsLineEnd(c);
}

}  // namespace

std::string StartupCommandText(std::streambuf& contents)
{
    enum class At { Gap, Comment, Token };
    At at = At::Gap;
    bool quoted = false;
    std::string text;
    // Reading stops at the cut, so a file of any length (or a device) costs at most the cut's memory.
    while (text.size() < kMaxStartupText) {
        const int next = contents.sbumpc();
        if (next == std::char_traits<char>::eof()) break;
        const char c = static_cast<char>(next);
        if (at == At::Comment) {
            if (IsLineEnd(c)) at = At::Gap;
            continue;
        }
        if (at == At::Gap) {
            if (IsSpace(c)) continue;
            if (c == ';') {
                at = At::Comment;
                continue;
            }
            if (!text.empty()) text.push_back(' ');
            at = At::Token;
            quoted = false;
        }
        // Inside a token: a line end ends it even within quotes; a blank or tab only outside them.
        if (IsLineEnd(c) || (!quoted && (c == ' ' || c == '\t'))) {
            at = At::Gap;
            continue;
        }
        if (c == '"') quoted = !quoted;
        text.push_back(c);
    }
    if (text.size() > kMaxStartupText) text.resize(kMaxStartupText);
    return text;
}

RESULT ReadStartupFileFromDisk(const std::string& path, std::string* text)
{
    // Folders open for reading on some systems; they are no start-up files.
    std::error_code error;
    if (path.empty() || std::filesystem::is_directory(path, error)) return ZDPPARSE_ERR_FILE;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return ZDPPARSE_ERR_FILE;
    *text = StartupCommandText(*file.rdbuf());
    return 0;
}

void ReadStartupFile(ParseState& state, const std::string& path, int depth)
{
    // The first start-up file is recorded even when it cannot be read: the console offers it for editing.
    if (state.startupFile && state.startupFile[0] == 0) CopyCut(path, state.startupFile, ZDP_ARG_SIZE);
    std::string text;
    const RESULT rc = state.readFile ? state.readFile(path, &text) : ReadStartupFileFromDisk(path, &text);
    if (rc != 0) {
        state.Fail(rc, path);
        return;
    }
    if (!text.empty()) ParseText(state, text, depth);
}

}  // namespace zdpswitch
