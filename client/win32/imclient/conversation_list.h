// CConversationList: every conversation window the client opened, in the order they were appended. The
// main window's event handlers find a conversation's window through it (by conference, by the other
// party's user ID, or from a two-party conference), it passes presence, typing, colour and connection
// changes to every window, closes or destroys them all, and places a new window off the others. It owns
// the window objects: a closed window stays listed (found by no look-up) until the next purge. Main
// thread only.
#pragma once

#include <windows.h>

#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/conversation_rules.h"

namespace qpcl {

class CConversationWnd;

class CConversationList {
  public:
    static CConversationList& Global();

    CConversationList() = default;
    CConversationList(const CConversationList&) = delete;
    CConversationList& operator=(const CConversationList&) = delete;
    // Closes every window; the objects of windows that refused stay with their windows.
    ~CConversationList();

    // The live window whose conference is the same conference (as the provider compares them), or null.
    CConversationWnd* FindByConference(IQPConference* conference);
    // The live window with one or two participants of whom one is the user `userId` resolves to (by
    // directory name), or null; null without a logged-in user or for an unknown user.
    CConversationWnd* FindByUserID(const wchar_t* userId);
    // The live one-to-one window of a conference's other party: the first participant that is not the
    // user `ownUserId`; null for a conference of more than two.
    CConversationWnd* FindOneToOneByConference(const wchar_t* ownUserId, IQPConference* conference);
    // 1 when a listed window not yet destroyed has `hwnd`, else 0.
    int IsConversationWindow(HWND hwnd);
    // Moves `rect` (screen coordinates) off the other live windows and keeps it on the screen.
    void PlaceNewWindow(HWND own, RECT* rect);

    // The window becomes the last entry; the list owns the object from now on.
    void Append(CConversationWnd* window);
    // Deletes the objects of destroyed windows.
    void PurgeClosed();
    // Sends every window WM_CLOSE in turn; stops at the first that refuses (0), else 1 with the list empty.
    int CloseAll();
    // Destroys every window (with `ask`, after its close; without, silently) and deletes the objects; 1.
    int DestroyAll(bool ask);

    // Broadcasts to the live windows.
    void SetAllDisconnected(bool lost);
    void RefreshAll();
    void RepaintAll();
    void NotifyStartedTyping(IQPConference* conference, IQPContact* contact);
    void NotifyStoppedTyping(IQPConference* conference);
    int UpdatePresence(IQPContact* contact);

    int Count() const { return static_cast<int>(windows_.size()); }
    CConversationWnd* At(int index) const { return windows_.at(static_cast<size_t>(index)); }
    std::vector<CConversationWnd*> LiveWindows() const;

  private:
    static bool IsLive(const CConversationWnd* window);
    // Whether the window's conference is `conference` (as the provider compares them).
    static bool HoldsConference(const CConversationWnd* window, IQPConference* conference);
    // The live windows holding `conference`, in order.
    std::vector<CConversationWnd*> WindowsOf(IQPConference* conference) const;
    // Waits (at most two seconds) until a window's typing worker has ended, then deletes the object.
    static void DeleteWindow(CConversationWnd* window);

    std::vector<CConversationWnd*> windows_;
};

// The same as CConversationList::Global().UpdatePresence (the main window's presence handler).
int UpdatePresenceInConversations(IQPContact* contact);

}  // namespace qpcl
