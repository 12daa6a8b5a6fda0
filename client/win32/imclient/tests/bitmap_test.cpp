// Bitmaps checked by their pixels in memory device contexts: transparency, vertical centring and the
// cut at the right, cells, opaque copies, ownership, and ".bmp" files good and crafted.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/win32/imclient/bitmap_file.h"
#include "client/win32/imclient/bitmap_image.h"

namespace {

using qpcl::CBitmapImage;

// Checks bitmap drawing, copying and file loading by comparing pixels with colours worked out from
// their coordinates. A test attaches a Canvas bitmap, mostly the one Strip has painted, to a
// CBitmapImage, draws it into a second Canvas filled with kBack and reads that with At; copies
// returned as bitmap handles are read with PixelOf instead. Neither kBack nor RowColor is ever
// kMagenta, so each pixel tells whether it was drawn, skipped or replaced. For files, BmpFile
// builds the bytes, WriteTemp stores them and LoadBitmapFile reads them back.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kBack = RGB(10, 20, 30);

// A 32-bit top-down DIB section whose pixels the test reads and writes directly.
class Canvas {
  public:
    Canvas(int width, int height) : width_(width), height_(height)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes row 0 the top row in memory, so y * width + x finds a pixel
        // directly. At 32 bits a row needs no padding.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    }
    ~Canvas()
    {
        // The context has to let go of the bitmap first, since DeleteObject fails on a bitmap that
        // is still selected.
        Deselect();
        DeleteObject(bitmap_);
    }
    void Fill(COLORREF c)
    {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                Set(x, y, c);
    }
    // A COLORREF keeps red in the lowest byte while a DIB pixel keeps blue there, so the channels
    // are swapped. RGB(10, 20, 30) is the COLORREF 0x001E140A and is stored as 0x000A141E.
    void Set(int x, int y, COLORREF c) { bits_[y * width_ + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
    COLORREF At(int x, int y) const
    {
        // GDI may batch drawing calls; without the flush, memory could be read before the last
        // drawing has reached it.
        GdiFlush();
        // The top byte of the pixel is ignored, so drawing that changes it does not disturb the
        // comparison.
        const uint32_t p = bits_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // A memory context with this canvas selected (one at a time).
    HDC Dc()
    {
        // The context is made on first use and kept, so repeated calls return the same one until
        // Deselect.
        if (dc_ == nullptr) {
            dc_ = CreateCompatibleDC(nullptr);
            old_ = SelectObject(dc_, bitmap_);
        }
        return dc_;
    }
    void Deselect()
    {
        // Does nothing when no context exists, as for a canvas that was only attached or was
        // already deselected. Clearing the handle below lets Dc make a new context later.
        if (dc_ == nullptr) return;
        SelectObject(dc_, old_);
        DeleteDC(dc_);
        dc_ = nullptr;
    }
    HBITMAP Handle() const { return bitmap_; }

  private:
    int width_, height_;
    HBITMAP bitmap_ = nullptr;
    // Points into the memory of bitmap_, so it is valid only as long as that bitmap and is never
    // freed separately.
    uint32_t* bits_ = nullptr;
    HDC dc_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// Pixels of any bitmap, read back through GetDIBits.
COLORREF PixelOf(HBITMAP bitmap, int x, int y)
{
    // GetDIBits converts whatever depth the bitmap has to 32 bits, top row first, so the same
    // lookup works for screen-compatible copies and loaded files. The bitmap must not be selected
    // into a device context during the call.
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = info.bmWidth;
    bi.bmiHeader.biHeight = -info.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bitmap, 0, info.bmHeight, pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    const uint32_t p = pixels[static_cast<size_t>(y) * info.bmWidth + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Row r of the test picture: a colour of its own that is never magenta; column c adds c to green.
COLORREF RowColor(int row, int column = 0)
{
    // Red gives the row and green the column, so a pixel shifted either way shows up as a wrong
    // colour. RowColor(6, 5) is RGB(100, 105, 50), and the largest red, for row 15, is 190.
    return RGB(40 + row * 10, 100 + column, 50);
}

// A strip of `cells` 16-pixel cells: every pixel RowColor, except a magenta frame in cell 1.
struct Strip {
    Canvas canvas{16 * 3, 16};
    Strip()
    {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 48; ++x) {
                // The frame is the outermost ring of columns 16 to 31. Column numbers restart in
                // every cell, so cells 0 and 2 are identical and only cell 1 has transparent
                // pixels.
                const bool frame = x >= 16 && x < 32 && (y == 0 || y == 15 || x == 16 || x == 31);
                canvas.Set(x, y, frame ? kMagenta : RowColor(y, x % 16));
            }
    }
};

TEST(BitmapImage, MagentaLeavesTheDestinationAsItWas)
{
    Strip strip;
    CBitmapImage image;
    image.Attach(strip.canvas.Handle());
    image.SetCellWidth(16);
    Canvas dest(16, 16);
    dest.Fill(kBack);
    image.DrawCellTransparent(dest.Dc(), RECT{0, 0, 16, 16}, kMagenta, 1);
    // Corner and right edge of cell 1 belong to the magenta frame, so the background must show
    // through there, while (1, 1) and (14, 14) are the innermost corners of the ring and must be
    // painted.
    EXPECT_EQ(dest.At(0, 0), kBack);
    EXPECT_EQ(dest.At(15, 7), kBack);
    EXPECT_EQ(dest.At(1, 1), RowColor(1, 1));
    EXPECT_EQ(dest.At(14, 14), RowColor(14, 14));

    // Both ways of drawing must give the same pixels and the same result here.
    for (bool noMirror : {false, true}) {
        SCOPED_TRACE(noMirror);
        Canvas whole(50, 16);
        whole.Fill(kBack);
        const int width = noMirror ? image.DrawTransparentNoMirror(whole.Dc(), RECT{0, 0, 50, 16}, kMagenta)
                                   : image.DrawTransparent(whole.Dc(), RECT{0, 0, 50, 16}, kMagenta);
        // The result is the width of the picture, 3 * 16 = 48, not the 50 columns of the
        // rectangle.
        EXPECT_EQ(width, 48);
        EXPECT_EQ(whole.At(3, 4), RowColor(4, 3));
        EXPECT_EQ(whole.At(16, 4), kBack);  // cell 1's frame
        EXPECT_EQ(whole.At(17, 4), RowColor(4, 1));
        EXPECT_EQ(whole.At(48, 4), kBack);  // nothing stretched
    }
}

TEST(BitmapImage, ACellIsCentredVerticallyAndCutAtTheRight)
{
    Strip strip;
    CBitmapImage image;
    image.Attach(strip.canvas.Handle());
    image.SetCellWidth(16);
    struct Case {
        const char* name;
        RECT rect;
        int canvasHeight;
        // Gives the colour that each pixel of the canvas must have, including those outside the
        // rectangle.
        std::function<COLORREF(int x, int y)> expected;
    };
    const Case cases[] = {
        // 21 / 2 - 16 / 2 = 2: rows 2 to 17 hold the cell.
        {"into 21 rows", RECT{0, 0, 16, 21}, 21,
         [](int x, int y) { return y >= 2 && y < 18 ? RowColor(y - 2, x) : kBack; }},
        // 10 / 2 - 16 / 2 = -3: the cell's rows 3 to 12 fill the rectangle.
        {"into 10 rows", RECT{0, 0, 16, 10}, 10, [](int x, int y) { return RowColor(y + 3, x); }},
        // Narrower than the cell: its left part; the rest of the canvas untouched.
        {"into 9 columns", RECT{0, 0, 9, 16}, 16, [](int x, int y) { return x < 9 ? RowColor(y, x) : kBack; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas dest(16, c.canvasHeight);
        dest.Fill(kBack);
        // Cell 0 has no magenta, so a pixel that still shows kBack can only lie outside the drawn
        // part.
        image.DrawCellTransparent(dest.Dc(), c.rect, kMagenta, 0);
        for (int y = 0; y < c.canvasHeight; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(dest.At(x, y), c.expected(x, y)) << x << "," << y;
    }
}

TEST(BitmapImage, PlainDrawingNeverStretches)
{
    Strip strip;
    CBitmapImage image;
    image.Attach(strip.canvas.Handle());
    Canvas dest(60, 20);
    dest.Fill(kBack);
    // Right and bottom of a RECT are exclusive, so this covers 10 x 6 pixels. The picture is cut,
    // not scaled: (11, 7) shows its column 9 and row 5, and 12 and 8 are already outside.
    image.Draw(dest.Dc(), RECT{2, 2, 12, 8});
    EXPECT_EQ(dest.At(2, 2), RowColor(0, 0));
    EXPECT_EQ(dest.At(11, 7), RowColor(5, 9));
    EXPECT_EQ(dest.At(12, 7), kBack);
    EXPECT_EQ(dest.At(11, 8), kBack);
    image.DrawAt(dest.Dc(), 5, 3);
    // Drawn at (5, 3) in full size, the picture's last pixel (47, 15) lands at (52, 18); column 53
    // is the first one past it.
    EXPECT_EQ(dest.At(52, 18), RowColor(15, 47 % 16));
    EXPECT_EQ(dest.At(53, 18), kBack);
}

TEST(BitmapImage, CopiesReplaceMagentaAndPadWithTheBackground)
{
    Strip strip;
    CBitmapImage image;
    image.Attach(strip.canvas.Handle());
    image.SetCellWidth(16);
    constexpr COLORREF kGreen = RGB(0, 200, 0);

    // Asks for cell 1 in a copy 18 pixels wide, two more than the cell, so columns 16 and 17 have
    // no source and must take the background colour.
    HBITMAP cell = image.CreateOpaqueCellCopy(kMagenta, kGreen, 1, 18);
    ASSERT_NE(cell, nullptr);
    int width = 0, height = 0;
    CBitmapImage check;
    // Attach does not take ownership, so the test still deletes the handle itself below.
    check.Attach(cell);
    ASSERT_EQ(check.GetSize(&width, &height), 1);
    EXPECT_EQ(width, 18);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(PixelOf(cell, 0, 0), kGreen);  // the frame was magenta
    EXPECT_EQ(PixelOf(cell, 5, 6), RowColor(6, 5));
    EXPECT_EQ(PixelOf(cell, 16, 6), kGreen);  // the two extra columns
    EXPECT_EQ(PixelOf(cell, 17, 9), kGreen);
    DeleteObject(cell);

    HBITMAP whole = image.CreateOpaqueCopy(kMagenta, kGreen);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(PixelOf(whole, 16, 3), kGreen);
    // Column 40 is column 8 of cell 2, since 40 - 32 = 8.
    EXPECT_EQ(PixelOf(whole, 40, 3), RowColor(3, 8));
    DeleteObject(whole);

    HBITMAP copy = image.CopyCell(2);
    ASSERT_NE(copy, nullptr);
    // Cell 2 starts at column 32, so column 4 of the copy comes from column 36 of the strip.
    EXPECT_EQ(PixelOf(copy, 4, 11), RowColor(11, 4));
    DeleteObject(copy);

    CBitmapImage empty;
    // An image without a bitmap gives null copies, and GetSize returns 0 where it returned 1 for a
    // bitmap.
    EXPECT_EQ(empty.CreateOpaqueCopy(kMagenta, kGreen), nullptr);
    EXPECT_EQ(empty.CopyCell(0), nullptr);
    EXPECT_EQ(empty.GetSize(&width, &height), 0);
}

TEST(BitmapImage, AttachingTheOwnedBitmapKeepsItButDropsOwnership)
{
    // Declared outside the inner scope, so the canvas outlives the image and the handle can be
    // examined after the image's destructor has run.
    Canvas canvas(4, 4);
    HBITMAP bitmap = nullptr;
    {
        CBitmapImage image;
        image.LoadFromResource(nullptr, 1);  // no module: empty but owned
        EXPECT_EQ(image.Handle(), nullptr);
        HMODULE self = GetModuleHandleW(nullptr);
        // A resource that cannot be loaded leaves the image empty, just like a null module.
        image.LoadFromResource(self, 999);
        EXPECT_EQ(image.Handle(), nullptr);
        image.Attach(canvas.Handle());
        bitmap = image.Handle();
        // Attaches the handle the image already holds. Neither this call nor the destructor at the
        // end of the scope may delete it.
        image.Attach(bitmap);
    }
    BITMAP info{};
    // GetObject returns 0 for a handle that has been deleted.
    EXPECT_NE(GetObjectW(bitmap, sizeof info, &info), 0);  // not deleted
}

// A ".bmp" file: header fields first, then whatever bytes follow.
std::vector<uint8_t> BmpFile(int width, int height, uint16_t bits, uint32_t colorsUsed, size_t tableBytes,
                             size_t pixelBytes, uint16_t planes = 1, uint32_t infoSize = 40)
{
    // 14 bytes of file header, 40 of info header, then colour table and pixels. All that is not
    // set below stays 0, including the pixel offset at byte 10, so the files that load do so
    // without a filled-in offset.
    std::vector<uint8_t> file(14 + 40 + tableBytes + pixelBytes, 0);
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t size = static_cast<uint32_t>(file.size());
    std::memcpy(&file[2], &size, 4);
    BITMAPINFOHEADER h{};
    // Only the size field changes: 40 header bytes are written whatever infoSize says. The case
    // with 124 has 200 bytes behind the header, so a header of that size would still lie inside
    // the file.
    h.biSize = infoSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = planes;
    h.biBitCount = bits;
    h.biClrUsed = colorsUsed;
    std::memcpy(&file[14], &h, 40);
    return file;
}

std::wstring WriteTemp(const std::vector<uint8_t>& bytes, const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anyone opens the path.
    std::ofstream(std::filesystem::path(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(BitmapFile, CraftedFilesGiveNullAndGoodOnesAPicture)
{
    // 2 x 2 at 24 bits: rows of 8 bytes (6 and 2 of padding), bottom row first.
    std::vector<uint8_t> good = BmpFile(2, 2, 24, 0, 0, 16);
    // Each pixel is stored blue, green, red. The bottom row is red and green, the top row blue and
    // cyan, each followed by two padding bytes.
    const uint8_t pixels[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0};
    std::memcpy(&good[54], pixels, 16);
    std::vector<uint8_t> notBm = good;
    notBm[0] = 'X';
    // At 1 bit per pixel the table has two entries of 4 bytes at 54 to 61, and the single row of 8
    // pixels takes one byte padded to 4, starting at 62. Colour 1 is therefore at 54 + 4, and the
    // top bit of byte 62 is the leftmost pixel.
    std::vector<uint8_t> twoColours = BmpFile(8, 1, 1, 2, 8, 4);
    twoColours[54 + 4] = 0xFF;  // colour 1 is blue
    twoColours[54 + 5] = 0;
    twoColours[54 + 6] = 0;
    twoColours[62] = 0x80;  // the first pixel uses colour 1

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;
    };
    // Sizes that do not fit are judged against the bytes present. 100 pixels at 24 bits need 300
    // bytes a row, 30000 in all, where 16 are there; 50 rows of 16 bytes need 800 against 64. 200
    // colours need 800 table bytes, and a count of 0 at 8 bits means 256 colours, 1024 bytes.
    // 0x10002 would look like 2 if it were cut to 16 bits.
    const Case cases[] = {
        {"good", good, true},
        {"two colours", twoColours, true},
        {"not BM", notBm, false},
        {"shorter than 54 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 40), false},
        {"rows past the end", BmpFile(100, 100, 24, 0, 0, 16), false},
        {"negative height past the end", BmpFile(4, -50, 32, 0, 0, 64), false},
        {"colour table past the end", BmpFile(2, 2, 8, 200, 16, 0), false},
        {"full table implied, not there", BmpFile(2, 2, 8, 0, 16, 8), false},
        {"count beyond 16 bits", BmpFile(2, 2, 24, 0x10002, 8, 16), false},
        {"two planes", BmpFile(2, 2, 24, 0, 0, 16, 2), false},
        {"larger header", BmpFile(2, 2, 24, 0, 0, 200, 1, 124), false},
        {"zero width", BmpFile(0, 2, 24, 0, 0, 16), false},
        {"odd bit count", BmpFile(2, 2, 7, 0, 0, 16), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = WriteTemp(c.bytes, L"qpcl-bitmap-test.bmp");
        HBITMAP bitmap = qpcl::LoadBitmapFile(path.c_str());
        EXPECT_EQ(bitmap != nullptr, c.loads);
        if (bitmap != nullptr && std::string(c.name) == "good") {
            // PixelOf counts rows from the top, so the row stored first in the file is y = 1.
            EXPECT_EQ(PixelOf(bitmap, 0, 1), RGB(255, 0, 0));  // bottom row, first pixel
            EXPECT_EQ(PixelOf(bitmap, 1, 0), RGB(0, 255, 255));
        }
        if (bitmap != nullptr && std::string(c.name) == "two colours") {
            EXPECT_EQ(PixelOf(bitmap, 0, 0), RGB(0, 0, 255));
        }
        // For a refused file the handle is null and this call merely fails. The file is removed
        // because every case writes to the same name.
        DeleteObject(bitmap);
        DeleteFileW(path.c_str());
    }
    EXPECT_EQ(qpcl::LoadBitmapFile(L"C:\\no\\such\\picture.bmp"), nullptr);
    EXPECT_EQ(qpcl::LoadBitmapFile(nullptr), nullptr);
}

}  // namespace
