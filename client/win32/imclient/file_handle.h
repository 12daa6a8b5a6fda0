// CFileHandle: a kernel file handle closed when it goes, with the whole-file reads and the writes the
// client's text files need. One thread uses a handle at a time.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace qpcl {

class CFileHandle {
  public:
    CFileHandle() = default;
    // CreateFileW with these arguments (no security attributes, no template).
    CFileHandle(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL)
        : h_(CreateFileW(path, access, share, nullptr, disposition, flags, nullptr))
    {
    }
    CFileHandle(CFileHandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
    CFileHandle& operator=(CFileHandle&& other) noexcept
    {
        std::swap(h_, other.h_);
        return *this;
    }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    ~CFileHandle() { Close(); }

    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return h_; }
    void Close()
    {
        if (Valid()) CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
    }

    // The rest of the file from the current position into *bytes; false (bytes emptied) when it cannot
    // be read whole or is larger than 1 GB.
    bool ReadAll(std::string* bytes) const
    {
        bytes->clear();
        LARGE_INTEGER size{}, here{}, zero{};
        if (!Valid() || !GetFileSizeEx(h_, &size) || !SetFilePointerEx(h_, zero, &here, FILE_CURRENT)) return false;
        const LONGLONG left = size.QuadPart - here.QuadPart;
        if (left < 0 || left > (1 << 30)) return false;
        bytes->resize(static_cast<size_t>(left));
        DWORD read = 0;
        if (left > 0 && (!ReadFile(h_, bytes->data(), static_cast<DWORD>(left), &read, nullptr) || read != left)) {
            bytes->clear();
            return false;
        }
        return true;
    }
    // Writes all of `bytes` at the current position; false when the file takes fewer.
    bool Write(std::string_view bytes) const
    {
        DWORD written = 0;
        return Valid() && (bytes.empty() || (WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                                       nullptr) &&
                                             written == bytes.size()));
    }

  private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace qpcl
