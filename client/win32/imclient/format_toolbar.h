// CFormatToolbar: the formatting toolbar above a conversation window's compose box: a rebar band with a
// flat toolbar holding a font-name box, a font-size box, bold, italic and underline buttons, a colour
// button with its drop-down colour menu, the emoticon button and the send button. The boxes are painted
// in the window's colours; when the window is too narrow, a "»" button lists the cut-off buttons in a
// menu. The toolbar only shows and reports state: the conversation window reads the boxes, receives the
// commands and applies them to the compose box. Main thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/window.h"

namespace qpcl {

class CDeferPos;

class CFormatToolbar final : public qpcom::MessageMap {
  public:
    explicit CFormatToolbar(HWND parent);
    CFormatToolbar(const CFormatToolbar&) = delete;
    CFormatToolbar& operator=(const CFormatToolbar&) = delete;
    // Deletes the brush and the boxes' font and destroys the colour menu.
    ~CFormatToolbar();

    // Makes the rebar, toolbar, boxes and "»" button as children of the parent. 0 when the rebar cannot be
    // made, else 1.
    int Create();
    // Frees the font entries and destroys the boxes, the toolbar, the "»" button and the rebar.
    void Destroy();
    // Places the "»" button for the rectangle's width and moves the rebar there through `batch`.
    void Move(const RECT& rect, CDeferPos& batch);
    // The rebar's client height.
    int GetHeight() const;

    // Selects the entry equal to `face` (none when absent); an empty face changes nothing.
    void SelectFontName(const std::wstring& face);
    // Selects the entry of `twentieths` / 20 points; none when there is no such entry.
    void SelectFontSize(long twentieths);
    // Fills the outputs from the selected entry and answers 1; answers CB_ERR (nothing selected) or 0 (an
    // empty entry) leaving them untouched.
    int GetSelectedFont(std::wstring* face, BYTE* pitchAndFamily, BYTE* charSet) const;
    // 0 with the selected size in points, or a negative value when nothing is selected.
    int GetSelectedSize(int* points) const;
    void SetBoldState(bool on) { CheckButton(ID_FORMAT_BOLD, on); }
    void SetItalicState(bool on) { CheckButton(ID_FORMAT_ITALIC, on); }
    void SetUnderlineState(bool on) { CheckButton(ID_FORMAT_UNDERLINE, on); }
    void ShowEmoticonButton(bool show);
    // The command of `color` (any colour outside the table: 32814), kept as the current colour.
    UINT SetTextColorId(COLORREF color);
    // The boxes' background (with Windows colours) and text colours; repaints.
    void SetColors(COLORREF background, COLORREF text);
    // 1 when `window` is one of the boxes: its current entry is selected again and its list closed.
    int CommitComboSelection(HWND window);
    void FocusFontCombo() { SetFocus(fontBox_.Handle()); }
    void FocusSizeCombo() { SetFocus(sizeBox_.Handle()); }
    // The left edge of the emoticon button, where the picker opens.
    int GetEmoticonButtonLeft() const;
    // The colour button's drop-down: shows the colour menu and answers 1; 0 for another button.
    int OnColorDropDown(const NMTOOLBARW* info);
    // The "»" button's command: the menu of the cut-off buttons, tracked below it.
    void ShowOverflowMenu();
    // Tooltips name a button by the string numbered like its command.
    void OnToolTip(NMHDR* header);
    // WM_MEASUREITEM and WM_DRAWITEM of the owner-drawn menu items (the colour and "»" menus); TRUE when
    // the item was one of them.
    BOOL OnMeasureItem(MEASUREITEMSTRUCT* item);
    BOOL OnDrawItem(const DRAWITEMSTRUCT* item);

    // The colour menu, made on first use, with the current colour radio-checked. Owned by the toolbar.
    HMENU PrepareColorMenu();
    // The "»" menu of the buttons cut off at the rebar's width, in toolbar order (kept until
    // EndOverflowMenu); ShowOverflowMenu builds, tracks and ends it.
    HMENU BuildOverflowMenu();
    void EndOverflowMenu();

    HWND Handle() const { return rebar_; }
    HWND ToolbarWindow() const { return toolbar_; }
    HWND FontBox() const { return fontBox_.Handle(); }
    HWND SizeBox() const { return sizeBox_.Handle(); }
    HWND OverflowButton() const { return overflow_; }
    int IdealWidth() const { return idealWidth_; }
    UINT CurrentColorCommand() const { return colorCommand_; }

