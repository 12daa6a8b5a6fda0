// The formatting toolbar's rules that need no window: the text-colour commands and their colours, the
// font-size entries, which buttons the "»" menu lists and with what state. Pure, any thread; they also
// build natively.
#pragma once

#include <cstdint>
#include <string>

namespace qpcl {

// Colour commands 32814..32829: 32815..32829 name fifteen colours, 32814 the automatic colour (black).
inline constexpr unsigned kColorCommandAuto = 32814;
inline constexpr unsigned kColorCommandFirst = 32815;
inline constexpr unsigned kColorCommandLast = 32829;
// The colour menu's order: the fifteen colours, then the automatic one.
inline constexpr int kColorMenuCount = 16;
unsigned ColorMenuCommand(int position);

// The command of a colour (0x00BBGGRR); any colour not in the table gives 32814.
unsigned ColorCommandOf(uint32_t color);
// The colour of a command; black for 32814 and for anything else.
uint32_t ColorOfCommand(unsigned command);

// The size box's entries, in order.
inline constexpr int kFontSizeCount = 7;
const wchar_t* FontSizeEntry(int index);
// The entry text a compose size (twentieths of a point) selects: the points in decimal, at most four
// digits; empty (no entry) for a size beyond them.
std::wstring FontSizeEntryText(long twentieths);

// Whether a toolbar button whose right edge is at `buttonRight` is cut off in a rebar `rebarWidth` wide
// that shows the "»" button (`overflowWidth` wide).
bool IsButtonCutOff(int buttonRight, int rebarWidth, int overflowWidth);

// The "»" menu item's state flags (MFS_*) for a button's checked and enabled state.
unsigned OverflowItemState(bool checked, bool enabled);

}  // namespace qpcl
