/*
 * Moves RTF as bytes into and out of a rich-edit control and creates a hidden control for
 * conversions. Both stream functions pass the address of a local, a cursor or a StreamBuffer, as
 * the cookie; the control hands it to the callback for each chunk before SendMessageW returns, so
 * the local outlives its use. The hidden control's constructor loads the library first, because
 * the window class is registered there.
 */
#include "client/win32/richtext/rich_edit_stream.h"

#include <richedit.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qprich {

void LoadRichEditLibrary()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] { LoadLibraryW(L"RichEd20.Dll"); });  // kept for the process
}

HiddenRichEdit::HiddenRichEdit()
{
    LoadRichEditLibrary();
    window_ = CreateWindowExW(0, L"RichEdit20W", nullptr, WS_POPUP | WS_VSCROLL | ES_READONLY | ES_NOHIDESEL | ES_MULTILINE,
                              0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

HiddenRichEdit::~HiddenRichEdit()
{
    if (window_) DestroyWindow(window_);
}

DWORD CALLBACK StreamInFromText(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* done)
{
    auto* cursor = reinterpret_cast<const char**>(cookie);
    LONG count = 0;
    // Stops at the zero and reads nothing beyond it; at the string's end the count stays 0, which
    // tells the control that the input is over.
    while (count < wanted && (*cursor)[count] != '\0')
        ++count;
    std::memcpy(buffer, *cursor, static_cast<size_t>(count));
    *cursor += count;
    *done = count;
    return 0;
}

void StreamBuffer::Reset(char* newData, LONG newLength)
{
    std::free(data);
    data = newData;
    length = newLength;
}

DWORD CALLBACK StreamOutToBuffer(DWORD_PTR cookie, LPBYTE chunk, LONG count, LONG* done)
{
    auto* out = reinterpret_cast<StreamBuffer*>(cookie);
    // The extra byte, zeroed by calloc, keeps the data terminated: 10 bytes held and a chunk of 5
    // allocate 16.
    const size_t size = static_cast<size_t>(out->length) + static_cast<size_t>(count) + 1;
    auto* grown = static_cast<char*>(std::calloc(size, 1));
    if (!grown) {
        *done = 0;
        return 1;
    }
    if (out->data) std::memcpy(grown, out->data, static_cast<size_t>(out->length));
    std::memcpy(grown + out->length, chunk, static_cast<size_t>(count));
    out->Reset(grown, out->length + count);
    *done = count;
    return 0;
}

bool StreamInRtfBytes(HWND window, const char* rtf, WPARAM flags)
{
    const char* cursor = rtf;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&cursor), 0, &StreamInFromText};
    return SendMessageW(window, EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&stream)) > 0;
}

std::string StreamOutRtfBytes(HWND window, WPARAM flags)
{
    StreamBuffer buffer;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&buffer), 0, &StreamOutToBuffer};
    SendMessageW(window, EM_STREAMOUT, flags, reinterpret_cast<LPARAM>(&stream));
    return buffer.Text();
}

}  // namespace qprich
