// The conversation window's menus: the emoticon submenu of the Edit menu, the plug-in items of the menu
// that holds Participant information, the context menus of the compose box (452) and the transcript
// (451) with their enabling and commands, and the plug-in commands.
#include <windows.h>

#include <utility>

#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/emoticon_picker.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// The position in `menu` of the item that opens `popup`, or -1.
int PositionOfPopup(HMENU menu, HMENU popup)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
        if (GetSubMenu(menu, i) == popup) return i;
    return -1;
}

// The position of the item with id `command` directly in `menu` (popup items included), or -1.
int PositionOfItem(HMENU menu, UINT command)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID;
        if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item) && item.wID == command) return i;
    }
    return -1;
}

}  // namespace

// The emoticon submenu lives in the Edit menu (the bar's second popup).
void CConversationWnd::SyncEmoticonMenu(HMENU bar)
{
    HMENU edit = GetSubMenu(bar, 1);
    if (edit == nullptr) return;
    const bool wanted = CClientSettings::Global().GetUseEmoticons();
    if (wanted && emoticonMenu_ == nullptr) {
        emoticonMenu_ = CreateEmoticonMenu(edit);
    } else if (!wanted && emoticonMenu_ != nullptr) {
        // Deleting the item destroys the submenu with it.
        const int at = PositionOfPopup(edit, emoticonMenu_);
        if (at >= 0) DeleteMenu(edit, static_cast<UINT>(at), MF_BYPOSITION);
        else DestroyMenu(emoticonMenu_);
        emoticonMenu_ = nullptr;
    }
}

// The item that opens the emoticon submenu is a popup: it is found by position, not by command.
void CConversationWnd::EnableEmoticonItem(HMENU menu, bool on)
{
    HMENU edit = menu == menu_ ? GetSubMenu(menu, 1) : menu;
    if (edit == nullptr) return;
    const int at = PositionOfItem(edit, ID_EMOTICON_MENU);
    if (at >= 0) EnableMenuItem(edit, static_cast<UINT>(at), MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
}

LRESULT CConversationWnd::OnInitMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    const HMENU popup = reinterpret_cast<HMENU>(wParam);
    if (popup == nullptr) return 0;
    if (PositionOfItem(popup, ID_CONV_PARTICIPANT_INFO) >= 0)
        FillPluginMenu(popup, pluginMenu_, [](const CPluginInfo& record) { return record.conversation && record.menu; });
    if (PositionOfItem(popup, ID_HELP_ABOUT) >= 0) FixAboutMenuItem(popup);
    handled = FALSE;
    return 0;
}

LRESULT CConversationWnd::OnPluginCommand(WORD, WORD id, HWND, BOOL&)
{
    pluginMenu_.RunAction(static_cast<int>(id) - static_cast<int>(kPluginCommandFirst), hwnd_);
    return 0;
}

void CConversationWnd::ShowViewMenu(CRichEditCtl& view, POINT at)
{
    const bool compose = &view == &compose_;
    HMENU menu = LoadMenuW(State().languageLibrary, MAKEINTRESOURCEW(compose ? IDM_COMPOSE_CONTEXT : IDM_TRANSCRIPT_CONTEXT));
    if (menu == nullptr) return;
    if (HMENU popup = GetSubMenu(menu, 0)) TrackPopupMenu(popup, TPM_LEFTBUTTON, at.x, at.y, 0, view.Handle(), nullptr);
    DestroyMenu(menu);
}

// A right click (or the context-menu key) on the compose box or the transcript; from the keyboard the
// menu opens at the caret.
LRESULT CConversationWnd::OnViewContextMenu(UINT, WPARAM wParam, LPARAM lParam, BOOL&)
{
    CRichEditCtl& view = reinterpret_cast<HWND>(wParam) == transcript_.Handle() ? static_cast<CRichEditCtl&>(transcript_)
                                                                                  : compose_;
    POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (lParam == -1) view.GetCaretScreenPos(&at);
    ShowViewMenu(view, at);
    return 0;
}

LRESULT CConversationWnd::OnContextMenuKey(WORD, WORD, HWND, BOOL&)
{
    if (CRichEditCtl* view = FocusedView()) {
        POINT at{};
        view->GetCaretScreenPos(&at);
        ShowViewMenu(*view, at);
    }
    return 0;
}

// WM_INITMENUPOPUP of a context menu reaches the view that owns it.
LRESULT CConversationWnd::OnComposeMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    const HMENU menu = reinterpret_cast<HMENU>(wParam);
    const bool selection = compose_.HasSelection(), text = compose_.GetTextLength() > 0;
    for (auto [command, on] : {std::pair{ID_CONV_CUT, selection}, std::pair{ID_CONV_COPY, selection},
                               std::pair{ID_CONV_DELETE, text}, std::pair{ID_CONV_SELECT_ALL, text},
                               std::pair{ID_CONV_UNDO, compose_.CanUndo()}})
        EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    return 0;
}

LRESULT CConversationWnd::OnTranscriptMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    const HMENU menu = reinterpret_cast<HMENU>(wParam);
    EnableMenuItem(menu, ID_CONV_SELECT_ALL, MF_BYCOMMAND | (transcript_.GetTextLength() > 0 ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, ID_CONV_COPY, MF_BYCOMMAND | (transcript_.HasSelection() ? MF_ENABLED : MF_GRAYED));
    return 0;
}

// The context menus' commands act on the view that owns the menu, whatever has the focus.
LRESULT CConversationWnd::OnComposeMenuCommand(WORD, WORD id, HWND, BOOL&)
{
    switch (id) {
    case ID_CONV_UNDO: compose_.Undo(); break;
    case ID_CONV_CUT: compose_.Cut(); break;
    case ID_CONV_COPY: compose_.Copy(); break;
    case ID_CONV_PASTE: compose_.Paste(); break;
    case ID_CONV_DELETE: compose_.DeleteForward(); break;
    case ID_CONV_SELECT_ALL: compose_.SelectAll(); break;
    case ID_CONV_FONT:
        if (compose_.ChooseFontDialog()) SyncToolbarWithCaret();
        break;
    default: break;
    }
    return 0;
}

LRESULT CConversationWnd::OnTranscriptMenuCommand(WORD, WORD id, HWND, BOOL&)
{
    if (id == ID_CONV_COPY) transcript_.Copy();
    else if (id == ID_CONV_SELECT_ALL) transcript_.SelectAll();
    return 0;
}

}  // namespace qpcl
