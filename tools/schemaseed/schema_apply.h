// The schema tool's check and extension of the directory schema with the system's tables (schema_tables.h)
// and its single steps (the classes alone, one entry removed), through the directory layer over either
// back-end. Problems reach the handle's callback (DirClientCallback), which decides whether the work goes on.
#pragma once

#include "server/base/types.h"
#include "server/directory/directory.h"

// All: 0xD101 for a missing argument.
// *needed is 1 when something is missing. A definition that differs is reported and ends the check with
// 0xA715 when the callback answers non-zero.
RESULT CheckSchema(DirConnection* conn, int* needed);
// Defines the missing attributes and classes and adds the optional attributes; a failed item is reported
// and the work goes on when the callback answers 0. An existing class the directory does not have is said
// once on standard output and gets nothing.
RESULT ExtendSchema(DirConnection* conn);
// Defines the system's classes the directory lacks, with their optional attributes (the attribute types must
// exist); a class that cannot be defined is reported and the rest go on when the callback answers 0.
RESULT DefineSchemaClasses(DirConnection* conn);
// Removes the one entry named by `dn` (not its subtree): 0, or 0xA707 when the directory refuses.
RESULT DeleteObject(DirConnection* conn, const char* dn);
