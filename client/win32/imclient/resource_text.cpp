// Resource texts and pictures.
#include "client/win32/imclient/resource_text.h"

#include <vector>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/resource_ids.h"

namespace qpcl {

namespace {

// Reads texts and pictures from the two resource modules held in the client state, and fills in
// text formats. StringOf does the string lookups for LoadResString and GetProductName; it turns an
// unloaded module or an absent id into an empty string, which GetProductName takes as the cue to
// fall back to the language library. The FormatText overloads differ in their arguments but share
// the same steps: expand, then cut.
std::wstring StringOf(HMODULE module, UINT id)
{
    if (module == nullptr) return L"";
    wchar_t buffer[256] = {};
    const int n = LoadStringW(module, id, buffer, 256);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::wstring LoadResString(UINT id)
{
    return StringOf(State().languageLibrary, id);
}

std::wstring GetProductName()
{
    std::wstring name = StringOf(State().brandingLibrary, IDS_PRODUCT_NAME);
    return name.empty() ? LoadResString(IDS_PRODUCT_NAME) : name;
}

HBITMAP LoadBrandBitmap(UINT id)
{
    for (HMODULE module : {State().brandingLibrary, State().languageLibrary}) {
        // LoadBitmapW with a null module would search the system's predefined bitmaps, so a
        // library that isn't loaded has to be skipped.
        if (module == nullptr) continue;
        if (HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(id))) return bitmap;
    }
    return nullptr;
}

// wsprintfW writes at most 1024 characters; the formats of the language library are our own, and the
// result is cut to `limit` - 1 characters as the callers expect.
std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first)
{
    std::vector<wchar_t> buffer(1025, L'\0');
    wsprintfW(buffer.data(), format.c_str(), first);
    std::wstring text(buffer.data());
    // `limit` counts the terminating null and must be at least 1: with 64, a text of 70 characters
    // keeps 63.
    if (text.size() >= limit) text.resize(limit - 1);
    return text;
}

std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first, long second)
{
    std::vector<wchar_t> buffer(1025, L'\0');
    wsprintfW(buffer.data(), format.c_str(), first, second);
    std::wstring text(buffer.data());
    if (text.size() >= limit) text.resize(limit - 1);
    return text;
}

std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first, const wchar_t* second)
{
    std::vector<wchar_t> buffer(1025, L'\0');
    wsprintfW(buffer.data(), format.c_str(), first, second);
    std::wstring text(buffer.data());
    if (text.size() >= limit) text.resize(limit - 1);
    return text;
}

std::wstring FormatText(const std::wstring& format, size_t limit, const wchar_t* first, long second, long third,
                        const wchar_t* fourth)
{
    std::vector<wchar_t> buffer(1025, L'\0');
    // The compiler can't match these to the format: its conversions must take text, long, long,
    // text in this order.
    wsprintfW(buffer.data(), format.c_str(), first, second, third, fourth);
    std::wstring text(buffer.data());
    if (text.size() >= limit) text.resize(limit - 1);
    return text;
}

}  // namespace qpcl
