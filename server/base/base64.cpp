// Base64 encoding and strict decoding: a decoder never reads past the given length and never writes
// anything for text it refuses.
#include "server/base/base64.h"

#include <array>

namespace {

// Turns bytes into base64 text and back with two constant tables: the alphabet, indexed by a
// six-bit value, and its inverse, built at compile time. Both decoding functions first run the
// same check over the whole text, so they agree on what is malformed and the decoding loop needs
// no error path. No state is kept between calls.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    table.fill(kInvalid);
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

// The number of "=" at the end of a well-formed text, or -1 when the text is not base64.
int PaddingOf(const char* text, uint32_t length)
{
    // A multiple of four also keeps the look at the last two characters in bounds; an empty text
    // passes with padding 0.
    if (!text || length % 4 != 0) return -1;
    int padding = 0;
    if (length > 0 && text[length - 1] == '=') padding = (text[length - 2] == '=') ? 2 : 1;
    // Only the counted padding is skipped, so "A===" is refused: its padding is 2 and the "=" at
    // index 1 is not in the alphabet.
    for (uint32_t i = 0; i < length - padding; ++i)
        if (kDecode[static_cast<uint8_t>(text[i])] == kInvalid) return -1;
    return padding;
}

}  // namespace

uint32_t BS64EncodeSize(uint32_t count)
{
    if (count > 0xBFFFFFFDu) return BS64_MALFORMED;  // 4 x ceil(count / 3) would not fit
    return (count / 3 + (count % 3 != 0)) * 4;
}

uint32_t BS64Encode(const void* data, uint32_t length, char* out)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    char* at = out;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *at++ = kAlphabet[(group >> 18) & 63];
        *at++ = kAlphabet[(group >> 12) & 63];
        *at++ = kAlphabet[(group >> 6) & 63];
        *at++ = kAlphabet[group & 63];
    }
    // One byte left over gives two characters and "==", two give three and "=": the single byte
    // 0x4D becomes "TQ==".
    if (const uint32_t rest = length - i; rest > 0) {
        const uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        *at++ = kAlphabet[(group >> 18) & 63];
        *at++ = kAlphabet[(group >> 12) & 63];
        *at++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        *at++ = '=';
    }
    *at = '\0';
    return static_cast<uint32_t>(at - out);
}

uint32_t BS64Decode(const char* text, uint32_t length, void* out)
{
    if (PaddingOf(text, length) < 0 || (!out && length > 0)) return BS64_MALFORMED;
    auto* bytes = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t group = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint8_t value = kDecode[static_cast<uint8_t>(text[i + k])];
            group = (group << 6) | (value == kInvalid ? 0 : value);  // only "=" is left invalid here
        }
        *bytes++ = static_cast<uint8_t>(group >> 16);
        *bytes++ = static_cast<uint8_t>(group >> 8);
        *bytes++ = static_cast<uint8_t>(group);
    }
    // For "TQ==" this is 3, the bytes written, while BS64DecodedLength gives 4 / 4 * 3 - 2 = 1.
    return length / 4 * 3;
}

uint32_t BS64DecodedLength(const char* text, uint32_t length)
{
    const int padding = PaddingOf(text, length);
    if (padding < 0) return BS64_MALFORMED;
    return length / 4 * 3 - static_cast<uint32_t>(padding);
}
