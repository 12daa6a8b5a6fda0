// The schema tool's check and extension of the directory schema with the system's tables (schema_tables.h),
// through the directory layer's table routines over either back-end. Problems reach the handle's callback
// (DirClientCallback), which decides whether the work goes on.
#pragma once

#include "server/base/types.h"
#include "server/directory/directory.h"

// Both: 0xD101 for a missing argument.
// *needed is 1 when something is missing. A definition that differs is reported and ends the check with
// 0xA715 when the callback answers non-zero.
RESULT CheckSchema(DirConnection* conn, int* needed);
// Defines the missing attributes and classes and adds the optional attributes; a failed item is reported
// and the work goes on when the callback answers 0. An existing class the directory does not have is said
// once on standard output and gets nothing.
RESULT ExtendSchema(DirConnection* conn);
