// The conversation's participants pane (conversation_participants_pane.h).
#include "client/win32/imclient/conversation_participants_pane.h"

#include <algorithm>

#include "client/win32/imclient/contact_tree_item.h"
#include "client/win32/imclient/conversation_participant.h"
#include "client/win32/imclient/conversation_rules.h"
#include "client/win32/imclient/resource_ids.h"
#include "client/win32/imclient/resource_text.h"
#include "client/win32/imclient/ui_font.h"

namespace qpcl {

qpcom::WindowClass& CConversationParticipantsPane::WindowClassInfo()
{
    static qpcom::WindowClass cls{L"QPParticipants", 0, LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)),
                                  nullptr};
    return cls;
}

void CConversationParticipantsPane::Prepare(const std::wstring& ownUserId, CConversationParticipantList* participants,
                                            IQPConference* conference)
{
    ownUserId_ = ownUserId;
    participants_ = participants;
    conference_ = conference;
}

HWND CConversationParticipantsPane::CreatePane(HWND parent, const RECT& rect)
{
    return Create(parent, rect, nullptr, 0x56000000);
}

void CConversationParticipantsPane::SetConference(IQPConference* conference)
{
    conference_ = conference;
    if (list_.IsWindow()) list_.SetConference(conference);
}

void CConversationParticipantsPane::SetCaptionColors(COLORREF background, COLORREF text)
{
    captionBack_ = background;
    captionText_ = text;
}

void CConversationParticipantsPane::SetBackColor(COLORREF color)
{
    back_ = color;
}

LRESULT CConversationParticipantsPane::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    captionFont_.Reset(CreateFontW(PointsToFontHeight(0), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                   GetDefaultFontName().c_str()));
    const RECT c = ClientRect();
    if (list_.Create(hwnd_, RECT{0, kPaneCaptionHeight, c.right, std::max<LONG>(c.bottom, kPaneCaptionHeight)}, false,
                     false, nullptr) == nullptr)
        return -1;
    list_.SetConference(conference_.Get());
    Fill();
    return 0;
}

// Every record but the user's own gets a row.
void CConversationParticipantsPane::Fill()
{
    if (participants_ == nullptr) return;
    for (int i = 0; i < participants_->Count(); ++i) {
        CConversationParticipant* record = participants_->At(i);
        if (record->contact && !SameUserId(record->userId, ownUserId_)) list_.AddContactRow(record->contact.Get());
    }
}

LRESULT CConversationParticipantsPane::OnRefill(UINT, WPARAM, LPARAM, BOOL&)
{
    list_.RemoveAllRows();
    Fill();
    return 0;
}

LRESULT CConversationParticipantsPane::OnSize(UINT, WPARAM, LPARAM, BOOL&)
{
    const RECT c = ClientRect();
    if (list_.IsWindow())
        SetWindowPos(list_.Handle(), nullptr, 0, kPaneCaptionHeight, c.right,
                     std::max<LONG>(c.bottom - kPaneCaptionHeight, 0), SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, FALSE);
    return 0;
}

LRESULT CConversationParticipantsPane::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    const RECT c = ClientRect();
    RECT caption{0, 0, c.right, kPaneCaptionHeight};
    CGdiHandle brush(CreateSolidBrush(captionBack_));
    FillRect(dc, &caption, static_cast<HBRUSH>(brush.Get()));
    const std::wstring text = LoadResString(IDS_PARTICIPANTS_CAPTION);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, captionText_);
    HGDIOBJ old = SelectObject(dc, captionFont_.Get());
    RECT textRect{6, 0, c.right - 4, kPaneCaptionHeight};
    DrawTextW(dc, text.c_str(), -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    EndPaint(hwnd_, &ps);
    return 0;
}

void CConversationParticipantsPane::AddContact(IQPContact* contact)
{
    if (list_.IsWindow() && contact != nullptr) list_.AddContactRow(contact);
}

void CConversationParticipantsPane::SetInvitedMark(IQPContact* contact, bool on)
{
    if (list_.IsWindow() && contact != nullptr) list_.SetRowInvitedMark(contact, on);
}

void CConversationParticipantsPane::RemoveContact(IQPContact* contact)
{
    if (list_.IsWindow() && contact != nullptr) list_.RemoveContactRow(contact);
}

IQPContact* CConversationParticipantsPane::GetSingleSelectedContact()
{
    return list_.IsWindow() ? list_.GetSingleSelectedContact() : nullptr;
}

IQPContact* CConversationParticipantsPane::GetNextSelectedContact(bool restart)
{
    return list_.IsWindow() ? list_.GetNextSelectedContact(restart) : nullptr;
}

int CConversationParticipantsPane::GetSelectedCount()
{
    return list_.IsWindow() ? list_.GetSelectedCount() : 0;
}

void CConversationParticipantsPane::FocusList()
{
    if (list_.IsWindow()) list_.SetFocusToTree();
}

void CConversationParticipantsPane::Repaint()
{
    if (!IsWindow()) return;
    InvalidateRect(hwnd_, nullptr, TRUE);
    UpdateWindow(hwnd_);
}

void CConversationParticipantsPane::CollectOffline(CPtrList& names)
{
    if (!list_.IsWindow()) return;
    const std::wstring folder = list_.GetFolderNameAt(0);
    const int count = list_.CountContactsInFolder(folder.c_str());
    for (int i = 0; i < count; ++i) {
        const CContactTreeItem* row = list_.GetContactRowAt(folder.c_str(), i);
        if (row == nullptr || (row->state != QPPrsInvalid && row->state != QPPrsOffline)) continue;
        const std::wstring name = row->name.Text();
        auto* copy = new wchar_t[name.size() + 1];
        std::copy(name.c_str(), name.c_str() + name.size() + 1, copy);
        names.AddTail(copy);
    }
}

}  // namespace qpcl
