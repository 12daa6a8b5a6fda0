// CBitmapImage.
#include "client/win32/imclient/bitmap_image.h"

#include <algorithm>

#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Holds one bitmap, owned or borrowed, and copies it to a device context whole, by cell or with
// one colour left out. The transparent calls go through DrawMasked and the opaque copies through
// OpaqueCopy; both get a blackened colour copy and a one-bit mask from MaskedCopy and join them to
// a background with AND, then XOR. Cell calls rely on the cell width, which loading or attaching
// sets to 0, so SetCellWidth must follow either. The copies handed out belong to the caller,
// whatever the image itself owns.
constexpr DWORD kOrientationPreserved = LAYOUT_BITMAPORIENTATIONPRESERVED;
constexpr DWORD kNoMirror = 0x80000000;

// A memory context like `like` with its mapping mode and the orientation-preserving layout.
void Prepare(MemoryDc& dc, HDC like)
{
    SetMapMode(dc, GetMapMode(like));
    SetDCLayout(dc, kOrientationPreserved);
}

// The colour copy of `source` part `(x, y, width, height)` with transparent pixels made black, and its
// mask (transparent pixels 1), both made against `like`.
struct Masked {
    // MaskedCopy fills both handles or neither, so callers test only this one.
    CGdiHandle color;
    CGdiHandle mask;
};

Masked MaskedCopy(HDC like, HBITMAP source, int x, int y, int width, int height, COLORREF transparent)
{
    Masked out;
    MemoryDc src(like), col(like), msk(like), inv(like);
    for (MemoryDc* dc : {&src, &col, &msk, &inv})
        Prepare(*dc, like);
    src.Select(source);
    // Made against `like`, because a new memory context holds a monochrome bitmap and would give a
    // monochrome copy.
    out.color.Reset(CreateCompatibleBitmap(like, width, height));
    out.mask.Reset(CreateBitmap(width, height, 1, 1, nullptr));
    CGdiHandle inverted(CreateBitmap(width, height, 1, 1, nullptr));
    if (!out.color || !out.mask || !inverted) return {};
    col.Select(out.color.Get());
    msk.Select(out.mask.Get());
    inv.Select(inverted.Get());
    BitBlt(col, 0, 0, width, height, src, x, y, SRCCOPY);
    // Colour to monochrome: pixels of the source's background colour become 1.
    SetBkColor(col, transparent);
    BitBlt(msk, 0, 0, width, height, col, 0, 0, SRCCOPY);
    BitBlt(inv, 0, 0, width, height, msk, 0, 0, NOTSRCCOPY);
    // Monochrome to colour: 0 becomes the text colour, 1 the background colour.
    SetBkColor(col, RGB(255, 255, 255));
    SetTextColor(col, RGB(0, 0, 0));
    // With magenta as the transparent colour, a magenta pixel has mask 1 and inverse 0, so AND
    // with black clears it; another pixel has inverse 1, and AND with white keeps its colour.
    BitBlt(col, 0, 0, width, height, inv, 0, 0, SRCAND);
    return out;
}

// Draws `source` part `src` transparently into `dst` of `dc`, finishing with one copy by `rop`.
void DrawMasked(HDC dc, RECT dst, HBITMAP source, RECT src, COLORREF transparent, DWORD rop)
{
    const int dstHeight = dst.bottom - dst.top;
    const int srcHeight = src.bottom - src.top;
    int drawTop = dst.top;
    int srcTop = src.top;
    int rows = srcHeight;
    if (dstHeight != srcHeight) {
        // A 16 row image in a 20 row target at top 10 starts at 10 + 10 - 8 = 12. A 24 row image
        // in 16 rows gives 10 + 8 - 12 = 6, so drawing stays at 10 and skips the first 4 source
        // rows.
        const int centred = dst.top + dstHeight / 2 - srcHeight / 2;
        if (centred >= dst.top) {
            drawTop = centred;
        } else {
            srcTop += dst.top - centred;
            rows = dstHeight;
        }
    }
    const int width = std::min(src.right - src.left, dst.right - dst.left);
    // A cell width still at 0 or a target without width ends here.
    if (width <= 0 || rows <= 0) return;

    Masked parts = MaskedCopy(dc, source, src.left, srcTop, width, rows, transparent);
    if (!parts.color) return;
    MemoryDc col(dc), msk(dc), work(dc);
    for (MemoryDc* m : {&col, &msk, &work})
        Prepare(*m, dc);
    col.Select(parts.color.Get());
    msk.Select(parts.mask.Get());
    CGdiHandle workBitmap(CreateCompatibleBitmap(dc, width, rows));
    if (!workBitmap) return;
    work.Select(workBitmap.Get());
    // These colours expand the mask in the AND below: 1 becomes white and keeps the pixel, 0
    // becomes black and clears it.
    SetBkColor(work, RGB(255, 255, 255));
    SetTextColor(work, RGB(0, 0, 0));
    BitBlt(work, 0, 0, width, rows, dc, dst.left, drawTop, SRCCOPY);
    BitBlt(work, 0, 0, width, rows, msk, 0, 0, SRCAND);
    // Each pixel is black on one side, and XOR with black changes nothing: cleared pixels take the
    // image's colour, kept ones stay.
    BitBlt(work, 0, 0, width, rows, col, 0, 0, SRCINVERT);
    // Only this copy reaches `dc`, so the no-mirror flag in `rop` matters nowhere else.
    BitBlt(dc, dst.left, drawTop, width, rows, work, 0, 0, rop);
}

