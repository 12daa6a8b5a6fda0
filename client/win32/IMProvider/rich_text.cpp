#include "client/win32/IMProvider/rich_text.h"

#include <windows.h>
#include <richedit.h>

#include "client/win32/richtext/rich_edit_stream.h"
#include "server/base/rtf_text.h"

namespace qpcp {

namespace {

using qprich::HiddenRichEdit;

// Text in the code page `codePage` (the control's streams are ANSI; the code conversions read UTF-8).
std::wstring FromBytes(const std::string& text, UINT codePage)
{
    if (text.empty()) return {};
    const int units =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), units);
    return result;
}

std::string ToBytes(const std::wstring& text, UINT codePage)
{
    if (text.empty()) return {};
    const int bytes = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), bytes,
                        nullptr, nullptr);
    return result;
}

// Line feeds as the control writes line breaks, CR LF.
std::wstring WithWindowsLineEnds(const std::wstring& text)
{
    std::wstring result;
    result.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'\n') result += L'\r';
        result += c;
    }
    return result;
}

}  // namespace

std::wstring PlainTextToRtf(const std::wstring& text)
{
    HiddenRichEdit edit;
    // Without a display no window can be made: the plain text is written as RTF by code instead, so that
    // a message can still be sent.
    if (!edit.Get()) return PlainTextToRtfByCode(text);
    SetWindowTextW(edit.Get(), text.c_str());
    return FromBytes(qprich::StreamOutRtfBytes(edit.Get(), SF_RTF | SF_UNICODE), CP_ACP);
}

std::wstring RtfToPlainText(const std::wstring& rtf)
{
    // Clients without rich text (the Linux and Java ones) send the plain text itself, which the control
    // would refuse as RTF and turn into nothing.
    if (rtf.rfind(L"{\\rtf", 0) != 0) return rtf;
    HiddenRichEdit edit;
    if (!edit.Get()) return RtfToPlainTextByCode(rtf);
    const std::string bytes = ToBytes(rtf, CP_ACP);
    qprich::StreamInRtfBytes(edit.Get(), bytes.c_str(), SF_RTF | SFF_SELECTION);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit.Get())) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(edit.Get(), text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring PlainTextToRtfByCode(const std::wstring& text)
{
    return FromBytes(PlainUtf8ToRtf(ToBytes(text, CP_UTF8)), CP_UTF8);
}

std::wstring RtfToPlainTextByCode(const std::wstring& rtf)
{
    return WithWindowsLineEnds(FromBytes(RtfToPlainUtf8(ToBytes(rtf, CP_UTF8)), CP_UTF8));
}

}  // namespace qpcp
