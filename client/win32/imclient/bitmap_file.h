// Reading a ".bmp" file (named by plug-ins and automation callers, so read as untrusted input) into a
// device-dependent bitmap.
#pragma once

#include <windows.h>

namespace qpcl {

// The picture of the uncompressed (or bit-field) ".bmp" file at `path`, which the caller deletes; null
// when the file cannot be read or its header asks for more than the file holds.
HBITMAP LoadBitmapFile(const wchar_t* path);

}  // namespace qpcl
