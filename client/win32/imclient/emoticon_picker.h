// CEmoticonPicker: the emoticons of one conversation (or archive) window. A popup grid of the twelve
// pictures ("Emoticons", 129 × 100, 4 columns × 3 rows of 32 × 33 cells, tooltips with the names) that
// inserts the chosen one into the compose view; the owner-drawn emoticon menu (commands 32907-32918);
// and the two conversions: codes typed in a display view become pictures, and pictures in the compose
// view's RTF become their short codes before sending. Pictures are cells of strip 563 (17 cells, magenta
// transparent). Main thread.
#pragma once

#include <windows.h>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/rich_edit_ctl.h"
#include "platform/com/window.h"

namespace qpcl {

inline constexpr int kEmoticonStripCells = 17;
inline constexpr UINT kPickerClosed = WM_USER + 51;
inline constexpr UINT kPickerRedrawHover = WM_USER + 53;

// Inserts the emoticon submenu (command 32906, string 32906) at position 10 of `menu`: twelve owner-drawn
// items 32907-32918. The new popup menu, or null.
HMENU CreateEmoticonMenu(HMENU menu);
// An emoticon menu item's height: the strip's height plus 8.
int GetEmoticonItemHeight();

class CEmoticonPicker : public qpcom::WindowImpl {
  public:
    CEmoticonPicker();
    ~CEmoticonPicker() override;

    static int GetWidth() { return 129; }
    static int GetHeight() { return 100; }
    // The picker as a hidden bordered popup titled "Emoticons" owned by `owner`; null on failure.
    HWND CreatePicker(HWND owner);

    // Set by the owner after creating the picker.
    void SetOwnerWindow(HWND owner) { owner_ = owner; }
    void SetComposeView(CRichEditCtl* view) { compose_ = view; }
    void SetDisplayView(CRichEditCtl* view) { display_ = view; }

    int HoverIndex() const { return hover_; }
    // The widest emoticon name plus one cell (the menu's WM_MEASUREITEM width).
    int GetMenuWidth();
    void OnDrawItem(const DRAWITEMSTRUCT& item);
    // Inserts emoticon (command - 32907) into the compose view and focuses it.
    void OnEmoticonCommand(UINT command);

    // Codes in the display view from `start` (or its last `count` characters when it was cut meanwhile)
    // become pictures; false without a display view.
    bool TextToPictures(long start, long count);
    // Replaces the buffer's RTF (as StreamOutToBuffer filled it from the compose view) by one in which
    // every emoticon picture is its short code; true.
    bool PicturesToText(StreamBuffer& buffer);

    bool CreateTooltips();

    QP_BEGIN_MSG_MAP()
    QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
    QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
    QP_MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
    QP_MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    QP_MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnRelayOnly)
    QP_MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRelayOnly)
    QP_MESSAGE_HANDLER(WM_RBUTTONUP, OnRelayOnly)
    QP_MESSAGE_HANDLER(WM_MBUTTONDOWN, OnRelayOnly)
    QP_MESSAGE_HANDLER(WM_MBUTTONUP, OnRelayOnly)
    QP_MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    QP_MESSAGE_HANDLER(kPickerRedrawHover, OnRedrawHover)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnKeyUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRelayOnly(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRedrawHover(UINT, WPARAM, LPARAM, BOOL&);

    void Relay(UINT message, WPARAM wParam, LPARAM lParam);
    void LoadStrip(CBitmapImage* strip) const;
    void DrawHover(HDC dc, const RECT& cell);
    void EraseHover(HDC dc, const RECT& cell);
    void MoveHover(int index);
    // Hides the picker, tells the owner, inserts emoticon `index` (when 0 or above) and focuses the view.
    void Choose(int index);

    HWND owner_ = nullptr;
    CRichEditCtl* compose_ = nullptr;
    CRichEditCtl* display_ = nullptr;
    HWND tooltip_ = nullptr;
    HBRUSH hoverBrush_ = nullptr;
    int hover_ = -1;
    RECT hoverRect_{};
    bool tracking_ = false;
};

// The cell index the arrow key `key` leads to from cell `hover` (-1: none yet gives cell 0).
int MovePickerHover(int hover, UINT key);
// The cell at client point (x, y), or -1 outside the grid.
int PickerCellAt(int x, int y);
RECT PickerCellRect(int index);

}  // namespace qpcl
