// The shared command-line parse, secret sealing and help text.
#include "server/agent/shell/shell_switches.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/agent/shell/agent_shell.h"
#include "server/agent/shell/shell_messages.h"
#include "server/base/language.h"
#include "server/base/result_codes.h"
#include "server/base/text_cipher.h"

// Turns an agent's command line into switch values, masks and enciphers passwords among them, and
// prints the help. ShellMarkNotGiven has to run before ShellParseSwitches, since its -1 marks
// would otherwise overwrite parsed values, and ShellSealSecrets works on the filled buffers, so it
// comes after the parse. When the parser rejects a token, Shown decides how much of it the report
// may contain. The daemon word is matched without regard to case, and a null argument does not
// match.
bool IsDaemonWord(const char* argument)
{
    return argument != nullptr && (strcasecmp(argument, "-daemon") == 0 || strcasecmp(argument, "/daemon") == 0 ||
                                   strcasecmp(argument, "daemon") == 0);
}

// Writes each mark at the width of its target: 16 bits for the word and level types, 32 for the
// rest, as a wider write would run into the neighbouring field. Text targets are left alone; for
// them an empty string means not given, so the caller must supply them empty.
void ShellMarkNotGiven(const ZDP_SWITCH* table)
{
    for (const ZDP_SWITCH* e = table; e->name != nullptr; ++e) {
        switch (e->type) {
            case ZDP_SWITCH_WORD:
            case ZDP_SWITCH_WORD_ZERO:
            case ZDP_SWITCH_LEVEL:
                *static_cast<int16_t*>(e->target) = -1;
                break;
            case ZDP_SWITCH_TEXT:
                break;
            default:
                *static_cast<int32_t*>(e->target) = -1;
        }
    }
}

namespace {

// The length of the password switch that begins `token` (introducer and name), or 0 for any other token.
size_t SecretSwitchLength(std::string_view token)
{
    static constexpr std::string_view kSecrets[] = {"password", "keypassword", "ldappwd", "httppassword"};
    // Two characters for "--", one for "-" or "/": "--password=abc" gives 2 + 8 = 10, while
    // "password" alone gives 0.
    const size_t introducer = token.substr(0, 2) == "--" ? 2 : (!token.empty() && (token[0] == '-' || token[0] == '/'));
    if (introducer == 0) return 0;
    const std::string_view rest = token.substr(introducer);
    for (std::string_view name : kSecrets) {
        if (rest.size() < name.size() || strncasecmp(rest.data(), name.data(), name.size()) != 0) continue;
        // The name must end here or be followed by a separator, so "-passwords" does not count.
        if (rest.size() == name.size() || rest[name.size()] == '-' || rest[name.size()] == '=')
            return introducer + name.size();
    }
    return 0;
}

// The failing token as a report may show it: a password given as a switch is never shown, neither
// attached to its switch nor as the argument after it.
std::string Shown(const std::string& word, int argc, const char* const* argv)
{
    // "-password=abc" has length 9 and is shown as "-password=****".
    if (const size_t length = SecretSwitchLength(word); length != 0)
        return word.size() > length ? word.substr(0, length + 1) + "****" : word;
    // Starts at 2, because argument 1 follows only the program name.
    for (int i = 2; argv != nullptr && i < argc; ++i) {
        const std::string_view before = argv[i - 1] != nullptr ? argv[i - 1] : "";
        // A value cut by the parser is the beginning of its argument.
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        // The switch before must be a bare one, with no value attached, for this argument to be
        // its password.
        if (!word.empty() && argument.substr(0, word.size()) == word && !before.empty() &&
            SecretSwitchLength(before) == before.size())
            return "****";
    }
    return word;
}

}  // namespace

