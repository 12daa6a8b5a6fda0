// CLinkButton: layout, cached painting, mouse tracking and the three actions.
#include "client/win32/imclient/link_button.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "client/win32/imclient/bitmap_file.h"
#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/com_error.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

namespace {

// Shows a picture and a caption as a link and runs one action when the mouse button is released
// over it. Render draws into an off-screen bitmap that OnPaint copies to the window and reuses
// while size and look stay the same. ComputeLayout places the caption for both Render and HitRect,
// so the mouse area matches the drawn text. The mouse handlers keep hover_, pressed_ and
// captured_, and must call Invalidate(true) with a change of look, or the old bitmap would be
// shown again.
constexpr COLORREF kDefaultBack = 0xECEEED;
constexpr COLORREF kHoverText = 0x2131A5;
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// Selects a font into a window's context for measuring and gives both back.
class MeasureDc {
  public:
    MeasureDc(HWND hwnd, HFONT font) : hwnd_(hwnd), dc_(GetDC(hwnd))
    {
        old_ = font != nullptr ? SelectObject(dc_, font) : nullptr;
    }
    MeasureDc(const MeasureDc&) = delete;
    MeasureDc& operator=(const MeasureDc&) = delete;
    ~MeasureDc()
    {
        // The old font goes back before the release, so the button's font is not left selected in
        // a context it no longer controls.
        if (old_ != nullptr) SelectObject(dc_, old_);
        ReleaseDC(hwnd_, dc_);
    }
    operator HDC() const { return dc_; }

