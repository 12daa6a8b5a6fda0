/*
 * Each search steps through NextChar and remembers where it began, so a hit leaves the cursor just
 * past the match and a miss puts it back. FindNoCase keeps no cursor and works on null-terminated
 * strings instead.
 */
#include "server/aa/store/buff_parser.h"

#include <cctype>
#include <cstddef>

int32_t CBuffParser::Rewind()
{
    cursor_ = 0;
    return 0;
}

int32_t CBuffParser::ToEnd()
{
    // Stops on the last byte, not past it: with 10 bytes the cursor is 9 and NextChar still has
    // one to read.
    if (length_ > 0) cursor_ = length_ - 1;
    return static_cast<int32_t>(cursor_);
}

int32_t CBuffParser::SetPos(uint32_t p)
{
    if (p < length_) cursor_ = p;
    return static_cast<int32_t>(cursor_);
}

const uint8_t* CBuffParser::PointerAt(uint32_t p) const { return p < length_ ? data_ + p : nullptr; }

int32_t CBuffParser::NextChar()
{
    if (cursor_ >= length_) return -1;
    return static_cast<int8_t>(data_[cursor_++]);
}

int32_t CBuffParser::Peek(int32_t n) const
{
    if (n == 0) return -1;
    // Signed 64-bit arithmetic keeps a step before the start negative instead of wrapping: cursor
    // 2 with n = -3 gives -1 and is refused.
    int64_t place = static_cast<int64_t>(cursor_) + n;
    if (place < 0 || place >= length_) return -1;
    return static_cast<int8_t>(data_[place]);
}

int32_t CBuffParser::SkipWhitespace()
{
    while (cursor_ < length_) {
        uint8_t b = data_[cursor_];
        if (b != 9 && b != 10 && b != 12 && b != 32) break;
        ++cursor_;
    }
    return static_cast<int32_t>(cursor_);
}

int32_t CBuffParser::FindChar(char c)
{
    uint32_t start = cursor_;
    for (int32_t b; (b = NextChar()) != -1;)
        if (b == static_cast<int8_t>(c)) return static_cast<int32_t>(cursor_ - 1);
    cursor_ = start;
    return -1;
}

int32_t CBuffParser::FindString(const char* s, uint32_t n)
{
    if (!s || n == 0) return -1;
    uint32_t start = cursor_;
    uint32_t k = 0;
    uint32_t matchStart = 0;
    for (int32_t b; (b = NextChar()) != -1;) {
        uint32_t at = cursor_ - 1;
        if (b == static_cast<int8_t>(s[k])) {
            if (++k == 1) matchStart = at;
        } else if (b == static_cast<int8_t>(s[0])) {
            // The byte that broke the match may begin a new one: seeking "<a" in "<<a", the second
            // "<" restarts the match at 1.
            matchStart = at;
            k = 1;
        } else {
            k = 0;
        }
        if (k == n) return static_cast<int32_t>(matchStart);
    }
    cursor_ = start;
    return -1;
}

const char* FindNoCase(const char* string, const char* text)
{
    if (!string || !text || !*text) return nullptr;
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    std::size_t k = 0;
    const char* matchStart = nullptr;
    for (const char* p = string; *p; ++p) {
        if (lower(*p) == lower(text[k])) {
            if (++k == 1) matchStart = p;
        } else if (lower(*p) == lower(text[0])) {
            matchStart = p;
            k = 1;
        } else {
            k = 0;
        }
        // Tested after every byte, so the next round never compares against the terminator or
        // reads beyond it.
        if (!text[k]) return matchStart;
    }
    return nullptr;
}
