// The conversation window's life: its class and children, the view settings it keeps in the registry,
// the first placement, the title, focus and links, closing and destruction.
#include "client/win32/imclient/conversation_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "client/win32/imclient/automation_client.h"
#include "client/win32/imclient/client_facade.h"
#include "client/win32/imclient/client_session.h"
#include "client/win32/imclient/client_settings.h"
#include "client/win32/imclient/client_state.h"
#include "client/win32/imclient/conversation_list.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/defer_pos.h"
#include "client/win32/imclient/main_messages.h"
#include "client/win32/imclient/main_window.h"
#include "client/win32/imclient/message_box.h"
#include "client/win32/imclient/provider_wrappers.h"
#include "client/win32/imclient/registry_key.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"
#include "client/win32/imclient/window_helpers.h"

namespace qpcl {

namespace {

// Runs a conversation window from its creation to its destruction. A conference has to be set
// first; creating the window then runs OnCreate, which reads the user, builds the participant
// records and children, and loads the view settings while the window waits off screen.
// WM_CONV_FIRST_SHOW later gives it its stored or centred place. The view setters keep a flag, its
// menu check and the visible effect in step, and OnDestroy writes the flags back to the registry.
// Close may be refused; otherwise it destroys the window, while the object lives on with
// destroyed_ set.
constexpr const wchar_t* kProductKey = L"SOFTWARE\\Varden\\Quillpost";

// Leaves *value untouched when the value is absent or has another type, so callers set their
// default first. The DWORD is turned back into a signed long: a window left edge of -8 is stored
// as 0xFFFFFFF8 and comes back as -8.
bool ReadDword(CRegistryKey& key, const wchar_t* name, long* value)
{
    DWORD type = 0, data = 0, size = sizeof data;
    if (!key.QueryValue(name, &type, &data, &size) || type != REG_DWORD) return false;
    *value = static_cast<long>(data);
    return true;
}

// An absent value, another type and an empty string all come back as empty text, so callers can't
// tell them apart.
std::wstring ReadText(CRegistryKey& key, const wchar_t* name)
{
    // The buffer is zeroed and the size passed on is one character short of it, 522 of 524 bytes.
    // Text stored without a terminator, as MsgZoom is, therefore still ends properly.
    wchar_t text[262] = {};
    DWORD type = 0, size = sizeof text - sizeof(wchar_t);
    if (!key.QueryValue(name, &type, text, &size) || type != REG_SZ) return L"";
    return text;
}

void WriteDword(CRegistryKey& key, const wchar_t* name, long value)
{
    const DWORD data = static_cast<DWORD>(value);
    key.SetValue(name, REG_DWORD, &data, sizeof data);
}

// A flag as the character and its terminator.
void WriteFlag(CRegistryKey& key, const wchar_t* name, bool on)
{
    const wchar_t text[2] = {on ? L'1' : L'0', 0};
    key.SetValue(name, REG_SZ, text, sizeof text);
}

}  // namespace

// The child starts with no size; Layout gives it one. With `subclass` its messages pass through
// this window's map for that child. Without it only the handle is kept and the static control
// paints itself.
HWND CConversationWnd::Child::Make(HWND parent, DWORD style, int id, bool subclass)
{
    HWND child = CreateWindowExW(0, L"static", L"", style, 0, 0, 0, 0, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (child == nullptr) return nullptr;
    if (subclass) SubclassWindow(child);
    else hwnd_ = child;
    return child;
}

CConversationWnd::CConversationWnd() : ownNameText_(std::make_shared<const std::wstring>())
{
    MakeBrushes();
}

CConversationWnd::~CConversationWnd()
{
    // A menu attached to a window is destroyed with that window, and OnDestroy clears menu_. Only
    // a menu still held when no window is left is freed here, which prevents destroying it twice.
    if (menu_ != nullptr && !IsWindow()) DestroyMenu(menu_);
}

qpcom::WindowClass& CConversationWnd::WindowClassInfo()
{
    // The description is static because all conversation windows share one window class.
    // COLOR_WINDOW + 1 is the Win32 way of naming a system colour where a brush is expected.
    static qpcom::WindowClass cls{L"QPConversation", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS,
                                  LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)),
                                  reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)};
    return cls;
}

void CConversationWnd::SetConference(IQPConference* conference)
{
    if (conference != nullptr) conference_ = conference;
}

// WM_CREATE is handled during this call, so OnCreate has finished when it returns. A -1 from
// OnCreate makes the creation fail, which shows here as false.
bool CConversationWnd::CreateConversation(HWND parent)
{
    if (!conference_) return false;
    return Create(parent, RECT{0, 0, 0, 0}, L"Conversation", 0x12CF0000) != nullptr;
}