// An opaque copy of `source` part `src`, `resultWidth` wide (0: the part's width).
HBITMAP OpaqueCopy(HBITMAP source, RECT src, COLORREF transparent, COLORREF background, int resultWidth,
                   bool preserveOrientation)
{
    HWND desktop = GetDesktopWindow();
    HDC screen = GetDC(desktop);
    if (preserveOrientation) SetDCLayout(screen, kOrientationPreserved);
    const int width = src.right - src.left;
    const int height = src.bottom - src.top;
    if (resultWidth == 0) resultWidth = width;
    // The block below ends before ReleaseDC, so the handles and contexts made from the screen are
    // gone by then.
    HBITMAP made = nullptr;
    {
        Masked parts = MaskedCopy(screen, source, src.left, src.top, width, height, transparent);
        CGdiHandle result(CreateCompatibleBitmap(screen, resultWidth, height));
        if (parts.color && result) {
            MemoryDc out(screen), col(screen), msk(screen);
            for (MemoryDc* m : {&out, &col, &msk})
                SetMapMode(*m, GetMapMode(screen));
            out.Select(result.Get());
            col.Select(parts.color.Get());
            msk.Select(parts.mask.Get());
            CGdiHandle brush(CreateSolidBrush(background));
            RECT all{0, 0, resultWidth, height};
            // The fill covers the full result width, while the AND and XOR below touch only `part`
            // columns: a 16 wide cell in a 24 wide result leaves columns 16 to 23 as background.
            FillRect(out, &all, static_cast<HBRUSH>(brush.Get()));
            SetBkColor(out, RGB(255, 255, 255));
            SetTextColor(out, RGB(0, 0, 0));
            const int part = std::min(width, resultWidth);
            BitBlt(out, 0, 0, part, height, msk, 0, 0, SRCAND);
            BitBlt(out, 0, 0, part, height, col, 0, 0, SRCINVERT);
            // Detaching keeps the bitmap alive past this block; on the failure path `made` stays
            // null.
            made = static_cast<HBITMAP>(result.Detach());
        }
    }
    ReleaseDC(desktop, screen);
    return made;
}

}  // namespace

DWORD NoMirrorFlag()
{
    // Asked once, since the system cannot change while the process runs; the layout direction
    // below is read again on each call.
    static const bool windows9x = IsWindows9x();
    if (windows9x) return State().rightToLeft ? kNoMirror : 0;
    return kNoMirror;
}

CBitmapImage::~CBitmapImage()
{
    Release();
}

void CBitmapImage::Release()
{
    if (owned_ && bitmap_ != nullptr) DeleteObject(bitmap_);
    bitmap_ = nullptr;
    owned_ = false;
}

void CBitmapImage::Attach(HBITMAP bitmap)
{
    // Attaching the handle already held must not delete it; the image merely gives up ownership,
    // and deleting it becomes the caller's task.
    if (owned_ && bitmap_ != nullptr && bitmap_ != bitmap) DeleteObject(bitmap_);
    bitmap_ = bitmap;
    owned_ = false;
    cellWidth_ = 0;
}

void CBitmapImage::LoadFromResource(HMODULE module, UINT id)
{
    Release();
    bitmap_ = module != nullptr ? LoadBitmapW(module, MAKEINTRESOURCEW(id)) : nullptr;
    owned_ = true;
    cellWidth_ = 0;
}

