// The formatting toolbar's colour, size and overflow rules.
#include "client/win32/imclient/format_rules.h"

#include <array>

namespace qpcl {
namespace {

// Holds the colour and size tables and converts between menu positions, commands and values. Table
// order is command order: entry i belongs to command 32815 + i, so ColorCommandOf and
// ColorOfCommand undo each other for the table's colours. Red is the low byte, so 0x0000FF is red.
constexpr std::array<uint32_t, kColorCommandLast - kColorCommandFirst + 1> kColors{
    0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080, 0xC0C0C0,
    0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

constexpr std::array<const wchar_t*, kFontSizeCount> kSizes{L"8", L"10", L"12", L"14", L"18", L"24", L"36"};

// The menu-state bits as the system defines them (MFS_CHECKED, MFS_DISABLED).
constexpr unsigned kStateChecked = 0x8;
constexpr unsigned kStateDisabled = 0x3;

}  // namespace

unsigned ColorMenuCommand(int position)
{
    // Positions 0 to 14 give 32815 to 32829; position 15 gives 32814.
    return position < kColorMenuCount - 1 ? kColorCommandFirst + position : kColorCommandAuto;
}

unsigned ColorCommandOf(uint32_t color)
{
    for (size_t i = 0; i < kColors.size(); ++i)
        if (kColors[i] == color) return kColorCommandFirst + static_cast<unsigned>(i);
    return kColorCommandAuto;
}

uint32_t ColorOfCommand(unsigned command)
{
    if (command < kColorCommandFirst || command > kColorCommandLast) return 0;
    return kColors[command - kColorCommandFirst];
}

const wchar_t* FontSizeEntry(int index) { return index >= 0 && index < kFontSizeCount ? kSizes[index] : L""; }

std::wstring FontSizeEntryText(long twentieths)
{
    // Whole points only: 240 gives "12", and 250 gives "12" too. From 200000 on, the five digits
    // are refused below.
    std::wstring text = std::to_wstring(twentieths / 20);
    if (text.size() > 4) return std::wstring();
    return text;
}

bool IsButtonCutOff(int buttonRight, int rebarWidth, int overflowWidth)
{
    // With a rebar of 300 and an overflow button of 13, a right edge at 287 still fits and 288 is
    // cut off.
    return buttonRight > rebarWidth - overflowWidth;
}

unsigned OverflowItemState(bool checked, bool enabled)
{
    return (checked ? kStateChecked : 0) | (enabled ? 0 : kStateDisabled);
}

}  // namespace qpcl
