// LoadBitmapFile.
#include "client/win32/imclient/bitmap_file.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace qpcl {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

class FileHandle {
  public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Reads exactly `size` bytes.
    bool Read(void* data, size_t size)
    {
        auto* bytes = static_cast<BYTE*>(data);
        while (size > 0) {
            const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            DWORD read = 0;
            if (!ReadFile(h_, bytes, chunk, &read, nullptr) || read == 0) return false;
            bytes += read;
            size -= read;
        }
        return true;
    }
    HANDLE Get() const { return h_; }

  private:
    HANDLE h_;
};

// The colour table entries the header implies: the colours-used count, or for 8 bits and fewer with a
// count of 0 the full table of 2^bits entries (read from the file like any other), or 3 masks for bit
// fields without a count.
uint64_t TableEntries(const BITMAPINFOHEADER& h)
{
    const uint64_t used = h.biClrUsed & 0xFFFF;
    if (used == 0 && h.biBitCount <= 8) return uint64_t{1} << h.biBitCount;
    if (h.biCompression == BI_BITFIELDS && used < 3) return 3;
    return used;
}

bool SupportedLayout(const BITMAPINFOHEADER& h)
{
    // The system reads as many colours as the whole colours-used field says: no count the table cannot
    // hold in 16 bits.
    if (h.biSize != kInfoHeaderSize || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biClrUsed > 0xFFFF)
        return false;
    switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        return h.biCompression == BI_RGB;
    case 16:
    case 32:
        return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
    default:
        return false;
    }
}

}  // namespace

HBITMAP LoadBitmapFile(const wchar_t* path)
{
    if (path == nullptr) return nullptr;
    FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file.Valid()) return nullptr;
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(file.Get(), &fileSize)) return nullptr;
    const uint64_t size = static_cast<uint64_t>(fileSize.QuadPart);

    BYTE fileHeader[kFileHeaderSize];
    if (!file.Read(fileHeader, sizeof fileHeader) || fileHeader[0] != 'B' || fileHeader[1] != 'M') return nullptr;
    BITMAPINFOHEADER header{};
    if (!file.Read(&header, kInfoHeaderSize) || !SupportedLayout(header)) return nullptr;

    // Everything the header describes must lie within the file: the table, then the rows.
    const uint64_t tableBytes = TableEntries(header) * 4;
    if (kFileHeaderSize + kInfoHeaderSize + tableBytes > size) return nullptr;
    const uint64_t pixelBytes = size - kFileHeaderSize - kInfoHeaderSize - tableBytes;
    const uint64_t height = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
    const uint64_t stride = (static_cast<uint64_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
    if (stride * height > pixelBytes) return nullptr;

    try {
        std::vector<BYTE> info(kInfoHeaderSize + tableBytes);
        std::memcpy(info.data(), &header, kInfoHeaderSize);
        if (tableBytes > 0 && !file.Read(info.data() + kInfoHeaderSize, tableBytes)) return nullptr;
        std::vector<BYTE> pixels(pixelBytes);
        if (!file.Read(pixels.data(), pixels.size())) return nullptr;
        HWND desktop = GetDesktopWindow();
        HDC screen = GetDC(desktop);
        HBITMAP bitmap = CreateDIBitmap(screen, &header, CBM_INIT, pixels.data(),
                                        reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
        ReleaseDC(desktop, screen);
        return bitmap;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace qpcl
