// Holders of GDI resources: CGdiHandle owns one GDI object (font, bitmap, brush) and deletes it when it
// goes; MemoryDc is a memory device context whose selections are undone before it is deleted.
// CGdiHandle::ApplyDialogFont gives a dialog and all its descendants the client's dialog font. Main
// thread.
#pragma once

#include <windows.h>

#include <utility>

namespace qpcl {

class CGdiHandle {
  public:
    CGdiHandle() = default;
    explicit CGdiHandle(HGDIOBJ object) : object_(object) {}
    CGdiHandle(const CGdiHandle&) = delete;
    CGdiHandle& operator=(const CGdiHandle&) = delete;
    CGdiHandle(CGdiHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~CGdiHandle() { Reset(); }

    // Deletes the object held and holds `object`.
    void Reset(HGDIOBJ object = nullptr)
    {
        if (object_ != nullptr && object_ != object) DeleteObject(object_);
        object_ = object;
    }
    HGDIOBJ Detach() { return std::exchange(object_, nullptr); }
    HGDIOBJ Get() const { return object_; }
    HBITMAP Bitmap() const { return static_cast<HBITMAP>(object_); }
    HFONT Font() const { return static_cast<HFONT>(object_); }
    explicit operator bool() const { return object_ != nullptr; }

    // Asks the shell for the dialog font (CreateDialogFont); when it gives one, holds it instead of
    // what was held and sets it on `dialog` and every window beneath it. Without one nothing changes.
    void ApplyDialogFont(HWND dialog);

  private:
    HGDIOBJ object_ = nullptr;
};

// A memory device context compatible with `like` (null: the screen).
class MemoryDc {
  public:
    explicit MemoryDc(HDC like) : dc_(CreateCompatibleDC(like)) {}
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    ~MemoryDc()
    {
        if (dc_ == nullptr) return;
        if (selected_) SelectObject(dc_, previous_);
        DeleteDC(dc_);
    }
    // Selects `object` (the first selection's predecessor is put back at the end).
    void Select(HGDIOBJ object)
    {
        HGDIOBJ old = SelectObject(dc_, object);
        if (!selected_) {
            previous_ = old;
            selected_ = true;
        }
    }
    HDC Get() const { return dc_; }
    operator HDC() const { return dc_; }

  private:
    HDC dc_;
    HGDIOBJ previous_ = nullptr;
    bool selected_ = false;
};

}  // namespace qpcl
