// CClientFacade: the one narrow way for code outside the main window (automation, command texts, the
// settings, later windows) to ask the main window for something: requests that open user interface
// are posted as commands or WM_QP_* messages and run later on the main thread; reads are direct calls.
// One per run, created by the main run once the main window exists and reachable process-wide until
// the message loop ends. Later windows add the rows they answer. Main thread.
#pragma once

#include <windows.h>

#include "client/win32/IMSession/session_types.h"

namespace qpcl {

class CClientFacade {
  public:
    explicit CClientFacade(HWND mainWindow);
    ~CClientFacade();
    CClientFacade(const CClientFacade&) = delete;
    CClientFacade& operator=(const CClientFacade&) = delete;

    // The run's facade, or null outside the main run.
    static CClientFacade* Current();

    // The main window while it is a live window, else null.
    HWND GetMainHwnd() const;
    // Posts command 557: log in with the default settings.
    void LogIn() const;
    // Posts command 32775: closes every conversation and the main window.
    void Exit() const;
    // Posts WM_QP_OPTIONS with the options page.
    void ShowOptions(int page) const;
    // Removes the main window's activity hook and, with `install`, installs it again.
    void ResetActivityHook(bool install) const;
    // The system's answer whether a network is connected; 1 when its library or entry is missing.
    static int IsNetworkAlive();

    // Post WM_QP_ACCEPT_INVITATION / WM_QP_REJECT_INVITATION with `conference`, which the caller keeps
    // alive until the main window has handled it (the invitation list does).
    void JoinConversation(IQPConference* conference) const;
    void RejectConversation(IQPConference* conference) const;

    // The main window's contact list pane, or null.
    static class CContactListWnd* GetContactList();
    // Stores the main contact list's sort and filter modes as "Sort" and "Filter".
    void SaveViewOptions() const;

    // For the contact-list import. CreateFolder: the main contact list creates folder `name` (message 815
    // when the user may not change the list); 1 on success, 0 without a list or on failure. ExpandFolder:
    // `expand` non-zero expands folder `name` of the main contact list, else collapses it.
    // RedrawContactLists: every contact list rereads its rows and repaints.
    int CreateFolder(const wchar_t* name) const;
    void ExpandFolder(const wchar_t* name, long expand) const;
    void RedrawContactLists() const;

  private:
    void Post(UINT message, WPARAM wParam, LPARAM lParam) const;

    HWND main_;
};

}  // namespace qpcl
