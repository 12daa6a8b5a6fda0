// CFormatToolbar: the custom-painted boxes with their keys and clicks, the colour menu, the "»" menu and
// the owner-drawn items of both.
#include "client/win32/imclient/format_toolbar.h"

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/format_rules.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {
namespace {

// Paints the two combo boxes and builds, tracks and draws the colour menu and the "»" menu. The
// box handlers in the class's message map lead to PaintBox, SwitchBoxes and ToggleDropDown. Both
// menus are tracked with the rebar as their owner window, and their items carry no text or data:
// OnMeasureItem and OnDrawItem recognise them by command alone. One colour menu serves both the
// colour button and the "»" menu, so EndOverflowMenu has to forget it whenever it was destroyed as
// a submenu.
constexpr COLORREF kArrowTransparent = 0x00FF00;
// A COLORREF holds blue in the high byte, so this is red 0x6E, green 0xA6, blue 0xC2.
constexpr COLORREF kDefaultFrame = 0xC2A66E;
// Side in pixels of one square cell of the button strip; image n starts at x = n * 16.
constexpr int kMenuImage = 16;

// Relies on the colour commands being numbered without a gap; PrepareColorMenu's radio group spans
// the same range.
bool IsColorCommand(UINT id) { return id >= ID_TEXT_COLOR_AUTO && id <= ID_TEXT_COLOR_LAST; }

// The commands of the toolbar's buttons, which the "»" menu lists.
bool IsButtonCommand(UINT id)
{
    switch (id) {
    case IDC_FONT_NAME_BOX:
    case IDC_FONT_SIZE_BOX:
    case ID_FORMAT_BOLD:
    case ID_FORMAT_ITALIC:
    case ID_FORMAT_UNDERLINE:
    case ID_FORMAT_TEXT_COLOR:
    case ID_EMOTICON_MENU:
    case ID_SEND_COMPOSED:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The boxes.

void CFormatToolbar::PaintBox(HWND box)
{
    // BeginPaint also validates the box; without it WM_PAINT would keep coming.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(box, &ps);
    RECT client{};
    GetClientRect(box, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(brush_.Get()));
    // DrawFocusRect inverts pixels, so it needs the fresh fill beneath it. OnBoxFocus invalidates
    // the box on both focus changes, which makes the frame appear and vanish.
    if (GetFocus() == box) DrawFocusRect(dc, &client);

    CBitmapImage arrow;
    arrow.LoadFromResource(State().languageLibrary, IDB_BOX_ARROW);
    int arrowWidth = 0, arrowHeight = 0;
    arrow.GetSize(&arrowWidth, &arrowHeight);
    // The arrow ends 3 pixels before the right edge: a client 120 wide and an arrow 9 wide give
    // 108. This is also where the text must stop. If the bitmap has no width, the text gets that
    // room.
    const int arrowLeft = client.right - arrowWidth - 3;
    if (arrowWidth > 0)
        arrow.DrawTransparent(dc, RECT{arrowLeft, client.top + 2, arrowLeft + arrowWidth, client.top + 2 + arrowHeight},
                              kArrowTransparent);

    SetTextColor(dc, State().useWindowsColors ? textColor_ : RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    // Made at the first paint and kept for both boxes. The negative height asks for characters of
    // 12 pixels, not a cell of 12.
    if (!boxFont_)
        boxFont_.Reset(CreateFontW(-12, 0, 0, 0, 600, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, GetDefaultFontName().c_str()));
    HGDIOBJ oldFont = SelectObject(dc, boxFont_.Get());
    const LRESULT index = SendMessageW(box, CB_GETCURSEL, 0, 0);
    // With nothing selected the box shows just its background and arrow.
    if (index != CB_ERR) {
        const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        // An error is CB_ERR (-1), so this test drops failures as well as empty entries.
        if (length > 0) {
            // The reported length leaves out the terminating zero that CB_GETLBTEXT writes, hence
            // one more. It may also exceed the real length, so the text is cut at its zero
            // afterwards.
            std::wstring text(static_cast<size_t>(length) + 1, L'\0');
            SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
            text.resize(wcslen(text.c_str()));
            RECT textRect{client.left + 5, client.top + 2, arrowLeft, client.bottom};
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, DT_VCENTER | DT_SINGLELINE);
        }
    }
    // boxFont_ must not stay selected in a device context, or deleting it later would fail.
    SelectObject(dc, oldFont);
    EndPaint(box, &ps);
}

// With two boxes either arrow key leads to the same place: from the font box both go to the size
// box. True makes OnBoxKeyDown keep the key from the combo box; other keys go on to it.
bool CFormatToolbar::SwitchBoxes(DWORD map, WPARAM key)
{
    // They never step through a box's entries.
    if (key != VK_LEFT && key != VK_RIGHT) return false;
    SetFocus(OtherBox(map));
    return true;
}

// Asks the box for its state at each click instead of keeping a flag, so a list closed in some
// other way opens again on the next click.
void CFormatToolbar::ToggleDropDown(HWND box)
{
    const BOOL dropped = static_cast<BOOL>(SendMessageW(box, CB_GETDROPPEDSTATE, 0, 0));
    SendMessageW(box, CB_SHOWDROPDOWN, dropped ? FALSE : TRUE, 0);
}

// The menus.

HMENU CFormatToolbar::PrepareColorMenu()
{
    if (colorMenu_ == nullptr) {
        colorMenu_ = CreatePopupMenu();
        for (int i = 0; i < kColorMenuCount; ++i) AppendMenuW(colorMenu_, MF_OWNERDRAW, ColorMenuCommand(i), nullptr);
    }
    // Repeated on each call because the current colour may have changed since the menu was made.
    // It checks one item and clears the rest of the range.
    CheckMenuRadioItem(colorMenu_, ID_TEXT_COLOR_AUTO, ID_TEXT_COLOR_LAST, colorCommand_, MF_BYCOMMAND);
    return colorMenu_;
}

int CFormatToolbar::OnColorDropDown(const NMTOOLBARW* info)
{
    if (info == nullptr || info->iItem != ID_FORMAT_TEXT_COLOR) return 0;
    HMENU menu = PrepareColorMenu();
    RECT r{};
    // TB_GETRECT takes a command, unlike TB_GETITEMRECT in BuildOverflowMenu, which takes an
    // index.
    SendMessageW(toolbar_, TB_GETRECT, ID_FORMAT_TEXT_COLOR, reinterpret_cast<LPARAM>(&r));
    // Two points convert the whole rectangle to the screen coordinates that TrackPopupMenu
    // expects.
    MapWindowPoints(toolbar_, nullptr, reinterpret_cast<POINT*>(&r), 2);
    TrackPopupMenu(menu, TPM_CENTERALIGN, (r.left + r.right) / 2, r.bottom, 0, rebar_, nullptr);
    return 1;
}

HMENU CFormatToolbar::BuildOverflowMenu()
{
    // Drops a menu left from an earlier call, so that the new one reflects the present width and
    // button states.
    EndOverflowMenu();
    overflowMenu_ = CreatePopupMenu();
    RECT rebar{};
    GetClientRect(rebar_, &rebar);
    RECT button{};
    GetWindowRect(overflow_, &button);
    const int count = static_cast<int>(SendMessageW(toolbar_, TB_BUTTONCOUNT, 0, 0));
    // Runs backwards because each item is inserted at position 0: cut-off buttons 5, 6 and 7 go in
    // as 7, 6, 5 and read 5, 6, 7.
    for (int i = count - 1; i >= 0; --i) {
        RECT item{};
        SendMessageW(toolbar_, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        // The "»" button's rectangle is in screen coordinates, but only its width is used, so no
        // mapping is needed.
        if (!IsButtonCutOff(item.right, rebar.right, button.right - button.left)) continue;
        TBBUTTON b{};
        SendMessageW(toolbar_, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
        MENUITEMINFOW menuItem{};
        menuItem.cbSize = sizeof menuItem;
        // A separator is not owner-drawn and gets no command, so it never reaches the draw
        // handlers.
        if (b.fsStyle & BTNS_SEP) {
            menuItem.fMask = MIIM_FTYPE;
            menuItem.fType = MFT_SEPARATOR;
        } else {
            menuItem.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;
            menuItem.fType = MFT_OWNERDRAW;
            menuItem.wID = static_cast<UINT>(b.idCommand);
            menuItem.fState = OverflowItemState((b.fsState & TBSTATE_CHECKED) != 0, (b.fsState & TBSTATE_ENABLED) != 0);
            if (b.idCommand == ID_FORMAT_TEXT_COLOR) {
                menuItem.fMask |= MIIM_SUBMENU;
                menuItem.hSubMenu = PrepareColorMenu();
                // Tells EndOverflowMenu that DestroyMenu will take the colour menu along.
                colorMenuInOverflow_ = true;
            }
        }
        InsertMenuItemW(overflowMenu_, 0, TRUE, &menuItem);
    }
    return overflowMenu_;
}

void CFormatToolbar::EndOverflowMenu()
{
    // Without a "»" menu there is nothing to end, and a colour menu made for the colour button
    // stays usable.
    if (overflowMenu_ == nullptr) return;
    DestroyMenu(overflowMenu_);
    overflowMenu_ = nullptr;
    // The colour menu went with it as its submenu; it is made again on next use.
    if (colorMenuInOverflow_) colorMenu_ = nullptr;
    colorMenuInOverflow_ = false;
}

void CFormatToolbar::ShowOverflowMenu()
{
    HMENU menu = BuildOverflowMenu();
    RECT button{};
    GetWindowRect(overflow_, &button);
    TrackPopupMenu(menu, TPM_LEFTBUTTON, button.left, button.bottom, 0, rebar_, nullptr);
    // TrackPopupMenu returns only once the menu is closed, so it can be destroyed here.
    EndOverflowMenu();
}

BOOL CFormatToolbar::OnMeasureItem(MEASUREITEMSTRUCT* item)
{
    if (item == nullptr || item->CtlType != ODT_MENU || (!IsColorCommand(item->itemID) && !IsButtonCommand(item->itemID)))
        return FALSE;
    // Width and height both follow the system's menu height: 20 gives items of 120 by 20.
    const int height = GetSystemMetrics(SM_CYMENU);
    item->itemWidth = 6 * height;
    item->itemHeight = height;
    return TRUE;
}

BOOL CFormatToolbar::OnDrawItem(const DRAWITEMSTRUCT* item)
{
    if (item == nullptr || item->CtlType != ODT_MENU || (!IsColorCommand(item->itemID) && !IsButtonCommand(item->itemID)))
        return FALSE;
    HDC dc = item->hDC;
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    const bool grayed = (item->itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
    const int back = selected ? COLOR_HIGHLIGHT : COLOR_MENU;
    RECT rect = item->rcItem;
    FillRect(dc, &rect, GetSysColorBrush(back));
    // Gray wins over selection, so a disabled item stays gray under the highlight. The radio mark
    // and the labels are both drawn in this colour.
    SetTextColor(dc, GetSysColor(grayed ? COLOR_BTNSHADOW : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    SetBkMode(dc, TRANSPARENT);
    if (IsColorCommand(item->itemID))
        DrawColorItem(item, dc, rect);
    else
        DrawOverflowItem(item, dc, rect);
    return TRUE;
}

void CFormatToolbar::DrawColorItem(const DRAWITEMSTRUCT* item, HDC dc, const RECT& rect)
{
    // A square column at the left is kept for the radio mark, checked or not, so the swatches line
    // up.
    const int square = GetSystemMetrics(SM_CYMENU);
    RECT box{rect.left, rect.top, rect.left + square, rect.top + square};
    if (item->itemState & ODS_CHECKED) {
        // Evaluated from left to right: a square of 20 gives -40 / 3 = -13, characters 13 pixels
        // high.
        HFONT symbol = CreateFontW(-square * 2 / 3, 0, 0, 0, FW_NORMAL, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, L"Symbol");
        HGDIOBJ old = SelectObject(dc, symbol);
        const wchar_t bullet[] = {0xB7, 0};
        DrawTextW(dc, bullet, 1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
        DeleteObject(symbol);
    }
    CBitmapImage swatch;
    // Maps a command to its bitmap by equal distance from the first of each: ID_TEXT_COLOR_AUTO +
    // 3 loads IDB_COLOR_SWATCH_FIRST + 3. The two number ranges must keep the same order.
    swatch.LoadFromResource(State().languageLibrary, item->itemID - (ID_TEXT_COLOR_AUTO - IDB_COLOR_SWATCH_FIRST));
    int width = 0, height = 0;
    if (swatch.GetSize(&width, &height)) {
        const int top = rect.top + (rect.bottom - rect.top - height) / 2;
        swatch.Draw(dc, RECT{box.right, top, box.right + width, top + height});
    }
}

void CFormatToolbar::DrawOverflowItem(const DRAWITEMSTRUCT* item, HDC dc, const RECT& rect)
{
    const bool selected = (item->itemState & ODS_SELECTED) != 0;
    const bool grayed = (item->itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
    // Loaded at the first draw and then reused, with the frame colour in the strip replaced by the
    // system's background colour. A failed load leaves the handle empty, so the next draw tries
    // again.
    if (!menuStrip_) {
        COLORMAP map{State().frameColorSet ? LightenColor(State().frameColor) : kDefaultFrame,
                     GetSysColor(COLOR_BACKGROUND)};
        menuStrip_.Reset(CreateMappedBitmap(State().languageLibrary, IDB_FORMAT_STRIP, 0, &map, 1));
    }
    if (selected) {
        // Filled with the colour the strip was mapped to, so the image's ground blends into the
        // column; it is one pixel wider than the image.
        RECT column{rect.left, rect.top, rect.left + kMenuImage + 1, rect.bottom};
        FillRect(dc, &column, GetSysColorBrush(COLOR_BACKGROUND));
    }
    const int image = static_cast<int>(SendMessageW(toolbar_, TB_GETBITMAP, item->itemID, 0));
    const int top = rect.top + (rect.bottom - rect.top - kMenuImage) / 2;
    if (menuStrip_ && image >= 0) {
        MemoryDc source(dc);
        source.Select(menuStrip_.Get());
        if (grayed) {
            // The image embossed: its shape in the highlight colour one pixel down-right, then in the shadow.
            CGdiHandle cell(CreateCompatibleBitmap(dc, kMenuImage, kMenuImage));
            {
                // This inner block ends the cell's selection before DrawStateW uses it, since a
                // bitmap can be selected into only one device context at a time.
                MemoryDc cellDc(dc);
                cellDc.Select(cell.Get());
                BitBlt(cellDc, 0, 0, kMenuImage, kMenuImage, source, image * kMenuImage, 0, SRCCOPY);
            }
            DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(cell.Get()), 0, rect.left, top, kMenuImage,
                       kMenuImage, DST_BITMAP | DSS_DISABLED);
        } else {
            BitBlt(dc, rect.left, top, kMenuImage, kMenuImage, source.Get(), image * kMenuImage, 0, SRCCOPY);
        }
    }
    if (item->itemState & ODS_CHECKED) {
        // A sunken frame around the image.
        RECT frame{rect.left, top, rect.left + kMenuImage, top + kMenuImage};
        DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT);
    }
    // The label is the string resource numbered like the command.
    const std::wstring text = LoadResString(item->itemID);
    RECT textRect{rect.left + kMenuImage + 3, rect.top, rect.right, rect.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, DT_SINGLELINE | DT_VCENTER);
}

}  // namespace qpcl
