// CBitmapImage: one bitmap, usually a strip of equal cells from the language library, drawn plainly,
// transparently (one colour, magenta by convention, leaves the destination as it was) or a cell at a
// time, with opaque copies for menus. Pictures keep their orientation in a mirrored (right-to-left)
// layout. Transparent drawing composes off screen and touches the destination with one copy. Main
// thread.
#pragma once

#include <windows.h>

namespace qpcl {

// The no-mirror raster flag where the platform honours it (always on the NT family).
DWORD NoMirrorFlag();

class CBitmapImage {
  public:
    CBitmapImage() = default;
    CBitmapImage(const CBitmapImage&) = delete;
    CBitmapImage& operator=(const CBitmapImage&) = delete;
    // Deletes the bitmap when owned.
    ~CBitmapImage();

    int SetCellWidth(int width) { return cellWidth_ = width; }
    int CellWidth() const { return cellWidth_; }
    HBITMAP Handle() const { return bitmap_; }
    // Holds `bitmap` without owning it; the cell width goes back to 0.
    void Attach(HBITMAP bitmap);
    // Loads and owns bitmap `id` of `module` (null when missing); the cell width goes back to 0.
    void LoadFromResource(HMODULE module, UINT id);
    // 1 with the size, or 0 (outputs untouched) when empty.
    int GetSize(int* width, int* height) const;

    // The bitmap's top-left part, as large as `rect`, at `rect` (nothing stretched).
    void Draw(HDC dc, RECT rect) const;
    void DrawNoMirror(HDC dc, RECT rect) const;
    void DrawAt(HDC dc, int x, int y) const;
    // The whole image into `rect`, vertically centred (a taller image shows its middle rows) and cut
    // at the right; returns the image's width.
    int DrawTransparent(HDC dc, RECT rect, COLORREF transparent) const;
    int DrawTransparentNoMirror(HDC dc, RECT rect, COLORREF transparent) const;
    void DrawCellTransparent(HDC dc, RECT rect, COLORREF transparent, int cell) const;

    // New bitmaps that the caller deletes (null for an empty image): transparent pixels in
    // `background`; a cell `resultWidth` wide (0: the cell width) whose extra columns are background;
    // a cell as it is.
    HBITMAP CreateOpaqueCopy(COLORREF transparent, COLORREF background) const;
    HBITMAP CreateOpaqueCellCopy(COLORREF transparent, COLORREF background, int cell, int resultWidth) const;
    HBITMAP CopyCell(int cell) const;

  private:
    void Release();
    RECT CellRect(int cell) const;

    HBITMAP bitmap_ = nullptr;
    int cellWidth_ = 0;
    bool owned_ = false;
};

}  // namespace qpcl
