// Text between UTF-16 and an 8-bit code page (CP_ACP for the system code page, CP_UTF8): the files and
// clipboard texts the client reads and writes. Any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qpcl {

// `text` in code page `codePage`; characters the page lacks become its default character. Empty for an
// empty or null text.
std::string WideToCodePage(std::wstring_view text, UINT codePage);
// `bytes` of code page `codePage` as UTF-16; empty for empty input.
std::wstring CodePageToWide(std::string_view bytes, UINT codePage);

}  // namespace qpcl