// The order matters: the user's name and the participant records come before the title made from
// them, and the compose box and transcript are created before the picker is tied to them.
LRESULT CConversationWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    if (!conference_) return -1;
    // These bits belong to the window class, so the change reaches every conversation window.
    // Without the redraw bits a resize no longer invalidates the whole client area, and without
    // CS_DBLCLKS a fast second click arrives as another WM_LBUTTONDOWN.
    SetClassLongPtrW(hwnd_, GCL_STYLE,
                     GetClassLongPtrW(hwnd_, GCL_STYLE) & ~static_cast<LONG_PTR>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
    HMODULE language = State().languageLibrary;
    if (HICON icon = LoadIconW(language, MAKEINTRESOURCEW(IDI_CONVERSATION))) {
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    menu_ = LoadMenuW(language, MAKEINTRESOURCEW(IDM_CONVERSATION));
    if (menu_ != nullptr) SetMenu(hwnd_, menu_);
    // Without a signed-in user the own ID and name stay empty and the presence keeps its initial
    // offline value.
    if (IQPUser* user = CClientSession::Global().GetUser()) {
        ownUserId_ = wrap::GetUserID(user).Text();
        ownName_ = GetContactDisplayName(user).Text();
        ownPresence_ = wrap::GetAvailability(user);
    }
    ownNameText_ = std::make_shared<const std::wstring>(ownName_);
    BuildRecords();
    UpdateTitle();
    CreateChildren();
    picker_.CreatePicker(hwnd_);
    picker_.SetOwnerWindow(hwnd_);
    picker_.SetComposeView(&compose_);
    picker_.SetDisplayView(&transcript_);
    // Records without a contact are passed over. The temporary ComPtr holds a reference to the
    // contact for the length of the AddParticipant call.
    for (int i = 0; i < participants_.Count(); ++i)
        if (CConversationParticipant* record = participants_.At(i); record->contact)
            AddParticipant(qpcom::ComPtr<IQPContact>(record->contact).Get());
    // Parks the window off screen with no size, so that nothing shows before OnFirstShow knows
    // where it belongs.
    SetWindowPos(hwnd_, nullptr, -1000, -1000, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    // Has to come before PrepareMenu, which decides by saveForbidden_, and before ApplyZoom, which
    // needs the stored level.
    ReadViewSettings();
    PrepareMenu();
    ApplyZoom(zoom_);
    SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    typingNotifier_.Start(ownUserId_);
    ShowLogged();
    return 0;
}

// The first child that can't be made ends the method. Those after it then have no window, and
// WM_CONV_CHILDREN_MADE isn't posted, so the transcript never becomes a drop target. OnCreate
// carries on either way, which is why other methods test IsWindow or a null toolbar_ before using
// a child.
void CConversationWnd::CreateChildren()
{
    INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES | ICC_COOL_CLASSES};
    InitCommonControlsEx(&init);
    if (!header_.Make(hwnd_, 0x56000000, IDC_CONV_HEADER, true)) return;
    headerFont_.Reset(CreateFontW(PointsToFontHeight(0), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                                  GetDefaultFontName().c_str()));
    if (!transcript_.Create(hwnd_, RECT{}, 0x56200944, 0, IDC_CONV_TRANSCRIPT)) return;
    transcript_.Initialize();
    // OnNotify depends on this mask: ENM_LINK brings the clicks on links, and ENM_KEYEVENTS brings
    // the typed characters that are passed on to the compose box.
    transcript_.Send(EM_SETEVENTMASK, 0, ENM_LINK | ENM_KEYEVENTS);
    transcript_.SetWarningSuppressed(labMode_);
    HWND side = CreateWindowExW(0, L"static", L"", 0x56000000, 0, 0, 0, 0, hwnd_, nullptr, nullptr, nullptr);
    if (side == nullptr) return;
    sidePanel_.SubclassWindow(side);
    sidePanel_.Create(IDB_CONVERSATION_STRIP, 7);
    if (!sideRule_.Make(hwnd_, 0x50000000, 0, false)) return;
    if (!splitter_.Make(hwnd_, 0x56000000 | SS_NOTIFY, IDC_CONV_SPLITTER, true)) return;
    if (!leftMargin_.Make(hwnd_, 0x56000000, 0, true)) return;
    if (!rightMargin_.Make(hwnd_, 0x56000000, 0, true)) return;
    if (!bottomRule_.Make(hwnd_, 0x56000000, 0, false)) return;
    if (!compose_.Create(hwnd_, RECT{}, 0x56200004, 0, IDC_CONV_COMPOSE)) return;
    compose_.Initialize();
    PARAFORMAT2 indents{};
    indents.cbSize = sizeof indents;
    // Only the attributes named in the mask are applied, so the zeros in the rest of the structure
    // change nothing. The indents are in twips: 50 is 2.5 points on either side.
    indents.dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT;
    indents.dxStartIndent = 50;
    indents.dxRightIndent = 50;
    compose_.Send(EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&indents));
    toolbar_ = std::make_unique<CFormatToolbar>(hwnd_);
    if (toolbar_->Create() == 0) return;
    // Runs after the toolbar exists, because it also sets the toolbar's font, size, style and
    // colour controls.
    ApplyComposeFont();
    if (!controlPanel_.Make(hwnd_, 0x52000000, 0, false)) return;
    if (!panelSplitter_.Make(hwnd_, 0x56000000 | SS_NOTIFY, 0, true)) return;
    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", 0x56000800, 0, 0, 0, 0, hwnd_, nullptr, nullptr, nullptr);
    if (statusBar_ == nullptr) return;
    // A right edge of -1 lets the single part reach to the end of the status bar.
    int right = -1;
    SendMessageW(statusBar_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&right));
    SendMessageW(statusBar_, SB_SETTEXTW, SBT_NOBORDERS, reinterpret_cast<LPARAM>(L""));
    SendMessageW(statusBar_, SB_SETBKCOLOR, 0, GetSysColor(COLOR_BTNFACE));
    statusPanel_.Create(statusBar_);
    secure_ = wrap::IsSecure(conference_.Get()) != 0;
    statusPanel_.SetSecure(secure_);
    ShowLogged();
    if (!CreateControlPanelPanes()) return;
    ApplyColorScheme();
    SetFocus(compose_.Handle());
    // Posted instead of sent, so it is handled from the message loop once WM_CREATE is over.
    PostMessageW(hwnd_, WM_CONV_CHILDREN_MADE, 0, 0);
}

