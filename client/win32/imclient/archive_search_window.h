// CArchiveSearchWnd: the window (dialog 440 of the language library, modeless, no owner) in which a user
// with the archive right searches the conversation archive: the criteria dialog defines each search,
// the window lists the sessions found 100 at a time (list 441), shows the selected one with the keyword
// highlighted (view 442), and saves or prints a session or the list. It owns the archive user of the
// archive log-in and logs it out when it is destroyed; the object deletes itself after its window's
// last message. Created off screen and shown only once the first criteria are accepted; a first Cancel
// destroys it. Main thread; a running search dispatches the thread's messages between its polls.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/archive_criteria.h"
#include "client/win32/imclient/archive_view.h"
#include "client/win32/imclient/gdi_handle.h"
#include "client/win32/imclient/resource_ids.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dialog.h"

namespace qpcl {

// One archived event as it is rendered or written.
struct ArchiveEventRecord {
    QPEventType type = QPEventUnknown;
    DATE time = 0;
    std::wstring source;
    std::wstring target;  // invitations only
    std::wstring text;
};

class CArchiveSearchWnd : public qpcom::Dialog {
  public:
    // Takes a reference of its own to `archiveUser` (the archive session's user).
    explicit CArchiveSearchWnd(IQPUser* archiveUser);
    ~CArchiveSearchWnd() override;

    // Creates the window (off screen; it opens the criteria dialog at once); null on failure, and then
    // the caller still owns the object.
    HWND Open();
    // Set by the main window when the client is ending while a search runs: once the window closes it
    // asks the main window to exit.
    void SetExitAfterClose(bool on) { exitAfterClose_ = on; }
    bool Busy() const { return busy_; }

    // For tests and the fetch of all sessions: the state of the listed page.
    const ArchiveSearchCriteria& Criteria() const { return criteria_; }
    long EndIndex() const { return endIndex_; }
    long TotalHits() const { return totalHits_; }
    long PageSize() const { return pageSize_; }
    IQPArcSessionSummary* CurrentSummary() const { return currentSummary_; }
    CArchiveView& View() { return view_; }

