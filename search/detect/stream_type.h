// Recognition of a document's format from its first bytes (at most 512): the engine's own file
// family, compound documents, common binary formats, XML, HTML, UTF-16 text and plain text.
// Pure functions over the bytes given; no byte beyond `n` is read. Thread-safe.
#pragma once

#include "platform/com/com_base.h"

#include <cstdint>

// Document format numbers: the low 28 bits are the format, bits 28-31 flags.
inline constexpr ULONG KS_FORMAT_TEXT = 1;
inline constexpr ULONG KS_FORMAT_UTF16_TEXT = 26;
inline constexpr ULONG KS_FORMAT_HTML = 17;
inline constexpr ULONG KS_FORMAT_XML = 67;
inline constexpr ULONG KS_FORMAT_EMPTY = 252;
inline constexpr ULONG KS_FORMAT_DETECT = 253;
inline constexpr ULONG KS_FORMAT_UNKNOWN = 0x400000FB;
inline constexpr ULONG KS_FORMAT_COMPOUND = 0x10000000;    // flag: OLE structured storage
inline constexpr ULONG KS_FORMAT_NOT_TEXT = 0x40000000;    // flag: not to be read as text
inline constexpr ULONG KS_FORMAT_UNREADABLE = 0xC0000000;  // flags: marked as not readable
inline constexpr ULONG KS_DETECT_BLOCK = 512;              // bytes the detector looks at

// The format of a document whose first `n` bytes (n <= 512, at least 1) are `bytes`.
ULONG DetectFormatFromBytes(const std::uint8_t* bytes, ULONG n);

// The single tests, in the order DetectFormatFromBytes applies them.
bool IsTTFStream(const std::uint8_t* bytes, ULONG n);    // TrueType font table directory
bool IsXMLStream(const std::uint8_t* bytes, ULONG n);    // an XML declaration (8-bit or UTF-16)
bool IsHTMLStream(const std::uint8_t* bytes, ULONG n);   // an HTML tag near the start
bool IsKTR42Stream(const std::uint8_t* bytes, ULONG n);  // the engine family's earlier format
bool IsASCIIStream(const std::uint8_t* bytes, ULONG n);  // text bytes only (or fewer than 256)

// The XML declaration test at position `p` of the bytes: 0 none, 1 8-bit, 2 UTF-16 little-endian,
// 3 UTF-16 big-endian.
int XMLDeclarationAt(const std::uint8_t* bytes, ULONG n, ULONG p);