// Dropping onto the transcript comes with contact drag and drop.
LRESULT CConversationWnd::OnChildrenMade(UINT, WPARAM, LPARAM, BOOL&)
{
    transcript_.EnableDropTarget();  // contacts dropped on the transcript are invited
    return 0;
}

// Applies the stored font to the whole compose text and shows the same values on the toolbar, so
// the two agree from the start.
void CConversationWnd::ApplyComposeFont()
{
    CClientSettings& settings = CClientSettings::Global();
    composeFace_ = settings.GetComposeFontName();
    HDC dc = GetDC(hwnd_);
    const int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(hwnd_, dc);
    const long height = settings.GetComposeFontHeight();
    // Turns a pixel height into points, with 10 as the fallback when the resolution is unknown.
    // Font heights may be negative, hence the abs that follows: -13 at 96 pixels per inch gives
    // -9.75, is cut to -9 and becomes 9 before SnapFontSize adjusts it.
    int points = pixelsPerInch > 0 ? static_cast<int>(72.0 * height / pixelsPerInch) : 10;
    points = std::abs(points);
    CRichEditCtl::SnapFontSize(&points);
    composePoints_ = points;
    // With no stored face the compose box keeps the one it has.
    if (!composeFace_.empty()) compose_.SetFontFace(composeFace_, DEFAULT_PITCH, DEFAULT_CHARSET, true);
    compose_.SetFontSize(composePoints_, true);
    const bool bold = settings.GetComposeFontBold(), italic = settings.GetComposeFontItalic(),
               underline = settings.GetComposeFontUnderline();
    compose_.SetBold(bold, true);
    compose_.SetItalic(italic, true);
    compose_.SetUnderline(underline, true);
    const COLORREF color = settings.GetComposeFontColor();
    compose_.CRichEditCtl::SetTextColor(color, SCF_ALL);
    if (toolbar_) {
        toolbar_->SelectFontName(composeFace_);
        // The size is passed in twentieths of a point: 12 points go over as 240.
        toolbar_->SelectFontSize(composePoints_ * 20L);
        toolbar_->SetBoldState(bold);
        toolbar_->SetItalicState(italic);
        toolbar_->SetUnderlineState(underline);
        toolbar_->SetTextColorId(color);
    }
}

