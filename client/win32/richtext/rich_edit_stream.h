// What the provider and the client program share about the system's rich-edit control: loading its
// library, a hidden control for conversions, and the two edit-stream callbacks that move RTF bytes in
// and out. The hidden control and the callbacks run on the calling thread; nothing is shared.
#pragma once

#include <windows.h>

#include <string>

namespace qprich {

// Loads RichEd20.dll once for the process and keeps it (the "RichEdit20W" class lives there).
void LoadRichEditLibrary();

// A hidden "RichEdit20W" (popup, multi-line, read-only, vertical scroll bar, no parent, size 0) for one
// conversion; destroyed with the object. Get() is null when no window could be made (no display).
class HiddenRichEdit {
  public:
    HiddenRichEdit();
    HiddenRichEdit(const HiddenRichEdit&) = delete;
    HiddenRichEdit& operator=(const HiddenRichEdit&) = delete;
    ~HiddenRichEdit();
    HWND Get() const { return window_; }

  private:
    HWND window_ = nullptr;
};

// Edit-stream callback that reads a zero-terminated byte string; the cookie is the address of a
// `const char*` cursor, advanced past what was handed out. Reports 0 bytes at the end of the string.
DWORD CALLBACK StreamInFromText(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* done);

// What StreamOutToBuffer fills: zero-terminated bytes and their length. Owns its data (freed with the
// record or by Reset); Take hands it over to the caller, who frees it with std::free.
struct StreamBuffer {
    char* data = nullptr;
    LONG length = 0;

    StreamBuffer() = default;
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    ~StreamBuffer() { Reset(); }
    void Reset(char* newData = nullptr, LONG newLength = 0);
    std::string Text() const { return data ? std::string(data, static_cast<size_t>(length)) : std::string(); }
};

// Edit-stream callback that appends each chunk to the StreamBuffer whose address is the cookie; takes
// the whole chunk. Returns non-zero (ending the stream) only when memory runs out.
DWORD CALLBACK StreamOutToBuffer(DWORD_PTR cookie, LPBYTE chunk, LONG count, LONG* done);

// Streams zero-terminated RTF bytes into `window` (EM_STREAMIN with `flags`, e.g. SF_RTF | SFF_SELECTION);
// true when the control read something.
bool StreamInRtfBytes(HWND window, const char* rtf, WPARAM flags);
// The control's content as RTF bytes (EM_STREAMOUT with `flags`).
std::string StreamOutRtfBytes(HWND window, WPARAM flags);

}  // namespace qprich
