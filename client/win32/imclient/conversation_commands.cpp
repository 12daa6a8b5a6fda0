// The conversation window's commands: editing by focus, find, the formatting toolbar's boxes and toggles,
// text colours, transcript zoom, the focus cycle and the Enter key, e-mail and adding participants to the
// contact list, help and about, and which edit items the menu enables.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "client/win32/imclient/about_dialog.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/conversation_window.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/folder_select_dialog.h"
#include "client/win32/imclient/format_rules.h"
#include "client/win32/imclient/emoticon_picker.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/module_paths.h"
#include "client/win32/imclient/resource_text.h"

namespace qpcl {

namespace {

// Zoom levels 1-5 as EM_SETZOOM numerator and denominator (level 3 is no zoom).
struct Zoom {
    int numerator, denominator;
};
// Indexed by level minus one. Levels 1 and 2 enlarge (3/2 is 150%), levels 4 and 5 shrink (2/3 is
// about 67%), and the 0/0 pair tells the rich edit control to switch zooming off.
constexpr Zoom kZooms[] = {{3, 2}, {4, 3}, {0, 0}, {3, 4}, {2, 3}};

}  // namespace

// Returns a pointer to a member control, so the caller must not delete it. The result is null when
// the focus is in neither text box, and callers have to test for that.
CRichEditCtl* CConversationWnd::FocusedView()
{
    const HWND focus = GetFocus();
    if (focus == compose_.Handle()) return &compose_;
    if (focus == transcript_.Handle()) return &transcript_;
    return nullptr;
}

// A level outside 1 to 5 falls back to 3, which also keeps the table index in range. The level is
// stored even if the transcript window or the menu does not exist yet.
void CConversationWnd::ApplyZoom(int level)
{
    zoom_ = level >= 1 && level <= 5 ? level : 3;
    const Zoom& z = kZooms[zoom_ - 1];
    if (transcript_.IsWindow()) transcript_.Send(EM_SETZOOM, z.numerator, z.denominator);
    // The radio mark needs the five zoom ids to be consecutive: level 4 marks ID_CONV_ZOOM_FIRST +
    // 3 and clears the other four.
    if (menu_ != nullptr)
        CheckMenuRadioItem(menu_, ID_CONV_ZOOM_FIRST, ID_CONV_ZOOM_FIRST + 4, ID_CONV_ZOOM_FIRST + zoom_ - 1,
                           MF_BYCOMMAND);
}

// Undo, cut, paste and delete each arrive under two ids. The plain id acts on the compose box
// wherever the focus is; the _KEY id acts only while the compose box has the focus, so a keystroke
// meant for another control does not change the draft.
LRESULT CConversationWnd::OnEditCommand(WORD, WORD id, HWND, BOOL&)
{
    const bool composeFocused = GetFocus() == compose_.Handle();
    switch (id) {
    case ID_CONV_UNDO:
    case ID_CONV_UNDO_KEY:
        if (id == ID_CONV_UNDO || composeFocused) compose_.Undo();
        break;
    case ID_CONV_CUT:
    case ID_CONV_CUT_KEY:
        if (id == ID_CONV_CUT || composeFocused) compose_.Cut();
        break;
    case ID_CONV_PASTE:
    case ID_CONV_PASTE_KEY:
        if (id == ID_CONV_PASTE || composeFocused) compose_.Paste();
        break;
    case ID_CONV_DELETE:
    case ID_CONV_DELETE_KEY:
        if (id == ID_CONV_DELETE || composeFocused) compose_.DeleteForward();
        break;
    case ID_CONV_COPY:
    case ID_CONV_COPY_KEY:
        // Copy and select all work on whichever text box has the focus, under either id, and do
        // nothing when neither has it.
        if (CRichEditCtl* view = FocusedView()) view->Copy();
        break;
    case ID_CONV_SELECT_ALL:
    case ID_CONV_SELECT_ALL_KEY:
        if (CRichEditCtl* view = FocusedView()) view->SelectAll();
        break;
    case ID_CONV_FONT:
        // The toolbar is brought into line with the caret's format only when the font dialog
        // reports a change.
        if (compose_.ChooseFontDialog()) SyncToolbarWithCaret();
        break;
    case ID_CONV_FIND:
        OpenFind();
        break;
    case ID_CONV_LINE_BREAK:
    case ID_CONV_LINE_BREAK_KEY:
        // Unlike the editing cases above, both line break ids require the focus in the compose
        // box.
        if (composeFocused) compose_.InsertLineBreak();
        break;
    case ID_CONV_SEND_KEY:
    case ID_CONV_SEND_KEY2:
        if (composeFocused) SendComposedMessage();
        break;
    default:
        break;
    }
    return 0;
}

void CConversationWnd::OpenFind()
{
    // One find dialog per conversation: while its window is alive, a second request just moves the
    // focus to it.
    if (find_ && find_->IsWindow()) {
        SetFocus(find_->Handle());
        return;
    }
    // Also replaces an object whose window is already gone but whose closing message has not been
    // handled yet.
    find_ = std::make_unique<CRadioChoiceDlg>(&transcript_);
    // A dialog that fails to open is dropped at once, so find_ does not keep an object without a
    // window and the next request starts afresh.
    if (find_->Open(hwnd_) == nullptr) find_.reset();
}

// Posted after the find dialog's window went: its object goes too.
LRESULT CConversationWnd::OnFindClosed(UINT, WPARAM, LPARAM, BOOL&)
{
    // The message is posted, so OpenFind may have put a new dialog in find_ before it arrives. The
    // window test keeps that live one from being destroyed.
    if (find_ && !find_->IsWindow()) find_.reset();
    return 0;
}

CConversationWnd::FocusPlace CConversationWnd::WhereIsFocus() const
{
    const HWND focus = GetFocus();
    // Must come first: a control without a window has a null handle, which would otherwise compare
    // equal to a null focus.
    if (focus == nullptr) return FocusPlace::kElsewhere;
    if (focus == compose_.Handle()) return FocusPlace::kCompose;
    if (focus == transcript_.Handle()) return FocusPlace::kTranscript;
    // The toolbar counts as focused when one of its child windows, such as a box, holds the focus.
    if (toolbar_ && toolbar_->Handle() != nullptr && (focus == toolbar_->Handle() || IsChild(toolbar_->Handle(), focus)))
        return FocusPlace::kToolbar;
    if (participantsPane_.Handle() != nullptr && IsChild(participantsPane_.Handle(), focus))
        return FocusPlace::kParticipants;
    return FocusPlace::kElsewhere;
}

// Moves the focus to the given place; kElsewhere leaves it where it is.
void CConversationWnd::FocusPlaceOf(FocusPlace place)
{
    switch (place) {
    case FocusPlace::kCompose: SetFocus(compose_.Handle()); break;
    case FocusPlace::kTranscript: SetFocus(transcript_.Handle()); break;
    case FocusPlace::kToolbar:
        if (toolbar_) toolbar_->FocusFontCombo();
        break;
    case FocusPlace::kParticipants: participantsPane_.FocusList(); break;
    case FocusPlace::kElsewhere: break;
    }
}

// Tab and Shift+Tab: compose box, toolbar, transcript and (while the control panel is shown) the
// participants pane in a ring. A hidden toolbar is passed over: the focus would vanish in it.
LRESULT CConversationWnd::OnFocusCommand(WORD, WORD id, HWND, BOOL&)
{
    const bool toolbarShown = toolbar_ && showToolbar_;
    // The stop after the transcript going forward. With the pane hidden the ring closes straight
    // back to the compose box.
    const FocusPlace panel = showPanel_ ? FocusPlace::kParticipants : FocusPlace::kCompose;
    FocusPlace next = FocusPlace::kElsewhere;
    // With everything shown the forward order is compose, toolbar, transcript, participants,
    // compose. With toolbar and pane both hidden it just alternates between compose and
    // transcript. The other branch must stay the exact reverse of this one.
    if (id == ID_CONV_FOCUS_NEXT) {
        switch (WhereIsFocus()) {
        case FocusPlace::kCompose: next = toolbarShown ? FocusPlace::kToolbar : FocusPlace::kTranscript; break;
        case FocusPlace::kToolbar: next = FocusPlace::kTranscript; break;
        case FocusPlace::kTranscript: next = panel; break;
        case FocusPlace::kParticipants: next = FocusPlace::kCompose; break;
        // From an unknown place next stays kElsewhere, so the focus does not move.
        case FocusPlace::kElsewhere: break;
        }
    } else {
        switch (WhereIsFocus()) {
        case FocusPlace::kCompose: next = showPanel_ ? FocusPlace::kParticipants : FocusPlace::kTranscript; break;
        case FocusPlace::kTranscript: next = toolbarShown ? FocusPlace::kToolbar : FocusPlace::kCompose; break;
        case FocusPlace::kToolbar: next = FocusPlace::kCompose; break;
        case FocusPlace::kParticipants: next = FocusPlace::kTranscript; break;
        case FocusPlace::kElsewhere: break;
        }
    }
    FocusPlaceOf(next);
    return 0;
}

LRESULT CConversationWnd::OnInsertTabCommand(WORD, WORD, HWND, BOOL&)
{
    // The character is posted straight to the compose box, whatever has the focus, and so does not
    // pass through the key handling that uses Tab to move the focus.
    PostMessageW(compose_.Handle(), WM_CHAR, L'\t', 0);
    return 0;
}

LRESULT CConversationWnd::OnEmailCommand(WORD, WORD, HWND, BOOL&)
{
    if (disconnected_) return 0;
    std::wstring addresses;
    bool first = true;
    for (CContactTreeItem* row : participantsPane_.List().Tree().DisplayRows()) {
        // Rows that are not contacts, or have no contact object attached, are passed over and do
        // not clear the first flag.
        if (!row->IsContact() || !row->contact) continue;
        const std::wstring address = wrap::GetEMailAddress(row->contact.Get()).Text();
        // Later empty addresses add no comma: "a", "" and "c" give "a,c".
        if (first) addresses += address;
        else if (!address.empty()) addresses += L"," + address;
        first = false;
    }
    // Still set only when no row held a contact, in which case no message is started.
    if (first) return 0;
    ComposeEmail(addresses);
    return 0;
}

LRESULT CConversationWnd::OnFeedbackCommand(WORD, WORD, HWND, BOOL&)
{
    // The page comes from the user's settings: only a web link goes to the shell, never a program path.
    const std::wstring page = CClientSettings::Global().GetFeedbackPage();
    if (page.empty() || !IsOpenableLink(page)) return 0;
    ShellExecuteW(hwnd_, L"open", LinkToOpen(page).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return 0;
}

LRESULT CConversationWnd::OnAddToContactsCommand(WORD, WORD, HWND, BOOL&)
{
    // Needs a live conversation and at least one selected participant.
    if (disconnected_ || participantsPane_.GetSelectedCount() < 1) return 0;
    CFolderSelectDlg(participantsPane_.List()).Run(hwnd_);
    return 0;
}

LRESULT CConversationWnd::OnFormatToggle(WORD, WORD id, HWND, BOOL&)
{
    const bool composeFocused = GetFocus() == compose_.Handle();
    // The range test relies on the toolbar's ID_FORMAT_ ids being numbered below ID_CONV_BOLD_KEY.
    // Ids from there up are ignored unless the compose box has the focus.
    if (id >= ID_CONV_BOLD_KEY && !composeFocused) return 0;
    bool bold = false, italic = false, underline = false;
    std::wstring face;
    long twips = 0;
    BYTE pitch = 0, charSet = 0;
    // Only the three style flags are used; the new state is the opposite of what the compose box
    // reports now, not of what the toolbar button shows.
    compose_.GetCharFormat(&bold, &italic, &underline, &face, &twips, &pitch, &charSet);
    if (id == ID_FORMAT_BOLD || id == ID_CONV_BOLD_KEY) {
        compose_.SetBold(!bold, false);
        if (toolbar_) toolbar_->SetBoldState(!bold);
    } else if (id == ID_FORMAT_ITALIC || id == ID_CONV_ITALIC_KEY) {
        compose_.SetItalic(!italic, false);
        if (toolbar_) toolbar_->SetItalicState(!italic);
    } else {
        compose_.SetUnderline(!underline, false);
        if (toolbar_) toolbar_->SetUnderlineState(!underline);
    }
    // Hands the focus back so that typing goes on in the compose box after a toolbar click.
    SetFocus(compose_.Handle());
    return 0;
}

LRESULT CConversationWnd::OnColorCommand(WORD, WORD id, HWND, BOOL&)
{
    const COLORREF color = ColorOfCommand(id);
    compose_.SetTextColor(color);
    if (toolbar_) toolbar_->SetTextColorId(color);
    SetFocus(compose_.Handle());
    return 0;
}

LRESULT CConversationWnd::OnZoomCommand(WORD, WORD id, HWND, BOOL&)
{
    // Turns the consecutive ids into levels 1 to 5: ID_CONV_ZOOM_FIRST + 4 gives level 5.
    ApplyZoom(id - ID_CONV_ZOOM_FIRST + 1);
    return 0;
}

// The toolbar's boxes: a choice applies to the compose box's selection and is remembered for the next
// message; opening a list takes the focus, closing it gives it back.
LRESULT CConversationWnd::OnToolbarBox(WORD code, WORD id, HWND, BOOL& handled)
{
    if (!toolbar_) {
        // Clearing handled lets the message go on to other handlers.
        handled = FALSE;
        return 0;
    }
    if (code == CBN_SELCHANGE && id == IDC_FONT_NAME_BOX) {
        std::wstring face;
        BYTE pitch = 0, charSet = 0;
        // This getter is tested against 1, while the size getter below is tested against 0. With
        // other results the remembered value and the compose box both stay as they were.
        if (toolbar_->GetSelectedFont(&face, &pitch, &charSet) == 1) {
            composeFace_ = face;
            compose_.SetFontFace(face, pitch, charSet, false);
        }
    } else if (code == CBN_SELCHANGE && id == IDC_FONT_SIZE_BOX) {
        int points = 0;
        if (toolbar_->GetSelectedSize(&points) == 0) {
            composePoints_ = points;
            compose_.SetFontSize(points, false);
        }
    } else if (code == CBN_DROPDOWN) {
        if (id == IDC_FONT_NAME_BOX) toolbar_->FocusFontCombo();
        else toolbar_->FocusSizeCombo();
    } else if (code == CBN_CLOSEUP) {
        SetFocus(compose_.Handle());
    } else {
        handled = FALSE;
    }
    return 0;
}

LRESULT CConversationWnd::OnOverflowCommand(WORD, WORD, HWND, BOOL&)
{
    if (toolbar_) toolbar_->ShowOverflowMenu();
    return 0;
}

LRESULT CConversationWnd::OnHelpCommand(WORD, WORD id, HWND, BOOL&)
{
    if (id == ID_HELP_ABOUT) {
        CAboutDlg about;
        // The dialog object can live on the stack because DoModal returns only after the dialog
        // has closed.
        about.DoModal(State().languageLibrary, IDD_ABOUT, hwnd_);
        return 0;
    }
    ShowHelpFile(hwnd_);
    return 0;
}

void ShowHelpFile(HWND owner)
{
    const std::wstring path = HelpFilePath();
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", path.c_str(), nullptr, L".", SW_SHOWNORMAL));
    if (result < 32) ShowMessageBoxEx(FormatText(LoadResString(IDS_HELP_MISSING), 600, path.c_str()), MB_ICONINFORMATION);
}

// Three cases in order: disconnected greys the editing items, focus in the transcript leaves just
// the reading commands, and any other focus is treated as the compose box.
void CConversationWnd::EnableEditItems(HMENU menu)
{
    const auto enable = [&](UINT command, bool on) {
        EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    };
    if (disconnected_) {
        // Walks the ids numerically, so an item numbered between ID_CONV_UNDO and ID_CONV_FONT is
        // greyed here too.
        for (UINT command = ID_CONV_UNDO; command <= ID_CONV_FONT; ++command) enable(command, false);
        EnableEmoticonItem(menu, false);
        return;
    }
    const bool inTranscript = GetFocus() == transcript_.Handle();
    if (inTranscript) {
        enable(ID_CONV_COPY, transcript_.HasSelection());
        enable(ID_CONV_SELECT_ALL, transcript_.GetTextLength() > 0);
        enable(ID_CONV_FIND, transcript_.GetTextLength() > 0);
        for (UINT command : {ID_CONV_UNDO, ID_CONV_CUT, ID_CONV_DELETE, ID_CONV_PASTE, ID_CONV_FONT})
            enable(command, false);
        EnableEmoticonItem(menu, false);
        return;
    }
    enable(ID_CONV_CUT, compose_.HasSelection());
    enable(ID_CONV_COPY, compose_.HasSelection());
    enable(ID_CONV_SELECT_ALL, compose_.GetTextLength() > 0);
    // Text is enough, without a selection, because the command deletes forward from the caret.
    enable(ID_CONV_DELETE, compose_.GetTextLength() > 0);
    enable(ID_CONV_UNDO, compose_.CanUndo());
    // The find dialog searches the transcript, so the item is offered only while the focus is
    // there.
    enable(ID_CONV_FIND, false);
    enable(ID_CONV_PASTE, true);
    enable(ID_CONV_FONT, true);
    // Only the window's own menu is synchronised; another menu passed in just gets its items
    // enabled or greyed.
    if (menu == menu_) SyncEmoticonMenu(menu);
    // Greyed while disconnected or in the transcript, so enabled again here.
    EnableEmoticonItem(menu, true);
}

}  // namespace qpcl
