// Checking and extending the directory schema with the system's tables (schema_tables.h) over the
// directory access layer's schema routines (either back-end). Problems are reported through the handle's
// callback (codes below, record DirSchemaReport), which decides whether the work goes on.
#pragma once

#include <cstdint>

#include "server/base/types.h"
#include "server/directory/directory.h"

inline constexpr uint16_t DIR_CB_ATTRIBUTE_WRONG = 9;
inline constexpr uint16_t DIR_CB_CLASS_WRONG = 10;
inline constexpr uint16_t DIR_CB_OPTIONAL_IS_MANDATORY = 12;
inline constexpr uint16_t DIR_CB_ATTRIBUTE_NOT_DEFINED = 13;
inline constexpr uint16_t DIR_CB_CLASS_NOT_DEFINED = 14;
inline constexpr uint16_t DIR_CB_OPTIONAL_NOT_ADDED = 15;

// The record of the codes above, laid out as the LDIF apply's record of codes 19 and 20
// (DirLdifFailure): a result code, a first name and a second name (either may be null).
struct DirSchemaReport {
    uint32_t code;
    const char* first;
    const char* second;
};

// 0xD101 for a missing argument.
// *needed is 1 when something is missing. A definition that differs is reported and ends the check with
// the callback's result when that is non-zero.
RESULT CheckSchema(DirConnection* conn, int* needed);
// Defines the missing attributes and classes and adds the optional attributes; a failed item is reported
// and the work goes on when the callback returns 0.
RESULT ExtendSchema(DirConnection* conn);