  private:
    HWND hwnd_;
    HDC dc_;
    HGDIOBJ old_;
};

// A library loaded for one call, freed on every path.
class LoadedLibrary {
  public:
    explicit LoadedLibrary(const wchar_t* path) : module_(LoadLibraryW(path)) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary()
    {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE Get() const { return module_; }

  private:
    HMODULE module_;
};

// GetProcAddress takes only narrow names, hence this conversion.
std::string Narrow(const wchar_t* text)
{
    // A length of -1 makes the count include the terminator: "Run" gives 4, and the string is cut
    // to 3 after the conversion.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

bool IsAbsolutePath(const wchar_t* path)
{
    if (path == nullptr) return false;
    // The tests stop at the first mismatch, so a short string is never read past its terminator.
    // "C:a.dll" and "\a.dll" are refused, since both depend on the current drive or folder.
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

qpcom::WindowClass& CLinkButton::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPAction"};
    return cls;
}

void CLinkButton::SetText(const wchar_t* text)
{
    BstrAssign(caption_, text);
}

void CLinkButton::SetTextById(UINT id)
{
    BstrAssign(caption_, LoadResString(id).c_str());
}

void CLinkButton::SetOpenTarget(const wchar_t* target)
{
    BstrAssign(openTarget_, target);
}

void CLinkButton::SetLibraryAction(const wchar_t* library, const wchar_t* function)
{
    BstrAssign(libraryPath_, library);
    BstrAssign(functionName_, function);
}

// The strip id and the cell width must be set before this call, because the cell is cut out by
// them. The strip itself lasts only for the call; picture_ receives the copied cell.
void CLinkButton::SetImageIndex(int index)
{
    imageIndex_ = index;
    CBitmapImage strip;
    strip.LoadFromResource(State().languageLibrary, static_cast<UINT>(imageStripId_));
    strip.SetCellWidth(imageCellWidth_);
    picture_.Reset(strip.CopyCell(index));
}

void CLinkButton::SetImageFile(const wchar_t* path)
{
    imageStripId_ = -1;
    // A null path keeps the current picture.
    if (path != nullptr) picture_.Reset(LoadBitmapFile(path));
}

void CLinkButton::Invalidate(bool erase)
{
    // An emptied rectangle no longer equals the client area, so the next OnPaint renders anew.
    // Without erase, a bitmap of the right size is simply copied again.
    if (erase) cachedRect_.right = cachedRect_.bottom = 0;
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, erase);
}

void CLinkButton::MeasureSingleLine(int* width, int* height)
{
    MeasureDc dc(hwnd_, font_.Font());
    // Large enough that the caption is not limited by it. A 60-pixel caption beside a 16-pixel
    // picture cell needs 60 + 16 + 11 = 87.
    RECT r{0, 0, 100000, 5000};
    DrawTextW(dc, caption_.Text(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    *width = r.right - r.left + imageCellWidth_ + 11;
    *height = r.bottom - r.top;
}

void CLinkButton::MeasureWrapped(int right, int* outRight, int* outHeight)
{
    MeasureDc dc(hwnd_, font_.Font());
    // The caption wraps between the picture and `right`. DT_CALCRECT pulls the right edge in for
    // short text and pushes it out for a word that is too wide, so the result can differ from
    // `right` either way.
    RECT r{imageCellWidth_ + 11, 0, right, 1000000};
    DrawTextW(dc, caption_.Text(), -1, &r, DT_CALCRECT | DT_WORDBREAK);
    *outRight = r.right;
    *outHeight = r.bottom - r.top;
}

// Chooses among one line, one line with an ellipsis, and wrapped text. If the caption needs 87
// pixels and two lines need 26, a client 100 wide gets one line; one 80 wide gets an ellipsis at
// height 20 and wraps at height 30. A caption with a line break of its own is always wrapped. The
// caller must have selected the font into `dc`, as everything is measured with it.
CLinkButton::Layout CLinkButton::ComputeLayout(HDC dc, const RECT& client) const
{
    const wchar_t* caption = caption_.Text();
    int w = 0, h = 0;
    UINT flags = 0;
    bool oneLine = false;
    if (std::wcschr(caption, L'\n') == nullptr) {
        RECT r{0, 0, 100000, 5000};
        DrawTextW(dc, caption, -1, &r, DT_CALCRECT | DT_SINGLELINE);
        w = r.right - r.left + imageCellWidth_ + 11;
        h = r.bottom - r.top;
        if (client.right >= w) {
            oneLine = true;
            flags = DT_SINGLELINE;
        } else {
            // Measures the height of two lines in the current font; with less room than that,
            // wrapping would hide the second line.
            RECT sample{0, 0, 5000, 5000};
            DrawTextW(dc, L"Two \nLiney", -1, &sample, DT_CALCRECT | DT_WORDBREAK);
            if (client.bottom < sample.bottom - sample.top) {
                oneLine = true;
                flags = DT_SINGLELINE | DT_END_ELLIPSIS;
            }
        }
    }
    if (!oneLine) {
        RECT r = client;
        r.left += imageCellWidth_ + 11;
        DrawTextW(dc, caption, -1, &r, DT_CALCRECT | DT_WORDBREAK);
        // Here w is the right edge of the wrapped text, picture included, the same meaning it has
        // for a single line.
        w = r.right - client.left;
        h = r.bottom - r.top;
        flags = DT_WORDBREAK | DT_WORD_ELLIPSIS;
    }
    RECT text = client;
    text.left = client.left + imageCellWidth_ + 10;
    text.right = std::min<LONG>(w, client.right - 1);
    // Centres the text: height 14 in a client of 30 gives top 8 and bottom 22. Text as tall as the
    // client or taller keeps the full client height.
    if (h < client.bottom) {
        text.top = (client.bottom - h) / 2;
        text.bottom = text.top + h;
    }
    return {text, flags};
}

RECT CLinkButton::HitRect()
{
    MeasureDc dc(hwnd_, font_.Font());
    RECT hit = ComputeLayout(dc, ClientRect()).text;
    // The layout starts at the caption; going back to 0 makes the picture clickable too, while the
    // space right of the text stays inactive.
    hit.left = 0;
    return hit;
}

RECT CLinkButton::ParentArea() const
{
    RECT r = ClientRect();
    // A RECT is laid out as two POINTs, so both corners are mapped in one call.
    MapWindowPoints(hwnd_, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

LRESULT CLinkButton::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    LOGFONTW lf{};
    lf.lfHeight = PointsToFontHeight(0);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, GetDefaultFontName().c_str(), LF_FACESIZE);
    font_.Reset(CreateFontIndirectW(&lf));
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
    return 0;
}

LRESULT CLinkButton::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    Invalidate(false);
    return 0;
}

LRESULT CLinkButton::OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&)
{
    if (transparent_) {
        HWND parent = GetParent(hwnd_);
        RECT area = ParentArea();
        // The parent repaints its part under the button at once, ahead of the button's own
        // drawing.
        InvalidateRect(parent, &area, TRUE);
        UpdateWindow(parent);
    }
    // Tells Windows that no erasing is needed; Render covers the background itself.
    return 1;
}

void CLinkButton::Render(HDC like, const RECT& client)
{
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // Made from the window's context: a fresh memory context holds a monochrome bitmap, and a
    // compatible one would be monochrome too.
    cached_.Reset(CreateCompatibleBitmap(like, width, height));
    // Recorded even when the bitmap could not be made; OnPaint tests cached_ as well, so it tries
    // again next time.
    cachedRect_ = client;
    if (!cached_) return;
    MemoryDc dc(like);
    dc.Select(cached_.Get());

    COLORREF back, text;
    if (State().useWindowsColors) {
        back = GetSysColor(COLOR_WINDOW);
        text = GetSysColor(COLOR_WINDOWTEXT);
    } else {
        back = customBackground_ ? backColor_ : kDefaultBack;
        text = !pressed_ && hover_ ? kHoverText : RGB(0, 0, 0);
    }

    if (transparent_) {
        SetBkMode(dc, TRANSPARENT);
        auto parentBack = reinterpret_cast<HBITMAP>(SendMessageW(GetParent(hwnd_), WM_QP_GET_BACKGROUND, 0, 0));
        if (parentBack != nullptr) {
            const RECT area = ParentArea();
            MemoryDc source(like);
            source.Select(parentBack);
            // Copies from the button's own position in the parent, so a button at (40, 10) shows
            // the background from that point and no seam appears.
            BitBlt(dc, 0, 0, width, height, source, area.left, area.top, SRCCOPY);
        }
    } else {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, back);
        CGdiHandle brush(CreateSolidBrush(back));
        FillRect(dc, &client, static_cast<HBRUSH>(brush.Get()));
    }

