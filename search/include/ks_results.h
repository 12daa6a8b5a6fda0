// Result codes of the search engine. Every fallible operation returns a signed 32-bit result:
// 0 success, 1 success with a reservation, other positive values operation-specific successes,
// negative values failures of the form 0x80ccF0nn (component cc, code nn). Callers test failure by
// the sign only; the same code number means the same kind of failure in every component.
#pragma once

#include "platform/com/com_base.h"

#include <cstdint>

// Builds the failure 0x80ccF0nn of component `component` with code `code`.
constexpr HRESULT KSFailure(std::uint32_t component, std::uint32_t code)
{
    return static_cast<HRESULT>(0x80000000u | (component << 16) | 0xF000u | code);
}

inline constexpr HRESULT KS_OK = 0;
inline constexpr HRESULT KS_RESERVATION = 1;        // success with a reservation (no more data, ...)
inline constexpr HRESULT KS_INDEX_OK = 0x00040000;  // success of the index routines

// Components.
inline constexpr std::uint32_t KS_COMP_OBJECT = 0x00;   // object model, data item, word stream plumbing
inline constexpr std::uint32_t KS_COMP_STORAGE = 0x03;  // read-only streams, lock bytes, compound documents
inline constexpr std::uint32_t KS_COMP_INDEX = 0x04;    // index build and buffered stream I/O
inline constexpr std::uint32_t KS_COMP_BLOCKED = 0x89;  // blocked arrays and heaps
inline constexpr std::uint32_t KS_COMP_CHARCNV = 0x8D;  // character conversion

// Code numbers (the low byte of a failure).
inline constexpr std::uint32_t KS_CODE_MEMORY = 0x00;         // no memory, or an object could not be made
inline constexpr std::uint32_t KS_CODE_NOT_SUPPORTED = 0x38;  // operation not supported by this object
inline constexpr std::uint32_t KS_CODE_BAD_FORMAT = 0x39;     // bad stored data, never fits, not available
inline constexpr std::uint32_t KS_CODE_INVALID_ARG = 0x3A;    // null pointer, empty identifier, out of range
inline constexpr std::uint32_t KS_CODE_NO_SOURCE = 0x3B;      // no underlying stream, storage or buffer
inline constexpr std::uint32_t KS_CODE_NO_STREAM = 0x3C;      // buffered handle without stream or moniker
inline constexpr std::uint32_t KS_CODE_ALREADY_INIT = 0x3D;   // already initialised
inline constexpr std::uint32_t KS_CODE_NO_HANDLE = 0x3E;      // allocation of a buffered handle failed
inline constexpr std::uint32_t KS_CODE_OUT_OF_RANGE = 0x41;   // size or index out of range
inline constexpr std::uint32_t KS_CODE_NO_INTERFACE = 0x42;   // interface not supported
inline constexpr std::uint32_t KS_CODE_WORD_STREAM = 0x45;    // a word stream could not be prepared or read
inline constexpr std::uint32_t KS_CODE_CLOSED = 0x49;         // buffered stream has no buffer (closed)
inline constexpr std::uint32_t KS_CODE_END = 0x4B;            // end of stream before any byte was read
inline constexpr std::uint32_t KS_CODE_NO_SETSIZE = 0x4D;     // changing the size is not supported
inline constexpr std::uint32_t KS_CODE_NOT_COMPOUND = 0x4E;   // the bytes are not a compound file
inline constexpr std::uint32_t KS_CODE_NOT_INIT = 0xAB;       // object not initialised (no repository)
inline constexpr std::uint32_t KS_CODE_BAD_SEEK = 0xAC;       // negative offset or unknown origin
inline constexpr std::uint32_t KS_CODE_NESTED_DOC = 0xBA;     // nested compound document not opened
inline constexpr std::uint32_t KS_CODE_BLOCKS_NOT_INIT = 0xC5;  // blocked array used before Init
inline constexpr std::uint32_t KS_CODE_BAD_BLOCK_SIZE = 0xC6;   // block size not a power of two in range
inline constexpr std::uint32_t KS_CODE_BAD_RECORD_SIZE = 0xC7;  // record size 0 or larger than the block
inline constexpr std::uint32_t KS_CODE_WRONG_PHASE =
    0xC8;                                              // blocked stream read before / written after rewind
inline constexpr std::uint32_t KS_CODE_AT_END = 0xC9;  // blocked stream: end of data (informational)
inline constexpr std::uint32_t KS_CODE_BUFFER_SMALL = 0xCF;  // output buffer too small
inline constexpr std::uint32_t KS_CODE_NO_SEGMENT = 0xDD;    // conversion table segment not present

// The codes of this layer that callers compare against.
inline constexpr HRESULT KS_E_NOINTERFACE = KSFailure(KS_COMP_OBJECT, KS_CODE_NO_INTERFACE);  // 0x8000F042
inline constexpr HRESULT KS_E_INVALIDARG = KSFailure(KS_COMP_OBJECT, KS_CODE_INVALID_ARG);    // 0x8000F03A
inline constexpr HRESULT KS_E_NOTSUPPORTED = KSFailure(KS_COMP_OBJECT, KS_CODE_NOT_SUPPORTED);
inline constexpr HRESULT KS_E_OUTOFMEMORY = KSFailure(KS_COMP_OBJECT, KS_CODE_MEMORY);

// Blocked stream end of data: informational, so it has no failure bit.
inline constexpr HRESULT KS_S_BLOCKED_END =
    static_cast<HRESULT>((KS_COMP_BLOCKED << 16) | 0xF000u | KS_CODE_AT_END);