RESULT ShellParseSwitches(int argc, const char* const* argv, const char* commandText, const ZDP_SWITCH* table,
                          uint32_t* asked, char* errorWord, size_t errorSize)
{
    const uint16_t size = uint16_t(std::min<size_t>(errorSize, 0xFFFF));
    // The daemon word counts also without an introducer; the parser needs one.
    std::vector<const char*> arguments(argv, argv + (argv != nullptr ? argc : 0));
    // Only this copy of the pointers is changed, not argv; the program name is skipped, even if it
    // is itself called daemon.
    for (auto& argument : arguments)
        if (&argument != &arguments.front() && IsDaemonWord(argument)) argument = "-daemon";
    RESULT rc = commandText != nullptr ? ZdpParseCmdLine(commandText, table, asked, nullptr, errorWord, size)
                                       : ZdpParseArgc(argc, arguments.data(), table, asked, nullptr, errorWord, size);
    if (rc == 0) return 0;
    char text[512];
    std::snprintf(text, sizeof text, "Command line failure [0x%4X]", unsigned(rc));
    const std::string word = Shown(errorWord != nullptr ? errorWord : "", argc, argv);
    std::string cause;
    switch (rc) {
        case KTRMM_ERR_MEMORY: cause = "Insufficient Memory"; break;
        case 0x9501: cause = "Syntax Error: " + word; break;
        case 0x9502: cause = "Invalid Value: " + word; break;
        case 0x9503: cause = "Unknown Parameter: " + word; break;
        case 0x9504: cause = "Too many nested configuration files"; break;
        case 0x9505: cause = "Invalid Config file: " + word; break;
        case 0x9506: cause = "Parameter too long: " + word.substr(0, 200); break;
        default: break;
    }
    std::string report = text;
    if (!cause.empty()) report += "\n\nCause:\n" + cause;
    AppReportError(1, report.c_str(), 0, nullptr);
    return rc;
}

void ShellWipe(void* buffer, size_t size)
{
    // Volatile keeps the compiler from dropping these writes to a buffer that is not read again.
    volatile auto* p = static_cast<volatile char*>(buffer);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void ShellSealSecrets(const ShellSwitchSecrets& secrets)
{
    if (!secrets.keyPassword.empty() && secrets.keyPassword[0] != '\0') {
        char sealed[256];
        if (EncryptEncodeAttributeSize(0, secrets.keyPassword.data(), sealed, sizeof sealed) == 0) {
            // The whole buffer is cleared first, as a shorter sealed text would leave the end of
            // the password behind it.
            ShellWipe(secrets.keyPassword.data(), secrets.keyPassword.size());
            std::snprintf(secrets.keyPassword.data(), secrets.keyPassword.size(), "%s", sealed);
        }
    }
    // Both halves are needed, since they are enciphered as one text: "admin" and "pw" become
    // "admin:pw".
    if (!secrets.httpUser.empty() && !secrets.httpPassword.empty() && secrets.httpUser[0] != '\0' &&
        secrets.httpPassword[0] != '\0') {
        std::string joined = std::string(secrets.httpUser.data()) + ":" + secrets.httpPassword.data();
        EncryptEncodeAttributeSize(0, joined.c_str(), secrets.webCredentials.data(),
                                   uint16_t(std::min<size_t>(secrets.webCredentials.size(), 0xFFFF)));
        ShellWipe(joined.data(), joined.size());
        ShellWipe(secrets.httpPassword.data(), secrets.httpPassword.size());
    }
}

void ShellPrintHelp(std::span<const uint16_t> lines)
{
    MM_VOID language = *AppShellProfile().language;
    for (uint16_t number : lines) {
        char line[512] = {};
        if (language != nullptr)
            ZdpLangGetMessage(language, number, line, sizeof line);
        else
            std::snprintf(line, sizeof line, "%s", AppShellProfile().messages[number]);
        // The order matters: "/port - text" becomes "/port = text", then "-port = text". The other
        // way round, the new leading dash would be the one turned into "=".
        if (char* dash = std::strchr(line, '-')) *dash = '=';
        if (char* slash = std::strchr(line, '/')) *slash = '-';
        std::puts(line);
    }
    std::fflush(stdout);
}
