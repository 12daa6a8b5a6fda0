// The commands of the ksift tool, run on an index folder through the file host: index, remove,
// squeeze, check and stats. Each prints what it did on `out`, its errors on `err` (prefixed
// "ksift: "), and returns the process's exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ksiftcli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation failed or found damage; the index is as it was
inline constexpr int kExitUsage = 2;   // bad command line

struct Options {
    std::string tables;     // the conversion-table file
    unsigned long budget;   // the indexer's memory in bytes
    bool progress = false;  // print progress on `err`
};

struct Streams {
    std::FILE* out;
    std::FILE* err;
};

int IndexCommand(const Options& options, const std::string& dir, const std::vector<std::string>& paths,
                 Streams io);
int RemoveCommand(const Options& options, const std::string& dir, const std::vector<std::string>& paths,
                  Streams io);
int SqueezeCommand(const Options& options, const std::string& dir, Streams io);
int CheckCommand(const Options& options, const std::string& dir, Streams io);
int StatsCommand(const Options& options, const std::string& dir, Streams io);
// Searches the index for `text` (UTF-8) as the archive does and prints the count and, for at most
// `limit` hits, the relevance and the item info (the file's path). `anyWord` has the parser read words
// side by side as OR (parse flag bit 0) instead of AND.
int QueryCommand(const Options& options, const std::string& dir, const std::string& text, unsigned long limit,
                 bool anyWord, Streams io);
// Walks each index's word list with the word-list enumerator and prints its record count.
int WordsCommand(const Options& options, const std::string& dir, Streams io);

// A readable text for an engine or host result ("0x8004F046 (an index stream could not be read as an
// index)").
std::string DescribeResult(long result);

}  // namespace ksiftcli
