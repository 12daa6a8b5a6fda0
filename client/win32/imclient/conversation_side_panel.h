// CConversationSidePanel: the strip under a conversation's transcript that names, in short lines, the
// invited contacts, the participants who are away, busy, idle or offline, and the user's own state when
// it is not available. Names are kept per kind in order of arrival; the lines are rebuilt after every
// change. The panel is a static child of the conversation window, which routes its paint message here
// and gives it the height it asks for. Main thread.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "client/win32/imclient/bitmap_image.h"
#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/window.h"

namespace qpcl {

class CConversationSidePanel : public qpcom::ContainedWindow {
  public:
    // Kinds of names and of the own state.
    enum Kind { kAvailable = 1, kAway = 2, kBusy = 3, kOffline = 4, kInvited = 5, kIdle = 6, kAppearOffline = 7 };

    // The panel's messages go to `owner`'s map `mapId`.
    CConversationSidePanel(qpcom::MessageMap* owner, DWORD mapId) : ContainedWindow(owner, mapId) {}
    // Takes the strip and its cell count and makes the panel's font (call once the window exists).
    void Create(UINT stripId, int cells);

    // State moves by a participant's presence (the name leaves the other three state kinds).
    void MoveToAway(const std::wstring& name) { MoveTo(kAway, name); }
    void MoveToBusy(const std::wstring& name) { MoveTo(kBusy, name); }
    void MoveToIdle(const std::wstring& name) { MoveTo(kIdle, name); }
    void MoveToOffline(const std::wstring& name) { MoveTo(kOffline, name); }
    void RemoveFromStates(const std::wstring& name);
    // Picks the move for a presence state (QPPrsUnknown and QPPrsBlocked change nothing).
    void TakePresence(int presence, const std::wstring& name);
    void AddInvitee(const std::wstring& name);
    // Removes an invitee line's name; the caller rebuilds.
    void RemoveInvitee(const std::wstring& name);
    // The own state's kind from the user's presence; other states leave it.
    void SetOwnPresence(int presence);
    int OwnKind() const { return ownKind_; }

    // Recomputes the six lines and measures them.
    void Rebuild();
    // The height needed to show every line at client width `width`.
    int GetNeededHeight(int width);
    bool HasContent() const;
    void OnPaint();

    // The lines in drawing order: invited, away, busy, idle, offline, own state.
    const std::array<std::wstring, 6>& Lines() const { return lines_; }
    const std::vector<std::wstring>& Names(Kind kind) const { return names_[kind]; }

  private:
    void MoveTo(Kind kind, const std::wstring& name);
    static bool AddName(std::vector<std::wstring>& list, const std::wstring& name);
    static bool RemoveName(std::vector<std::wstring>& list, const std::wstring& name);
    void MeasureCells();
    int LineHeight(int line, int width) const;

    std::array<std::vector<std::wstring>, 8> names_;
    int ownKind_ = kAvailable;
    std::array<std::wstring, 6> lines_;
    std::array<SIZE, 6> sizes_{};
    CGdiHandle font_;
    UINT stripId_ = 0;
    int cells_ = 7;
    int cellWidth_ = 0;
    int cellHeight_ = 0;
};

}  // namespace qpcl
