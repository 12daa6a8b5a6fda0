// ksift: keeps a full-text index of files in a folder with libksift, as the archive keeps its
// indexes. Reads the command line and runs one command (ksift_commands.h).
#include "search/tools/index_folder.h"
#include "search/tools/ksift_commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Turns the command line into one call of a ksiftcli command and returns that command's result as
// the exit status. main walks the arguments once and sorts them into options and plain words, so
// options may stand before or after the command until "--" ends them. The first word is then the
// command, the second the index folder, and the rest are paths or the query text. Wrong usage ends
// in Usage, which prints the problem and this text to standard error before any command has run.
constexpr const char* kUsage =
    "usage: ksift [options] index DIR PATH...   index files and folders into the index in DIR\n"
    "       ksift [options] remove DIR PATH...  remove files from the index\n"
    "       ksift [options] squeeze DIR         merge the incremental index into the main index\n"
    "       ksift [options] check DIR           verify the index\n"
    "       ksift [options] stats DIR           print the index's packets, numbers and attributes\n"
    "       ksift [options] query DIR TEXT      search the index (--limit N: hits shown, default 20;\n"
    "                                           --or: words side by side mean OR, not AND)\n"
    "       ksift [options] words DIR           count the word list's records\n"
    "options: --tables FILE   conversion-table file (default: the build's kschr215.dat)\n"
    "         --budget BYTES  indexer memory (default: 16580608)\n"
    "         --progress      print progress on standard error\n"
    "         --              ends the options (for a TEXT that begins with \"-\")\n";

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "ksift: %s\n%s", problem.c_str(), kUsage);
    return ksiftcli::kExitUsage;
}

// A byte count, optionally with a K or M suffix; false when it is not one.
bool ParseBytes(const std::string& text, unsigned long* out)
{
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so
    // the text must begin with a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Everything after the digits counts as the suffix, so "16M" is accepted but "16MB" and "16 M"
    // are refused.
    const std::string suffix(end);
    if (suffix == "K" || suffix == "k")
        value <<= 10;
    else if (suffix == "M" || suffix == "m")
        value <<= 20;
    else if (!suffix.empty())
        return false;
    // The range is tested after the suffix is applied: "4095M" gives 4293918720 and passes, while
    // "4096M" gives 4294967296 and is refused. The upper bound fits an unsigned long even where
    // that type has 32 bits.
    if (value == 0 || value > 0xFFFFFFFFull) return false;
    *out = static_cast<unsigned long>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ksiftcli::Options options{KSIFT_CHAR_TABLES_PATH, kshost::kArchiveBudget, false};
    std::vector<std::string> words;
    unsigned long limit = 20;
    bool anyWord = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded) {
            words.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--tables" || arg == "--budget" || arg == "--limit") {
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with "-".
            if (i + 1 >= argc) return Usage(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--tables") {
                options.tables = value;
            } else if (arg == "--limit") {
                char* end = nullptr;
                limit = std::strtoul(value.c_str(), &end, 10);
                // end must have reached the end of the text, so "20x" is refused instead of being
                // read as 20.
                if (value.empty() || *end != '\0')
                    return Usage("--limit needs a number, not '" + value + "'");
            } else if (!ParseBytes(value, &options.budget)) {
                return Usage("--budget needs a byte count, not '" + value + "'");
            }
        } else if (arg == "--or") {
            anyWord = true;
        } else if (arg == "--progress") {
            options.progress = true;
        } else if (arg == "--help" || arg == "-h") {
            // Help that was asked for goes to standard output with a success status, unlike the
            // same text after a usage error.
            std::fputs(kUsage, stdout);
            return ksiftcli::kExitOk;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The size test lets a lone "-" through as a plain word.
            return Usage("unknown option '" + arg + "'");
        } else {
            words.push_back(arg);
        }
    }
    // The lines below read words[0] and words[1] and start a range at the third word, so they rely
    // on at least two words being present.
    if (words.size() < 2) return Usage(words.empty() ? "no command" : "no index folder");
    const std::string& command = words[0];
    const std::string& dir = words[1];
    const std::vector<std::string> paths(words.begin() + 2, words.end());
    const ksiftcli::Streams io{stdout, stderr};
    if (command == "index" || command == "remove") {
        if (paths.empty()) return Usage(command + " needs at least one PATH");
        return command == "index" ? ksiftcli::IndexCommand(options, dir, paths, io)
                                  : ksiftcli::RemoveCommand(options, dir, paths, io);
    }
    if (command == "query") {
        // The query must arrive as one argument, so a TEXT of several words has to be quoted in
        // the shell.
        if (paths.size() != 1) return Usage("query needs DIR and one TEXT");
        return ksiftcli::QueryCommand(options, dir, paths[0], limit, anyWord, io);
    }
    if (!paths.empty()) return Usage(command + " takes only DIR");
    if (command == "words") return ksiftcli::WordsCommand(options, dir, io);
    if (command == "squeeze") return ksiftcli::SqueezeCommand(options, dir, io);
    if (command == "check") return ksiftcli::CheckCommand(options, dir, io);
    if (command == "stats") return ksiftcli::StatsCommand(options, dir, io);
    return Usage("unknown command '" + command + "'");
}
