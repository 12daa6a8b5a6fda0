// CConversationParticipantsPane: the pane at the top of a conversation's control panel, a caption band
// (string 890) over a contact list in participants mode that shows every participant but the user,
// with presence, the invited contacts marked until they join, and the selection the participant
// commands use. The conversation window gives it the user's own ID, its participant records and the
// conference before creating it. Main thread.
#pragma once

#include <windows.h>

#include <string>

#include "client/win32/imclient/contact_list.h"
#include "client/win32/imclient/gdi_handle.h"
#include "platform/com/com_ptr.h"
#include "platform/com/window.h"

namespace qpcl {

class CConversationParticipantList;
class CPtrList;

inline constexpr int kPaneCaptionHeight = 22;

class CConversationParticipantsPane : public qpcom::WindowImpl {
  public:
    void Prepare(const std::wstring& ownUserId, CConversationParticipantList* participants,
                 IQPConference* conference);
    // A child of `parent` (style 0x56000000); null on failure.
    HWND CreatePane(HWND parent, const RECT& rect);
    void SetConference(IQPConference* conference);
    void SetCaptionColors(COLORREF background, COLORREF text);
    void SetBackColor(COLORREF color);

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
        QP_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        QP_MESSAGE_HANDLER(WM_SIZE, OnSize)
        QP_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        QP_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
        QP_MESSAGE_HANDLER(WM_USER + 9, OnRefill)
    QP_END_MSG_MAP()

  protected:
    qpcom::WindowClass& WindowClassInfo() override;

  private:
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnRefill(UINT, WPARAM, LPARAM, BOOL&);
    void Fill();

    CContactListWnd list_;
    std::wstring ownUserId_;
    CConversationParticipantList* participants_ = nullptr;
    qpcom::ComPtr<IQPConference> conference_;
    COLORREF captionBack_ = 0xC2A66E;
    COLORREF captionText_ = 0xFFFFFF;
    COLORREF back_ = 0xFFFFFF;
    CGdiHandle captionFont_;
};

}  // namespace qpcl
