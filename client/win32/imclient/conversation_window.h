// CConversationWnd: the top-level window ("QPConversation") of one conversation, that is of one provider
// conference. The main window makes it for a user ID, a contact or an existing conference and hands it
// to the conversation list, which owns the object from then on. The window keeps the participant
// records (with their colours) and mirrors them in its header, title, side panel and participants pane;
// it sends what is typed in its compose box, shows what arrives with notices of who joined, left, went
// offline or could not be reached, keeps a plain history of it all, and remembers its size and views in
// the registry. A lost connection makes it read-only; a two-party conversation gets a new conference
// after the reconnect. Main thread.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <memory>
#include <string>
#include <utility>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/action_bar.h"
#include "client/win32/imclient/compose_box.h"
#include "client/win32/imclient/conversation_participant.h"
#include "client/win32/imclient/conversation_participants_pane.h"
#include "client/win32/imclient/conversation_side_panel.h"
#include "client/win32/imclient/conversation_status_panel.h"
#include "client/win32/imclient/drop_target.h"
#include "client/win32/imclient/emoticon_picker.h"
#include "client/win32/imclient/file_offers_dialog.h"
#include "client/win32/imclient/find_dialog.h"
#include "client/win32/imclient/format_toolbar.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/message_history.h"
#include "client/win32/imclient/message_view.h"
#include "client/win32/imclient/plugin_list.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/typing_notifier.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

// Messages of conversation windows (their senders in the comments).
constexpr UINT WM_CONV_FILE_DROPPED = WM_USER + 17;    // transcript drop target: lParam the path
constexpr UINT WM_CONV_FIND_ENDED = WM_USER + 19;      // the find dialog ended
constexpr UINT WM_CONV_CHILDREN_MADE = WM_USER + 20;   // itself, after its children exist
constexpr UINT WM_CONV_FIRST_SHOW = WM_USER + 36;      // main window: wParam front window, lParam insert-after
constexpr UINT WM_CONV_CONTACTS_DROPPED = WM_CONTACTS_DROPPED;    // the transcript's drop target
constexpr UINT WM_CONV_CAN_DROP_CONTACTS = WM_CAN_DROP_CONTACTS;  // the transcript's drop target
constexpr UINT WM_CONV_FLASH = WM_USER + 54;           // itself, after a message or file offer arrived

// Timers.
constexpr UINT_PTR kTypingTimer = 450;
constexpr UINT_PTR kFlashTimer = 451;

class CConversationWnd : public qpcom::WindowImpl {
  public:
    CConversationWnd();
    ~CConversationWnd() override;

    // Before Create: the "Multi" and lab start options of the main window.
    void SetStartOptions(bool multi, bool labMode)
    {
        multi_ = multi;
        labMode_ = labMode;
    }
    // Takes a reference to an existing conference (no-op for null).
    void SetConference(IQPConference* conference);
    // A new conference with one other party; false (and no conference) when it could not be made.
    bool StartConferenceWithUserID(IQPUser* user, const wchar_t* userId);
    bool StartConferenceWithContact(IQPUser* user, IQPContact* contact);
    // Creates the window (class "QPConversation", off screen until WM_USER+36); false without a
    // conference or when the window could not be made.
    bool CreateConversation(HWND parent);
    // Closes as the user's Close does: may be refused (then the close-refused flag is set).
    void Close();

    // What the conversation list and the main window read.
    IQPConference* Conference() const { return conference_.Get(); }
    bool Destroyed() const { return destroyed_; }
    bool CloseRefused() const { return closeRefused_; }
    bool Disconnected() const { return disconnected_; }
    // Whether its typing notifier's worker has ended (true when none ever started).
    bool TypingWorkerEnded() const { return typingNotifier_.Ended(); }
    // Stops typing and the typing notifier without asking anything.
    void StopTypingNotifier();
    CConversationParticipantList& Participants() { return participants_; }
    CMessageHistory& History() { return history_; }
    CMessageView& Transcript() { return transcript_; }
    CComposeBox& ComposeBox() { return compose_; }
    CConversationSidePanel& SidePanel() { return sidePanel_; }
    CConversationParticipantsPane& ParticipantsPane() { return participantsPane_; }
    CActionBar& ActionBar() { return actionBar_; }
    HWND StatusText() const { return statusPanel_.Handle(); }
    CConversationStatusPanel& StatusPanel() { return statusPanel_; }
    bool TypingShown() const { return statusPanel_.TypingShown(); }
    bool ControlPanelShown() const { return showPanel_; }
    bool ArrivedWhileMinimised() const { return arrivedWhileMinimised_; }
    int ZoomLevel() const { return zoom_; }
    QPPresenceState OwnPresence() const { return ownPresence_; }
    bool HeaderShowsGroup();
    // Whether the emoticon picker was shown and has not closed since.
    bool PickerShown() const { return pickerShown_; }

