// Bounded decimal parsing: digits '0'-'9' only, no sign, no leading blanks. The value accumulates
// as value * 10 + digit in 32 bits and wraps on overflow. Each returns 1 and sets *value when at
// least one digit was read, else 0 with *value untouched (also for a null text). Thread-safe.
#pragma once

#include "platform/com/com_base.h"

// At most `length` bytes; a 0 byte also ends the digits.
int dmeatoi(unsigned char* text, int* value, int length);
// At most `length` bytes.
int dmeatol(unsigned char* text, ULONG* value, unsigned length);
// At most `length` UTF-16 units.
int ks_wtol(unsigned short* text, ULONG* value, int length);
