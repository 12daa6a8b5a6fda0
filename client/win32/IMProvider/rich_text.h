// The library's text conversions between plain text and RTF, made by a hidden rich-edit control
// ("RichEdit20W" of RichEd20.dll, loaded at the first use and kept). Where the control cannot be made (no
// display) they are made by code: a minimal RTF document, and the text of an RTF document without its
// closing line break. Any thread; each call makes and destroys its own control.
#pragma once

#include <string>

namespace qpcp {

std::wstring PlainTextToRtf(const std::wstring& text);
std::wstring RtfToPlainText(const std::wstring& rtf);

// The conversions by code that the two above fall back on; line breaks of the plain text are CR LF.
std::wstring PlainTextToRtfByCode(const std::wstring& text);
std::wstring RtfToPlainTextByCode(const std::wstring& rtf);

}  // namespace qpcp