    QP_BEGIN_MSG_MAP()
    QP_ALT_MSG_MAP(kFontBoxMap)
        QP_MESSAGE_HANDLER(WM_PAINT, OnBoxPaint<kFontBoxMap>)
        QP_MESSAGE_HANDLER(WM_SETFOCUS, OnBoxFocus<kFontBoxMap>)
        QP_MESSAGE_HANDLER(WM_KILLFOCUS, OnBoxFocus<kFontBoxMap>)
        QP_MESSAGE_HANDLER(WM_KEYDOWN, OnBoxKeyDown<kFontBoxMap>)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnBoxClick<kFontBoxMap>)
    QP_ALT_MSG_MAP(kSizeBoxMap)
        QP_MESSAGE_HANDLER(WM_PAINT, OnBoxPaint<kSizeBoxMap>)
        QP_MESSAGE_HANDLER(WM_SETFOCUS, OnBoxFocus<kSizeBoxMap>)
        QP_MESSAGE_HANDLER(WM_KILLFOCUS, OnBoxFocus<kSizeBoxMap>)
        QP_MESSAGE_HANDLER(WM_KEYDOWN, OnBoxKeyDown<kSizeBoxMap>)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnBoxClick<kSizeBoxMap>)
    QP_END_MSG_MAP()

  private:
    static constexpr DWORD kFontBoxMap = 1;
    static constexpr DWORD kSizeBoxMap = 2;

    struct FontEntry {
        BYTE pitchAndFamily;
        BYTE charSet;
        std::wstring face;
    };

    void CheckButton(UINT command, bool on);
    void ApplyColors();
    void FillFontList();
    static int CALLBACK AddFontFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM self);
    void WidenButton(UINT command, HWND box);
    COLORREF FrameBackground() const;
    void PaintBox(HWND box);
    void DrawColorItem(const DRAWITEMSTRUCT* item, HDC dc, const RECT& rect);
    void DrawOverflowItem(const DRAWITEMSTRUCT* item, HDC dc, const RECT& rect);

    HWND BoxOf(DWORD map) const { return map == kFontBoxMap ? fontBox_.Handle() : sizeBox_.Handle(); }
    HWND OtherBox(DWORD map) const { return map == kFontBoxMap ? sizeBox_.Handle() : fontBox_.Handle(); }
    // Each box's messages reach its own map, which names the box.
    template <DWORD map>
    LRESULT OnBoxPaint(UINT, WPARAM, LPARAM, BOOL&)
    {
        PaintBox(BoxOf(map));
        return 0;
    }
    template <DWORD map>
    LRESULT OnBoxFocus(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        InvalidateRect(BoxOf(map), nullptr, TRUE);
        handled = FALSE;
        return 0;
    }
    template <DWORD map>
    LRESULT OnBoxKeyDown(UINT, WPARAM key, LPARAM, BOOL& handled)
    {
        handled = SwitchBoxes(map, key) ? TRUE : FALSE;
        return 0;
    }
    template <DWORD map>
    LRESULT OnBoxClick(UINT, WPARAM, LPARAM, BOOL&)
    {
        ToggleDropDown(BoxOf(map));
        return 0;
    }
    // Left and Right move the focus to the other box; true when the key was one of them.
    bool SwitchBoxes(DWORD map, WPARAM key);
    static void ToggleDropDown(HWND box);

    HWND parent_;
    HWND rebar_ = nullptr;
    HWND toolbar_ = nullptr;
    qpcom::ContainedWindow fontBox_{this, kFontBoxMap};
    qpcom::ContainedWindow sizeBox_{this, kSizeBoxMap};
    HWND overflow_ = nullptr;
    int idealWidth_ = 0;
    COLORREF background_;
    COLORREF textColor_ = 0xFFFFFF;
    CGdiHandle brush_;
    CGdiHandle boxFont_;
    CGdiHandle menuStrip_;
    HMENU colorMenu_ = nullptr;
    HMENU overflowMenu_ = nullptr;
    bool colorMenuInOverflow_ = false;
    UINT colorCommand_ = ID_TEXT_COLOR_AUTO;
    std::vector<std::unique_ptr<FontEntry>> fonts_;
};

}  // namespace qpcl