    if (picture_) {
        RECT place = client;
        place.left += 4;
        if (pressed_) OffsetRect(&place, 1, 0);
        CBitmapImage image;
        image.Attach(picture_.Bitmap());
        if (imageNoMirror_) image.DrawTransparentNoMirror(dc, place, kMagenta);
        else image.DrawTransparent(dc, place, kMagenta);
    }

    // Selected before ComputeLayout, which measures with the font in the context.
    HGDIOBJ oldFont = font_ ? SelectObject(dc, font_.Get()) : nullptr;
    Layout layout = ComputeLayout(dc, client);
    // Shifted after the layout is computed, so pressing moves the text by one pixel, like the
    // picture, without changing how it wraps.
    if (pressed_) OffsetRect(&layout.text, 1, 0);
    SetTextColor(dc, text);
    DrawTextW(dc, caption_.Text(), -1, &layout.text, layout.flags);
    if (oldFont != nullptr) SelectObject(dc, oldFont);
}

LRESULT CLinkButton::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT client = ClientRect();
    // A transparent button is rendered every time, because the parent's background may have
    // changed without the button being told.
    if (transparent_ || !cached_ || !EqualRect(&client, &cachedRect_)) Render(dc, client);
    if (cached_) {
        MemoryDc source(dc);
        source.Select(cached_.Get());
        BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, source, 0, 0, SRCCOPY);
    }
    EndPaint(hwnd_, &ps);
    return 0;
}

