// Scope contexts: the ordered search bases in which user look-ups run. A scope profile's
// vqpScopeContextList holds values "<number>:<base>"; a base holding "*" followed later by "," stands for a
// subtree search under the text after that ",", any other base for a one-level search directly under it.
// Parsed, the list becomes QP_A_FA_SCOPES: QP_A_SZ_SCOPE text members in ascending order of their numbers,
// duplicates and bases covered by a subtree context dropped, each member's size holding its position.
#pragma once

#include <cstdint>

#include "server/base/fields.h"

inline constexpr uint8_t SCOPE_ONE_LEVEL = 2;
inline constexpr uint8_t SCOPE_SUBTREE = 3;

// Turns the array's vqpScopeContextList in place into QP_A_FA_SCOPES. Unchanged when the array holds no
// such attribute or no value holds a ":".
RESULT ParseScopeContextList(FIELD* array);
// The next base at or after *position (parsing vqpScopeContextList first when needed) into *base (a
// field-allocator text, freed by the caller with MemFree_t) with its scope, and *position moved past it.
// *base stays null when the list is exhausted. 0xD101 for null arguments.
RESULT NextScopeContext(FIELD* array, uint16_t* position, char** base, uint8_t* scope);
