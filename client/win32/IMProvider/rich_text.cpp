#include "client/win32/IMProvider/rich_text.h"

#include <windows.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qpcp {

namespace {

// The hidden control of one conversion, destroyed when it goes.
class HiddenRichEdit {
  public:
    HiddenRichEdit()
    {
        static std::once_flag loaded;
        std::call_once(loaded, [] { LoadLibraryW(L"RichEd20.Dll"); });  // kept for the process
        window_ = CreateWindowExW(0, L"RichEdit20W", nullptr,
                                  WS_POPUP | WS_VSCROLL | ES_READONLY | ES_NOHIDESEL | ES_MULTILINE, 0, 0, 0, 0,
                                  nullptr, nullptr, nullptr, nullptr);
    }
    HiddenRichEdit(const HiddenRichEdit&) = delete;
    HiddenRichEdit& operator=(const HiddenRichEdit&) = delete;
    ~HiddenRichEdit()
    {
        if (window_) DestroyWindow(window_);
    }
    HWND Get() const { return window_; }

  private:
    HWND window_ = nullptr;
};

std::wstring FromAnsi(const std::string& text)
{
    if (text.empty()) return {};
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), units);
    return result;
}

std::string ToAnsi(const std::wstring& text)
{
    if (text.empty()) return {};
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), bytes, nullptr, nullptr);
    return result;
}

DWORD CALLBACK CollectOut(DWORD_PTR cookie, BYTE* data, LONG count, LONG* done)
{
    reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    *done = count;
    return 0;
}

struct Source {
    const std::string& text;
    size_t position;
};

DWORD CALLBACK HandOut(DWORD_PTR cookie, BYTE* data, LONG wanted, LONG* done)
{
    auto* source = reinterpret_cast<Source*>(cookie);
    const size_t count = std::min(static_cast<size_t>(wanted), source->text.size() - source->position);
    std::memcpy(data, source->text.data() + source->position, count);
    source->position += count;
    *done = static_cast<LONG>(count);
    return 0;
}

}  // namespace

std::wstring PlainTextToRtf(const std::wstring& text)
{
    HiddenRichEdit edit;
    if (!edit.Get()) return {};
    SetWindowTextW(edit.Get(), text.c_str());
    std::string rtf;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&rtf), 0, &CollectOut};
    SendMessageW(edit.Get(), EM_STREAMOUT, SF_RTF | SF_UNICODE, reinterpret_cast<LPARAM>(&stream));
    return FromAnsi(rtf);
}

std::wstring RtfToPlainText(const std::wstring& rtf)
{
    // Clients without rich text (the Linux and Java ones) send the plain text itself, which the control
    // would refuse as RTF and turn into nothing.
    if (rtf.rfind(L"{\\rtf", 0) != 0) return rtf;
    HiddenRichEdit edit;
    if (!edit.Get()) return {};
    const std::string bytes = ToAnsi(rtf);
    Source source{bytes, 0};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &HandOut};
    SendMessageW(edit.Get(), EM_STREAMIN, SF_RTF | SFF_SELECTION, reinterpret_cast<LPARAM>(&stream));
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(edit.Get())) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(edit.Get(), text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace qpcp