// Fills the fields and sets the menu checks, but changes nothing else on screen. OnCreate applies
// the zoom afterwards, and OnFirstShow applies the topmost state and the layout.
void CConversationWnd::ReadViewSettings()
{
    CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
    const auto flag = [&](const wchar_t* name, bool fallback) {
        const std::wstring text = ReadText(key, name);
        // The fallback counts only when there is no text at all. Otherwise a leading 1 means on
        // and anything else means off, whatever the fallback is.
        return text.empty() ? fallback : text[0] == L'1';
    };
    showPanel_ = flag(L"MsgShowSidePanel", false);
    showToolbar_ = flag(L"MsgShowToolbar", true);
    showTimestamp_ = flag(L"MsgShowTimestamp", false);
    alwaysOnTop_ = flag(L"MsgAlwaysOnTop", false);
    zoom_ = ZoomLevelFromText(ReadText(key, L"MsgZoom"));
    savePath_ = ReadText(key, L"MsgLocalLogPath");
    saveForbidden_ = CClientSettings::Global().IsSaveForbidden();
    if (menu_ != nullptr) {
        CheckMenuItem(menu_, ID_CONV_TIMESTAMPS, showTimestamp_ ? MF_CHECKED : MF_UNCHECKED);
        CheckMenuItem(menu_, ID_CONV_TOOLBAR, showToolbar_ ? MF_CHECKED : MF_UNCHECKED);
        CheckMenuItem(menu_, ID_CONV_CONTROL_PANEL, showPanel_ ? MF_CHECKED : MF_UNCHECKED);
        CheckMenuItem(menu_, ID_CONV_ALWAYS_ON_TOP, alwaysOnTop_ ? MF_CHECKED : MF_UNCHECKED);
    }
}

void CConversationWnd::SaveViewSettings()
{
    CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
    if (key.Handle() == nullptr) return;
    // A minimised or maximised window doesn't have its normal rectangle, so the sizes stored
    // earlier are kept. The flags below are saved in either state.
    if (!IsIconic(hwnd_) && !IsZoomed(hwnd_)) {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        WriteDword(key, L"MsgX", r.left);
        WriteDword(key, L"MsgY", r.top);
        WriteDword(key, L"MsgWidth", r.right - r.left);
        WriteDword(key, L"MsgHeight", r.bottom - r.top);
        WriteDword(key, L"MsgSideWndWidth", panelWidth_);
        WriteDword(key, L"MsgComposeHeight", composeHeight_);
    }
    WriteFlag(key, L"MsgShowSidePanel", showPanel_);
    WriteFlag(key, L"MsgShowToolbar", showToolbar_);
    WriteFlag(key, L"MsgShowTimestamp", showTimestamp_);
    WriteFlag(key, L"MsgAlwaysOnTop", alwaysOnTop_);
    // One digit without a terminator: level 3 is stored as the single character 3.
    const wchar_t zoom = static_cast<wchar_t>(L'0' + zoom_);
    key.SetValue(L"MsgZoom", REG_SZ, &zoom, sizeof zoom);
    if (!savePath_.empty()) {
        // The full buffer is written, 261 characters or 522 bytes, which is exactly the most that
        // ReadText accepts. A longer path is cut to 260 characters and its terminator; an empty
        // one leaves the stored path alone.
        wchar_t path[261] = {};
        lstrcpynW(path, savePath_.c_str(), 261);
        key.SetValue(L"MsgLocalLogPath", REG_SZ, path, sizeof path);
    }
}

void CConversationWnd::PrepareMenu()
{
    if (menu_ == nullptr) return;
    if (saveForbidden_) {
        for (UINT command : {ID_CONV_OPEN, ID_CONV_SAVE, ID_CONV_SAVE_AS, ID_CONV_SAVE_TO_SYNC, ID_CONV_PRINT})
            DeleteMenu(menu_, command, MF_BYCOMMAND);
        // The separators that followed them.
        if (HMENU file = GetSubMenu(menu_, 0)) {
            // Position 0 is deleted twice because the second item moves up to 0 once the first is
            // gone.
            DeleteMenu(file, 0, MF_BYPOSITION);
            DeleteMenu(file, 0, MF_BYPOSITION);
        }
    } else {
        HKEY sync = nullptr;
        // The key is opened only to learn whether it exists. Without it, both commands that use
        // the synchronisation folder leave the menu.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Varden Cubbyfile\\", 0, KEY_READ, &sync) == ERROR_SUCCESS) {
            RegCloseKey(sync);
        } else {
            DeleteMenu(menu_, ID_CONV_SAVE_TO_SYNC, MF_BYCOMMAND);
            DeleteMenu(menu_, ID_CONV_SEND_SYNC_FILE, MF_BYCOMMAND);
        }
    }
    EnableMenuItem(menu_, ID_CONV_DISABLED_ITEM, MF_BYCOMMAND | MF_GRAYED);
    // A menu changed after the window was created isn't redrawn by itself.
    DrawMenuBar(hwnd_);
}