    // View settings: flag, menu check and effect.
    void ShowTimestamp(bool on);
    void ShowToolbar(bool on);
    void ShowControlPanel(bool on);
    void SetAlwaysOnTop(bool on);
    // Transcript zoom level 1-5 (3: none; anything else counts as 3), with its menu check.
    void ApplyZoom(int level);

    // The compose box's whole text; replacing it.
    std::wstring GetComposeText() const;
    void SetComposeText(const std::wstring& text);
    std::wstring GetTranscriptText();
    void UpdateTitle();
    void ApplyColorScheme();
    void Layout();

    // Sending.
    int SendComposedMessage();
    bool SendText(const std::string& rtf, const std::wstring& plain);
    bool SendInstantMessage(const std::string& rtf, const std::wstring& plain);
    void EchoUnsentText(const std::string& rtf, DATE time);
    void StopTyping();

    // Receiving and notices.
    int ShowReceivedMessage(IQPReceiveInstantMessage* message, bool firstMessage);
    void ShowAutoReply(IQPReceiveInstantMessage* message, DATE time);
    void NoteUndeliverable(IQPContact* contact);
    void NoteParticipantJoined(IQPContact* contact, DATE time);
    void ShowTypingNotice(IQPContact* contact);
    void ClearTypingNotice();
    void SetStatusText(const std::wstring& text);

    // Participants and invitations.
    void LoadParticipants();
    void AddInvitee(IQPContact* contact);
    void RemoveInvitee(IQPContact* contact);
    void MarkParticipantJoined(IQPContact* contact);
    void AddParticipant(IQPContact* contact);
    void OnParticipantLeft(IQPContact* contact, DATE time, bool notice);
    bool InviteUser(IQPContact* contact);
    void InviteContacts(IQPContact** contacts, int count);
    bool CanInvite();
    void SetDisconnected(bool on);
    void RefreshOwnPresence();
    // Rebuilds the side panel, lays out and repaints (the conversation list's refresh).
    void Refresh();

    // Saved conversations (conversation_transcript.cpp). Every operation does nothing (false) while
    // saving is forbidden ("MsgForceNoSave").
    // Writes the conversation file at `path` (UTF-8 with its mark, CR LF, one 0x00 at the end); false
    // without a path, for an empty conversation or when the file could not be created or written.
    bool SaveConversation(const wchar_t* path);
    // Save: into the remembered file once one was chosen, else asks first.
    void OnSave();
    // Save as: asks, remembers the folder and file; true when the chosen file was written.
    bool SaveAs();
    // Asks in the file-synchronisation folder (message 904 without one) and saves; remembers nothing.
    void SaveToSyncFolder();
    // Before closing: *mayClose false when the user kept the window open (prompt 426).
    void QueryClose(bool* mayClose);
    // Asks for a saved conversation and opens it with the text editor.
    void OnOpenSaved();
    void OpenSavedConversation(const wchar_t* path);
    // Prints the transcript under the title and the participants' line.
    void OnPrint();
    // "QP" + the day as "%y%m%d" + ".txt".
    static std::wstring MakeDefaultFileName(const CDateTime& day);
    // The remembered folder when it exists, else the program's "LogFiles" folder, else empty.
    std::wstring GetSaveFolder();
    // The file-synchronisation folder; empty (after message 904) when there is none.
    std::wstring GetSyncFolder();
    // The save dialog over `folder`: true with the chosen path in *path; remembers the file name (and
    // with `rememberFolder` the folder).
    bool AskSaveFileName(std::wstring* path, const std::wstring& folder, bool rememberFolder);
    bool SavedOnce() const { return savedOnce_; }
    bool SaveForbidden() const { return saveForbidden_; }

