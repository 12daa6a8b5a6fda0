// Internals of the switch parser shared by its source files, its tests and its fuzzer; not for other
// modules.
#pragma once

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

#include "server/base/switch_parser.h"

namespace zdpswitch {

// The deepest a start-up file may be read: the command text is depth 0.
inline constexpr int kMaxDepth = 4;
// A start-up file's command text is cut after this many characters.
inline constexpr size_t kMaxStartupText = 32758;

// Reads the start-up file `path` into its command text (StartupCommandText). 0, 0x9505 when it cannot
// be opened, KTRMM_ERR_MEMORY without memory.
using StartupReader = std::function<RESULT(const std::string& path, std::string* text)>;

// One parse: the caller's table and out-arguments, and the last failure met so far in any text or file.
struct ParseState {
    const ZDP_SWITCH* table = nullptr;
    uint32_t* help = nullptr;
    char* startupFile = nullptr;  // ZDP_ARG_SIZE bytes, or null
    StartupReader readFile;       // empty: ReadStartupFileFromDisk
    RESULT result = 0;
    std::string errorText;

    void Fail(RESULT code, std::string_view text)
    {
        result = code;
        errorText.assign(text);
    }
};

// Cuts the next token of `text` from *position into *token; see _GetNextArg. 0, 0x9506 or 0x9507.
RESULT NextToken(std::string_view text, size_t* position, std::string* token);

// Parses every token of `text` at nesting depth `depth`, recording failures in `state`.
// May throw std::bad_alloc.
void ParseText(ParseState& state, std::string_view text, int depth);

// Records `path` as the first start-up file when none is yet, reads the file with state.readFile and
// parses it at `depth`. A failed read is recorded with the path as error text. May throw std::bad_alloc.
void ReadStartupFile(ParseState& state, const std::string& path, int depth);

// The command text of a start-up file's contents: its tokens joined by single blanks, without comments,
// cut after kMaxStartupText characters (reading stops there). May throw std::bad_alloc.
std::string StartupCommandText(std::streambuf& contents);

// The disk reader: opens `path` (a folder cannot be opened) and builds its command text.
RESULT ReadStartupFileFromDisk(const std::string& path, std::string* text);

// Stores `value` into the entry's target by its type; a refused value is recorded in `state` with
// `token` as error text. `value` is ignored for the types that take none.
void StoreValue(ParseState& state, const ZDP_SWITCH& entry, const std::string& value, std::string_view token);

// True for the types whose switch takes a value; false also for unknown types.
bool TakesValue(uint32_t type);
// True for the types the parser knows.
bool IsKnownType(uint32_t type);

// Copies `text` into `out` cut to size - 1 characters and terminated; nothing when size is 0.
void CopyCut(std::string_view text, char* out, size_t size);

}  // namespace zdpswitch