// Gives the parked window its real place. `insertAfter` is the window it goes behind, or 0 for the
// top; only in the second case does the compose box take the focus, while otherwise `front` is
// brought to the foreground.
LRESULT CConversationWnd::OnFirstShow(UINT, WPARAM front, LPARAM insertAfter, BOOL&)
{
    // More than two participants, or several contacts selected in the contact list, open the
    // control panel whatever the stored setting was. This comes first because the panel width
    // below depends on showPanel_, and the changed flag is what SaveViewSettings later stores.
    if (participants_.Count() > 2) ShowControlPanel(true);
    else if (CContactListWnd* list = CClientFacade::GetContactList(); list != nullptr && list->GetSelectedCount() > 1)
        ShowControlPanel(true);
    const long screenWidth = GetSystemMetrics(SM_CXFULLSCREEN), screenHeight = GetSystemMetrics(SM_CYFULLSCREEN);
    CRegistryKey key(HKEY_CURRENT_USER, kProductKey);
    long x = 0, y = 0, width = 0, height = 0, panel = 0, compose = 0;
    // The chain stops at the first missing value, so a partly stored rectangle counts as none. The
    // compose height is read separately and is used even then.
    bool saved = ReadDword(key, L"MsgX", &x) && ReadDword(key, L"MsgY", &y) && ReadDword(key, L"MsgHeight", &height) &&
                 ReadDword(key, L"MsgWidth", &width) && ReadDword(key, L"MsgSideWndWidth", &panel);
    if (ReadDword(key, L"MsgComposeHeight", &compose)) composeHeight_ = compose;
    saved = saved && SavedRectUsable(x, y, width, height, screenWidth, screenHeight);
    // Used when no usable rectangle is stored: 525 wide and 500 high, still off screen.
    // CenterInWorkArea moves it into view once it has that size.
    RECT r{-1000, -1000, -475, -500};
    if (saved) {
        panelWidth_ = showPanel_ ? CheckedPanelWidth(panel, width) : panel;
        r = RECT{x, y, x + width, y + height};
        CConversationList::Global().PlaceNewWindow(hwnd_, &r);
    }
    SetWindowPos(hwnd_, reinterpret_cast<HWND>(insertAfter), r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE);
    if (!saved) CenterInWorkArea(hwnd_);
    if (alwaysOnTop_) SetAlwaysOnTop(true);
    Layout();
    if (insertAfter != 0) SetForegroundWindow(reinterpret_cast<HWND>(front));
    else SetFocus(compose_.Handle());
    if (toolbar_) toolbar_->ShowEmoticonButton(CClientSettings::Global().GetUseEmoticons());
    RepaintChildren();
    return 0;
}

// Lists everyone but the user, then the program's text: with A, B and the user, the title starts
// "A, B - ". In a multi conversation the user's name follows in brackets. The user's own record is
// recognised by its shown name, ignoring case, so ownName_ must be set before this runs.
void CConversationWnd::UpdateTitle()
{
    std::wstring names;
    for (int i = 0; i < participants_.Count(); ++i) {
        const CConversationParticipant* record = participants_.At(i);
        if (lstrcmpiW(record->shownName.c_str(), ownName_.c_str()) == 0) continue;
        names += (names.empty() ? L"" : L", ") + record->shownName;
    }
    // The escape stops at 200F because the bracket is no hexadecimal digit. That character is the
    // right-to-left mark.
    if (multi_) names += (names.empty() ? L"" : L", ") + std::wstring(L"\x200F(") + ownName_ + L")";
    const std::wstring title = names + L" - " + LoadResString(IDS_PRINT_DOCUMENT);
    if (hwnd_ != nullptr) SetWindowTextW(hwnd_, title.c_str());
}

void CConversationWnd::ShowTimestamp(bool on)
{
    showTimestamp_ = on;
    if (menu_ != nullptr) CheckMenuItem(menu_, ID_CONV_TIMESTAMPS, on ? MF_CHECKED : MF_UNCHECKED);
    if (transcript_.IsWindow()) transcript_.ShowMessageTimes(history_, on);
}

void CConversationWnd::ShowToolbar(bool on)
{
    showToolbar_ = on;
    if (menu_ != nullptr) CheckMenuItem(menu_, ID_CONV_TOOLBAR, on ? MF_CHECKED : MF_UNCHECKED);
    // SW_SHOWNA shows the toolbar without activating it, so the focus stays where the user was
    // typing.
    if (toolbar_ && toolbar_->Handle() != nullptr) ShowWindow(toolbar_->Handle(), on ? SW_SHOWNA : SW_HIDE);
    Layout();
}

