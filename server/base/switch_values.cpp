// Switch values: converts a switch's value by its entry's type and stores it into the entry's target.
#include <cstdlib>
#include <cstring>

#include "server/base/switch_parse_internal.h"

namespace zdpswitch {

namespace {

// Targets are plain variables of the caller's; memcpy writes them whatever their alignment.
void Put32(void* target, uint32_t value)
{
    if (target) std::memcpy(target, &value, sizeof value);
}

void Put16(void* target, uint16_t value)
{
    if (target) std::memcpy(target, &value, sizeof value);
}

uint32_t Get32(const void* target)
{
    uint32_t value = 0;
    if (target) std::memcpy(&value, target, sizeof value);
    return value;
}

// The C library's decimal reading (blanks, sign, digits up to the first other character, 0 when none).
// Read at 64 bits so that both flavours agree (long is 32-bit on Windows); the low bits are kept.
uint32_t Decimal(const std::string& value)
{
    return static_cast<uint32_t>(std::strtoll(value.c_str(), nullptr, 10));
}

char FirstLetter(const std::string& value)
{
    const unsigned char c = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Copies the whole value and its terminator into a target of `size` bytes.
void CopyText(const std::string& value, void* target, size_t size)
{
    if (!target) return;
    CopyCut(value, static_cast<char*>(target), size);
}

}  // namespace

bool IsKnownType(uint32_t type)
{
    return type <= ZDP_SWITCH_ENABLE;
}

bool TakesValue(uint32_t type)
{
    switch (type) {
        case ZDP_SWITCH_NUMBER:
        case ZDP_SWITCH_NUMBER_ZERO:
        case ZDP_SWITCH_WORD:
        case ZDP_SWITCH_WORD_ZERO:
        case ZDP_SWITCH_TEXT:
        case ZDP_SWITCH_TEXT_WHOLE:
        case ZDP_SWITCH_LEVEL:
        case ZDP_SWITCH_IGNORE_VALUE:
        case ZDP_SWITCH_ENABLE:
            return true;
        default:
            return false;
    }
}

void StoreValue(ParseState& state, const ZDP_SWITCH& entry, const std::string& value, std::string_view token)
{
    switch (entry.type) {
        case ZDP_SWITCH_CLEAR:
            Put32(entry.target, 0);
            break;
        case ZDP_SWITCH_SET:
            Put32(entry.target, 1);
            break;
        case ZDP_SWITCH_NUMBER:
        case ZDP_SWITCH_NUMBER_ZERO: {
            const uint32_t n = Decimal(value);
            Put32(entry.target, n);
            if (n == 0 && entry.type == ZDP_SWITCH_NUMBER) state.Fail(ZDPPARSE_ERR_VALUE, token);
            break;
        }
        case ZDP_SWITCH_WORD:
        case ZDP_SWITCH_WORD_ZERO: {
            const auto n = static_cast<uint16_t>(Decimal(value));
            Put16(entry.target, n);
            if (n == 0 && entry.type == ZDP_SWITCH_WORD) state.Fail(ZDPPARSE_ERR_VALUE, token);
            break;
        }
        case ZDP_SWITCH_TEXT:
            // No room even for the terminator: nothing can be stored.
            if (entry.size == 0)
                state.Fail(ZDPPARSE_ERR_TOO_LONG, token);
            else
                CopyText(value, entry.target, entry.size);
            break;
        case ZDP_SWITCH_TEXT_WHOLE: {
            // "Whole" must not mean "past the end of the target": a value that does not fit is refused.
            const size_t size = entry.size != 0 ? entry.size : ZDP_ARG_SIZE;
            if (value.size() >= size)
                state.Fail(ZDPPARSE_ERR_TOO_LONG, token);
            else
                CopyText(value, entry.target, size);
            break;
        }
        case ZDP_SWITCH_LEVEL:
            switch (FirstLetter(value)) {
                case 'd':
                    Put16(entry.target, 3);
                    break;
                case 'n':
                    Put16(entry.target, 1);
                    break;
                case 'v':
                    Put16(entry.target, 2);
                    break;
                default:
                    state.Fail(ZDPPARSE_ERR_VALUE, token);
            }
            break;
        case ZDP_SWITCH_TOGGLE:
            Put32(entry.target, Get32(entry.target) == 1 ? 0 : 1);
            break;
        case ZDP_SWITCH_ENABLE: {
            const char letter = FirstLetter(value);
            Put32(entry.target, letter == 'e' ? 1 : 0);
            if (letter != 'e' && letter != 'd') state.Fail(ZDPPARSE_ERR_VALUE, token);
            break;
        }
        default:  // ZDP_SWITCH_IGNORE_VALUE, ZDP_SWITCH_IGNORE
            break;
    }
}

void CopyCut(std::string_view text, char* out, size_t size)
{
    if (!out || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n != 0) std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace zdpswitch
