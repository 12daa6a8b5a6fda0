// The 16-byte identifier of conferences and conversation records, and its 38-character text form.
// What the parts of a conference identity mean is the messaging engine's business.
//
// Text form: "[" part 1 (8 digits) "-" part 2 (8) "-" part 3 (8) "-" part 4 (4) "-" part 5 (4) "]", each
// part written byte by byte in memory (little-endian) order, each byte as two upper-case hexadecimal
// digits: a part 1 of 0x12345678 is written 78563412. Digits sit at positions 1-8, 10-17, 19-26, 28-31 and
// 33-36; "-" at 9, 18, 27 and 32; "]" at 37.
//
// A plain value type: copy it freely. Every routine is re-entrant; any thread.
#pragma once

#include <cstdint>

inline constexpr int GUID_TEXT_LENGTH = 38;  // characters of the text form, without a terminator

struct Guid {
    uint32_t part1;
    uint32_t part2;
    uint32_t part3;
    uint16_t part4;
    uint16_t part5;

    // Writes the 38 characters of the text form into `text` (at least 39 bytes); the caller supplies the
    // terminator.
    void ToString(char* text) const;

    uint32_t GetPart1() const { return part1; }
    uint32_t GetPart2() const { return part2; }
    uint32_t GetPart3() const { return part3; }
    uint16_t GetPart4() const { return part4; }
    uint16_t GetPart5() const { return part5; }
    // All five parts; a null out-pointer is skipped.
    void GetParts(uint32_t* p1, uint32_t* p2, uint32_t* p3, uint16_t* p4, uint16_t* p5) const;

    void SetPart1(uint32_t value) { part1 = value; }
    void SetPart2(uint32_t value) { part2 = value; }
    void SetPart3(uint32_t value) { part3 = value; }
    // Parts 4 and 5 take the low 16 bits of the value.
    void SetPart4(uint32_t value) { part4 = static_cast<uint16_t>(value); }
    void SetPart5(uint32_t value) { part5 = static_cast<uint16_t>(value); }
};
static_assert(sizeof(Guid) == 16, "Guid is 16 bytes on the wire and in records");

// Reads the five parts from the digit positions of the text form, two hexadecimal digits (either case)
// per byte; the characters at positions 0, 9, 18, 27, 32 and 37 are not looked at (the caller checks the
// length of 38). Returns 1 on success; 0 when a digit position holds a character that is not a
// hexadecimal digit, or the text ends before position 37 (a short text is never read past its
// terminator), and `guid` is then left unchanged.
int GuidFromString(const char* text, Guid* guid);
// 1 when the first 14 bytes agree (parts 1 to 4; part 5 is ignored), else 0.
int ConfGuidMatch(const Guid* a, const Guid* b);
// 1 when all 16 bytes agree, else 0.
int GuidEqual(const Guid* a, const Guid* b);
// Sets all five parts (parts 4 and 5 take the low 16 bits).
void GuidSetParts(Guid* guid, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5);

// Each writes one part's digits at its positions of a text-form buffer, touching nothing else.
void GuidFormatPart1(char* text, uint32_t value);
void GuidFormatPart2(char* text, uint32_t value);
void GuidFormatPart3(char* text, uint32_t value);
void GuidFormatPart4(char* text, uint16_t value);
void GuidFormatPart5(char* text, uint16_t value);