void CConversationWnd::ShowControlPanel(bool on)
{
    showPanel_ = on;
    if (menu_ != nullptr) CheckMenuItem(menu_, ID_CONV_CONTROL_PANEL, on ? MF_CHECKED : MF_UNCHECKED);
    if (on && hwnd_ != nullptr) {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        // A window too narrow for the panel beside the conversation is widened, never narrowed:
        // with the initial panel width of 150 it needs 150 + kConversationMinWidth. Hiding the
        // panel doesn't take the added width back.
        if (r.right - r.left < panelWidth_ + kConversationMinWidth)
            SetWindowPos(hwnd_, nullptr, 0, 0, panelWidth_ + kConversationMinWidth, r.bottom - r.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Layout();
    ForgetPaintCaches();
    if (header_.IsWindow()) InvalidateRect(header_.Handle(), nullptr, FALSE);
    participantsPane_.Repaint();
    actionBar_.InvalidateAll();
}

void CConversationWnd::SetAlwaysOnTop(bool on)
{
    alwaysOnTop_ = on;
    if (menu_ != nullptr) CheckMenuItem(menu_, ID_CONV_ALWAYS_ON_TOP, on ? MF_CHECKED : MF_UNCHECKED);
    if (hwnd_ != nullptr)
        SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT CConversationWnd::OnViewCommand(WORD, WORD id, HWND, BOOL&)
{
    switch (id) {
    case ID_CONV_ALWAYS_ON_TOP: SetAlwaysOnTop(!alwaysOnTop_); break;
    case ID_CONV_TIMESTAMPS:
    case ID_CONV_TIMESTAMPS_KEY: ShowTimestamp(!showTimestamp_); break;
    case ID_CONV_TOOLBAR: ShowToolbar(!showToolbar_); break;
    case ID_CONV_CONTROL_PANEL: ShowControlPanel(!showPanel_); break;
    default: break;
    }
    return 0;
}

std::wstring CConversationWnd::GetComposeText() const
{
    // Counted as EM_GETTEXTEX copies it: each paragraph end as CR LF, else a text of several lines
    // would lose its last characters.
    GETTEXTLENGTHEX length{GTL_USECRLF | GTL_PRECISE | GTL_NUMCHARS, 1200};
    const LRESULT count = SendMessageW(compose_.Handle(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    if (count <= 0) return L"";
    // One more than the count, for the terminator that EM_GETTEXTEX writes. Two lines "ab" and
    // "cd" count as 6 with CR LF, so the buffer holds 7 characters and the request says 14 bytes;
    // the final resize to the number copied drops the terminator.
    std::wstring text(static_cast<size_t>(count) + 1, L'\0');
    GETTEXTEX request{static_cast<DWORD>(text.size() * sizeof(wchar_t)), GT_USECRLF, 1200, nullptr, nullptr};
    const LRESULT copied = SendMessageW(compose_.Handle(), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
    return text;
}

void CConversationWnd::SetComposeText(const std::wstring& text)
{
    // Selecting 0 to -1 takes in the whole text, so the replacement leaves nothing of the old one.
    // TRUE lets the user undo it.
    compose_.Send(EM_SETSEL, 0, -1);
    compose_.Send(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring CConversationWnd::GetTranscriptText()
{
    std::wstring text;
    history_.BuildText(&text);
    return text;
}

LRESULT CConversationWnd::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&)
{
    // The frame hands the focus on, so typing reaches the compose box after the window is
    // activated. The test covers a focus message that comes before that box exists.
    if (compose_.IsWindow()) SetFocus(compose_.Handle());
    return 0;
}

void CConversationWnd::OpenLink(HWND from, const ENLINK& link)
{
    // The positions in the notification count in the control that sent it, so the text must be
    // read from that same control.
    CRichEditCtl& view = from == compose_.Handle() ? static_cast<CRichEditCtl&>(compose_) : transcript_;
    const std::wstring text = view.GetTextRange(link.chrg.cpMin, link.chrg.cpMax);
    // A peer may send any text that looks like a link: only web, FTP and mail links are opened.
    if (!IsOpenableLink(text)) return;
    const std::wstring target = LinkToOpen(text);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = hwnd_;
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
}

// For EN_MSGFILTER a nonzero result makes the rich edit control ignore the key, while 0 lets it go
// on. Notifications that nobody here takes leave `handled` false.
LRESULT CConversationWnd::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header == nullptr) return 0;
    if (header->code == EN_LINK) {
        const auto* link = reinterpret_cast<ENLINK*>(lParam);
        // EN_LINK also reports mouse moves and presses over a link; opening on the button's
        // release gives one opening per click.
        if (link->msg == WM_LBUTTONUP) OpenLink(header->hwndFrom, *link);
        return 0;
    }
    if (header->code == EN_MSGFILTER) {
        const auto* filter = reinterpret_cast<MSGFILTER*>(lParam);
        if (header->hwndFrom == compose_.Handle()) return OnComposeChar(*filter) ? 1 : 0;
        // A character typed in the transcript is moved to the compose box together with the focus,
        // and the 1 keeps the transcript from handling it as well. While disconnected the
        // transcript keeps its keys.
        if (header->hwndFrom == transcript_.Handle() && filter->msg == WM_CHAR && !disconnected_) {
            PostMessageW(compose_.Handle(), WM_CHAR, filter->wParam, filter->lParam);
            SetFocus(compose_.Handle());
            return 1;
        }
        return 0;
    }
    if (toolbar_) {
        if (header->code == TTN_GETDISPINFOW || header->code == TTN_GETDISPINFOA) {
            toolbar_->OnToolTip(header);
            return 0;
        }
        if (header->code == TBN_DROPDOWN) {
            // The toolbar first takes over the compose box's current text colour, so the list
            // opens with that colour as its state.
            toolbar_->SetTextColorId(compose_.GetTextColor());
            return toolbar_->OnColorDropDown(reinterpret_cast<NMTOOLBARW*>(lParam)) ? TBDDRET_DEFAULT
                                                                                     : TBDDRET_NODEFAULT;
        }
    }
    handled = FALSE;
    return 0;
}

// Runs each time the menu is about to be used, so states are worked out afresh and need no
// updating in between. Participant information needs exactly one selected person, adding to the
// contacts at least one.
LRESULT CConversationWnd::OnInitMenu(UINT, WPARAM menu, LPARAM, BOOL&)
{
    const HMENU m = reinterpret_cast<HMENU>(menu);
    const UINT grey = MF_BYCOMMAND | MF_GRAYED;
    if (disconnected_) {
        for (UINT command : {ID_CONV_ADD_TO_CONTACTS, ID_CONV_INVITE, ID_CONV_PARTICIPANT_INFO, ID_SEND_COMPOSED})
            EnableMenuItem(m, command, grey);
        EnableEditItems(m);
        EnableTranscriptItems(m);
        return 0;
    }
    const auto enable = [&](UINT command, bool on) { EnableMenuItem(m, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    enable(ID_CONV_ADD_TO_CONTACTS, participantsPane_.GetSelectedCount() >= 1);
    enable(ID_CONV_PARTICIPANT_INFO, participantsPane_.GetSelectedCount() == 1);
    enable(ID_SEND_COMPOSED, compose_.GetTextLength() > 0);
    enable(ID_CONV_INVITE, CanInvite());
    EnableEditItems(m);
    EnableTranscriptItems(m);
    return 0;
}

LRESULT CConversationWnd::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    // Menu items numbered above ID_EMOTICON_MENU are the picker's, and others are offered to the
    // toolbar. OnDrawItem uses the same test; the two must stay alike, or an item would be
    // measured by one and drawn by the other.
    if (item != nullptr && item->CtlType == ODT_MENU && item->itemID > ID_EMOTICON_MENU) {
        item->itemWidth = static_cast<UINT>(picker_.GetMenuWidth());
        item->itemHeight = static_cast<UINT>(GetEmoticonItemHeight());
        return TRUE;
    }
    if (toolbar_ && toolbar_->OnMeasureItem(item)) return TRUE;
    handled = FALSE;
    return 0;
}

LRESULT CConversationWnd::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled)
{
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (item != nullptr && item->CtlType == ODT_MENU && item->itemID > ID_EMOTICON_MENU) {
        picker_.OnDrawItem(*item);
        return TRUE;
    }
    if (toolbar_ && toolbar_->OnDrawItem(item)) return TRUE;
    handled = FALSE;
    return 0;
}

LRESULT CConversationWnd::OnEmoticonCommand(WORD, WORD id, HWND, BOOL&)
{
    picker_.OnEmoticonCommand(id);
    return 0;
}

// The picker opens below the toolbar's emoticon button (mirrored in a right-to-left layout).
LRESULT CConversationWnd::OnEmoticonPickerCommand(WORD, WORD, HWND, BOOL&)
{
    if (!picker_.IsWindow() || !toolbar_) return 0;
    RECT window{}, bar{};
    GetWindowRect(hwnd_, &window);
    GetWindowRect(toolbar_->Handle(), &bar);
    HDC dc = GetDC(hwnd_);
    const bool mirrored = GetLayout(dc) == LAYOUT_RTL;
    ReleaseDC(hwnd_, dc);
    const int offset = toolbar_->GetEmoticonButtonLeft(), width = CEmoticonPicker::GetWidth();
    // A mirrored window counts the button's offset from its right edge. For a window from 100 to
    // 700, an offset of 200 and a picker 180 wide, x is 300 normally and 320 mirrored.
    const int x = mirrored ? window.right - offset - width : window.left + offset;
    SetWindowPos(picker_.Handle(), HWND_TOP, x, bar.bottom, width, CEmoticonPicker::GetHeight(), SWP_SHOWWINDOW);
    pickerShown_ = true;
    SetFocus(picker_.Handle());
    return 0;
}

LRESULT CConversationWnd::OnPickerClosed(UINT, WPARAM, LPARAM, BOOL&)
{
    pickerShown_ = false;
    return 0;
}

LRESULT CConversationWnd::OnLeftButtonDown(UINT, WPARAM, LPARAM, BOOL& handled)
{
    // The picker is only hidden, so its window can be shown again later. `handled` stays false to
    // leave the click its normal processing.
    if (pickerShown_ && picker_.IsWindow()) ShowWindow(picker_.Handle(), SW_HIDE);
    pickerShown_ = false;
    handled = FALSE;
    return 0;
}

LRESULT CConversationWnd::OnInviteCommand(WORD, WORD, HWND, BOOL&)
{
    if (CanInvite()) {
        // Posted, so this command returns at once and the main window takes up the invitation from
        // its own message loop, with this conversation in lParam.
        if (HWND main = MainWindow()) PostMessageW(main, WM_QP_INVITE, 0, reinterpret_cast<LPARAM>(this));
    } else {
        ShowMessageByIdEx(IDS_CONV_CANNOT_INVITE, MB_ICONINFORMATION);
    }
    return 0;
}

LRESULT CConversationWnd::OnTimer(UINT, WPARAM id, LPARAM, BOOL&)
{
    if (id == kTypingTimer) {
        StopTyping();
    } else if (id == kFlashTimer) {
        // Flashing ends by itself once the user brings the window to the front. Until then each
        // tick flips the title bar between its two looks.
        if (GetForegroundWindow() == hwnd_) {
            KillTimer(hwnd_, kFlashTimer);
            flashTimer_ = 0;
            flashOn_ = false;
        } else {
            flashOn_ = !flashOn_;
            FlashWindow(hwnd_, flashOn_);
        }
    }
    return 0;
}

// The refusal flag is cleared first, so it always tells about the latest attempt. Listeners hear
// of the closing while the conference is still held, because DestroyWindow runs OnDestroy, which
// lets go of it.
void CConversationWnd::Close()
{
    closeRefused_ = false;
    bool mayClose = true;
    QueryClose(&mayClose);
    if (!mayClose) {
        closeRefused_ = true;
        return;
    }
    StopTyping();
    StopTypingNotifier();
    CClientObjectList::FireConversationClosed(this);
    DestroyWindow(hwnd_);
}

LRESULT CConversationWnd::OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    Close();
    return 0;
}

LRESULT CConversationWnd::OnCloseCommand(WORD, WORD, HWND, BOOL&)
{
    Close();
    return 0;
}

// May run twice for one window, from Close and again from OnDestroy, which also covers a window
// destroyed without Close. The cleared timer ID keeps the second call from killing the timer
// again.
void CConversationWnd::StopTypingNotifier()
{
    if (typingTimer_ != 0 && hwnd_ != nullptr) KillTimer(hwnd_, kTypingTimer);
    typingTimer_ = 0;
    typingNotifier_.Stop();
}

LRESULT CConversationWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    // Hiding the window and repainting the main window at once keeps the screen tidy during the
    // rest of the work. The settings are saved next, while the window still has its rectangle.
    ShowWindow(hwnd_, SW_HIDE);
    if (HWND main = MainWindow()) UpdateWindow(main);
    SaveViewSettings();
    statusPanel_.DestroyAnimations();
    // Children are unsubclassed before they are destroyed, so their last messages no longer pass
    // through this object's maps. A null handle means the child was never made.
    if (HWND panel = statusPanel_.UnsubclassWindow()) DestroyWindow(panel);
    for (qpcom::RoutedWindow* child : std::initializer_list<qpcom::RoutedWindow*>{
             &header_, &splitter_, &leftMargin_, &rightMargin_, &panelSplitter_, &sidePanel_}) {
        if (HWND h = child->UnsubclassWindow()) DestroyWindow(h);
    }
    if (toolbar_) toolbar_->Destroy();
    toolbar_.reset();
    // The drop target is withdrawn while the transcript window it belongs to still exists.
    transcript_.DisableDropTarget();
    if (compose_.IsWindow()) DestroyWindow(compose_.Handle());
    if (transcript_.IsWindow()) DestroyWindow(transcript_.Handle());
    participants_.DeleteAll();
    // The conference is left only while a user is still signed in; the reference to it is released
    // in either case.
    if (conference_ && CClientSession::Global().GetUser() != nullptr) wrap::Leave(conference_.Get());
    conference_.Reset();
    if (picker_.IsWindow()) DestroyWindow(picker_.Handle());
    if (flashTimer_ != 0) KillTimer(hwnd_, kFlashTimer);
    flashTimer_ = 0;
    StopTypingNotifier();
    fileOffers_.DeleteAll();
    menu_ = nullptr;  // destroyed with the window
    // The object outlives its window, since OnFinalMessage deletes nothing. This flag is how its
    // owner, the conversation list, can tell that the window is gone.
    destroyed_ = true;
    return 0;
}

}  // namespace qpcl
