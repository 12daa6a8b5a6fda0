// Unique short file names for the file layer, and the network-connection hooks of the path layer.
#pragma once

#include <cstdint>

#include "server/base/types.h"

// Writes a unique 8.3 name and its terminator into `out` (13 bytes): characters 0-1 the top byte of the
// current time (seconds since 1970) in lower-case hexadecimal, 2-7 six lower-case hexadecimal digits of a
// per-folder counter, ".", then the first three characters of `extension` ("000" without one, and "0"
// for the positions a shorter extension leaves). With `fine` the last character is the counter's low five
// bits as a base-32 digit ('0'-'9', 'a'-'v') and names may be made 32 times a second per folder; without
// it, once a second or (several per second) one counter step on. A non-zero `first` replaces character 0
// (its low seven bits). `*top_byte` (when not null) receives the top 8 bits of the time.
//
// `folder` (or null) chooses the counter: one of 256, by a hash of the upper-cased folder name (or of the
// calling thread without one). Names from one folder do not repeat within the process. Any thread may
// call it; the counters are shared without a lock, so two threads making names for the same folder at the
// same moment may get the same name (the file layer creates files exclusively and tries again).
void KtrioCreateUniqueName(const char* folder, char* out, const char* extension, char first,
                           uint8_t* top_byte, int fine);

// Hook of the path layer for network paths: does nothing and returns 0.
RESULT KtrioNetCreateConnection(const char* path, uint32_t value1, uint32_t value2);
// Hook of the path layer: does nothing.
void KtrioNetDestroyConnection();
