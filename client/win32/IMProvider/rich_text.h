// The library's text conversions between plain text and RTF, made by a hidden rich-edit control
// ("RichEdit20W" of RichEd20.dll, loaded at the first use and kept). A control that cannot be made
// gives an empty text. Any thread; each call makes and destroys its own control.
#pragma once

#include <string>

namespace qpcp {

std::wstring PlainTextToRtf(const std::wstring& text);
std::wstring RtfToPlainText(const std::wstring& rtf);

}  // namespace qpcp