LRESULT CLinkButton::OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // Coordinates are signed: while the mouse is captured, a point 5 pixels left of the window
    // arrives as 65531 and must become -5.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const RECT hit = HitRect();
    const bool inside = PtInRect(&hit, pt) != 0;
    // Stays null when nothing changed, so the cursor is not set again on every move.
    HCURSOR cursor = nullptr;
    if (inside && !hover_) {
        cursor = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_HAND_POINTER));
        hover_ = true;
        Invalidate(true);
    } else if (!inside && hover_) {
        cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        Invalidate(true);
        hover_ = false;
    }
    if (!leaveTracking_) {
        // A leave request is used up when WM_MOUSELEAVE arrives, so OnMouseLeave clears the flag
        // and the next move asks again.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        TrackMouseEvent(&track);
        leaveTracking_ = true;
        if (cursor == nullptr) cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    }
    if (cursor != nullptr) SetCursor(cursor);
    // While the button is held, the pressed look follows the pointer: dragging off the text lifts
    // it, so a release there runs nothing, and dragging back presses it again.
    if (captured_ && hover_ != pressed_) {
        pressed_ = hover_;
        Invalidate(true);
    }
    return 0;
}

LRESULT CLinkButton::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&)
{
    leaveTracking_ = false;
    if (hover_) {
        hover_ = false;
        Invalidate(true);
    }
    return 0;
}

LRESULT CLinkButton::OnButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const RECT hit = HitRect();
    if (!PtInRect(&hit, pt)) return 0;
    pressed_ = true;
    Invalidate(true);
    // Paints the pressed look now, without waiting for the queue to run dry.
    UpdateWindow(hwnd_);
    SetCapture(hwnd_);
    captured_ = true;
    return 0;
}

LRESULT CLinkButton::OnButtonUp(UINT, WPARAM, LPARAM, BOOL&)
{
    // Capture and the pressed look are given up before RunAction, so a slow action or one that
    // opens a window finds the button already at rest.
    ReleaseCapture();
    captured_ = false;
    if (pressed_) {
        pressed_ = false;
        Invalidate(true);
        UpdateWindow(hwnd_);
        RunAction();
    }
    return 0;
}

void CLinkButton::RunAction()
{
    switch (actionKind_) {
    case kOpen: {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.hwnd = hwnd_;
        info.lpVerb = L"open";
        info.lpFile = openTarget_.Text();
        info.nShow = SW_SHOWNORMAL;
        // No flag suppresses the shell's own error box, so a target that can't be opened is
        // reported by it, with this window as owner.
        ShellExecuteExW(&info);
        break;
    }
    case kCallLibrary: {
        // Only a library named by its full path is loaded: a bare name would be searched for in the
        // current folder and the path, where anyone may have put a library of that name.
        if (!IsAbsolutePath(libraryPath_.Text())) break;
        // Released when this block ends, right after the call, so the function must leave nothing
        // running that still needs the library.
        LoadedLibrary library(libraryPath_.Text());
        if (library.Get() == nullptr) break;
        const std::string name = Narrow(functionName_.Text());
        using Action = void(__cdecl*)();
        // The exported function must be __cdecl, without arguments or result; if the name isn't
        // found, nothing is called.
        if (auto action = reinterpret_cast<Action>(reinterpret_cast<void*>(GetProcAddress(library.Get(), name.c_str()))))
            action();
        break;
    }
    default:
        // Notification code 0 is BN_CLICKED, so the parent sees an ordinary button click. Posting
        // lets the mouse handler finish first, even if the parent then destroys the button.
        PostMessageW(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd_), 0), reinterpret_cast<LPARAM>(hwnd_));
        break;
    }
}

}  // namespace qpcl
