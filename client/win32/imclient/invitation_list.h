// CInvitationList: the invitations waiting for the main window, one invitation dialog each, in the order
// they came. The main window appends a dialog for every invitation (also one it accepts at once, which
// never gets a window) and takes it out again when it has accepted or declined it; log-out, a session
// ended elsewhere and the end of the main window destroy them all unanswered. The list owns the dialog
// objects. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "client/win32/IMSession/session_types.h"
#include "client/win32/imclient/invitation_dialog.h"

namespace qpcl {

class CInvitationList {
  public:
    // The process's list (made on first use, emptied at exit).
    static CInvitationList& Global();

    CInvitationList() = default;
    CInvitationList(const CInvitationList&) = delete;
    CInvitationList& operator=(const CInvitationList&) = delete;
    ~CInvitationList() { DestroyAll(); }

    // The dialog becomes the last entry.
    void Append(std::unique_ptr<CInvitationDlg> dialog);
    // The first dialog holding the same conference (the very object, else as the provider compares them),
    // or null; dialogs without a conference are skipped, with or without a window.
    CInvitationDlg* FindByConference(IQPConference* conference);
    // Takes `dialog` out of the list and hands it to the caller; null when it is not listed.
    std::unique_ptr<CInvitationDlg> Remove(CInvitationDlg* dialog);
    // Destroys every dialog's window, removes and deletes every entry from the head on; 1.
    int DestroyAll();

    int Count() const { return static_cast<int>(dialogs_.size()); }
    CInvitationDlg* At(int index) const { return dialogs_.at(static_cast<size_t>(index)).get(); }

  private:
    std::vector<std::unique_ptr<CInvitationDlg>> dialogs_;
};

}  // namespace qpcl
