// Read cursor over a byte buffer the caller owns, used to pick values out of XML-like texts. Bytes are read
// as signed values; a byte 0xFF reads as -1 and the searches take it for the end of the data. The searches
// do not backtrack: a match that begins inside a failed partial match is not found, which is harmless for
// the short ASCII markers they look for. Not thread-safe; one parser per thread.
#pragma once

#include <cstdint>

class CBuffParser {
  public:
    CBuffParser(const uint8_t* data, uint32_t length) : data_(data), length_(data ? length : 0) {}
    virtual ~CBuffParser() = default;

    // Cursor to 0; returns 0.
    int32_t Rewind();
    // Cursor to the last byte when there is one; returns the cursor.
    int32_t ToEnd();
    // Cursor to p when p lies inside the data; returns the cursor.
    int32_t SetPos(uint32_t p);
    // Address of byte p, or null when p lies outside the data.
    const uint8_t* PointerAt(uint32_t p) const;
    uint32_t GetPos() const { return cursor_; }
    uint32_t GetSize() const { return length_; }
    // The byte at the cursor, sign-extended, and the cursor moves on; -1 at the end (cursor unchanged).
    int32_t NextChar();
    // The byte n places from the cursor (n may be negative, not 0) when inside the data; else -1.
    int32_t Peek(int32_t n) const;
    // Moves over tab, line feed, form feed and space (not carriage return); returns the cursor.
    int32_t SkipWhitespace();
    // Position of the first byte c at or after the cursor, cursor just past it; -1 and the cursor restored
    // when there is none.
    int32_t FindChar(char c);
    // Position where the first match of the n bytes s begins, cursor just past the match; -1 and the cursor
    // restored when there is none (or s is empty).
    int32_t FindString(const char* s, uint32_t n);

  private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t cursor_ = 0;
};

// First place in `string` where `text` occurs, letters compared case-blind, with the same no-backtracking
// rule as CBuffParser::FindString. Null when either is null or `text` is empty.
const char* FindNoCase(const char* string, const char* text);
