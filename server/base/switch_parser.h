// The switch parser: reads a server program's command line and the "@" start-up files it names against
// the program's table of switches, and stores each value straight into the program's variables.
//
// A switch is introduced by "/", "-" or "--" and matches the first table entry whose name begins it,
// without regard to case; a value follows the name after "-" or "=", or is the next token. "?" asks for
// help; "@path" reads a start-up file (nested at most four deep), in which ";" starts a comment.
//
// No routine keeps state between calls: each may be called from any thread, but the targets of the
// table are written without a lock, so one table is parsed by one thread at a time.
#pragma once

#include <cstdint>

#include "server/base/result_codes.h"
#include "server/base/types.h"

// Value types of a switch table entry. "32-bit" and "16-bit" name the width of the target variable
// (signed or unsigned alike); numbers are decimal, read as the C library's strtol reads them, and keep
// their low bits.
inline constexpr uint32_t ZDP_SWITCH_CLEAR = 0;          // no value: target set to 0 (32-bit)
inline constexpr uint32_t ZDP_SWITCH_SET = 1;            // no value: target set to 1 (32-bit)
inline constexpr uint32_t ZDP_SWITCH_NUMBER = 2;         // 32-bit number; 0 is stored, then refused
inline constexpr uint32_t ZDP_SWITCH_NUMBER_ZERO = 3;    // 32-bit number; 0 allowed
inline constexpr uint32_t ZDP_SWITCH_WORD = 4;           // 16-bit number; 0 is stored, then refused
inline constexpr uint32_t ZDP_SWITCH_WORD_ZERO = 5;      // 16-bit number; 0 allowed
inline constexpr uint32_t ZDP_SWITCH_TEXT = 6;           // text cut to size - 1 characters, terminated
inline constexpr uint32_t ZDP_SWITCH_TEXT_WHOLE = 7;     // text stored whole, or refused when it does not fit
inline constexpr uint32_t ZDP_SWITCH_LEVEL = 8;          // 16-bit level by first letter: d 3, n 1, v 2
inline constexpr uint32_t ZDP_SWITCH_TOGGLE = 9;         // no value: 32-bit target 1 becomes 0, else 1
inline constexpr uint32_t ZDP_SWITCH_IGNORE_VALUE = 10;  // value taken and ignored
inline constexpr uint32_t ZDP_SWITCH_IGNORE = 11;        // no value: accepted and ignored
inline constexpr uint32_t ZDP_SWITCH_ENABLE = 12;        // 32-bit flag by first letter: e 1, d 0

// The most entries of one table that the parser looks at.
inline constexpr uint32_t ZDP_SWITCH_MAX_ENTRIES = 9999;
// The size of a token buffer: a token has at most 255 characters.
inline constexpr uint32_t ZDP_ARG_SIZE = 256;

// One entry of a switch table; a table is an array ended by an entry whose name is null. Entries are
// tried in order, so a name that begins another ("log", "loglevel") must come first. `size` is the size
// of the target buffer for the text types: ZDP_SWITCH_TEXT with size 0 refuses every value (0x9506), and
// ZDP_SWITCH_TEXT_WHOLE with size 0 takes ZDP_ARG_SIZE as the size. A null target stores nothing.
// An entry of a type not listed above never matches.
struct ZDP_SWITCH {
    const char* name;
    uint32_t type;
    void* target;
    uint32_t size;
};

// Parses `commandText` (null: empty) against `table`. Clears *help and `startupFile` (when given) first;
// *help becomes 1 for a token beginning with "?" (without `help` such a token is a syntax error).
// `startupFile` (null, or ZDP_ARG_SIZE bytes) receives the path of the first start-up file named.
// Every token is parsed even after a failure; returns the last failure (0x9501-0x9506, or KTRMM_ERR_MEMORY when
// memory runs out) or 0. On failure its token is copied into `errorText` (when given), cut to
// errorSize - 1 characters and terminated; the buffer is not written on success or with errorSize 0.
RESULT ZdpParseCmdLine(const char* commandText, const ZDP_SWITCH* table, uint32_t* help, char* startupFile,
                       char* errorText, uint16_t errorSize);

// With no argument after the program name (argc below 2) returns 0 at once and touches nothing.
// Otherwise joins argv[1] to argv[argc - 1] with single blanks (null arguments are skipped) and parses
// the text as ZdpParseCmdLine does; KTRMM_ERR_MEMORY when the text cannot be allocated.
RESULT ZdpParseArgc(int argc, const char* const* argv, const ZDP_SWITCH* table, uint32_t* help,
                    char* startupFile, char* errorText, uint16_t errorSize);

// Cuts the next token out of `text` from *position into `out` (ZDP_ARG_SIZE bytes, always terminated)
// and advances *position past it. Blanks and tabs separate tokens; double quotes are dropped, keep the
// blanks between them, and a closing quote ends the token. Returns 0; 0x9507 at the end of the text (or
// for a null argument); 0x9506 for a token of more than 255 characters (the first 255 in `out`), and also
// when the position would pass 65535 (then *position is unchanged and `out` empty).
RESULT _GetNextArg(const char* text, uint16_t* position, char* out);

// Reads the start-up file `path` and parses its tokens as a command text at nesting depth `depth` (1 for
// a file named on the command line; "@" within a file at depth 4 is refused with 0x9504). Records `path`
// in `startupFile` when that is given and still empty. Leaves *help as it is unless a "?" sets it.
// Returns the last failure or 0 (0 for an empty file); 0x9505 when the file cannot be opened, KTRMM_ERR_MEMORY
// without memory. `errorText` (null, or ZDP_ARG_SIZE bytes) receives the failing token or path.
RESULT _ReadConfigFile(const char* path, char* errorText, uint32_t* help, char* startupFile,
                       const ZDP_SWITCH* table, int depth);

// The message of a switch-parser result (0x9501-0x9506), a static text; null for any other code.
const char* ZdpParseErrorText(RESULT code);
