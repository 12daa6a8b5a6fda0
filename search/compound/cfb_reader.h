// A read-only reader of compound files (the published structured-storage file format, versions 3
// and 4) over an ILockBytes: the root storage with its sub-storages, streams and element
// enumerators. The header, allocation tables and directory are read and checked when the file is
// opened; every chain is checked for loops and for lying outside the file, so hostile bytes give a
// failure, never a crash. Objects count their references (count 1 when handed out) and share the
// opened file; one thread at a time.
//
// Failures are in the storage component: 0x8003F04E bytes that are not a compound file;
// 0x8003F039 a damaged compound file; 0x8003F03A no element of that name; 0x8003F038 any operation
// that would change the file; 0x8003F000 no memory; the lock bytes' own failures unchanged.
#pragma once

#include "platform/com/com_base.h"

// Opens the root storage of the compound file in `bytes` (a reference is kept) into *out.
// Only read access modes are accepted (others: 0x8003F038).
HRESULT OpenCompoundFile(ILockBytes* bytes, DWORD mode, IStorage** out);