    // The text of a saved session: title line, participants line (string 106, ", "), string 96 with the
    // start time, then each event's source and time, its text, an empty line (CR LF line ends).
    std::wstring BuildSessionText(IQPArcSessionSummary* summary);
    // The plain text of an event as the saved session shows it.
    static std::wstring FormatEventText(const ArchiveEventRecord& event);
    // Writes `text` to `path` as UTF-8 with EF BB BF and no terminating zero; false (reported with the
    // system's message) when it cannot be created or written.
    static bool WriteTextFile(const std::wstring& path, const std::wstring& text);
    // The session-list file of `summaries` (one TAB-separated record each); false as WriteTextFile.
    static bool WriteSessionList(const std::wstring& path, const std::vector<IQPArcSessionSummary*>& summaries);

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        QP_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_INITMENU, OnInitMenu)
        QP_MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
        QP_MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
        QP_MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
        QP_MESSAGE_HANDLER(WM_LBUTTONDOWN, OnButtonDown)
        QP_MESSAGE_HANDLER(WM_LBUTTONUP, OnButtonUp)
        QP_MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
        QP_MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_NEW_SEARCH, OnNewSearch)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_NEXT, OnNext)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_PREVIOUS, OnPrevious)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_STOP, OnStop)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_SAVE_SESSION, OnSaveSession)
        QP_COMMAND_ID_HANDLER(ID_CONV_SAVE_KEY, OnSaveSession)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_SAVE_LIST, OnSaveList)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_PRINT_SESSION, OnPrintSession)
        QP_COMMAND_ID_HANDLER(ID_CONV_PRINT_KEY, OnPrintSession)
        QP_COMMAND_ID_HANDLER(ID_ARCHIVE_PRINT_LIST, OnPrintList)
        QP_COMMAND_ID_HANDLER(ID_CONV_COPY_KEY, OnCopy)
        QP_COMMAND_ID_HANDLER(ID_CONV_COPY, OnViewCopy)
        QP_COMMAND_ID_HANDLER(ID_CONV_SELECT_ALL, OnViewSelectAll)
        QP_COMMAND_ID_HANDLER(ID_CONV_HELP, OnHelp)
        QP_COMMAND_ID_HANDLER(ID_HELP_ABOUT, OnAbout)
        QP_COMMAND_ID_HANDLER(IDCANCEL, OnClose)
        QP_COMMAND_ID_HANDLER(ID_CONV_CLOSE, OnClose)
        QP_COMMAND_ID_HANDLER(ID_CONV_CLOSE_KEY, OnClose)
    QP_END_MSG_MAP()

  protected:
    void OnFinalMessage(HWND) override;

  private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenu(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCtlColorStatic(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnButtonDown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnButtonUp(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnContextMenu(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNewSearch(WORD, WORD, HWND, BOOL&);
    LRESULT OnNext(WORD, WORD, HWND, BOOL&);
    LRESULT OnPrevious(WORD, WORD, HWND, BOOL&);
    LRESULT OnStop(WORD, WORD, HWND, BOOL&);
    LRESULT OnSaveSession(WORD, WORD, HWND, BOOL&);
    LRESULT OnSaveList(WORD, WORD, HWND, BOOL&);
    LRESULT OnPrintSession(WORD, WORD, HWND, BOOL&);
    LRESULT OnPrintList(WORD, WORD, HWND, BOOL&);
    LRESULT OnCopy(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewCopy(WORD, WORD, HWND, BOOL&);
    LRESULT OnViewSelectAll(WORD, WORD, HWND, BOOL&);
    LRESULT OnHelp(WORD, WORD, HWND, BOOL&);
    LRESULT OnAbout(WORD, WORD, HWND, BOOL&);
    LRESULT OnClose(WORD, WORD, HWND, BOOL&);

    // Window parts (archive_search_window.cpp).
    void CreateToolbar();
    void CreateStatusBar();
    void LayOut();
    void MoveSplit(int dy);
    void CenterAnimation();
    void ShowAnimation(bool show);
    void SetStatusText(const std::wstring& text);
    void EnableButton(UINT command, bool on);
    bool ButtonEnabled(UINT command) const;
    // The searching state (idle false) or the idle state (idle true) of the buttons and menu items.
    void SetBusy(bool idle);

    // Searching (archive_search_run.cpp).
    void RunSearch();
    // The next batch of the current search, or null when there is none (failure, Stop, close).
    qpcom::ComPtr<IQPArchivedResult> WaitForResult();
    void ViewSelectedSession(int row);
    void ShowSession(IQPArcSession* session);
    // 0 when the view is full (the rendering stops), else 1.
    int RenderEvent(const ArchiveEventRecord& event);

    // Saving and printing (archive_session_files.cpp).
    // The sessions of the list to save or print: the rows, or every session of the search fetched under
    // the searching dialog. False when the fetch was cancelled or could not be made (reported).
    bool CollectSessions(std::vector<qpcom::ComPtr<IQPArcSessionSummary>>* sessions);
    bool FetchAllResults(std::vector<qpcom::ComPtr<IQPArcSessionSummary>>* sessions);
    bool AskSavePath(std::wstring* path);
    void PrintResults(const std::vector<IQPArcSessionSummary*>& sessions);

    qpcom::ComPtr<IQPUser> archiveUser_;
    qpcom::ComPtr<IQPArchiveSearch> search_;
    ArchiveSearchCriteria criteria_;
    long pageSize_ = 0;
    long endIndex_ = 0;
    long totalHits_ = 0;
    IQPArcSessionSummary* currentSummary_ = nullptr;  // the selected row's (the row owns it)
    bool busy_ = false;
    bool stopRequested_ = false;
    bool closePending_ = false;
    bool exitAfterClose_ = false;
    bool positioned_ = false;
    bool dragging_ = false;
    POINT dragPoint_{};
    HWND list_ = nullptr;
    HWND splitter_ = nullptr;
    HWND animation_ = nullptr;
    HWND statusBar_ = nullptr;
    HWND rebar_ = nullptr;
    HWND toolbar_ = nullptr;
    HMENU menu_ = nullptr;
    CArchiveView view_;
    CGdiHandle font_;
    HBRUSH faceBrush_ = nullptr;  // the system's, not deleted
};

}  // namespace qpcl
