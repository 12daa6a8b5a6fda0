// Code-page conversion.
#include "client/win32/imclient/text_codepage.h"

namespace qpcl {

std::string WideToCodePage(std::wstring_view text, UINT codePage)
{
    // The API fails on a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring CodePageToWide(std::string_view bytes, UINT codePage)
{
    if (bytes.empty()) return {};
    const int length = static_cast<int>(bytes.size());
    // Measured first, then filled, as above; a failure gives empty text.
    const int chars = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
    if (chars <= 0) return {};
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), length, out.data(), chars);
    return out;
}

}  // namespace qpcl
