// CConversationParticipantsPane: the pane at the top of a conversation's control panel, a caption pane
// (caption_pane.h; caption string 890) hosting a contact list in participants mode that shows every
// participant but the user, with presence, the invited contacts marked until they join, and the
// selection the participant commands use. The conversation window gives it the user's own ID, its
// participant records and the conference, and sets the caption pane's fields, before creating it.
// Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/caption_pane.h"
#include "client/win32/imclient/contact_list.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

class CConversationParticipantList;
class CPtrList;

inline constexpr int kPaneCaptionHeight = 22;

class CConversationParticipantsPane : public CCaptionPane {
  public:
    void Prepare(const std::wstring& ownUserId, CConversationParticipantList* participants,
                 IQPConference* conference);
    void SetConference(IQPConference* conference);

    void AddContact(IQPContact* contact);
    void SetInvitedMark(IQPContact* contact, bool on);
    void RemoveContact(IQPContact* contact);
    IQPContact* GetSingleSelectedContact();
    IQPContact* GetNextSelectedContact(bool restart);
    int GetSelectedCount();
    void FocusList();
    void Repaint();
    // Appends a new copy (a wchar_t array the caller frees with delete[]) of the shown name of every row
    // whose presence is invalid or offline.
    void CollectOffline(CPtrList& names);
    CContactListWnd& List() { return list_; }

    QP_BEGIN_MSG_MAP()
        QP_MESSAGE_HANDLER(WM_CREATE, OnPaneCreate)
        QP_MESSAGE_HANDLER(WM_USER + 9, OnRefill)
        QP_MESSAGE_HANDLER(WM_USER + 25, OnShowProperties)
        QP_CHAIN_MSG_MAP(CCaptionPane)
    QP_ALT_MSG_MAP(2)
        QP_CHAIN_MSG_MAP(CCaptionPane)
    QP_END_MSG_MAP()

  private:
    LRESULT OnPaneCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRefill(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShowProperties(UINT, WPARAM, LPARAM, BOOL&);
    void Fill();

    CContactListWnd list_;
    std::wstring ownUserId_;
    CConversationParticipantList* participants_ = nullptr;
    qpcom::ComPtr<IQPConference> conference_;
};

}  // namespace qpcl
