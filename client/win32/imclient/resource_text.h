// Texts and pictures of the resource libraries: every user-interface text lives in the language
// library, addressed by number; the branding library, when loaded, overrides the product name and
// some pictures. Main thread.
#pragma once

#include <windows.h>

#include <string>

namespace qpcl {

// String `id` of the language library, at most 255 characters; empty when the library lacks it.
std::wstring LoadResString(UINT id);
// String 14 of the branding library when it has one, else of the language library.
std::wstring GetProductName();
// Bitmap `id` of the branding library, else of the language library; null when neither has it. The
// caller deletes it.
HBITMAP LoadBrandBitmap(UINT id);

// `format` (wsprintf rules, at most `limit` - 1 characters) with text arguments.
std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first);
std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first, long second);
std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first,
                        const wchar_t* second);
std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first, long second, long third,
                        const wchar_t* fourth);

}  // namespace qpcl