int CBitmapImage::GetSize(int* width, int* height) const
{
    BITMAP info{};
    if (bitmap_ == nullptr || GetObjectW(bitmap_, sizeof info, &info) == 0) return 0;
    *width = info.bmWidth;
    *height = info.bmHeight;
    return 1;
}

// With cells 16 wide, cell 2 spans 32 to 48. The index is used as given, and an empty image yields
// height 0.
RECT CBitmapImage::CellRect(int cell) const
{
    int width = 0, height = 0;
    GetSize(&width, &height);
    return RECT{cell * cellWidth_, 0, cell * cellWidth_ + cellWidth_, height};
}

void CBitmapImage::Draw(HDC dc, RECT rect) const
{
    if (bitmap_ == nullptr) return;
    MemoryDc src(dc);
    SetDCLayout(src, kOrientationPreserved);
    src.Select(bitmap_);
    BitBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, src, 0, 0, SRCCOPY);
}

// Leaves the source context's layout alone and relies on the raster flag instead to keep the
// picture from being flipped.
void CBitmapImage::DrawNoMirror(HDC dc, RECT rect) const
{
    if (bitmap_ == nullptr) return;
    MemoryDc src(dc);
    src.Select(bitmap_);
    BitBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, src, 0, 0,
           SRCCOPY | NoMirrorFlag());
}

void CBitmapImage::DrawAt(HDC dc, int x, int y) const
{
    int width = 0, height = 0;
    if (!GetSize(&width, &height)) return;
    MemoryDc src(dc);
    SetDCLayout(src, kOrientationPreserved);
    src.Select(bitmap_);
    BitBlt(dc, x, y, width, height, src, 0, 0, SRCCOPY);
}

// The return value is the image's full width, even where `rect` cut it; 0 means no image.
int CBitmapImage::DrawTransparent(HDC dc, RECT rect, COLORREF transparent) const
{
    int width = 0, height = 0;
    if (!GetSize(&width, &height)) return 0;
    DrawMasked(dc, rect, bitmap_, RECT{0, 0, width, height}, transparent, SRCCOPY);
    return width;
}

int CBitmapImage::DrawTransparentNoMirror(HDC dc, RECT rect, COLORREF transparent) const
{
    int width = 0, height = 0;
    if (!GetSize(&width, &height)) return 0;
    DrawMasked(dc, rect, bitmap_, RECT{0, 0, width, height}, transparent, SRCCOPY | NoMirrorFlag());
    return width;
}

void CBitmapImage::DrawCellTransparent(HDC dc, RECT rect, COLORREF transparent, int cell) const
{
    if (bitmap_ == nullptr) return;
    DrawMasked(dc, rect, bitmap_, CellRect(cell), transparent, SRCCOPY);
}

HBITMAP CBitmapImage::CreateOpaqueCopy(COLORREF transparent, COLORREF background) const
{
    int width = 0, height = 0;
    if (!GetSize(&width, &height)) return nullptr;
    return OpaqueCopy(bitmap_, RECT{0, 0, width, height}, transparent, background, 0, false);
}

HBITMAP CBitmapImage::CreateOpaqueCellCopy(COLORREF transparent, COLORREF background, int cell,
                                           int resultWidth) const
{
    if (bitmap_ == nullptr) return nullptr;
    return OpaqueCopy(bitmap_, CellRect(cell), transparent, background, resultWidth, true);
}

// Copies the pixels without a mask, so transparent ones keep their key colour.
HBITMAP CBitmapImage::CopyCell(int cell) const
{
    int width = 0, height = 0;
    if (!GetSize(&width, &height)) return nullptr;
    HWND desktop = GetDesktopWindow();
    HDC screen = GetDC(desktop);
    SetDCLayout(screen, kOrientationPreserved);
    HBITMAP made = nullptr;
    {
        CGdiHandle result(CreateCompatibleBitmap(screen, cellWidth_, height));
        MemoryDc out(screen), src(screen);
        if (result) {
            out.Select(result.Get());
            src.Select(bitmap_);
            BitBlt(out, 0, 0, cellWidth_, height, src, cell * cellWidth_, 0, SRCCOPY);
        }
        made = static_cast<HBITMAP>(result.Detach());
    }
    ReleaseDC(desktop, screen);
    return made;
}

}  // namespace qpcl