    // File offers (conversation_files.cpp).
    // Asks for a file (from the file-synchronisation folder with `fromSyncFolder`) and offers it.
    bool OnSendFile(bool fromSyncFolder);
    // Offers the file at `path` to the conference; true when the provider took it.
    bool SendFile(const wchar_t* path);
    // Shows an offer received from a participant; `newWindow` when the window was opened for it.
    void ShowFileOffer(IQPFileTransfer* offer, bool newWindow, DATE time);
    bool Flashing() const { return flashTimer_ != 0; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_MOVE, OnMove)
        QP_MESSAGE_HANDLER(WM_SIZING, OnSizing)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
        QP_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        QP_MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
        QP_MESSAGE_HANDLER(WM_SYSCOLORCHANGE, OnSysColorChange)
        QP_MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        QP_MESSAGE_HANDLER(WM_INITMENU, OnInitMenu)
        QP_MESSAGE_HANDLER(WM_MEASUREITEM, OnMeasureItem)
        QP_MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
        QP_MESSAGE_HANDLER(WM_CONV_CHILDREN_MADE, OnChildrenMade)
        QP_MESSAGE_HANDLER(WM_CONV_FIRST_SHOW, OnFirstShow)
        QP_MESSAGE_HANDLER(WM_CONV_FLASH, OnFlash)
        QP_MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        QP_MESSAGE_HANDLER(kFindDialogClosed, OnFindClosed)
        QP_MESSAGE_HANDLER(WM_CONV_CAN_DROP_CONTACTS, OnCanDropContacts)
        QP_MESSAGE_HANDLER(WM_CONV_CONTACTS_DROPPED, OnContactsDropped)
        QP_MESSAGE_HANDLER(WM_CONV_FILE_DROPPED, OnFileDropped)
        QP_MESSAGE_HANDLER(kPickerClosed, OnPickerClosed)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLeftButtonDown)
        QP_COMMAND_ID_HANDLER(ID_SEND_COMPOSED, OnSendCommand)
        QP_COMMAND_ID_HANDLER(ID_SEND_MESSAGE, OnEnterCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_CLOSE, OnCloseCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_ALWAYS_ON_TOP, OnViewCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_TIMESTAMPS, OnViewCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_TIMESTAMPS_KEY, OnViewCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_TOOLBAR, OnViewCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_CONTROL_PANEL, OnViewCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_INVITE, OnInviteCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_PARTICIPANT_INFO, OnParticipantInfoCommand)
        QP_MESSAGE_HANDLER(WM_CAPTION_PANE_TOGGLED, OnPaneToggled)
        QP_COMMAND_RANGE_HANDLER(ID_EMOTICON_FIRST, ID_EMOTICON_LAST, OnEmoticonCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_CLOSE_KEY, OnCloseCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_CLOSE_KEY2, OnCloseCommand)
        QP_COMMAND_RANGE_HANDLER(ID_CONV_UNDO, ID_CONV_FONT, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_UNDO_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_CUT_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_COPY_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_PASTE_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_DELETE_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SELECT_ALL_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_LINE_BREAK, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_LINE_BREAK_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SEND_KEY, OnEditCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SEND_KEY2, OnEditCommand)
        QP_COMMAND_RANGE_HANDLER(ID_FORMAT_BOLD, ID_FORMAT_UNDERLINE, OnFormatToggle)
        QP_COMMAND_RANGE_HANDLER(ID_CONV_BOLD_KEY, ID_CONV_UNDERLINE_KEY, OnFormatToggle)
        QP_COMMAND_RANGE_HANDLER(ID_TEXT_COLOR_AUTO, ID_TEXT_COLOR_LAST, OnColorCommand)
        QP_COMMAND_RANGE_HANDLER(ID_CONV_ZOOM_FIRST, ID_CONV_ZOOM_FIRST + 4, OnZoomCommand)
        QP_COMMAND_ID_HANDLER(IDC_FONT_NAME_BOX, OnToolbarBox)
        QP_COMMAND_ID_HANDLER(IDC_FONT_SIZE_BOX, OnToolbarBox)
        QP_COMMAND_ID_HANDLER(ID_FORMAT_OVERFLOW, OnOverflowCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_HELP, OnHelpCommand)
        QP_COMMAND_ID_HANDLER(ID_HELP_ABOUT, OnHelpCommand)
        QP_COMMAND_ID_HANDLER(ID_EMOTICON_MENU, OnEmoticonPickerCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_CONTEXT_MENU, OnContextMenuKey)
        QP_COMMAND_ID_HANDLER(ID_CONV_FOCUS_BACK, OnFocusCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_FOCUS_NEXT, OnFocusCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_INSERT_TAB, OnInsertTabCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_ADD_TO_CONTACTS, OnAddToContactsCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_EMAIL, OnEmailCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_FEEDBACK, OnFeedbackCommand)
        QP_COMMAND_RANGE_HANDLER(kPluginCommandFirst, kPluginCommandLast, OnPluginCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SAVE, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SAVE_KEY, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SAVE_AS, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SAVE_TO_SYNC, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_OPEN, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_OPEN_KEY, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_PRINT, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_PRINT_KEY, OnTranscriptCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SEND_FILE, OnSendFileCommand)
        QP_COMMAND_ID_HANDLER(ID_CONV_SEND_SYNC_FILE, OnSendFileCommand)
    // The header, margins, rules and splitters (statics subclassed under their own maps).
    QP_ALT_MSG_MAP(kHeaderMap)
        QP_MESSAGE_HANDLER(WM_PAINT, OnHeaderPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnHeaderClick)
    QP_ALT_MSG_MAP(kLeftMarginMap)
        QP_MESSAGE_HANDLER(WM_PAINT, OnLeftMarginPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    QP_ALT_MSG_MAP(kRightMarginMap)
        QP_MESSAGE_HANDLER(WM_PAINT, OnRightMarginPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    QP_ALT_MSG_MAP(kSplitterMap)
        QP_MESSAGE_HANDLER(WM_SETCURSOR, OnSplitterCursor)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnSplitterDown)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnSplitterMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnSplitterUp)
    QP_ALT_MSG_MAP(kPanelSplitterMap)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPanelSplitterPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_SETCURSOR, OnSplitterCursor)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnPanelSplitterDown)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnPanelSplitterMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnSplitterUp)
    QP_ALT_MSG_MAP(kSidePanelMap)
        QP_MESSAGE_HANDLER(WM_PAINT, OnSidePanelPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    QP_ALT_MSG_MAP(kComposeMap)
        QP_MESSAGE_HANDLER(WM_KEYUP, OnComposeKeyUp)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnComposeButtonUp)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnViewContextMenu)
        QP_MESSAGE_HANDLER(WM_INITMENUPOPUP, OnComposeMenuPopup)
        QP_COMMAND_RANGE_HANDLER(ID_CONV_UNDO, ID_CONV_FONT, OnComposeMenuCommand)
    QP_ALT_MSG_MAP(kTranscriptMap)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnViewContextMenu)
        QP_MESSAGE_HANDLER(WM_INITMENUPOPUP, OnTranscriptMenuPopup)
        QP_COMMAND_RANGE_HANDLER(ID_CONV_UNDO, ID_CONV_FONT, OnTranscriptMenuCommand)
    QP_END_MSG_MAP()

    // Map numbers of the subclassed children.
    static constexpr DWORD kHeaderMap = 1;
    static constexpr DWORD kLeftMarginMap = 2;
    static constexpr DWORD kRightMarginMap = 3;
    static constexpr DWORD kSplitterMap = 4;
    static constexpr DWORD kPanelSplitterMap = 5;
    static constexpr DWORD kSidePanelMap = 6;
    static constexpr DWORD kComposeMap = 7;
    static constexpr DWORD kTranscriptMap = 8;

  protected:
    qpcom::WindowClass& WindowClassInfo() override;
    // The conversation list deletes the object.
    void OnFinalMessage(HWND) override {}

  private:
    // A subclassed static child routed to one of this window's maps.
    class Child : public qpcom::ContainedWindow {
      public:
        Child(qpcom::MessageMap* owner, DWORD map) : ContainedWindow(owner, map) {}
        // Creates a "static" child and subclasses it (map 0: only created).
        HWND Make(HWND parent, DWORD style, int id, bool subclass);
    };

    // Window life (conversation_window.cpp).
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenu(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMeasureItem(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnChildrenMade(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnFirstShow(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCanDropContacts(UINT, WPARAM, LPARAM, BOOL&) { return CanInvite() ? 1 : 0; }
    // Contacts dropped on the transcript (lParam the data object): the dragged rows' contacts are invited
    // (conversation_drop.cpp).
    LRESULT OnContactsDropped(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCloseCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnInviteCommand(WORD, WORD, HWND, BOOL&);
    // The information dialog of the selected participant, else of the first participant record when the
    // user's list finds that person (conversation_participant_info.cpp).
    LRESULT OnParticipantInfoCommand(WORD, WORD, HWND, BOOL&);
    // The control panel's panes (conversation_control_panel.cpp): made inside the panel, placed after a
    // caption was clicked or the panel changed size.
    bool CreateControlPanelPanes();
    void ArrangeControlPanel(long width, long height);
    LRESULT OnPaneToggled(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEmoticonCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnEmoticonPickerCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnPickerClosed(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLeftButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    void CreateChildren();
    void ReadViewSettings();
    void SaveViewSettings();
    void PrepareMenu();
    void ApplyComposeFont();
    void OpenLink(HWND from, const ENLINK& link);

    // Layout and painting (conversation_layout.cpp).
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSizing(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnSysCommand(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSysColorChange(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCtlColorStatic(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHeaderClick(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnLeftMarginPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRightMarginPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPanelSplitterPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSidePanelPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSplitterCursor(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSplitterDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSplitterMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSplitterUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPanelSplitterDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPanelSplitterMove(UINT, WPARAM, LPARAM, BOOL&);
    void PaintBands(HWND child, COLORREF color, COLORREF band, int bandWidth);
    void BeginDrag(HWND splitter, bool panel);
    long DragDelta(bool vertical, POINT* now) const;
    void MakeBrushes();
    void ForgetPaintCaches();
    void DrawHeader(HDC dc, const RECT& client);
    COLORREF FrameColor() const;
    void RepaintChildren();

    // Commands (conversation_commands.cpp).
    LRESULT OnEditCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnFormatToggle(WORD, WORD, HWND, BOOL&);
    LRESULT OnColorCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnZoomCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnToolbarBox(WORD, WORD, HWND, BOOL&);
    LRESULT OnOverflowCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnHelpCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnFocusCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnInsertTabCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnEmailCommand(WORD, WORD, HWND, BOOL&);
    // Opens the configured feedback page with the shell, when it is a web link.
    LRESULT OnFeedbackCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnAddToContactsCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnFindClosed(UINT, WPARAM, LPARAM, BOOL&);
    // The compose box or transcript when it has the focus, else null.
    CRichEditCtl* FocusedView();
    void EnableEditItems(HMENU menu);
    void OpenFind();
    // Where the keyboard focus is, for the focus-cycling keys.
    enum class FocusPlace { kCompose, kToolbar, kTranscript, kParticipants, kElsewhere };
    FocusPlace WhereIsFocus() const;
    void FocusPlaceOf(FocusPlace place);

    // Menus (conversation_menus.cpp).
    LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnViewContextMenu(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnComposeMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTranscriptMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnComposeMenuCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnTranscriptMenuCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnContextMenuKey(WORD, WORD, HWND, BOOL&);
    LRESULT OnPluginCommand(WORD, WORD, HWND, BOOL&);
    // Shows the compose box's menu (452) or the transcript's (451) at `at` (screen), owned by that view.
    void ShowViewMenu(CRichEditCtl& view, POINT at);
    // Builds the emoticon submenu of the Edit menu when emoticons are on, removes it when they are off.
    void SyncEmoticonMenu(HMENU bar);
    // Enables or greys the Edit menu's emoticon item (`menu`: the bar or the Edit menu itself).
    void EnableEmoticonItem(HMENU menu, bool on);

    // Sending (conversation_send.cpp).
    LRESULT OnSendCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnEnterCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnComposeKeyUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnComposeButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    bool OnComposeChar(const MSGFILTER& filter);
    void SyncToolbarWithCaret();
    void PlayOutSound();
    // Hands the typing state to the notifier and wakes it.
    void NotifyTyping(long state);

    // Receiving (conversation_receive.cpp).
    LRESULT OnFlash(UINT, WPARAM, LPARAM, BOOL&);
    void WriteNotice(IQPContact* contact, UINT textId, DATE time);
    void TakeLoggedState();
    // Reads the conference's logged flag again and shows it.
    void ShowLogged();
    void NotePresenceChange(int state, const std::wstring& name);
    void PlayIncomingSound(bool own, bool firstMessage);
    // The status bar's line of when the last message or offer came (string 67 with its date and time).
    void ShowArrivalTime(DATE time);
    void PicturesFrom(long start);

    // Saved conversations and file offers (conversation_transcript.cpp, conversation_files.cpp).
    LRESULT OnTranscriptCommand(WORD, WORD, HWND, BOOL&);
    LRESULT OnSendFileCommand(WORD, WORD id, HWND, BOOL&);
    LRESULT OnFileDropped(UINT, WPARAM, LPARAM, BOOL&);
    // Writes the file, telling the user when it could not be written; true when written.
    bool SaveAndReport(const std::wstring& path);
    // A file dialog over this window: `filter` (see FileFilter), the file buffer of `chars` characters,
    // the starting folder (empty: the dialog's own), the title and the flags.
    OPENFILENAMEW FileDialog(const std::wstring& filter, wchar_t* file, DWORD chars, const std::wstring& folder,
                             const std::wstring& title, DWORD flags) const;
    // A file dialog's filter: each entry's name (a string id) and pattern, then the empty entry.
    static std::wstring FileFilter(std::initializer_list<std::pair<UINT, const wchar_t*>> entries);
    void EnableTranscriptItems(HMENU menu);

    // Participants (conversation_people.cpp).
    void BuildRecords();
    void AddParticipantRecord(IQPContact* contact, bool invited);
    // The record of the other party of a two-party conversation, or null.
    CConversationParticipant* OtherParty();

    // The conference and the user.
    qpcom::ComPtr<IQPConference> conference_;
    std::wstring ownUserId_;
    std::wstring ownName_;
    QPPresenceState ownPresence_ = QPPrsOffline;
    bool multi_ = false;
    bool labMode_ = false;

    CConversationParticipantList participants_;
    CMessageHistory history_;
    CFileOfferList fileOffers_;
    CTypingNotifier typingNotifier_;
    SharedText ownNameText_;

    // Children.
    Child header_{this, kHeaderMap};
    CMessageView transcript_{this, kTranscriptMap};
    CConversationSidePanel sidePanel_{this, kSidePanelMap};
    Child sideRule_{this, 0};
    Child splitter_{this, kSplitterMap};
    Child leftMargin_{this, kLeftMarginMap};
    Child rightMargin_{this, kRightMarginMap};
    Child bottomRule_{this, 0};
    CComposeBox compose_{this, kComposeMap};
    std::unique_ptr<CFormatToolbar> toolbar_;
    Child controlPanel_{this, 0};
    Child panelSplitter_{this, kPanelSplitterMap};
    HWND statusBar_ = nullptr;
    CConversationStatusPanel statusPanel_;
    CConversationParticipantsPane participantsPane_;
    CActionBar actionBar_;
    CEmoticonPicker picker_;
    HMENU menu_ = nullptr;
    HMENU emoticonMenu_ = nullptr;
    CPluginMenuMap pluginMenu_;
    std::unique_ptr<CRadioChoiceDlg> find_;

    // View state.
    bool showTimestamp_ = false;
    bool showToolbar_ = true;
    bool showPanel_ = false;
    bool alwaysOnTop_ = false;
    int zoom_ = 3;
    std::wstring savePath_;  // the remembered folder, with its backslash
    std::wstring saveName_;  // the file name last chosen in a save dialog
    bool savedOnce_ = false;
    bool saveForbidden_ = false;

    // Compose font.
    std::wstring composeFace_;
    int composePoints_ = 10;

    // Connection and flags.
    bool disconnected_ = false;
    bool logged_ = false;
    bool secure_ = false;
    bool arrivedWhileMinimised_ = false;
    bool presenceSeen_ = false;
    bool otherPartyOffline_ = false;
    bool closeRefused_ = false;
    bool destroyed_ = false;
    bool flashOn_ = false;
    bool pickerShown_ = false;
    UINT_PTR typingTimer_ = 0;
    UINT_PTR flashTimer_ = 0;


    // Sizes.
    long panelWidth_ = 150;
    long composeHeight_ = 0;
    int panelButtonWidth_ = 0;
    RECT lastRect_{};
    bool draggingSplitter_ = false;
    bool draggingPanel_ = false;
    POINT dragStart_{};

    // Paint resources.
    CGdiHandle faceBrush_, workspaceBrush_, infoBrush_, windowBrush_, whiteBrush_;
    COLORREF faceColor_ = 0, workspaceColor_ = 0, infoColor_ = 0, windowColor_ = 0;
    COLORREF captionBack_ = 0, captionText_ = 0xFFFFFF;
    CGdiHandle headerFont_;
    CGdiHandle headerCache_;
    RECT headerCacheRect_{};
};

// Opens the client's help file ("QPCL" + language [+ country] + ".CHM" beside the program) owned by
// `owner`; tells the user (string 111) when it does not open.
void ShowHelpFile(HWND owner);

}  // namespace qpcl
