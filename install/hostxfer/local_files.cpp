/*
 * Wraps the Win32 calls for writing a file, reading and setting its time, making a folder and
 * keeping numbers in an INI file. A LocalFile holds one handle, null while nothing is open; Create
 * must succeed before Write, and the time must be set before Close.
 */
#include "install/hostxfer/local_files.h"

#include <windows.h>

#include <charconv>
#include <string>

namespace {

constexpr const char* kSection = "SetupIP";

FILETIME ToFileTime(uint64_t value)
{
    return FILETIME{DWORD(value), DWORD(value >> 32)};
}

}  // namespace

bool LocalFile::Create(const std::string& path)
{
    // Releases a file still open from an earlier Create, whose handle would otherwise be lost.
    Close();
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The failure value is not null, so it is never stored; the other methods test only for null.
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    return true;
}

bool LocalFile::Write(const uint8_t* data, size_t size)
{
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<size_t>(size, 1 << 20));
        // WriteFile may write less than asked, so the loop advances by the count reported. Zero
        // progress counts as failure, or the loop would never end.
        if (!handle_ || !WriteFile(handle_, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void LocalFile::SetLastWriteTime(uint64_t fileTime)
{
    const FILETIME time = ToFileTime(fileTime);
    if (handle_) SetFileTime(handle_, nullptr, nullptr, &time);
}

void LocalFile::Close()
{
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
}

bool GetLastWriteTime(const std::string& path, uint64_t* fileTime)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    *fileTime = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

bool MakeFolder(const std::string& path)
{
    // Fails when the parent folder is missing, so nested folders must be made from the outermost
    // inwards.
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

uint32_t FilesetIni::Get(const char* name, uint32_t fallback) const
{
    char text[32] = {};
    GetPrivateProfileStringA(kSection, name, "", text, sizeof text, path_.c_str());
    const std::string_view value(text);
    uint32_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole text must be digits that fit: "12x" stops early and "4294967296" is out of range,
    // so both give the fallback.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return fallback;
    return number;
}

void FilesetIni::Set(const char* name, uint64_t value) const
{
    WritePrivateProfileStringA(kSection, name, std::to_string(value).c_str(), path_.c_str());
}
