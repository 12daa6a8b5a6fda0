// Switch parser: cuts a command text into tokens, matches each switch against the program's table and
// hands its value on to be stored; the public entry points for command texts and argument vectors.
#include <cstring>
#include <new>

#include "server/base/switch_parse_internal.h"

namespace zdpswitch {

namespace {

// Line ends are no blanks here: a CR or LF in a command text stays inside its token. Start-up
// files are unaffected, since StartupCommandText has already turned their line ends into gaps.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether `text` begins with `name`, compared without regard to ASCII case over the name's length.
// Switch names are ASCII; a byte-wise test keeps the remainder's offset equal to the name's length.
bool BeginsWithName(std::string_view text, const char* name, size_t length)
{
    // This length test keeps text[i] below within bounds, as a string_view carries no terminator
    // to stop at.
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        auto a = static_cast<unsigned char>(text[i]);
        auto b = static_cast<unsigned char>(name[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Parses one switch token (beginning with "/" or "-"); may take the next token of `text` as its value.
// Returns 0x9506 when that value token is too long (which ends the parse), else 0.
RESULT ParseSwitch(ParseState& state, std::string_view text, size_t* position, const std::string& token)
{
    // A lone "-" or "/" leaves `rest` empty, which begins with no non-empty name and so ends as an
    // unknown parameter.
    const size_t prefix = token.compare(0, 2, "--") == 0 ? 2 : 1;
    const std::string_view rest = std::string_view(token).substr(prefix);
    const ZDP_SWITCH* table = state.table;
    for (uint32_t i = 0; table && i < ZDP_SWITCH_MAX_ENTRIES && table[i].name; ++i) {
        const ZDP_SWITCH& entry = table[i];
        const size_t length = std::strlen(entry.name);
        if (!IsKnownType(entry.type) || !BeginsWithName(rest, entry.name, length)) continue;
        const std::string_view remainder = rest.substr(length);
        std::string value;
        if (!TakesValue(entry.type)) {
            // Text left over after a switch without value means another name, so later entries
            // still get their chance.
            if (!remainder.empty()) continue;
        } else if (remainder.empty()) {
            // The next token becomes the value whatever it begins with: in "/a /b", an entry "a"
            // that takes a value receives "/b", and "/b" is not parsed as a switch.
            const RESULT rc = NextToken(text, position, &value);
            if (rc == ZDPPARSE_END_OF_TEXT) {
                state.Fail(ZDPPARSE_ERR_SYNTAX, token);
                return 0;
            }
            // `position` now stands inside the overlong token. Going on would parse its tail as
            // tokens of their own, so the code is passed up to end this text.
            if (rc == ZDPPARSE_ERR_TOO_LONG) {
                state.Fail(rc, value);
                return rc;
            }
        } else if (remainder[0] == '-' || remainder[0] == '=') {
            // For an entry "log", "/log=3" leaves "=3" and gives "3", while "/loglevel=3" leaves
            // "level=3" and goes on to later entries. "/log=" gives an empty value and does not
            // take the next token.
            value.assign(remainder.substr(1));
        } else {
            continue;
        }
        StoreValue(state, entry, value, token);
        return 0;
    }
    state.Fail(ZDPPARSE_ERR_UNKNOWN, token);
    return 0;
}

}  // namespace

RESULT NextToken(std::string_view text, size_t* position, std::string* token)
{
    token->clear();
    size_t pos = *position;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (pos >= text.size()) {
        *position = pos;
        return ZDPPARSE_END_OF_TEXT;
    }
    bool quoted = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        // A quote may open in the middle of a token: `a"b c"d` gives `ab c`, then `d`. A pair of
        // quotes with nothing between them gives an empty token with result 0, and an unclosed
        // quote runs to the end of the text.
        if (c == '"') {
            if (quoted) break;  // the closing quote ends the token
            quoted = true;
            continue;
        }
        if (!quoted && IsBlank(c)) break;
        // Tested before the character is added, so exactly 255 characters still fit. The 256th is
        // already consumed but not stored.
        if (token->size() == ZDP_ARG_SIZE - 1) {
            *position = pos;
            return ZDPPARSE_ERR_TOO_LONG;
        }
        token->push_back(c);
    }
    *position = pos;
    return 0;
}

// Recurses through ReadStartupFile for each "@" token, with the same `state` at every level, so a
// later failure in any text replaces an earlier one.
void ParseText(ParseState& state, std::string_view text, int depth)
{
    size_t position = 0;
    std::string token;
    for (;;) {
        const RESULT rc = NextToken(text, &position, &token);
        if (rc == ZDPPARSE_END_OF_TEXT) return;
        if (rc == ZDPPARSE_ERR_TOO_LONG) {
            state.Fail(rc, token);
            return;
        }
        // An empty token (from `""`) gets 0 here, matches none of the cases and ends as a syntax
        // error.
        const char first = token.empty() ? 0 : token[0];
        if (first == '?' && state.help) {
            *state.help = 1;
        } else if (first == '@') {
            // The command text is depth 0 and files are 1 to 4, so a file that names itself stops
            // at this test instead of recursing without end.
            if (depth < kMaxDepth)
                ReadStartupFile(state, token.substr(1), depth + 1);
            else
                state.Fail(ZDPPARSE_ERR_NESTING, token);
        } else if (first == '/' || first == '-') {
            // Ends this text only: when it came from a start-up file, the text that named the file
            // goes on after its "@" token.
            if (ParseSwitch(state, text, &position, token) != 0) return;
        } else {
            state.Fail(ZDPPARSE_ERR_SYNTAX, token);
        }
    }
}

}  // namespace zdpswitch

using namespace zdpswitch;

RESULT ZdpParseCmdLine(const char* commandText, const ZDP_SWITCH* table, uint32_t* help, char* startupFile,
                       char* errorText, uint16_t errorSize)
{
    // Both are cleared before parsing because the parser only ever sets *help to 1, and
    // ReadStartupFile records a path only while `startupFile` is empty.
    if (help) *help = 0;
    if (startupFile) startupFile[0] = 0;
    ParseState state;
    state.table = table;
    state.help = help;
    state.startupFile = startupFile;
    try {
        ParseText(state, commandText ? commandText : "", 0);
    } catch (const std::bad_alloc&) {
        // Values stored before memory ran out stay in their targets.
        state.result = KTRMM_ERR_MEMORY;
        state.errorText.clear();
    }
    if (state.result != 0) CopyCut(state.errorText, errorText, errorSize);
    return state.result;
}

RESULT ZdpParseArgc(int argc, const char* const* argv, const ZDP_SWITCH* table, uint32_t* help,
                    char* startupFile, char* errorText, uint16_t errorSize)
{
    if (argc < 2 || !argv) return 0;
    std::string text;
    try {
        for (int i = 1; i < argc; ++i) {
            if (!argv[i]) continue;
            // Arguments lose their boundaries here: "/n" and "a b" join to "/n a b", which is cut
            // into three tokens unless the argument itself carries quotes.
            if (!text.empty()) text.push_back(' ');
            text.append(argv[i]);
        }
    } catch (const std::bad_alloc&) {
        return KTRMM_ERR_MEMORY;
    }
    return ZdpParseCmdLine(text.c_str(), table, help, startupFile, errorText, errorSize);
}

RESULT _GetNextArg(const char* text, uint16_t* position, char* out)
{
    if (out) out[0] = 0;
    if (!text || !position || !out) return ZDPPARSE_END_OF_TEXT;
    // A position past the text's terminator is at its end; nothing beyond it is read.
    if (std::memchr(text, 0, *position)) return ZDPPARSE_END_OF_TEXT;
    // The first *position bytes hold no terminator, so this start lies within the text or on its
    // terminator.
    const std::string_view rest(text + *position);
    size_t used = 0;
    std::string token;
    RESULT rc = 0;
    try {
        rc = NextToken(rest, &used, &token);
    } catch (const std::bad_alloc&) {
        return KTRMM_ERR_MEMORY;
    }
    // `used` counts from the start of `rest`, so the old position is added back. From 65530, a
    // token of 10 characters at the text's end gives 65540, beyond what 16 bits hold.
    const size_t end = *position + used;
    if (end > UINT16_MAX) {
        // Only blanks were left, so the position can stop at the limit: the next call finds blanks
        // or the end again.
        if (rc == ZDPPARSE_END_OF_TEXT) {
            *position = UINT16_MAX;
            return rc;
        }
        return ZDPPARSE_ERR_TOO_LONG;  // the 16-bit position cannot pass the token
    }
    *position = static_cast<uint16_t>(end);
    CopyCut(token, out, ZDP_ARG_SIZE);
    return rc;
}

RESULT _ReadConfigFile(const char* path, char* errorText, uint32_t* help, char* startupFile,
                       const ZDP_SWITCH* table, int depth)
{
    // Nothing is cleared here, unlike in ZdpParseCmdLine: `startupFile`, when given, must already
    // hold a terminated text, because ReadStartupFile looks at its first character.
    ParseState state;
    state.table = table;
    state.help = help;
    state.startupFile = startupFile;
    try {
        ReadStartupFile(state, path ? path : "", depth);
    } catch (const std::bad_alloc&) {
        state.result = KTRMM_ERR_MEMORY;
        state.errorText.assign(path ? path : "");
    }
    if (state.result != 0) CopyCut(state.errorText, errorText, ZDP_ARG_SIZE);
    return state.result;
}

const char* ZdpParseErrorText(RESULT code)
{
    switch (code) {
        case ZDPPARSE_ERR_SYNTAX:
            return "Syntax Error";
        case ZDPPARSE_ERR_VALUE:
            return "Invalid value (Zero passed in when it is not allowed)";
        case ZDPPARSE_ERR_UNKNOWN:
            return "Parser found an unknown parameter";
        case ZDPPARSE_ERR_NESTING:
            return "Too many nested configuration files";
        case ZDPPARSE_ERR_FILE:
            return "Invalid configuration file";
        case ZDPPARSE_ERR_TOO_LONG:
            return "Parameter is too long";
        default:
            return nullptr;
    }
}
